/*
 * Reads MP4-family and AMR recordings by parsing their headers here and letting a child ffmpeg
 * process decode the sound. open checks the headers and finds the program; the first read starts
 * the decoder, and later reads take 16-bit samples from its pipe. seek ends the decoder and notes
 * the new start frame, from which the next read starts another. A failure also ends the decoder,
 * and reads then fail until a seek or open clears it. interrupt sets a flag and signals an event
 * descriptor, which the waits for the decoder watch beside its pipes.
 */
#include "core/audio/AudioFileFfmpeg.h"

#include "core/audio/AudioFileTypes.h"
#include "core/log/Log.h"
#include "core/platform/ChildProcess.h"
#include "core/platform/FileDescriptor.h"
#include "core/platform/FileSystem.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kKeptErrorBytes = 2000;
constexpr unsigned kLargestRate = 384000;

// Goes on after short reads and signals, so a result below length means the end of the file or an
// error. pread leaves the descriptor's own offset where it was.
size_t ReadAt(int fd, uint64_t offset, unsigned char* bytes, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

bool SetNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// A time for the program's -ss, written without the locale's decimal sign.
std::string SecondsText(uint64_t frame, unsigned rate)
{
    // Whole seconds and the remainder are scaled apart, which keeps the products smaller than
    // frame * 1000000. Frame 8400 at 8000 Hz gives 1000000 + 400 * 1000000 / 8000 = 1050000; its
    // fraction "50000" is padded to six digits, so the text is "1.050000" and not "1.50000".
    const uint64_t micro = rate == 0 ? 0 : frame / rate * 1000000 + frame % rate * 1000000 / rate;
    std::string fraction = std::to_string(micro % 1000000);
    fraction.insert(0, 6 - fraction.size(), '0');
    return std::to_string(micro / 1000000) + "." + fraction;
}

// The first line of what the program wrote on its standard error.
std::string FirstLine(const std::string& text)
{
    const size_t end = text.find('\n');
    return text.substr(0, end == std::string::npos ? text.size() : end);
}

// The program is asked for s16le, so the bytes need swapping only on a big-endian host; elsewhere
// this does nothing.
void LittleEndianToHost([[maybe_unused]] int16_t* samples, [[maybe_unused]] size_t count)
{
    if constexpr (std::endian::native == std::endian::big) {
        for (size_t i = 0; i < count; ++i)
            samples[i] = static_cast<int16_t>(std::rotl(static_cast<uint16_t>(samples[i]), 8));
    }
}

} // namespace

// One run of the program, with our read ends of its two pipes. Members are destroyed in reverse
// order, so the pipes close before the child object goes.
struct AudioFileFfmpeg::Decoder {
    Decoder(int output, int errors) : output(output), errors(errors) {}

    std::unique_ptr<ChildProcess> child;
    FileDescriptor output;
    FileDescriptor errors;
    bool outputEnded = false;
    bool errorsEnded = false;
    std::string errorText;
    std::vector<unsigned char> carry;   // the bytes of a frame not yet complete

    // Takes what standard error holds now, keeping its beginning.
    void drainErrors()
    {
        char bytes[4096];
        while (!errorsEnded) {
            const ssize_t got = ::read(errors.get(), bytes, sizeof bytes);
            if (got < 0 && errno == EINTR)
                continue;
            // The pipe does not block, so this is usually EAGAIN: nothing more is waiting now.
            if (got < 0)
                return;
            if (got == 0) {
                errorsEnded = true;
                return;
            }
            // With 1900 bytes kept there is room for 100 more, at 2000 for none. Reading goes on
            // all the same, since a full error pipe would block the program.
            const size_t room = kKeptErrorBytes - std::min(errorText.size(), kKeptErrorBytes);
            errorText.append(bytes, std::min(room, static_cast<size_t>(got)));
        }
    }
};

AudioFileFfmpeg::AudioFileFfmpeg(Container container, std::chrono::milliseconds answerTimeout)
    : container(container), answerTimeout(answerTimeout),
      wakeUp(std::make_unique<FileDescriptor>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)))
{
}

