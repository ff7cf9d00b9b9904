/*
 * Runs recordings in many formats through the factory and compares the samples of the chosen
 * reader with ffmpeg's decode of the same file. A table of formats drives two tests, one for
 * decoding and length and one for seeking; its recordings are made once by real encoders and kept
 * in a folder that lives as long as the suite. Further tests put an empty folder or a script in
 * place of ffmpeg on PATH, to see how a missing, crashing, failing or silent program is reported.
 * The last gives files misleading names or damaged content to see which reader answers.
 */
#include "core/audio/AudioFileFactory.h"

#include "core/audio/AudioFileFfmpeg.h"
#include "core/audio/AudioFileOggOpus.h"
#include "core/audio/AudioFileSndfile.h"
#include "core/audio/AudioFileWavePcm.h"

#include "AudioFixtures.h"
#include "Command.h"
#include "Files.h"
#include "LogCapture.h"
#include "ScopedEnvironment.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <typeinfo>

namespace {

// A recording in one format, made from an 8 kHz source by a real tool.
struct FormatCase {
    // Also becomes part of the gtest test name, so it has to be unique and made of letters and
    // digits. make looks for "AmrIn3gp" by this name.
    const char* name;
    const char* file;                  // the recording's name
    std::vector<std::string> make;     // SOURCE and OUT stand for the paths
    // Picks the stereo or the mono source and also gives the expected sourceChannelCount, 2 or 1.
    bool stereoSource;
    const std::type_info* reader;
    int tolerance;                     // largest difference from ffmpeg's decode, in sample steps
    const char* referenceFormat = "";  // ffmpeg's input format, for a file without a header
};

std::ostream& operator<<(std::ostream& out, const FormatCase& c)
{
    return out << c.name;
}

// Must stay above kFormats: Sox reads it while that table is being initialised, and globals of one
// source file are initialised in their order.
const std::vector<std::string> kSox = { "sox", "-V1", "SOURCE" };

// sox applies the options before a file name to that file, so placing them between SOURCE and OUT
// makes them describe the output.
std::vector<std::string> Sox(std::initializer_list<std::string> options)
{
    std::vector<std::string> argv = kSox;
    argv.insert(argv.end(), options);
    argv.push_back("OUT");
    return argv;
}

// Options after -i and its file belong to the output; -y overwrites without asking.
std::vector<std::string> Ffmpeg(std::initializer_list<std::string> options)
{
    std::vector<std::string> argv = { "ffmpeg", "-v", "error", "-y", "-i", "SOURCE" };
    argv.insert(argv.end(), options);
    argv.push_back("OUT");
    return argv;
}

// The lossless decoders, G.711 and GSM give exactly ffmpeg's samples; the
// lossy ones are decoded by other code than ffmpeg's (libsndfile's ADPCM,
// mpg123, libvorbis, opusfile), which rounds differently, so up to 64 steps
// apart are allowed (a wrong frame or a shift is thousands apart on the
// sweeps).
const FormatCase kFormats[] = {
    { "MuLawWave", "ulaw.wav", Sox({ "-e", "u-law" }), true, &typeid(AudioFileSndfile), 0 },
    { "ALawWave", "alaw.WAV", Sox({ "-e", "a-law" }), true, &typeid(AudioFileSndfile), 0 },
    { "GsmWave", "gsm.wav", Ffmpeg({ "-c:a", "libgsm_ms" }), false, &typeid(AudioFileSndfile), 0 },
    { "ImaAdpcmWave", "ima.wav", Sox({ "-e", "ima-adpcm" }), true, &typeid(AudioFileSndfile), 64 },
    { "MsAdpcmWave", "ms.wav", Sox({ "-e", "ms-adpcm" }), true, &typeid(AudioFileSndfile), 64 },
    { "RawGsm", "raw.gsm", Sox({}), false, &typeid(AudioFileSndfile), 0, "gsm" },
    { "Flac", "call.flac", Ffmpeg({ "-c:a", "flac" }), true, &typeid(AudioFileSndfile), 0 },
    { "Mp3", "call.mp3", Ffmpeg({ "-c:a", "libmp3lame", "-b:a", "64k" }), true, &typeid(AudioFileSndfile), 64 },
    { "VorbisInOgg", "vorbis.ogg", Ffmpeg({ "-c:a", "libvorbis", "-f", "ogg" }), true, &typeid(AudioFileSndfile), 64 },
    { "OpusInOga", "opus.oga", Ffmpeg({ "-c:a", "libopus", "-f", "ogg" }), true, &typeid(AudioFileOggOpus), 64 },
    { "AacInM4a", "call.m4a", Ffmpeg({ "-c:a", "aac" }), true, &typeid(AudioFileFfmpeg), 0 },
    { "AmrNb", "call.amr", Sox({ "-t", "amr-nb" }), false, &typeid(AudioFileFfmpeg), 0 },
    { "AmrIn3gp", "call.3gp", {}, false, &typeid(AudioFileFfmpeg), 0 },
};

// Ends on a read that delivers no samples rather than on eof, so it stops both at the end and
// after a failed read that leaves count at zero.
std::vector<int16_t> DecodeAll(AudioFile& reader)
{
    std::vector<int16_t> samples;
    std::vector<int16_t> buffer(4096);
    for (;;) {
        unsigned count = static_cast<unsigned>(buffer.size());
        EXPECT_EQ(reader.read(buffer.data(), count), 0) << reader.errorText();
        if (count == 0)
            return samples;
        samples.insert(samples.end(), buffer.begin(), buffer.begin() + count);
    }
}

// ffmpeg's own decode at the reader's layout and rate.
std::vector<int16_t> FfmpegSamples(const std::string& path, int channels, unsigned rate, const std::string& format)
{
    // A format placed before -i describes the input, which a file without a header such as raw.gsm
    // needs. The later -f s16le describes the output.
    std::vector<std::string> argv = { "ffmpeg", "-v", "error" };
    if (!format.empty())
        argv.insert(argv.end(), { "-f", format });
    argv.insert(argv.end(), { "-i", path, "-f", "s16le", "-ac", std::to_string(channels), "-ar",
                              std::to_string(rate), "-" });
    const std::string raw = path + ".ffmpeg.raw";
    EXPECT_EQ(RunCommand(argv, raw), 0) << "ffmpeg could not decode " << path;
    return ToSamples(ReadFile(raw));
}

// Looks at the common length only, so callers check the sizes themselves. int holds the largest
// possible step, 32767 - -32768 = 65535.
int LargestDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    int largest = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        largest = std::max(largest, std::abs(int { a[i] } - int { b[i] }));
    return largest;
}

