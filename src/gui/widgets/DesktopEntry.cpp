/*
 * Keeps one desktop entry name for both Qt and the notifications.
 */
#include "gui/widgets/DesktopEntry.h"

#include <QGuiApplication>

QString DesktopEntryName()
{
    return "org.vellowin.Vellowin";
}

void DescribeDesktopEntry()
{
    QGuiApplication::setDesktopFileName(DesktopEntryName());
}
