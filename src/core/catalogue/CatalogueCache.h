#pragma once

#include "core/catalogue/Record.h"
#include "core/catalogue/TranscriptionFileCache.h"
#include "core/platform/FileSystem.h"
#include "core/transcript/TranscriptionFile.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct sqlite3;

// What the catalogue has read from transcription files, kept so that a
// start or a refresh reads only the files that changed: per file its path,
// its identity (size, modification time, inode) and what reading it gave
// (the compact transcription data, the results, the log lines).
//
// Two places hold it. An SQLite database (catalogue.sqlite in the
// application folder, in WAL mode) keeps it from run to run; it is only a
// cache: a missing, damaged, locked or older one is rebuilt or passed over
// with a log line, and the recordings folder stays the truth. Between two
// listings of one run the previous records keep their data, handed back
// with keep(), so that a refresh moves them over instead of reading them
// again. Writes to the database run on a thread of the cache's own, in
// batches.
//
// lookup and store may be called from several threads at once; the rest
// from one thread at a time, outside a listing's loading (the scan reads the
// database on a thread of its own while it lists the folder).
class CatalogueCache : public TranscriptionFileCache {
public:
    // The database's layout; a database of another one is rebuilt.
    static constexpr int kLayoutVersion = 1;

    // Opens the database at databasePath, creating or rebuilding it as
    // needed; with an empty path, or one that cannot be used (a read-only
    // application folder), only what keep() hands over is cached.
    explicit CatalogueCache(const std::string& databasePath);
    // Writes what is still waiting, up to a bound (the rest is read again at
    // the next start), then closes the database.
    ~CatalogueCache() override;
    CatalogueCache(const CatalogueCache&) = delete;
    CatalogueCache& operator=(const CatalogueCache&) = delete;

    // Whether a database is in use.
    bool persistent() const;

    // Takes over the records of the previous listing (records is then
    // empty), whose transcripts the next listing moves over where their
    // files are unchanged. It costs no copy and no look-up per file: the
    // records are found by their names when their files are looked up.
    void keep(std::vector<S_RECORD>& records);

    // Around the loading of a full listing: begin reads the whole database
    // at once (when keep() has handed nothing over), which is far quicker
    // than a query per file, or else finds where the handed-over records
    // are; end forgets the files that were not looked up, whose recordings
    // are gone, and frees what the listing left on a thread of its own.
    // With textsLater, begin reads only what the list shows (identities and
    // results), so that it stands at once: the unchanged files' contents
    // come without their texts (textsLater set), which a thread of the
    // cache's own then reads, at the lowest priority.
    void beginListing(bool textsLater = false);
    void endListing();

    // The texts a listing left for later, by the path of their
    // transcription file, each with the identity of the version it belongs to.
    struct LaterText {
        FileIdentity identity;
        TranscriptionData data;
    };
    using LaterTexts = std::unordered_map<std::string, LaterText>;
    // Whether a listing left texts that have not been taken yet, and
    // whether they have been read.
    bool hasLaterTexts() const;
    bool laterTextsReady() const;
    // Waits until they are read and hands them over (none are left then):
    // every file's texts the database held, with the identity of their
    // version, which the taker compares with its own.
    LaterTexts takeLaterTexts();

    std::optional<TranscriptionFileContent> lookup(const std::string& path, const FileIdentity& identity) override;

    // Keeps what reading the file gave, without waiting for the database:
    // the writes share the data's bytes and are made by a thread at the
    // lowest priority, so a first listing runs as fast as without a cache.
    // A file changed within the last two seconds is not kept: a change in
    // the same tick of the file system's clock would leave its time as it
    // was.
    void store(const std::string& path, const FileIdentity& identity, const TranscriptionFileContent& content) override;

    // Waits until everything stored so far is written, and what the last
    // listing left is freed (tests, benchmarks).
    void flush();