class AudioFormatsTest : public ::testing::TestWithParam<FormatCase> {
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<TempDir>();
        MakeSoxWave(folder->file("stereo.wav"), 8000, 2, 1.5);
        MakeSoxWave(folder->file("mono.wav"), 8000, 1, 1.5);
    }
    static void TearDownTestSuite() { folder.reset(); }

    // The recording of the case, made once.
    std::string make(const FormatCase& c)
    {
        const std::string out = folder->file(c.file);
        // Both tests use each recording, and AmrIn3gp uses that of AmrNb, so a file that exists is
        // taken as made.
        if (std::filesystem::exists(out))
            return out;
        if (std::string(c.name) == "AmrIn3gp") {
            // Row 11 of kFormats is AmrNb, whose stream is copied into the 3GP container without
            // encoding it again. The row is found by its index, so a row added before it shifts
            // the number.
            const std::string amr = make(kFormats[11]);
            EXPECT_EQ(RunCommand({ "ffmpeg", "-v", "error", "-y", "-i", amr, "-c:a", "copy", out }), 0);
            return out;
        }
        // A copy, because the table is const and its placeholders are replaced by paths for this
        // run alone.
        std::vector<std::string> argv = c.make;
        for (std::string& argument : argv) {
            if (argument == "SOURCE")
                argument = folder->file(c.stereoSource ? "stereo.wav" : "mono.wav");
            if (argument == "OUT")
                argument = out;
        }
        EXPECT_EQ(RunCommand(argv), 0) << c.name;
        return out;
    }

    static std::unique_ptr<TempDir> folder;
};

