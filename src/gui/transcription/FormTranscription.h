#pragma once

#include "core/catalogue/Record.h"
#include "core/dialogue/Dialogue.h"
#include "core/transcript/Transcription.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class PlaybackSpeedBox;
class PlayerControls;
class QLabel;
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
    QWidget* pnlPlayer = nullptr;
    QPushButton* btnPlayPause = nullptr;
    QSlider* trbarPosition = nullptr;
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
