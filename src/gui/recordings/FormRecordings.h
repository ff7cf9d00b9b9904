#pragma once

#include "gui/widgets/ArrowImages.h"
#include "core/catalogue/ArrivalCheck.h"
#include "core/catalogue/DurationReader.h"
#include "core/catalogue/CatalogueCache.h"
#include "core/catalogue/Record.h"
#include "core/transcription/TranscriptionScheduler.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QTableView;
class QTimer;
enum class ModelFileState;
class PlaybackSpeedBox;
class PlayerControls;
class RecordingsWatcher;
class RecordsTableModel;
class TfrmTranscription;

// The application's working area: the table of recordings with its filter,
// counts, player controls and transcription status line. It owns the
// catalogue, the filtered view and the sort state.
class TfrmRecordings : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRecordings(QWidget* parent = nullptr);
    ~TfrmRecordings() override;

    // Called by the main window's Tools menu and before it closes.
    void GenerateMissingTranscriptions();
    void StopTranscribing();
    void StopAll();
    // Called by the main window's Playback menu: one speed faster or slower.
    void StepPlaybackSpeed(int steps);

    // A recording is being transcribed or waits for it. The jobs name their
    // recordings by path, so the list may be sorted, refreshed and thinned
    // meanwhile.
    bool isTranscriptionRunning() const;

    static QString FormatItemsSize(uint64_t totalBytes);

    // Reads the recordings folder again (after the settings changed it).
    void RefreshRecordList();
    // The recordings folder is followed: from now on every change shows.
    bool isFollowingFolder() const;

Q_SIGNALS:
    // Transcription began or ended (seen at the window's next tick).
    void transcriptionRunningChanged(bool running);
    // A recording arrived in the folder while the application runs.
    void recordingArrived(const QString& message);