AudioFileFfmpeg::~AudioFileFfmpeg()
{
    close();
}

std::string AudioFileFfmpeg::MissingProgramText(const std::string& path)
{
    return "Playing " + LowerCaseExtension(path) + " files needs the ffmpeg program (package ffmpeg)";
}

int AudioFileFfmpeg::openHeaders(const std::string& path)
{
    beginOpen(path);
    close();
    header = CompressedAudioInfo {};
    const int fd = openRegularFile(path);
    if (fd < 0)
        return -1;
    // Owns the descriptor from here on; readAt below uses the bare number and is valid only while
    // the file stays open.
    file = std::make_unique<FileDescriptor>(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        setErrorText("cannot be read");
        close();
        return -1;
    }
    const ReadBytesAt readAt = [fd](uint64_t offset, unsigned char* bytes, size_t length) {
        return ReadAt(fd, offset, bytes, length);
    };
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    const int parsed = container == Container::IsoMedia ? ReadIsoMediaAudioInfo(readAt, size, header)
                                                        : ReadAmrAudioInfo(readAt, size, header);
    // The rate and channel count later become divisors and arguments of the program, so a header
    // with a zero or absurd value is refused here.
    const bool plausible = header.sampleRate > 0 && header.sampleRate <= kLargestRate
                           && (header.channels == 1 || header.channels == 2);
    if (parsed != 0 || !plausible) {
        LOG("No audio stream found in the headers of %s", path.c_str());
        setErrorText(container == Container::IsoMedia ? "not an M4A or 3GP file with sound" : "not an AMR file");
        header = CompressedAudioInfo {};
        close();
        return -1;
    }
    setTotalFrames(header.frames);
    setPosition(0);
    LOG("File %s: channels = %d, srate = %u, total frames %" PRIu64 " (headers)", path.c_str(), header.channels,
        header.sampleRate, header.frames);
    return 0;
}

int AudioFileFfmpeg::open(const std::string& path)
{
    // Only open takes back an interrupt; seek carries it over into failed.
    interrupted = false;
    // Empties the event, so that an old interrupt does not wake the new file's waits. The
    // descriptor is non-blocking, so this returns at once when nothing is pending.
    eventfd_t pending = 0;
    ::eventfd_read(wakeUp->get(), &pending);
    failed = false;
    startFrame = 0;
    samplesDelivered = 0;
    if (const int result = openHeaders(path); result != 0)
        return result;
    programPath = FindProgramOnPath("ffmpeg");
    if (programPath.empty()) {
        setErrorText(MissingProgramText(path));
        LOG("Cannot open %s: %s", path.c_str(), errorText().c_str());
        close();
        // Tells a missing program (-2) from a file that cannot be read (-1).
        return -2;
    }
    return 0;
}

int AudioFileFfmpeg::close()
{
    // Comes before the check, so the decoder is gone before the descriptor it was given is closed.
    // The -1 below only says that no file was open.
    stopDecoder();
    if (!file)
        return -1;
    file.reset();
    return 0;
}

void AudioFileFfmpeg::interrupt()
{
    // Set before the event is written, so that a wait woken by the event finds the flag.
    interrupted = true;
    ::eventfd_write(wakeUp->get(), 1);
}

// Records a failure for good until seek or open. The log line quotes the decoder's first error
// line, so the decoder is stopped only after it.
void AudioFileFfmpeg::fail(const std::string& text)
{
    failed = true;
    setErrorText(text);
    LOG("ffmpeg decoding %s: %s%s%s", fileName().c_str(), text.c_str(),
        decoder && !decoder->errorText.empty() ? ": " : "", decoder ? FirstLine(decoder->errorText).c_str() : "");
    stopDecoder();
}

