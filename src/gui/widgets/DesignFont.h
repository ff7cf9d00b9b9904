#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// The 8-point font the windows are laid out for: the named family where it
// is installed, else the desktop's own family at that size.
QFont DesignFont(const QFont& base, const QString& family);
