// The log window's costs: a logging thread's call, one timer tick moving a
// batch into a full text box, and how long a logging thread waits while a
// tick runs. Offscreen, no display needed:
//     log_window_bench [lines per batch]
#include "core/log/Log.h"
#include "gui/log/LogUnit.h"

#include <QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

// The window's callback is registered: every line goes to its queue.
void Log(int lines)
{
    for (int line = 0; line < lines; ++line)
        LOG("Player: playback ended, line %d of a benchmark batch with a typical length", line);
}

void MeasureCallback(TfrmLog& form)
{
    constexpr int kThreads = 8;
    constexpr int kLinesPerThread = 20000;
    form.capacity = 1000;
    const auto start = Clock::now();
    {
        std::vector<std::jthread> threads;
        for (int thread = 0; thread < kThreads; ++thread)
            threads.emplace_back([] { Log(kLinesPerThread); });
    }
    const double perLine = Microseconds(Clock::now() - start) / (kThreads * kLinesPerThread);
    std::printf("log call with the window's callback, %d threads at once: %.2f us per line (queue %zu)\n", kThreads,
                perLine, form.queuedLineCount());
}

void MeasureTicks(TfrmLog& form, int batch)
{
    form.capacity = static_cast<uint32_t>(batch);
    Log(batch);
    form.tmrUpdateTimer();   // fills the box to its capacity
    for (int round = 0; round < 3; ++round) {
        Log(batch);
        const auto start = Clock::now();
        form.tmrUpdateTimer();
        std::printf("tick inserting %d lines into a full box (trimming as many): %.1f ms\n", batch,
                    Microseconds(Clock::now() - start) / 1000);
    }
}

void MeasureWaitDuringTick(TfrmLog& form, int batch)
{
    form.capacity = static_cast<uint32_t>(batch);
    Log(batch);
    std::atomic<bool> ticking{true};
    double worst = 0;
    std::jthread logger([&] {
        while (ticking) {
            const auto start = Clock::now();
            LOG("a line logged while the tick runs");
            worst = std::max(worst, Microseconds(Clock::now() - start));
        }
    });
    form.tmrUpdateTimer();
    ticking = false;
    logger.join();
    std::printf("longest log call of another thread during a %d-line tick: %.0f us\n", batch, worst);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int batch = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;

    TfrmLog form;
    form.show();
    CLog::instance()->setCallback(&TfrmLog::OnLogLine, &form);
    MeasureCallback(form);
    form.tmrUpdateTimer();
    MeasureTicks(form, batch);
    MeasureWaitDuringTick(form, batch);
    CSingleton<CLog>::release();
    return 0;
}
