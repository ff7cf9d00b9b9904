#include "gui/player/PlayerControls.h"

#include "gui/widgets/JumpToClickStyle.h"
#include "core/settings/Settings.h"
#include "core/audio/PlaybackSpeed.h"
#include "core/audio/PlaybackTime.h"
#include "core/log/Log.h"
#include "core/platform/AudioOutput.h"
#include "core/platform/FileSystem.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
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
constexpr int kMsPerTenth = 100;
constexpr uint32_t kVolumeStep = 655;   // one step of the slider on the scale 0..65535

QString TimeText(uint64_t milliseconds)
{
    return QString::fromStdString(FormatPlaybackTime(milliseconds));
}

// A volume in percent on both channels of the output's scale, and the
// percent of the left channel's volume (rounded down: 65535 is 100).
uint32_t OutputVolumeOf(uint32_t percent)
{
    const uint32_t volume = std::min(percent, 100u) * kVolumeStep;
    return volume | (volume << 16);
}

uint32_t VolumePercent(uint32_t outputVolume)
{
    return (outputVolume & 0xFFFFu) / kVolumeStep;
}

QString BarTimeText(int tenths)
{
    return TimeText(static_cast<uint64_t>(std::max(tenths, 0)) * kMsPerTenth);
}

} // namespace

PlayerControls::PlayerControls(const Widgets& widgets, SelectedFile selectedFile, QObject* parent)
    : QObject(parent), controls(widgets), selectedFile(std::move(selectedFile))
{
    // While stop waits for the output thread the window keeps handling
    // its events.
    audioPlayer.setWaitHook([] { QCoreApplication::processEvents(); });
    audioPlayer.setSpeed(appSettings.audio.playbackSpeed);

    QSlider* bar = controls.TrackBar;
    JumpToClickStyle::Apply(bar);
    bar->setToolTip(BarTimeText(bar->value()));
    connect(bar, &QSlider::valueChanged, bar, [bar](int value) { bar->setToolTip(BarTimeText(value)); });
    connect(bar, &QSlider::sliderMoved, this, &PlayerControls::ShowPositionToolTip);
    bar->installEventFilter(this);

    connect(controls.trbarVolume, &QSlider::valueChanged, this, &PlayerControls::ShowVolumeToolTip);
    // The volume of the last run, unless the output plays at it already.
    if (VolumePercent(GetOutputVolume()) != appSettings.audio.volume)
        SetOutputVolume(OutputVolumeOf(appSettings.audio.volume));
    ShowVolume();
    if (controls.lblPlayerStatus) {
        controls.lblPlayerStatus->hide();
        // It takes the width it is given and fits its text to it.
        controls.lblPlayerStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        controls.lblPlayerStatus->installEventFilter(this);
    }
    ShowIdleLook();
}

PlayerControls::~PlayerControls()
{
    // No event handling while the window is going away.
    audioPlayer.setWaitHook({});
}

// The slider runs from -100 (loudest) to 0 (silent); showing the volume as
// it is changes nothing.
void PlayerControls::ShowVolume()
{
    QSlider* volume = controls.trbarVolume;
    volume->setInvertedControls(volume->invertedAppearance());
    const QSignalBlocker blocker(volume);
    volume->setValue(-static_cast<int>(VolumePercent(GetOutputVolume())));
    ShowVolumeToolTip(volume->value());
}

void PlayerControls::ShowVolumeToolTip(int position)
{
    controls.trbarVolume->setToolTip(QString("Volume: %1 %").arg(-position));
}

void PlayerControls::stop()
{
    audioPlayer.stop();
    Q_EMIT stateChanged();
}

void PlayerControls::PlaySelected()
{
    const std::optional<std::string> fileName = selectedFile();
    if (!fileName)
        return;
    StartPlaying(*fileName, 0);
}

void PlayerControls::StartPlaying(const std::string& fileName, uint64_t startMilliseconds)
{
    // The bar shows until the next tick finds the player idle; a file that
    // cannot be opened says why in the status line.
    if (audioPlayer.play(fileName, appSettings.audio.outputDevice, startMilliseconds) != 0) {
        ShowFailure();
    } else {
        status.clear();
        failureReason.clear();
    }
    if (status.isEmpty() && controls.lblPlayerStatus)
        controls.lblPlayerStatus->hide();
    controls.TrackBar->show();
    controls.tmrRefreshPlayerPosition->start();
    Q_EMIT stateChanged();
}

void PlayerControls::RestartSelected()
{
    if (audioPlayer.isPlaying())
        audioPlayer.stop();
    PlaySelected();
}

