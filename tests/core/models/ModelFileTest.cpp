/*
 * Checks how a file's leading bytes decide whether it is a whisper.cpp model, how a refusal is
 * worded and where a configured path is looked for. The parameterised suite writes each sample to
 * a fresh temporary folder and compares the state that comes back. The plain tests cover a
 * generated model, paths that cannot be read, the message text and relative settings.
 */
#include "core/models/ModelFile.h"

#include "Files.h"
#include "ModelServer.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct MagicCase {
    // Becomes the last part of the test's name, so it must be unique and hold only characters
    // GoogleTest accepts there, with no spaces.
    const char* name;
    std::string content;
    ModelFileState expected;
};

class ModelMagicTest : public testing::TestWithParam<MagicCase> { };

} // namespace

TEST_P(ModelMagicTest, FirstFourBytesDecide)
{
    TempDir folder;
    const std::string path = folder.file("model.bin");
    WriteFile(path, GetParam().content);
    EXPECT_EQ(CheckModelFile(path), GetParam().expected);
}

// Bytes after the fourth do not matter: "lmgg" passes alone or with more behind it. The same
// letters in the order "ggml" are refused, and so is content shorter than four bytes.
INSTANTIATE_TEST_SUITE_P(Files, ModelMagicTest,
    testing::Values(MagicCase { "ggmlLittleEndian", std::string("lmgg\x01\x02", 6), ModelFileState::Model },
        MagicCase { "magicOnly", "lmgg", ModelFileState::Model },
        MagicCase { "bigEndianMagic", "ggml....", ModelFileState::NotAModel },
        MagicCase { "gguf", "GGUF\x03\x00\x00\x00", ModelFileState::NotAModel },
        MagicCase { "htmlErrorPage", "<!DOCTYPE html><html>Not Found</html>", ModelFileState::NotAModel },
        MagicCase { "threeBytes", "lmg", ModelFileState::NotAModel },
        MagicCase { "empty", "", ModelFileState::NotAModel }),
    [](const testing::TestParamInfo<MagicCase>& info) { return info.param.name; });

TEST(ModelFileTest, GeneratedModelIsAModel)
{
    TempDir folder;
    MakeTestModel(folder.file("model.bin"));
    EXPECT_EQ(CheckModelFile(folder.file("model.bin")), ModelFileState::Model);
}

TEST(ModelFileTest, MissingFileAndFolderAreMissing)
{
    TempDir folder;
    EXPECT_EQ(CheckModelFile(folder.file("none.bin")), ModelFileState::Missing);
    // The folder does exist, but it is not a file that could be loaded, so it counts as Missing
    // too.
    EXPECT_EQ(CheckModelFile(folder.path()), ModelFileState::Missing);
}

TEST(ModelFileTest, FileWithoutReadPermissionIsUnreadable)
{
    // Permission bits do not hold root back, so the Unreadable state could not be brought about.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    TempDir folder;
    const std::string path = folder.file("model.bin");
    WriteFile(path, "lmgg");
    // The content carries the right magic number, so only the refused access can account for the
    // result.
    std::filesystem::permissions(path, std::filesystem::perms::none);
    EXPECT_EQ(CheckModelFile(path), ModelFileState::Unreadable);
}

TEST(ModelFileTest, ReasonNamesThePathAndTheMagicNumber)
{
    EXPECT_EQ(DescribeModelFileState(ModelFileState::Model, "/m.bin"), "");
    const std::string reason = DescribeModelFileState(ModelFileState::NotAModel, "/models/m.bin");
    EXPECT_NE(reason.find("/models/m.bin"), std::string::npos) << reason;
    EXPECT_NE(reason.find("not a whisper.cpp model"), std::string::npos) << reason;
    EXPECT_NE(reason.find("magic number"), std::string::npos) << reason;
}

TEST(ModelFileTest, RelativeSettingIsLookedForInTheApplicationFolder)
{
    TempAppFolder app;
    // A relative setting is appended to the application folder; an absolute one comes back
    // unchanged.
    EXPECT_EQ(
        ModelPathLookedFor("whisper.cpp/models/ggml-base.en.bin"), app.path() + "/whisper.cpp/models/ggml-base.en.bin");
    EXPECT_EQ(ModelPathLookedFor("/opt/models/ggml-small.bin"), "/opt/models/ggml-small.bin");
}
