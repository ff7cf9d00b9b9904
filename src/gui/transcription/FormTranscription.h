#pragma once

#include "core/catalogue/Record.h"
#include "core/dialogue/Dialogue.h"
#include "core/notes/RecordingNotes.h"
#include "core/transcript/Transcription.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

class PlaybackSpeedBox;
class MarkedSlider;
class PlayerControls;
class QLabel;
class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;
class QLineEdit;
class QPushButton;
class QSlider;
class QTextCharFormat;
class QTextCursor;
class QTextEdit;

// The transcription of one recording as a dialogue: the local side ("Me")
// and the remote party interleaved by time, or the segments of a mono
// recording one after the other. Each block's heading plays the recording
// from there through the application's one player; while it plays, the
// block being heard is highlighted and kept in view. The window finds words
// with the filter's rules and exports the transcript. It copies what it
// shows, stands on its own (a top-level window with its own taskbar entry)
// and frees itself when closed.
class TfrmTranscription : public QWidget {
    Q_OBJECT

public:
    explicit TfrmTranscription(const S_RECORD& record, QWidget* parent = nullptr);

    void SetTitle(const std::string& text);
    // 0, or -1 when the record has no transcription state.
    int ShowTranscription(const S_RECORD& record, const std::string& partyName);
    void AppendSegment(const Transcription& segment, uint8_t channel, const std::string& partyName);

    // The player that every window plays through; without one the player
    // strip stays disabled.
    void setPlayer(PlayerControls* controls);
    // Opens the find bar with the text: every hit highlighted, the first
    // one in view.
    void FindText(const QString& text);
    // Opens the window offset from another one instead of centred on the
    // main window.
    void CascadeFrom(const QWidget* previous);
    // Plays the recording from the start of the block (in dialogue order).
    void PlayBlock(int index);

    const std::string& fileName() const { return recordingPath; }
    // The tags in use, offered by "Notes…".
    void setKnownTags(const QStringList& tags) { knownTags = tags; }

    // Bookmarks: one at the playing position (else where the bar stands);
    // they are listed under the text, drawn on the bar and kept in the
    // recording's notes file.
    void AddBookmark();
    void AddBookmarkAt(uint32_t milliseconds);
    const std::vector<Bookmark>& bookmarks() const { return notes.bookmarks; }
    // The notes file changed elsewhere (another window, "Notes…").
    void ReloadNotes();

    // Edit mode: a block's text goes into the editor below the text and is
    // saved into its transcription file; the speakers' names are the
    // call's.
    void SetEditMode(bool on);
    void EditBlock(int index);
    // 0 saved; otherwise the user was told and the text stays in the editor.
    int SaveBlockEdit();
    int editedBlock() const { return editingBlock; }
    const DialogueBlock& block(int index) const { return blocks[static_cast<size_t>(index)]; }

    // The block highlighted as the one being heard, or -1.
    int playingBlock() const { return highlighted; }
    int blockCount() const { return static_cast<int>(blocks.size()); }
    // The block's text in the document: first position and length.
    std::pair<int, int> blockTextRange(int index) const;
    // The find hits (document position and length) and the current one.
    const std::vector<std::pair<int, int>>& findHits() const { return hits; }
    int currentFindHit() const { return currentHit; }

    static constexpr const char* kNoTranscriptionText
        = "Transcription files not found!\r\nTry running transcription for the selected file first.";
    static constexpr int kCascadeStep = 28;
    // Scrolling by the user holds the view still this long.
    static constexpr std::chrono::seconds kFollowPause{4};

Q_SIGNALS:
    // The recording's notes file or one of its transcription files was
    // written from this window.
    void notesChanged(const QString& recordingPath);
    void transcriptChanged(const QString& recordingPath);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct BlockPlace {
        int heading = 0; // document position of the heading
        int text = 0;    // of the block's text
        int end = 0;     // after the text
    };

