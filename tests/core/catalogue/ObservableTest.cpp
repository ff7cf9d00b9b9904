/*
 * Checks how an observable keeps its observers and when it calls them. The recorders of one test
 * append themselves to one shared list, which shows call order, while each also keeps its own
 * arguments, which show what it was told.
 */
#include "core/catalogue/Observable.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

struct Recorder : Observer {
    explicit Recorder(std::vector<const Recorder*>& calls)
        : calls(calls)
    {
    }
    void update(Observable*, int argument) override
    {
        calls.push_back(this);
        arguments.push_back(argument);
    }
    // Held by reference, so the list must outlive its recorders.
    std::vector<const Recorder*>& calls;
    std::vector<int> arguments;
};

} // namespace

TEST(Observable, KeepsEachObserverOnceAndNotifiesInAddressOrder)
{
    std::vector<const Recorder*> calls;
    // Array elements lie at rising addresses, so address order is index order, whatever the order
    // of adding below.
    std::array<Recorder, 3> recorders { Recorder(calls), Recorder(calls), Recorder(calls) };
    Observable observable;
    observable.addObserver(&recorders[2]);
    observable.addObserver(&recorders[0]);
    observable.addObserver(&recorders[1]);
    observable.addObserver(&recorders[0]);
    EXPECT_EQ(observable.countObservers(), 3u);

    // This call reaches the observers although setChanged was not called.
    EXPECT_EQ(observable.notifyAllObservers(7), 0);
    EXPECT_EQ(calls, (std::vector<const Recorder*> { &recorders[0], &recorders[1], &recorders[2] }));
    EXPECT_EQ(recorders[1].arguments, std::vector<int> { 7 });

    observable.deleteObserver(&recorders[1]);
    // Deleting an absent observer changes nothing.
    observable.deleteObserver(&recorders[1]);
    EXPECT_EQ(observable.countObservers(), 2u);
    observable.deleteObservers();
    EXPECT_EQ(observable.countObservers(), 0u);
}

TEST(Observable, NotifyObserversOnlyWhenChanged)
{
    std::vector<const Recorder*> calls;
    Recorder recorder(calls);
    Observable observable;
    observable.addObserver(&recorder);

    observable.notifyObservers(1);
    EXPECT_TRUE(calls.empty());

    observable.setChanged();
    EXPECT_TRUE(observable.hasChanged());
    observable.notifyObservers(2);
    EXPECT_FALSE(observable.hasChanged());
    // The previous call used up the changed flag, so 3 is not delivered.
    observable.notifyObservers(3);
    EXPECT_EQ(recorder.arguments, std::vector<int> { 2 });

    observable.setChanged();
    observable.clearChanged();
    observable.notifyObservers(4);
    // The flag was cleared, so 4 is dropped, but this call ignores the flag and delivers 5.
    EXPECT_EQ(observable.notifyAllObservers(5), 0);
    EXPECT_EQ(recorder.arguments, (std::vector<int> { 2, 5 }));
}
