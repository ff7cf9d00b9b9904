#pragma once

#include <QComboBox>

class PlayerControls;

// The speeds of the one player to pick from ("0.5×" to "3×"). Every box
// shows the player's speed, wherever it was changed.
class PlaybackSpeedBox : public QComboBox {
    Q_OBJECT

public:
    explicit PlaybackSpeedBox(QWidget* parent);
    // From then on the box shows and sets the speed of that player.
    void bind(PlayerControls* controls);

private:
    void ShowSpeed(double speed);
};
