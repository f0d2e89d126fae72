// The note routes end to end on a real server: the JSON routes, the multipart saves with their
// order of refusals and limits, the hardened download, and undo of a note edit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/session.h"
#include "support/test_server.h"

namespace {

using qvtest::HttpResult;

// One part of a form as form() writes it. A part without a filename goes out as a plain text field
// even when it is named "files".
struct FormPiece {
  std::string name;
  std::string filename;  // empty: a text field
  std::string content;
  // Written only together with a filename; for a text field form() ignores it.
  std::string content_type = "application/octet-stream";
};

// Used both in the body and in the Content-Type header, which have to agree. It must not turn up
// inside a part's content, because form() does not check for that.
const std::string kBoundary = "----quorvin-test-boundary-7MA4YWxkTrZu0gW";

// Each part is a boundary line, its headers, a blank line and the content. The line end after the
// content belongs to the next boundary, so it adds nothing to the file's bytes. Names are written
// unescaped: a quote in a filename would break the header.
std::string form(const std::vector<FormPiece>& parts) {
  std::string out;
  for (const auto& p : parts) {
    out += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.filename.empty()) out += "; filename=\"" + p.filename + "\"\r\nContent-Type: " + p.content_type;
    out += "\r\n\r\n" + p.content + "\r\n";
  }
  return out + "--" + kBoundary + "--\r\n";
}

FormPiece payload(const Json& j) { return FormPiece{"payload", "", j.dump()}; }
// All files share the field name "files", so a form with several of them repeats that name.
FormPiece file(std::string name, std::string content, std::string type = "application/octet-stream") {
  return FormPiece{"files", std::move(name), std::move(content), std::move(type)};
}

// Each test gets its own fixture object and with it its own server. The server is a member, so it
// is already built when the constructor body inserts the rows.
class NotesRoutesTest : public ::testing::Test {
 protected:
  NotesRoutesTest() {
    // Parents go in before the rows that refer to them. Project 6 sits in another scenario than
    // project 5, for the requests that mix the two, and scenario 3 has no project, so its note
    // list is empty without being a 404.
    sql({"INSERT INTO scenarios (id, name) VALUES (1, 'Plan A'), (2, 'Plan B'), (3, 'Empty')",
         "INSERT INTO employees (id, name, email, scenario_id) VALUES (10, 'Ann Lee', 'ann@x', 1)",
         "INSERT INTO projects (id, name, scenario_id) VALUES (5, 'Apollo', 1), (6, 'Zeus', 2)",
         "INSERT INTO epics (id, project_id, name) VALUES (30, 5, 'Phase 1')",
         "INSERT INTO tasks (id, project_id, name, start_date, end_date) VALUES (100, 5, 'Design', '2026-03-02', "
         "'2026-03-06')"});
  }
  // Runs the statements on one session with a single commit at the end, so the rows are there
  // before the first request.
  void sql(const std::vector<std::string>& statements) {
    db::Session s(srv.app().pool());
    db::UntrackedScope u(s);
    for (const auto& q : statements) s.exec(q);
    s.commit();
  }
  // Reads the table itself instead of asking a route, so it also finds rows that no note refers to
  // any more. The table name is pasted into the SQL and has to be a plain literal.
  std::int64_t count(const std::string& table) {
    db::Session s(srv.app().pool());
    return s.query_value("SELECT COUNT(*) FROM " + table)->as_int();
  }
  HttpResult send(const std::string& method, const std::string& path, const std::vector<FormPiece>& parts,
                  const qvtest::HeaderList& headers = {}) {
    return srv.request(method, path, form(parts), headers, "multipart/form-data; boundary=" + kBoundary);
  }
  // An empty detail means that only the status is compared, as for the 422 answers. The body is
  // parsed only when the status matches, because an unexpected answer need not be JSON with a
  // detail.
  void expect(const HttpResult& r, int status, const std::string& detail) {
    EXPECT_EQ(r.status, status) << r.body;
    if (r.status == status && !detail.empty()) EXPECT_EQ(r.json()["detail"], detail) << r.body;
  }

