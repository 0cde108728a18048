// The loader's choices through its POSIX twin: what it loads and in which
// order (copies of a probe library report their loading), what loader.ini
// may name, and what orvloader.log says about every file.
#include "platform/plugin_loader.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {
// Filled by orv_plugin_probe_loaded as each probe copy's constructor runs during its load, so the
// order here is the loading order; SetUp clears it.
std::vector<std::string> g_loaded;  // file names, in loading order
}  // namespace

// C linkage and default visibility make this definition match the probe's extern declaration by
// name; it receives the copy's file name, not the probe's.
extern "C" __attribute__((visibility("default"))) void orv_plugin_probe_loaded(const char* fileName) {
  g_loaded.emplace_back(fileName);
}

namespace {

namespace fs = std::filesystem;
using orv::platform::IniEntry;
using orv::platform::LoaderLog;
using orv::platform::ParseLoaderIni;
using orv::platform::PluginOutcome;
using orv::platform::RunPluginLoader;
using Lines = std::vector<std::string>;

// A game folder of its own for each test, gone afterwards.
class GameFolder : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX in place, so pattern then holds the new directory's name. The game
  // folder sits one level below root_, so a test can place a file outside it that "../" would
  // reach.
  void SetUp() override {
    char pattern[] = "/tmp/orvloader.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    folder_ = root_ / "game";
    fs::create_directory(folder_);
    // Cleared here and not per Run; the failure test calls SetUp again for each of its cases to
    // start from an empty list.
    g_loaded.clear();
  }
  // Removes root_ and all below it, including files placed outside the game folder.
  void TearDown() override { fs::remove_all(root_); }

  // The probe library under `name` in `where` (the game folder by default).
  void Library(const std::string& name, const fs::path& where = {}) {
    // An empty path picks the game folder. Other folders, even outside it, are created first so
    // copy_file has somewhere to write.
    const fs::path dir = where.empty() ? folder_ : where;
    fs::create_directories(dir);
    // ORV_PLUGIN_PROBE_PATH is given by the build. overwrite_existing lets a test copy a name
    // twice. Each copy is its own file, and its constructor reports its own name.
    fs::copy_file(ORV_PLUGIN_PROBE_PATH, dir / name, fs::copy_options::overwrite_existing);
  }
  void File(const std::string& name, const std::string& content) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // Run reads it.
    std::ofstream(folder_ / name, std::ios::binary) << content;
  }
  // Runs the loader with the log beside it, as the DLL does.
  std::vector<PluginOutcome> Run() {
    // The log lives in the game folder under kLoaderLogName, where LogLines reads it back and
    // compares it with log.Text().
    LoaderLog log((folder_ / orv::platform::kLoaderLogName).string());
    auto outcomes = RunPluginLoader(folder_.string(), &log);
    // Kept so LogLines can check the file against it after this LoaderLog is gone.
    logText_ = log.Text();
    return outcomes;
  }
  // The log file's lines, without the folder's path, so expectations read plainly.
  Lines LogLines() const {
    std::ifstream in(folder_ / orv::platform::kLoaderLogName, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, logText_) << "the file holds what was logged";
    Lines lines;
    std::size_t start = 0;
    // Splits on CR LF only: a lone LF stays inside its line. For "a\r\nb\r\n" (size 6), CR LF is
    // found at 1 (start becomes 3) and at 4 (start becomes 6). So start equals the size and the
    // end check passes; trailing text without CR LF would fail it.
    for (std::size_t end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2) {
      std::string line = all.substr(start, end - start);
      // Replaces every occurrence of the per-test folder's path, so expectations read GAME/x.asi
      // whatever name mkdtemp chose.
      for (std::size_t at; (at = line.find(folder_.string())) != std::string::npos;) {
        line.replace(at, folder_.string().size(), "GAME");
      }
      lines.push_back(line);
    }
    EXPECT_EQ(start, all.size()) << "every line ends in CR LF";
    return lines;
  }

  // root_ is the mkdtemp folder; folder_ is its game subfolder, where the loader runs.
  fs::path root_;
  fs::path folder_;
  // The log as the LoaderLog held it after the last Run.
  std::string logText_;
};

