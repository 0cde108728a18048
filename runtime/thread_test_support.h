// What the thread, fiber and manager tests share: a recording log, a game
// stand-in bound to the layer, and calls of a thread's slots through its raw
// virtual table, as the game makes them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gamehost/game_host.h"
#include "platform/platform.h"
#include "vantor/game.h"
#include "vantor/log.h"

namespace vantor_test {

// Keeps every line as "LEVEL message". The installer thread logs too, hence the lock.
class RecordingLogger : public GenericLogger {
 public:
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Lines;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Lines.clear();
  }
  int Count(const std::string& line) const {
    int n = 0;
    for (const std::string& l : Lines()) n += l == line;
    return n;
  }
  // The lines whose level is `level`.
  std::vector<std::string> AtLevel(const std::string& level) const {
    std::vector<std::string> found;
    for (const std::string& l : Lines()) {
      if (l.compare(0, level.size() + 1, level + " ") == 0) found.push_back(l);
    }
    return found;
  }

 private:
  void Log(const char* level, const char* message) override {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Lines.push_back(std::string(level) + " " + message);
  }

  mutable std::mutex m_Lock;
  std::vector<std::string> m_Lines;
};

// The raw virtual table calls of the game (object in ECX, callee pops).
inline void* const* VirtualTable(void* object) { return *static_cast<void* const* const*>(object); }
inline void CallDestroy(void* t, std::uint32_t flags) {
  using Fn = void(VANTOR_THISCALL*)(void*, std::uint32_t);
  reinterpret_cast<Fn>(VirtualTable(t)[0])(t, flags);
}
inline std::uint32_t CallReset(void* t, std::uint32_t hash) {
  using Fn = std::uint32_t(VANTOR_THISCALL*)(void*, std::uint32_t, void*, std::uint32_t);
  return reinterpret_cast<Fn>(VirtualTable(t)[1])(t, hash, nullptr, 0);
}
inline std::uint32_t CallRun(void* t) {
  using Fn = std::uint32_t(VANTOR_THISCALL*)(void*, std::uint32_t);
  return reinterpret_cast<Fn>(VirtualTable(t)[2])(t, 0);
}
inline std::uint32_t CallTick(void* t) {
  using Fn = std::uint32_t(VANTOR_THISCALL*)(void*, std::uint32_t);
  return reinterpret_cast<Fn>(VirtualTable(t)[3])(t, gamehost::kSchedulerTickValue);
}
inline void CallKill(void* t) {
  using Fn = void(VANTOR_THISCALL*)(void*);
  reinterpret_cast<Fn>(VirtualTable(t)[4])(t);
}

// A game stand-in with the layer bound to it and the log recorded. Objects
// that may be hooked must be test-body locals, so they go before the game does.
class GameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pSavedLogger = Log::m_pLogger;
    Log::m_pLogger = &log;
  }
  void TearDown() override { Log::m_pLogger = m_pSavedLogger; }

  // One stand-in at a time: a second call replaces the first.
  void StartGame(const gamehost::HostOptions& options = gamehost::HostOptions()) {
    host.reset();
    host = std::make_unique<gamehost::GameHost>(options);
    Game::Initialize(static_cast<Game::eVersion>(options.version));
    log.Clear();
  }

  GameThreadTable* Table() const { return host->ThreadTable(); }
  GameTypes::GtaThread* Entry(int index) const { return Table()->m_pThreads[index]; }
  int IndexOf(const void* thread) const {
    for (int i = 0; i < Table()->m_nCount; ++i) {
      if (Entry(i) == thread) return i;
    }
    return -1;
  }
  std::vector<GameTypes::GtaThread*> Entries() const {
    return std::vector<GameTypes::GtaThread*>(Table()->m_pThreads, Table()->m_pThreads + Table()->m_nCount);
  }

  // Steps frames until done() holds, with a real-time bound for the layer's
  // installer thread, which looks at the game every so often on its own.
  template <class Done>
  bool FramesUntil(Done done, int boundMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (std::chrono::steady_clock::now() < deadline) {
      host->Frame();
      if (done()) return true;
      orv::platform::SleepMs(1);
    }
    return false;
  }

  RecordingLogger log;
  std::unique_ptr<gamehost::GameHost> host;

 private:
  GenericLogger* m_pSavedLogger = nullptr;
};

}  // namespace vantor_test