  qvtest::TestServer srv;
};

// Follows one note from creation to deletion. The requests in between that are refused must leave
// it alone, as the final count expects an empty table.
TEST_F(NotesRoutesTest, JsonRoutesCreateListUpdateAndDelete) {
  auto created = srv.post("/api/projects/5/notes",
                          {{"title", " Kick-off "},
                           {"note_date", "2026-03-01"},
                           {"body_markdown", "With @Ann Lee"},
                           {"task_id", 100},
                           {"mentions", {{{"type", "employee"}, {"id", 10}, {"text", "Ann Lee"}}}},
                           {"estimated_cost", 12.5}});
  ASSERT_EQ(created.status, 201) << created.body;
  Json n = created.json();
  const auto id = n["id"].get<std::int64_t>();
  // Compares the whole object, so an extra key fails as well. The title comes back trimmed, the
  // category falls back to "general", linked_issue_name is the task's name, and the mention gains
  // name and exists. The creation time cannot be foreseen and is copied from the answer itself.
  EXPECT_EQ(n, (Json{{"id", id},
                     {"project_id", 5},
                     {"epic_id", nullptr},
                     {"task_id", 100},
                     {"category", "general"},
                     {"title", "Kick-off"},
                     {"note_date", "2026-03-01"},
                     {"body_markdown", "With @Ann Lee"},
                     {"linked_issue_name", "Design"},
                     {"mentions", {{{"type", "employee"}, {"id", 10}, {"text", "Ann Lee"}, {"name", "Ann Lee"}, {"exists", true}}}},
                     {"attachments", Json::array()},
                     {"risk_state", nullptr},
                     {"impact_date", nullptr},
                     {"estimated_cost", 12.5},
                     {"created_at", n["created_at"]},
                     {"updated_at", nullptr}}));
  // The comparison above holds for whatever created_at contains, even null, so its type is checked
  // here.
  EXPECT_TRUE(n["created_at"].is_string());
  const std::string path = "/api/notes/" + std::to_string(id);

  // The link cannot be moved: an epic_id on update is ignored like any undeclared key.
  auto updated = srv.put(path, {{"epic_id", 30}, {"category", "risk"}, {"body_markdown", "Nobody"}});
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.json()["task_id"], 100);
  EXPECT_EQ(updated.json()["epic_id"], nullptr);
  // The request sent no risk_state. It was null while the note was "general" and became "active"
  // with the change of category to "risk".
  EXPECT_EQ(updated.json()["risk_state"], "active");
  // The new body no longer names Ann Lee, so the stored mention goes, although the request says
  // nothing about mentions.
  EXPECT_EQ(updated.json()["mentions"], Json::array());
  EXPECT_TRUE(updated.json()["updated_at"].is_string());

  EXPECT_EQ(srv.get("/api/projects/5/notes").json().size(), 1u);
  EXPECT_EQ(srv.get("/api/notes/?scenario_id=1").json()[0]["id"], id);
  // Scenario 3 exists but holds no notes, which gives an empty list; an unknown scenario gives
  // 404, and leaving the parameter out gives 422.
  EXPECT_EQ(srv.get("/api/notes/?scenario_id=3").json(), Json::array());
  expect(srv.get("/api/notes/?scenario_id=99"), 404, "Scenario not found");
  expect(srv.get("/api/notes/"), 422, "");
  expect(srv.get("/api/projects/99/notes"), 404, "Project not found");

  expect(srv.post("/api/projects/99/notes", {{"title", "x"}}), 404, "Project not found");
  expect(srv.post("/api/projects/5/notes", {{"title", "  "}}), 400, "Title is required.");
  expect(srv.post("/api/projects/5/notes", {{"title", "x"}, {"epic_id", 30}, {"task_id", 100}}), 400,
         "A note links to an epic or a task, never both.");
  // Task 100 does exist, but under project 5. Asked for through project 6 it counts as not found.
  expect(srv.post("/api/projects/6/notes", {{"title", "x"}, {"task_id", 100}}), 404, "Task not found in this project");
  // A negative cost is answered with 422, whereas the blank title and the double link above get
  // 400 with a detail text.
  expect(srv.post("/api/projects/5/notes", {{"title", "x"}, {"estimated_cost", -1}}), 422, "");
  expect(srv.post("/api/projects/5/notes", {{"title", "x"}, {"mentions", {{{"type", "employee"}, {"id", true}, {"text", "A"}}}}}),
         422, "");
  // An explicit null is refused, while leaving the key out is fine: the update above did not send
  // note_date and succeeded.
  expect(srv.put(path, {{"note_date", nullptr}}), 400, "note_date cannot be cleared.");
  expect(srv.put("/api/notes/999", {{"title", "x"}}), 404, "Note not found");

  auto deleted = srv.del(path);
  EXPECT_EQ(deleted.status, 204);
  EXPECT_TRUE(deleted.body.empty());
  expect(srv.del(path), 404, "Note not found");
  EXPECT_EQ(count("project_notes"), 0);
}

