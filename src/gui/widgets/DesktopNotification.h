#pragma once

#include <QString>

// A desktop notification through org.freedesktop.Notifications on the
// session bus. Sent without waiting for an answer; without a session bus or
// a notification service nothing happens.
void SendDesktopNotification(const QString& summary, const QString& body);