private:
    void CreateControls();
    QWidget* CreateBottomPanel();
    QWidget* CreatePlayerPanel();
    void CreatePopupMenu();
    void CreateTimers();
    void FillTranscriptionFilter();
    void CreateKeys();
    void FormCreate();
    void ReadContacts();
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool lvRecordsShortcut(QKeyEvent* key);

    // The folder listed, in the status line.
    void ShowRecordingsFolder();
    // The lengths the duration reader found since the last look.
    void ShowFoundDurations();
    // The transcript texts a first listing left for later, once the cache
    // has read them; with waitForThem also before (a search or a
    // transcript needs them now).
    void TakeLaterTexts(bool waitForThem);
    void ShowWhereRecordingsAreLookedFor();
    // Follows the recordings folder, from before the scan, so that nothing
    // that arrives meanwhile is missed.
    void FollowRecordingsFolder(const std::string& folder);
    // What the folder watch reported, applied to the catalogue and the
    // view without a reset: the rows the user sees stay where they are.
    void ApplyFolderChanges();
    void AddArrivedRecordings(std::vector<S_RECORD> arrived);
    // The recordings deleted or renamed away, and those in folders that went.
    void RemoveGoneRecords(const std::vector<std::string>& files, const std::vector<std::string>& folders);
    void RemoveRecords(const std::function<bool(const S_RECORD&)>& gone);
    void RemoveRecordsAt(const std::vector<bool>& erase);
    // Puts records into the sorted catalogue and their rows, where the
    // filter shows them, into the view.
    void InsertRecords(std::vector<S_RECORD> fresh);
    // A notes file or a recorder's metadata written or removed by another
    // program: the rows show what a refresh would.
    void ReloadSideFiles(const std::vector<std::string>& notesOf, const std::vector<std::string>& metadataOf);
    // Records changed in place take the place and the filter's answer that
    // a refresh would give them; the selection stays on them.
    void ReplaceRecords(const std::vector<uint32_t>& positions);
    // The records whose path without its extension is one of the stems.
    std::vector<uint32_t> PositionsOfStems(const std::vector<std::string>& stems) const;
    void ResizeRecords(const std::vector<std::pair<std::string, int64_t>>& resized);
    void ReloadTranscriptions(const std::vector<std::string>& stems);
    // With the setting on, new recordings are queued behind the work that
    // runs; each at most once in a run, so that a failing one is not tried
    // again and again.
    void TranscribeAutomatically(const std::vector<std::pair<std::string, int64_t>>& recordings);
    bool AutomaticToolsReady();
    // What the catalogue cache remembers of the earlier run, read before
    // the first listing replaces it.
    void ReadEarlierRun();
    // After each listing: the folder is known up to the listing's start.
    void ListingDone(int64_t startedNs);
    // With the setting on, after the first listing: the recordings that
    // arrived while the application was closed (without a transcription,
    // in place after the time the earlier run followed the folder up to)
    // are queued, those queued by themselves and left unfinished too, and
    // those that failed are tried once more.
    void LookForArrivalsWhileClosed();
    void QueueArrivalsWhileClosed();
    // Those still being written at the start are queued once they have not
    // grown for the quiet time, as arrivals are.
    void QueueSettledArrivals();
    // The time up to which every arrival has been seen: kept when the
    // folder is followed no more.
    void RememberFollowedFolder();
    void RememberAutomaticTranscription(const std::string& path);
    // A transcription queued by itself ended: remembered for the next start.
    void RememberAutomaticEnding(const TranscriptionScheduler::Finished& finished);
    // Sort column and direction, shown by the header's arrow and kept in
    // the settings for the next start.
    void SetSortState(int column, bool descending);
    void RestoreColumnWidths();
    void StoreColumnWidths();
    void ApplyFilter();
    void UpdateItemLabels();
    int FirstSelectedRow() const;
    std::vector<int> SelectedRows() const;
    const S_RECORD* SelectedRecord() const;
    std::vector<std::string> SelectedPaths() const;
    void SelectPaths(const std::vector<std::string>& paths);
    void ShowRefusal(const char* text);

    // Transcription: 0 when the speech-to-text program and its model exist,
    // else a warning and -1.
    int CheckTranscriptionTools();
    // 0 when the model setting names a whisper.cpp model, else a warning and
    // -1; a missing model can be downloaded from the warning.
    int CheckTranscriptionModel();
    // True when the user got a model through the warning's "Get a model…"
    // (for a model file that is missing or not a model).
    bool OfferModelDownload(ModelFileState state);
    // While nothing runs, the engines are made anew from the settings (the
    // running ones serve what is added meanwhile): 0, or a warning and -1
    // when there is none.
    int PrepareEngines(uint64_t largestRecordingBytes);
    S_RECORD* FindRecord(const std::string& path);
    // A job that ended: its record, found by its path, shows its new state.
    void ReloadTranscriptionState(const TranscriptionScheduler::Finished& finished);
    void ReloadFinishedTranscriptions();
    void ShowTranscriptionProgress();
    void ShowBatchEnd();

    // Handlers of the window's controls.
    void tmrStartupTimer();
    void btnRefreshRecordListClick();
    void lvRecordsColumnClick(int column);
    void edFilterChange();
    void cbTranscriptionFilterChange(int index);
    void popupRecordsPopup();
    void miCopyNumberClick();
    void miPopupRecordsCopyClick();
    void miOpenFileInDefaultPlayerClick();
    void miDeleteFilesClick();
    QString DeleteQuestion(const std::vector<int>& rows) const;
    // Moves the recordings at these positions of the catalogue to the trash
    // (or deletes them for good when the user agrees) and tells the user
    // about those that stay; the positions of those that went.
    std::set<uint32_t> RemoveRecordings(const std::vector<uint32_t>& positions);
    bool AskDeleteForGood(const std::vector<uint32_t>& positions);
    void ShowRecordingsThatStayed(const std::vector<std::pair<uint32_t, std::string>>& stayed);

    // Player controls, handed on to the player's controls.
    void lvRecordsDblClick();
    // True when the player used the key up (Space).
    bool lvRecordsKeyDown(QKeyEvent* event);
    void lvRecordsKeyPress(QKeyEvent* event);
    void btnPlayClick();
    void btnPauseClick();
    void btnStopClick();
    void trbarVolumeChange(int position);
    void tmrRefreshPlayerPositionTimer();
    void ShowPlayingCall();
    // "Anna Berger, 2024-05-18 09:00": the contact (else the number) and
    // the time of the call.
    static QString CallName(const S_RECORD& record);

    // Transcription: the transcription queue and window fill these in.
    void miTranscribeFileClick();
    void miShowFileTranscriptionClick();
    // "Notes…": the note and tags of the selected recording, or tags for
    // all the selected ones.
    void miNotesClick();
    QStringList KnownTags() const;
    // A recording's notes file changed: its row shows what it holds now.
    void ReloadNotes(const std::string& path);
    // Before a corrected transcript is transcribed again: asks, and on Yes
    // keeps the corrections beside it. False when the user said no or the
    // corrections could not be kept.
    bool KeepCorrectionsBeforeTranscribing(S_RECORD& record);
    void tmrTransciptionTimer();

    std::unique_ptr<RecordingsWatcher> watcher;
    std::string followedSetup;
    std::set<std::string> automaticallyQueued;
    std::string automaticProblem;
    // What the earlier run left: the time it followed the folder up to, and
    // the recordings it queued by itself that have not succeeded.
    std::optional<int64_t> earlierFollowedUntil;
    std::vector<CatalogueCache::AutomaticTranscription> earlierAutomatic;
    // The recordings queued by themselves, in this run or an earlier one,
    // that have not succeeded yet.
    std::set<std::string> automaticPending;
    int64_t lastListingNs = 0;
    // Which recordings arrived while the application was closed; the ones
    // to queue before and after them.
    std::unique_ptr<ArrivalCheck> arrivalCheck;
    std::vector<std::string> unfinishedEarlier;
    std::vector<std::string> failedEarlier;
    // Their size and modification time when last looked at.
    std::map<std::string, std::pair<int64_t, int64_t>> arrivalsBeingWritten;

    std::vector<S_RECORD> records;
    std::vector<uint32_t> filteredIndexes;
    // What the listings read from transcription files, in the application
    // folder; made when the first listing runs.
    std::unique_ptr<CatalogueCache> catalogueCache;
    int sortColumn = -1;
    bool sortDescending = false;

    ArrowImages lvImages;
    RecordsTableModel* model = nullptr;

    QTableView* lvRecords = nullptr;
    QPushButton* btnRefreshRecordList = nullptr;
    QLineEdit* edFilter = nullptr;
    QComboBox* cbTranscriptionFilter = nullptr;
    QLabel* lblItemsCount = nullptr;
    QLabel* lblItemsSize = nullptr;
    QLabel* lblTranscriptionState = nullptr;
    QLabel* lblRecordingsFolder = nullptr;
    QProgressBar* pbTranscription = nullptr;

    QSlider* TrackBar = nullptr;
    QSlider* trbarVolume = nullptr;
    QPushButton* btnPlay = nullptr;
    QPushButton* btnPause = nullptr;
    QPushButton* btnStop = nullptr;
    PlaybackSpeedBox* cbPlaybackSpeed = nullptr;
    QLabel* lblPlayerTime = nullptr;
    QLabel* lblPlayerStatus = nullptr;
    QLabel* lblPlayingCall = nullptr;
    QLabel* lblNoRecordings = nullptr;
    std::string playingCallPath;

    QMenu* popupRecords = nullptr;
    QAction* miCopyNumber = nullptr;
    QAction* miPopupRecordsCopy = nullptr;
    QAction* miOpenFileInDefaultPlayer = nullptr;
    QAction* miTranscribeFile = nullptr;
    QAction* miShowFileTranscription = nullptr;
    QAction* miNotes = nullptr;
    QAction* miDeleteFiles = nullptr;

    // A member, so the player stops before the child controls go.
    std::unique_ptr<PlayerControls> playerControls;

    QTimer* tmrStartup = nullptr;
    QTimer* tmrRefreshPlayerPosition = nullptr;
    QTimer* tmrTransciption = nullptr;

    // Recordings whose transcription failed in this session and has not
    // succeeded since; kept over a refresh of the list.
    std::map<std::string, std::string> failedTranscriptions;
    bool transcriptionWasRunning = false;
    // What the last batch did, shown until the next one starts.
    QString batchEnd;
    bool batchStopped = false;
    bool batchOpen = false;

    // The read-only folders the user has been told about.
    std::set<std::string> readOnlyFoldersTold;
    // False (and the user told once per folder) when transcription files
    // cannot be written beside the recording.
    bool CanStoreTranscriptions(const std::string& recordingPath);

    // Reads the recordings' lengths after the list shows.
    DurationReader durations;

    // Transcription windows stand on their own; the ones still open when the
    // application ends go with this window.
    std::vector<QPointer<TfrmTranscription>> transcriptionWindows;
};
