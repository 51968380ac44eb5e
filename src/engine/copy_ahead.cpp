#include "engine/copy_ahead.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "engine/threads.h"

namespace tess {

namespace {

// How long a thread that copies takes the folders it resolved last for the next copies
// (see FileSystem::NewResolvedFolders).
constexpr std::chrono::seconds kFoldersLast{1};

}  // namespace

int CopyThreadsFor(const EngineContext& ctx) {
  return ThreadsFor(ctx.CopyThreads, "TESS_COPY_THREADS", kMaxCopyThreads, kMachineCopyThreads);
}

CopyAhead::CopyAhead(FileSystem& fs, const FolderPin& local, const FolderPin& removable,
                     int threads)
    : fs_(fs),
      local_(local),
      removable_(removable),
      window_(static_cast<size_t>(std::clamp(threads, 1, kMaxCopyThreads)) * 8) {
  for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

CopyAhead::~CopyAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
  // The jobs left, and their temporary files, go with jobs_.
}

bool CopyAhead::HasRoom() {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.size() < window_;
}

void CopyAhead::Offer(size_t seq, const std::string& rel, Towards towards) {
  auto job = std::make_shared<Job>();
  job->seq = seq;
  job->rel = rel;
  job->towards = towards;
  bool idle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    idle = idle_ > 0;
  }
  // A busy pool takes the job when it looks for the next one: no wake-up to pay for.
  if (idle) wake_.notify_one();
}

CopyAhead::Taken CopyAhead::Take(size_t seq, Towards towards) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!jobs_.empty() && jobs_.front()->seq < seq) {
    // Decided otherwise when its turn came: thrown away (by its worker when it is busy).
    jobs_.front()->abandoned = true;
    jobs_.pop_front();
  }
  if (jobs_.empty() || jobs_.front()->seq != seq) return {};
  std::shared_ptr<Job> job = jobs_.front();
  // The job stays queued while it is awaited, so that a worker takes it.
  if (awaitEach_ && job->towards == towards) {
    done_.wait(lock, [&] { return job->state == Job::State::Done; });
  }
  jobs_.pop_front();
  if (job->towards != towards || job->state == Job::State::Waiting) {
    job->abandoned = true;
    return {};
  }
  done_.wait(lock, [&] { return job->state == Job::State::Done; });
  return std::move(job->result);
}

bool CopyAhead::DiscardAll() {
  std::deque<std::shared_ptr<Job>> gone;
  std::vector<Taken> made;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto& job : jobs_) job->abandoned = true;
    gone.swap(jobs_);
    // Those under way are finished (or dropped) by their workers first, so that the
    // space every copy ahead held is free when this returns.
    done_.wait(lock, [&] {
      return std::none_of(gone.begin(), gone.end(), [](const std::shared_ptr<Job>& j) {
        return j->state == Job::State::Copying;
      });
    });
    for (auto& job : gone) made.push_back(std::move(job->result));
  }
  made.clear();  // the temporary files go
  return !gone.empty();
}

void CopyAhead::Work() {
  // The folders this thread resolved last, so that the copies from and into one folder
  // resolve it once; placing checks the target's folder on the run's thread all the same.
  std::unique_ptr<ResolvedFolders> folders = fs_.NewResolvedFolders();
  uint64_t looks = looks_.load(std::memory_order_relaxed);
  auto since = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::shared_ptr<Job> job;
    ++idle_;
    wake_.wait(lock, [&] {
      if (stopping_) return true;
      for (auto& j : jobs_) {
        if (j->state == Job::State::Waiting) {
          job = j;
          return true;
        }
      }
      return false;
    });
    --idle_;
    if (stopping_) return;
    job->state = Job::State::Copying;
    lock.unlock();
    if (folders) {
      const auto now = std::chrono::steady_clock::now();
      const uint64_t asked = looks_.load(std::memory_order_relaxed);
      if (asked != looks || now - since >= kFoldersLast) {
        folders->Forget();
        looks = asked;
        since = now;
      }
    }
    Taken result;
    try {
      const bool toRemovable = job->towards == Towards::Removable;
      result.copy = fs_.PrepareCopyBeneath(toRemovable ? local_ : removable_,
                                           toRemovable ? removable_ : local_, job->rel, kMaxBytes,
                                           folders.get());
    } catch (...) {
      // Whatever it was, the copy at the file's turn meets it again and reports it.
      result.copy.reset();
      result.failed = true;
    }
    lock.lock();
    // A copy thrown away meanwhile goes before the job counts as done, outside the lock.
    if (job->abandoned && result.copy) {
      lock.unlock();
      result = Taken();
      lock.lock();
    }
    job->result = std::move(result);
    job->state = Job::State::Done;
    done_.notify_all();
  }
}

}  // namespace tess
