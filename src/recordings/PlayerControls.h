#pragma once

#include "audio/AudioFilePlayer.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QKeyEvent;
class QPushButton;
class QSlider;
class QTimer;

// The recordings window's player and what its controls do: Play, Pause and
// Stop, the position bar in tenths of a second, the volume slider and the
// timer that keeps the bar and the buttons in step with the player. The
// window lays the controls out and forwards their events here; only the
// bar's mouse presses are watched directly.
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
    };
    // The recording of the first selected row; nothing without a selection.
    using SelectedFile = std::function<std::optional<std::string>()>;

    static constexpr int kJumpSeconds = 5;

    PlayerControls(const Widgets& widgets, SelectedFile selectedFile, QObject* parent = nullptr);
    ~PlayerControls() override;

    AudioFilePlayer& player() { return audioPlayer; }
    void stop();

    void PlaySelected();
    void RestartSelected();

    void btnPlayClick();
    void btnPauseClick();
    void btnStopClick();
    // The arrow keys of the list and the bar; the caller lets the key go on
    // to the control afterwards.
    void lvRecordsKeyDown(const QKeyEvent& event);
    void tmrRefreshPlayerPositionTimer();
    void trbarVolumeChange(int position);
    void TrackBarMouseDown();
    void TrackBarMouseUp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowVolume();
    void ShowIdleLook();
    void ShowPlayingLook();
    void ShowPositionToolTip(int position);
    void Jump(int64_t seconds);

    AudioFilePlayer audioPlayer;
    Widgets controls;
    SelectedFile selectedFile;
};
