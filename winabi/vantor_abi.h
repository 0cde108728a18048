// The layer's exported classes as a plug-in built with Microsoft's compiler
// declares them for itself, from their descriptions alone: the members, their
// access and the order of the virtual operations, nothing of the layer's own
// headers. A plug-in that links against Vantor.dll with these declarations
// must find every member it names, and its virtual tables must line up with
// the layer's.
#pragma once

// With the import marker on the class, each declared member, including the explicit copy
// constructors and copy assignments, is resolved from the layer's DLL; the compiler does not
// generate those members in the plug-in.
#define VANTOR_IMPORT __declspec(dllimport)

class VANTOR_IMPORT GenericLogger {
 public:
  GenericLogger();
  GenericLogger(const GenericLogger& other);
  GenericLogger& operator=(const GenericLogger& other);

 private:
  // Declared ahead of the destructor, so it takes the first table entry even though it is private;
  // moving it would shift every later slot away from the layer's table.
  virtual void Log(const char* level, const char* message);  // slot 0

 public:
  // Under Microsoft's compiler this one declaration fills a single slot with the deleting
  // destructor, which is why it counts as one entry.
  virtual ~GenericLogger();                 // slot 1
  virtual void Debug(const char* message);  // slot 2
  virtual void Info(const char* message);   // slot 3
  virtual void Warn(const char* message);   // slot 4
  virtual void Error(const char* message);  // slot 5
  virtual void Fatal(const char* message);  // slot 6
  GenericLogger* GetNext();
  void SetNext(GenericLogger* next);

 private:
  // The only data after the table pointer; a derived logger's own fields start right after it, so
  // adding a member here moves them.
  GenericLogger* m_pNext;
};

class VANTOR_IMPORT Log {
 public:
  static void AddLogger(GenericLogger* logger);
  static void Debug(const char* format, ...);
  static void Info(const char* format, ...);
  static void Warn(const char* format, ...);
  static void Error(const char* format, ...);
  static void Fatal(const char* format, ...);
  static GenericLogger* m_pLogger;
};

class IGame;

class VANTOR_IMPORT Game {
 public:
  // Explicit values keep the numbers passed to Initialize the same as the layer's;
  // VersionAutoDetect is 0.
  enum eVersion { VersionAutoDetect = 0, Version101 = 1, Version102 = 2, Version103 = 3, Version104 = 4 };
  static void Initialize(eVersion version);
  static void* GetNativeAddress(const char* name);
  static void* GetGlobalAddress(unsigned index);
  static eVersion GetVersion();
  static unsigned GetBase();
  static IGame* GetInstance();
  static unsigned m_nBaseAddress;
  static eVersion m_Version;
  static IGame* m_pInstance;
};

namespace GameTypes {

// Only these two states are named; their values must match the layer's numbering.
enum eThreadState { ThreadStateRunning = 0, ThreadStateKilled = 2 };

// With 4-byte unsigned and enum members the record is 84 bytes: 12 for the three named fields,
// then 24, 32 and 16 for the arrays.
struct scrThreadContext {
  unsigned ThreadId;
  unsigned ScriptHash;
  eThreadState State;
  unsigned Opaque0C[6];
  unsigned Opaque24[8];
  unsigned Opaque44[4];
};

// Four pure operations make this abstract, so a plug-in class built on it must override Reset,
// Run, Tick and Kill.
class VANTOR_IMPORT scrThread {
 public:
  scrThread();
  scrThread(const scrThread& other);
  scrThread& operator=(const scrThread& other);
  virtual ~scrThread();                                                   // slot 0
  virtual eThreadState Reset(unsigned scriptHash, void* args, unsigned argCount) = 0;  // slot 1
  virtual eThreadState Run(unsigned value) = 0;                           // slot 2
  virtual eThreadState Tick(unsigned value) = 0;                          // slot 3
  virtual void Kill() = 0;                                                // slot 4
  scrThreadContext* GetContext();

