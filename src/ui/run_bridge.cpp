#include "ui/run_bridge.h"

#include <QCoreApplication>
#include <algorithm>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <exception>
#include <thread>

#include "engine/run_summary.h"
#include "ui/log_pane.h"

namespace tess {

namespace {

const char* PhaseText(RunPhase phase) {
  switch (phase) {
    case RunPhase::Listing:
      return "ファイル一覧を作成中";
    case RunPhase::LocalPass:
      return "ローカルを確認中";
    case RunPhase::RemovablePass:
      return "リムーバブルを確認中";
  }
  return "";
}

// The pace is told only after this much of the passes.
constexpr int64_t kPaceAfterMs = 2000;

}  // namespace

int64_t SecondsLeft(const ProgressSnapshot& s) {
  if (s.Phase == RunPhase::Listing || s.PassMs < kPaceAfterMs || s.Done == 0 || s.Total < s.Done)
    return -1;
  const double perFile = static_cast<double>(s.PassMs) / 1000.0 / static_cast<double>(s.Done);
  return static_cast<int64_t>(perFile * static_cast<double>(s.Total - s.Done) + 0.5);
}

std::string ProgressStatusText(const ProgressSnapshot& s) {
  if (s.Asking) return kStatusAsking;
  std::string text = PhaseText(s.Phase);
  if (s.Phase == RunPhase::Listing) {
    text += "  " + GroupedCount(s.Done) + " ファイル";
  } else {
    text += "  " + GroupedCount(s.Done) + " / " + GroupedCount(s.Total) + " ファイル";
  }
  if (s.Bytes > 0) text += "  書き込み " + ByteText(s.Bytes);
  if (const int64_t left = SecondsLeft(s); left >= 0) text += "  残り約 " + DurationText(left);
  if (!s.Folder.empty()) text += "  " + s.Folder;
  return text;
}

// ---- the worker's ports ----

void RunBridge::ThreadLog::SetText(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  ops_.clear();  // what the pane has not shown yet is replaced anyway
  ops_.push_back({true, text});
}

void RunBridge::ThreadLog::PrefixText(const std::string& text) {
  if (text.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ops_.push_back({false, text});
}

std::vector<RunBridge::ThreadLog::Op> RunBridge::ThreadLog::Take() {
  std::vector<Op> out;
  std::lock_guard<std::mutex> lock(mutex_);
  out.swap(ops_);
  return out;
}

MsgResult RunBridge::ThreadPrompter::MessageBox(const std::string& text, const std::string& title,
                                                MsgIcon icon, MsgButtons buttons,
                                                int defaultButton) {
  return bridge_.AskOnWindowThread(
      [&] { return bridge_.prompter_.MessageBox(text, title, icon, buttons, defaultButton); },
      buttons != MsgButtons::Ok);
}

MsgResult RunBridge::ThreadPrompter::AskAboutFile(const std::string& text,
                                                  const std::string& title, MsgIcon icon,
                                                  MsgButtons buttons, int defaultButton,
                                                  bool& applyToRest) {
  return bridge_.AskOnWindowThread([&] {
    return bridge_.prompter_.AskAboutFile(text, title, icon, buttons, defaultButton, applyToRest);
  });
}

std::string RunBridge::ThreadPrompter::InputBox(const std::string& prompt,
                                                const std::string& title,
                                                const std::string& initial) {
  return bridge_.AskOnWindowThread([&] { return bridge_.prompter_.InputBox(prompt, title, initial); });
}

void RunBridge::ThreadProgress::Report(RunPhase phase, size_t done, size_t total,
                                       std::string_view folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (phase != RunPhase::Listing && !passesBegan_) passesBegan_ = std::chrono::steady_clock::now();
  current_.Phase = phase;
  current_.Done = done;
  current_.Total = total;
  if (current_.Folder != folder) current_.Folder.assign(folder);
}

void RunBridge::ThreadProgress::Written(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_.Bytes = bytes;
}

// ---- the window's side ----

RunBridge::RunBridge(QtLogPane& pane, Prompter& prompter, QObject* parent)
    : QObject(parent), pane_(pane), prompter_(prompter) {}

RunBridge::~RunBridge() = default;

ProgressSnapshot RunBridge::Snapshot() const {
  ProgressSnapshot s;
  {
    std::lock_guard<std::mutex> lock(progress_.mutex_);
    s = progress_.current_;
    if (progress_.passesBegan_)
      s.PassMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - *progress_.passesBegan_)
                     .count();
  }
  // The pace is the run's, not the user's: the waits for answers do not count.
  if (s.PassMs >= 0) s.PassMs = std::max<int64_t>(0, s.PassMs - askedMs_);
  s.Asking = asking_;
  return s;
}

void RunBridge::DrainLog() {
  std::vector<ThreadLog::Op> ops = log_.Take();
  if (ops.empty()) return;
  for (ThreadLog::Op& op : ops) {
    if (op.reset) {
      pane_.SetText(op.text);
    } else {
      pane_.PrefixText(op.text);
    }
  }
  pane_.Flush();
}

void RunBridge::OnWindowThread(const std::function<void()>& fn) {
  if (QThread::currentThread() == thread()) {
    fn();
    return;
  }
  // Exceptions must not cross the queued call: carry them over by hand.
  std::exception_ptr failure;
  QMetaObject::invokeMethod(
      this,
      [&] {
        try {
          fn();
        } catch (...) {
          failure = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (failure) std::rethrow_exception(failure);
}

void RunBridge::RunOnWorker(const std::function<void()>& work) {
  stop_.store(false);
  QEventLoop loop;
  QTimer timer;
  timer.setInterval(kLogIntervalMs);
  QElapsedTimer sinceProgress;
  sinceProgress.start();
  QObject::connect(&timer, &QTimer::timeout, this, [&] {
    DrainLog();
    if (shown_ && sinceProgress.elapsed() >= kProgressIntervalMs) {
      sinceProgress.restart();
      shown_(Snapshot());
    }
  });
  if (shown_) shown_(Snapshot());
  timer.start();

  std::exception_ptr failure;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    finished = true;
    // Queued: the loop ends on the window's thread, after every call the run made.
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  // Input to the window's controls is dropped while they are disabled; paint, move,
  // resize and the boxes the run asks for are handled here.
  loop.exec();
  // The loop can also end because the application is quitting: the run may still be
  // waiting for a box, so keep answering its calls until it has ended.
  while (!finished) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  worker.join();
  timer.stop();
  DrainLog();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tess
