// Where the panel's requests wait for the server's thread: an HTTP worker
// hands in an action and waits for its answer; the server's loop runs every
// waiting action between passes (Serve), through the same paths as the
// console's commands. The server's thread never waits here.
//
// Threading: Submit from any thread but the server's; Serve and Close on the
// server's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orv::server {

constexpr std::size_t kPanelMaxWaiting = 32;  // actions queued at once; more are answered 503
constexpr int kPanelAnswerTimeoutMs = 5000;   // a worker gives up on the server's thread after this

struct PanelAction {
  enum class Kind { kPlayers, kBans, kKick, kBan, kUnban, kSay, kMessage, kReload };
  Kind kind = Kind::kPlayers;
  int id = -1;          // kKick, kBan, kMessage
  std::string text;     // kKick, kBan: the reason; kSay, kMessage: the line (UTF-8)
  std::string address;  // kUnban: dotted IPv4
  std::string mode;     // kReload: one game mode; empty: all
};

struct PanelAnswer {
  int status = 200;                // an HTTP status (server/panel_access.h)
  std::vector<std::string> lines;  // what the console printed, without line ends
  std::string error;               // when status is not 200: why, one line
};

class PanelDesk {
 public:
  // Queues `action` and waits for the server's thread to answer it, at most
  // timeoutMs while it waits in the queue (an action the server has begun is
  // always waited for). False, *answer untouched, when the queue is full, the
  // desk is closed, or the time ran out before the server took it (the
  // action then never runs).
  bool Submit(const PanelAction& action, PanelAnswer* answer, int timeoutMs = kPanelAnswerTimeoutMs);

  // Runs every waiting action with `run`, in the order they came.
  void Serve(const std::function<PanelAnswer(const PanelAction&)>& run);

  // Refuses every waiting action and every later one (the server stops).
  void Close();

 private:
  struct Job {
    PanelAction action;
    PanelAnswer answer;
    enum class State { kWaiting, kRunning, kDone, kRefused } state = State::kWaiting;
  };
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Job>> waiting_;
  bool closed_ = false;
};

}  // namespace orv::server