int AudioFileFfmpeg::startDecoder()
{
    int outputPipe[2];
    int errorPipe[2];
    if (::pipe2(outputPipe, O_CLOEXEC) != 0) {
        fail("no pipe for the ffmpeg program");
        return -1;
    }
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        ::close(outputPipe[0]);
        ::close(outputPipe[1]);
        fail("no pipe for the ffmpeg program");
        return -1;
    }
    auto started = std::make_unique<Decoder>(outputPipe[0], errorPipe[0]);
    // Our copies of the write ends close when this method returns. If they stayed open, reading
    // would never see the end of the output after the program exits.
    const FileDescriptor outputEnd(outputPipe[1]);
    const FileDescriptor errorEnd(errorPipe[1]);

    // The recording is the program's standard input, opened by us; the
    // program opens it anew by that name, so its path never reaches a
    // command line that would read "http:" or "concat:" in it.
    std::vector<std::string> argv = { programPath, "-nostdin", "-hide_banner", "-loglevel", "error" };
    // Given before -i, the option seeks in the input instead of decoding and discarding everything
    // up to the start.
    if (startFrame > 0)
        argv.insert(argv.end(), { "-ss", SecondsText(startFrame, header.sampleRate) });
    // Takes the first audio stream and forces the headers' channels and rate on it, so that the
    // frames counted in read fit sampleRate().
    argv.insert(argv.end(), { "-i", "file:/dev/stdin", "-map", "0:a:0", "-ac", std::to_string(header.channels),
                              "-ar", std::to_string(header.sampleRate), "-f", "s16le", "pipe:1" });
    int error = 0;
    started->child = StartChildProcess(argv, error, ChildStreams { file->get(), outputEnd.get(), errorEnd.get() });
    if (!started->child) {
        fail(std::string("the ffmpeg program cannot be started (") + std::strerror(error) + ")");
        return -1;
    }
    if (!SetNonBlocking(started->output.get()) || !SetNonBlocking(started->errors.get())) {
        // Handed over before fail, whose stopDecoder then ends the child that is already running.
        decoder = std::move(started);
        fail("the ffmpeg program's pipe cannot be read");
        return -1;
    }
    decoder = std::move(started);
    return 0;
}

void AudioFileFfmpeg::stopDecoder()
{
    if (!decoder)
        return;
    // Destroying the child ends it and waits for it.
    decoder->child->terminate(-1);
    decoder.reset();
}

// Called at the end of the output. It reads standard error to its end, within answerTimeout, and
// lets the exit code decide: 0 for a clean end, which receive passes on as the end of data, or -1
// after fail.
int AudioFileFfmpeg::finishDecoder()
{
    const Clock::time_point deadline = Clock::now() + answerTimeout;
    while (!decoder->errorsEnded) {
        decoder->drainErrors();
        if (decoder->errorsEnded)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd watched[] = { { decoder->errors.get(), POLLIN, 0 }, { wakeUp->get(), POLLIN, 0 } };
        // An interrupt makes poll return early with a result above 0; the loop then comes back
        // here and finds the flag.
        if (interrupted || left.count() <= 0 || ::poll(watched, 2, static_cast<int>(left.count())) == 0) {
            fail(interrupted ? "stopped" : "the ffmpeg program did not end");
            return -1;
        }
    }
    int exitCode = 0;
    const int waited = decoder->child->wait(exitCode);
    if (waited != 0 || exitCode != 0) {
        fail(exitCode > 128 ? "the ffmpeg program crashed while decoding"
                            : "the ffmpeg program could not decode the file");
        return -1;
    }
    if (!decoder->errorText.empty())
        LOG("ffmpeg decoding %s: %s", fileName().c_str(), FirstLine(decoder->errorText).c_str());
    return 0;
}

