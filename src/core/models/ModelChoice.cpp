/*
 * Translates between the path of an installed model and the setting that names it, and stores the
 * chosen model.
 */
#include "core/models/ModelChoice.h"

#include "core/settings/Settings.h"
#include "core/log/Log.h"
#include "core/platform/ApplicationPaths.h"
#include "core/platform/FileSystem.h"

std::string GetModelsFolder()
{
    const std::string defaultModel = Settings::kDefaultModel;
    const std::string_view fileName = GetFileNamePart(defaultModel);
    // The extra 1 drops the separator before the file name as well.
    const std::string folder = defaultModel.substr(0, defaultModel.size() - fileName.size() - 1);
    return GetExecutableDir() + kPathSeparator + folder;
}

std::string ModelSettingForPath(const std::string& path)
{
    // With the separator at the end, a sibling such as "/opt/app2/x.bin" does not count as inside
    // "/opt/app".
    const std::string applicationFolder = WithTrailingSeparator(GetExecutableDir());
    if (path.size() > applicationFolder.size() && path.compare(0, applicationFolder.size(), applicationFolder) == 0)
        return path.substr(applicationFolder.size());
    return path;
}

int ChooseModel(Settings& settings, const std::string& modelPath, const std::string& settingsPath)
{
    // The choice holds in memory even when the write below fails.
    settings.transcription.model = ModelSettingForPath(modelPath);
    LOG("Model setting is now %s", settings.transcription.model.c_str());
    return settings.write(settingsPath) == 0 ? 0 : 1;
}