// The order of calls matters, as each undo takes back the latest recorded step: first the edit,
// then the creation.
TEST_F(NotesRoutesTest, UndoOfANoteEditRestoresBodyAndMentions) {
  auto created = srv.post("/api/projects/5/notes",
                          {{"title", "Sync"},
                           {"body_markdown", "Ask @Ann Lee"},
                           {"mentions", {{{"type", "employee"}, {"id", 10}, {"text", "Ann Lee"}}}}});
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string path = "/api/notes/" + std::to_string(created.json()["id"].get<int>());
  // The edit removes the mention along with the text, so the undo has both to bring back.
  ASSERT_EQ(srv.put(path, {{"body_markdown", "Ask nobody"}}).json()["mentions"], Json::array());

  auto undone = srv.post("/api/scenarios/1/undo", Json::object());
  ASSERT_EQ(undone.status, 200) << undone.body;
  auto note = srv.get("/api/projects/5/notes").json()[0];
  EXPECT_EQ(note["body_markdown"], "Ask @Ann Lee");
  ASSERT_EQ(note["mentions"].size(), 1u);
  EXPECT_EQ(note["mentions"][0]["name"], "Ann Lee");

  // A save that changes only files is no undo step: the next undo removes the note itself.
  auto files_only = send("PUT", path + "/with-files", {payload(Json::object()), file("a.txt", "A")});
  ASSERT_EQ(files_only.status, 200) << files_only.body;
  // The edit has already been undone, so the creation is the latest step left. Had the save with
  // the file counted as a step, this undo would have stopped there and the note would still be
  // listed.
  ASSERT_EQ(srv.post("/api/scenarios/1/undo", Json::object()).status, 200);
  EXPECT_EQ(srv.get("/api/projects/5/notes").json(), Json::array());
}

