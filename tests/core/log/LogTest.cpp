/*
 * Drives the logger through its single shared instance and checks what arrives in a file, in a
 * callback or in both. The tests cover the form of a line, which files are accepted, the move to a
 * second file at the size limit, and the lines held back until a callback asks for them. Because
 * file, callback and limit live in that shared instance, the fixture releases it around each test.
 * Two tests log from several threads and read the files after joining them.
 */
#include "core/log/Log.h"
#include "core/log/Mutex.h"

#include "Files.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Gathers the lines given to a callback. The logger passes the data pointer back to collect, so
// the object must stay alive until the callback is replaced or the logger released.
struct Received {
    std::vector<std::string> lines;
    // emplace_back builds a string of its own, so the line need not outlive the call.
    static void collect(void* data, const char* line) { static_cast<Received*>(data)->lines.emplace_back(line); }
};

// Releasing before a test drops whatever earlier code set on the logger. Releasing after it drops
// a callback that still points at a local of the finished test, and does so before the folder is
// removed.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override { CSingleton<CLog>::release(); }
    void TearDown() override { CSingleton<CLog>::release(); }
    TempDir folder;
};

// The timestamp takes 23 characters and a space follows, so the message starts at offset 24; the
// substr(24) calls below rely on that. Lines given to a callback carry the newline the pattern
// ends with.
const std::regex kLinePattern(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} (.*)\n)");

} // namespace

TEST_F(LogTest, UnconfiguredLoggerWritesNowhere)
{
    CLog::instance()->print("Application started");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(LogTest, LineHasTimestampPrefixMessageAndNewline)
{
    Received received;
    CLog::instance()->setCallback(&Received::collect, &received);
    CLog::instance()->print("Application started");
    CLog::instance()->print("File %s: channels = %u", "a.wav", 2u);

    ASSERT_EQ(received.lines.size(), 2u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(received.lines[0], match, kLinePattern)) << received.lines[0];
    EXPECT_EQ(match[1], "Application started");
    // 24 for the prefix, 19 for the text and 1 for the newline, 44 in all.
    EXPECT_EQ(received.lines[0].size(), 24u + 19u + 1u);
    ASSERT_TRUE(std::regex_match(received.lines[1], match, kLinePattern));
    EXPECT_EQ(match[1], "File a.wav: channels = 2");
}

TEST_F(LogTest, LongMessageIsCutTo1021CharactersOfText)
{
    const std::string path = folder.file("cut.log");
    Received received;
    CLog::instance()->setFile(path);
    CLog::instance()->setCallback(&Received::collect, &received);
    const std::string message(5000, 'x');
    CLog::instance()->print("%s", message.c_str());

    ASSERT_EQ(received.lines.size(), 1u);
    // The prefix counts towards the 1021 characters: 24 of them leave room for 997 of the 5000 x,
    // and the newline makes 1022.
    EXPECT_EQ(received.lines[0].size(), 1022u);
    EXPECT_EQ(received.lines[0].back(), '\n');
    EXPECT_EQ(ReadFile(path), received.lines[0]);
}

TEST_F(LogTest, SetFileCreatesTheFileAndLinesAreAppended)
{
    const std::string path = folder.file("app.log");
    EXPECT_EQ(CLog::instance()->setFile(path), 0);
    EXPECT_TRUE(std::filesystem::exists(path));
    CLog::instance()->print("one");
    CLog::instance()->print("two");
    const auto lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(24), "one");
    EXPECT_EQ(lines[1].substr(24), "two");

    // An empty name returns -1 like a failure, but it also ends writing to the file: "three" does
    // not reach it.
    EXPECT_EQ(CLog::instance()->setFile(""), -1);
    CLog::instance()->print("three");
    EXPECT_EQ(ReadLines(path).size(), 2u);
}

// A link or a FIFO under the log's name is never written through and never
// blocks: the lines go to the window, the reason to whoever asks.
TEST_F(LogTest, OnlyARegularFileIsWritten)
{
    // The target is itself a regular file, so the refusal below is due to the link and not to what
    // it points at.
    const std::string target = folder.file("target.txt");
    WriteFile(target, "kept");
    const std::string link = folder.file("link.log");
    std::filesystem::create_symlink(target, link);
    const std::string fifo = folder.file("fifo.log");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string& path : { link, fifo }) {
        Received received;
        CLog::instance()->setCallback(&Received::collect, &received);
        std::string problem;
        EXPECT_EQ(CLog::instance()->setFile(path, &problem), -1) << path;
        EXPECT_EQ(problem, "it is not a regular file") << path;
        CLog::instance()->print("to the window only");
        // Exactly one line means that print still reached the callback and that the refused
        // setFile sent it nothing.
        EXPECT_EQ(received.lines.size(), 1u) << path;
        // received ends with this round of the loop, so the logger must let go of it first.
        CLog::instance()->setCallback(nullptr, nullptr);
    }
    EXPECT_EQ(ReadFile(target), "kept");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    CLog::instance()->setFile("");
}

