#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace slv {

// A fixed set of worker threads that run one loop of jobs at a time together
// with the thread that hands the loop out. Workers sleep on a condition
// variable between loops; the destructor wakes and joins them all, so no
// thread outlives the pool.
//
// The BVH builder owns one, so that its threads live exactly as long as the
// BVH. A pool of its own rather than oneTBB: on the 1M-triangle sphere
// (15 threads, runs interleaved with a TBB arena doing the same loops) both
// built equally fast within the noise of a shared machine (fastest builds
// 100 ms here and 96 ms with TBB, 240 ms each on two threads), since the
// builder's loops are few and coarse and its subtrees come from a queue of
// its own; and TBB's worker threads belong to the process, not to the object
// that asked for them, so they would outlive the BVH.
class ThreadPool {
  public:
    // Starts a worker thread running `body` (std::thread by default; tests
    // pass one that fails).
    using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

    // Starts thread_count - 1 workers: the thread that calls run() is the
    // last one. If a thread cannot be started, the pool logs one warning and
    // keeps the workers it has (none: everything runs on the calling thread).
    explicit ThreadPool(unsigned thread_count, const ThreadStarter& start_thread = {});
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The workers plus the calling thread.
    unsigned get_thread_count() const { return static_cast<unsigned>(workers_.size()) + 1; }

    // Calls job(i) once for every i below count, in any order and on any of
    // the threads, and returns when every call has returned. If a job
    // throws, the indices not yet handed out are skipped and the first
    // exception is rethrown here. One loop at a time: a job must not call
    // run() on the same pool.
    void run(size_t count, const std::function<void(size_t)>& job);

  private:
    // One call of run(): the job and how far through its indices it is.
    struct Loop {
        const std::function<void(size_t)>* job = nullptr;
        size_t count = 0;
        std::atomic<size_t> next{0};
        unsigned busy_workers = 0;   // guarded by mutex_
        std::exception_ptr failure;  // guarded by mutex_
    };

    void work_();
    void take_jobs_(Loop& loop);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;  // workers: a loop was handed out, or stop
    std::condition_variable idle_;  // run(): the last worker left its loop
    Loop* loop_ = nullptr;          // the loop workers may join, if any
    unsigned long long loops_started_ = 0;
    bool stopping_ = false;
};

}  // namespace slv
