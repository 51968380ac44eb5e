#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>
#include <cerrno>

#include "engine/ports.h"
#include "platform/error.h"
#include "platform/runlock.h"

namespace tess {

namespace {

// What a later instance sends and what the running one answers, one line each.
constexpr char kRequest[] = "activate\n";
constexpr char kAnswer[] = "ok";
// A request line is short; a peer that sends more without a line break is not ours.
constexpr qint64 kMaxRequestBytes = 256;
constexpr int kConnectTimeoutMs = 2000;

// The running instance did not answer: the error the activation by title raises when
// it finds no window.
[[noreturn]] void RaiseNoAnswer() { RaiseError(kErrInvalidCall); }

// Held around the check-and-listen, so that of two instances started together one
// listens before the other looks.
class ChannelLock {
 public:
  explicit ChannelLock(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    fd_ = open(p.constData(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) RaiseErrno(errno);
    if (int err = FlockRetrying(fd_, LOCK_EX)) {
      close(fd_);
      RaiseErrno(err);
    }
  }
  ~ChannelLock() { close(fd_); }  // closing drops the lock
  ChannelLock(const ChannelLock&) = delete;
  ChannelLock& operator=(const ChannelLock&) = delete;

 private:
  int fd_ = -1;
};

// True when the process at the other end of a connected local socket runs as this
// user. The socket is user-only already; this keeps a stranger's socket left in a
// shared temporary folder from being taken for ours, and the other way round.
bool PeerIsThisUser(const QLocalSocket& socket) {
  const qintptr fd = socket.socketDescriptor();
  if (fd < 0) return false;
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

}  // namespace

InstanceChannel UserInstanceChannel() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::tempPath();
  const QString base = folder + "/tessarine-" + QString::number(getuid());
  InstanceChannel c;
  c.serverName = base + ".sock";
  c.lockPath = base + ".lock";
  return c;
}

SingleInstance::SingleInstance(InstanceChannel channel, QObject* parent)
    : QObject(parent), channel_(std::move(channel)), server_(new QLocalServer(this)) {
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::IsListening() const { return server_->isListening(); }

std::unique_ptr<QLocalSocket> SingleInstance::ConnectOrListen(QWidget& window) {
  ChannelLock lock(channel_.lockPath);
  auto peer = std::make_unique<QLocalSocket>();
  peer->connectToServer(channel_.serverName);
  if (peer->state() == QLocalSocket::ConnectedState || peer->waitForConnected(kConnectTimeoutMs)) {
    if (!PeerIsThisUser(*peer)) RaiseError(kErrPermissionDenied);
    return peer;
  }
  switch (peer->error()) {
    case QLocalSocket::ServerNotFoundError:
    case QLocalSocket::ConnectionRefusedError:
      break;  // nobody listens; a socket file left by a crash is removed below
    case QLocalSocket::SocketAccessError:
      RaiseError(kErrPermissionDenied);
    case QLocalSocket::SocketTimeoutError:
      RaiseNoAnswer();
    default:
      RaiseError(kErrDeviceIO);
  }
  QLocalServer::removeServer(channel_.serverName);
  if (!server_->listen(channel_.serverName)) {
    RaiseError(server_->serverError() == QAbstractSocket::SocketAccessError
                   ? kErrPermissionDenied
                   : kErrPathFileAccess);
  }
  window_ = &window;
  return nullptr;
}

void SingleInstance::AskToActivate(QLocalSocket& peer) {
  const qint64 size = static_cast<qint64>(sizeof kRequest - 1);
  if (peer.write(kRequest, size) != size) RaiseError(kErrDeviceIO);
  peer.flush();

  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  bool answered = false;
  bool done = false;
  auto check = [&] {
    if (done) return;
    if (peer.canReadLine()) {
      answered = peer.readLine().trimmed() == kAnswer;
      done = true;
    } else if (peer.state() != QLocalSocket::ConnectedState) {
      done = true;
    }
    if (done) loop.quit();
  };
  connect(&peer, &QLocalSocket::readyRead, &loop, check);
  connect(&peer, &QLocalSocket::disconnected, &loop, check);
  connect(&timer, &QTimer::timeout, &loop, [&] {
    done = true;
    loop.quit();
  });
  timer.start(channel_.answerTimeoutMs);
  check();
  if (!done) loop.exec();
  if (!answered) RaiseNoAnswer();
}

void SingleInstance::OnNewConnection() {
  while (QLocalSocket* peer = server_->nextPendingConnection()) {
    if (!PeerIsThisUser(*peer)) {
      peer->abort();
      peer->deleteLater();
      continue;
    }
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] { OnRequest(peer); });
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
  }
}

void SingleInstance::OnRequest(QLocalSocket* peer) {
  while (peer->canReadLine()) {
    if (peer->readLine().trimmed() != QByteArray(kRequest).trimmed()) continue;
    if (window_) {
      window_->showNormal();
      window_->raise();
      window_->activateWindow();
    }
    peer->write(kAnswer);
    peer->write("\n");
    peer->flush();
    ++answered_;
  }
  if (peer->bytesAvailable() > kMaxRequestBytes) peer->abort();
}

bool CheckDuplicateMe(QWidget& window, SingleInstance& instance, Prompter& prompter) {
  std::string rememberedTitle;  // empty until it has been taken
  try {
    std::unique_ptr<QLocalSocket> running = instance.ConnectOrListen(window);
    if (!running) return false;

    // Titled with the caption as it is now: before the rename below.
    prompter.MessageBox(kAlreadyRunningText, window.windowTitle().toStdString(),
                        MsgIcon::Information, MsgButtons::Ok);

    rememberedTitle = QCoreApplication::applicationName().toStdString();

    // From here on no window of this instance carries the running one's title.
    window.setWindowTitle(kHandedOverTitle);
    QCoreApplication::setApplicationName(kHandedOverTitle);

    instance.AskToActivate(*running);

    // Never shown; closing still runs its unload step.
    window.close();
    return true;
  } catch (const ErrorValue& e) {
    RaiseTagged(e, "CheckDuplicateMe(" + rememberedTitle + ")>");
  }
}

}  // namespace tess