TEST_F(LogTest, FileInMissingFolderFailsButKeepsTheName)
{
    const std::string path = folder.file("missing/app.log");
    Received received;
    CLog::instance()->setCallback(&Received::collect, &received);
    // The call fails, yet the name is remembered: once the folder exists, a later print creates
    // the file without another setFile.
    EXPECT_EQ(CLog::instance()->setFile(path), -1);
    CLog::instance()->print("lost from the file");

    std::filesystem::create_directory(folder.file("missing"));
    CLog::instance()->print("reaches the file");
    EXPECT_EQ(received.lines.size(), 2u);
    const auto lines = ReadLines(path);
    // The callback saw both lines, but the one printed while the folder was missing is not written
    // to the file afterwards.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(24), "reaches the file");
}

TEST_F(LogTest, ReleaseGivesAFreshUnconfiguredLogger)
{
    Received received;
    CLog::instance()->setCallback(&Received::collect, &received);
    CSingleton<CLog>::release();
    // instance() makes a new logger after the release, and the callback set on the old one is not
    // carried over.
    CLog::instance()->print("nowhere");
    EXPECT_TRUE(received.lines.empty());
}

TEST_F(LogTest, ThreadsLoggingAtOnceNeverTearALine)
{
    const std::string path = folder.file("threads.log");
    CLog::instance()->setFile(path);
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 500;
    const std::string payload(200, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLinesEach; ++i)
                CLog::instance()->print("thread %d line %d %s", t, i, payload.c_str());
        });
    // All threads must be done before the file is read, or the count below would be short.
    for (auto& thread : threads)
        thread.join();

    const auto lines = ReadLines(path);
    // The count shows that none of the 4000 lines was lost, and the pattern that none was mixed
    // with another. The order of lines from different threads is left open.
    ASSERT_EQ(lines.size(), size_t{kThreads * kLinesEach});
    // A single digit stands for the thread, which holds for up to ten threads.
    const std::regex pattern(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} thread \d line \d+ p{200})");
    for (const auto& line : lines)
        ASSERT_TRUE(std::regex_match(line, pattern)) << line;
}

TEST_F(LogTest, FilePastItsLimitIsMovedAsideAndANewOneStarted)
{
    const std::string path = folder.file("app.log");
    const std::string previous = path + ".1";
    // 991 bytes are there already. The next line takes 24 + 12 + 1 = 37, which would make 1028 and
    // pass the limit of 1000, so the file is moved before the line is written.
    WriteFile(path, std::string(990, 'o') + "\n");
    WriteFile(previous, "oldest\n");
    CLog::instance()->setFile(path);
    CLog::instance()->setMaxFileSize(1000);

    CLog::instance()->print("fits no more");
    EXPECT_EQ(ReadFile(previous), std::string(990, 'o') + "\n");
    auto lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(24), "fits no more");

    // Lines go on into the new file up to the limit; the next rotation
    // replaces the old file: one is kept.
    const std::string payload(100, 'p');
    for (int i = 0; i < 9; ++i)
        CLog::instance()->print("line %d %s", i, payload.c_str());
    EXPECT_LE(std::filesystem::file_size(path), 1000u);
    EXPECT_LE(std::filesystem::file_size(previous), 1000u);
    EXPECT_NE(ReadFile(previous), std::string(990, 'o') + "\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".2"));
    lines = ReadLines(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().substr(24), "line 8 " + payload);

    // A line longer than the limit still goes in, into a file of its own.
    CLog::instance()->setMaxFileSize(10);
    CLog::instance()->print("longer than ten bytes");
    CLog::instance()->print("and one more");
    // The second print finds a file already past the limit and moves it, which is why the long
    // line is now in the previous file and the short one stands alone.
    EXPECT_EQ(ReadLines(previous).back().substr(24), "longer than ten bytes");
    EXPECT_EQ(ReadLines(path).back().substr(24), "and one more");
    EXPECT_EQ(ReadLines(path).size(), 1u);
}

