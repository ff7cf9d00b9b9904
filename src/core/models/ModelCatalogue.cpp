/*
 * Supplies the list of models on offer, from the file beside the executable or, when that is
 * missing or damaged, from the list compiled in. LoadModelCatalogue makes that choice from the
 * result of ReadModelCatalogue, which checks each entry through ReadEntry and takes the file as a
 * whole or not at all. A model's file name later becomes part of a path and of an address, so
 * IsSafeModelFileName is applied here and again by the download.
 */
#include "core/models/ModelCatalogue.h"

#include "core/json/JsonFile.h"
#include "core/log/Log.h"
#include "core/platform/ApplicationPaths.h"
#include "core/platform/FileSystem.h"

#include <json/value.h>

#include <algorithm>

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;

// The name is also the middle of the file name: "tiny.en" gives "ggml-tiny.en.bin". exactSize is
// false because the sizes in the list are rounded, so the download must not insist on them.
ModelEntry BuiltIn(const char* name, uint64_t size, const char* sha1, const char* note)
{
    return ModelEntry { name, std::string("ggml-") + name + ".bin", size, false, sha1, note };
}

// Upper-case digits are refused here, so the text has to go through Lowered first, as ReadEntry
// does.
bool IsSha1Text(const std::string& text)
{
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

std::string Lowered(std::string text)
{
    std::transform(
        text.begin(), text.end(), text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    return text;
}

// A JSON null counts like a missing member. A missing optional member leaves the target as it was
// and is no error; a required one must be a text that is not empty.
bool ReadText(const Json::Value& item, const char* key, bool required, std::string& member, std::string& error)
{
    const Json::Value& value = item[key];
    if (value.isNull() && !required)
        return true;
    if (!value.isString() || (required && value.asString().empty())) {
        error = std::string("\"") + key + "\" is missing or not a text";
        return false;
    }
    member = value.asString();
    return true;
}

bool ReadEntry(const Json::Value& item, ModelEntry& entry, std::string& error)
{
    // Checked before any member is looked up, because jsoncpp's lookup by name expects an object
    // and not, say, a number or a list.
    if (!item.isObject()) {
        error = "an entry is not an object";
        return false;
    }
    if (!ReadText(item, "name", true, entry.name, error) || !ReadText(item, "fileName", true, entry.fileName, error)
        || !ReadText(item, "sha1", true, entry.sha1, error) || !ReadText(item, "note", false, entry.note, error))
        return false;
    if (!IsSafeModelFileName(entry.fileName)) {
        error = "the file name \"" + entry.fileName + "\" is not a plain file name";
        return false;
    }
    // Stored in lower case because the download compares this text character by character with the
    // digest it computes.
    entry.sha1 = Lowered(entry.sha1);
    if (!IsSha1Text(entry.sha1)) {
        error = "the SHA-1 of \"" + entry.name + "\" is not 40 hexadecimal digits";
        return false;
    }
    const Json::Value& size = item["size"];
    // Negative and fractional numbers fail this test as well as texts. Zero is refused too, since
    // ModelFetch takes a size of 0 as unknown and would then set no limit on the body.
    if (!size.isUInt64() || size.asUInt64() == 0) {
        error = "the size of \"" + entry.name + "\" is not a positive number of bytes";
        return false;
    }
    entry.size = size.asUInt64();
    const Json::Value& exact = item["exactSize"];
    if (!exact.isNull() && !exact.isBool()) {
        error = "\"exactSize\" of \"" + entry.name + "\" is not true or false";
        return false;
    }
    // asBool gives false for null, so an entry without "exactSize" is treated as having a rounded
    // size.
    entry.exactSize = exact.asBool();
    return true;
}

} // namespace

std::vector<ModelEntry> BuiltInModelCatalogue()
{
    return {
        BuiltIn("tiny.en", 75 * kMiB, "c78c86eb1a8faa21b369bcd33207cc90d64ae9df",
            "Fastest, roughest; English only; about 0.3 GB of memory."),
        BuiltIn("tiny", 75 * kMiB, "bd577a113a864445d4c299885e0cb97d4ba92b5f",
            "Fastest, roughest; many languages; about 0.3 GB of memory."),
        BuiltIn("base.en", 142 * kMiB, "137c40403d78fd54d454da0f9bd998f78703390c",
            "Fast, fair accuracy; English only; the default choice."),
        BuiltIn("base", 142 * kMiB, "465707469ff3a37a2b9b8d8f89f2f99de7299dac",
            "Fast, fair accuracy; many languages; about 0.4 GB of memory."),
        BuiltIn("small.en", 466 * kMiB, "db8a495a91d927739e50b3fc1cc4c6b8f6c2d022",
            "About three times slower than base, good accuracy; English only."),
        BuiltIn("small", 466 * kMiB, "55356645c2b361a969dfd0ef2c5a50d530afd8d5",
            "About three times slower than base, good accuracy; many languages."),
        BuiltIn("medium.en", 1536 * kMiB, "8c30f0e44ce9560643ebd10bbe50cd20eafd3723",
            "Slow, very good accuracy; English only; about 2.1 GB of memory."),
        BuiltIn("medium", 1536 * kMiB, "fd9727b6e1217c2f614f9b698455c4ffd82463b4",
            "Slow, very good accuracy; many languages; about 2.1 GB of memory."),
        BuiltIn("large-v3", 2970 * kMiB, "ad82bf6a9043ceed055076d0fd39f5f186ff8062",
            "Slowest, best accuracy; many languages; about 3.9 GB of memory."),
        BuiltIn("large-v3-turbo", 1536 * kMiB, "4af2b29d7ec73d781377bfd1758ca957a807e941",
            "Close to large-v3 in accuracy and several times faster; many languages."),
    };
}

int ReadModelCatalogue(const std::string& path, std::vector<ModelEntry>& models, std::string& error)
{
    // Cleared before the first check, so that after a failure the caller holds an empty list and
    // not entries from an earlier call.
    models.clear();
    if (!FileExists(path)) {
        error = "there is no such file";
        return -1;
    }
    Json::Value root;
    if (ParseJsonFile(path, root) != 0) {
        error = "it is not JSON";
        return -2;
    }
    if (!root.isObject() || !root["models"].isArray() || root["models"].empty()) {
        error = "it has no \"models\" list";
        return -2;
    }
    // Entries gather in a local list and are handed over only when the last one has passed; one
    // bad entry therefore refuses the whole file instead of giving a shortened list.
    std::vector<ModelEntry> read;
    for (const Json::Value& item : root["models"]) {
        ModelEntry entry;
        if (!ReadEntry(item, entry, error))
            return -2;
        read.push_back(std::move(entry));
    }
    models = std::move(read);
    return 0;
}

std::string ModelCatalogueFilePath()
{
    return GetExecutableDir() + kPathSeparator + "models.json";
}

std::vector<ModelEntry> LoadModelCatalogue(std::string* problem)
{
    const std::string path = ModelCatalogueFilePath();
    std::vector<ModelEntry> models;
    std::string error;
    const int result = ReadModelCatalogue(path, models, error);
    if (result == 0)
        return models;
    // A missing file (-1) is the ordinary case and goes to the built-in list without a word; only
    // a file that is there but cannot be used is logged and reported.
    if (result != -1) {
        const std::string text = "Model catalogue " + path + " is not used: " + error + "; the built-in list is shown";
        // The text holds a path and names from the file, which may contain percent signs, so it is
        // passed as an argument and not as the format.
        LOG("%s", text.c_str());
        if (problem)
            *problem = text + ".";
    }
    return BuiltInModelCatalogue();
}

bool IsSafeModelFileName(const std::string& fileName)
{
    // Refusing a leading dot also rules out "." and "..", and the character set below has no path
    // separator, so the name cannot lead to another folder.
    if (fileName.empty() || fileName.front() == '.' || fileName.size() > 255)
        return false;
    return std::all_of(fileName.begin(), fileName.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
            || c == '_';
    });
}
