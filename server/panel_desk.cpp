/*
 * Hands panel actions from HTTP workers to the server's thread through one queue guarded by mu_.
 * Each Job is shared by the worker waiting in Submit and by Serve, and moves from kWaiting to
 * kRunning to kDone, or to kRefused when Close empties the queue; changed_ is notified after every
 * move.
 */
#include "server/panel_desk.h"

#include <algorithm>
#include <chrono>

namespace orv::server {

bool PanelDesk::Submit(const PanelAction& action, PanelAnswer* answer, int timeoutMs) {
  auto job = std::make_shared<Job>();
  job->action = action;
  std::unique_lock<std::mutex> lock(mu_);
  if (closed_ || waiting_.size() >= kPanelMaxWaiting) return false;
  waiting_.push_back(job);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const bool taken = changed_.wait_until(lock, deadline, [&] { return job->state != Job::State::kWaiting; });
  // Still kWaiting under the lock means Serve has not popped it, so it is still in the queue and
  // find cannot miss.
  if (!taken) {
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), job));
    return false;
  }
  changed_.wait(lock, [&] { return job->state == Job::State::kDone || job->state == Job::State::kRefused; });
  if (job->state == Job::State::kRefused) return false;
  *answer = std::move(job->answer);
  return true;
}

void PanelDesk::Serve(const std::function<PanelAnswer(const PanelAction&)>& run) {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Actions queued while others run are served in the same call.
      if (waiting_.empty()) return;
      job = waiting_.front();
      waiting_.pop_front();
      job->state = Job::State::kRunning;
    }
    changed_.notify_all();
    PanelAnswer answer = run(job->action);
    {
      std::lock_guard<std::mutex> lock(mu_);
      job->answer = std::move(answer);
      job->state = Job::State::kDone;
    }
    changed_.notify_all();
  }
}

void PanelDesk::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    for (const std::shared_ptr<Job>& job : waiting_) job->state = Job::State::kRefused;
    waiting_.clear();
  }
  changed_.notify_all();
}

}  // namespace orv::server
