/*
 * Checks the model list from both its sources: the one built into the program and a models.json in
 * the application folder that replaces it. Tests that need a file write it into a TempAppFolder
 * before loading, and a LogCapture made before the load shows what was logged. Damaged files form
 * a parameterised suite in which one test body expects an error, a log message and the built-in
 * list for each row. The check of model file names is tested by itself at the end.
 */
#include "core/models/ModelCatalogue.h"

#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

namespace {

// The checksum is in upper case on purpose: the test that loads this entry expects it in lower
// case.
const char* const kGoodEntry = R"({"name": "tiny.en", "fileName": "ggml-tiny.en.bin", "size": 77704715,
    "exactSize": true, "sha1": "C78C86EB1A8FAA21B369BCD33207CC90D64AE9DF", "note": "Fastest"})";

// The entries are pasted in as they are, so a caller joins several with commas itself and can also
// pass something that is no object, as the entryNotObject row does.
std::string CatalogueWith(const std::string& entries)
{
    return "{ \"models\": [" + entries + "] }";
}

struct DamagedCase {
    const char* name;
    std::string content;
    // A fragment to look for in the error, so the wording around it may change.
    const char* reason;
};

class DamagedCatalogueTest : public testing::TestWithParam<DamagedCase> { };

} // namespace

TEST(ModelCatalogueTest, BuiltInListHasEveryModelWithItsChecksumAndNote)
{
    const std::vector<ModelEntry> models = BuiltInModelCatalogue();
    std::vector<std::string> names;
    for (const ModelEntry& model : models) {
        names.push_back(model.name);
        EXPECT_EQ(model.fileName, "ggml-" + model.name + ".bin");
        EXPECT_TRUE(std::regex_match(model.sha1, std::regex("[0-9a-f]{40}"))) << model.name;
        EXPECT_FALSE(model.note.empty()) << model.name;
        // 70u << 20 is 70 MiB, or 73400320 bytes; a size entered in the wrong unit would fall far
        // below it.
        EXPECT_GT(model.size, 70u << 20) << model.name;
        EXPECT_FALSE(model.exactSize) << model.name;
    }
    // Comparing vectors checks the order as well, so adding, removing or moving a built-in model
    // needs the same change here.
    EXPECT_EQ(names,
        (std::vector<std::string> { "tiny.en", "tiny", "base.en", "base", "small.en", "small", "medium.en", "medium",
            "large-v3", "large-v3-turbo" }));
}

// The checksums are those of the models README of the whisper.cpp source
// that the build unpacks; the test needs that source and skips without it.
TEST(ModelCatalogueTest, BuiltInChecksumsAreThoseOfTheWhisperCppModelsReadme)
{
    const std::string readme = VELLOWIN_WHISPER_SOURCE_DIR "/models/README.md";
    if (!std::filesystem::exists(readme))
        GTEST_SKIP() << readme << " is not unpacked (scripts/build-whisper.sh unpacks it)";
    std::map<std::string, std::string> published;
    // Matches a table row whose first cell is a model name and whose third is a checksum of 40
    // lower-case digits in backticks; the second cell is skipped. Heading and separator rows have
    // no such third cell and drop out.
    const std::regex row(R"(^\|\s*([a-z0-9.\-_]+)\s*\|[^|]*\|\s*`([0-9a-f]{40})`\s*\|)");
    std::ifstream in(readme);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_search(line, match, row))
            published[match[1]] = match[2];
    }
    // For a name the README lacks, operator[] adds an empty string, so a missing row fails as a
    // wrong checksum.
    for (const ModelEntry& model : BuiltInModelCatalogue())
        EXPECT_EQ(model.sha1, published[model.name]) << model.name;
}

TEST(ModelCatalogueTest, FileBesideTheExecutableReplacesTheBuiltInList)
{
    TempAppFolder app;
    EXPECT_EQ(ModelCatalogueFilePath(), app.file("models.json"));
    // The second entry leaves out "exactSize" and "note", which are optional: false and an empty
    // note are expected for it below.
    WriteFile(app.file("models.json"),
        CatalogueWith(std::string(kGoodEntry) + R"(,
        {"name": "mirror-test", "fileName": "test_model-1.bin", "size": 42, "sha1": ")"
            + std::string(40, 'a') + "\"}"));
    LogCapture log;
    const std::vector<ModelEntry> models = LoadModelCatalogue();
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].name, "tiny.en");
    EXPECT_EQ(models[0].size, 77704715u);
    EXPECT_TRUE(models[0].exactSize);
    EXPECT_EQ(models[0].sha1, "c78c86eb1a8faa21b369bcd33207cc90d64ae9df");
    EXPECT_EQ(models[0].note, "Fastest");
    EXPECT_EQ(models[1].fileName, "test_model-1.bin");
    EXPECT_FALSE(models[1].exactSize);
    EXPECT_EQ(models[1].note, "");
    EXPECT_TRUE(log.messages().empty());
}

