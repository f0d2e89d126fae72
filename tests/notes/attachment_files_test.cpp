// File names, types and the staged reading of uploads: the limits and the order in which they
// refuse (no database).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "notes/attachments.h"
#include "notes/text.h"

namespace {

// Runs fn and hands back the text of the core::Error it throws. Without a throw it returns a
// marker that matches no expected message, so a missing refusal fails the caller's comparison. A
// wrong kind is recorded as a failure but the message is still returned; other exception types
// pass through.
std::string refusal(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const core::Error& e) {
    EXPECT_EQ(e.kind(), core::ErrorKind::BadRequest) << e.message();
    return e.message();
  }
  return "(accepted)";
}

// The content is one repeated byte, since these tests depend on size and name only. The round
// brackets pick the vector's count-and-value constructor; braces would mean a list of elements.
notes::Upload upload(std::string name, std::size_t size, std::uint8_t fill = 'x') {
  return notes::Upload{std::move(name), std::vector<std::uint8_t>(size, fill)};
}

TEST(NoteAttachmentFiles, FileNamesAreSanitised) {
  // At 230 characters the stem alone is over the 200 limit. With ".docx", 5 characters, the stem
  // is cut to 195 so that the total is 200. An extension of 11 letters is not preserved, so that
  // name is simply cut at 200.
  const std::string long_stem(230, 'a');
  struct Case {
    const char* name;
    std::string raw;
    std::string stored;
  } cases[] = {
      {"windows path", "C:\\docs\\report.PDF", "report.PDF"},
      {"posix path", "/tmp/x/../plan.xlsx", "plan.xlsx"},
      {"only dots", "....", "attachment"},
      {"empty", "", "attachment"},
      {"blanks then dots trimmed", "  ..notes.txt.. ", "notes.txt"},
      {"quotes and line breaks dropped", "a\"b\r\nc.txt", "abc.txt"},
      {"controls, format and no-break space dropped", std::string("a\tb\x01") + "\u200B\u00A0c.md", "abc.md"},
      {"line and paragraph separators dropped", "a\u2028b\u2029c.csv", "abc.csv"},
      {"private use dropped", "a\uE000b.png", "ab.png"},
      {"plain blank kept", "my file.png", "my file.png"},
      {"decomposed to NFC", "Cafe\u0301.txt", "Caf\u00E9.txt"},
      {"invalid UTF-8 becomes a replacement character", "a\xFF.txt", "a\uFFFD.txt"},
      {"long name keeps its extension", long_stem + ".docx", std::string(195, 'a') + ".docx"},
      {"long name with an overlong extension is cut", long_stem + "." + std::string(11, 'e'),
       std::string(200, 'a')},
      {"long name without extension is cut", long_stem, std::string(200, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(notes::sanitise_filename(c.raw), c.stored) << c.name;
  // 201 + 5 = 206 characters go in; the stem shrinks to 195 and the whole comes out at exactly
  // 200.
  EXPECT_EQ(core::code_points(notes::sanitise_filename(std::string(201, 'b') + ".docx")), 200u);
  EXPECT_EQ(core::code_points(notes::sanitise_filename(std::string(230, 'a') + "\u00E9.pdf")), 200u);
}

// The blank U+0020 is the one space that counts as printable here; the no-break and ideographic
// spaces do not, nor do format, private-use and unassigned code points.
TEST(NoteAttachmentFiles, PrintableIsOneDefinition) {
  struct Case {
    char32_t cp;
    bool printable;
  } cases[] = {{U'a', true},      {U' ', true},       {U'\u00E9', true},  {U'\u4E2D', true},   {U'\U0001F600', true},
               {U'\t', false},    {U'\x7F', false},   {U'\u00AD', false}, {U'\u200B', false},  {U'\u00A0', false},
               {U'\u3000', false}, {U'\u2028', false}, {U'\u2029', false}, {U'\uE000', false},  {U'\U0010FFFD', false},
               {U'\u0378', false}};
  // The cast makes a failure print the code point as a hexadecimal number rather than as a
  // character.
  for (const auto& c : cases) EXPECT_EQ(notes::text::is_printable(c.cp), c.printable) << std::hex << static_cast<std::uint32_t>(c.cp);
}

TEST(NoteAttachmentFiles, ContentTypeComesFromTheExtensionOnly) {
  EXPECT_EQ(notes::content_type_for("report.PDF"), "application/pdf");
  EXPECT_EQ(notes::content_type_for("x.png"), "image/png");
  // Letter case in the extension is ignored.
  EXPECT_EQ(notes::content_type_for("photo.JpEg"), "image/jpeg");
  EXPECT_EQ(notes::content_type_for("deck.pptx"),
            "application/vnd.openxmlformats-officedocument.presentationml.presentation");
  EXPECT_EQ(notes::content_type_for("x.svg"), std::nullopt);
  EXPECT_EQ(notes::content_type_for("x.html"), std::nullopt);
  // Without a dot there is no extension, even when the whole name spells a known one.
  EXPECT_EQ(notes::content_type_for("png"), std::nullopt);
  // The last extension decides, so the inner ".tar" has no effect.
  EXPECT_EQ(notes::content_type_for("archive.tar.zip"), "application/zip");
}

TEST(NoteAttachmentFiles, ReadingStopsAtTheFirstLimitCrossed) {
  // The file limit is inclusive: exactly kMaxFileBytes passes, one byte more is refused below.
  auto exact = notes::read_upload(upload("big.pdf", notes::kMaxFileBytes), std::nullopt);
  EXPECT_EQ(exact.size(), notes::kMaxFileBytes);
  EXPECT_EQ(exact.content_type, "application/pdf");
  // A SHA-256 digest is 32 bytes, written here as 64 hexadecimal digits.
  EXPECT_EQ(exact.sha256.size(), 64u);
  EXPECT_EQ(refusal([] { notes::read_upload(upload("big.pdf", notes::kMaxFileBytes + 1), std::nullopt); }),
            "big.pdf: file is larger than 10 MB.");
  // The type is judged before a byte is read, on the sanitised name.
  EXPECT_EQ(refusal([] { notes::read_upload(upload("C:\\x\\evil.svg", notes::kMaxFileBytes + 1), std::nullopt); }),
            "evil.svg: unsupported file type.");
  // A budget smaller than the file refuses at the chunk that crosses it, before the file limit.
  EXPECT_EQ(refusal([] { notes::read_upload(upload("a.txt", notes::kMaxFileBytes + 1), 100); }),
            "Attachments for this note would exceed 50 MB.");
  // The budget is inclusive too: 100 bytes fit into 100.
  EXPECT_EQ(notes::read_upload(upload("a.txt", 100), 100).size(), 100u);
  // An empty file is accepted even with nothing left in the budget, and it still gets a digest,
  // that of zero bytes.
  auto empty = notes::read_upload(upload("empty.txt", 0), 0);
  EXPECT_EQ(empty.sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(NoteAttachmentFiles, UploadsAreCountedFirstThenReadAgainstTheNoteBudget) {
  {
    std::vector<notes::Upload> eleven;
    for (int i = 0; i < 11; ++i) eleven.push_back(upload(i == 0 ? "first.exe" : "f.txt", 1));
    // Eleven files fail at once: the first one's bad type is never looked at.
    EXPECT_EQ(refusal([&] { notes::read_uploads(std::move(eleven), 0); }), "Too many attachments (max 10 per note).");
  }
  {
    std::vector<notes::Upload> parts;
    parts.push_back(upload("", 5));  // a part without a file name does not count
    // Eleven parts are passed in but only these ten are named, so the count stays at the limit and
    // ten files come back.
    for (int i = 0; i < 10; ++i) parts.push_back(upload("f.txt", 1));
    EXPECT_EQ(notes::read_uploads(std::move(parts), 0).size(), 10u);
  }
  {
    // 45 MiB kept: the second 3 MiB file crosses the 50 MiB budget while it is read.
    std::vector<notes::Upload> parts;
    parts.push_back(upload("a.pdf", 3 << 20));
    // 45 + 3 = 48 MiB still fits after the first file; 48 + 3 = 51 MiB does not.
    parts.push_back(upload("b.pdf", 3 << 20));
    EXPECT_EQ(refusal([&] { notes::read_uploads(std::move(parts), 45ull << 20); }),
              "Attachments for this note would exceed 50 MB.");
  }
  {
    std::vector<notes::Upload> parts;
    // 45 + 5 = 50 MiB lands exactly on the budget and is accepted.
    parts.push_back(upload("a.pdf", 5 << 20));
    auto staged = notes::read_uploads(std::move(parts), 45ull << 20);
    ASSERT_EQ(staged.size(), 1u);
    // Both limits are met exactly: 9 kept + 1 staged = 10 files, and 50 MiB in total. The next two
    // checks push one limit over at a time, by one file and then by one byte.
    EXPECT_NO_THROW(notes::check_note_budget(staged, 9, 45ull << 20));
    EXPECT_EQ(refusal([&] { notes::check_note_budget(staged, 10, 45ull << 20); }),
              "Too many attachments (max 10 per note).");
    EXPECT_EQ(refusal([&] { notes::check_note_budget(staged, 1, (45ull << 20) + 1); }),
              "Attachments for this note would exceed 50 MB.");
  }
  {
    // Five kept plus six new: the count refuses.
    std::vector<notes::Upload> six;
    for (int i = 0; i < 6; ++i) six.push_back(upload("f.txt", 1));
    // Reading knows only the six new files, which is under ten. The total of 5 + 6 = 11 comes to
    // light in check_note_budget, so that check is needed as well as the one made while reading.
    auto staged = notes::read_uploads(std::move(six), 0);
    EXPECT_EQ(refusal([&] { notes::check_note_budget(staged, 5, 0); }), "Too many attachments (max 10 per note).");
  }
}

}  // namespace
