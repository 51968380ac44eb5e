#pragma once
// The single-instance channel of the application shell.
//
// Instances of one user meet at a local socket in the user's runtime folder whose name
// includes the user id. The first instance listens on it; a later one finds it there,
// tells the user, asks the first one to show its window normal, raise and activate it,
// and ends. A lock file around the check-and-listen makes two instances started at the
// same moment end with exactly one listening.

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <string>

class QLocalServer;
class QLocalSocket;
class QWidget;

namespace tess {

class Prompter;

// The text of the box a second instance shows (CR breaks the line).
inline constexpr const char* kAlreadyRunningText =
    "このプログラムは、すでに起動しています。\rそちらをアクティブにします。";
// What a second instance calls its window and the application once it has handed over.
inline constexpr const char* kHandedOverTitle = "dummy";

// Where instances meet.
struct InstanceChannel {
  QString serverName;          // the socket, as a full path
  QString lockPath;            // held (flock) around the check-and-listen
  int answerTimeoutMs = 10000;  // how long a second instance waits for the first
};

// The channel of the current user: socket and lock file in the user's runtime folder
// (the temporary folder when there is none), both named with the user id.
InstanceChannel UserInstanceChannel();

// One instance's end of the channel. Once CheckDuplicateMe has returned false, it
// listens and answers every request of a later instance by showing the guarded window
// in its normal size, raising and activating it. Only peers of the same user are
// served (the socket is user-only, and each peer's credentials are checked).
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstance(InstanceChannel channel, QObject* parent = nullptr);
  ~SingleInstance() override;

  const InstanceChannel& Channel() const { return channel_; }
  // True once this instance is the one that listens.
  bool IsListening() const;
  // Requests answered so far (for tests and the log of a long-running instance).
  int RequestsAnswered() const { return answered_; }

  // Step 1 of the guard: null when no other instance runs, in which case this one now
  // listens for the guarded window; otherwise the open connection to the running one.
  // Raises ErrorValue: the lock file or the socket cannot be used (mapped error), the
  // socket belongs to another user (70).
  std::unique_ptr<QLocalSocket> ConnectOrListen(QWidget& window);

  // Steps 5 and 6: asks the running instance over peer to show its window normal,
  // raise and activate it, and waits for its answer. Raises ErrorValue 5 when no
  // answer comes within the channel's timeout or the peer hangs up, 57 when the
  // request cannot be sent.
  void AskToActivate(QLocalSocket& peer);

 private:
  void OnNewConnection();
  void OnRequest(QLocalSocket* peer);

  InstanceChannel channel_;
  QLocalServer* server_ = nullptr;  // child of this
  QPointer<QWidget> window_;
  int answered_ = 0;
};

// The single-instance guard for window. False: no other instance runs, nothing has
// changed and instance now listens. True: another instance runs; the user has been
// told (through prompter), the running instance's window has been shown normal,
// raised and activated, window's caption and the application title are "dummy", and
// window has been closed without ever being shown; the caller must stop.
// Raises ErrorValue of any step with "CheckDuplicateMe(" + the application title as it
// was before the rename + ")>" in front of its source ("CheckDuplicateMe()>" before
// the title has been taken).
bool CheckDuplicateMe(QWidget& window, SingleInstance& instance, Prompter& prompter);

}  // namespace tess