// Several cases carry two faults at once, and the expected answer shows which check comes first.
// In turn they are the payload, the number of files, the file types and then the project.
TEST_F(NotesRoutesTest, CreateWithFilesRefusesInOrderAndLeavesNothingBehind) {
  const Json ok = {{"title", "Files"}};
  // The payload plus 1 + 10 files makes eleven, one over the limit.
  std::vector<FormPiece> eleven = {payload(ok), file("first.exe", "x")};
  for (int i = 0; i < 10; ++i) eleven.push_back(file("f.txt", "x"));
  std::vector<FormPiece> eleven_bad_payload = eleven;
  // The same eleven files with a broken payload: the answer is about the payload, so it is parsed
  // before the files are counted.
  eleven_bad_payload[0] = FormPiece{"payload", "", "{not json"};
  // The brackets balance, so only the depth of 100000 levels is at fault. A parser that calls
  // itself for each level could run out of stack on this; the expected answer is the same 400 as
  // for broken JSON.
  const std::string too_deep = "{\"title\": " + std::string(100000, '[') + std::string(100000, ']') + ", \"body\": \"x\"}";

  struct Case {
    const char* name;
    std::string path;
    std::vector<FormPiece> parts;
    int status;
    std::string detail;
  };
  // The schema case has a number for the title and a negative cost, hence "2 field error(s)": the
  // errors are counted, not reported one at a time. The .svg file sent to project 99 is refused
  // for its type, and only the .txt file sent there gets the 404.
  const std::vector<Case> cases = {
      {"payload not JSON before the file count", "/api/projects/5/notes/with-files", eleven_bad_payload, 400,
       "payload is not valid JSON."},
      {"payload nested too deeply", "/api/projects/5/notes/with-files", {FormPiece{"payload", "", too_deep}}, 400,
       "payload is not valid JSON."},
      {"payload not an object", "/api/projects/5/notes/with-files", {FormPiece{"payload", "", "[1, 2]"}}, 400,
       "payload must be a JSON object."},
      {"payload failing the body schema", "/api/projects/5/notes/with-files",
       {payload({{"title", 5}, {"estimated_cost", -2}})}, 400, "payload is not a valid note: 2 field error(s)."},
      {"eleven files before any is read", "/api/projects/5/notes/with-files", eleven, 400,
       "Too many attachments (max 10 per note)."},
      {"file type before the project", "/api/projects/99/notes/with-files", {payload(ok), file("x.svg", "<svg/>")}, 400,
       "x.svg: unsupported file type."},
      {"project after the files", "/api/projects/99/notes/with-files", {payload(ok), file("x.txt", "x")}, 404,
       "Project not found"},
      {"note fields after the files", "/api/projects/5/notes/with-files",
       {payload({{"title", ""}}), file("x.txt", "x")}, 400, "Title is required."},
      {"no payload part", "/api/projects/5/notes/with-files", {file("x.txt", "x")}, 422, ""},
  };
  for (const auto& c : cases) {
    auto r = send("POST", c.path, c.parts);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (!c.detail.empty() && r.status == c.status) EXPECT_EQ(r.json()["detail"], c.detail) << c.name;
  }
  // All three tables are counted, so a refusal after the files were read cannot have left bytes
  // behind without a note.
  EXPECT_EQ(count("project_notes"), 0);
  EXPECT_EQ(count("note_attachments"), 0);
  EXPECT_EQ(count("note_attachment_blobs"), 0);

  // A plain JSON body is no form: the payload is missing.
  EXPECT_EQ(srv.post("/api/projects/5/notes/with-files", ok).status, 422);
  // A foreign page cannot post a form.
  auto foreign = send("POST", "/api/projects/5/notes/with-files", {payload(ok)}, {{"Origin", "http://evil.example"}});
  // The same form without the Origin header would be well formed, so the refusal comes from the
  // header alone.
  EXPECT_EQ(foreign.status, 403);
}

// A form sent with chunked transfer coding (no declared length) in pieces of `piece` bytes: the
// upload guard then only has the bytes as they arrive to go by.
std::string chunked(const std::string& path, const std::string& body, std::size_t piece = 1 << 20) {
  std::string out = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" +
                    kBoundary + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each chunk is its size in hexadecimal, a line end, the bytes and another line end. With the
  // default piece, 2.5 MiB go out as chunks of 100000, 100000 and 80000.
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::size_t n = std::min(piece, body.size() - at);
    char len[32];
    std::snprintf(len, sizeof len, "%zx\r\n", n);
    out += len + body.substr(at, n) + "\r\n";
  }
  // The chunk of size zero ends the body. These are the five bytes the guard test cuts off to keep
  // a request open.
  return out + "0\r\n\r\n";
}

