#pragma once

#include <cstddef>
#include <set>

class Observable;

// Receives the notifications of the observables it is registered with.
class Observer {
public:
    virtual ~Observer() = default;
    virtual void update(Observable* observable, int argument) = 0;
};

// Keeps a set of observers (not owned) and a changed flag; notifies the
// observers in the order of their addresses.
class Observable {
public:
    virtual ~Observable() = default;

    virtual void setChanged();
    virtual void clearChanged();
    virtual void addObserver(Observer* observer);
    virtual void deleteObserver(Observer* observer);
    virtual void deleteObservers();
    virtual size_t countObservers() const;
    virtual bool hasChanged() const;
    // Notifies every observer only when changed is set, then clears it.
    virtual void notifyObservers(int argument);
    // Notifies every observer whatever changed says; returns 0.
    virtual int notifyAllObservers(int argument);

private:
    bool changed = false;
    std::set<Observer*> observers;
};