std::unique_ptr<TempDir> AudioFormatsTest::folder;

} // namespace

TEST_P(AudioFormatsTest, DecodesToTheSamplesOfFfmpegWithTheLengthItsHeaderTells)
{
    const FormatCase& c = GetParam();
    const std::string path = make(c);
    std::string reason;
    const std::unique_ptr<AudioFile> reader = CreateAudioFile(path, reason);
    ASSERT_NE(reader, nullptr) << reason;
    const AudioFile& opened = *reader;
    // typeid on a reference to a polymorphic object gives the class it really has, and the
    // comparison is exact: a class derived from the expected one would not pass.
    EXPECT_EQ(typeid(opened), *c.reader);
    const int channels = reader->channelCount();
    EXPECT_EQ(reader->sourceChannelCount(), c.stereoSource ? 2 : 1);
    // Kept from before decoding, to be compared with the header duration below. totalFrames is
    // asked again after the decode, when it has to match the samples delivered.
    const uint64_t headerFrames = reader->totalFrames();

    const std::vector<int16_t> samples = DecodeAll(*reader);
    const std::vector<int16_t> reference = FfmpegSamples(path, channels, reader->sampleRate(), c.referenceFormat);
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(samples.size(), reference.size());
    EXPECT_LE(LargestDifference(samples, reference), c.tolerance);
    EXPECT_EQ(reader->totalFrames() * static_cast<uint64_t>(channels), samples.size());

    // The length from the headers alone: exact for most; AAC's last frame
    // is decoded whole, past what the file presents.
    double seconds = 0;
    ASSERT_EQ(ReadAudioDuration(path, seconds), 0);
    EXPECT_NEAR(seconds, static_cast<double>(headerFrames) / reader->sampleRate(), 1e-9);
    // 0.13 s leaves room for one AAC frame: 1024 samples at 8000 Hz are 0.128 s.
    EXPECT_NEAR(seconds, static_cast<double>(samples.size()) / channels / reader->sampleRate(), 0.13);
}

TEST_P(AudioFormatsTest, SeekStartsAtThatFrame)
{
    const FormatCase& c = GetParam();
    const std::string path = make(c);
    const std::unique_ptr<AudioFile> whole = CreateAudioFile(path);
    ASSERT_NE(whole, nullptr);
    const std::vector<int16_t> all = DecodeAll(*whole);
    const auto channels = static_cast<size_t>(whole->channelCount());
    const uint64_t frame = whole->sampleRate() / 2;

    const std::unique_ptr<AudioFile> reader = CreateAudioFile(path);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->seek(frame), 0);
    const std::vector<int16_t> rest = DecodeAll(*reader);
    // Keeps the iterator below inside the vector should the decode be shorter than the seek
    // target.
    ASSERT_GE(all.size(), frame * channels);
    const std::vector<int16_t> expected(all.begin() + static_cast<ptrdiff_t>(frame * channels), all.end());
    // A decoder started afresh at a time may differ in its first frame's
    // rounding (lossy formats), never in length or in place.
    EXPECT_NEAR(static_cast<double>(rest.size()), static_cast<double>(expected.size()), 64.0 * channels);
    // Both results are compared over their last 2000 samples or fewer, aligned at the end, so a
    // few samples more or less at the start do not shift one against the other. With a tolerance
    // of 0 the allowance is 8 * 8 = 64 steps, with 64 it is 512.
    const size_t compared = std::min<size_t>(2000, std::min(rest.size(), expected.size()));
    const std::vector<int16_t> head(rest.end() - static_cast<ptrdiff_t>(compared), rest.end());
    const std::vector<int16_t> expectedHead(expected.end() - static_cast<ptrdiff_t>(compared), expected.end());
    EXPECT_LE(LargestDifference(head, expectedHead), std::max(c.tolerance, 8) * 8);
    EXPECT_EQ(reader->position(), whole->totalFrames());

    // Beyond the end: the next read meets it at once (opusfile refuses
    // such a seek, as it always did).
    if (c.reader != &typeid(AudioFileOggOpus)) {
        ASSERT_EQ(reader->seek(whole->totalFrames() + 1000), 0);
        EXPECT_TRUE(DecodeAll(*reader).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioFormatsTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

namespace {

// A folder on PATH with an "ffmpeg" of the test's own.
class StandInFfmpeg {
public:
    explicit StandInFfmpeg(const std::string& script)
    {
        const std::string program = folder.file("ffmpeg");
        WriteFile(program, "#!/bin/sh\n" + script + "\n");
        ::chmod(program.c_str(), 0755);
        // The script is found before the system's ffmpeg, while /usr/bin and /bin keep sh, dirname
        // and sleep within reach. The object must exist by the time the reader looks for the
        // program.
        environment.set("PATH", folder.path() + ":/usr/bin:/bin");
    }
    std::string file(const std::string& name) const { return folder.file(name); }

private:
    TempDir folder;
    ScopedEnvironment environment;
};

// Takes the pid up to the newline that echo writes. A process that has ended but was not waited
// for still has its /proc entry, so false for a real pid also means it was reaped.
bool ProcessExists(const std::string& pidText)
{
    return !pidText.empty() && std::filesystem::exists("/proc/" + pidText.substr(0, pidText.find('\n')));
}

class FfmpegReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeSoxWave(folder.file("source.wav"), 8000, 1, 1.0);
        ASSERT_EQ(RunCommand({ "ffmpeg", "-v", "error", "-i", folder.file("source.wav"), "-c:a", "aac", m4a }), 0);
    }

    TempDir folder;
    // Initialised from folder, so it has to be declared after it.
    const std::string m4a = folder.file("call.m4a");
    LogCapture log;
};

} // namespace

