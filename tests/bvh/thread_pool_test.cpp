/*
 * Runs ThreadPool and TaskQueue on real threads and checks what must hold under any scheduling:
 * how often jobs ran, whether failures reach the caller, and whether workers are gone afterwards.
 * Counters are read right after run, so the tests depend on it returning only when its jobs are
 * done. In the threaded queue tests each pool job is a worker loop that pops tasks and reports
 * each completed one with finish.
 */
#include "core/bvh/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "core/bvh/task_queue.h"
#include "support/log_capture.h"

namespace slv::test {
namespace {

TEST(ThreadPool, RunsEveryIndexOnce) {
    for (const unsigned threads : {1u, 2u, 5u, 16u}) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.get_thread_count(), threads);
        // Covers no jobs at all, fewer jobs than threads, and far more jobs than threads.
        for (const size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{1000}}) {
            std::vector<std::atomic<int>> runs(count);
            pool.run(count, [&](size_t i) { ++runs[i]; });
            for (size_t i = 0; i < count; ++i) {
                EXPECT_EQ(runs[i].load(), 1)
                    << threads << " threads, index " << i << " of " << count;
            }
        }
    }
}

TEST(ThreadPool, SharesTheWorkAmongItsThreads) {
    ThreadPool pool(4);
    std::mutex mutex;
    std::set<std::thread::id> seen;
    pool.run(64, [&](size_t) {
        // Without the pause one thread could take all 64 jobs before another wakes. Alone it would
        // now need at least 128 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard<std::mutex> lock(mutex);
        seen.insert(std::this_thread::get_id());
    });
    // Asks only for a second thread, since the scheduler need not give every worker a job.
    EXPECT_GT(seen.size(), 1u);
}

TEST(ThreadPool, RethrowsTheFirstFailureAndStaysUsable) {
    ThreadPool pool(4);
    std::atomic<int> runs{0};
    EXPECT_THROW(pool.run(100,
                          [&](size_t i) {
                              ++runs;
                              if (i == 10) {
                                  throw std::runtime_error("job failed");
                              }
                          }),
                 std::runtime_error);
    // How many of the 100 jobs run besides the throwing one is left open. The second run then
    // shows that the stored failure does not carry over.
    EXPECT_GE(runs.load(), 1);
    std::atomic<int> after{0};
    pool.run(50, [&](size_t) { ++after; });
    EXPECT_EQ(after.load(), 50);
}

// Threads the starter hands out, counted while their body runs: none may be
// left once the pool is gone.
class CountingStarter {
  public:
    // fail_after is the number of starts that succeed before one throws. With -1 the comparison
    // never matches, so every start is attempted.
    explicit CountingStarter(int fail_after) : fail_after_(fail_after) {}

