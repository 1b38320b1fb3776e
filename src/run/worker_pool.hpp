// A fixed set of threads that share out the items of one job at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pelorin {

class WorkerPool {
 public:
  // work(worker, begin, end) does items [begin, end); worker (0 .. threads - 1)
  // names the thread, so that each worker's scratch is used by one thread only.
  using Work = std::function<void(int worker, std::size_t begin, std::size_t end)>;

  // `threads` working threads in all, threads < 1 meaning one; fewer when the
  // system will not start more. The thread that calls finish() is worker 0:
  // only threads - 1 are started here, so that a caller waiting for its job
  // keeps no core idle.
  explicit WorkerPool(int threads);
  // Items of a job still running that no thread has begun are dropped; the
  // threads are joined.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int threads() const { return static_cast<int>(pool_.size()) + 1; }

  // Hands items [0, count) to the started threads and returns at once; a job
  // still running is finished first. The threads take small runs of items in
  // turn, so that items of uneven cost balance.
  void start(std::size_t count, Work work);
  // The caller works on the job too and returns when every item is done. The
  // first exception thrown by a worker is rethrown here; items not begun by
  // then are dropped.
  void finish();
  void run(std::size_t count, Work work) {
    start(count, std::move(work));
    finish();
  }

 private:
  void serve(int worker);
  void work_on(int worker);

  std::vector<std::thread> pool_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a job started, or the pool ends
  std::condition_variable idle_;  // every started thread left the job
  std::uint64_t job_ = 0;         // counts the jobs started
  int busy_ = 0;                  // started threads still in the job
  bool pending_ = false;          // a job started and not finished
  bool stopping_ = false;
  Work work_;
  std::size_t count_ = 0;
  std::size_t run_ = 1;  // items taken at a time
  std::atomic<std::size_t> next_{0};
  std::exception_ptr error_;
};

}  // namespace pelorin
