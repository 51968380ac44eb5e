#include "ui/desktop_notice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

#include "platform/error.h"

namespace tess {

void NotifyDesktop(const QString& summary, const QString& body) {
  // No session bus announced and none at its usual place: asking for one could start a
  // bus daemon of its own (autolaunch), for a notice nobody would see.
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
      !QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus")))
    return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
  call << QString::fromUtf8(kProductName) << 0u << QStringLiteral("tessarine") << summary << body
       << QStringList() << QVariantMap() << -1;
  // No reply is waited for: a missing service costs nothing.
  call.setAutoStartService(false);
  bus.send(call);
}

}  // namespace tess
