// The single-instance guard: two guards in one process meet over a channel of their own
// (a socket and a lock file in a temporary folder), a scripted prompter answers the box.

#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "platform/error.h"
#include "support/fakes.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess::test {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A window that counts what happens to it.
class ProbeWindow : public QWidget {
 public:
  // The guard takes its box title from the window's caption, so each probe starts with the
  // product's name and a later "dummy" shows that the rename took place.
  ProbeWindow() { setWindowTitle(kProductName); }
  int shows = 0;
  int closes = 0;

 protected:
  void showEvent(QShowEvent* e) override {
    ++shows;
    QWidget::showEvent(e);
  }
  void closeEvent(QCloseEvent* e) override {
    ++closes;
    QWidget::closeEvent(e);
  }
};

// The scripted prompter, with a look around at the moment the box is up.
class WatchingPrompter : public ScriptedPrompter {
 public:
  std::function<void()> onBox;
  MsgResult MessageBox(const std::string& text, const std::string& title, MsgIcon icon,
                       MsgButtons buttons, int defaultButton) override {
    // The hook runs before the scripted answer is given, so it sees the state in which
    // CheckDuplicateMe asked, before that call can go on to rename or hand over.
    if (onBox) onBox();
    return ScriptedPrompter::MessageBox(text, title, icon, buttons, defaultButton);
  }
};

// Guards built from the same folder compete for one socket and one lock file; another folder is a
// separate world. The timeout is a parameter because the silent peer needs a short one (300 ms)
// and the racing processes a long one (15000 ms).
InstanceChannel ChannelIn(const std::string& folder, int timeoutMs = 5000) {
  InstanceChannel c;
  c.serverName = Q(folder + "/instance.sock");
  c.lockPath = Q(folder + "/instance.lock");
  c.answerTimeoutMs = timeoutMs;
  return c;
}

// The application name belongs to the whole process, and a second instance changes it to "dummy".
// It is set on both sides of each test so that neither an earlier test nor a later one is affected
// by the rename.
class GuardTest : public ::testing::Test {
 protected:
  GuardTest() { QCoreApplication::setApplicationName(kProductName); }
  ~GuardTest() override { QCoreApplication::setApplicationName(kProductName); }

  TempDir dir;
};

TEST_F(GuardTest, FirstInstanceShowsNoBoxChangesNothingAndListens) {
  ProbeWindow window;
  SingleInstance instance(ChannelIn(dir.Path()));
  ScriptedPrompter prompt;

  // False means that no other instance was found and the start goes on; true means that this
  // instance has handed over and must end.
  EXPECT_FALSE(CheckDuplicateMe(window, instance, prompt));

  EXPECT_TRUE(prompt.calls.empty());
  EXPECT_TRUE(instance.IsListening());
  EXPECT_EQ(window.windowTitle(), "Tessarine");
  EXPECT_EQ(QCoreApplication::applicationName(), "Tessarine");
  EXPECT_EQ(window.closes, 0);
  EXPECT_EQ(window.shows, 0);
}

