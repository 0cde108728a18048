// A UDP proxy on loopback that loses and delays datagrams, standing in for a
// poor network (this kernel has no netem). Each client address gets its own
// upstream socket, so the server sees every client apart as it would.
//
// Loss is drawn independently per datagram and per direction from a seeded
// generator; every datagram that survives is held for the same delay, so a
// direction never reorders.
//
// Threading: one thread of its own, started by Start and joined by Stop (or
// the destructor); the public calls are for the thread that owns the proxy.
// Failures: Start returns false when no socket can be bound.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace orv::net {

struct ProxyConfig {
  std::uint16_t serverPort = 0;  // where to forward, on 127.0.0.1
  double lossRatio = 0.10;       // of the datagrams in each direction
  int delayMs = 50;              // each way
  std::uint32_t seed = 1;
};

class LossyProxy {
 public:
  LossyProxy() = default;
  ~LossyProxy();
  LossyProxy(const LossyProxy&) = delete;
  LossyProxy& operator=(const LossyProxy&) = delete;

  bool Start(const ProxyConfig& config);
  // The port clients send to, on 127.0.0.1; 0 before Start.
  std::uint16_t port() const { return port_; }
  void Stop();

  std::int64_t forwarded() const { return forwarded_.load(); }
  std::int64_t lost() const { return lost_.load(); }

 private:
  void Run(int listenFd, ProxyConfig config);

  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> forwarded_{0};
  std::atomic<std::int64_t> lost_{0};
  std::thread thread_;
};

}  // namespace orv::net
