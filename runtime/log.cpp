// The logging façade: one formatting pass per message, then the chain.
#include "vantor/log.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <cstdint>

#include "vantor/game_types.h"

#include "runtime/internal/loggers.h"
#include "runtime/logger_file.h"
#include "runtime/logger_ods.h"

GenericLogger* Log::m_pLogger = nullptr;

GenericLogger::GenericLogger() : m_pNext(nullptr) {}
GenericLogger::GenericLogger(const GenericLogger& other) : m_pNext(other.m_pNext) {}

GenericLogger& GenericLogger::operator=(const GenericLogger& other) {
  m_pNext = other.m_pNext;
  return *this;
}

GenericLogger::~GenericLogger() {}

void GenericLogger::Destroy(std::uint32_t flags) {
  this->~GenericLogger();
  if (flags & GameTypes::kDestroyFreesMemory) ::operator delete(this);
}

GenericLogger* GenericLogger::GetNext() const { return m_pNext; }
void GenericLogger::SetNext(GenericLogger* next) { m_pNext = next; }

void GenericLogger::Log(const char* level, const char* message) {
  if (m_pNext != nullptr) m_pNext->Log(level, message);
}

void GenericLogger::Debug(const char* message) { Log("DEBUG", message); }
void GenericLogger::Info(const char* message) { Log("INFO", message); }
void GenericLogger::Warn(const char* message) { Log("WARN", message); }
void GenericLogger::Error(const char* message) { Log("ERROR", message); }
void GenericLogger::Fatal(const char* message) { Log("FATAL", message); }

namespace {

// True when `target` is `first` or one of the loggers that follow it.
// `first`'s followers are known to end (checked before the chain grows).
bool IsReachableFrom(const GenericLogger* first, const GenericLogger* target) {
  for (const GenericLogger* l = first; l != nullptr; l = l->GetNext()) {
    if (l == target) return true;
  }
  return false;
}

// True when following the links from `first` comes back to a logger already
// passed (Floyd's walk: the fast pointer meets the slow one only in a loop).
bool FollowersLoop(const GenericLogger* first) {
  const GenericLogger* slow = first;
  const GenericLogger* fast = first;
  while (fast != nullptr && fast->GetNext() != nullptr) {
    slow = slow->GetNext();
    fast = fast->GetNext()->GetNext();
    if (slow == fast) return true;
  }
  return false;
}

using LevelOp = void (GenericLogger::*)(const char*);

void Dispatch(LevelOp op, const char* format, std::va_list args) {
  char message[Log::kMessageBufferSize];
  // vsnprintf cuts longer messages at kMaxMessageChars and always terminates.
  if (std::vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';
  for (GenericLogger* logger = Log::m_pLogger; logger != nullptr;) {
    GenericLogger* current = logger;
    (current->*op)(message);
    // Read the link only now: the logger may have been linked on meanwhile.
    logger = current->GetNext();
  }
}

}  // namespace

void Log::AddLogger(GenericLogger* logger) {
  if (logger == nullptr) {
    Warn("AddLogger: no logger given; nothing added");
    return;
  }
  // The chain is a plain list: a logger that is already in it, or whose
  // followers are, would close it into a loop and every later line would spin.
  if (FollowersLoop(logger)) {
    Warn("AddLogger: the logger's followers form a loop; not added");
    return;
  }
  for (GenericLogger* l = logger; l != nullptr; l = l->GetNext()) {
    if (IsReachableFrom(m_pLogger, l)) {
      Warn("AddLogger: logger already in the chain; not added");
      return;
    }
  }
  if (m_pLogger == nullptr) {
    m_pLogger = logger;
    return;
  }
  GenericLogger* last = m_pLogger;
  while (last->GetNext() != nullptr) last = last->GetNext();
  last->SetNext(logger);
}

#define VANTOR_LOG_LEVEL(Level)                \
  void Log::Level(const char* format, ...) {   \
    std::va_list args;                         \
    va_start(args, format);                    \
    Dispatch(&GenericLogger::Level, format, args); \
    va_end(args);                              \
  }

VANTOR_LOG_LEVEL(Debug)
VANTOR_LOG_LEVEL(Info)
VANTOR_LOG_LEVEL(Warn)
VANTOR_LOG_LEVEL(Error)
VANTOR_LOG_LEVEL(Fatal)

#undef VANTOR_LOG_LEVEL

namespace vantor {

namespace {

// Empties the chain before the layer's own loggers are destroyed, so a line
// logged after that (a late static destructor) is dropped rather than handed
// to a destroyed object.
struct ChainRelease {
  ~ChainRelease() { Log::m_pLogger = nullptr; }
};

}  // namespace

void InstallLoggers() {
  static LoggerODS debugOutput;
  Log::AddLogger(&debugOutput);
  static LoggerFile file;
  Log::AddLogger(&file);
  // Created last, so destroyed first.
  static ChainRelease release;
  (void)release;
}

}  // namespace vantor