TEST_F(FfmpegReaderTest, WithoutFfmpegOnThePathTheUserIsToldWhatToInstall)
{
    TempDir empty;
    ScopedEnvironment environment;
    environment.set("PATH", empty.path());
    // The extension is matched regardless of case, and the message names it in lower case for both
    // files.
    const std::string upper = folder.file("CALL.M4A");
    std::filesystem::copy_file(m4a, upper);
    for (const std::string& path : { m4a, upper }) {
        std::string reason;
        // The missing program is noticed when the reader is made, not at the first read.
        EXPECT_EQ(CreateAudioFile(path, reason), nullptr);
        EXPECT_EQ(reason, "Playing .m4a files needs the ffmpeg program (package ffmpeg)");
        EXPECT_TRUE(log.containsText("Playing .m4a files needs the ffmpeg program (package ffmpeg)"));
    }
    // What the headers tell needs no program.
    double seconds = 0;
    EXPECT_EQ(ReadAudioDuration(m4a, seconds), 0);
    EXPECT_NEAR(seconds, 1.0, 0.05);
}

TEST_F(FfmpegReaderTest, ADecoderThatCrashesOrFailsIsAFailedRead)
{
    // The first script kills its own shell with a signal and the second exits with status 1; the
    // reader tells the two apart in its error text.
    const struct {
        const char* script;
        const char* reason;
    } cases[] = {
        { "kill -SEGV $$", "the ffmpeg program crashed while decoding" },
        { "echo 'Invalid data found when processing input' >&2; exit 1",
          "the ffmpeg program could not decode the file" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const StandInFfmpeg ffmpeg(c.script);
        std::string reason;
        const std::unique_ptr<AudioFile> reader = CreateAudioFile(m4a, reason);
        // Creation succeeds because the program's failure shows only at the first read, which
        // returns nonzero, sets count to 0 and still overwrites the ones in the buffer with zeros.
        ASSERT_NE(reader, nullptr) << reason;
        std::vector<int16_t> buffer(4000, 1);
        unsigned count = 4000;
        EXPECT_NE(reader->read(buffer.data(), count), 0);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(reader->errorText(), c.reason);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](int16_t s) { return s == 0; }));
    }
    EXPECT_TRUE(log.containsText("Invalid data found when processing input"));
}

