/*
 * Keeps a changed flag and a set of observer pointers, so an observer added twice is still
 * notified once per round.
 */
#include "core/catalogue/Observable.h"

void Observable::setChanged()
{
    changed = true;
}

void Observable::clearChanged()
{
    changed = false;
}

void Observable::addObserver(Observer* observer)
{
    observers.insert(observer);
}

void Observable::deleteObserver(Observer* observer)
{
    observers.erase(observer);
}

void Observable::deleteObservers()
{
    observers.clear();
}

size_t Observable::countObservers() const
{
    return observers.size();
}

bool Observable::hasChanged() const
{
    return changed;
}

void Observable::notifyObservers(int argument)
{
    if (!hasChanged())
        return;
    notifyAllObservers(argument);
    // Cleared only after the observers return: hasChanged still holds inside update, and a
    // setChanged made there is cleared too.
    clearChanged();
}

int Observable::notifyAllObservers(int argument)
{
    for (Observer* observer : observers)
        observer->update(this, argument);
    return 0;
}
