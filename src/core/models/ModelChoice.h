#pragma once

#include <string>

class Settings;

// The folder models are downloaded into: the default model's folder inside
// the application's folder ("whisper.cpp/models").
std::string GetModelsFolder();

// The model setting that names path: relative to the application's folder
// when the file lies inside it, as the default setting is, else the path.
std::string ModelSettingForPath(const std::string& path);

// Makes the installed model the one transcriptions use and writes the
// settings to settingsPath: 0 done, 1 chosen but the file not written.
int ChooseModel(Settings& settings, const std::string& modelPath, const std::string& settingsPath);
