#pragma once
// A desktop notification through the freedesktop notification service on the session
// bus (org.freedesktop.Notifications). Where there is no session bus or no service the
// call is dropped: nothing waits for it and nothing fails.

#include <QString>

namespace tess {

// Sends summary and body (plain text) as a notification of "Tessarine"; never blocks,
// never raises.
void NotifyDesktop(const QString& summary, const QString& body);

}  // namespace tess
