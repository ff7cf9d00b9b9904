/*
 * Checks where models are kept and how a chosen model reaches the settings, in memory and in the
 * settings file.
 */
#include "core/models/ModelChoice.h"

#include "core/settings/Settings.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(ModelChoiceTest, ModelsFolderIsTheDefaultModelsFolder)
{
    TempAppFolder app;
    EXPECT_EQ(GetModelsFolder(), app.file("whisper.cpp/models"));
}

TEST(ModelChoiceTest, SettingIsRelativeOnlyInsideTheApplicationFolder)
{
    TempAppFolder app;
    EXPECT_EQ(ModelSettingForPath(app.file("whisper.cpp/models/ggml-tiny.bin")), "whisper.cpp/models/ggml-tiny.bin");
    EXPECT_EQ(ModelSettingForPath("/opt/models/ggml-tiny.bin"), "/opt/models/ggml-tiny.bin");
    // A sibling folder whose name starts like the application's is outside it.
    EXPECT_EQ(ModelSettingForPath(app.path() + "2/ggml-tiny.bin"), app.path() + "2/ggml-tiny.bin");
}

TEST(ModelChoiceTest, ChosenModelIsWrittenToTheSettingsFile)
{
    TempAppFolder app;
    Settings settings;
    settings.transcription.language = "de";
    const std::string path = app.file("vellowin.json");
    EXPECT_EQ(ChooseModel(settings, app.file("whisper.cpp/models/ggml-small.bin"), path), 0);
    EXPECT_EQ(settings.transcription.model, "whisper.cpp/models/ggml-small.bin");

    Settings read;
    // A second Settings object reads the file back, so the check is on what was written; the
    // language shows that the other settings are saved along with the model.
    ASSERT_EQ(read.read(path, 1920, 1080), 0);
    EXPECT_EQ(read.transcription.model, "whisper.cpp/models/ggml-small.bin");
    EXPECT_EQ(read.transcription.language, "de");
}

TEST(ModelChoiceTest, UnwritableSettingsFileStillChoosesTheModel)
{
    TempAppFolder app;
    Settings settings;
    // The file's folder does not exist, so writing fails and the result is 1, yet the model is set
    // in memory.
    EXPECT_EQ(ChooseModel(settings, "/opt/ggml-tiny.bin", app.file("missing-folder/vellowin.json")), 1);
    EXPECT_EQ(settings.transcription.model, "/opt/ggml-tiny.bin");
}
