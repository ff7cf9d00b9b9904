#include "core/catalogue/CatalogueCache.h"

#include "core/log/Log.h"
#include "core/platform/Processors.h"
#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/AudioTranscriptionFilename.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

namespace {

// At the end, at most this much of what is still queued is written, so
// that closing the application after a first listing of a large folder does
// not wait for the database.
constexpr size_t kMaxBytesWrittenAtEnd = 64u << 20;
// One transaction takes at most this much, so that a query for a file
// waits little for the writer.
constexpr size_t kMaxBatchBytes = 4u << 20;
constexpr size_t kMaxBatchRows = 512;
// A file changed more recently than this may change again without its
// modification time moving on, so it is not kept.
constexpr int64_t kSettledNs = 2'000'000'000;
// The texts that follow a listing are read on at most this many threads.
constexpr int64_t kMaxLaterTextReaders = 4;

// A recording's path without its extension: what the names of its
// transcription files begin with.
std::string_view BaseOf(const std::string& recordingPath)
{
    const size_t slash = recordingPath.rfind(kPathSeparator);
    const size_t dot = recordingPath.rfind('.');
    const size_t end = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? recordingPath.size() : dot;
    return std::string_view(recordingPath).substr(0, end);
}

constexpr const char* kCreateTable = "CREATE TABLE transcription_files ("
                                     " path TEXT PRIMARY KEY NOT NULL,"
                                     " size INTEGER NOT NULL,"
                                     " modified_ns INTEGER NOT NULL,"
                                     " inode INTEGER NOT NULL,"
                                     " read_result INTEGER NOT NULL,"
                                     " data_result INTEGER NOT NULL,"
                                     " search_length INTEGER NOT NULL,"
                                     " layout_length INTEGER NOT NULL,"
                                     " segment_count INTEGER NOT NULL,"
                                     " data BLOB NOT NULL,"
                                     " log TEXT NOT NULL)";
// What the application remembers of the folder beside the files' contents,
// and the index that lets a start read the rows without their texts (a
// tenth of the pages); added to a database of this layout that lacks them.
constexpr const char* kCreateMemoryTables
    = "CREATE INDEX IF NOT EXISTS transcription_files_listed ON transcription_files"
      " (path, size, modified_ns, inode, read_result, data_result, segment_count, log);"
      "CREATE TABLE IF NOT EXISTS followed_folders ("
      " folder TEXT PRIMARY KEY NOT NULL,"
      " until_ns INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS automatic_transcriptions ("
      " path TEXT PRIMARY KEY NOT NULL,"
      " failed INTEGER NOT NULL)";
constexpr const char* kSelectColumns = "size, modified_ns, inode, read_result, data_result, search_length,"
                                       " layout_length, segment_count, data, log";
// What a list needs of a row: all but its texts.
constexpr const char* kSelectWithoutTexts
    = "SELECT path, size, modified_ns, inode, read_result, data_result, segment_count, log FROM transcription_files";
constexpr const char* kSelectTexts = "SELECT path, size, modified_ns, inode, search_length, layout_length,"
                                     " segment_count, data FROM transcription_files";

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

Statement Prepare(sqlite3* database, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return Statement(statement);
}

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool Settled(const FileIdentity& identity, int64_t now)
{
    return identity.modifiedNs < now - kSettledNs;
}

// The log lines of a reading, kept as one text: read lines, a form feed,
// data lines, each line ended by a new line. Empty for the usual file
// without any.
std::string JoinLog(const TranscriptionFileContent& content)
{
    if (content.readLog.lines().empty() && content.dataLog.lines().empty())
        return {};
    std::string text;
    for (const std::string& line : content.readLog.lines())
        text += line + '\n';
    text += '\f';
    for (const std::string& line : content.dataLog.lines())
        text += line + '\n';
    return text;
}

void SplitLog(std::string_view text, TranscriptionFileContent& content)
{
    DeferredLog* log = &content.readLog;
    size_t start = 0;
    while (start < text.size()) {
        if (text[start] == '\f') {
            log = &content.dataLog;
            ++start;
            continue;
        }
        const size_t end = std::min(text.find('\n', start), text.size());
        log->add("%.*s", static_cast<int>(end - start), text.data() + start);
        start = end + 1;
    }
}

std::string_view ColumnText(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                : std::string_view();
}

// One row of kSelectColumns from its first column on; none when its data
// does not hold together (a damaged database).
std::optional<TranscriptionFileContent> ReadRow(sqlite3_stmt* statement, int first, FileIdentity& identity)
{
    identity.size = static_cast<uint64_t>(sqlite3_column_int64(statement, first));
    identity.modifiedNs = sqlite3_column_int64(statement, first + 1);
    identity.inode = static_cast<uint64_t>(sqlite3_column_int64(statement, first + 2));
    TranscriptionFileContent content;
    content.readResult = sqlite3_column_int(statement, first + 3);
    content.dataResult = sqlite3_column_int(statement, first + 4);
    const auto* blob = static_cast<const char*>(sqlite3_column_blob(statement, first + 8));
    std::string bytes(blob ? blob : "", static_cast<size_t>(sqlite3_column_bytes(statement, first + 8)));
    std::optional<TranscriptionData> data = TranscriptionData::fromPacked(std::move(bytes),
        static_cast<uint32_t>(sqlite3_column_int64(statement, first + 5)),
        static_cast<uint32_t>(sqlite3_column_int64(statement, first + 6)),
        static_cast<uint32_t>(sqlite3_column_int64(statement, first + 7)));
    if (!data)
        return std::nullopt;
    content.data = std::move(*data);
    SplitLog(ColumnText(statement, first + 9), content);
    return content;
}

FileIdentity ReadIdentity(sqlite3_stmt* statement, int first)
{
    return { static_cast<uint64_t>(sqlite3_column_int64(statement, first)), sqlite3_column_int64(statement, first + 1),
        static_cast<uint64_t>(sqlite3_column_int64(statement, first + 2)) };
}

// One row of kSelectWithoutTexts from its size on: its texts follow later
// when it has any.
TranscriptionFileContent ReadRowWithoutTexts(sqlite3_stmt* statement, FileIdentity& identity)
{
    identity = ReadIdentity(statement, 1);
    TranscriptionFileContent content;
    content.readResult = sqlite3_column_int(statement, 4);
    content.dataResult = sqlite3_column_int(statement, 5);
    content.textsLater = content.loaded() && sqlite3_column_int64(statement, 6) > 0;
    SplitLog(ColumnText(statement, 7), content);
    return content;
}

// The texts of one row of kSelectTexts; none when they do not hold together.
std::optional<TranscriptionData> ReadTexts(sqlite3_stmt* statement)
{
    const auto* blob = static_cast<const char*>(sqlite3_column_blob(statement, 7));
    return TranscriptionData::fromPacked(std::string(blob ? blob : "", static_cast<size_t>(sqlite3_column_bytes(statement, 7))),
        static_cast<uint32_t>(sqlite3_column_int64(statement, 4)), static_cast<uint32_t>(sqlite3_column_int64(statement, 5)),
        static_cast<uint32_t>(sqlite3_column_int64(statement, 6)));
}

// The first column of the first row of a query.
int QueryInt64(sqlite3* database, const char* sql, int64_t& value)
{
    Statement statement = Prepare(database, sql);
    if (!statement)
        return sqlite3_errcode(database);
    const int code = sqlite3_step(statement.get());
    if (code != SQLITE_ROW)
        return code == SQLITE_DONE ? SQLITE_ERROR : code;
    value = sqlite3_column_int64(statement.get(), 0);
    return SQLITE_OK;
}

int QueryInt(sqlite3* database, const char* sql, int& value)
{
    int64_t wide = 0;
    const int code = QueryInt64(database, sql, wide);
    value = static_cast<int>(wide);
    return code;
}

bool IsDamage(int code)
{
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

} // namespace

void CatalogueCache::DatabaseCloser::operator()(sqlite3* connection) const
{
    sqlite3_close_v2(connection);
}

CatalogueCache::CatalogueCache(const std::string& databasePath)
    : databasePath(databasePath)
{
    if (databasePath.empty())
        return;
    open();
    if (usable.load())
        writer = std::jthread([this] { writeLoop(); });
}

CatalogueCache::~CatalogueCache()
{
    {
        std::lock_guard guard(queueLock);
        stopping = true;
    }
    queueChanged.notify_all();
    if (writer.joinable())
        writer.join();
}

bool CatalogueCache::persistent() const
{
    return usable.load();
}

void CatalogueCache::open()
{
    if (!connect())
        return;
    const int code = setUp();
    if (IsDamage(code)) {
        rebuild("is damaged");
        return;
    }
    if (code == kOlderLayout) {
        rebuild("has an older layout");
        return;
    }
    if (code != SQLITE_OK)
        passOver("cannot be used", code);
}

bool CatalogueCache::connect()
{
    sqlite3* connection = nullptr;
    const int opened = sqlite3_open_v2(
        databasePath.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    database.reset(connection);
    if (opened != SQLITE_OK) {
        passOver("cannot be opened", opened);
        return false;
    }
    // Another copy of the application at work on the same folder holds it
    // only for a moment.
    sqlite3_busy_timeout(database.get(), 500);
    return true;
}

// Readies the open database: SQLITE_OK, kOlderLayout or SQLite's code of
// what went wrong.
int CatalogueCache::setUp()
{
    sqlite3* db = database.get();
    int code = sqlite3_exec(db, "PRAGMA page_size = 16384; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL",
        nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        return code;
    int layout = 0;
    int tableCount = 0;
    if ((code = QueryInt(db, "PRAGMA user_version", layout)) != SQLITE_OK)
        return code;
    if ((code = QueryInt(db, "SELECT count(*) FROM sqlite_master", tableCount)) != SQLITE_OK)
        return code;
    if (layout == kLayoutVersion) {
        if ((code = sqlite3_exec(db, kCreateMemoryTables, nullptr, nullptr, nullptr)) != SQLITE_OK)
            return code;
        usable.store(true);
        return SQLITE_OK;
    }
    if (layout != 0 || tableCount != 0)
        return kOlderLayout;
    const std::string create = std::string("BEGIN; ") + kCreateTable + "; " + kCreateMemoryTables
        + "; PRAGMA user_version = " + std::to_string(kLayoutVersion) + "; COMMIT";
    code = sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return code;
    }
    usable.store(true);
    return SQLITE_OK;
}

// Starts the database afresh: false when that fails (it is then passed
// over).
bool CatalogueCache::rebuild(const char* reason)
{
    LOG("Catalogue cache %s %s: it is made anew", databasePath.c_str(), reason);
    usable.store(false);
    database.reset();
    for (const char* suffix : { "", "-wal", "-shm", "-journal" }) {
        const int removed = RemoveFile(databasePath + suffix);
        if (removed != 0 && removed != -ENOENT) {
            passOver("cannot be removed", SQLITE_CANTOPEN);
            return false;
        }
    }
    if (!connect())
        return false;
    // A fresh file that fails again is not rebuilt a second time.
    const int code = setUp();
    if (code != SQLITE_OK) {
        passOver("cannot be created", code == kOlderLayout ? SQLITE_ERROR : code);
        return false;
    }
    return true;
}

void CatalogueCache::passOver(const char* what, int code)
{
    LOG("Catalogue cache %s %s (%s): the list is read without it", databasePath.c_str(), what, sqlite3_errstr(code));
    usable.store(false);
    database.reset();
}

void CatalogueCache::keep(std::vector<S_RECORD>& records)
{
    // Texts not taken by now are not wanted: their records are handed back.
    laterTextsReaders.clear();  // each asked to stop, then joined
    laterTextParts.clear();
    entries.clear();
    entriesAreWholeDatabase = false;
    handedOverByBase.clear();
    handedOver = std::move(records);
    records = {};
    handedOverSides = std::make_unique<HandedOverSide[]>(2 * handedOver.size());
}

// Where the handed-over records are, made while the folder is listed.
void CatalogueCache::indexHandedOver()
{
    handedOverByBase.reserve(handedOver.size());
    for (uint32_t i = 0; i < handedOver.size(); ++i) {
        const S_RECORD& record = handedOver[i];
        if (record.hasMonoTranscription || record.hasStereoTranscription)
            handedOverByBase.emplace(BaseOf(record.fileName), i);
    }
}

void CatalogueCache::beginListing(bool textsLater)
{
    if (!handedOver.empty())
        indexHandedOver();
    else if (entries.empty())
        loadAll(textsLater);
}

void CatalogueCache::loadAll(bool textsLater)
{
    std::lock_guard guard(databaseLock);
    if (!database)
        return;
    // The table of entries is made at its size at once: growing it on the
    // way would move every entry several times.
    int rowCount = 0;
    if (QueryInt(database.get(), "SELECT count(*) FROM transcription_files", rowCount) == SQLITE_OK && rowCount > 0)
        entries.reserve(static_cast<size_t>(rowCount));
    const std::string everything = std::string("SELECT path, ") + kSelectColumns + " FROM transcription_files";
    Statement select = Prepare(database.get(), textsLater ? kSelectWithoutTexts : everything.c_str());
    int code = select ? SQLITE_ROW : sqlite3_errcode(database.get());
    while (select && (code = sqlite3_step(select.get())) == SQLITE_ROW) {
        FileIdentity identity;
        std::optional<TranscriptionFileContent> content
            = textsLater ? ReadRowWithoutTexts(select.get(), identity) : ReadRow(select.get(), 1, identity);
        if (!content) {
            code = SQLITE_CORRUPT;
            break;
        }
        Entry& entry = entries.try_emplace(std::string(ColumnText(select.get(), 0))).first->second;
        entry.identity = identity;
        entry.content = std::move(*content);
    }
    select.reset();
    if (code == SQLITE_DONE) {
        entriesAreWholeDatabase = true;
        if (textsLater && !entries.empty())
            startReadingLaterTexts();
        return;
    }
    // What was read before the fault is not trusted either.
    entries.clear();
    if (IsDamage(code)) {
        if (rebuild("is damaged"))
            entriesAreWholeDatabase = true;
    } else {
        LOG("Catalogue cache %s cannot be read (%s): the files are read again", databasePath.c_str(),
            sqlite3_errstr(code));
    }
}

void CatalogueCache::endListing()
{
    if (usable.load()) {
        for (auto& [path, entry] : entries) {
            if (!entry.seen.load(std::memory_order_relaxed)) {
                Write forget;
                forget.path = path;
                forget.kind = Write::Kind::Forget;
                enqueue(std::move(forget));
            }
        }
    }
    forgetGoneHandedOver();
    entriesAreWholeDatabase = false;
    releaseListing();
}

// A listing of a hundred thousand recordings leaves as many records and
// entries, which take a tenth of a second to free: a thread of its own
// frees them while the caller goes on.
void CatalogueCache::releaseListing()
{
    auto left = std::make_unique<ListingLeft>();
    left->records = std::move(handedOver);
    left->sides = std::move(handedOverSides);
    left->byBase = std::move(handedOverByBase);
    left->entries = std::move(entries);
    handedOver.clear();
    handedOverByBase.clear();
    entries.clear();
    try {
        // The release before this one has ended by then.
        releaser = std::jthread([left = std::move(left)]() mutable { left.reset(); });
    } catch (const std::system_error&) {
        // Freed here, then.
    }
}

// The table is read in as many ranges of its rows as there are processors
// to spare, each on a thread and a read-only connection of its own, so that
// neither the writer nor a query waits for them.
void CatalogueCache::startReadingLaterTexts()
{
    laterTextsReaders.clear();
    laterTextParts.clear();
    int64_t first = 0;
    int64_t last = 0;
    if (QueryInt64(database.get(), "SELECT min(rowid) FROM transcription_files", first) != SQLITE_OK
        || QueryInt64(database.get(), "SELECT max(rowid) FROM transcription_files", last) != SQLITE_OK)
        return;
    const int64_t parts = std::clamp<int64_t>(AvailableProcessorCount(), 1, kMaxLaterTextReaders);
    const int64_t size = (last - first) / parts + 1;
    laterTextParts.resize(static_cast<size_t>(parts));
    laterTextsReaders.reserve(static_cast<size_t>(parts));
    laterTextsLeft.store(static_cast<int>(parts));
    for (int64_t part = 0; part < parts; ++part) {
        const int64_t from = first + part * size;
        LaterTexts& texts = laterTextParts[static_cast<size_t>(part)];
        try {
            laterTextsReaders.emplace_back([this, &texts, from, size](std::stop_token stop) {
                LowerCurrentThreadPriority();
                readLaterTexts(from, from + size - 1, texts, stop);
            });
        } catch (const std::system_error&) {
            readLaterTexts(from, from + size - 1, texts, {});
        }
    }
}

// Whether a row is still the version a record was listed with is told when
// the records take their texts.
void CatalogueCache::readLaterTexts(int64_t firstRow, int64_t lastRow, LaterTexts& texts, std::stop_token stop)
{
    sqlite3* opened = nullptr;
    const int code = sqlite3_open_v2(databasePath.c_str(), &opened, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    const std::unique_ptr<sqlite3, DatabaseCloser> connection(opened);
    Statement select = code == SQLITE_OK
        ? Prepare(connection.get(), (std::string(kSelectTexts) + " WHERE rowid BETWEEN ?1 AND ?2").c_str())
        : Statement();
    int step = select ? SQLITE_ROW : SQLITE_ERROR;
    if (select) {
        sqlite3_busy_timeout(connection.get(), 500);
        sqlite3_bind_int64(select.get(), 1, firstRow);
        sqlite3_bind_int64(select.get(), 2, lastRow);
        for (size_t row = 0; (step = sqlite3_step(select.get())) == SQLITE_ROW; ++row) {
            if (row % 1024 == 0 && stop.stop_requested())
                break;
            if (std::optional<TranscriptionData> data = ReadTexts(select.get()))
                texts.try_emplace(std::string(ColumnText(select.get(), 0)),
                    LaterText { ReadIdentity(select.get(), 1), std::move(*data) });
        }
    }
    if (step != SQLITE_DONE && !stop.stop_requested())
        LOG("Catalogue cache %s: transcripts cannot be read from it (%s): their files are read", databasePath.c_str(),
            sqlite3_errstr(code != SQLITE_OK ? code : step));
    laterTextsLeft.fetch_sub(1, std::memory_order_release);
}

bool CatalogueCache::hasLaterTexts() const
{
    return !laterTextParts.empty();
}

bool CatalogueCache::laterTextsReady() const
{
    return laterTextsLeft.load(std::memory_order_acquire) == 0;
}

CatalogueCache::LaterTexts CatalogueCache::takeLaterTexts()
{
    for (std::jthread& reader : laterTextsReaders)
        if (reader.joinable())
            reader.join();
    laterTextsReaders.clear();
    LaterTexts texts;
    for (LaterTexts& part : laterTextParts)
        texts.merge(part);
    laterTextParts.clear();
    return texts;
}

// The transcription files of the handed-over records that no listed
// recording looked up: their recordings are gone.
void CatalogueCache::forgetGoneHandedOver()
{
    if (usable.load()) {
        for (uint32_t i = 0; i < handedOver.size(); ++i) {
            const S_RECORD& record = handedOver[i];
            const auto forget = [&](uint8_t channel, int side) {
                if (handedOverSides[2 * i + side].seen.load(std::memory_order_relaxed))
                    return;
                Write write;
                write.path = GetTranscriptionFileName(record.fileName, channel);
                write.kind = Write::Kind::Forget;
                enqueue(std::move(write));
            };
            if (record.hasMonoTranscription) {
                forget(MONO, 0);
            } else if (record.hasStereoTranscription) {
                forget(L, 0);
                forget(R, 1);
            }
        }
    }
}

// What a handed-over record holds of the file: none (outer) when no record
// of that name was handed over.
std::optional<std::optional<TranscriptionFileContent>> CatalogueCache::takeHandedOver(
    const std::string& path, const FileIdentity& identity)
{
    uint8_t channel = 0;
    size_t suffixLength = 0;
    for (const uint8_t candidate : { MONO, L, R }) {
        const std::string suffix = std::string("_") + GetChannelName(candidate) + ".json";
        if (path.ends_with(suffix)) {
            channel = candidate;
            suffixLength = suffix.size();
            break;
        }
    }
    if (suffixLength == 0)
        return std::nullopt;
    const auto [first, last] = handedOverByBase.equal_range(std::string_view(path).substr(0, path.size() - suffixLength));
    bool known = false;
    const int side = channel == R ? 1 : 0;
    // A record whose texts are still to come holds none to hand over.
    const auto holds = [&](const S_RECORD& record) {
        const uint8_t later = side == 0 ? kLocalTextsLater : kRemoteTextsLater;
        return (channel == MONO ? record.hasMonoTranscription : record.hasStereoTranscription)
            && (record.textsLater & later) == 0;
    };
    // A WAVE and an Ogg recording of one name share their files, which stay
    // while one of them does; each of them takes its own record's copy.
    for (auto at = first; at != last; ++at) {
        if (holds(handedOver[at->second])) {
            known = true;
            handedOverSides[2 * at->second + side].seen.store(true, std::memory_order_relaxed);
        }
    }
    for (auto at = first; at != last; ++at) {
        S_RECORD& record = handedOver[at->second];
        const FileIdentity& held = side == 0 ? record.localFile : record.remoteFile;
        if (!holds(record) || !(held == identity)
            || handedOverSides[2 * at->second + side].taken.exchange(true, std::memory_order_relaxed))
            continue;
        TranscriptionFileContent content;
        content.readResult = 0;
        content.dataResult = 0;
        content.data = std::move(side == 0 ? record.localTranscription : record.remoteTranscription);
        return std::optional(std::move(content));
    }
    if (!known)
        return std::nullopt;
    return std::optional<TranscriptionFileContent>();
}

std::optional<TranscriptionFileContent> CatalogueCache::lookup(const std::string& path, const FileIdentity& identity)
{
    // A file changed a moment ago may change again without its time moving.
    if (!handedOver.empty() && Settled(identity, NowNs())) {
        if (std::optional<std::optional<TranscriptionFileContent>> held = takeHandedOver(path, identity)) {
            if (*held)
                return std::move(*held);
            // Changed since: what the database holds is no newer.
            return std::nullopt;
        }
    }
    if (const auto found = entries.find(path); found != entries.end()) {
        Entry& entry = found->second;
        entry.seen.store(true, std::memory_order_relaxed);
        if (!(entry.identity == identity))
            return std::nullopt; // what the database holds is no newer
        // Without its texts the content is small, and the texts follow for
        // every recording that shares the file.
        if (entry.content.textsLater)
            return entry.content;
        // The first of two recordings that share a transcription file (a
        // WAVE and an Ogg file of one name) takes the entry; the second asks
        // the database.
        if (!entry.taken.exchange(true, std::memory_order_relaxed))
            return std::move(entry.content);
    } else if (entriesAreWholeDatabase) {
        return std::nullopt;
    }
    return query(path, identity);
}

std::optional<TranscriptionFileContent> CatalogueCache::query(const std::string& path, const FileIdentity& identity)
{
    std::lock_guard guard(databaseLock);
    if (!database)
        return std::nullopt;
    Statement select = Prepare(database.get(),
        (std::string("SELECT ") + kSelectColumns + " FROM transcription_files WHERE path = ?1").c_str());
    if (!select)
        return std::nullopt;
    sqlite3_bind_text(select.get(), 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    if (sqlite3_step(select.get()) != SQLITE_ROW)
        return std::nullopt;
    FileIdentity stored;
    std::optional<TranscriptionFileContent> content = ReadRow(select.get(), 0, stored);
    if (!content || !(stored == identity))
        return std::nullopt;
    return content;
}

void CatalogueCache::store(
    const std::string& path, const FileIdentity& identity, const TranscriptionFileContent& content)
{
    // An error while reading may pass; it is not kept.
    if (!usable.load() || content.readResult == 1 || !Settled(identity, NowNs()))
        return;
    Write write;
    write.path = path;
    write.identity = identity;
    write.readResult = content.readResult;
    write.dataResult = content.dataResult;
    write.data = content.data;
    write.log = JoinLog(content);
    enqueue(std::move(write));
}

void CatalogueCache::enqueue(Write write)
{
    {
        std::lock_guard guard(queueLock);
        queue.push_back(std::move(write));
    }
    queueChanged.notify_all();
}

void CatalogueCache::flush()
{
    if (releaser.joinable())
        releaser.join();
    std::unique_lock guard(queueLock);
    queueChanged.wait(guard, [this] { return (queue.empty() && !writing) || !writer.joinable(); });
}

void CatalogueCache::writeLoop()
{
    // The listing and the window come first; the database is written when
    // the processors have time.
    LowerCurrentThreadPriority();
    size_t writtenAfterStop = 0;
    for (;;) {
        std::deque<Write> batch;
        {
            std::unique_lock guard(queueLock);
            queueChanged.wait(guard, [this] { return !queue.empty() || stopping; });
            // What the application remembers of the folder is small and is
            // not read again from the files: it is always written.
            if (stopping && writtenAfterStop >= kMaxBytesWrittenAtEnd)
                std::erase_if(queue, [](const Write& write) {
                    return write.kind == Write::Kind::Store || write.kind == Write::Kind::Forget;
                });
            if (queue.empty())
                return;
            size_t bytes = 0;
            while (!queue.empty() && batch.size() < kMaxBatchRows && bytes < kMaxBatchBytes) {
                bytes += queue.front().data.packed().bytes.size() + queue.front().path.size();
                batch.push_back(std::move(queue.front()));
                queue.pop_front();
            }
            if (stopping)
                writtenAfterStop += bytes;
            writing = true;
        }
        queueChanged.notify_all();
        writeBatch(batch);
        {
            std::lock_guard guard(queueLock);
            writing = false;
        }
        queueChanged.notify_all();
    }
}

bool CatalogueCache::writeBatch(std::deque<Write>& batch)
{
    std::lock_guard guard(databaseLock);
    if (!database)
        return false;
    sqlite3* db = database.get();
    int code = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    Statement insert = Prepare(db,
        "INSERT OR REPLACE INTO transcription_files (path, size, modified_ns, inode,"
        " read_result, data_result, search_length, layout_length, segment_count, data, log)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    Statement remove = Prepare(db, "DELETE FROM transcription_files WHERE path = ?1");
    Statement followed = Prepare(db, "INSERT OR REPLACE INTO followed_folders (folder, until_ns) VALUES (?1, ?2)");
    Statement automatic
        = Prepare(db, "INSERT OR REPLACE INTO automatic_transcriptions (path, failed) VALUES (?1, ?2)");
    Statement forgetAutomatic = Prepare(db, "DELETE FROM automatic_transcriptions WHERE path = ?1");
    if (code == SQLITE_OK && (!insert || !remove || !followed || !automatic || !forgetAutomatic))
        code = sqlite3_errcode(db);
    for (const Write& write : batch) {
        if (code != SQLITE_OK)
            break;
        sqlite3_stmt* statement = nullptr;
        switch (write.kind) {
        case Write::Kind::Store:
            statement = insert.get();
            break;
        case Write::Kind::Forget:
            statement = remove.get();
            break;
        case Write::Kind::FollowedUntil:
            statement = followed.get();
            break;
        case Write::Kind::Automatic:
            statement = automatic.get();
            break;
        case Write::Kind::ForgetAutomatic:
            statement = forgetAutomatic.get();
            break;
        }
        sqlite3_reset(statement);
        sqlite3_bind_text(statement, 1, write.path.data(), static_cast<int>(write.path.size()), SQLITE_STATIC);
        if (write.kind == Write::Kind::FollowedUntil)
            sqlite3_bind_int64(statement, 2, write.identity.modifiedNs);
        else if (write.kind == Write::Kind::Automatic)
            sqlite3_bind_int(statement, 2, write.readResult);
        if (write.kind == Write::Kind::Store) {
            sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(write.identity.size));
            sqlite3_bind_int64(statement, 3, write.identity.modifiedNs);
            sqlite3_bind_int64(statement, 4, static_cast<sqlite3_int64>(write.identity.inode));
            sqlite3_bind_int(statement, 5, write.readResult);
            sqlite3_bind_int(statement, 6, write.dataResult);
            const TranscriptionData::Packed packed = write.data.packed();
            sqlite3_bind_int64(statement, 7, packed.searchLength);
            sqlite3_bind_int64(statement, 8, packed.layoutLength);
            sqlite3_bind_int64(statement, 9, packed.segmentCount);
            // An empty blob, not NULL, for data without bytes.
            sqlite3_bind_blob(statement, 10, packed.bytes.empty() ? "" : packed.bytes.data(),
                static_cast<int>(packed.bytes.size()), SQLITE_STATIC);
            sqlite3_bind_text(statement, 11, write.log.data(), static_cast<int>(write.log.size()), SQLITE_STATIC);
        }
        code = sqlite3_step(statement);
        code = code == SQLITE_DONE ? SQLITE_OK : code;
    }
    insert.reset();
    remove.reset();
    followed.reset();
    automatic.reset();
    forgetAutomatic.reset();
    if (code == SQLITE_OK)
        code = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (code == SQLITE_OK)
        return true;
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return handleDatabaseError(code, "cannot be written");
}

std::optional<int64_t> CatalogueCache::followedUntil(const std::string& folder)
{
    std::lock_guard guard(databaseLock);
    if (!database)
        return std::nullopt;
    Statement select = Prepare(database.get(), "SELECT until_ns FROM followed_folders WHERE folder = ?1");
    if (!select)
        return std::nullopt;
    sqlite3_bind_text(select.get(), 1, folder.data(), static_cast<int>(folder.size()), SQLITE_STATIC);
    if (sqlite3_step(select.get()) != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int64(select.get(), 0);
}

void CatalogueCache::setFollowedUntil(const std::string& folder, int64_t timeNs)
{
    if (!usable.load())
        return;
    Write write;
    write.path = folder;
    write.identity.modifiedNs = timeNs;
    write.kind = Write::Kind::FollowedUntil;
    enqueue(std::move(write));
}

std::vector<CatalogueCache::AutomaticTranscription> CatalogueCache::automaticTranscriptions()
{
    std::vector<AutomaticTranscription> rows;
    std::lock_guard guard(databaseLock);
    if (!database)
        return rows;
    Statement select = Prepare(database.get(), "SELECT path, failed FROM automatic_transcriptions ORDER BY rowid");
    while (select && sqlite3_step(select.get()) == SQLITE_ROW)
        rows.push_back({ std::string(ColumnText(select.get(), 0)), sqlite3_column_int(select.get(), 1) != 0 });
    return rows;
}

void CatalogueCache::setAutomaticTranscription(const std::string& path, bool failed)
{
    if (!usable.load())
        return;
    Write write;
    write.path = path;
    write.readResult = failed ? 1 : 0;
    write.kind = Write::Kind::Automatic;
    enqueue(std::move(write));
}

void CatalogueCache::forgetAutomaticTranscription(const std::string& path)
{
    if (!usable.load())
        return;
    Write write;
    write.path = path;
    write.kind = Write::Kind::ForgetAutomatic;
    enqueue(std::move(write));
}

// After a failed write: a damaged database is made anew, any other fault
// (a full disk, a read-only folder) ends the cache for this run.
bool CatalogueCache::handleDatabaseError(int code, const char* what)
{
    if (IsDamage(code))
        return rebuild("is damaged");
    passOver(what, code);
    return false;
}