TEST(ModelCatalogueTest, NoFileGivesTheBuiltInListQuietly)
{
    TempAppFolder app;
    LogCapture log;
    EXPECT_EQ(LoadModelCatalogue().size(), BuiltInModelCatalogue().size());
    EXPECT_TRUE(log.messages().empty());
}

TEST_P(DamagedCatalogueTest, IsLoggedAndTheBuiltInListIsUsed)
{
    TempAppFolder app;
    WriteFile(app.file("models.json"), GetParam().content);
    std::vector<ModelEntry> models;
    std::string error;
    // The file is first read directly, to get the error text from which the log message of
    // LoadModelCatalogue is put together below. A damaged file gives -2 and must leave no
    // half-read entries in the list.
    EXPECT_EQ(ReadModelCatalogue(app.file("models.json"), models, error), -2);
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
    EXPECT_TRUE(models.empty());

    LogCapture log;
    std::string problem;
    EXPECT_EQ(LoadModelCatalogue(&problem).size(), BuiltInModelCatalogue().size());
    const std::string told
        = "Model catalogue " + app.file("models.json") + " is not used: " + error + "; the built-in list is shown";
    EXPECT_TRUE(log.contains(told)) << testing::PrintToString(log.messages());
    // The caller is told the same sentence as the log, with a full stop added.
    EXPECT_EQ(problem, told + ".");
}

// An empty file counts as not being JSON, and an empty list is refused like a missing one. From
// noSha1 on, each row breaks a single field of an otherwise good entry, so the reason found can
// only come from that field. The lambda makes the row's name part of the test name, where
// GoogleTest allows no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Files, DamagedCatalogueTest,
    testing::Values(DamagedCase { "notJson", "{ \"models\": [", "not JSON" }, DamagedCase { "empty", "", "not JSON" },
        DamagedCase { "topLevelList", "[1, 2]", "no \"models\" list" },
        DamagedCase { "noModels", "{ \"models\": [] }", "no \"models\" list" },
        DamagedCase { "entryNotObject", CatalogueWith("\"tiny\""), "not an object" },
        DamagedCase { "noSha1", CatalogueWith(R"({"name": "x", "fileName": "x.bin", "size": 1})"), "\"sha1\"" },
        DamagedCase { "shortSha1", CatalogueWith(R"({"name": "x", "fileName": "x.bin", "size": 1, "sha1": "abc"})"),
            "40 hexadecimal digits" },
        DamagedCase { "pathInFileName",
            CatalogueWith(
                R"({"name": "x", "fileName": "../vellowin.json", "size": 1, "sha1": ")" + std::string(40, 'a') + "\"}"),
            "not a plain file name" },
        DamagedCase { "folderInFileName",
            CatalogueWith(
                R"({"name": "x", "fileName": "a/b.bin", "size": 1, "sha1": ")" + std::string(40, 'a') + "\"}"),
            "not a plain file name" },
        DamagedCase { "negativeSize",
            CatalogueWith(R"({"name": "x", "fileName": "x.bin", "size": -1, "sha1": ")" + std::string(40, 'a') + "\"}"),
            "positive number of bytes" },
        DamagedCase { "sizeAsText",
            CatalogueWith(
                R"({"name": "x", "fileName": "x.bin", "size": "75 MB", "sha1": ")" + std::string(40, 'a') + "\"}"),
            "positive number of bytes" },
        DamagedCase { "exactSizeAsText",
            CatalogueWith(R"({"name": "x", "fileName": "x.bin", "size": 5, "exactSize": "yes", "sha1": ")"
                + std::string(40, 'a') + "\"}"),
            "\"exactSize\"" }),
    [](const testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

TEST(ModelCatalogueTest, SafeFileNamesStayInTheFolder)
{
    // The single letter shows that the name needs no extension.
    for (const char* name : { "ggml-base.en.bin", "my_model-2.bin", "a" })
        EXPECT_TRUE(IsSafeModelFileName(name)) << name;
    // Refused are an empty name, a leading dot, both kinds of slash, a space and a line break
    // inside the name.
    for (const char* name : { "", ".bin", "..", "../x.bin", "a/b", "/etc/passwd", "a\\b", "a b.bin", "x\n.bin" })
        EXPECT_FALSE(IsSafeModelFileName(name)) << name;
}
