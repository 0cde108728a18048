// The plug-in's shared record ClientState: configuration, mode flags, the
// local-state sample, the outgoing chat line, and the status line for the
// screen. The events from the receive thread travel apart, in
// client/event_queue.h.
//
// Threading: the configuration is written by the script thread before any
// network thread exists. `accepted` is one atomic flag. The sample and the
// last-sent duck, in-air states and car pose share sampleLock, so overlapping send
// passes find each change once. chatOutLine and chatState share chatLock: the
// script loop owns the line while chatState is Idle or Typing and a send pass
// claims it in state Ready. Every guard is a platform ScopedLock.
// Ownership: the locks are created with the record and freed with it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "client/screen_effects.h"
#include "platform/platform.h"
#include "protocol/car_pose.h"
#include "protocol/car_pose_timing.h"
#include "protocol/messages.h"

namespace orv::client {

constexpr std::size_t kServerHostSize = 64;  // at most 63 characters
constexpr std::size_t kPlayerNameSize = protocol::kNameFieldSize;
constexpr std::size_t kChatLineSize = 128;   // at most 127 characters
constexpr std::size_t kMaxChatLineChars = kChatLineSize - 1;
static_assert(kMaxChatLineChars == protocol::kMaxChatLineChars, "the typed line is what the server takes");

enum ChatState : int { kChatIdle = 0, kChatTyping = 1, kChatReady = 2 };

struct LocalSample {
  float localX = 0, localY = 0, localZ = 0;
  int localOnFoot = 0, localDucking = 0, localInAir = 0;
};

// The local car pose, sampled with the LocalSample only while the server took
// "car" (posed true then).
struct PoseSample {
  bool posed = false;
  protocol::CarPose pose;
  std::uint64_t sampledUs = 0;  // when it was taken, by the script loop's clock
};

// The last car pose sent on this connection: the shape the sending rule reads
// (protocol/car_pose_timing.h).
using protocol::SentPose;

struct ClientConfig {
  int serverPort = 0;
  char serverHost[kServerHostSize] = {};
  char playerName[kPlayerNameSize] = {};
};

// How the network ended multiplayer mode; the script loop tidies up after it.
enum class ModeEnd : int {
  None = 0,
  EndedByServer,   // "disconnect 999"
  ClosedByServer,  // the server closed the connection
  ConnectionLost,  // the server stopped answering, or we dropped it
};

constexpr std::size_t kNoticeSize = 128;  // a status line shown on screen, at most 127 characters

// One status line for the screen, from any thread to the script loop, which
// alone may call the game to show it. A newer line replaces one not yet shown.
class ScreenNotice {
 public:
  ScreenNotice();
  ~ScreenNotice();
  ScreenNotice(const ScreenNotice&) = delete;
  ScreenNotice& operator=(const ScreenNotice&) = delete;

  void Post(const char* line);  // cut to kNoticeSize - 1 at its first line end
  bool Take(char (&out)[kNoticeSize]);  // false when nothing waits

 private:
  platform::Mutex* lock_;
  char line_[kNoticeSize] = {};  // under lock_; empty: nothing waits
};

class ClientState {
 public:
  ClientState();
  ~ClientState();
  ClientState(const ClientState&) = delete;
  ClientState& operator=(const ClientState&) = delete;

  ClientConfig config;
  std::atomic<int> accepted{0};
  std::atomic<bool> leaving{false};
  // Set by the receive thread when it ended the mode (accepted is 0 by then);
  // the script loop takes it, deletes the characters and says why.
  std::atomic<int> modeEnd{static_cast<int>(ModeEnd::None)};
  // Posted by the receive thread before it sets modeEnd: the server's own line
  // that came with the end (its reason), or nothing.
  ScreenNotice endReason;
  ScreenNotice notice;
  // The extension's features (protocol::FeatureSet bits) that this session's
  // server offered and we took; 0 for a server that follows the base
  // protocol only. Written by the receive side when it answers the offer,
  // cleared when the mode ends and when the session stops the connection
  // (F1 again, the script's end); read by anyone.
  std::atomic<std::uint32_t> serverFeatures{0};
  // What the server's game mode wants of this player's screen (the "screen"
  // feature): written by the receive side, shown by the script loop.
  ScreenRequests screen;
  // What the game shows of it: the script thread's only (the script loop,
  // and the plug-in when the game ends its scripts and the loop's own end
  // never runs).
  ScreenEffects screenShown{screen};

  platform::Mutex* sampleLock;
  LocalSample sample;   // under sampleLock
  PoseSample poseSample;  // under sampleLock
  int sentDucking = 0;  // under sampleLock: the state of the last "duck" sent
  int sentInAir = 0;    // under sampleLock: the state at the last "jump" sent
  SentPose sentPose;    // under sampleLock: the last "ext car" sent; reset by each start
  bool poseHeldBack = false;  // under sampleLock: the last pass held a turn back for the rate

  platform::Mutex* chatLock;
  char chatOutLine[kChatLineSize] = {};  // under chatLock
  int chatState = kChatIdle;             // under chatLock

  // Figures for measurements, written by the receive side only (the receive
  // thread, or a session stepped without threads), read by anyone. Packets
  // taken, over every connection.
  std::atomic<std::uint64_t> messagesReceived{0};
  // The latest receive thread's own CPU time (a new connection's thread
  // starts again from its own), republished about every
  // kReceiveCpuPublishUs while it runs and once when it ends.
  std::atomic<std::uint64_t> receiveCpuUs{0};
  // Threads the network side has started, over every connection; written by
  // the script thread (the session), read by anyone.
  std::atomic<std::uint64_t> networkThreadsStarted{0};
};

constexpr std::uint64_t kReceiveCpuPublishUs = 20000;

}  // namespace orv::client
