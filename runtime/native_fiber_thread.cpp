#include "vantor/native_fiber_thread.h"

#include <new>
#include <cstdint>
#include <cstddef>

#include "platform/platform.h"
#include "vantor/log.h"

namespace platform = orv::platform;

namespace {

constexpr std::size_t kDefaultFiberStack = 0;      // the process's default stack size
constexpr std::size_t kFiberWordReadBytes = 4;     // "already a fiber": the fiber word is readable

}  // namespace

NativeFiberThread* NativeFiberThread::s_pRunningFiberStep = nullptr;

NativeFiberThread::NativeFiberThread()
    : NativeThread(), m_bKillRequested(false), m_pPrimaryFiber(nullptr), m_pScriptFiber(nullptr), m_nWakeUpTime(0) {}

NativeFiberThread::NativeFiberThread(const NativeFiberThread& other)
    : NativeThread(other),
      m_bKillRequested(false),
      m_pPrimaryFiber(nullptr),
      m_pScriptFiber(nullptr),
      m_nWakeUpTime(other.m_nWakeUpTime) {}

NativeFiberThread& NativeFiberThread::operator=(const NativeFiberThread& other) {
  NativeThread::operator=(other);
  return *this;
}

NativeFiberThread::~NativeFiberThread() {
  if (!OnScriptFiber()) DeleteScriptFiber();
}

void VANTOR_THISCALL NativeFiberThread::Destroy(std::uint32_t flags) {
  this->~NativeFiberThread();
  if (flags & GameTypes::kDestroyFreesMemory) ::operator delete(this);
}

void NativeFiberThread::RunTick() {}

bool NativeFiberThread::IsThreadAlive() const { return m_Context.State != GameTypes::ThreadStateKilled; }

bool NativeFiberThread::OnScriptFiber() const {
  return m_pScriptFiber != nullptr && platform::GetCurrentFiber() == m_pScriptFiber;
}

// Signed distance, so a wake-up time on the far side of the tick count's wrap
// still lies ahead and one just before it still counts as passed.
bool NativeFiberThread::WakeUpTimePassed() const {
  return static_cast<std::int32_t>(platform::TickCountMs() - m_nWakeUpTime) > 0;
}

bool NativeFiberThread::CreateScriptFiber() {
  m_pScriptFiber = platform::CreateFiber(kDefaultFiberStack, &NativeFiberThread::FiberStart, this);
  // A new body starts at once: a wake-up time left by an earlier body of this
  // thread says nothing about this one.
  m_nWakeUpTime = platform::TickCountMs() - 1;
  return m_pScriptFiber != nullptr;
}

void NativeFiberThread::DeleteScriptFiber() {
  if (m_pScriptFiber == nullptr) return;
  platform::DeleteFiber(m_pScriptFiber);
  m_pScriptFiber = nullptr;
}

bool NativeFiberThread::SetUpFibers() {
  Log::Info("[%s] Initializing fibers", m_szName);
  void* current = platform::GetCurrentFiber();
  if (platform::IsReadableMemory(current, kFiberWordReadBytes)) {
    Log::Info("[%s] Thread is already a primary fiber", m_szName);
    m_pPrimaryFiber = current;
  } else {
    m_pPrimaryFiber = platform::ConvertThreadToFiber(nullptr);
    if (m_pPrimaryFiber == nullptr) {
      // Without a primary fiber the body could never run; end the thread
      // rather than retry on every step.
      Log::Fatal("[%s] Run() could not convert the thread into a fiber", m_szName);
      Kill();
      return false;
    }
  }
  if (!CreateScriptFiber()) {
    Log::Fatal("[%s] Run() could not create script fiber", m_szName);
    Kill();
    return false;
  }
  return true;
}

GameTypes::eThreadState VANTOR_THISCALL NativeFiberThread::Run(std::uint32_t) {
  if (m_pPrimaryFiber == nullptr && !SetUpFibers()) return m_Context.State;
  const StepFrame frame = BeginStep();
  NativeFiberThread* const savedFiberStep = s_pRunningFiberStep;
  s_pRunningFiberStep = this;
  if (m_Context.State != GameTypes::ThreadStateKilled && WakeUpTimePassed()) {
    platform::SwitchToFiber(m_pScriptFiber);
  }
  if (m_bKillRequested) {
    Log::Info("[%s] Remote kill has been requested", m_szName);
    Kill();
  }
  s_pRunningFiberStep = savedFiberStep;
  EndStep(frame);
  return m_Context.State;
}

void VANTOR_FIBER_CALL NativeFiberThread::FiberStart(void* parameter) {
  NativeFiberThread* thread = static_cast<NativeFiberThread*>(parameter);
  Log::Info("[%s] Script fiber started", thread->m_szName);
  try {
    thread->ScriptBody();
  } catch (...) {
    // An exception cannot cross into the game's stack; end the thread instead.
    Log::Error("[%s] Script body ended by an exception", thread->m_szName);
  }
  // A fiber must never return. Normally the Kill in the same Run deletes this
  // fiber; should it be resumed anyway (a subclass's Kill that does not end
  // the thread), it asks for the kill again.
  for (;;) {
    thread->m_bKillRequested = true;
    platform::SwitchToFiber(thread->m_pPrimaryFiber);
  }
}

void NativeFiberThread::Wait(std::uint32_t milliseconds) {
  if (!OnScriptFiber()) {
    Log::Fatal("[%s] Wait() called from primary fiber", m_szName);
    return;
  }
  if (milliseconds > kMaxWaitMs) milliseconds = kMaxWaitMs;
  m_nWakeUpTime = platform::TickCountMs() + milliseconds;
  platform::SwitchToFiber(m_pPrimaryFiber);
}

void NativeFiberThread::TerminateThisScript() {
  if (!OnScriptFiber()) {
    Log::Fatal("[%s] TerminateThisScript() called from primary fiber", m_szName);
    return;
  }
  Log::Info("[%s] TerminateThisScript() called", m_szName);
  m_bKillRequested = true;
  platform::SwitchToFiber(m_pPrimaryFiber);
}

void VANTOR_THISCALL NativeFiberThread::Kill() {
  if (m_pPrimaryFiber != nullptr) {
    if (platform::GetCurrentFiber() != m_pPrimaryFiber) {
      Log::Fatal("[%s] Kill() called from non-primary fiber", m_szName);
      return;
    }
    DeleteScriptFiber();
    m_pPrimaryFiber = nullptr;
    m_bKillRequested = false;
  }
  UnhookAndMarkKilled();
}

GameTypes::eThreadState VANTOR_THISCALL NativeFiberThread::Reset(std::uint32_t scriptHash, void* args,
                                                              std::uint32_t argCount) {
  if (m_pPrimaryFiber != nullptr) {
    if (platform::GetCurrentFiber() != m_pPrimaryFiber) {
      Log::Fatal("[%s] Reset() called from non-primary fiber", m_szName);
      return m_Context.State;
    }
    DeleteScriptFiber();
    if (!CreateScriptFiber()) {
      Log::Fatal("[%s] Reset() could not create script fiber", m_szName);
      Kill();
      return m_Context.State;
    }
  }
  return NativeThread::Reset(scriptHash, args, argCount);
}