    // What the application remembers of a recordings folder from run to
    // run, so that a start can tell what arrived while it was closed: the
    // time up to which it followed the folder (none: not known, the
    // database is new or not in use), and the recordings it queued for
    // transcription by itself that have not succeeded, with whether their
    // last try failed. Read at once; written by the cache's thread, in
    // order with the rest.
    struct AutomaticTranscription {
        std::string path;
        bool failed = false;
    };
    std::optional<int64_t> followedUntil(const std::string& folder);
    void setFollowedUntil(const std::string& folder, int64_t timeNs);
    std::vector<AutomaticTranscription> automaticTranscriptions();
    void setAutomaticTranscription(const std::string& path, bool failed);
    void forgetAutomaticTranscription(const std::string& path);

private:
    struct Entry {
        FileIdentity identity;
        TranscriptionFileContent content;
        std::atomic<bool> taken { false };
        std::atomic<bool> seen { false };
    };
    struct Write {
        std::string path;
        FileIdentity identity;
        int readResult = 0;
        int dataResult = 0;
        // Shares the record's bytes: waiting writes cost no copy.
        TranscriptionData data;
        std::string log;
        enum class Kind { Store, Forget, FollowedUntil, Automatic, ForgetAutomatic };
        Kind kind = Kind::Store;
    };

    static constexpr int kOlderLayout = -1;

    void open();
    bool connect();
    int setUp();
    bool rebuild(const char* reason);
    void close();
    void passOver(const char* what, int code);
    void loadAll(bool textsLater);
    void startReadingLaterTexts();
    void readLaterTexts(int64_t firstRow, int64_t lastRow, LaterTexts& texts, std::stop_token stop);
    std::optional<TranscriptionFileContent> query(const std::string& path, const FileIdentity& identity);
    void enqueue(Write write);
    void writeLoop();
    bool writeBatch(std::deque<Write>& batch);
    bool handleDatabaseError(int code, const char* what);

    const std::string databasePath;

    // One channel of a handed-over record: MONO (local), L (local), R (remote).
    struct HandedOverSide {
        std::atomic<bool> taken { false };
        std::atomic<bool> seen { false };
    };
    std::optional<std::optional<TranscriptionFileContent>> takeHandedOver(
        const std::string& path, const FileIdentity& identity);
    void indexHandedOver();
    void forgetGoneHandedOver();

    // The previous listing's records, and where they are by the path of
    // their recording without its extension (which their transcription
    // files begin with); only read, but for the flags, while a listing
    // runs.
    std::vector<S_RECORD> handedOver;
    std::unique_ptr<HandedOverSide[]> handedOverSides;  // two per record
    std::unordered_multimap<std::string_view, uint32_t> handedOverByBase;

    // The listing's entries, filled before its loading starts and only read
    // (but for the flags) while it runs.
    std::unordered_map<std::string, Entry> entries;
    bool entriesAreWholeDatabase = false;

    struct DatabaseCloser {
        void operator()(sqlite3* connection) const;
    };

    // The database; one connection, used under databaseLock.
    std::mutex databaseLock;
    std::unique_ptr<sqlite3, DatabaseCloser> database;
    // Whether the database is in use: read without the lock.
    std::atomic<bool> usable { false };

    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<Write> queue;
    bool writing = false;
    bool stopping = false;
    std::jthread writer;

    // What the last listing left, freed on this thread.
    struct ListingLeft {
        std::vector<S_RECORD> records;
        std::unique_ptr<HandedOverSide[]> sides;
        std::unordered_multimap<std::string_view, uint32_t> byBase;
        std::unordered_map<std::string, Entry> entries;
    };
    void releaseListing();
    std::jthread releaser;

    // The texts left for later, in parts of the table: each filled by its
    // reader, taken once all have ended.
    std::vector<LaterTexts> laterTextParts;
    std::atomic<int> laterTextsLeft { 0 };
    std::vector<std::jthread> laterTextsReaders;
};
