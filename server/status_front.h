// The front door of the status endpoint: one thread accepts connections and
// reads each request head without blocking, and only a connection whose head
// is complete reaches a worker. A connection that sends slowly or nothing at
// all therefore holds a descriptor and a few bytes until its deadline, never
// a worker, so a fresh request is answered however many such connections are
// open (up to kStatusMaxHeldConnections; beyond that the oldest unfinished
// one is closed to make room, so a new request always gets in).
//
// Rules per connection: the request line and headers together must arrive
// within kStatusHeadTimeoutMs of the accept (however slowly the bytes trickle
// in) and within kStatusMaxHeadBytes; a head that is too long is answered
// with 431 and the connection closed, one that is too slow is closed. A body
// (Content-Length) of at most kStatusMaxBodyBytes is read too, for at most
// kStatusBodyTimeoutMs, and the request handed over whole (or, when the
// time runs out, with what came); a longer one is answered with 413. A head
// with a NUL byte in it is answered with 400.
//
// Ownership: owns the listening socket and every connection until it hands
// one to the head handler, which then owns that descriptor.
// Threading: Start and the destructor on one thread; the handler is called on
// the front's thread and must only queue the work (it is never called after
// the destructor returns).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orv::server {

constexpr std::size_t kStatusMaxHeadBytes = 8 * 1024;     // request line and headers together
constexpr int kStatusHeadTimeoutMs = 5000;                // from accept to the end of the head
constexpr std::size_t kStatusMaxHeldConnections = 512;    // connections the front holds at once
constexpr int kStatusDrainMs = 1000;                      // reading on after a 431, so the answer is not reset away
constexpr std::size_t kStatusMaxBodyBytes = 4 * 1024;     // a request's body (the panel's actions); more: 413
constexpr int kStatusBodyTimeoutMs = 1000;                // from the end of the head to the end of the body

class StatusFront {
 public:
  // Takes a connected socket (non-blocking) and every byte read from it so
  // far, which hold one whole request head and the body it announced, if
  // that came in time.
  using HeadHandler = std::function<void(int fd, std::string received)>;

  explicit StatusFront(HeadHandler onHead);
  ~StatusFront();  // stops the thread, closes the listener and every held connection
  StatusFront(const StatusFront&) = delete;
  StatusFront& operator=(const StatusFront&) = delete;

  // Binds bindHost (a dotted IPv4 address) and port (0: any free port) and
  // starts accepting. False, with the reason in *error, when that fails or
  // the front already started.
  bool Start(const std::string& bindHost, std::uint16_t port, std::string* error);
  // The TCP port bound; 0 before Start.
  std::uint16_t Port() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::server