TEST_F(NotesRoutesTest, TheUploadGuardCountsTheRawBodyAndStopsAtTheLimit) {
  const std::string too_large = "Request body is larger than this note may hold (50 MB of attachments).";
  constexpr std::size_t kLimit = 53477376;  // 50 MiB of files and 1 MiB of headroom
  // The files' own bytes stay under the limit; with the form's framing the body is just over it.
  std::vector<FormPiece> parts = {payload({{"title", "Big"}})};
  std::size_t file_bytes = 0;
  // Each file is exactly 10 MiB, so no single one is too large. Together they make 52428800 bytes
  // and leave 1048576 below the limit.
  for (int i = 0; i < 5; ++i) {
    parts.push_back(file(std::to_string(i) + ".txt", std::string(10485760, 'a')));
    file_bytes += 10485760;
  }
  std::string body = form(parts);
  // What the form adds to the files so far: boundaries, headers and the payload text.
  const std::size_t framing = body.size() - file_bytes;
  // Fills the body up to one byte over the limit, before this part's own headers and boundary are
  // added on top.
  parts.push_back(file("last.txt", std::string(kLimit - file_bytes - framing + 1, 'b')));
  body = form(parts);
  ASSERT_GT(body.size(), kLimit);
  std::size_t decoded = 0;
  for (const auto& p : parts) decoded += p.content.size();
  // Together with the check on the body size this pins down the case: a guard that added up only
  // the contents of the parts would let this form through.
  ASSERT_LT(decoded, kLimit);
  expect(qvtest::parse_raw_response(srv.raw(chunked("/api/projects/5/notes/with-files", body), 10.0)), 413,
         too_large);

  // A far larger body is answered at the limit, while most of it is still unsent.
  const std::string head = "--" + kBoundary +
                           "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"huge.bin\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n";
  // 200 pieces of 1 MiB are nearly four times the limit of 51 MiB, so there is plenty left to send
  // when the answer is due.
  const std::size_t piece = 1 << 20, pieces = 200;
  qvtest::RawConnection conn(srv.port());
  // Atomic, because the sending thread adds to it while the test thread reads it.
  std::atomic<std::size_t> sent{0};
  // Sending needs a thread of its own: the answer has to be read while the body is still on its
  // way, and a single thread would start reading only after its last send.
  std::thread sender([&] {
    // The piece size equals the head's length, so the head goes out as one chunk.
    std::string first = chunked("/api/projects/5/notes/with-files", head, head.size());
    first.resize(first.size() - 5);  // no last chunk yet
    if (!conn.send(first)) return;
    char len[32];
    std::snprintf(len, sizeof len, "%zx\r\n", piece);
    const std::string chunk = len + std::string(piece, 'x') + "\r\n";
    for (std::size_t i = 0; i < pieces; ++i) {
      // The server may hang up once it has answered, so a failed send simply ends the thread.
      if (!conn.send(chunk)) return;
      sent += piece;
    }
    conn.send("0\r\n\r\n");
  });
  auto answer = qvtest::parse_raw_response(conn.read("}"));
  // Taken before the shutdown and the join, as the sender may go on counting until then.
  const std::size_t sent_when_answered = sent.load();
  // Comes before the join, so that a sender still blocked in a send returns; otherwise the join
  // could wait for it without end.
  conn.shutdown();
  sender.join();
  expect(answer, 413, too_large);
  // The bound is 100 MiB and not the exact limit, because bytes count as sent once send() returns,
  // even if they still sit in socket buffers.
  EXPECT_LT(sent_when_answered, pieces * piece / 2);
  EXPECT_EQ(count("project_notes"), 0);
}

