/*
 * NativeThread is a script-thread object that the game drives through its virtual-table slots:
 * Destroy, Reset, Run, Tick and Kill. When hooked, it sits in one entry of the game's thread table
 * and remembers that entry's index and the object it displaced. Kill, or destroying it while still
 * hooked, puts that object back. Run wraps the subclass's RunTick between BeginStep and EndStep.
 * These make this thread the game's active thread and s_pRunningStep, then restore both, so nested
 * steps unwind in order.
 */
#include "vantor/native_thread.h"

#include <cstring>
#include <new>
#include <cstdint>
#include <cstddef>

#include "runtime/thread_registry.h"
#include "vantor/game.h"
#include "vantor/log.h"

namespace {

constexpr const char* kDefaultName = "NativeThread";
constexpr const char* kNormalExitMessage = "Normal exit";

}  // namespace

// The thread whose Run is in progress, or null; each Run saves the previous value in its StepFrame
// and restores it on the way out.
NativeThread* NativeThread::s_pRunningStep = nullptr;

NativeThread::NativeThread() : GtaThread() {
  // The game part has no constructor of its own that clears it, and the game
  // reads ThreadId 0 as "free entry": clear everything after the table pointer.
  unsigned char* afterTable = reinterpret_cast<unsigned char*>(this) + sizeof(void*);
  std::memset(afterTable, 0, sizeof(NativeThread) - sizeof(void*));
  // The memset above also zeroed the name and the hook fields, so they are set only after it;
  // index 0 left in place would read as hooked to entry 0.
  SetName(kDefaultName);
  m_pReplacedThread = nullptr;
  m_nThreadIndex = kNotHooked;
}

NativeThread::NativeThread(const NativeThread& other)
    : GtaThread(other), m_pReplacedThread(nullptr), m_nThreadIndex(kNotHooked) {
  std::memcpy(m_szName, other.m_szName, kNameSize);
  // The base copy brought the original's ThreadId along; clearing it keeps the copy from passing
  // as the original's live thread.
  m_Context.ThreadId = 0;
}

NativeThread& NativeThread::operator=(const NativeThread& other) {
  if (this != &other) {
    // Only the base and the name are copied, so the target keeps its own ThreadId, entry index and
    // replaced object.
    const std::uint32_t ownThreadId = m_Context.ThreadId;
    GtaThread::operator=(other);
    m_Context.ThreadId = ownThreadId;
    std::memcpy(m_szName, other.m_szName, kNameSize);
  }
  return *this;
}

NativeThread::~NativeThread() {
  // Out of the registry first: a pass in progress ends before, and none
  // after it sees this thread.
  vantor::ForgetDestroyedThread(this);
  if (IsHooked()) {
    Log::Warn("[%s] Thread instance is being deleted while still hooked", m_szName);
    UnhookAndMarkKilled();
  }
}

void VANTOR_THISCALL NativeThread::Destroy(std::uint32_t flags) {
  this->~NativeThread();
  // Without that flag only the destructor runs, which suits objects whose storage the caller owns.
  if (flags & GameTypes::kDestroyFreesMemory) ::operator delete(this);
}

void NativeThread::SetName(const char* name) {
  if (name == nullptr) return;
  std::size_t length = 0;
  while (length < kNameSize - 1 && name[length] != '\0') ++length;
  std::memcpy(m_szName, name, length);
  m_szName[length] = '\0';
}

const char* NativeThread::GetName() const { return m_szName; }

bool NativeThread::IsHooked() const { return m_nThreadIndex != kNotHooked; }

void NativeThread::InitializeHook(GameTypes::GtaThread* replaced, int index, unsigned threadId) {
  m_pReplacedThread = replaced;
  m_Context.ThreadId = threadId;
  m_nThreadIndex = index;
  const unsigned hash = Game::GetInstance()->HashString(m_szName);
  // Reset hashes the name and leaves ThreadId alone, so the id set above survives it.
  Reset(hash, nullptr, 0);
  Start();
}

GameTypes::eThreadState VANTOR_THISCALL NativeThread::Reset(std::uint32_t scriptHash, void*, std::uint32_t) {
  Log::Info("[%s] Thread reset", m_szName);
  // Only these two word blocks are cleared; m_Words24 and the rest of the context keep their
  // values.
  std::memset(m_Context.m_Words0C, 0, sizeof(m_Context.m_Words0C));
  std::memset(m_Context.m_Words44, 0, sizeof(m_Context.m_Words44));
  m_Context.State = GameTypes::ThreadStateRunning;
  m_Context.ScriptHash = scriptHash;
  m_pszExitMessage = kNormalExitMessage;
  m_bResetFlag = 1;
  return GameTypes::ThreadStateRunning;
}

NativeThread::StepFrame NativeThread::BeginStep() {
  IGame* game = Game::GetInstance();
  StepFrame frame{game->GetActiveThread(), s_pRunningStep};
  game->SetActiveThread(this);
  s_pRunningStep = this;
  return frame;
}

void NativeThread::EndStep(const StepFrame& frame) {
  s_pRunningStep = frame.savedRunning;
  Game::GetInstance()->SetActiveThread(frame.savedActive);
}

GameTypes::eThreadState VANTOR_THISCALL NativeThread::Run(std::uint32_t) {
  const StepFrame frame = BeginStep();
  // A killed thread still becomes active for the frame but is not stepped.
  if (m_Context.State != GameTypes::ThreadStateKilled) RunTick();
  EndStep(frame);
  return m_Context.State;
}

GameTypes::eThreadState VANTOR_THISCALL NativeThread::Tick(std::uint32_t value) {
  // The game's own tick routine does the stepping; the state is read after it returns.
  Game::GetInstance()->TickThread(this, value);
  return m_Context.State;
}

void VANTOR_THISCALL NativeThread::Kill() { UnhookAndMarkKilled(); }

void NativeThread::UnhookAndMarkKilled() {
  Log::Info("[%s] Thread killed", m_szName);
  if (m_nThreadIndex != kNotHooked) {
    // Put the game's object back only while the entry still holds this
    // thread: anything else there is no longer ours to overwrite.
    GameThreadTable* table = Game::GetInstance()->GetThreadTable();
    // The bound check guards against a table that shrank; the identity check skips an entry
    // something else has since taken.
    if (m_nThreadIndex < table->m_nCount && table->m_pThreads[m_nThreadIndex] == this) {
      table->m_pThreads[m_nThreadIndex] = m_pReplacedThread;
    }
  }
  m_Context.State = GameTypes::ThreadStateKilled;
  // With the entry index cleared, a second Kill touches no entry and only logs and resets these
  // fields.
  m_Context.ThreadId = 0;
  m_pReplacedThread = nullptr;
  m_nThreadIndex = kNotHooked;
}

void NativeThread::Start() { Log::Info("[%s] Thread started", m_szName); }
