// The desktop notification reaches the freedesktop notification service on the session
// bus: a private bus with a stand-in service (skipped where dbus-daemon is missing).

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>
#include <QVariantMap>

#include "ui/desktop_notice.h"

namespace tess::test {

class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  QStringList seen;

 public slots:
  uint Notify(const QString& app, uint, const QString&, const QString& summary,
              const QString& body, const QStringList&, const QVariantMap&, int) {
    seen << app + QStringLiteral("|") + summary + QStringLiteral("|") + body;
    return 1;
  }
};

namespace {

TEST(DesktopNoticeTest, ReachesTheServiceOnTheSessionBus) {
  const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
  if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
  QProcess bus;
  bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                     QStringLiteral("--print-address=1")});
  if (!bus.waitForStarted(5000) || !bus.waitForReadyRead(5000)) GTEST_SKIP() << "no private bus";
  // The daemon ends the address with a newline, which must not become part of it.
  const QByteArray address = bus.readLine().trimmed();
  const QByteArray before = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  {
    // The inner block destroys this handle before the connection's name is dropped below, since a
    // live handle would keep the connection open.
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromUtf8(address),
                                                            QStringLiteral("fake-notifications"));
    ASSERT_TRUE(service.isConnected());
    FakeNotifications fake;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
    NotifyDesktop(QStringLiteral("Tessarine"), QStringLiteral("質問に回答待ち"));
    // The slot runs from this thread's event loop, so the wait has to spin it; after 5 seconds the
    // comparison fails on an empty list.
    QElapsedTimer waited;
    waited.start();
    while (fake.seen.isEmpty() && waited.elapsed() < 5000) QTest::qWait(20);
    EXPECT_EQ(fake.seen, QStringList{QStringLiteral("Tessarine|Tessarine|質問に回答待ち")});
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
  // qgetenv gives an empty value for an unset variable too, so an empty one is restored as unset.
  before.isEmpty() ? qunsetenv("DBUS_SESSION_BUS_ADDRESS") : qputenv("DBUS_SESSION_BUS_ADDRESS", before);
  bus.kill();
  bus.waitForFinished();
}

}  // namespace
}  // namespace tess::test

#include "desktop_notice_test.moc"