// An ELF header of a library of the other word size than this process's:
// what it cannot load.
std::string OtherWordSizeElfHeader() {
  // Picked from this build's pointer size, so a 64-bit test process gets a 32-bit header and the
  // reverse. dlopen then answers with the "wrong ELF class" text that the case table expects.
  constexpr bool kThis64 = sizeof(void*) == 8;
  std::string header(64, '\0');
  // Split in two literals because a hex escape is greedy: written as one, the E would be read into
  // the escape.
  header.replace(0, 4, "\x7f" "ELF");
  header[4] = kThis64 ? 1 : 2;  // 32-bit or 64-bit
  header[5] = 1;                // little-endian
  header[6] = 1;
  header[16] = 3;               // a shared object
  header[18] = kThis64 ? 3 : 62;  // for the i386 or the x86-64
  header[20] = 1;
  return header;
}

// rfind starting at 0 can only match at 0, so this is a prefix test.
bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// The runtime and orvclient.asi come first whatever loader.ini holds. Then ini names load in file
// order (zeta before alpha). Lines starting with ; or #, even after spaces, and blank lines are
// skipped, and spaces around a name are trimmed. other.asi is present but unnamed, so it stays
// unloaded.
TEST_F(GameFolder, LoadsTheRuntimeThenThePluginThenTheIniFilesInTheirOrder) {
  for (const char* name : {"Vantor.dll", "orvclient.asi", "zeta.asi", "alpha.asi", "other.asi"}) Library(name);
  File("loader.ini", "; further plug-ins\r\nzeta.asi\r\n\r\n   # not this one\r\n  alpha.asi  \r\n");
  const auto outcomes = Run();
  EXPECT_EQ(g_loaded, (Lines{"Vantor.dll", "orvclient.asi", "zeta.asi", "alpha.asi"}));
  ASSERT_EQ(outcomes.size(), 4u);
  for (const PluginOutcome& outcome : outcomes) EXPECT_TRUE(outcome.loaded) << outcome.name;
  EXPECT_EQ(LogLines(), (Lines{
                            "loading from GAME",
                            "Vantor.dll: loaded (GAME/Vantor.dll)",
                            "orvclient.asi: loaded (GAME/orvclient.asi)",
                            "zeta.asi: loaded (GAME/zeta.asi)",
                            "alpha.asi: loaded (GAME/alpha.asi)",
                        }));
}

// stray.asi shows that files are not picked up by their extension. The old log's line must not
// survive, since LogLines expects only this run's lines.
TEST_F(GameFolder, WithoutIniOnlyTheBuiltInFilesAndAnOldLogIsReplaced) {
  for (const char* name : {"Vantor.dll", "orvclient.asi", "stray.asi"}) Library(name);
  File(orv::platform::kLoaderLogName, "a line of the last start\r\n");
  Run();
  EXPECT_EQ(g_loaded, (Lines{"Vantor.dll", "orvclient.asi"}));
  EXPECT_EQ(LogLines(), (Lines{
                            "loading from GAME",
                            "Vantor.dll: loaded (GAME/Vantor.dll)",
                            "orvclient.asi: loaded (GAME/orvclient.asi)",
                            "loader.ini: none, no further files",
                        }));
}

