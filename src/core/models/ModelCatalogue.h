#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One speech-to-text model that can be downloaded: the file is fetched from
// the base address of the downloads followed by "/" and fileName.
struct ModelEntry {
    std::string name; // "base.en"
    std::string fileName; // "ggml-base.en.bin"; a plain file name, no folder
    uint64_t size = 0; // bytes, shown and used for the free-space check
    bool exactSize = false; // size is the exact byte count, checked after the download
    std::string sha1; // 40 lower-case hexadecimal digits
    std::string note; // one line on speed and accuracy
};

// whisper.cpp's ggml models with the checksums published in its models
// README. That README gives the sizes rounded (75 MiB, 1.5 GiB), so these
// sizes are not exact; the SHA-1 is what proves a download.
std::vector<ModelEntry> BuiltInModelCatalogue();

// Reads a catalogue file:
//   { "models": [ { "name": "base.en", "fileName": "ggml-base.en.bin",
//                   "size": 147964211, "exactSize": true,
//                   "sha1": "137c40403d78fd54d454da0f9bd998f78703390c",
//                   "note": "Fast; fair accuracy, English only." } ] }
// "exactSize" and "note" may be left out. 0 read; -1 the file is missing;
// -2 it is damaged (not JSON, a missing or wrong member, an unsafe file
// name, no models), with the reason in error.
int ReadModelCatalogue(const std::string& path, std::vector<ModelEntry>& models, std::string& error);

// The catalogue file beside the executable ("models.json").
std::string ModelCatalogueFilePath();

// The catalogue file beside the executable when there is one and it reads,
// else the built-in catalogue; a damaged file is logged with its reason,
// which also goes to problem for the user.
std::vector<ModelEntry> LoadModelCatalogue(std::string* problem = nullptr);

// True for a name that stays inside the models folder: letters, digits,
// ".", "-" and "_", not starting with ".".
bool IsSafeModelFileName(const std::string& fileName);
