/*
 * Reads the settings from a JSON file, repairs values out of range and writes them back in a fixed
 * text layout. read() goes through the groups in order and stops at the first value of the wrong
 * type; a missing key leaves its member's value, which the range checks may still adjust. write()
 * builds a JSON tree with ToJson(), formats it with StyledText and replaces the file atomically.
 * The two share unparsedFile: a file that read() could not parse is renamed before write() puts a
 * new one in its place. The functions at the end give names and paths, with the recordings folder
 * override ahead of the setting.
 */
#include "core/settings/Settings.h"

#include "core/json/JsonFile.h"
#include "core/log/Log.h"
#include "core/platform/ApplicationPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/FileSystem.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>

Settings appSettings;

namespace {

// Kept outside Settings, so that ToJson() does not save it with the user's own folder.
std::string recordingsFolderOverride;

constexpr int kTaskbarHeight = 32;
// A window may be this much larger than the screen before its size is rejected: on 1920 pixels, a
// width of 1940 still passes.
constexpr int kScreenSlack = 20;
constexpr int32_t kMinWidth = 250;
constexpr int32_t kMinHeight = 200;
constexpr int32_t kFallbackWidth = 400;
constexpr int32_t kFallbackHeight = 300;
constexpr int32_t kMaxLogFileSize = 1048576000;
constexpr int32_t kDefaultLogFileSize = 10485760;
// Bounds the stored filter mode and sizes the table in GetTranscriptionFilterName(); a new mode
// needs a change in both places.
constexpr int kFilterModeCount = 7;

// Conversions of a JSON value to a member's type. False is a conversion
// error: the value has the wrong type or does not fit the member.
bool Convert(const Json::Value& value, int32_t& member)
{
    // Accepts more than integers: null becomes 0, true becomes 1 and 2.7 becomes 2. A string, or a
    // number beyond 32 bits such as 3000000000, is refused.
    if (!value.isConvertibleTo(Json::intValue))
        return false;
    member = value.asInt();
    return true;
}

bool Convert(const Json::Value& value, uint32_t& member)
{
    // A negative number does not fit and is refused, not clamped to 0.
    if (!value.isConvertibleTo(Json::uintValue))
        return false;
    member = value.asUInt();
    return true;
}

bool Convert(const Json::Value& value, double& member)
{
    // Stricter than the integer conversions: null and booleans are refused.
    if (!value.isNumeric())
        return false;
    member = value.asDouble();
    return true;
}

bool Convert(const Json::Value& value, bool& member)
{
    // Numbers count too, with 0 as false and others as true, and null is false. The string "true"
    // is refused.
    if (!value.isConvertibleTo(Json::booleanValue))
        return false;
    member = value.asBool();
    return true;
}

// Only null, booleans and strings become text; a number in a text member is
// taken as a mistake rather than turned into digits.
bool Convert(const Json::Value& value, std::string& member)
{
    if (!value.isNull() && !value.isBool() && !value.isString())
        return false;
    // Null gives an empty text, and a boolean gives "true" or "false".
    member = value.asString();
    return true;
}

// Arrays convert element by element; anything else in an array member is
// a conversion error.
template <class T> bool Convert(const Json::Value& value, std::vector<T>& member)
{
    if (value.isNull()) {
        member.clear();
        return true;
    }
    if (!value.isArray())
        return false;
    // Filled apart from the member, so that a bad element halfway, as in [1, "x"] for integers,
    // leaves the old list whole.
    std::vector<T> converted(value.size());
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
        if (!Convert(value[i], converted[i]))
            return false;
    }
    member = std::move(converted);
    return true;
}

template <class T> Json::Value ToJsonArray(const std::vector<T>& items)
{
    // Typed as an array from the start, so that an empty list is written as [] and not as null.
    Json::Value array(Json::arrayValue);
    for (const T& item : items)
        array.append(item);
    return array;
}

// Reads the keys of one group of the document. A group that is missing or
// not an object leaves every member as it is.
class GroupReader {
public:
    // The reader keeps a pointer into root and a reference to path, so both must outlive it. root
    // is tested for being an object first, because jsoncpp does not allow looking up a name in an
    // array or a number.
    GroupReader(const Json::Value& root, const char* name, const std::string& path)
        : group(root.isObject() && root[name].isObject() ? &root[name] : nullptr)
        , name(name)
        , path(path)
    {
    }