void PlayerControls::PlayFile(const std::string& fileName, uint64_t startMilliseconds)
{
    if (!isPlayingFile(fileName)) {
        StartPlaying(fileName, startMilliseconds);
        return;
    }
    const uint64_t frame = MillisecondsToFrames(startMilliseconds, audioPlayer.sampleRate());
    audioPlayer.seek(static_cast<int64_t>(std::min(frame, audioPlayer.totalFrames())));
    if (audioPlayer.isPaused())
        audioPlayer.setPause(false);
    ShowPlayingLook();
    Q_EMIT stateChanged();
}

void PlayerControls::TogglePause()
{
    if (!audioPlayer.isPlaying())
        return;
    audioPlayer.setPause(!audioPlayer.isPaused());
    ShowPlayingLook();
    Q_EMIT stateChanged();
}

void PlayerControls::setSpeed(double speed)
{
    audioPlayer.setSpeed(speed);
    appSettings.audio.playbackSpeed = audioPlayer.speed();
    if (audioPlayer.isPlaying())
        ShowTime();
    Q_EMIT speedChanged(audioPlayer.speed());
    Q_EMIT stateChanged();
}

void PlayerControls::StepSpeed(int steps)
{
    setSpeed(StepPlaybackSpeed(audioPlayer.speed(), steps));
}

QString PlayerControls::ProgressText(uint64_t position, uint64_t length) const
{
    return QString::fromStdString(WithPlaybackSpeed(FormatPlaybackProgress(position, length), audioPlayer.speed()));
}

bool PlayerControls::isPlayingFile(const std::string& fileName) const
{
    return audioPlayer.isPlaying() && audioPlayer.fileName() == fileName;
}

std::string PlayerControls::playingFile() const
{
    return audioPlayer.isPlaying() ? audioPlayer.fileName() : std::string();
}

uint64_t PlayerControls::positionMilliseconds() const
{
    return FramesToMilliseconds(audioPlayer.targetPosition(), audioPlayer.sampleRate());
}

uint64_t PlayerControls::lengthMilliseconds() const
{
    return FramesToMilliseconds(audioPlayer.totalFrames(), audioPlayer.sampleRate());
}

void PlayerControls::btnPlayClick()
{
    PlaySelected();
}

void PlayerControls::btnPauseClick()
{
    TogglePause();
}

void PlayerControls::btnStopClick()
{
    stop();
}

void PlayerControls::tmrRefreshPlayerPositionTimer()
{
    if (!audioPlayer.isPlaying()) {
        // A recording that ended early says why.
        if (status.isEmpty() && !audioPlayer.failureText().empty())
            ShowFailure();
        ShowIdleLook();
        Q_EMIT stateChanged();
        return;
    }
    // Paused: the bar stays where the user holds it.
    if (!audioPlayer.isPaused()) {
        const auto rate = static_cast<int64_t>(audioPlayer.sampleRate());
        const auto total = static_cast<int64_t>(audioPlayer.totalFrames());
        const auto position = static_cast<int64_t>(audioPlayer.position());
        controls.TrackBar->setMaximum(static_cast<int>(total * kTenthsPerSecond / rate));
        controls.TrackBar->setValue(static_cast<int>(position * kTenthsPerSecond / rate));
    }
    ShowPlayingLook();
    Q_EMIT stateChanged();
}

void PlayerControls::ShowIdleLook()
{
    controls.tmrRefreshPlayerPosition->stop();
    controls.TrackBar->hide();
    controls.btnPlay->setEnabled(true);
    controls.btnStop->setEnabled(false);
    controls.btnPause->setEnabled(false);
    controls.btnPause->setText(kPauseCaption);
    if (controls.lblPlayerTime)
        controls.lblPlayerTime->hide();
}

void PlayerControls::ShowPlayingLook()
{
    controls.btnPlay->setEnabled(false);
    controls.btnStop->setEnabled(true);
    controls.btnPause->setEnabled(true);
    // Held by the mouse, the bar pauses playback only for the drag.
    controls.btnPause->setText(audioPlayer.isPaused() && !barHeld ? kResumeCaption : kPauseCaption);
    ShowTime();
}

void PlayerControls::ShowTime()
{
    if (!controls.lblPlayerTime)
        return;
    const uint64_t position = barHeld ? static_cast<uint64_t>(controls.TrackBar->value()) * kMsPerTenth
                                      : positionMilliseconds();
    controls.lblPlayerTime->setText(ProgressText(position, lengthMilliseconds()));
    controls.lblPlayerTime->show();
}