TEST_F(GuardTest, SecondInstanceTellsTheUserThenRestoresAndActivatesTheFirst) {
  ProbeWindow first;
  SingleInstance running(ChannelIn(dir.Path()));
  ScriptedPrompter none;
  ASSERT_FALSE(CheckDuplicateMe(first, running, none));
  // The first window is minimised so that the restoring can be observed at all. The state is
  // waited for, since the window system may report it only through the event loop.
  first.showMinimized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.isMinimized(); }, 2000));

  ProbeWindow second;
  SingleInstance starting(ChannelIn(dir.Path()));
  WatchingPrompter prompt;
  // Both flags start with the value that would fail the checks below, so a hook that is never
  // called cannot pass for a good result.
  bool firstMinimisedAtBox = false, secondVisibleAtBox = true;
  QString appTitleAtBox;
  prompt.onBox = [&] {
    firstMinimisedAtBox = first.isMinimized();
    secondVisibleAtBox = second.isVisible();
    appTitleAtBox = QCoreApplication::applicationName();
  };

  // Both guards live in this one thread. The request is already counted as answered when this call
  // returns, with no event processing by the test in between, so the first guard has to be served
  // while the second waits.
  EXPECT_TRUE(CheckDuplicateMe(second, starting, prompt));

  ASSERT_EQ(prompt.calls.size(), 1u);
  EXPECT_EQ(prompt.calls[0].text,
            "このプログラムは、すでに起動しています。\rそちらをアクティブにします。");
  EXPECT_EQ(prompt.calls[0].title, "Tessarine");
  EXPECT_EQ(prompt.calls[0].icon, MsgIcon::Information);
  EXPECT_EQ(prompt.calls[0].buttons, MsgButtons::Ok);
  // The box comes first: the running window is untouched while it is up.
  EXPECT_TRUE(firstMinimisedAtBox);
  EXPECT_FALSE(secondVisibleAtBox);
  EXPECT_EQ(appTitleAtBox, "Tessarine");

  // The second instance renamed itself, was unloaded and was never shown.
  EXPECT_EQ(second.windowTitle(), "dummy");
  EXPECT_EQ(QCoreApplication::applicationName(), "dummy");
  EXPECT_EQ(second.closes, 1);
  EXPECT_EQ(second.shows, 0);
  EXPECT_FALSE(second.isVisible());
  EXPECT_FALSE(starting.IsListening());

  // The first one is back at its normal size, in front and active.
  EXPECT_EQ(running.RequestsAnswered(), 1);
  EXPECT_TRUE(first.isVisible());
  EXPECT_FALSE(first.isMinimized());
  // Activation is granted by the window system and can arrive later than the restored state, so it
  // is waited for, unlike the checks above.
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &first; }, 3000));
  EXPECT_EQ(first.windowTitle(), "Tessarine");
}

TEST_F(GuardTest, BoxIsTitledWithTheCaptionBeforeTheRename) {
  ProbeWindow first;
  SingleInstance running(ChannelIn(dir.Path()));
  ScriptedPrompter none;
  ASSERT_FALSE(CheckDuplicateMe(first, running, none));

  ProbeWindow second;
  // A caption that differs from the product name tells the two possible sources of the box title
  // apart: a title taken from a constant would read "Tessarine", one read after the rename
  // "dummy".
  second.setWindowTitle("Tessarine 2");
  SingleInstance starting(ChannelIn(dir.Path()));
  ScriptedPrompter prompt;
  EXPECT_TRUE(CheckDuplicateMe(second, starting, prompt));
  ASSERT_EQ(prompt.calls.size(), 1u);
  EXPECT_EQ(prompt.calls[0].title, "Tessarine 2");
  EXPECT_EQ(second.windowTitle(), "dummy");
}

// The parentheses in the error source hold the title remembered so far. Both failures here come
// before it is remembered, hence "CheckDuplicateMe()"; a failure after that point carries
// "CheckDuplicateMe(Tessarine)", as the next test shows.
TEST_F(GuardTest, ErrorsBeforeTheTitleIsTakenCarryAnEmptyTitle) {
  {
    // The instance query itself fails: the lock file's folder is missing.
    ProbeWindow window;
    SingleInstance instance(ChannelIn(dir / "missing"));
    ScriptedPrompter prompt;
    EXPECT_ERROR_VALUE_DESCRIBED(CheckDuplicateMe(window, instance, prompt), kErrPathNotFound,
                                 "CheckDuplicateMe()>Tessarine", "パスが見つかりません。");
    EXPECT_TRUE(prompt.calls.empty());
    EXPECT_EQ(window.windowTitle(), "Tessarine");
  }
  {
    // The message box fails.
    ProbeWindow first;
    SingleInstance running(ChannelIn(dir.Path()));
    ScriptedPrompter none;
    ASSERT_FALSE(CheckDuplicateMe(first, running, none));

    // The override may be private: the guard calls it through the base class, where access is
    // checked.
    class FailingPrompter : public ScriptedPrompter {
      MsgResult MessageBox(const std::string&, const std::string&, MsgIcon, MsgButtons,
                           int) override {
        throw ErrorValue(kErrDeviceIO, "MsgBox", DescriptionOf(kErrDeviceIO));
      }
    } failing;
    ProbeWindow second;
    SingleInstance starting(ChannelIn(dir.Path()));
    EXPECT_ERROR_VALUE(CheckDuplicateMe(second, starting, failing), kErrDeviceIO,
                       "CheckDuplicateMe()>MsgBox");
    // The box comes before the rename and the request, so a failing box must leave the caption,
    // the application name and the first instance untouched.
    EXPECT_EQ(second.windowTitle(), "Tessarine");
    EXPECT_EQ(QCoreApplication::applicationName(), "Tessarine");
    EXPECT_EQ(running.RequestsAnswered(), 0);
  }
}

