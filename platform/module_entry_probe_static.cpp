// Part of a stand-in module for the entry's tests: a static object with a
// load-time constructor, in a library linked ahead of the entry, as the
// layer's own statics are.
extern "C" void orv_probe_record(const char* event);  // exported by the test program

namespace {

struct Witness {
  Witness() { orv_probe_record("static constructed"); }
  ~Witness() { orv_probe_record("static destroyed"); }
};

Witness g_witness;

}  // namespace