TEST_F(LogTest, WithoutLimitTheFileGrows)
{
    const std::string path = folder.file("app.log");
    WriteFile(path, std::string(5000, 'o') + "\n");
    CLog::instance()->setFile(path);
    // A limit of 0 means none: the 5001 bytes stay where they are and the new line follows them.
    CLog::instance()->setMaxFileSize(0);
    CLog::instance()->print("appended");
    EXPECT_FALSE(std::filesystem::exists(path + ".1"));
    EXPECT_EQ(ReadLines(path).size(), 2u);
}

TEST_F(LogTest, ThreadsLoggingPastTheLimitKeepEveryFileWithinIt)
{
    const std::string path = folder.file("threads.log");
    constexpr uint64_t kLimit = 20000;
    CLog::instance()->setFile(path);
    // The threads write 1600 lines of 141 to 143 bytes, more than ten times the limit, so the file
    // is moved repeatedly while others are logging.
    CLog::instance()->setMaxFileSize(kLimit);
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 200;
    const std::string payload(100, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLinesEach; ++i)
                CLog::instance()->print("thread %d line %d %s", t, i, payload.c_str());
        });
    for (auto& thread : threads)
        thread.join();

    const std::regex pattern(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} thread \d line \d+ p{100})");
    size_t kept = 0;
    for (const std::string& file : { path, path + ".1" }) {
        EXPECT_LE(std::filesystem::file_size(file), kLimit) << file;
        for (const auto& line : ReadLines(file)) {
            ASSERT_TRUE(std::regex_match(line, pattern)) << line;
            ++kept;
        }
    }
    // The two files hold the newest lines: more than one file's worth.
    const size_t lineLength = 24 + std::string("thread 0 line 100 ").size() + payload.size();
    // lineLength is 24 + 18 + 100 = 142, so more than 140 lines must be left across the two files.
    EXPECT_GT(kept, kLimit / lineLength);
    EXPECT_FALSE(std::filesystem::exists(path + ".2"));
}

TEST(MutexTest, IsRecursive)
{
    Mutex mutex;
    ScopedLock<Mutex> outer(mutex);
    // The same thread locks again while outer still holds the mutex. Reaching the end is the
    // result, as a lock that did not allow this could wait for itself.
    ScopedLock<Mutex> inner(mutex);
    SUCCEED();
}

TEST_F(LogTest, LinesBeforeTheFirstCallbackAreHandedToItWhenAsked)
{
    CLog::instance()->print("read before any window");
    Received other;
    // A callback that does not ask for them leaves them waiting.
    CLog::instance()->setCallback(&Received::collect, &other);
    CLog::instance()->print("seen by the first callback");
    CLog::instance()->setCallback(nullptr, nullptr);
    CLog::instance()->print("logged while none is set");

    Received window;
    CLog::instance()->setCallback(&Received::collect, &window, true);
    CLog::instance()->print("live");
    // The line seen by the other callback is missing here: only lines logged while no callback was
    // set wait to be handed over.
    ASSERT_EQ(window.lines.size(), 3u);
    EXPECT_NE(window.lines[0].find(" read before any window\n"), std::string::npos);
    EXPECT_NE(window.lines[1].find(" logged while none is set\n"), std::string::npos);
    EXPECT_NE(window.lines[2].find(" live\n"), std::string::npos);
    // Without the third argument the callback got just its live line, not the one that was
    // waiting.
    ASSERT_EQ(other.lines.size(), 1u);

    // Handed over once: later lines without a callback are not kept.
    CLog::instance()->setCallback(nullptr, nullptr);
    CLog::instance()->print("gone");
    Received late;
    CLog::instance()->setCallback(&Received::collect, &late, true);
    EXPECT_TRUE(late.lines.empty());
}

TEST_F(LogTest, TheBacklogKeepsTheLatestLinesAndSaysHowManyWentMissing)
{
    const size_t logged = CLog::backlogCapacity + 7;
    for (size_t i = 0; i < logged; ++i)
        CLog::instance()->print("line %zu", i);
    Received window;
    CLog::instance()->setCallback(&Received::collect, &window, true);
    // The extra entry is the notice about the dropped lines, which comes first and has no
    // timestamp.
    ASSERT_EQ(window.lines.size(), CLog::backlogCapacity + 1);
    EXPECT_EQ(window.lines[0], "(7 earlier lines are not shown)\n");
    EXPECT_NE(window.lines[1].find(" line 7\n"), std::string::npos);
    EXPECT_NE(window.lines.back().find(" line " + std::to_string(logged - 1) + "\n"), std::string::npos);
}