TEST(LoaderIni, NamesAndRefusals) {
  // The leading three bytes must not become part of the first name, as entry 1 expects plain
  // first.asi. Entries count every physical line, blank and comment ones too, so spaced.asi is at
  // 5. The last line has no line end and is still read.
  const std::string ini =
      "\xEF\xBB\xBF"
      "first.asi\r\n"                 // 1
      "\n"                            // 2
      "# comment\n"                   // 3
      "  ; comment too\n"             // 4
      "\t spaced.asi \t\n"            // 5
      "sub/x.asi\n"                   // 6
      "sub\\x.asi\n"                  // 7
      "C:x.asi\n"                     // 8
      "..\n"                          // 9
      "a..b.asi\n"                    // 10
      "*.asi\n"                       // 11
      "plug?.asi\n"                   // 12
      "DINPUT8.DLL\n"                 // 13
      "VANTOR.dll\n"                  // 14
      "First.ASI\n"                   // 15
      "pipe|.asi\n"                   // 16
      "last.asi";                     // 17
  const std::vector<IniEntry> entries = ParseLoaderIni(ini);
  struct Expected {
    int line;
    const char* name;
    const char* refusalStart;  // empty: accepted
  };
  // Refused names are still returned as written, with their refusal text. Case is ignored when
  // names are compared: VANTOR.dll clashes with the built-in Vantor.dll, and First.ASI with
  // first.asi.
  const Expected expected[] = {
      {1, "first.asi", ""},
      {5, "spaced.asi", ""},
      {6, "sub/x.asi", "a path"},
      {7, "sub\\x.asi", "a path"},
      {8, "C:x.asi", "a path"},
      {9, "..", "\"..\""},
      {10, "a..b.asi", "\"..\""},
      {11, "*.asi", "a wildcard"},
      {12, "plug?.asi", "a wildcard"},
      {13, "DINPUT8.DLL", "the loader itself"},
      {14, "VANTOR.dll", "named before"},
      {15, "First.ASI", "named before"},
      {16, "pipe|.asi", "a character"},
      {17, "last.asi", ""},
  };
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(entries[i].line, expected[i].line);
    EXPECT_EQ(entries[i].name, expected[i].name);
    // An empty prefix would make StartsWith pass for anything, so accepted entries must have an
    // exactly empty refusal.
    if (*expected[i].refusalStart == '\0') {
      EXPECT_EQ(entries[i].refusal, "");
    } else {
      EXPECT_TRUE(StartsWith(entries[i].refusal, expected[i].refusalStart)) << entries[i].refusal;
    }
  }
  // Empty input, and input of only blank and comment lines, give no entries at all.
  EXPECT_TRUE(ParseLoaderIni("").empty());
  EXPECT_TRUE(ParseLoaderIni("\r\n# only\r\n").empty());
}

TEST_F(GameFolder, RefusedNamesAreLoggedAndNotLoadedEvenWhereTheFileExists) {
  Library("Vantor.dll");
  Library("orvclient.asi");
  Library("outside.asi", root_);
  Library("x.asi", folder_ / "sub");
  Library("x1.asi");
  File("loader.ini", "../outside.asi\nsub/x.asi\nx?.asi\nx1.asi\n");
  Run();
  EXPECT_EQ(g_loaded, (Lines{"Vantor.dll", "orvclient.asi", "x1.asi"}));
  const Lines lines = LogLines();
  // A header line, two built-ins, three refusals and x1.asi. With an ini present there is no
  // "none" line.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_TRUE(StartsWith(lines[3], "loader.ini line 1: \"../outside.asi\" refused: a path")) << lines[3];
  EXPECT_TRUE(StartsWith(lines[4], "loader.ini line 2: \"sub/x.asi\" refused: a path")) << lines[4];
  EXPECT_TRUE(StartsWith(lines[5], "loader.ini line 3: \"x?.asi\" refused: a wildcard")) << lines[5];
  EXPECT_EQ(lines[6], "x1.asi: loaded (GAME/x1.asi)");
}

