// The layer's logging façade and its chain of loggers.
//
// Log formats a printf-style message once into a buffer on the caller's stack
// (at most kMaxMessageChars characters; longer messages are cut) and hands the
// text to every logger of the chain in turn. The chain is built while the
// layer attaches, before any other thread logs, and is not changed afterwards,
// so walking it takes no lock. Loggers are not owned by the chain.
#pragma once

#include <cstddef>

#include "vantor/api.h"

class VANTOR_API GenericLogger {
 public:
  GenericLogger() : m_pNext(nullptr) {}
  GenericLogger(const GenericLogger& other) = default;
  GenericLogger& operator=(const GenericLogger& other) = default;

 private:
  // slot 0: writes one line; the base passes it on to the next logger.
  virtual void Log(const char* level, const char* message);

 public:
  virtual ~GenericLogger();                     // slot 1
  virtual void Debug(const char* message);      // slot 2: Log("DEBUG", message)
  virtual void Info(const char* message);       // slot 3: Log("INFO", message)
  virtual void Warn(const char* message);       // slot 4: Log("WARN", message)
  virtual void Error(const char* message);      // slot 5: Log("ERROR", message)
  virtual void Fatal(const char* message);      // slot 6: Log("FATAL", message)

  GenericLogger* GetNext() const { return m_pNext; }
  void SetNext(GenericLogger* next) { m_pNext = next; }

 private:
  GenericLogger* m_pNext;  // next logger of the chain; not owned
};

class VANTOR_API Log {
 public:
  static constexpr std::size_t kMessageBufferSize = 512;
  static constexpr std::size_t kMaxMessageChars = kMessageBufferSize - 1;

  Log() = delete;

  // Appends logger (with the followers it already links to) to the chain.
  // Refuses a null logger and one that is already reachable from the chain.
  static void AddLogger(GenericLogger* logger);

  static void Debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void Info(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void Error(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void Fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

  static GenericLogger* m_pLogger;  // head of the chain; null while empty
};