TEST_F(FfmpegReaderTest, ADecoderThatSendsNothingIsStoppedAfterTheTimeoutOrWhenInterrupted)
{
    // exec lets sleep take over the shell's process id, so the pid file names the very process
    // that the reader has to stop.
    const StandInFfmpeg ffmpeg("echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 600");
    AudioFileFfmpeg reader(AudioFileFfmpeg::Container::IsoMedia, std::chrono::milliseconds(300));
    ASSERT_EQ(reader.open(m4a), 0) << reader.errorText();
    std::vector<int16_t> buffer(4000);
    unsigned count = 4000;
    EXPECT_NE(reader.read(buffer.data(), count), 0);
    EXPECT_EQ(reader.errorText(), "the ffmpeg program stopped answering");
    // The process must be gone by the time read returns, not some time later.
    EXPECT_FALSE(ProcessExists(ReadFile(ffmpeg.file("pid"))));

    // From another thread, as the player's stop does.
    AudioFileFfmpeg waiting(AudioFileFfmpeg::Container::IsoMedia, std::chrono::hours(1));
    ASSERT_EQ(waiting.open(m4a), 0);
    // With a timeout of one hour, interrupt is what ends the read in reasonable time; the 200 ms
    // give the read a chance to be waiting already.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        waiting.interrupt();
    });
    count = 4000;
    EXPECT_NE(waiting.read(buffer.data(), count), 0);
    stopper.join();
    EXPECT_FALSE(ProcessExists(ReadFile(ffmpeg.file("pid"))));
    count = 4000;
    // The interruption lasts: a later read fails too instead of waiting out the hour.
    EXPECT_NE(waiting.read(buffer.data(), count), 0);
}

TEST(AudioFormatsNamesTest, HeadersChooseTheReaderWhenTheExtensionMisleads)
{
    TempDir folder;
    MakeSoxWave(folder.file("source.wav"), 8000, 1, 0.3);
    const std::string opusAsWave = folder.file("opus.wav");
    const std::string waveAsOpus = folder.file("wave.opus");
    const std::string mp3AsFlac = folder.file("mp3.flac");
    // -f ogg here and -f mp3 below override the container that ffmpeg would choose from the file
    // name.
    ASSERT_EQ(RunCommand({ "ffmpeg", "-v", "error", "-i", folder.file("source.wav"), "-c:a", "libopus", "-f", "ogg",
                           opusAsWave }), 0);
    std::filesystem::copy_file(folder.file("source.wav"), waveAsOpus);
    ASSERT_EQ(RunCommand({ "ffmpeg", "-v", "error", "-i", folder.file("source.wav"), "-c:a", "libmp3lame", "-f", "mp3",
                           mp3AsFlac }), 0);
    const std::unique_ptr<AudioFile> opus = CreateAudioFile(opusAsWave);
    const std::unique_ptr<AudioFile> wave = CreateAudioFile(waveAsOpus);
    const std::unique_ptr<AudioFile> mp3 = CreateAudioFile(mp3AsFlac);
    ASSERT_NE(opus, nullptr);
    ASSERT_NE(wave, nullptr);
    ASSERT_NE(mp3, nullptr);
    EXPECT_NE(dynamic_cast<AudioFileOggOpus*>(opus.get()), nullptr);
    EXPECT_NE(dynamic_cast<AudioFileWavePcm*>(wave.get()), nullptr);
    EXPECT_NE(dynamic_cast<AudioFileSndfile*>(mp3.get()), nullptr);

    // Content that names no format goes to the reader of its extension,
    // which says what is wrong.
    const struct {
        const char* name;
        const char* reason;
    } damaged[] = {
        { "x.wav", "not a WAVE file" },
        { "x.OGG", "not an Ogg Opus file" },
        { "x.m4a", "not an M4A or 3GP file with sound" },
        { "x.amr", "not an AMR file" },
    };
    // The name alone decides here, with .OGG in capitals matched like .ogg. The factory gives no
    // reader but passes on the reason, and the duration cannot be read either.
    for (const auto& c : damaged) {
        WriteFile(folder.file(c.name), "this is not a recording");
        std::string reason;
        EXPECT_EQ(CreateAudioFile(folder.file(c.name), reason), nullptr) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
        double seconds = 0;
        EXPECT_EQ(ReadAudioDuration(folder.file(c.name), seconds), -1) << c.name;
    }
}
