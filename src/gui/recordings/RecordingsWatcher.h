#pragma once

#include "core/catalogue/RecordingsFolderWatch.h"

#include <QObject>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Follows the recordings folder for the recordings window: the watch's
// thread hands its reports over through a queued signal, so the window
// takes them on its own thread.
class RecordingsWatcher : public QObject {
    Q_OBJECT
public:
    RecordingsWatcher(const std::string& folder, const ScanOptions& scan, QObject* parent = nullptr);
    // The watch's thread has ended when this returns.
    ~RecordingsWatcher() override;

    const std::string& folder() const { return watch->folder(); }
    bool ready() const { return watch->ready(); }
    bool polling() const { return watch->polling(); }
    // The time before which every change of the folder has been taken
    // through takeChanges (RecordingsFolderWatch::seenUntil).
    int64_t seenUntil();
    // The reports that came since the last call, oldest first.
    std::vector<RecordingsFolderChanges> takeChanges();

    // Test hook: the options of the watches made from now on.
    static void SetOptions(const RecordingsFolderWatch::Options& options);
    static RecordingsFolderWatch::Options Options();

Q_SIGNALS:
    // Reports wait in takeChanges (sent once until they are taken).
    void changesWaiting();

private:
    void receive(RecordingsFolderChanges changes);

    std::mutex lock;
    std::vector<RecordingsFolderChanges> waiting;
    int64_t seenBeforeWaiting = 0;
    std::unique_ptr<RecordingsFolderWatch> watch;
};
