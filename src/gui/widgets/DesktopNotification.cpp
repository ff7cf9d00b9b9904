/*
 * Builds the notification call by hand and sends it over the session bus, with no result for the
 * caller.
 */
#include "gui/widgets/DesktopNotification.h"

#include "gui/widgets/DesktopEntry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

void SendDesktopNotification(const QString& summary, const QString& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The D-Bus types follow from the C++ types, so 0u must stay unsigned and -1 signed. They mean
    // "replaces nothing" and "the service chooses the duration".
    QDBusMessage notify = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
        "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify");
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    notify << QString("Vellowin") << 0u << DesktopEntryName() << summary << body << QStringList()
           << QVariantMap() << -1;
    bus.call(notify, QDBus::NoBlock);
}