// A running instance that takes the connection but never gives the answer: it
// hangs up on the request, or stays silent.
TEST_F(GuardTest, NoAnswerFromTheRunningInstanceIsTaggedWithTheRememberedTitle) {
  // The two passes reach the same error by different ways: the silent peer lets the 300 ms run
  // out, the other drops the connection as soon as request bytes arrive. Each pass has its own
  // folder, so no socket of the first is left for the second.
  for (bool hangUp : {false, true}) {
    SCOPED_TRACE(hangUp ? "hangs up" : "silent");
    TempDir channelDir;
    const InstanceChannel channel = ChannelIn(channelDir.Path(), 300);
    QLocalServer mute;
    // No lock file is made here, so the listening socket alone has to make the new start count as
    // a duplicate.
    ASSERT_TRUE(mute.listen(channel.serverName));
    std::vector<QLocalSocket*> peers;
    QObject::connect(&mute, &QLocalServer::newConnection, [&] {
      while (QLocalSocket* s = mute.nextPendingConnection()) {
        peers.push_back(s);
        if (hangUp) QObject::connect(s, &QLocalSocket::readyRead, s, &QLocalSocket::abort);
      }
    });

    ProbeWindow window;
    SingleInstance starting(channel);
    ScriptedPrompter prompt;
    EXPECT_ERROR_VALUE_DESCRIBED(CheckDuplicateMe(window, starting, prompt), 5,
                                 "CheckDuplicateMe(Tessarine)>Tessarine",
                                 "プロシージャの呼び出し、または引数が不正です。");
    // Stopped at that step: renamed, but not unloaded.
    EXPECT_EQ(prompt.calls.size(), 1u);
    EXPECT_EQ(window.windowTitle(), "dummy");
    EXPECT_EQ(window.closes, 0);
    // The fixture resets the name only after both passes, so the second would otherwise start with
    // the name the first one left.
    QCoreApplication::setApplicationName(kProductName);
  }
}

TEST_F(GuardTest, SocketLeftByACrashedInstanceDoesNotKeepTheProgramFromStarting) {
  const InstanceChannel channel = ChannelIn(dir.Path());
  // A bound socket file that nobody listens on any more.
  const QByteArray path = QFile::encodeName(channel.serverName);
  // Plain system calls are used because QLocalServer removes its socket file when it closes.
  // Closing a bound descriptor leaves the file in place, and with no listener behind it a
  // connection is refused, just as after a crash.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The structure is zero-initialised, so the copied path stays terminated without copying a zero
  // byte.
  std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  ASSERT_TRUE(QFile::exists(channel.serverName));

  ProbeWindow window;
  SingleInstance instance(channel);
  ScriptedPrompter prompt;
  EXPECT_FALSE(CheckDuplicateMe(window, instance, prompt));
  EXPECT_TRUE(instance.IsListening());
  EXPECT_TRUE(prompt.calls.empty());

  // And a later instance finds this one.
  ProbeWindow second;
  // Listening must work on the replaced socket too: the request of a later start has to reach this
  // guard, not the dead file.
  SingleInstance starting(channel);
  EXPECT_TRUE(CheckDuplicateMe(second, starting, prompt));
  EXPECT_EQ(instance.RequestsAnswered(), 1);
}

