#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <queue>
#include <utility>
#include <vector>

namespace slv {

// Work for the threads of one ThreadPool loop, where a task may add further
// tasks while it runs: each thread pops tasks until none is left and none is
// running (a running one may still add some). The largest task goes first,
// which keeps the last ones to finish small. A thread that finds the queue
// empty sleeps until a task arrives or the last running one finishes.
template <typename Task, typename Smaller>
class TaskQueue {
  public:
    void push(Task task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push(std::move(task));
        }
        changed_.notify_one();
    }

    // Takes the largest task; false once all work is done or abandoned.
    // Every task taken must be handed back to finish().
    bool pop(Task& task) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return abandoned_ || !tasks_.empty() || running_ == 0; });
        if (abandoned_ || tasks_.empty()) {
            return false;
        }
        task = tasks_.top();
        tasks_.pop();
        ++running_;
        return true;
    }

    void finish() {
        bool all_done = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            all_done = --running_ == 0 && tasks_.empty();
        }
        if (all_done) {
            changed_.notify_all();
        }
    }

    // Ends the work early (a task failed): every pop() returns false.
    void abandon() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            abandoned_ = true;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::priority_queue<Task, std::vector<Task>, Smaller> tasks_;
    unsigned running_ = 0;
    bool abandoned_ = false;
};

}  // namespace slv