TEST_F(NotesRoutesTest, FilesAreStoredByExtensionAndDownloadedSafely) {
  // The first name carries a Windows path and an upper-case extension, and both files claim to be
  // text/html. The third piece has no filename, so it is a text field and becomes no attachment.
  auto r = send("POST", "/api/projects/5/notes/with-files",
                {payload({{"title", "Report"}}), file("C:\\docs\\Q1 report \u00FC.PDF", "%PDF-1.4 body", "text/html"),
                 file("x.png", "\x89PNG", "text/html"), FormPiece{"files", "", "ignored"}});
  ASSERT_EQ(r.status, 201) << r.body;
  Json n = r.json();
  ASSERT_EQ(n["attachments"].size(), 2u);
  EXPECT_EQ(n["attachments"][0]["filename"], "Q1 report \u00FC.PDF");
  // The type follows from the extension, whatever its case, and not from what the client declared.
  EXPECT_EQ(n["attachments"][0]["content_type"], "application/pdf");
  EXPECT_EQ(n["attachments"][0]["byte_size"], 13);
  EXPECT_EQ(n["attachments"][1]["content_type"], "image/png");
  EXPECT_FALSE(n["attachments"][0].contains("sha256"));
  const auto nid = n["id"].get<int>();
  const auto aid = n["attachments"][0]["id"].get<int>();

  // Takes the three ids separately, so that one link of the chain can be wrong while the others
  // are real.
  auto base = [](int pid, int note, int att) {
    return "/api/projects/" + std::to_string(pid) + "/notes/" + std::to_string(note) + "/attachments/" +
           std::to_string(att);
  };
  // Read raw: the test client would percent-decode the header values.
  auto d = qvtest::parse_raw_response(
      srv.raw("GET " + base(5, nid, aid) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  ASSERT_EQ(d.status, 200);
  EXPECT_EQ(d.body, "%PDF-1.4 body");
  // The list above says application/pdf, but the download is sent as plain bytes and as an
  // attachment, so that a browser saves the file instead of showing it.
  EXPECT_EQ(d.header("content-type"), "application/octet-stream");
  EXPECT_EQ(d.header("content-disposition"), "attachment; filename*=UTF-8''Q1%20report%20%C3%BC.PDF");
  EXPECT_EQ(d.header("x-content-type-options"), "nosniff");
  // Should a browser render the content after all, this policy lets it load nothing and puts it in
  // a sandbox.
  EXPECT_EQ(d.header("content-security-policy"), "default-src 'none'; sandbox");
  EXPECT_EQ(d.header("cache-control"), "private, no-store");

  // Every link of the chain must match.
  auto other = send("POST", "/api/projects/6/notes/with-files", {payload({{"title", "Other"}})});
  ASSERT_EQ(other.status, 201);
  const auto other_nid = other.json()["id"].get<int>();
  // A wrong project, a note of another project and an unknown attachment id all get the same text,
  // so the answer does not tell which link failed.
  for (const auto& path : {base(6, nid, aid), base(5, other_nid, aid), base(5, nid, aid + 100)})
    expect(srv.get(path), 404, "Attachment not found");
}

TEST_F(NotesRoutesTest, UpdateWithFilesKeepsDropsAndChecksTheBudget) {
  const std::string ten_mib(10485760, 'a');
  std::vector<FormPiece> five = {payload({{"title", "Big"}})};
  // The first byte of each file is its own letter, so no two are alike. The blob counts further
  // down therefore hold whether or not equal contents would share a row.
  for (char c : std::string("abcde")) five.push_back(file(std::string(1, c) + ".txt", std::string(ten_mib).replace(0, 1, 1, c)));
  auto created = send("POST", "/api/projects/5/notes/with-files", five);
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string path = "/api/notes/" + std::to_string(created.json()["id"].get<int>()) + "/with-files";
  std::vector<int> ids;
  const Json note = created.json();
  for (const auto& a : note["attachments"]) ids.push_back(a["id"].get<int>());
  ASSERT_EQ(ids.size(), 5u);

  // Exactly 50 MiB are held: one more byte does not fit beside the kept files.
  expect(send("PUT", path, {payload(Json::object()), file("one.txt", "1")}), 400,
         "Attachments for this note would exceed 50 MB.");
  // One id is good and one is not: the save is refused as a whole, and the files left off the list
  // are not dropped.
  expect(send("PUT", path, {payload({{"keep_attachment_ids", {ids[0], 9999}}})}), 404,
         "Attachment #9999 does not belong to this note.");
  expect(send("PUT", "/api/notes/999/with-files", {payload(Json::object())}), 404, "Note not found");
  expect(send("PUT", path, {payload({{"title", 7}})}), 400, "payload is not a valid note: 1 field error(s).");
  // None of the refused saves above added or removed a file.
  EXPECT_EQ(count("note_attachments"), 5);

  // One dropped (duplicates allowed): the new file fits; its 10 MiB and 1 byte fail on their own.
  expect(send("PUT", path, {payload({{"keep_attachment_ids", {ids[0], ids[1], ids[1], ids[2], ids[3]}}}),
                            file("big.pdf", ten_mib + "x")}),
         400, "big.pdf: file is larger than 10 MB.");
  // Four files are kept and one is added, which is exactly 50 MiB and still allowed. Counting the
  // repeated id twice would give 60 MiB and a refusal.
  auto swapped = send("PUT", path, {payload({{"keep_attachment_ids", {ids[0], ids[1], ids[1], ids[2], ids[3]}}}),
                                    file("big.pdf", std::string(ten_mib).replace(0, 1, 1, 'z'))});
  ASSERT_EQ(swapped.status, 200) << swapped.body.substr(0, 300);
  EXPECT_EQ(swapped.json()["attachments"].size(), 5u);
  // The kept files stay in front and the new one takes the last place.
  EXPECT_EQ(swapped.json()["attachments"][4]["filename"], "big.pdf");
  EXPECT_EQ(count("note_attachment_blobs"), 5);  // the dropped file's bytes went

  // An empty list drops all files, whereas leaving the key out, as in the first refused save,
  // keeps them.
  auto none = send("PUT", path, {payload({{"keep_attachment_ids", Json::array()}, {"title", "Empty"}})});
  ASSERT_EQ(none.status, 200);
  EXPECT_EQ(none.json()["attachments"], Json::array());
  EXPECT_EQ(none.json()["title"], "Empty");
  EXPECT_EQ(count("note_attachment_blobs"), 0);
}

}  // namespace

namespace {

// Five notes are made, and just two belong on the Gantt. Each of the others fails one condition:
// no date, not active, or not a risk.
TEST_F(NotesRoutesTest, TheGanttMarksDatedActiveRisksAndTheDashboardListsTheNotes) {
  auto risk = [&](const Json& extra) {
    Json body = {{"title", "Risk"}, {"category", "risk"}};
    // Keys in `extra` replace the defaults, so each call states only what differs.
    body.update(extra);
    auto r = srv.post("/api/projects/5/notes", body);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json()["id"].get<int>();
  };
  // Created first although its date is the later one, so the expected order can come only from the
  // impact date and not from the ids.
  const int late = risk({{"title", "Vendor late"}, {"impact_date", "2026-05-01"}, {"estimated_cost", 100}});
  const int early = risk({{"title", "Scope"}, {"impact_date", "2026-04-01"}});
  risk({{"title", "Undated"}});
  risk({{"title", "Closed"}, {"impact_date", "2026-03-01"}, {"risk_state", "inactive"}});
  // Dated and marked active like the two risks, so the category alone keeps it off the Gantt.
  ASSERT_EQ(srv.post("/api/projects/5/notes", {{"title", "Decided"}, {"category", "decision"}, {"risk_state", "active"},
                                              {"impact_date", "2026-02-01"}})
                .status,
            201);

  // The cost went in as 100 and is compared with 100.0; the JSON library treats equal numbers of
  // both kinds as the same.
  const Json expected = Json::array({Json{{"id", early}, {"title", "Scope"}, {"impact_date", "2026-04-01"}, {"estimated_cost", nullptr}},
                                     Json{{"id", late}, {"title", "Vendor late"}, {"impact_date", "2026-05-01"}, {"estimated_cost", 100.0}}});
  EXPECT_EQ(srv.get("/api/gantt/?scenario_id=1").json()["project_meta"]["5"]["active_risks"], expected);
  EXPECT_EQ(srv.get("/api/gantt/?project_id=5").json()["project_meta"]["5"]["active_risks"], expected);
  // A project without risks still has the key, with an empty list.
  EXPECT_EQ(srv.get("/api/gantt/?scenario_id=2").json()["project_meta"]["6"]["active_risks"], Json::array());

  auto detail = srv.get("/api/projects/5/detail").json();
  ASSERT_EQ(detail["notes"].size(), 5u);
  // The dashboard filters nothing out and gives the notes in the same form and order as the note
  // list.
  EXPECT_EQ(detail["notes"], srv.get("/api/projects/5/notes").json());
}

}  // namespace