    // False on a conversion error, which is logged; the member is unchanged.
    template <class T> bool read(const char* key, T& member) const
    {
        if (!group)
            return true;
        // A missing key is no error; a key that is present with null goes through Convert(), whose
        // answer depends on the member's type.
        if (!group->isMember(key))
            return true;
        // The conversion works on a copy, which is what keeps the member unchanged when it fails.
        T converted = member;
        if (!Convert((*group)[key], converted)) {
            LOG("Settings file %s: invalid value of %s.%s, the remaining settings are not read", path.c_str(), name,
                key);
            return false;
        }
        member = converted;
        return true;
    }

private:
    const Json::Value* group;
    const char* name;
    const std::string& path;
};

// A volume above full is full.
bool ReadVolume(const GroupReader& reader, uint32_t& volume)
{
    constexpr uint32_t kFullVolume = 100;
    if (!reader.read("volume", volume))
        return false;
    // 150 becomes 100, whereas -5 already failed in read() as a conversion error and ends the
    // reading.
    volume = std::min(volume, kFullVolume);
    return true;
}

// Keeps the edge inside the screen: a window larger than the screen gets a
// negative position.
int32_t FitPosition(int32_t position, int32_t size, int screenSize)
{
    if (position < 0)
        position = 0;
    // The sum is made in 64 bits, as a position near the int32_t limit would overflow. On 1920
    // pixels, position 1800 with size 400 becomes 1520, and size 1930 gives -10.
    if (int64_t { position } + size > screenSize)
        position = static_cast<int32_t>(int64_t { screenSize } - size);
    return position;
}

bool OutsideSize(int32_t size, int32_t minimum, int screenSize)
{
    // On a screen of 1920 pixels with a minimum of 250, sizes from 250 to 1940 are kept.
    return size < minimum || int64_t { size } > int64_t { screenSize } + kScreenSlack;
}

bool ReadMainWindow(const GroupReader& group, Settings::MainWindow& window, int screenWidth, int screenHeight)
{
    // Sizes come before positions, because FitPosition() needs the final size. The checks also run
    // when a key is missing, so a default that does not suit a small screen is replaced too.
    if (!group.read("width", window.width))
        return false;
    if (OutsideSize(window.width, kMinWidth, screenWidth))
        window.width = kFallbackWidth;
    if (!group.read("height", window.height))
        return false;
    if (OutsideSize(window.height, kMinHeight, screenHeight))
        window.height = kFallbackHeight;
    if (!group.read("positionX", window.positionX))
        return false;
    window.positionX = FitPosition(window.positionX, window.width, screenWidth);
    if (!group.read("positionY", window.positionY))
        return false;
    window.positionY = FitPosition(window.positionY, window.height, screenHeight);
    return group.read("maximized", window.maximized) && group.read("alwaysOnTop", window.alwaysOnTop);
}

bool ReadLogging(const GroupReader& group, Settings::Logging& logging)
{
    if (!group.read("logToFile", logging.logToFile) || !group.read("flush", logging.flush)
        || !group.read("maxFileSize", logging.maxFileSize))
        return false;
    // A size out of range falls back to the default, not to the nearest limit: -1 and 2000000000
    // both become 10485760.
    if (logging.maxFileSize < 0 || logging.maxFileSize > kMaxLogFileSize)
        logging.maxFileSize = kDefaultLogFileSize;
    return group.read("maxUiLogLines", logging.maxUiLogLines);
}

bool ReadTranscription(const GroupReader& group, Settings::Transcription& transcription)
{
    // The chain stops at the first invalid value: members before it have their new values, those
    // after it keep what they had.
    return group.read("whisperExe", transcription.whisperExe) && group.read("model", transcription.model)
        && group.read("language", transcription.language) && group.read("threadCount", transcription.threadCount)
        && group.read("parallelJobs", transcription.parallelJobs) && group.read("engine", transcription.engine)
        && group.read("servers", transcription.servers) && group.read("serverModel", transcription.serverModel)
        && group.read("modelBaseUrl", transcription.modelBaseUrl)
        && group.read("skipSilence", transcription.skipSilence)
        && group.read("speechAboveNoiseDb", transcription.speechAboveNoiseDb)
        && group.read("speechMinimumDbfs", transcription.speechMinimumDbfs)
        && group.read("speechMergeGapMs", transcription.speechMergeGapMs)
        && group.read("speechPadMs", transcription.speechPadMs)
        && group.read("speechMinimumMs", transcription.speechMinimumMs)
        && group.read("speechPauseMs", transcription.speechPauseMs)
        && group.read("automatic", transcription.automatic);
}

