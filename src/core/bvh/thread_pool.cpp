#include "core/bvh/thread_pool.h"

#include <string>
#include <utility>

#include "util/logger.h"

namespace slv {

ThreadPool::ThreadPool(unsigned thread_count, const ThreadStarter& start_thread) {
    const unsigned worker_count = thread_count > 1 ? thread_count - 1 : 0;
    workers_.reserve(worker_count);
    for (unsigned i = 0; i < worker_count; ++i) {
        try {
            std::function<void()> body = [this] { work_(); };
            workers_.push_back(start_thread ? start_thread(std::move(body))
                                            : std::thread(std::move(body)));
        } catch (const std::exception& error) {
            // std::system_error when the system is out of threads, std::bad_alloc
            // when it is out of memory; either way the threads started so far
            // are all the pool gets.
            SLV_WARN("Could not start worker thread " + std::to_string(i + 1) + " of " +
                     std::to_string(worker_count) + " (" + error.what() + "); running on " +
                     std::to_string(workers_.size() + 1) + " threads");
            break;
        }
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

void ThreadPool::run(size_t count, const std::function<void(size_t)>& job) {
    if (workers_.empty() || count <= 1) {
        for (size_t i = 0; i < count; ++i) {
            job(i);
        }
        return;
    }
    Loop loop;
    loop.job = &job;
    loop.count = count;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop_ = &loop;
        ++loops_started_;
    }
    // Only as many workers as there are jobs beside the caller's are woken;
    // any other that happens to look joins too.
    if (count > workers_.size()) {
        wake_.notify_all();
    } else {
        for (size_t i = 1; i < count; ++i) {
            wake_.notify_one();
        }
    }
    take_jobs_(loop);
    std::unique_lock<std::mutex> lock(mutex_);
    // Workers that have not picked the loop up yet never will: it lives on
    // this stack frame, which the last worker to leave it lets go of.
    loop_ = nullptr;
    idle_.wait(lock, [&loop] { return loop.busy_workers == 0; });
    if (loop.failure) {
        std::rethrow_exception(loop.failure);
    }
}

void ThreadPool::work_() {
    unsigned long long loops_seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock,
                   [&] { return stopping_ || (loop_ != nullptr && loops_started_ != loops_seen); });
        if (stopping_) {
            return;
        }
        loops_seen = loops_started_;
        Loop& loop = *loop_;
        ++loop.busy_workers;
        lock.unlock();
        take_jobs_(loop);
        lock.lock();
        if (--loop.busy_workers == 0) {
            idle_.notify_all();
        }
    }
}

void ThreadPool::take_jobs_(Loop& loop) {
    for (;;) {
        const size_t index = loop.next.fetch_add(1, std::memory_order_relaxed);
        if (index >= loop.count) {
            return;
        }
        try {
            (*loop.job)(index);
        } catch (...) {
            loop.next.store(loop.count, std::memory_order_relaxed);
            std::lock_guard<std::mutex> lock(mutex_);
            if (!loop.failure) {
                loop.failure = std::current_exception();
            }
            return;
        }
    }
}

}  // namespace slv