// Returns the number of bytes read, 0 at a clean end, or -1 with the failure already recorded. The
// deadline starts anew with each call, so a long decode is not cut off while data keeps coming.
int AudioFileFfmpeg::receive(unsigned char* bytes, size_t length)
{
    const Clock::time_point deadline = Clock::now() + answerTimeout;
    for (;;) {
        if (interrupted) {
            fail("stopped");
            return -1;
        }
        // Emptied before the output is tried: a program stuck on a full error pipe would write no
        // more samples.
        decoder->drainErrors();
        const ssize_t got = ::read(decoder->output.get(), bytes, length);
        if (got > 0)
            return static_cast<int>(got);
        if (got == 0)
            return finishDecoder();
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            fail(std::string("the ffmpeg program's output cannot be read (") + std::strerror(errno) + ")");
            return -1;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            fail("the ffmpeg program stopped answering");
            return -1;
        }
        // The event is watched beside the output, so interrupt ends the wait at once instead of at
        // the deadline.
        pollfd watched[] = { { decoder->output.get(), POLLIN, 0 },
                             { wakeUp->get(), POLLIN, 0 },
                             { decoder->errors.get(), static_cast<short>(decoder->errorsEnded ? 0 : POLLIN), 0 } };
        ::poll(watched, 3, static_cast<int>(left.count()));
    }
}

// Fills the buffer from the decoder until it is full or the data ends. Samples received before a
// failure are still delivered and counted, together with the result -1.
int AudioFileFfmpeg::read(int16_t* buffer, unsigned& count)
{
    const unsigned asked = count;
    const size_t frameBytes = 2 * static_cast<size_t>(std::max(header.channels, 1));
    const size_t room = asked * size_t { 2 };
    auto* bytes = reinterpret_cast<unsigned char*>(buffer);
    size_t received = 0;
    int result = 0;
    // After a failure this gives -1, without an open file 0; either way eof is set, no decoder
    // starts and the buffer is only zero-filled.
    if (!file || failed) {
        setEof(true);
        result = failed ? -1 : 0;
    }
    // Started only when samples are wanted, so several seeks in a row start no program in between.
    if (!eof() && !decoder && startDecoder() != 0)
        result = -1;
    if (decoder && !decoder->carry.empty() && decoder->carry.size() <= room) {
        std::memcpy(bytes, decoder->carry.data(), decoder->carry.size());
        received = decoder->carry.size();
        decoder->carry.clear();
    }
    while (decoder && received < room && result == 0) {
        const int got = receive(bytes + received, room - received);
        if (got > 0) {
            received += static_cast<size_t>(got);
        } else {
            if (got < 0)
                result = -1;
            LOG("End of ffmpeg decoding of %s", fileName().c_str());
            setEof(true);
            stopDecoder();
        }
    }
    // Only whole frames go out, so that a channel never slips into the other.
    const size_t whole = received - received % frameBytes;
    // In stereo a frame is 4 bytes: of 4099 received, 4096 go out and 3 are carried. This has to
    // come before the zero-fill below, which overwrites them. At the end the decoder is gone, and
    // an incomplete frame is dropped.
    if (decoder && whole < received)
        decoder->carry.assign(bytes + whole, bytes + received);
    const unsigned delivered = static_cast<unsigned>(whole / 2);
    LittleEndianToHost(buffer, delivered);
    std::fill(buffer + delivered, buffer + asked, int16_t { 0 });
    count = delivered;
    samplesDelivered += delivered;
    const uint64_t channels = static_cast<uint64_t>(std::max(header.channels, 1));
    // Samples count all channels, frames do not: 4096 stereo samples after a start at frame 8000
    // give position 10048.
    setPosition(startFrame + samplesDelivered / channels);
    // The headers' length is what the file claims; the decode tells it exactly.
    if (eof() && result == 0 && samplesDelivered > 0 && position() != totalFrames()) {
        LOG("ffmpeg decoded %" PRIu64 " frames of %s, its headers said %" PRIu64, position(), fileName().c_str(),
            totalFrames());
        setTotalFrames(position());
    }
    return result;
}

// Does not check the target against the length; a start past the end shows only when the next read
// delivers nothing, and read then leaves the total as it was.
int AudioFileFfmpeg::seek(uint64_t frame)
{
    if (!file)
        return -1;
    LOG("ffmpeg: seek to %" PRIu64, frame);
    stopDecoder();
    startFrame = frame;
    samplesDelivered = 0;
    // Clears an ordinary failure so that reading can be tried again, but an interrupted reader
    // keeps failing until open.
    failed = interrupted.load();
    setEof(false);
    return 0;
}
