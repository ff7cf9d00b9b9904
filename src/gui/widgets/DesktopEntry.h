#pragma once

#include <QString>

// The name of the application's desktop entry (data/<name>.desktop) and of
// its icon: desktop shells match the windows to the menu entry by it.
QString DesktopEntryName();

// Tells Qt the desktop entry, so that the windows carry its name.
void DescribeDesktopEntry();
