/*
 * Checks how the launcher reads its remembered port, its launch mode and its command line. Two
 * table tests hand text and argument lists straight to the parsers, while the last test goes
 * through files in a temporary directory and so covers the way from file to value as well. Input
 * that cannot be used gives nullopt, or App for the mode file, instead of an error.
 */
#include "launcher/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_db.h"

namespace {

namespace fs = std::filesystem;
using api::LaunchMode;

void write(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

// Both ends of the range are pinned: 1024 and 65535 pass, 1023 and 70000 do not. Space around the
// number is dropped, but an inner space, a sign, a fraction or a hex prefix rejects the whole
// text.
TEST(LauncherFiles, StickyPortCountsOnlyAWholeNumberInRange) {
  struct Case {
    std::string content;
    std::optional<int> port;
  } cases[] = {
      {"8005", 8005},   {" 8005\n", 8005}, {"1024", 1024},    {"65535", 65535}, {"80", std::nullopt},
      {"abc", std::nullopt}, {"70000", std::nullopt}, {"1023", std::nullopt}, {"", std::nullopt},
      {"80 05", std::nullopt}, {"8005.0", std::nullopt}, {"-8005", std::nullopt}, {"0x1F90", std::nullopt},
      {"9999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher::parse_sticky_port(c.content), c.port) << "'" << c.content << "'";
}

// An argument must match in full, so --browser=1 chooses nothing, and unknown words between two
// modes do not disturb the last one.
TEST(LauncherFiles, CommandLineLastModeWinsAndOthersAreIgnored) {
  struct Case {
    std::vector<std::string> args;
    std::optional<LaunchMode> mode;
  } cases[] = {
      {{}, std::nullopt},
      {{"-psn_0_12345", "--foo"}, std::nullopt},
      {{"--browser"}, LaunchMode::Browser},
      {{"--app-window"}, LaunchMode::App},
      {{"--app-window", "--browser"}, LaunchMode::Browser},
      {{"--browser", "--app-window"}, LaunchMode::App},
      {{"--browser", "x", "--app-window", "y", "--browser"}, LaunchMode::Browser},
      {{"--browser=1"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher::launch_mode_from_args(c.args), c.mode);
}

TEST(LauncherFiles, MissingOrUnreadableFilesCountAsAbsent) {
  qvtest::TempDir dir;
  EXPECT_EQ(launcher::read_sticky_port(dir.path()), std::nullopt);
  EXPECT_EQ(api::read_launch_mode(dir.path()), LaunchMode::App);

  write(dir.path() / "last-port", "8007");
  write(dir.path() / "launch-mode", "browser");
  EXPECT_EQ(launcher::read_sticky_port(dir.path()), 8007);
  EXPECT_EQ(api::read_launch_mode(dir.path()), LaunchMode::Browser);

  // A directory where the file should be cannot be read as one.
  fs::remove(dir.path() / "last-port");
  fs::create_directory(dir.path() / "last-port");
  EXPECT_EQ(launcher::read_sticky_port(dir.path()), std::nullopt);
  // The file exists but holds no mode word, only 300 spaces, so the answer is the same as for a
  // missing file.
  write(dir.path() / "launch-mode", std::string(300, ' '));
  EXPECT_EQ(api::read_launch_mode(dir.path()), LaunchMode::App);
}

}  // namespace
