// The POSIX module entry, seen through two stand-in modules: when attach and
// detach run relative to the module's static objects, and that a refused
// attach gets no detach. Also module paths of a dynamically loaded module.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {
std::vector<std::string> g_events;
}  // namespace

extern "C" __attribute__((visibility("default"))) void orv_probe_record(const char* event) {
  g_events.emplace_back(event);
}

namespace {

using Events = std::vector<std::string>;

struct EntryCase {
  const char* module;
  Events afterLoad;
  Events afterUnload;
};

TEST(ModuleEntry, AttachAfterStaticsDetachBeforeTheirDestructors) {
  // Both modules report the same events on load, because a refused attach still runs and creates
  // its local static. Only the accepting module gets "detach" at unload. In both cases "local
  // destroyed" comes before "static destroyed", since destructors run in the reverse order of
  // registration.
  const EntryCase cases[] = {
      {ORV_PROBE_OK_PATH,
       {"static constructed", "attach", "local constructed"},
       {"static constructed", "attach", "local constructed", "detach", "local destroyed", "static destroyed"}},
      {ORV_PROBE_REFUSE_PATH,
       {"static constructed", "attach", "local constructed"},
       {"static constructed", "attach", "local constructed", "local destroyed", "static destroyed"}},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.module);
    g_events.clear();
    void* module = dlopen(c.module, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    EXPECT_EQ(g_events, c.afterLoad);
    // The expectation that follows relies on dlclose running this module's destructors and exit
    // handlers right now.
    ASSERT_EQ(dlclose(module), 0);
    EXPECT_EQ(g_events, c.afterUnload);
  }
}

// DirectoryOf("/a/b/lib.so") is "/a/b" and FileOf gives "lib.so".
std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string FileOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(ModulePath, LibraryOpenedByRelativeNameIsNamedInFull) {
  const std::string modulePath = ORV_PROBE_OK_PATH;
  char expected[PATH_MAX];
  ASSERT_NE(realpath(modulePath.c_str(), expected), nullptr);
  char previous[PATH_MAX];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // Opening "./name" from the module's own folder leaves dlopen with a relative name. The check is
  // that ModulePathOfAddress still returns realpath's absolute form of that name.
  ASSERT_EQ(chdir(DirectoryOf(modulePath).c_str()), 0);
  void* module = dlopen(("./" + FileOf(modulePath)).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();

  char path[PATH_MAX];
  EXPECT_TRUE(orv::platform::ModulePathOfAddress(dlsym(module, "orv_probe_marker"), path, sizeof path));
  EXPECT_STREQ(path, expected);

  dlclose(module);
  ASSERT_EQ(chdir(previous), 0);
}

}  // namespace
