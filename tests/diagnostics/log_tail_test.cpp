#include "diagnostics/log_tail.h"

#include <gtest/gtest.h>

#include <fstream>

#include "diagnostics/redact.h"
#include "support/temp_db.h"

namespace {

using diagnostics::LogTail;
using diagnostics::Redactor;

std::filesystem::path write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

std::vector<std::string> messages(const LogTail& t) {
  std::vector<std::string> out;
  for (const auto& e : t.entries) out.push_back(e.message);
  return out;
}

TEST(LogTail, RecordsContinuationLinesAndTheirFields) {
  const std::string text =
      "stray line before the first header\n"
      "2026-03-02 09:00:00,001 desktop_launcher INFO Starting\r\n"
      "2026-03-02 09:00:01,002 api.frame ERROR Request failed\n"
      "Traceback (most recent call last):\n"
      "  at handler\r\n"
      "2026-03-02 09:00:02,003 db.sql DEBUG\n"
      "2026-03-02 09:00:03,004 x NOTICE not a level, so a continuation\n"
      "2026-03-02 09:00:04 missing millis, a continuation\n"
      "2026-03-02 09:00:05,005 two words INFO a logger has no blanks\n"
      "2026-03-02 09:00:06,006 core WARNING  two blanks keep one";
  qvtest::TempDir dir;
  auto file = write_file(dir.path() / "quorvin.log", text);
  LogTail t = diagnostics::read_log_tail(file, 10, 500, Redactor());
  EXPECT_TRUE(t.available);
  EXPECT_FALSE(t.truncated);
  EXPECT_EQ(t.file_name, std::optional<std::string>("quorvin.log"));
  EXPECT_EQ(t.file_bytes, std::optional<std::int64_t>(static_cast<std::int64_t>(text.size())));
  ASSERT_EQ(t.entries.size(), 4u);
  EXPECT_EQ(t.entries[0].ts, "2026-03-02T09:00:00.001");
  EXPECT_EQ(t.entries[0].logger, "desktop_launcher");
  EXPECT_EQ(t.entries[0].level, "INFO");
  EXPECT_EQ(messages(t), (std::vector<std::string>{
                             "Starting",
                             "Request failed\nTraceback (most recent call last):\n  at handler",
                             "\n2026-03-02 09:00:03,004 x NOTICE not a level, so a continuation\n"
                             "2026-03-02 09:00:04 missing millis, a continuation\n"
                             "2026-03-02 09:00:05,005 two words INFO a logger has no blanks",
                             " two blanks keep one",
                         }));
  EXPECT_EQ(t.entries[2].level, "DEBUG");
}

TEST(LogTail, LevelFirstThenTheNewestLimit) {
  std::string text = "2026-03-02 09:00:00,000 a WARNING old warning\n"
                     "2026-03-02 09:00:01,000 a ERROR the error\n"
                     "2026-03-02 09:00:01,500 a WARNING newest warning\n";
  for (int i = 0; i < 50; ++i) text += "2026-03-02 09:00:02,000 a INFO noise " + std::to_string(i) + "\n";
  qvtest::TempDir dir;
  auto file = write_file(dir.path() / "q.log", text);
  struct Case {
    int min_rank;
    std::size_t limit;
    std::vector<std::string> first_and_last;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {30, 1, {"newest warning", "newest warning"}, 1},
      {30, 5, {"old warning", "newest warning"}, 3},
      {40, 2, {"the error", "the error"}, 1},
      {50, 10, {}, 0},
      {10, 2, {"noise 48", "noise 49"}, 2},
      {20, 500, {"old warning", "noise 49"}, 53},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.min_rank) + "/" + std::to_string(c.limit));
    auto m = messages(diagnostics::read_log_tail(file, c.min_rank, c.limit, Redactor()));
    ASSERT_EQ(m.size(), c.count);
    if (c.count) {
      EXPECT_EQ(m.front(), c.first_and_last[0]);
      EXPECT_EQ(m.back(), c.first_and_last[1]);
    }
  }
}

