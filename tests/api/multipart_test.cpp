// The frame's streaming multipart reader: parts and their bytes whatever the chunking, and the
// forms it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/multipart.h"

namespace {

// One part as the reader's callbacks delivered it, with the bytes of its data calls joined
// together.
struct Seen {
  std::string name, filename, content_type, bytes;
};

// Feeds `body` in pieces of `piece` bytes; returns the parts seen and whether the form was whole.
std::pair<std::vector<Seen>, bool> read(const std::string& boundary, const std::string& body, std::size_t piece) {
  std::vector<Seen> parts;
  api::MultipartReader reader(
      boundary,
      [&](const api::FormPart& p) {
        parts.push_back({p.name, p.filename, p.content_type, ""});
        return true;
      },
      [&](const char* d, std::size_t n) {
        // Relies on the reader announcing a part before handing over its bytes, as back() needs a
        // part to be there.
        parts.back().bytes.append(d, n);
        return true;
      });
  bool ok = true;
  // The last piece may be shorter: 10 bytes in pieces of 3 go in as 3, 3, 3 and 1. Feeding stops
  // at the first refusal.
  for (std::size_t at = 0; ok && at < body.size(); at += piece) ok = reader.feed(body.data() + at, std::min(piece, body.size() - at));
  // The end of the form is asked for only if all pieces were accepted. An empty body never enters
  // the loop, so finish() alone decides on it.
  return {parts, ok && reader.finish()};
}

TEST(Multipart, PartsArriveWholeHoweverTheBodyIsCut) {
  const std::string b = "XyZ";
  // A file whose bytes hold a near-delimiter, CRLFs and dashes.
  const std::string file = "line\r\n--XyX\r\n--Xy\r\n-";
  // Text before the first and after the last boundary must be skipped, header names match in lower
  // case too, and the semicolon inside the quoted filename must not end it.
  const std::string body = "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"payload\"\r\n\r\n{\"a\":1}\r\n"
                           "--XyZ\r\ncontent-disposition: form-data; name=\"files\"; filename=\"a;b.txt\"\r\n"
                           "Content-Type: text/plain\r\n\r\n" + file + "\r\n--XyZ--\r\nepilogue";
  // Runs from one byte at a time up to the whole body at once, so cuts fall inside boundaries,
  // headers and line ends.
  for (std::size_t piece = 1; piece <= body.size(); ++piece) {
    auto [parts, ok] = read(b, body, piece);
    ASSERT_TRUE(ok) << piece;
    ASSERT_EQ(parts.size(), 2u) << piece;
    EXPECT_EQ(parts[0].name, "payload");
    EXPECT_EQ(parts[0].filename, "");
    EXPECT_EQ(parts[0].bytes, "{\"a\":1}") << piece;
    EXPECT_EQ(parts[1].name, "files");
    EXPECT_EQ(parts[1].filename, "a;b.txt");
    EXPECT_EQ(parts[1].content_type, "text/plain");
    EXPECT_EQ(parts[1].bytes, file) << piece;
  }
}

TEST(Multipart, MalformedFormsAreRefused) {
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"no closing boundary", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nabc"},
      {"no disposition", "--XyZ\r\nContent-Type: text/plain\r\n\r\nabc\r\n--XyZ--\r\n"},
      {"not form-data", "--XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nabc\r\n--XyZ--\r\n"},
      {"junk after a boundary", "--XyZ!!\r\n"},
      {"empty body", ""},
  };
  // Only the verdict is compared, since parts may already have been handed over when the form
  // turns out bad.
  for (const auto& c : cases) EXPECT_FALSE(read("XyZ", c.body, 3).second) << c.what;
  EXPECT_TRUE(read("XyZ", "--XyZ--\r\n", 3).second);  // a form without parts
}

TEST(Multipart, TheBoundaryComesFromTheContentType) {
  EXPECT_EQ(api::form_boundary("multipart/form-data; boundary=----abc"), "----abc");
  // The type matches in any case, other parameters are passed over, and a quoted boundary loses
  // its quotes but keeps its semicolon.
  EXPECT_EQ(api::form_boundary("Multipart/Form-Data; charset=utf-8; boundary=\"q;1\""), "q;1");
  EXPECT_EQ(api::form_boundary("multipart/form-data"), std::nullopt);
  EXPECT_EQ(api::form_boundary("application/json; boundary=x"), std::nullopt);
}

}  // namespace
