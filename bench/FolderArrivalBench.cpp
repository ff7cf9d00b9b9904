// The time a start's check for the recordings that arrived while the
// application was closed takes on its thread; the time from a new
// recording's completion (its writer closes it) to its row in the recordings
// window, with a catalogue of some size listed; then the time from a
// subfolder's removal to its rows leaving the list, the subfolder's
// recordings standing together in the list's order or spread over it (every
// tenth call).
//   folder_arrival_bench [listed recordings] [arrivals] [removed] [together|spread]

#include "Files.h"
#include "core/catalogue/ArrivalCheck.h"
#include "core/platform/FileSystem.h"
#include "TempDir.h"
#include "core/settings/Settings.h"
#include "gui/recordings/FormRecordings.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QTableView>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string Name(int index)
{
    char name[64];
    std::snprintf(name, sizeof name, "2024%02d%02d_%06d_1_MTIz.wav", 1 + index / 2000000 % 12, 1 + index / 100000 % 28,
        index % 100000);
    return name;
}

void WriteClosed(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string content(1024, '\0');
    if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

bool WaitForRows(QAbstractItemModel* model, int rows, std::chrono::seconds timeout)
{
    const auto end = Clock::now() + timeout;
    while (model->rowCount() < rows) {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

bool WaitForFewerRows(QAbstractItemModel* model, int rows, std::chrono::seconds timeout)
{
    const auto end = Clock::now() + timeout;
    while (model->rowCount() > rows) {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Whether recording i of the listed ones lies in the subfolder that goes.
bool InRemovedFolder(int index, int listed, int removed, bool spread)
{
    if (spread)
        return index % 10 == 1 && index / 10 < removed;
    return index >= listed - removed;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int listed = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int arrivals = argc > 2 ? std::atoi(argv[2]) : 50;
    const int removed = std::min(argc > 3 ? std::atoi(argv[3]) : listed / 10, listed / 10);
    const bool spread = argc > 4 && std::string(argv[4]) == "spread";
    QApplication application(argc, argv);

    TempAppFolder folder;
    const std::string recordings = folder.file("recordings") + "/";
    const std::string goes = recordings + "2023/";
    std::filesystem::create_directories(goes);
    for (int i = 0; i < listed; ++i)
        WriteClosed((InRemovedFolder(i, listed, removed, spread) ? goes : recordings) + Name(i));

    appSettings = Settings();
    TfrmRecordings window;
    window.resize(900, 500);
    window.show();
    QAbstractItemModel* model = window.findChild<QTableView*>("lvRecords")->model();
    if (!WaitForRows(model, listed, std::chrono::seconds(600)) || !window.isFollowingFolder()) {
        std::fprintf(stderr, "the start-up scan did not end\n");
        return 1;
    }

    // What a start with automatic transcription does on a thread of its own
    // for every recording without a transcription: which arrived while the
    // application was closed.
    {
        std::vector<std::string> paths;
        for (int i = 0; i < listed; ++i)
            paths.push_back((InRemovedFolder(i, listed, removed, spread) ? goes : recordings) + Name(i));
        const auto started = Clock::now();
        ArrivalCheck check(std::move(paths), FileClockNowNs() - 3600'000'000'000);
        while (!check.done())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::printf("arrival check of %d recordings at a start: %zu arrived, %.1f ms on its thread\n", listed,
            check.take().size(), std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }

    std::vector<double> latencies;
    for (int i = 0; i < arrivals; ++i) {
        const int rows = model->rowCount();
        WriteClosed(recordings + Name(listed + i));
        const auto completed = Clock::now();
        if (!WaitForRows(model, rows + 1, std::chrono::seconds(30))) {
            std::fprintf(stderr, "arrival %d did not show\n", i);
            return 1;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - completed).count());
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("catalogue of %d recordings, %d arrivals: completion to row median %.1f ms, 90th %.1f ms, "
                "max %.1f ms (aim <= 1000 ms)\n",
        listed, arrivals, latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10], latencies.back());

    if (removed <= 0)
        return 0;
    // The selection is on a row that stays; the list is scrolled to its middle.
    auto* table = window.findChild<QTableView*>("lvRecords");
    table->selectRow(model->rowCount() / 2);
    table->scrollTo(model->index(model->rowCount() / 2, 0));
    const int before = model->rowCount();
    std::filesystem::rename(goes, folder.file("2023-away"));
    const auto gone = Clock::now();
    if (!WaitForFewerRows(model, before - removed, std::chrono::seconds(600))) {
        std::fprintf(stderr, "the removed folder's rows did not leave\n");
        return 1;
    }
    std::printf("a folder of %d recordings (%s) moved away from %d: its rows gone in %.1f ms\n", removed,
        spread ? "spread over the list" : "together in the list", before,
        std::chrono::duration<double, std::milli>(Clock::now() - gone).count());
    return 0;
}
