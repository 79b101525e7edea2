#include "support/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>

namespace support {
namespace {

// The pool whose worker this thread is, and how deep it is in Blocking guards.
thread_local ThreadPool* currentPool = nullptr;
thread_local int blockingDepth = 0;

// Stand-ins the shared pool may start for workers that wait: enough for any sensible number of
// root fields waiting at once (the store serves a hundred calls at a time anyway), few enough
// that a hostile document cannot exhaust the process's threads.
constexpr std::size_t kSharedStandIns = 1000;

// What the caller and the tasks of one loop share. Tasks that start after every item has been
// claimed find nothing to do and never touch the body.
struct LoopState {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* body = nullptr;
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> errors;
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t done = 0;  // guarded by mutex

  void run(std::size_t i) {
    try {
      (*body)(i);
    } catch (...) {
      errors[i] = std::current_exception();
    }
    std::lock_guard lock(mutex);
    if (++done == count) finished.notify_all();
  }
  // Runs the next item nobody has claimed; false when none is left.
  bool claimAndRun() {
    const std::size_t i = next.fetch_add(1);
    if (i >= count) return false;
    run(i);
    return true;
  }
  // Waits until every item has ended. `othersQueued`: items may still wait in the queue for a
  // thread, so a worker that waits here lets its pool start a stand-in; when every item has been
  // claimed, the items left run on threads of their own already, and a stand-in would only take
  // the queued tasks that find nothing left (the pool grew by a thread for each, run after run).
  std::vector<std::exception_ptr> waitForAll(bool othersQueued) {
    std::unique_lock lock(mutex);
    if (done != count) {
      std::optional<ThreadPool::Blocking> waiting;
      if (othersQueued) {
        lock.unlock();
        waiting.emplace();
        lock.lock();
      }
      finished.wait(lock, [&] { return done == count; });
    }
    return std::move(errors);
  }
};

std::shared_ptr<LoopState> startLoop(std::size_t count, const std::function<void(std::size_t)>& body) {
  auto state = std::make_shared<LoopState>();
  state->count = count;
  state->body = &body;
  state->errors.resize(count);
  return state;
}

}  // namespace

ThreadPool::ThreadPool(std::size_t workers)
    : ThreadPool(Options{std::max<std::size_t>(workers, 1), std::max<std::size_t>(workers, 1)}) {}

ThreadPool::ThreadPool(Options options) : options_(options) {
  options_.workers = std::max<std::size_t>(options_.workers, 1);
  options_.kept = std::min(options_.kept, options_.workers);
}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(lock, [this] { return threads_.empty(); });
  std::vector<std::thread> exited = std::move(exited_);
  lock.unlock();
  for (auto& thread : exited) thread.join();
}

ThreadPool& ThreadPool::shared() {
  static ThreadPool pool([] {
    const std::size_t workers = std::max(2u, std::thread::hardware_concurrency());
    return Options{workers, workers, std::chrono::seconds(10), kSharedStandIns};
  }());
  return pool;
}

std::size_t ThreadPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void ThreadPool::post(std::function<void()> job) {
  std::vector<std::function<void()>> jobs;
  jobs.push_back(std::move(job));
  enqueue(std::move(jobs));
}

void ThreadPool::enqueue(std::vector<std::function<void()>> jobs) {
  if (jobs.empty()) return;
  std::lock_guard lock(mutex_);
  for (auto& job : jobs) jobs_.push_back(std::move(job));
  startWorkersLocked();
  // One idle worker woken per job, not all of them: a worker woken for nothing costs a wake-up
  // and a switch on both sides. Should a job find no worker now, one that is busy takes it next.
  for (std::size_t woken = 0; woken < std::min(jobs.size(), idle_); ++woken) wake_.notify_one();
}

void ThreadPool::startWorkersLocked() {
  reapLocked();
  // Queued jobs that will wait count as waiting already: their threads start all at once, not
  // one after another as each job begins to wait.
  while (jobs_.size() > idle_ + starting_ && threads_.size() < options_.workers + blocked_ + queuedToWait_ &&
         threads_.size() < options_.workers + options_.maxStandIns && !stopping_) {
    auto self = threads_.emplace(threads_.end());
    try {
      *self = std::thread([this, self] { workerLoop(self); });
    } catch (const std::system_error&) {
      threads_.erase(self);  // no thread to be had now: the running workers take the jobs
      return;
    }
    ++starting_;
  }
}

void ThreadPool::reapLocked() {
  // Threads that ended are joined here rather than by themselves; joining one that is on its
  // way out takes a moment at the most.
  for (auto& thread : exited_) thread.join();
  exited_.clear();
}

void ThreadPool::workerLoop(std::list<std::thread>::iterator self) {
  currentPool = this;
  std::unique_lock lock(mutex_);
  --starting_;
  for (;;) {
    if (!jobs_.empty()) {
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what the job holds goes before the lock is taken again
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woken = wake_.wait_for(lock, options_.idleTimeout, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (!woken && threads_.size() > options_.kept) break;
  }
  exited_.push_back(std::move(*self));
  threads_.erase(self);
  if (threads_.empty()) ended_.notify_all();
}

ThreadPool::Blocking::Blocking() : pool_(blockingDepth++ == 0 ? currentPool : nullptr) {
  if (!pool_) return;
  std::lock_guard lock(pool_->mutex_);
  ++pool_->blocked_;
  pool_->startWorkersLocked();
}

ThreadPool::Blocking::~Blocking() {
  --blockingDepth;
  if (!pool_) return;
  std::lock_guard lock(pool_->mutex_);
  --pool_->blocked_;
}

std::vector<std::exception_ptr> ThreadPool::parallelFor(std::size_t count,
                                                        const std::function<void(std::size_t)>& body) {
  if (count == 0) return {};
  auto state = startLoop(count, body);
  std::vector<std::function<void()>> tasks(count - 1, [state] { state->claimAndRun(); });
  enqueue(std::move(tasks));
  while (state->claimAndRun()) {
  }
  return state->waitForAll(false);
}

std::vector<std::exception_ptr> ThreadPool::forkEach(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return {};
  auto state = startLoop(count, body);
  std::vector<std::function<void()>> tasks;
  tasks.reserve(count - 1);
  for (std::size_t i = 1; i < count; ++i)
    tasks.push_back([this, state, i] {
      {
        std::lock_guard lock(mutex_);
        --queuedToWait_;
      }
      state->run(i);
    });
  {
    std::lock_guard lock(mutex_);
    queuedToWait_ += tasks.size();
  }
  enqueue(std::move(tasks));
  state->run(0);
  return state->waitForAll(true);
}

}  // namespace support
