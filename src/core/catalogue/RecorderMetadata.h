#pragma once

#include "core/catalogue/RecordingFileName.h"

#include <string>

// The metadata file BCR writes beside a recording: the recording's name
// with ".json" in place of its extension. Its timestamp, direction, number
// and names are exact where the file name is cut or sanitised.

// The metadata file's path for a recording's path.
std::string RecorderMetadataPath(const std::string& recordingPath);

// Puts the metadata file's fields over those read from the name (a field
// the file leaves out or sets to null keeps the name's value): 0 read; -1
// the file cannot be read or is not BCR's metadata, with the reason in
// error, and fields stay as they were. buffer is the storage for the
// file's bytes, kept by callers that read many files.
int ReadRecorderMetadata(const std::string& path, RecordingFileName& fields, std::string& buffer, std::string& error);
