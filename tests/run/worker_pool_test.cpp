// Tests of the worker pool: every item done once by a worker that is never on
// two threads at once, a worker's exception at the caller, and an unfinished
// job at destruction.
#include "run/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace pelorin {
namespace {

TEST(WorkerPool, DoesEveryItemOnceWithEachWorkerOnOneThreadAtATime) {
  for (int threads : {0, 1, 2, 3, 8}) {
    WorkerPool pool(threads);
    ASSERT_EQ(pool.threads(), threads < 1 ? 1 : threads);
    for (std::size_t count : {0u, 1u, 5u, 1000u, 4099u}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " items");
      std::vector<std::atomic<int>> done(count);
      std::vector<std::atomic<int>> inside(static_cast<std::size_t>(pool.threads()));
      std::atomic<bool> overlap{false}, badWorker{false};
      pool.run(count, [&](int worker, std::size_t begin, std::size_t end) {
        if (worker < 0 || worker >= pool.threads()) {
          badWorker = true;
          return;
        }
        auto& flag = inside[static_cast<std::size_t>(worker)];
        if (flag.fetch_add(1) != 0) overlap = true;
        for (std::size_t k = begin; k < end; ++k) done[k].fetch_add(1);
        flag.fetch_sub(1);
      });
      EXPECT_FALSE(badWorker);
      EXPECT_FALSE(overlap);
      for (std::size_t k = 0; k < count; ++k) ASSERT_EQ(done[k].load(), 1) << "item " << k;
    }
  }
}

TEST(WorkerPool, RethrowsAWorkersExceptionAndStaysUsable) {
  for (int threads : {1, 2, 4}) {
    WorkerPool pool(threads);
    for (std::size_t failing : {0u, 500u, 999u}) {
      EXPECT_THROW(pool.run(1000,
                            [&](int, std::size_t begin, std::size_t end) {
                              if (failing >= begin && failing < end)
                                throw std::runtime_error("item failed");
                            }),
                   std::runtime_error)
          << threads << " threads, item " << failing;
      std::atomic<std::size_t> items{0};
      pool.run(100, [&](int, std::size_t begin, std::size_t end) { items += end - begin; });
      EXPECT_EQ(items.load(), 100u) << "the job after the failed one";
    }
  }
}

TEST(WorkerPool, EndsWithAJobStartedAndNotFinished) {
  std::atomic<std::size_t> items{0};
  {
    WorkerPool pool(3);
    pool.start(100000, [&](int, std::size_t begin, std::size_t end) { items += end - begin; });
  }  // no thread may still touch `items` or the job once the pool is gone
  EXPECT_LE(items.load(), 100000u);
  {
    WorkerPool pool(2);
    pool.start(10, [](int, std::size_t, std::size_t) { throw std::runtime_error("dropped"); });
  }  // an exception nobody asks for is dropped, not thrown from the destructor
}

TEST(WorkerPool, StartingAJobFinishesTheOneBefore) {
  WorkerPool pool(2);
  std::vector<int> first(300, 0), second(300, 0);
  pool.start(first.size(), [&](int, std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) first[k] = 1;
  });
  pool.start(second.size(), [&](int, std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) second[k] = first[k] + 1;
  });
  pool.finish();
  for (std::size_t k = 0; k < second.size(); ++k) ASSERT_EQ(second[k], 2) << k;
}

}  // namespace
}  // namespace pelorin
