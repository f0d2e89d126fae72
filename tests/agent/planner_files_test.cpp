// Briefs read from files: plain text with bad bytes, a Word document made here (headings, lists,
// runs, tables), one that unpacks to far more than its size, and a small PDF written by hand.
#include <gtest/gtest.h>

#include "agent/planner_files.h"
#include "core/error.h"
#include "support/xlsx_fixture.h"

namespace {

namespace pl = agent::planner;

// Runs the call and hands back the message of the error it raises, so a test can compare wording.
// A call that returns normally gives "no refusal", which matches none of the expected messages and
// so fails the comparison. Exceptions other than core::Error are not caught here and fail the test
// themselves.
std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const core::Error& e) {
    EXPECT_EQ(e.kind(), core::ErrorKind::BadRequest);
    return e.what();
  }
  return "no refusal";
}

// Both XML roots need this declaration; without it the w: prefix used by the helpers below would
// be unbound and the parts would not be well-formed.
const char* kW = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// Wraps the body in the smallest package these tests need: content types, a styles part and the
// document part. The body goes in as raw XML, so callers must pass well-formed markup.
std::string docx(const std::string& body) {
  const std::string styles = std::string("<?xml version=\"1.0\"?><w:styles ") + kW +
                             "><w:style w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/></w:style>"
                             "<w:style w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/></w:style>"
                             "<w:style w:styleId=\"ListBullet\"><w:name w:val=\"List Bullet\"/></w:style></w:styles>";
  return qvtest::zip_archive({{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
                              {"word/styles.xml", styles},
                              {"word/document.xml", std::string("<?xml version=\"1.0\"?><w:document ") + kW +
                                                        "><w:body>" + body + "</w:body></w:document>"}});
}

// An empty style leaves out the whole properties element, which makes an ordinary paragraph. The
// runs are markup already built by run().
std::string para(const std::string& style, const std::string& runs) {
  std::string p = "<w:p>";
  if (!style.empty()) p += "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
  return p + runs + "</w:p>";
}
// xml:space="preserve" marks the outer spaces as significant; the tests depend on it for runs such
// as "Plain " and " and ". The text is not escaped, so an ampersand or an opening angle bracket in
// it would break the XML.
std::string run(const std::string& text, const std::string& props = "") {
  return "<w:r>" + (props.empty() ? "" : "<w:rPr>" + props + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r>";
}
std::string cell(const std::string& text) { return "<w:tc><w:p>" + run(text) + "</w:p></w:tc>"; }

// A PDF with one line of text per page and a correct cross-reference table.
std::string pdf(const std::vector<std::string>& pages) {
  // Objects are numbered by their place in this list, starting at 1: catalogue, page tree, font,
  // then two per page. Page i is object 4 + 2i and its content 5 + 2i, so adding a shared object
  // before the pages means changing those formulas and the fixed references.
  std::vector<std::string> objects;
  const std::size_t n = pages.size();
  std::string kids;
  for (std::size_t i = 0; i < n; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < n; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
    // The text lands inside a PDF literal string unescaped, so page texts must not hold
    // backslashes or unbalanced parentheses.
    const std::string stream = "BT /F1 12 Tf 72 720 Td (" + pages[i] + ") Tj ET";
    // Length counts the drawing commands alone; the line break before endstream is not part of it.
    objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
  }
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset must be taken before the object is appended, because the table points at the
    // first byte of "N 0 obj".
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // The count is one more than the objects because entry 0 heads the free list. Two pages give 7
  // objects and a count of 8.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto o : offsets) {
    char line[32];
    // Cross-reference entries are exactly 20 bytes, so the zero padding and the space before the
    // line break must both stay.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

TEST(PlannerFiles, PlainTextKeepsGoodCharactersAndReplacesBadBytes) {
  // Each pair is input and expected output. The replacement is per byte, not per broken character:
  // the cut-off sign leaves two bytes and gives two U+FFFD. The literal "a\xff" "b" is split
  // because b would otherwise be read as part of the hex escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Brief: Café ✓ 𝄞", "Brief: Café ✓ 𝄞"},
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // an overlong slash
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(pl::file_to_markdown("brief.TXT", in), out) << in;
}

TEST(PlannerFiles, WordDocumentAsMarkdown) {
  // Covers bold switched off by w:val="0", a list item and a paragraph of blanks that must vanish,
  // a pipe inside a cell that must be escaped, and a row longer than its header. The table stands
  // before "Risks" here but is expected after it, since tables follow the paragraphs in the
  // output.
  const std::string body =
      para("Heading1", run("Customer portal")) + para("", run("Plain ") + run("bold", "<w:b/>") + run(" and ") +
                                                       run("italic", "<w:i/>") + run(" and ") +
                                                       run("both", "<w:b/><w:i/>") + run(" not", "<w:b w:val=\"0\"/>")) +
      para("ListBullet", run("Login page")) + para("ListBullet", run("  ")) + para("", run("   ")) +
      "<w:tbl><w:tr>" + cell("Phase | step") + cell("Weeks") + "</w:tr><w:tr>" + cell("Build") + cell("6") +
      cell("extra") + "</w:tr></w:tbl>" + para("Heading2", run("Risks"));
  EXPECT_EQ(pl::file_to_markdown("Brief.docx", docx(body)),
            "# Customer portal\n\n"
            "Plain **bold** and _italic_ and **_both_** not\n\n"
            "- Login page\n\n"
            "## Risks\n\n"
            "| Phase \\| step | Weeks |\n| --- | --- |\n| Build | 6 | extra |");
}

TEST(PlannerFiles, DamagedOrInflatingWordDocumentsAreRefused) {
  // rfind with position 0 returns 0 only if the message starts with this text; the detail in the
  // parentheses is left open.
  EXPECT_EQ(refusal([] { pl::docx_to_markdown("not a zip at all"); }).rfind(
                "Could not open the .docx file — it may be corrupted or encrypted. (", 0),
            0u);
  // A few hundred kilobytes that unpack to more than the part limit.
  const std::string huge(pl::kDocxPartLimit + 1024, ' ');
  const std::string bomb = qvtest::zip_archive({{"word/document.xml", huge}});
  // Makes sure the archive itself is under 1 MiB, so that the refusal below is about the unpacked
  // size.
  ASSERT_LT(bomb.size(), 1u << 20);
  EXPECT_EQ(refusal([&] { pl::docx_to_markdown(bomb); }),
            "Could not open the .docx file — it may be corrupted or encrypted. (word/document.xml unpacks to more than "
            "32 MB)");
}

TEST(PlannerFiles, PdfPagesJoinedByARule) {
  EXPECT_EQ(pl::file_to_markdown("plan.pdf", pdf({"Phase one: discovery", "Phase two: build"})),
            "Phase one: discovery\n\n---\n\nPhase two: build");
  EXPECT_EQ(refusal([] { pl::pdf_to_text("%PDF-1.4 garbage"); }).rfind(
                "Could not read the PDF file — it may be corrupted or unsupported. (", 0),
            0u);
  std::string locked = pdf({"secret"});
  // Adds an Encrypt entry to the trailer. The trailer comes after the objects and the table, so
  // the recorded offsets and startxref stay right although the file grows. The 11 is the length of
  // "/Root 1 0 R".
  locked.replace(locked.find("/Root 1 0 R"), 11, "/Root 1 0 R /Encrypt << /Filter /Standard /V 1 /R 2 /O (x) /U (y) /P -4 >>");
  EXPECT_EQ(refusal([&] { pl::pdf_to_text(locked); }),
            "The PDF is encrypted/password-protected and cannot be read. Please save an unencrypted copy and try again.");
  EXPECT_EQ(refusal([] { pl::file_to_markdown("notes.rtf", "x"); }),
            "Unsupported file type '.rtf'. Please upload a .txt, .docx, or .pdf file.");
  // A name without a dot has an empty extension, which the message shows as empty quotes.
  EXPECT_EQ(refusal([] { pl::file_to_markdown("README", "x"); }),
            "Unsupported file type ''. Please upload a .txt, .docx, or .pdf file.");
}

}  // namespace
