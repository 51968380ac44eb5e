#pragma once
// A sync run on a worker thread, so that the window keeps painting, moving and resizing
// while it works. What the run says reaches the window's thread:
// - log lines are collected under a lock and put into the pane by a timer on the
//   window's thread (at most every ~30 ms, as the pane paints anyway);
// - a question or an error box is a blocking call onto the window's thread: the run
//   waits until the user has answered, as it would on one thread; the pane is brought
//   up to date first, so the user sees the lines the box is about;
// - progress is kept under a lock and read by the window at most every 100 ms;
// - a stop request is a flag that the run reads between two files.

#include <QObject>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/ports.h"

namespace tess {

class QtLogPane;

// A copy of the run's progress, as the window shows it.
struct ProgressSnapshot {
  RunPhase Phase = RunPhase::Listing;
  size_t Done = 0;
  size_t Total = 0;
  std::string Folder;
  uint64_t Bytes = 0;     // written so far
  int64_t PassMs = -1;    // working time since the passes began (questions left out); -1 while listing
  bool Asking = false;    // a question waits for the user
};

// The one-line status text of a snapshot: the phase, files of the pair done of the
// total, bytes written, the time left once it can be told, and the current folder; or
// that a question waits.
std::string ProgressStatusText(const ProgressSnapshot& s);

// The time left in seconds, from the pace of the passes so far; -1 while that pace is
// not known yet (listing, the first seconds, nothing done).
int64_t SecondsLeft(const ProgressSnapshot& s);

// The status text while a question waits for its answer.
inline constexpr const char* kStatusAsking = "質問に回答待ち";

class RunBridge : public QObject {
  Q_OBJECT

 public:
  // pane and prompter belong to the window's thread (this object's thread); prompter
  // shows the boxes the run asks for.
  RunBridge(QtLogPane& pane, Prompter& prompter, QObject* parent = nullptr);
  ~RunBridge() override;

  // The engine's ports, to be used on the worker thread only.
  LogPane& Log() { return log_; }
  Prompter& Prompt() { return prompt_; }
  RunProgress& Progress() { return progress_; }

  // Called on the window's thread at most every 100 ms while the run works.
  void SetProgressShown(std::function<void(const ProgressSnapshot&)> shown) {
    shown_ = std::move(shown);
  }
  // Called on the window's thread right before a box of the run is shown (true) and
  // after it was answered (false).
  void SetQuestionShown(std::function<void(bool waiting)> shown) { question_ = std::move(shown); }

  // Runs work on a worker thread and processes the window's events until it has
  // ended; returns its result, or raises what it raised. Call on the window's thread.
  template <class F>
  auto Run(F&& work) -> decltype(work()) {
    decltype(work()) result{};
    RunOnWorker([&] { result = work(); });
    return result;
  }

  // Asks the run to stop at the next file boundary. Window's thread; never waits.
  void RequestStop() { stop_.store(true, std::memory_order_relaxed); }
  bool StopRequested() const { return stop_.load(std::memory_order_relaxed); }

  // Puts the lines the run has written so far into the pane and paints it.
  void DrainLog();

  // The current progress (window's thread).
  ProgressSnapshot Snapshot() const;

  static constexpr int kLogIntervalMs = 30;
  static constexpr int kProgressIntervalMs = 100;

 private:
  class ThreadLog : public LogPane {
   public:
    void SetText(const std::string& text) override;
    void PrefixText(const std::string& text) override;
    void Repaint() override {}  // the window's timer paints
    struct Op {
      bool reset;
      std::string text;
    };
    std::vector<Op> Take();

   private:
    std::mutex mutex_;
    std::vector<Op> ops_;
  };

  class ThreadPrompter : public Prompter {
   public:
    explicit ThreadPrompter(RunBridge& bridge) : bridge_(bridge) {}
    MsgResult MessageBox(const std::string& text, const std::string& title, MsgIcon icon,
                         MsgButtons buttons, int defaultButton) override;
    MsgResult AskAboutFile(const std::string& text, const std::string& title, MsgIcon icon,
                           MsgButtons buttons, int defaultButton, bool& applyToRest) override;
    std::string InputBox(const std::string& prompt, const std::string& title,
                         const std::string& initial) override;

   private:
    RunBridge& bridge_;
  };

  class ThreadProgress : public RunProgress {
   public:
    explicit ThreadProgress(RunBridge& bridge) : bridge_(bridge) {}
    void Report(RunPhase phase, size_t done, size_t total, std::string_view folder) override;
    void Written(uint64_t bytes) override;
    bool StopRequested() const override { return bridge_.StopRequested(); }
    bool PassesBegan() const {
      std::lock_guard<std::mutex> lock(mutex_);
      return passesBegan_.has_value();
    }

   private:
    friend class RunBridge;
    RunBridge& bridge_;
    mutable std::mutex mutex_;
    ProgressSnapshot current_;
    std::optional<std::chrono::steady_clock::time_point> passesBegan_;
  };

  // Runs ask on the window's thread with the pane up to date; a question (not a box with
  // OK alone, such as an error report) shows that it waits.
  template <class F>
  auto AskOnWindowThread(F&& ask, bool question = true) -> decltype(ask()) {
    decltype(ask()) result{};
    OnWindowThread([&] {
      DrainLog();
      if (!question) {
        result = ask();
        return;
      }
      asking_ = true;
      if (question_) question_(true);
      struct Answered {
        RunBridge& b;
        std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
        bool inPasses = b.progress_.PassesBegan();
        ~Answered() {
          b.asking_ = false;
          if (inPasses)
            b.askedMs_ += std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - since)
                              .count();
          if (b.question_) b.question_(false);
        }
      } answered{*this};
      result = ask();
    });
    return result;
  }

  // Runs fn on the window's thread and waits for it (directly when already there).
  void OnWindowThread(const std::function<void()>& fn);
  void RunOnWorker(const std::function<void()>& work);

  QtLogPane& pane_;
  Prompter& prompter_;
  ThreadLog log_;
  ThreadPrompter prompt_{*this};
  ThreadProgress progress_{*this};
  std::atomic<bool> stop_{false};
  std::function<void(const ProgressSnapshot&)> shown_;
  std::function<void(bool)> question_;
  bool asking_ = false;  // window's thread
  int64_t askedMs_ = 0;  // time the questions of the passes waited (window's thread)
};

}  // namespace tess
