#include "core/base/task_pool.hpp"

#include "core/base/threads.hpp"

namespace quorvel {

TaskPool::TaskPool() = default;

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
}

// Workers are made on demand, so a program that never runs an asynchronous command has none.
// A dialog may block a worker for minutes, so a task never waits behind a busy worker: when
// fewer workers are idle than tasks wait, a new one is made.
void TaskPool::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (idle_ < tasks_.size()) workers_.push_back(spawn_thread("async-task", [this] { work(); }));
  wake_.notify_one();
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    run_guarded("async-task", task);
    lock.lock();
  }
}

}  // namespace quorvel
