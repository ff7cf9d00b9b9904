// Processor time the player spends on a recording of 48 kHz stereo, against
// paplay playing the same file on the same sink at the same time, on a
// private sound server whose null sink plays in real time. Both a WAVE file
// and an Ogg Opus file are played. Usage: player_cpu_bench [seconds]
// (default 60).

#include "core/audio/AudioDevicesList.h"
#include "core/audio/AudioFilePlayer.h"

#include "Command.h"
#include "PulseServer.h"
#include "TempDir.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// Makes a WAVE file of white noise and an Opus copy, then plays each through AudioFilePlayer in
// this process and through paplay in a child, at once and on the same sink. The two costs come
// from separate accounts: the growth of this process's own usage for the player, and what wait4
// reports for paplay. The sound server has to run, and the device list be refreshed, before the
// first playback.
extern char** environ;

namespace {

double Seconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// With RUSAGE_SELF this sums all threads of the process, so the player's own threads count and
// paplay does not.
double ProcessorSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// paplay in the background; its processor time comes back with its end.
class Paplay {
public:
    explicit Paplay(const std::string& path)
    {
        // paplay takes the sink's name, while the player is given its description, "Bench Sink";
        // both mean the one sink made in main.
        std::vector<std::string> argv{"paplay", "-d", "bench", path};
        // Pointers into argv's strings, which must stay unchanged until posix_spawnp returns; the
        // null added below ends the list.
        std::vector<char*> arguments;
        for (std::string& argument : argv)
            arguments.push_back(argument.data());
        arguments.push_back(nullptr);
        if (posix_spawnp(&pid, "paplay", nullptr, nullptr, arguments.data(), environ) != 0)
            pid = -1;
    }
    // -1 when it failed.
    double waitForProcessorSeconds()
    {
        // wait4 with -1 would wait for any child of this process, not for paplay.
        if (pid <= 0)
            return -1;
        int status = 0;
        rusage usage{};
        // Gives the usage of this one child, where RUSAGE_CHILDREN would mix in sox, opusenc and
        // others already waited for. It also reaps the child, so the figure can be had once.
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return -1;
        return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    }

private:
    pid_t pid = -1;
};

// A processor time of -1 means that this side did not play.
struct Figures {
    double player = -1;
    double paplay = -1;
    double wallSeconds = 0;
};

Figures PlayBoth(const std::string& path)
{
    Figures figures;
    const auto start = std::chrono::steady_clock::now();
    // Taken before paplay is spawned, so the small cost of spawning it is charged to the player.
    const double before = ProcessorSeconds(RUSAGE_SELF);
    Paplay paplay(path);
    AudioFilePlayer player;
    if (player.play(path, "Bench Sink") == 0) {
        // Looks ten times a second, which keeps the polling's own share of the player's figure
        // small.
        while (player.isPlaying())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        figures.player = ProcessorSeconds(RUSAGE_SELF) - before;
    }
    player.stop();
    figures.paplay = paplay.waitForProcessorSeconds();
    figures.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return figures;
}

void Print(const char* name, const Figures& figures)
{
    // The ratio prints as 0.00 when paplay failed or used no measurable time; 0.30 s against 0.20
    // s prints 1.50.
    std::printf("%-10s player %.3f s CPU, paplay %.3f s CPU, ratio player/paplay %.2f (%.1f s wall)\n", name,
                figures.player, figures.paplay, figures.paplay > 0 ? figures.player / figures.paplay : 0.0,
                figures.wallSeconds);
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    TempDir folder("player-bench");
    const std::string wave = folder.file("call.wav");
    const std::string ogg = folder.file("call.ogg");
    // opusenc reads the file sox has just written, so the order matters; a failure of sox skips
    // it.
    if (RunCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wave, "synth", std::to_string(seconds),
                    "whitenoise", "vol", "0.5"}) != 0 ||
        RunCommand({"opusenc", "--quiet", wave, ogg}) != 0) {
        std::fprintf(stderr, "cannot make the recordings (sox, opusenc)\n");
        return 1;
    }
    // Same rate and channels as the recordings, so the sink itself calls for no resampling.
    PulseServer server({{"bench", "Bench Sink", 48000, 2}});
    if (!server.running()) {
        std::fprintf(stderr, "cannot start the sound server\n");
        return 1;
    }
    AudioDevicesList::instance().refresh();

    std::printf("%d s of 48 kHz stereo on a null sink, player and paplay at the same time\n", seconds);
    Print("WAVE", PlayBoth(wave));
    Print("Ogg Opus", PlayBoth(ogg));
    return 0;
}
