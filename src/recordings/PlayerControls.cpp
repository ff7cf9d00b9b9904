#include "recordings/PlayerControls.h"

#include "app/Settings.h"
#include "platform/AudioOutput.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

namespace {

constexpr int kTenthsPerSecond = 10;
constexpr uint32_t kVolumeStep = 655;   // one step of the slider on the scale 0..65535

} // namespace

PlayerControls::PlayerControls(const Widgets& widgets, SelectedFile selectedFile, QObject* parent)
    : QObject(parent), controls(widgets), selectedFile(std::move(selectedFile))
{
    // While stop waits for the output thread the window keeps handling
    // its events.
    audioPlayer.setWaitHook([] { QCoreApplication::processEvents(); });

    QSlider* bar = controls.TrackBar;
    bar->setToolTip(QString::number(bar->value()));
    connect(bar, &QSlider::valueChanged, bar, [bar](int value) { bar->setToolTip(QString::number(value)); });
    connect(bar, &QSlider::sliderMoved, this, &PlayerControls::ShowPositionToolTip);
    bar->installEventFilter(this);

    ShowVolume();
    ShowIdleLook();
}

PlayerControls::~PlayerControls()
{
    // No event handling while the window is going away.
    audioPlayer.setWaitHook({});
}

// The slider runs from -100 at the top (loudest) to 0 at the bottom
// (silent); showing the volume as it is changes nothing.
void PlayerControls::ShowVolume()
{
    QSlider* volume = controls.trbarVolume;
    volume->setInvertedControls(volume->invertedAppearance());
    const uint32_t left = GetOutputVolume() & 0xFFFFu;
    const QSignalBlocker blocker(volume);
    volume->setValue(-static_cast<int>(left / kVolumeStep));
}

void PlayerControls::stop()
{
    audioPlayer.stop();
}

void PlayerControls::PlaySelected()
{
    const std::optional<std::string> fileName = selectedFile();
    if (!fileName)
        return;
    // A file that cannot be opened shows at the next tick: the player is
    // then not playing and the idle look comes back.
    audioPlayer.play(*fileName, appSettings.audio.outputDevice);
    controls.TrackBar->show();
    controls.tmrRefreshPlayerPosition->start();
}

void PlayerControls::RestartSelected()
{
    if (audioPlayer.isPlaying())
        audioPlayer.stop();
    PlaySelected();
}

void PlayerControls::btnPlayClick()
{
    PlaySelected();
}

void PlayerControls::btnPauseClick()
{
    if (audioPlayer.isPlaying())
        audioPlayer.setPause(!audioPlayer.isPaused());
}

void PlayerControls::btnStopClick()
{
    audioPlayer.stop();
}

void PlayerControls::tmrRefreshPlayerPositionTimer()
{
    if (!audioPlayer.isPlaying()) {
        ShowIdleLook();
        return;
    }
    // Paused: the bar stays where the user holds it.
    if (audioPlayer.isPaused())
        return;
    const auto rate = static_cast<int64_t>(audioPlayer.sampleRate());
    const auto total = static_cast<int64_t>(audioPlayer.totalFrames());
    const auto position = static_cast<int64_t>(audioPlayer.position());
    controls.TrackBar->setMaximum(static_cast<int>(total * kTenthsPerSecond / rate));
    controls.TrackBar->setValue(static_cast<int>(position * kTenthsPerSecond / rate));
    ShowPlayingLook();
}

void PlayerControls::ShowIdleLook()
{
    controls.tmrRefreshPlayerPosition->stop();
    controls.TrackBar->hide();
    controls.btnPlay->setEnabled(true);
    controls.btnStop->setEnabled(false);
    controls.btnPause->setEnabled(false);
}

void PlayerControls::ShowPlayingLook()
{
    controls.btnPlay->setEnabled(false);
    controls.btnStop->setEnabled(true);
    controls.btnPause->setEnabled(true);
}

void PlayerControls::lvRecordsKeyDown(const QKeyEvent& event)
{
    if (!audioPlayer.isPlaying())
        return;
    if (event.key() == Qt::Key_Left)
        Jump(-kJumpSeconds);
    else if (event.key() == Qt::Key_Right)
        Jump(kJumpSeconds);
}

// Back stops at the start; forward past the end does nothing.
void PlayerControls::Jump(int64_t seconds)
{
    const auto rate = static_cast<int64_t>(audioPlayer.sampleRate());
    const int64_t target = static_cast<int64_t>(audioPlayer.position()) + seconds * rate;
    if (seconds < 0)
        audioPlayer.seek(std::max<int64_t>(target, 0));
    else if (target < static_cast<int64_t>(audioPlayer.totalFrames()))
        audioPlayer.seek(target);
}

void PlayerControls::trbarVolumeChange(int position)
{
    const auto volume = static_cast<uint32_t>(-position) * kVolumeStep;
    SetOutputVolume(volume | (volume << 16));
}

// Holding the bar pauses playback, so the timer leaves the thumb where the
// user drags it.
void PlayerControls::TrackBarMouseDown()
{
    if (audioPlayer.isPlaying())
        audioPlayer.setPause(true);
}

// Releasing it plays on from there, also after the Pause button had paused.
void PlayerControls::TrackBarMouseUp()
{
    const int64_t frame = static_cast<int64_t>(controls.TrackBar->value()) *
                          static_cast<int64_t>(audioPlayer.sampleRate()) / kTenthsPerSecond;
    audioPlayer.seek(frame);
    audioPlayer.setPause(false);
}

void PlayerControls::ShowPositionToolTip(int position)
{
    QSlider* bar = controls.TrackBar;
    const int x = QStyle::sliderPositionFromValue(bar->minimum(), bar->maximum(), position, bar->width());
    QToolTip::showText(bar->mapToGlobal(QPoint(x, 0)), QString::number(position), bar);
}

bool PlayerControls::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == controls.TrackBar) {
        const bool press = event->type() == QEvent::MouseButtonPress;
        const bool release = event->type() == QEvent::MouseButtonRelease;
        if ((press || release) && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            if (press)
                TrackBarMouseDown();
            else
                TrackBarMouseUp();
        }
    }
    return QObject::eventFilter(watched, event);
}