    ThreadPool::ThreadStarter starter() {
        // The starter and its threads keep a pointer to this object, so it must outlive the pool;
        // the tests declare it first for that reason.
        return [this](std::function<void()> body) {
            if (started_ == fail_after_) {
                // Same exception type that std::thread throws when the system cannot provide a
                // thread.
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            ++started_;
            return std::thread([this, body = std::move(body)] {
                ++running_;
                body();
                --running_;
            });
        };
    }
    int running() const { return running_.load(); }

  private:
    int fail_after_;
    int started_ = 0;
    std::atomic<int> running_{0};
};

TEST(ThreadPool, DestructionJoinsEveryWorker) {
    CountingStarter threads(-1);
    {
        // The inner scope destroys the pool before running() is read.
        ThreadPool pool(6, threads.starter());
        std::atomic<int> runs{0};
        pool.run(200, [&](size_t) { ++runs; });
        EXPECT_EQ(runs.load(), 200);
    }
    EXPECT_EQ(threads.running(), 0);
}

// A thread that cannot be started leaves the pool with the ones it has,
// after one warning; with none, the calling thread runs every job.
TEST(ThreadPool, FailingToStartThreadsFallsBackWithOneWarning) {
    struct Case {
        const char* name;
        int fail_after;
        unsigned thread_count;
    };
    // The expected count includes the calling thread: no workers give 1, two workers give 3,
    // although 8 were requested.
    const Case cases[] = {{"no worker starts", 0, 1}, {"two workers start", 2, 3}};
    for (const Case& c : cases) {
        CountingStarter threads(c.fail_after);
        // Has to exist before the pool, because the warning is expected from the constructor,
        // ahead of any run.
        LogCapture log;
        ThreadPool pool(8, threads.starter());
        EXPECT_EQ(log.count("[warning]"), 1) << c.name;
        EXPECT_EQ(log.count("Could not start worker thread"), 1) << c.name;
        EXPECT_EQ(pool.get_thread_count(), c.thread_count) << c.name;
        std::vector<std::atomic<int>> runs(100);
        pool.run(runs.size(), [&](size_t i) { ++runs[i]; });
        for (size_t i = 0; i < runs.size(); ++i) {
            ASSERT_EQ(runs[i].load(), 1) << c.name << ", index " << i;
        }
    }
}

struct Job {
    int size = 0;
};
struct SmallerJob {
    // Orders by size alone, so jobs of equal size have no defined order between them.
    bool operator()(const Job& a, const Job& b) const { return a.size < b.size; }
};

// Each job of size n > 1 adds two of size n - 1: 2^n - 1 jobs from one, all
// of them run once, spread over the pool's threads.
TEST(TaskQueue, RunsTasksThatAddTasksUntilNoneIsLeft) {
    ThreadPool pool(4);
    TaskQueue<Job, SmallerJob> queue;
    // Queued before the workers start, so none of them finds an empty queue with nothing
    // unfinished and leaves early.
    queue.push({10});
    std::atomic<int> ran{0};
    pool.run(pool.get_thread_count(), [&](size_t) {
        Job job;
        while (queue.pop(job)) {
            ++ran;
            if (job.size > 1) {
                queue.push({job.size - 1});
                queue.push({job.size - 1});
            }
            // Comes after both pushes: finishing first could leave the queue empty with no job
            // outstanding while two more were about to be added.
            queue.finish();
        }
    });
    // Sizes 10, 9, down to 1 contribute 1 + 2 + 4 + ... + 512 = 1023 jobs.
    EXPECT_EQ(ran.load(), 1023);
}

TEST(TaskQueue, HandsOutTheLargestTaskFirst) {
    TaskQueue<Job, SmallerJob> queue;
    for (const int size : {3, 9, 1, 7}) {
        queue.push({size});
    }
    std::vector<int> order;
    Job job;
    while (queue.pop(job)) {
        order.push_back(job.size);
        queue.finish();
    }
    EXPECT_EQ(order, (std::vector<int>{9, 7, 3, 1}));
}

TEST(TaskQueue, AbandonedQueueHandsOutNothing) {
    ThreadPool pool(3);
    TaskQueue<Job, SmallerJob> queue;
    for (int i = 0; i < 100; ++i) {
        queue.push({i});
    }
    std::atomic<int> ran{0};
    EXPECT_THROW(pool.run(pool.get_thread_count(),
                          [&](size_t) {
                              Job job;
                              while (queue.pop(job)) {
                                  // The atomic increment gives each worker a different value, so
                                  // exactly one of them sees 5 and throws.
                                  if (++ran == 5) {
                                      // The throwing worker never calls finish for its task, so
                                      // the queue must be abandoned first or the others could wait
                                      // for it.
                                      queue.abandon();
                                      throw std::runtime_error("task failed");
                                  }
                                  queue.finish();
                              }
                          }),
                 std::runtime_error);
    EXPECT_GE(ran.load(), 5);
    // Other workers may complete tasks they had already popped, so the count can pass 5, but the
    // remaining tasks must not all be handed out.
    EXPECT_LT(ran.load(), 100);
    Job job;
    EXPECT_FALSE(queue.pop(job));
}

}  // namespace
}  // namespace slv::test
