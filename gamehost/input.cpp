/*
 * Implements the single keyboard and message-queue state behind the host exports. A global atomic
 * pointer registers the one live Input, and the three extern C exports read through it, answering
 * zero when none exists. A press sets a per-frame down flag and a pressed mark; the mark survives
 * frames until QueryKey of that key clears it. BeginFrame clears only the down flags and the
 * pending flag. Every member takes the one mutex.
 */
#include "gamehost/input.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host_exports.h"

namespace gamehost {
namespace {

std::atomic<Input*> g_pCurrentInput{nullptr};

constexpr std::uint16_t kPressedBit = 0x0001;
constexpr std::uint16_t kDownBit = 0x8000;

bool IsKey(int virtualKey) { return virtualKey > 0 && virtualKey <= kMaxVirtualKey; }

}  // namespace

Input::Input() {
  Input* none = nullptr;
  // The compare-exchange succeeds only while no Input is registered, so a second live Input aborts
  // instead of taking over the exports.
  if (!g_pCurrentInput.compare_exchange_strong(none, this)) {
    std::fputs("gamehost: only one Input may exist at a time\n", stderr);
    std::abort();
  }
}

Input::~Input() { g_pCurrentInput = nullptr; }

Input* Input::Current() { return g_pCurrentInput.load(); }

void Input::BeginFrame() {
  std::lock_guard<std::mutex> hold(m_Lock);
  std::memset(m_bDown, 0, sizeof m_bDown);
  m_bPending = false;
}

void Input::Press(int virtualKey) {
  if (!IsKey(virtualKey)) return;
  std::lock_guard<std::mutex> hold(m_Lock);
  m_bPressed[virtualKey] = true;
  m_bDown[virtualKey] = true;
  m_bPending = true;
}

void Input::MarkPending() {
  std::lock_guard<std::mutex> hold(m_Lock);
  m_bPending = true;
}

bool Input::Pending() const {
  std::lock_guard<std::mutex> hold(m_Lock);
  return m_bPending;
}

std::uint16_t Input::QueryKey(int virtualKey) {
  if (!IsKey(virtualKey)) return 0;
  std::lock_guard<std::mutex> hold(m_Lock);
  // Example: a key pressed in the current frame yields 0x8001; after BeginFrame, if it was never
  // queried, it yields 0x0001.
  std::uint16_t state = (m_bPressed[virtualKey] ? kPressedBit : 0) | (m_bDown[virtualKey] ? kDownBit : 0);
  m_bPressed[virtualKey] = false;
  return state;
}

bool Input::SetLayout(const std::string& name) {
  if (!IsLayoutName(name)) return false;
  std::lock_guard<std::mutex> hold(m_Lock);
  m_Layout = name;
  return true;
}

std::string Input::Layout() const {
  std::lock_guard<std::mutex> hold(m_Lock);
  return m_Layout;
}

}  // namespace gamehost

// Published beside Input so that any program that creates one also carries
// them (a host program must export them: ENABLE_EXPORTS).
extern "C" ORV_HOST_EXPORT std::uint16_t orv_host_async_key_state(int virtualKey) {
  gamehost::Input* input = gamehost::Input::Current();
  return input != nullptr ? input->QueryKey(virtualKey) : 0;
}

extern "C" ORV_HOST_EXPORT int orv_host_input_state() {
  gamehost::Input* input = gamehost::Input::Current();
  return input != nullptr && input->Pending() ? 1 : 0;
}

extern "C" ORV_HOST_EXPORT int orv_host_keyboard_layout_name(char* out, std::size_t capacity) {
  gamehost::Input* input = gamehost::Input::Current();
  if (input == nullptr || out == nullptr) return 0;
  const std::string layout = input->Layout();
  // Capacity must exceed the length to hold the NUL. Eight digits need nine bytes, and a capacity
  // of 8 returns 0 with out untouched.
  if (capacity <= layout.size()) return 0;
  std::memcpy(out, layout.c_str(), layout.size() + 1);
  return 1;
}