// What the log says of a file that cannot be loaded; the loading goes on.
TEST_F(GameFolder, EachFailureIsLoggedWithItsReasonAndTheRestGoesOn) {
  struct Case {
    const char* what;
    std::string content;  // empty: no file
    const char* says;
    const char* systemSays;  // part of the system's own words, kept in the line
  };
  // bad.asi gets no file, a header for the other word size, text, or one byte. says checks the
  // category the line states; systemSays checks that the system's own words are kept in it.
  const Case cases[] = {
      {"missing", "", "missing: ", "No such file"},
      {"other word size", OtherWordSizeElfHeader(), "wrong architecture: ", "wrong ELF class"},
      {"text", std::string(200, 'w'), "not a library: ", "invalid ELF header"},
      {"one byte", "x", "not a library: ", "too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // TearDown then SetUp gives each case a fresh folder and an empty g_loaded within one test
    // body.
    TearDown();
    SetUp();
    Library("Vantor.dll");
    Library("orvclient.asi");
    Library("after.asi");
    // No file at all yields the missing case, through stat's failure before any dlopen.
    if (!c.content.empty()) File("bad.asi", c.content);
    File("loader.ini", "bad.asi\nafter.asi\n");
    const auto outcomes = Run();
    EXPECT_EQ(g_loaded, (Lines{"Vantor.dll", "orvclient.asi", "after.asi"}));
    ASSERT_EQ(outcomes.size(), 4u);
    // Index 2 is bad.asi; the first two are the built-ins and the last is after.asi.
    EXPECT_FALSE(outcomes[2].loaded);
    const Lines lines = LogLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(StartsWith(lines[3], std::string("bad.asi: not loaded: ") + c.says)) << lines[3];
    EXPECT_NE(lines[3].find(c.systemSays), std::string::npos) << lines[3];
    // Even a failed line names the full path it tried.
    EXPECT_NE(lines[3].find("(GAME/bad.asi)"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[4], "after.asi: loaded (GAME/after.asi)");
  }
}

// orvclient.asi exists but is never tried once Vantor.dll fails. The ini step still runs
// afterwards, so the fifth line is loader.ini's.
TEST_F(GameFolder, WithoutTheRuntimeThePluginIsNotTriedAndTheLogSaysTheGameHasNoMultiplayer) {
  Library("orvclient.asi");
  Run();
  EXPECT_TRUE(g_loaded.empty());
  const Lines lines = LogLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(StartsWith(lines[1], "Vantor.dll: not loaded: missing: ")) << lines[1];
  EXPECT_EQ(lines[2], "orvclient.asi: not loaded: it needs Vantor.dll, which did not load");
  EXPECT_EQ(lines[3], "the game starts without multiplayer");
}

TEST_F(GameFolder, AMissingPluginLeavesTheRuntimeLoadedAndSaysSo) {
  Library("Vantor.dll");
  Run();
  // The runtime stays loaded when the plug-in after it is missing.
  EXPECT_EQ(g_loaded, (Lines{"Vantor.dll"}));
  const Lines lines = LogLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(StartsWith(lines[2], "orvclient.asi: not loaded: missing: ")) << lines[2];
  EXPECT_EQ(lines[3], "the game starts without multiplayer");
}

}  // namespace

namespace {

// The forwarding's part: a system library found by name, its functions by name.
TEST(SystemLibrary, FoundByNameWithItsFunctionsOrMissingWithTheSystemsWords) {
  void* module = nullptr;
  std::string path;
  // A bare name, so dlopen searches the system's library paths; path receives the name as passed.
  const auto found = orv::platform::LoadSystemLibraryToKeep("libm.so.6", &module, &path);
  EXPECT_EQ(found.failure, orv::platform::LoadFailure::kNone) << found.systemText;
  ASSERT_NE(module, nullptr);
  EXPECT_NE(orv::platform::FunctionOf(module, "cos"), nullptr);
  EXPECT_EQ(orv::platform::FunctionOf(module, "NoSuchFunction"), nullptr);

  // dlopen's not-found text would map to kDependencyMissing; for a searched name it becomes
  // kMissing. module held libm's handle, and the failed call overwrites it with null.
  const auto missing = orv::platform::LoadSystemLibraryToKeep("liborv-no-such-library.so", &module, &path);
  EXPECT_EQ(missing.failure, orv::platform::LoadFailure::kMissing);
  EXPECT_EQ(module, nullptr);
  EXPECT_NE(missing.systemText.find("liborv-no-such-library.so"), std::string::npos) << missing.systemText;
}

}  // namespace
