#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The application's configuration: one process-wide record, stored as a
// JSON file beside the executable. Used on the user-interface thread only.
class Settings {
public:
#ifdef _WIN32
    static constexpr const char* kDefaultWhisperExe = "whisper.cpp\\main.exe";
    static constexpr const char* kDefaultModel = "whisper.cpp\\models\\ggml-base.en.bin";
#else
    static constexpr const char* kDefaultWhisperExe = "whisper.cpp/whisper-cli";
    static constexpr const char* kDefaultModel = "whisper.cpp/models/ggml-base.en.bin";
#endif

    static constexpr const char* kDefaultRecordingsFolder = "recordings";
    static constexpr const char* kEngineProgram = "program";
    static constexpr const char* kEngineServer = "server";
    static constexpr const char* kDefaultModelBaseUrl = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";

    struct MainWindow {
        int32_t positionX = 30, positionY = 30, height = 500, width = 600;
        bool maximized = false, alwaysOnTop = false;
    } frmMain;
    struct Logging {
        bool logToFile = false, flush = false;
        int32_t maxFileSize = 10485760;
        uint32_t maxUiLogLines = 5000;
    } logging;
    struct Contacts {
        std::string fileName;
    } contacts;
    struct Recordings {
        int8_t transcriptionFilter = 1;
        // The list's sort column (-1: the window's default) and direction,
        // and the widths of its columns (empty: the window's defaults).
        int32_t sortColumn = -1;
        bool sortDescending = true;
        std::vector<int32_t> columnWidths;
        // The folder listed: absolute, or relative to the application folder.
        std::string folder = kDefaultRecordingsFolder;
        bool includeSubfolders = true;
        // "auto", "vellowin", "bcr", "freepbx" or a template ({date}_{time}_{number}).
        std::string namingScheme = "auto";
    } recordings;
    struct Audio {
        std::string outputDevice;
        // The player's speed, pitch kept: one of kPlaybackSpeeds.
        double playbackSpeed = 1.0;
        // The player's volume in percent, 0 to 100.
        uint32_t volume = 100;
    } audio;
    struct Transcription {
        std::string whisperExe = kDefaultWhisperExe, model = kDefaultModel, language;
        uint32_t threadCount = 2;
        // Recordings transcribed at the same time; 0: chosen from the
        // processors, the memory and the servers.
        uint32_t parallelJobs = 0;
        // "program" (the speech-to-text program) or "server".
        std::string engine = kEngineProgram;
        // Endpoint addresses of speech-to-text servers.
        std::vector<std::string> servers;
        std::string serverModel = "whisper-1";
        // Where speech-to-text models are downloaded from.
        std::string modelBaseUrl = kDefaultModelBaseUrl;
        // Only where someone speaks goes to the engine. How speech is told
        // from silence: a frame this many dB above the noise floor and
        // louder than the minimum (dB of full scale); regions closer than
        // the merge gap joined, padded each side, dropped with less speech
        // than the minimum; a pause between them in what the engine hears.
        bool skipSilence = true;
        int32_t speechAboveNoiseDb = 10;
        int32_t speechMinimumDbfs = -55;
        uint32_t speechMergeGapMs = 600;
        uint32_t speechPadMs = 200;
        uint32_t speechMinimumMs = 120;
        uint32_t speechPauseMs = 300;
        // New recordings are queued for transcription as they arrive.
        bool automatic = false;
    } transcription;

    // Fills the record from the file; the window geometry is fitted to the
    // screen. 0 read; 1 an error while reading, or a value that does not
    // convert to its member (the members read before it keep their new
    // values, the later ones stay); 2 missing, empty or not JSON (nothing
    // changes). A file with text that is not JSON is logged with the
    // parser's message, which stays in readError, and is kept aside at the
    // next write.
    int read(const std::string& path, int screenWidth, int screenHeight);

    // Replaces the file with the whole record; 0 written, 1 not written
    // (the old file, if any, stays as it was). A file that read could not
    // parse is first renamed to "<name>.broken" (or "<name>.broken.2", ...);
    // when that fails nothing is written.
    int write(const std::string& path);

    // Not settings: what the last read met. The parser's message for a file
    // that is not JSON, else empty; and the file to keep aside.
    std::string readError;
    std::string unparsedFile;
};

extern Settings appSettings;

// The settings file the application reads at start and writes at close:
// beside the executable, named after it with ".json".
std::string GetSettingsFilePath();

// The recordings folder of this run, ending without a separator: the
// command line's (--recordings) when given, else the setting's, a relative
// one taken in the application folder.
std::string GetRecordingsFolder();
// The command line's folder for this run (not stored); empty removes it.
void SetRecordingsFolderOverride(const std::string& folder);

// The display text of a transcription-filter mode, "???" for an unknown one.
std::string GetTranscriptionFilterName(int mode);