void PlayerControls::ShowFailure()
{
    status = CannotPlayText(audioPlayer.fileName(), audioPlayer.failureText());
    LOG("%s", status.toUtf8().constData());
    if (controls.lblPlayerStatus) {
        const std::string_view name = GetFileNamePart(audioPlayer.fileName());
        failureName = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        failureReason = QString::fromStdString(
            audioPlayer.failureText().empty() ? std::string("cannot be read") : audioPlayer.failureText());
        controls.lblPlayerStatus->setToolTip(status + "\n" + QString::fromStdString(audioPlayer.fileName()));
        controls.lblPlayerStatus->show();
        // Laid out now, so that the text is fitted to the width it gets.
        if (QWidget* panel = controls.lblPlayerStatus->parentWidget(); panel && panel->layout())
            panel->layout()->activate();
        FitFailureText();
    }
}

// The reason is never cut: the file name is shortened in its middle to
// make room, and a reason wider than the line wraps.
void PlayerControls::FitFailureText()
{
    QLabel* label = controls.lblPlayerStatus;
    if (!label || failureReason.isEmpty())
        return;
    const QFontMetrics metrics = label->fontMetrics();
    // Laid out or not yet, the line has its panel's width.
    const QWidget* panel = label->parentWidget();
    const int width = std::max(label->contentsRect().width(), panel ? panel->contentsRect().width() : 0)
        - label->margin() * 2;
    const QString frame = QString("Cannot play : %1").arg(failureReason);
    const int room = width - metrics.horizontalAdvance(frame);
    const QString name = room >= metrics.horizontalAdvance(failureName) ? failureName
        : metrics.elidedText(failureName, Qt::ElideMiddle, std::max(room, metrics.horizontalAdvance("x…x")));
    label->setWordWrap(room < metrics.horizontalAdvance("x…x"));
    label->setText(QString("Cannot play %1: %2").arg(name, failureReason));
}

QString PlayerControls::CannotPlayText(const std::string& fileName, const std::string& reason)
{
    const std::string_view name = GetFileNamePart(fileName);
    return QString("Cannot play %1: %2")
        .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
             QString::fromStdString(reason.empty() ? std::string("cannot be read") : reason));
}

bool PlayerControls::lvRecordsKeyDown(const QKeyEvent& event)
{
    if (!audioPlayer.isPlaying())
        return false;
    if (event.key() == Qt::Key_Left) {
        Jump(-kJumpSeconds);
    } else if (event.key() == Qt::Key_Right) {
        Jump(kJumpSeconds);
    } else if (event.key() == Qt::Key_Space && event.modifiers() == Qt::NoModifier) {
        TogglePause();
        return true;
    }
    return false;
}

// Back stops at the start; forward past the end does nothing. A jump starts
// where the one before it is headed, so quick presses add up.
void PlayerControls::Jump(int64_t seconds)
{
    const auto rate = static_cast<int64_t>(audioPlayer.sampleRate());
    const int64_t target = static_cast<int64_t>(audioPlayer.targetPosition()) + seconds * rate;
    if (seconds < 0)
        audioPlayer.seek(std::max<int64_t>(target, 0));
    else if (target < static_cast<int64_t>(audioPlayer.totalFrames()))
        audioPlayer.seek(target);
}

void PlayerControls::trbarVolumeChange(int position)
{
    appSettings.audio.volume = static_cast<uint32_t>(-position);
    SetOutputVolume(OutputVolumeOf(appSettings.audio.volume));
}

// Holding the bar pauses playback, so the timer leaves the thumb where the
// user drags it.
void PlayerControls::TrackBarMouseDown()
{
    barHeld = true;
    if (audioPlayer.isPlaying())
        audioPlayer.setPause(true);
}

// Releasing it plays on from there, also after the Pause button had paused.
void PlayerControls::TrackBarMouseUp()
{
    barHeld = false;
    const int64_t frame = static_cast<int64_t>(controls.TrackBar->value()) *
                          static_cast<int64_t>(audioPlayer.sampleRate()) / kTenthsPerSecond;
    audioPlayer.seek(frame);
    audioPlayer.setPause(false);
    if (audioPlayer.isPlaying())
        ShowPlayingLook();
    Q_EMIT stateChanged();
}

void PlayerControls::ShowPositionToolTip(int position)
{
    QSlider* bar = controls.TrackBar;
    const int x = QStyle::sliderPositionFromValue(bar->minimum(), bar->maximum(), position, bar->width());
    QToolTip::showText(bar->mapToGlobal(QPoint(x, 0)), BarTimeText(position), bar);
    if (barHeld && audioPlayer.isPlaying())
        ShowTime();
}

bool PlayerControls::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == controls.lblPlayerStatus && event->type() == QEvent::Resize)
        FitFailureText();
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