TEST(LogTail, ABigFileIsReadFromItsLastWindowOnly) {
  qvtest::TempDir dir;
  auto line = [](int n) {
    std::string number = std::to_string(n);
    return "2026-03-02 09:00:00,000 a INFO " + std::string(8 - number.size(), '0') + number + std::string(560, 'x') + "\n";
  };
  std::string text;
  for (int n = 0; text.size() < 5u * 1024 * 1024; ++n) text += line(n);
  text += "2026-03-02 09:00:00,000 a ERROR last \xff\xfe bad bytes\n";
  auto file = write_file(dir.path() / "big.log", text);
  LogTail t = diagnostics::read_log_tail(file, 10, 2000, Redactor());
  EXPECT_TRUE(t.truncated);
  EXPECT_EQ(t.file_bytes, std::optional<std::int64_t>(static_cast<std::int64_t>(text.size())));
  // The window starts inside a line, which is dropped: the first entry is the first whole line.
  std::size_t first_whole = text.find('\n', text.size() - diagnostics::kLogWindowBytes) + 1;
  ASSERT_GT(t.entries.size(), 1000u);
  EXPECT_EQ(t.entries.front().message, text.substr(first_whole + 31, 568));
  EXPECT_EQ(t.entries.back().message, "last \xEF\xBF\xBD\xEF\xBF\xBD bad bytes");

  // A long message is capped.
  auto longer = write_file(dir.path() / "long.log", "2026-03-02 09:00:00,000 a INFO " + std::string(20000, 'y'));
  auto m = messages(diagnostics::read_log_tail(longer, 10, 10, Redactor()));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0], std::string(16383, 'y') + "…");
}

TEST(LogTail, NoFileIsUnavailable) {
  qvtest::TempDir dir;
  LogTail none = diagnostics::read_log_tail(std::nullopt, 10, 10, Redactor());
  EXPECT_FALSE(none.available);
  EXPECT_FALSE(none.file_name);
  LogTail missing = diagnostics::read_log_tail(dir.path() / "gone.log", 10, 10, Redactor());
  EXPECT_FALSE(missing.available);
  EXPECT_EQ(missing.file_name, std::optional<std::string>("gone.log"));
  EXPECT_TRUE(missing.entries.empty());
  LogTail folder = diagnostics::read_log_tail(dir.path(), 10, 10, Redactor());
  EXPECT_FALSE(folder.available);
}

TEST(Redaction, EachKindOfPrivateTextIsReplaced) {
  Redactor r({"  sk-ant-api03-STOREDKEY0123456789  ", "short", "JIRA-PAT-0123456789"},
             {"Budget talk with the board\nSecond line of the note", "tiny"}, "/home/tester");
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"key sk-ant-api03-STOREDKEY0123456789 used", "key [redacted] used"},
      {"token JIRA-PAT-0123456789, short stays", "token [redacted], short stays"},
      {"shape sk-proj-ABCDEFGHIJKLMNOPQRSTUV1234 and sk_live_0123456789abcdefXYZ", "shape [redacted] and [redacted]"},
      {"whsec_0123456789abcdefghij AKIAABCDEFGHIJKLMNOP ghp_0123456789abcdefghijABCD", "[redacted] [redacted] [redacted]"},
      {"ask-me sk-short", "ask-me sk-short"},
      {"Authorization: Bearer abc.def-123", "Authorization: Bearer [redacted]"},
      {"header 'basic dXNlcjpwYXNz', next", "header 'basic [redacted]', next"},
      {"Basically fine", "Basically fine"},
      {"proxy https://bob:hunter22@proxy.local/x", "proxy https://bob:[redacted]@proxy.local/x"},
      {"mail ann.lee+plan@example.co.uk now", "mail [redacted] now"},
      {"not a mail: a@b, user@localhost", "not a mail: a@b, user@localhost"},
      {"saved \"Budget talk with the board\" ok", "saved \"[redacted]\" ok"},
      {"line: Second line of the note.", "line: [redacted]."},
      {"tiny stays tiny", "tiny stays tiny"},
      {"open /home/tester/data/q.db and C:\\home\\tester\\x", "open ~/data/q.db and C:~\\x"},
      {"/home/testers/other stays", "/home/testers/other stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(r.redact(c.in), c.out) << c.in;
  EXPECT_EQ(Redactor().redact("plain text"), "plain text");
}

// A log line often carries a note or a secret inside JSON (a tool call's arguments), where quotes,
// backslashes and line breaks are escaped.
TEST(Redaction, PrivateTextIsFoundInItsJsonEscapedForm) {
  Redactor r({"tok\\en\"0123456789"}, {"He said \"ship it\" today\nPath C:\\plans\\q3\tdone"}, std::nullopt);
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {R"(args={"body":"He said \"ship it\" today"})", R"(args={"body":"[redacted]"})"},
      {R"(args={"body":"Path C:\\plans\\q3\tdone"})", R"(args={"body":"[redacted]"})"},
      {R"(args={"body":"He said \"ship it\" today\nPath C:\\plans\\q3\tdone"})", R"(args={"body":"[redacted]"})"},
      {R"(args={"pat":"tok\\en\"0123456789"})", R"(args={"pat":"[redacted]"})"},
      {"raw He said \"ship it\" today", "raw [redacted]"},
  };
  for (const auto& c : cases) EXPECT_EQ(r.redact(c.in), c.out) << c.in;
}

}  // namespace
