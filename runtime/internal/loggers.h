// The layer's own two loggers, installed by the module entry.
#pragma once

namespace vantor {

// Adds the debugger-output logger, then the file logger ("<module>.log"
// beside the layer's module, opened afresh) to the end of Log's chain. Each
// is a static object created on the first call; a second call adds nothing
// (the chain refuses a logger it already holds). When the layer unloads, the
// chain is emptied before the loggers are destroyed, the file logger first.
// Call on the loader's thread before any other thread logs.
void InstallLoggers();

}  // namespace vantor
