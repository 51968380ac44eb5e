#include "ui/run_bridge.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <exception>
#include <thread>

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

// Digit groups of three with ",": the text must not depend on the machine's locale.
std::string Count(size_t n) {
  std::string digits = std::to_string(n);
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

}  // namespace

std::string ProgressStatusText(const ProgressSnapshot& s) {
  std::string text = PhaseText(s.Phase);
  if (s.Phase == RunPhase::Listing) {
    text += "  " + Count(s.Done) + " ファイル";
  } else {
    text += "  " + Count(s.Done) + " / " + Count(s.Total) + " ファイル";
  }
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
  MsgResult result = MsgResult::Cancel;
  bridge_.OnWindowThread([&] {
    bridge_.DrainLog();
    result = bridge_.prompter_.MessageBox(text, title, icon, buttons, defaultButton);
  });
  return result;
}

std::string RunBridge::ThreadPrompter::InputBox(const std::string& prompt,
                                                const std::string& title,
                                                const std::string& initial) {
  std::string result;
  bridge_.OnWindowThread([&] {
    bridge_.DrainLog();
    result = bridge_.prompter_.InputBox(prompt, title, initial);
  });
  return result;
}

void RunBridge::ThreadProgress::Report(RunPhase phase, size_t done, size_t total,
                                       std::string_view folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_.Phase = phase;
  current_.Done = done;
  current_.Total = total;
  if (current_.Folder != folder) current_.Folder.assign(folder);
}

// ---- the window's side ----

RunBridge::RunBridge(QtLogPane& pane, Prompter& prompter, QObject* parent)
    : QObject(parent), pane_(pane), prompter_(prompter) {}

RunBridge::~RunBridge() = default;

ProgressSnapshot RunBridge::Snapshot() const {
  std::lock_guard<std::mutex> lock(progress_.mutex_);
  return progress_.current_;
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
