#pragma once

#include <QIcon>
#include <QPixmap>

// The application's picture: a handset over a sound wave, drawn at any size.
QPixmap DrawApplicationPicture(int width, int height);

// The picture at the usual icon sizes, for the windows' title bars.
QIcon ApplicationIcon();