bool ReadRecordings(const GroupReader& group, Settings::Recordings& recordings)
{
    // Read into a wider type and narrowed only after the range check, as 260 would turn into mode
    // 4 in an int8_t. A number out of range keeps the current mode and is not an error.
    int32_t mode = recordings.transcriptionFilter;
    if (!group.read("transcriptionFilter", mode))
        return false;
    if (mode >= 0 && mode < kFilterModeCount)
        recordings.transcriptionFilter = static_cast<int8_t>(mode);
    return group.read("sortColumn", recordings.sortColumn) && group.read("sortDescending", recordings.sortDescending)
        && group.read("columnWidths", recordings.columnWidths) && group.read("folder", recordings.folder)
        && group.read("includeSubfolders", recordings.includeSubfolders)
        && group.read("namingScheme", recordings.namingScheme);
}

Json::Value ToJson(const Settings& settings)
{
    // The group and key names must match those in the Read functions and in Settings::read(). A
    // name changed on one side only would make the setting fall back to its default at the next
    // start.
    Json::Value root(Json::objectValue);
    Json::Value& window = root["frmMain"];
    window["positionX"] = settings.frmMain.positionX;
    window["positionY"] = settings.frmMain.positionY;
    window["height"] = settings.frmMain.height;
    window["width"] = settings.frmMain.width;
    window["maximized"] = settings.frmMain.maximized;
    window["alwaysOnTop"] = settings.frmMain.alwaysOnTop;
    Json::Value& logging = root["logging"];
    logging["logToFile"] = settings.logging.logToFile;
    logging["flush"] = settings.logging.flush;
    logging["maxFileSize"] = settings.logging.maxFileSize;
    // The braces make the compiler refuse a member type that Json::UInt cannot hold without
    // narrowing.
    logging["maxUiLogLines"] = Json::UInt { settings.logging.maxUiLogLines };
    root["contacts"]["fileName"] = settings.contacts.fileName;
    root["audio"]["outputDevice"] = settings.audio.outputDevice;
    root["audio"]["playbackSpeed"] = settings.audio.playbackSpeed;
    root["audio"]["volume"] = Json::UInt { settings.audio.volume };
    Json::Value& transcription = root["transcription"];
    transcription["whisperExe"] = settings.transcription.whisperExe;
    transcription["model"] = settings.transcription.model;
    transcription["language"] = settings.transcription.language;
    transcription["threadCount"] = Json::UInt { settings.transcription.threadCount };
    transcription["parallelJobs"] = Json::UInt { settings.transcription.parallelJobs };
    transcription["engine"] = settings.transcription.engine;
    transcription["servers"] = ToJsonArray(settings.transcription.servers);
    transcription["serverModel"] = settings.transcription.serverModel;
    transcription["modelBaseUrl"] = settings.transcription.modelBaseUrl;
    transcription["skipSilence"] = settings.transcription.skipSilence;
    transcription["speechAboveNoiseDb"] = Json::Int { settings.transcription.speechAboveNoiseDb };
    transcription["speechMinimumDbfs"] = Json::Int { settings.transcription.speechMinimumDbfs };
    transcription["speechMergeGapMs"] = Json::UInt { settings.transcription.speechMergeGapMs };
    transcription["speechPadMs"] = Json::UInt { settings.transcription.speechPadMs };
    transcription["speechMinimumMs"] = Json::UInt { settings.transcription.speechMinimumMs };
    transcription["speechPauseMs"] = Json::UInt { settings.transcription.speechPauseMs };
    transcription["automatic"] = settings.transcription.automatic;
    Json::Value& recordings = root["recordings"];
    recordings["transcriptionFilter"] = Json::Int { settings.recordings.transcriptionFilter };
    recordings["sortColumn"] = Json::Int { settings.recordings.sortColumn };
    recordings["sortDescending"] = settings.recordings.sortDescending;
    recordings["columnWidths"] = ToJsonArray(settings.recordings.columnWidths);
    recordings["folder"] = settings.recordings.folder;
    recordings["includeSubfolders"] = settings.recordings.includeSubfolders;
    recordings["namingScheme"] = settings.recordings.namingScheme;
    return root;
}