    void FormCreate();
    void CreateControls();
    QWidget* CreatePlayerStrip();
    QWidget* CreateFindBar();
    void CreateShortcuts();
    void AppendBlock(const DialogueBlock& block, const std::string& partyName);
    void AppendText(QTextCursor& cursor, const std::string& text, const QTextCharFormat& format);
    bool OpenLinkAt(const QPoint& position);
    bool HandleViewportMouse(QEvent* event);
    int HeadingAt(const QPoint& viewportPosition) const;
    int BlockAtPosition(int position) const;
    void PlaceWindow();
    void ShowContextMenu(const QPoint& position);
    void ReadRecordingLength();
    QWidget* CreateBookmarksPanel();
    QWidget* CreateEditPanel();
    void ReadNotes();
    void ShowBookmarks();
    int ChangeNotes(const std::function<void(RecordingNotes&)>& change);
    void ShowNotesWriteFailure(int result);
    void RenderBlocks();
    std::string LocalName() const;
    std::string RemoteName() const;
    void lvBookmarksItemChanged(QTreeWidgetItem* item, int column);
    void RemoveSelectedBookmark();
    void SpeakerNamesChanged();
    void btnNotesClick();

    // The player strip.
    void btnPlayPauseClick();
    void ShowPlayerState();
    void trbarPositionMouseDown();
    void trbarPositionMouseUp();
    void FollowBlock(int index);
    void ScrollBlockIntoView(int index);
    bool userScrolledLately() const;
    uint64_t knownLengthMs() const;

    // Find.
    void ShowFindBar();
    void CloseFindBar();
    void edFindChange();
    void FindNext();
    void FindPrevious();
    void ShowCurrentHit();
    void ShowHighlights();

    void btnExportClick();
    void miCopyAllClick();
    std::string PlainTextTranscript() const;
    void EscapePressed();
    void PlaySlower();
    void PlayFaster();

    QWidget* pnlTop = nullptr;
    QLabel* lblFileName = nullptr;
    QLineEdit* edFile = nullptr;
    QPushButton* btnExport = nullptr;
    QPushButton* btnNotes = nullptr;
    QPushButton* btnEdit = nullptr;
    QPushButton* btnBookmark = nullptr;
    QWidget* pnlBookmarks = nullptr;
    QTreeWidget* lvBookmarks = nullptr;
    QLabel* lblNotesProblem = nullptr;
    QWidget* pnlEdit = nullptr;
    QLabel* lblEditBlock = nullptr;
    QPlainTextEdit* memoEdit = nullptr;
    QPushButton* btnSaveEdit = nullptr;
    QLineEdit* edLocalName = nullptr;
    QLineEdit* edRemoteName = nullptr;
    QWidget* pnlPlayer = nullptr;
    QPushButton* btnPlayPause = nullptr;
    MarkedSlider* trbarPosition = nullptr;
    QLabel* lblTime = nullptr;
    PlaybackSpeedBox* cbPlaybackSpeed = nullptr;
    QLabel* lblStatus = nullptr;
    QTextEdit* memoMain = nullptr;
    QWidget* pnlFind = nullptr;
    QLineEdit* edFind = nullptr;
    QLabel* lblFindCount = nullptr;
    QPushButton* btnFindPrevious = nullptr;
    QPushButton* btnFindNext = nullptr;
    QPushButton* btnFindClose = nullptr;

    std::string title;
    std::string recordingPath;
    std::string partyName;
    RecordingNotes notes;
    std::string notesProblem;
    QStringList knownTags;
    int editingBlock = -1;
    bool showingBookmarks = false;
    std::vector<DialogueBlock> blocks;
    std::vector<BlockPlace> places;
    uint64_t recordingLengthMs = 0;

    QPointer<PlayerControls> player;
    bool wasPlaying = false;
    bool barHeld = false;
    int highlighted = -1;
    int pressedHeading = -1;
    QPoint pressPoint;
    bool scrollingToFollow = false;
    std::chrono::steady_clock::time_point lastUserScroll;

    std::vector<std::pair<int, int>> hits;
    int currentHit = -1;

    bool placed = false;
    bool cascade = false;
    QPoint cascadeOrigin;
};
