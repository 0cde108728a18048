// The layer's logging façade and its chain of loggers.
//
// Log formats a printf-style message once into a buffer on the caller's stack
// (at most kMaxMessageChars characters; longer messages are cut) and hands the
// text to every logger of the chain in turn. The chain is built while the
// layer attaches, before any other thread logs, and is not changed afterwards,
// so walking it takes no lock. Loggers are not owned by the chain.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vantor/api.h"

// The virtual table is the one plug-ins built by other compilers lay out from
// the same declarations: slot 0 Log, slot 1 a single destructor entry taking
// a flags word (Microsoft's compiler gives a virtual destructor one slot, g++
// two), then the five levels. So slot 1 is spelt out as Destroy(flags) and the
// destructor itself is not virtual.
class VANTOR_API GenericLogger {
 public:
  GenericLogger();                                         // no next logger
  GenericLogger(const GenericLogger& other);               // copies the link
  GenericLogger& operator=(const GenericLogger& other);    // copies the link

 private:
  // slot 0: writes one line; the base passes it on to the next logger.
  virtual void Log(const char* level, const char* message);

 public:
  // slot 1: runs the destructor of the object's own class; bit 0 of flags
  // (GameTypes::kDestroyFreesMemory) also frees its memory with this
  // module's allocator. Subclasses override it to run their own destructor.
  virtual void Destroy(uint32_t flags);
  virtual void Debug(const char* message);      // slot 2: Log("DEBUG", message)
  virtual void Info(const char* message);       // slot 3: Log("INFO", message)
  virtual void Warn(const char* message);       // slot 4: Log("WARN", message)
  virtual void Error(const char* message);      // slot 5: Log("ERROR", message)
  virtual void Fatal(const char* message);      // slot 6: Log("FATAL", message)

  // Not virtual: see Destroy. Never delete a logger through GenericLogger*.
  ~GenericLogger();

  GenericLogger* GetNext() const;
  void SetNext(GenericLogger* next);

 private:
  GenericLogger* m_pNext;  // next logger of the chain; not owned
};

class VANTOR_API Log {
 public:
  static constexpr size_t kMessageBufferSize = 512;
  static constexpr size_t kMaxMessageChars = kMessageBufferSize - 1;

  Log() = delete;

  // Appends logger (with the followers it already links to) to the chain.
  // Refuses a null logger and one that is already reachable from the chain.
  static void AddLogger(GenericLogger* logger);

  static void Debug(const char* format, ...) VANTOR_PRINTF(1, 2);
  static void Info(const char* format, ...) VANTOR_PRINTF(1, 2);
  static void Warn(const char* format, ...) VANTOR_PRINTF(1, 2);
  static void Error(const char* format, ...) VANTOR_PRINTF(1, 2);
  static void Fatal(const char* format, ...) VANTOR_PRINTF(1, 2);

  static GenericLogger* m_pLogger;  // head of the chain; null while empty
};
