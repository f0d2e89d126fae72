// The start-up preference file the desktop launcher and the launcher routes share, and the
// whole-file replacement both write their small files with.
#include "api/launch_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_db.h"

namespace {

namespace fs = std::filesystem;
using api::LaunchMode;

void write(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

TEST(LaunchPreference, LaunchModeIsBrowserOnlyForThatExactWord) {
  struct Case {
    std::string content;
    LaunchMode mode;
  } cases[] = {
      {"browser", LaunchMode::Browser},
      {"  BROWSER \n", LaunchMode::Browser},
      {"\tBrowser\r\n", LaunchMode::Browser},
      {"app", LaunchMode::App},
      {"tab", LaunchMode::App},
      {"", LaunchMode::App},
      {"browsers", LaunchMode::App},
      {"browser mode", LaunchMode::App},
      // Only the first 64 characters are read: the word falls off the end.
      {std::string(60, ' ') + "browser", LaunchMode::App},
      // ...and whatever follows them is never seen.
      {std::string(57, ' ') + "browser" + std::string(100, 'x'), LaunchMode::Browser},
  };
  for (const auto& c : cases)
    EXPECT_EQ(api::parse_launch_mode(c.content), c.mode) << "'" << c.content << "'";
}

TEST(LaunchPreference, WriteReplacesTheFileAndLeavesNoTemporary) {
  qvtest::TempDir dir;
  fs::path file = dir.path() / "launch-mode";
  write(file, "something much longer than the new content");
  api::write_file_replacing(file, "app");
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "app");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);

  EXPECT_THROW(api::write_file_replacing(dir.path() / "missing" / "launch-mode", "app"), fs::filesystem_error);
}

}  // namespace
