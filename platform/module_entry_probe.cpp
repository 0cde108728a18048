// A stand-in module for the entry's tests: its attach answers
// ORV_PROBE_ATTACH_ANSWER and creates a function-local static on first use,
// as the layer's loggers are; every step is reported to the test program.
#include "platform/module_entry.h"

extern "C" void orv_probe_record(const char* event);  // exported by the test program

namespace {

struct LocalStatic {
  LocalStatic() { orv_probe_record("local constructed"); }
  ~LocalStatic() { orv_probe_record("local destroyed"); }
};

void UseLocalStatic() { static LocalStatic local; }

}  // namespace

extern "C" bool orv_module_attach() {
  orv_probe_record("attach");
  UseLocalStatic();
  return ORV_PROBE_ATTACH_ANSWER;
}

extern "C" void orv_module_detach() { orv_probe_record("detach"); }

// A symbol the tests can find with dlsym, to ask which module holds it.
extern "C" __attribute__((visibility("default"))) void orv_probe_marker() {}