// The layout of Json::StyledWriter (members in key order, one per line,
// nested objects opened on the key's line, three spaces per level), but with
// the bytes of strings written as they are: StyledWriter turns everything
// above 127 into \u escapes and mangles bytes that are not valid UTF-8. The
// document holds objects, arrays of scalars and scalars; the scalars are
// formatted by jsoncpp itself.
class StyledText {
public:
    StyledText()
    {
        Json::StreamWriterBuilder builder;
        // Without indentation the writer puts a scalar out with no line breaks around it; the
        // layout is made by this class alone.
        builder["indentation"] = "";
        builder["emitUTF8"] = true;
        scalarWriter.reset(builder.newStreamWriter());
    }

    std::string write(const Json::Value& root)
    {
        // Cleared so that one object can write several documents.
        text.clear();
        writeValue(root, 0);
        text += '\n';
        return text;
    }

private:
    void writeValue(const Json::Value& value, int level)
    {
        // An empty object becomes {} on the key's line; writeArray() does the same for an empty
        // array.
        if (value.isObject() && !value.empty())
            writeObject(value, level);
        else if (value.isObject())
            text += "{}";
        else if (value.isArray())
            writeArray(value, level);
        else
            writeScalar(value);
    }

    void writeObject(const Json::Value& object, int level)
    {
        text += "{\n";
        const Json::Value::Members keys = object.getMemberNames();
        for (size_t i = 0; i < keys.size(); ++i) {
            // Members stand one level deeper than the braces: at level 0 the keys have 3 spaces
            // and the closing brace none, at level 1 they have 6 and 3.
            text.append(static_cast<size_t>(level + 1) * 3, ' ');
            // The key goes through the scalar writer as well, which adds the quotes and escapes
            // what needs it.
            writeScalar(Json::Value(keys[i]));
            text += " : ";
            writeValue(object[keys[i]], level + 1);
            text += i + 1 < keys.size() ? ",\n" : "\n";
        }
        text.append(static_cast<size_t>(level) * 3, ' ');
        text += '}';
    }

    // As StyledWriter: on one line when it is short, otherwise one element
    // a line.
    void writeArray(const Json::Value& array, int level)
    {
        if (array.empty()) {
            text += "[]";
            return;
        }
        std::vector<std::string> items;
        // Four characters for the brackets with their spaces and two for each ", " between
        // elements: [ 10, 20, 30 ] counts 4 + 4 + 6 = 14. The early return above keeps size() - 1
        // from wrapping around at zero.
        size_t lineLength = 4 + (array.size() - 1) * 2;
        for (const Json::Value& item : array) {
            items.push_back(scalarText(item));
            lineLength += items.back().size();
        }
        // The first test allows at most 24 elements on a line, since 24 * 3 is 72 and 25 * 3 is
        // 75. The key and the indentation are not counted in the length.
        if (array.size() * 3 < kRightMargin && lineLength < kRightMargin) {
            text += "[ ";
            for (size_t i = 0; i < items.size(); ++i)
                text += (i ? ", " : "") + items[i];
            text += " ]";
            return;
        }
        text += "[\n";
        for (size_t i = 0; i < items.size(); ++i) {
            text.append(static_cast<size_t>(level + 1) * 3, ' ');
            text += items[i];
            text += i + 1 < items.size() ? ",\n" : "\n";
        }
        text.append(static_cast<size_t>(level) * 3, ' ');
        text += ']';
    }

    std::string scalarText(const Json::Value& value)
    {
        std::ostringstream out;
        scalarWriter->write(value, &out);
        return out.str();
    }

    void writeScalar(const Json::Value& value)
    {
        std::ostringstream out;
        scalarWriter->write(value, &out);
        text += out.str();
    }

    static constexpr size_t kRightMargin = 74;
    std::unique_ptr<Json::StreamWriter> scalarWriter;
    std::string text;
};

// The user's file that could not be read goes to a name of its own, so that
// writing the settings does not destroy what the user wrote.
int KeepAside(const std::string& path)
{
    // The user may have removed the file since it was read; then there is nothing to keep and
    // writing can go on.
    if (!FileExists(path))
        return 0;
    constexpr int kMaxNumber = 100;
    // The names tried are path.broken, then path.broken.2 up to path.broken.100.
    for (int number = 1; number <= kMaxNumber; ++number) {
        // Appended piece by piece: GCC 12 warns (-Wrestrict) of a false
        // overlap in "literal" + std::string at -O3.
        std::string name = path + ".broken";
        if (number > 1)
            name.append(".").append(std::to_string(number));
        // The rename refuses a name already taken, so files kept earlier survive and the loop
        // moves on to the next number.
        const int result = RenameWithoutReplacing(path, name);
        if (result == 0) {
            LOG("Settings file %s kept as %s", path.c_str(), name.c_str());
            return 0;
        }
        // Any other failure ends the search, and the caller then leaves the settings unwritten.
        if (result != -EEXIST) {
            LOG("Settings file %s not written: it cannot be kept as %s: %s", path.c_str(), name.c_str(),
                std::strerror(-result));
            return result;
        }
    }
    LOG("Settings file %s not written: no free name to keep it under", path.c_str());
    return -EEXIST;
}

} // namespace

