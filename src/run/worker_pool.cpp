// A fixed set of threads that share out the items of one job at a time.
#include "run/worker_pool.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace pelorin {

namespace {

// Runs short enough that the threads end a job together, long enough that
// taking one costs nothing next to its items.
constexpr std::size_t kMaxRun = 8;
constexpr std::size_t kRunsPerThread = 8;

}  // namespace

WorkerPool::WorkerPool(int threads) {
  for (int w = 1; w < threads; ++w) {
    try {
      pool_.emplace_back([this, w] { serve(w); });
    } catch (const std::system_error&) {
      break;  // the system gives no more threads: work with those there are
    }
  }
}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  next_.store(count_);  // no thread begins another item
  idle_.wait(lock, [this] { return busy_ == 0; });
  stopping_ = true;
  lock.unlock();
  wake_.notify_all();
  for (std::thread& t : pool_) t.join();
}

void WorkerPool::start(std::size_t count, Work work) {
  if (pending_) finish();
  {
    std::lock_guard lock(mutex_);
    work_ = std::move(work);
    count_ = count;
    run_ = std::clamp<std::size_t>(count / (kRunsPerThread * static_cast<std::size_t>(threads())),
                                   1, kMaxRun);
    next_.store(0);
    error_ = nullptr;
    busy_ = static_cast<int>(pool_.size());
    pending_ = true;
    ++job_;
  }
  wake_.notify_all();
}

void WorkerPool::finish() {
  if (!pending_) return;
  work_on(0);
  std::exception_ptr error;
  {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return busy_ == 0; });
    pending_ = false;
    work_ = nullptr;
    error = std::exchange(error_, nullptr);
  }
  if (error) std::rethrow_exception(error);
}

void WorkerPool::serve(int worker) {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || job_ != seen; });
      if (stopping_) return;
      seen = job_;
    }
    work_on(worker);
    std::lock_guard lock(mutex_);
    if (--busy_ == 0) idle_.notify_all();
  }
}

void WorkerPool::work_on(int worker) {
  for (;;) {
    const std::size_t begin = next_.fetch_add(run_);
    if (begin >= count_) return;
    try {
      work_(worker, begin, std::min(begin + run_, count_));
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = std::current_exception();
      next_.store(count_);
      return;
    }
  }
}

}  // namespace pelorin