 protected:
  scrThreadContext m_Context;
  // Keeps m_pszExitMessage at the layer's offset; its contents are never read here.
  unsigned m_Opaque58[5];
  const char* m_pszExitMessage;
};

class VANTOR_IMPORT GtaThread : public scrThread {
 public:
  GtaThread();
  GtaThread(const GtaThread& other);
  GtaThread& operator=(const GtaThread& other);
  virtual ~GtaThread();

 protected:
  // The arrays only hold space so that m_bResetFlag and later subclass fields land where the layer
  // places them.
  char m_Opaque70[24];
  unsigned m_Opaque88[3];
  unsigned char m_Opaque94[9];
  unsigned char m_bResetFlag;
  unsigned char m_Opaque9E[7];
  unsigned m_OpaqueA8[2];
};

}  // namespace GameTypes

class VANTOR_IMPORT NativeThread : public GameTypes::GtaThread {
 public:
  NativeThread();
  NativeThread(const NativeThread& other);
  NativeThread& operator=(const NativeThread& other);
  virtual ~NativeThread();  // slot 0

 protected:
  // Narrowing the access to protected does not change the slot; an override keeps its base entry.
  virtual GameTypes::eThreadState Reset(unsigned scriptHash, void* args, unsigned argCount);  // slot 1
  virtual GameTypes::eThreadState Run(unsigned value);   // slot 2
  virtual GameTypes::eThreadState Tick(unsigned value);  // slot 3

 public:
  virtual void Kill();            // slot 4
  // New virtuals are appended after the base's four, so RunTick must stay fifth and Start sixth.
  virtual void RunTick() = 0;     // slot 5
  virtual void Start();           // slot 6
  void SetName(char* name);
  const char* GetName() const;
  bool IsHooked() const;

 protected:
  void InitializeHook(GameTypes::GtaThread* replaced, int index, unsigned threadId);

  // These fields follow GtaThread's block; a derived class's members come after m_szName.
  GameTypes::GtaThread* m_pReplacedThread;
  int m_nThreadIndex;
  char m_szName[24];
};

class VANTOR_IMPORT NativeFiberThread : public NativeThread {
 public:
  NativeFiberThread();
  NativeFiberThread(const NativeFiberThread& other);
  NativeFiberThread& operator=(const NativeFiberThread& other);
  virtual ~NativeFiberThread();  // slot 0

 protected:
  virtual GameTypes::eThreadState Reset(unsigned scriptHash, void* args, unsigned argCount);  // slot 1
  virtual GameTypes::eThreadState Run(unsigned value);  // slot 2

 public:
  virtual void Kill();  // slot 4

 private:
  // Overrides the pure RunTick, so fiber-based subclasses implement ScriptBody and leave RunTick
  // alone.
  virtual void RunTick();  // slot 5

 protected:
  // Slot 7 because Start, inherited unchanged, still holds slot 6.
  virtual void ScriptBody() = 0;  // slot 7
  void Wait(unsigned milliseconds);
  void TerminateThisScript();
  bool IsThreadAlive();

 private:
  bool m_bKillRequested;
  void* m_pPrimaryFiber;
  void* m_pScriptFiber;
  unsigned m_nWakeUpTime;
};

namespace Scripting {
// Has no enumerators, so results of GetModelHash are used through a cast, as the plug-in does.
enum eModel {};
}

class VANTOR_IMPORT ScriptingHelpers {
 public:
  // Declared only so it is imported; the class has no data, and the plug-in takes its address to
  // prove the export exists.
  ScriptingHelpers& operator=(const ScriptingHelpers& other);
  static void Wait(unsigned milliseconds);
  static void TerminateThisScript();
  static Scripting::eModel GetModelHash(const char* name);
  static bool WasKeyPressed(int virtualKey);
};

class VANTOR_IMPORT VantorManager {
 public:
  VantorManager& operator=(const VantorManager& other);
  static void Initialize();
  static void Shutdown();
  static void RegisterThread(NativeThread* thread);
  static bool IsInitialized();
};