TEST_F(GuardTest, UserChannelIsNamedWithTheUserId) {
  const InstanceChannel c = UserInstanceChannel();
  const QString uid = QString::number(getuid());
  // QLocalServer takes a name that begins with a slash as a full path, and puts other names into
  // the temporary folder itself.
  EXPECT_TRUE(c.serverName.startsWith('/'));
  EXPECT_TRUE(c.serverName.contains("tessarine-" + uid));
  EXPECT_TRUE(c.lockPath.contains("tessarine-" + uid));
  EXPECT_NE(c.serverName, c.lockPath);
}

// --- instances in processes of their own, started at the same moment ---

constexpr int kRacers = 4;

// One racer: waits for the start signal, runs the guard, and reports which way it went.
// Run only by the race below.
TEST(GuardRace, DISABLED_Racer) {
  // The DISABLED_ prefix keeps this out of ordinary runs. When someone asks for disabled tests by
  // hand the variable is missing, and the test skips instead of waiting for a signal that never
  // comes.
  const QString folder = qEnvironmentVariable("TESS_GUARD_RACE_DIR");
  if (folder.isEmpty()) GTEST_SKIP() << "run by GuardRace.InstancesStartedTogether";
  QCoreApplication::setApplicationName(kProductName);
  while (!QFile::exists(folder + "/go")) QThread::usleep(200);

  ProbeWindow window;
  SingleInstance instance(ChannelIn(folder.toStdString(), 15000));
  ScriptedPrompter prompt;
  if (CheckDuplicateMe(window, instance, prompt)) {
    std::printf("RACER handed-over\n");
    return;
  }
  // The winner stays until the other three racers are answered. If it left at once, a late racer
  // could find nobody running and listen as well, and the race would count two listeners.
  std::printf("RACER listening\n");
  std::fflush(stdout);
  (void)QTest::qWaitFor([&] { return instance.RequestsAnswered() >= kRacers - 1; }, 20000);
  // The count is printed even when the 20 seconds run out. That limit is below the parent's 40, so
  // a lost request shows as a smaller number and not as a process that never finished.
  std::printf("RACER answered %d\n", instance.RequestsAnswered());
}

TEST(GuardRace, InstancesStartedTogetherEndWithExactlyOneListening) {
  TempDir folder;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TESS_GUARD_RACE_DIR", Q(folder.Path()));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  std::vector<std::unique_ptr<QProcess>> racers;
  for (int i = 0; i < kRacers; ++i) {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    // Each racer is this same test program, started again with a filter that picks the racer
    // alone, so the guards meet across real process borders.
    p->start(QCoreApplication::applicationFilePath(),
             {"--gtest_also_run_disabled_tests", "--gtest_filter=GuardRace.DISABLED_Racer"});
    ASSERT_TRUE(p->waitForStarted(10000));
    racers.push_back(std::move(p));
  }
  // The signal is given only once all four processes have started. Those already polling go on
  // within a fraction of a millisecond of each other; one still loading finds the file there and
  // does not wait.
  WriteFile(folder.Path(), "go", "");

  int listening = 0, handedOver = 0;
  QString answered;
  for (auto& p : racers) {
    ASSERT_TRUE(p->waitForFinished(40000));
    EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(p->readAllStandardOutput());
    listening += out.count("RACER listening");
    handedOver += out.count("RACER handed-over");
    // The test framework prints its own lines after the racer's, so the text is cut at the first
    // line end: "RACER answered 3" remains for the comparison below.
    if (out.contains("RACER answered")) answered = out.mid(out.indexOf("RACER answered")).section('\n', 0, 0);
  }
  EXPECT_EQ(listening, 1);
  EXPECT_EQ(handedOver, kRacers - 1);
  EXPECT_EQ(answered, QString("RACER answered %1").arg(kRacers - 1));
}

}  // namespace
}  // namespace tess::test
