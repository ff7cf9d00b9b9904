#pragma once

#include "core/audio/AudioFilePlayer.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QKeyEvent;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

// The application's one player and what its controls do: Play, Pause and
// Stop, the position bar in tenths of a second with the time beside it,
// the volume slider, a status line for a recording that cannot be played,
// and the timer that keeps them in step with the player. The recordings
// window lays the controls out and forwards their events here; transcription
// windows play through the same object, so one sound plays at a time and
// every control shows the same state.
class PlayerControls : public QObject {
    Q_OBJECT

public:
    struct Widgets {
        QSlider* TrackBar = nullptr;
        QPushButton* btnPlay = nullptr;
        QPushButton* btnPause = nullptr;
        QPushButton* btnStop = nullptr;
        QSlider* trbarVolume = nullptr;
        QTimer* tmrRefreshPlayerPosition = nullptr;
        QLabel* lblPlayerTime = nullptr;
        QLabel* lblPlayerStatus = nullptr;
    };
    // The recording of the first selected row; nothing without a selection.
    using SelectedFile = std::function<std::optional<std::string>()>;

    static constexpr int kJumpSeconds = 5;
    static constexpr const char* kPauseCaption = "Pause";
    static constexpr const char* kResumeCaption = "Resume";

    PlayerControls(const Widgets& widgets, SelectedFile selectedFile, QObject* parent = nullptr);
    ~PlayerControls() override;

    AudioFilePlayer& player() { return audioPlayer; }
    void stop();

    void PlaySelected();
    void RestartSelected();
    // Plays the recording from that time: a seek when it is the one playing
    // (paused or not), else a new start.
    void PlayFile(const std::string& fileName, uint64_t startMilliseconds);
    void TogglePause();

    // The speed of playback (one of kPlaybackSpeeds), remembered in the
    // settings; a change while playing takes effect at once.
    double speed() const { return audioPlayer.speed(); }
    void setSpeed(double speed);
    // One offered speed faster (positive) or slower (negative).
    void StepSpeed(int steps);
    // "0:12 / 1:05", with the speed beside it when it is not the normal one.
    QString ProgressText(uint64_t positionMilliseconds, uint64_t lengthMilliseconds) const;

    // The recording the player holds and whether it plays (paused or not).
    bool isPlayingFile(const std::string& fileName) const;
    // The recording being played (also paused), else empty.
    std::string playingFile() const;
    bool isPaused() const { return audioPlayer.isPaused(); }
    // The recording of the last play, also one that could not be played.
    const std::string& fileName() const { return audioPlayer.fileName(); }
    uint64_t positionMilliseconds() const;
    uint64_t lengthMilliseconds() const;
    // Why the last recording could not be played, or empty.
    const QString& statusText() const { return status; }

    void btnPlayClick();
    void btnPauseClick();
    void btnStopClick();
    // The keys of the list and the bar: the arrows jump (the key then goes
    // on to the control), Space pauses and resumes. True when the key was
    // used up.
    bool lvRecordsKeyDown(const QKeyEvent& event);
    void tmrRefreshPlayerPositionTimer();
    void trbarVolumeChange(int position);
    void TrackBarMouseDown();
    void TrackBarMouseUp();

    // "Cannot play 20240514_...ogg: not an Ogg Opus file"
    static QString CannotPlayText(const std::string& fileName, const std::string& reason);

Q_SIGNALS:
    // The player started, stopped, paused, resumed or moved on.
    void stateChanged();
    void speedChanged(double speed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void StartPlaying(const std::string& fileName, uint64_t startMilliseconds);
    void ShowVolume();
    void ShowVolumeToolTip(int position);
    void ShowIdleLook();
    void ShowPlayingLook();
    void ShowTime();
    void ShowFailure();
    void FitFailureText();
    void ShowPositionToolTip(int position);
    void Jump(int64_t seconds);

    AudioFilePlayer audioPlayer;
    Widgets controls;
    SelectedFile selectedFile;
    QString status;
    // The parts of the status line: the name gives way to the reason.
    QString failureName;
    QString failureReason;
    bool barHeld = false;
};