int Settings::read(const std::string& path, int screenWidth, int screenHeight)
{
    Json::Value root;
    const int parsed = ParseJsonFile(path, root, &readError);
    // Remembered for write(). A failure without an error text leaves this empty, so no file is set
    // aside for it.
    unparsedFile = readError.empty() ? std::string() : path;
    if (!readError.empty())
        LOG("Settings file %s cannot be read: %s; the default settings are used", path.c_str(), readError.c_str());
    if (parsed != 0)
        return parsed;

    // The window is fitted above the taskbar: a screen 1080 high counts as 1048.
    const int usableHeight = screenHeight - kTaskbarHeight;
    // The groups are read strictly from left to right, and the first failure skips all that
    // follow.
    const bool complete = ReadMainWindow(GroupReader(root, "frmMain", path), frmMain, screenWidth, usableHeight)
        && ReadLogging(GroupReader(root, "logging", path), logging)
        && GroupReader(root, "contacts", path).read("fileName", contacts.fileName)
        && GroupReader(root, "audio", path).read("outputDevice", audio.outputDevice)
        && GroupReader(root, "audio", path).read("playbackSpeed", audio.playbackSpeed)
        && ReadVolume(GroupReader(root, "audio", path), audio.volume)
        && ReadTranscription(GroupReader(root, "transcription", path), transcription)
        && ReadRecordings(GroupReader(root, "recordings", path), recordings);
    // 1 means that reading stopped at an invalid value; what was read before it stays in effect.
    return complete ? 0 : 1;
}

int Settings::write(const std::string& path)
{
    // Only writing to the very path that failed to parse needs this; another path leaves that file
    // untouched.
    if (!unparsedFile.empty() && unparsedFile == path) {
        // If the file cannot be kept, nothing is written and the mark stays, so the next write()
        // tries again.
        if (KeepAside(path) != 0)
            return 1;
        // Cleared once the file is aside, or the next write() would rename the good file written
        // below.
        unparsedFile.clear();
    }
    const std::string text = StyledText().write(ToJson(*this));
    const int result = WriteFileAtomically(path, text);
    if (result != 0) {
        LOG("Settings file %s not written: %s", path.c_str(), std::strerror(-result));
        return 1;
    }
    return 0;
}

std::string GetSettingsFilePath()
{
    return GetExecutablePathWithExtension(".json");
}

std::string GetTranscriptionFilterName(int mode)
{
    // The position in the table is the mode's number as stored in the settings file; reordering
    // the names would change the meaning of saved values.
    static const char* const names[kFilterModeCount] = {
        "Call details",
        "Details and transcripts",
        "Details and my side",
        "Details and the other side",
        "Transcripts",
        "My side",
        "The other side",
    };
    return mode >= 0 && mode < kFilterModeCount ? names[mode] : "???";
}

void SetRecordingsFolderOverride(const std::string& folder)
{
    // An empty folder takes the override away again.
    recordingsFolderOverride = folder;
}

std::string GetRecordingsFolder()
{
    // The override wins over the setting, and the default is used when both are empty.
    std::string folder = recordingsFolderOverride.empty() ? appSettings.recordings.folder : recordingsFolderOverride;
    if (folder.empty())
        folder = Settings::kDefaultRecordingsFolder;
    // A path that does not begin with the separator is relative to the program's folder, not to
    // the current directory: "calls" beside a program in /opt/app becomes /opt/app/calls.
    if (folder.front() != kPathSeparator)
        folder = GetExecutableDir() + kPathSeparator + folder;
    // Trailing separators go, so "/srv/calls//" becomes "/srv/calls"; the size test keeps the root
    // "/" from becoming empty.
    while (folder.size() > 1 && folder.back() == kPathSeparator)
        folder.pop_back();
    return folder;
}
