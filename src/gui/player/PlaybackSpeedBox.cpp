/*
 * Offers the playback speeds, each item carrying its number as data, and ties the box to a player
 * both ways. The user's choice goes out through activated, which setCurrentIndex does not emit, so
 * a speed shown by ShowSpeed is not sent back.
 */
#include "gui/player/PlaybackSpeedBox.h"

#include "core/audio/PlaybackSpeed.h"
#include "gui/player/PlayerControls.h"

PlaybackSpeedBox::PlaybackSpeedBox(QWidget* parent) : QComboBox(parent)
{
    setObjectName("cbPlaybackSpeed");
    for (const double speed : kPlaybackSpeeds)
        addItem(QString::fromStdString(FormatPlaybackSpeed(speed)), speed);
    setToolTip("Playback speed, the pitch kept ([ slower, ] faster)");
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Space and the arrows stay with the list and the transcript.
    setFocusPolicy(Qt::TabFocus);
    ShowSpeed(kNormalPlaybackSpeed);
}

void PlaybackSpeedBox::bind(PlayerControls* controls)
{
    ShowSpeed(controls->speed());
    connect(this, &QComboBox::activated, controls, [this, controls](int index) {
        controls->setSpeed(itemData(index).toDouble());
    });
    connect(controls, &PlayerControls::speedChanged, this, &PlaybackSpeedBox::ShowSpeed);
}

void PlaybackSpeedBox::ShowSpeed(double speed)
{
    // An index of -1, for a speed not listed, leaves the box unchanged.
    const int index = findData(NearestPlaybackSpeed(speed));
    if (index >= 0 && index != currentIndex())
        setCurrentIndex(index);
}
