// The program as the play command runs it: the two-player sample record in,
// pictures and a sheet out, exit codes as its usage says.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Both paths come from macros that the build defines.
const std::string kProgram = std::string(ORV_BUILD_DIR) + "/viewer/orvview";
const std::string kAlice = std::string(ORV_VIEWER_TESTDATA) + "/alice.jsonl";
const std::string kBob = std::string(ORV_VIEWER_TESTDATA) + "/bob.jsonl";

class Orvview : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is named by process id so parallel test runs don't clash. It is cleared first
    // in case an earlier run left it behind.
    out_ = fs::temp_directory_path() / ("orvview_test_" + std::to_string(::getpid()));
    fs::remove_all(out_);
    fs::create_directories(out_);
  }
  void TearDown() override { fs::remove_all(out_); }

  // Runs orvview with `args`; its exit code.
  int Run(const std::string& args) {
    // Both of the program's streams go to files in the scratch directory, which keeps test output
    // quiet.
    const std::string command = kProgram + " " + args + " >" + (out_ / "stdout").string() + " 2>" +
                                (out_ / "stderr").string();
    const int status = std::system(command.c_str());
    // A run killed by a signal returns -1, so it never matches an expected code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Width and height are read even when loading failed, so callers must check the returned status
  // first.
  static bool PngSize(const fs::path& path, int* width, int* height) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    const bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
    *width = cairo_image_surface_get_width(s);
    *height = cairo_image_surface_get_height(s);
    cairo_surface_destroy(s);
    return ok;
  }

  fs::path out_;
};

TEST_F(Orvview, DrawsEachPlayerAndASheetOfThemSideBySide) {
  const fs::path sheet = out_ / "sheet.png";
  // "=bob" sets the second record's caption, while alice's caption follows from its file name.
  // "last" resolves to frame 47 in both records.
  ASSERT_EQ(Run("--frames 14,last --size 320x180 --out-dir " + (out_ / "each").string() + " --sheet " +
                sheet.string() + " " + kAlice + " " + kBob + "=bob"),
            0);
  int w = 0, h = 0;
  for (const char* name : {"alice-14.png", "alice-47.png", "bob-14.png", "bob-47.png"}) {
    ASSERT_TRUE(PngSize(out_ / "each" / name, &w, &h)) << name;
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 180);
  }
  ASSERT_TRUE(PngSize(sheet, &w, &h));
  // Bounds between two and three cells wide and tall allow for captions and margins without fixing
  // their size.
  EXPECT_GT(w, 2 * 320);  // two columns
  EXPECT_LT(w, 3 * 320);
  EXPECT_GT(h, 2 * 180);  // two rows
  EXPECT_LT(h, 3 * 180);
}

TEST_F(Orvview, ExitCodesSayWhatWentWrong) {
  const std::string sheet = " --size 160x90 --sheet " + (out_ / "s.png").string() + " ";
  // A frame that is absent still yields a sheet, but the exit code is 1.
  EXPECT_EQ(Run("--frames 14,9999" + sheet + kAlice), 1);  // a frame the record lacks: a grey cell
  EXPECT_TRUE(fs::exists(out_ / "s.png"));
  EXPECT_EQ(Run(sheet + (out_ / "absent.jsonl").string()), 2);
  EXPECT_EQ(Run("--bogus" + sheet + kAlice), 2);
  EXPECT_EQ(Run("--size 160x90 --sheet " + (out_ / "no/such/dir/s.png").string() + " " + kAlice), 3);
  EXPECT_EQ(Run("--help"), 0);
}

}  // namespace
