/*
 * Registers the HTTP routes for notes: lists per project and per scenario, JSON create, update and
 * delete, multipart saves with files, and the attachment download. The handlers hold little logic:
 * they pass path ids and decoded bodies to the notes service and serialize the note it returns. A
 * with-files save runs in two phases: read_note_form first gathers the parts in memory without a
 * session, then a second callback receives the session together with the first one's result.
 * Failures travel as thrown core errors rather than as return values.
 */
#include "api/routers/notes_router.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "api/origins.h"
#include "api/routers/note_shapes.h"
#include "api/routers/planning_common.h"
#include "shape/shape.h"
#include "shape/shape_date.h"
#include "api/typed_routes.h"
#include "db/session.h"
#include "model/projects.h"
#include "model/rows.h"
#include "notes/attachments.h"
#include "notes/notes.h"


namespace api {

namespace {

using shape::Shape;
using typed::NoBody;
using typed::Raw;

// The payload of an update with files: the note's fields and the attachments to keep.
struct NoteUpdateWithFiles : notes::NoteUpdate {
  std::optional<std::vector<std::int64_t>> keep_attachment_ids;  // absent: keep every attachment
  static const Shape<NoteUpdateWithFiles>& shape() {
    // The shared field list comes first and the extra key is chained on, so a rule changed for
    // plain updates holds here too.
    static const auto s = shape::note_update_shape<NoteUpdateWithFiles>("NoteUpdateWithFiles")
                              .field("keep_attachment_ids", &NoteUpdateWithFiles::keep_attachment_ids);
    return s;
  }
};

struct ScenarioNotesQuery {
  // The 0 is only the value before decoding. Whether the scenario exists is checked in the
  // handler.
  std::int64_t scenario_id = 0;
  static const Shape<ScenarioNotesQuery>& shape() {
    static const auto s = Shape<ScenarioNotesQuery>("ScenarioNotesQuery").field("scenario_id", &ScenarioNotesQuery::scenario_id);
    return s;
  }
};

// Turns an unknown project into NotFound. The list route needs this before its query, since an
// unknown id would otherwise look like a project without notes.
void require_project(db::Session& s, std::int64_t project_id) {
  if (!model::projects::scenario_of(s, project_id)) throw core::Error(core::ErrorKind::NotFound, "Project not found");
}

// The multipart form of a with-files save: the last "payload" text part and every "files" part
// that names a file, in the order received.
struct NoteForm {
  // Unset means that no such part came. A part that came without data leaves an empty string,
  // which passes required_payload and is then judged as JSON by parse_payload.
  std::optional<std::string> payload;
  std::vector<notes::Upload> uploads;
};

// Reads the body through two callbacks: the first sees the head of a part and picks a target in
// `into`, the second receives that part's data in chunks and appends it there. Parts with other
// names are skipped. A body that is not a form gives an empty NoteForm, which required_payload
// then refuses; a failed read throws BadRequest.
NoteForm read_note_form(const typed::Form& body, const Request& req) {
  NoteForm form;
  if (!body.present()) return form;  // not a form at all: the payload is missing
  enum class Into { Nothing, Payload, File } into = Into::Nothing;
  bool too_many = false;
  // The declared length bounds what a file part can still bring: reserving that much up front
  // keeps a large file to one buffer instead of a chain of doubling copies.
  std::uint64_t declared = 0;
  {
    // The number must fill the whole header value. For "12x" or an empty value declared falls back
    // to 0, nothing is reserved, and the buffers grow as data arrives.
    const std::string cl = req.header("Content-Length");
    auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), declared);
    if (ec != std::errc() || p != cl.data() + cl.size()) declared = 0;
  }
  // Counts the data of skipped parts too, since they also use up the declared length. Boundaries
  // and part heads are not counted, so the remainder worked out below errs on the large side.
  std::uint64_t received = 0;
  bool ok = body.read(
      [&](const FormPart& part) {
        // Reset first, so that a part matching neither branch cannot write into the previous
        // part's target.
        into = Into::Nothing;
        if (part.name == "payload" && part.filename.empty()) {
          // Calling emplace again discards the text of an earlier payload part, which is how the
          // last one wins.
          form.payload.emplace();
          into = Into::Payload;
        } else if (part.name == "files" && !part.filename.empty()) {
          form.uploads.push_back(notes::Upload{part.filename, {}});
          // With 1000 bytes declared and 300 received, 700 are reserved, or the per-file cap if
          // that is smaller. The comparison keeps the unsigned subtraction from wrapping when more
          // has arrived than was declared.
          const std::uint64_t left = declared > received ? declared - received : 0;
          form.uploads.back().bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(left, notes::kMaxFileBytes + 1)));
          // More files than a note may hold are refused before any is read: keep none of them.
          if (form.uploads.size() > notes::kMaxFilesPerNote && !too_many) {
            too_many = true;
            // Swapping with an empty vector gives the memory back, which clear() need not do. The
            // entries stay in the list, so uploads.size() still shows that the limit was passed.
            for (auto& u : form.uploads) std::vector<std::uint8_t>().swap(u.bytes);
          }
          into = Into::File;
        }
        return true;
      },
      [&](const char* data, std::size_t n) {
        received += n;
        if (into == Into::Payload) {
          form.payload->append(data, n);
        } else if (into == Into::File && !too_many) {
          // One byte past the per-file limit is all the refusal needs to see.
          auto& bytes = form.uploads.back().bytes;
          const std::size_t cap = notes::kMaxFileBytes + 1;
          // With a cap of 101 and 98 bytes held, a chunk of 10 adds 3 and later chunks add 0. A
          // stored size of kMaxFileBytes + 1 therefore marks a file as too large, whatever its
          // real length.
          std::size_t take = bytes.size() < cap ? std::min(n, cap - bytes.size()) : 0;
          const auto* p = reinterpret_cast<const std::uint8_t*>(data);
          bytes.insert(bytes.end(), p, p + take);
        }
        return true;
      });
  if (!ok) throw core::Error(core::ErrorKind::BadRequest, "There was an error parsing the body");
  return form;
}

// The reference points into form, so form must outlive its use.
const std::string& required_payload(const NoteForm& form) {
  if (!form.payload)
    throw core::ValidationError({core::Problem{{std::string("body"), std::string("payload")}, "Field required", "missing"}});
  return *form.payload;
}

// Parses the text, insists on an object, then decodes it by T's shape. Field errors are folded
// into one BadRequest that gives only their number: two bad fields end in "2 field error(s).".
template <class T>
T parse_payload(const std::string& text) {
  Json j = core::parse_json(text);
  if (j.is_discarded()) throw core::Error(core::ErrorKind::BadRequest, "payload is not valid JSON.");
  if (!j.is_object()) throw core::Error(core::ErrorKind::BadRequest, "payload must be a JSON object.");
  try {
    return shape::shape_of<T>().decode(j);
  } catch (const core::ValidationError& e) {
    throw core::Error(core::ErrorKind::BadRequest,
                      "payload is not a valid note: " + std::to_string(e.problems().size()) + " field error(s).");
  }
}

// RFC 5987: every byte but letters, digits and "-._~" percent-encoded.
std::string rfc5987(const std::string& name) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Reading each byte as unsigned keeps those above 0x7F positive, so c >> 4 stays within the
  // digit table. The letter é is C3 A9 in UTF-8 and comes out as %C3%A9; a space becomes %20.
  for (unsigned char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0x0F]);
    }
  }
  return out;
}

// Written by hand because the note is JSON inside a text part, which the form's schema can only
// call a string. Only payload is required: a save may come without files.
Json form_schema(bool keep_ids) {
  Json payload = {{"type", "string"},
                  {"description", keep_ids ? "A note-update body as JSON text, plus optional keep_attachment_ids."
                                           : "A note-create body as JSON text."}};
  return {{"type", "object"},
          {"properties",
           {{"payload", payload}, {"files", {{"type", "array"}, {"items", {{"type", "string"}, {"format", "binary"}}}}}}},
          {"required", Json::array({"payload"})}};
}

}  // namespace

Router notes_router(std::shared_ptr<db::Pool> pool, std::string port_value) {
  Router r("notes");

  typed::get<NoBody, std::vector<notes::ServedNote>>(
      r, pool, "/api/projects/{pid}/notes",
      [](db::Session& s, const Request& req) {
        const auto pid = req.path_int("pid");
        require_project(s, pid);
        return notes::list_project_notes(s, pid);
      },
      {.summary = "List a project's notes"});

  typed::get<NoBody, std::vector<notes::ServedNote>, ScenarioNotesQuery>(
      r, pool, "/api/notes/",
      [](db::Session& s, const ScenarioNotesQuery& q, const Request&) {
        // Without this lookup an unknown scenario would be answered like one that has no notes.
        if (!model::Scenario::mapping().find(s, q.scenario_id))
          throw core::Error(core::ErrorKind::NotFound, "Scenario not found");
        return notes::list_scenario_notes(s, q.scenario_id);
      },
      {.summary = "List the notes of every project of a scenario"});

  typed::post<notes::NoteCreate, notes::ServedNote>(
      r, pool, "/api/projects/{pid}/notes",
      [](db::Session& s, const notes::NoteCreate& in, const Request& req) {
        const auto pid = req.path_int("pid");
        require_project(s, pid);
        return notes::serialize_note(s, notes::create_note(s, pid, in));
      },
      {.summary = "Create a note", .status = 201});

  typed::put<notes::NoteUpdate, notes::ServedNote>(
      r, pool, "/api/notes/{nid}",
      [](db::Session& s, const notes::NoteUpdate& in, const Request& req) {
        // The path names no project, so the note is found by its id alone.
        auto note = notes::get_note(s, req.path_int("nid"));
        return notes::serialize_note(s, notes::update_note(s, note, in));
      },
      {.summary = "Update a note"});

  typed::del<NoBody, Raw>(
      r, pool, "/api/notes/{nid}",
      [](db::Session& s, const Request& req) {
        notes::delete_note(s, notes::get_note(s, req.path_int("nid")));
        return Raw{Response::no_content()};
      },
      {.summary = "Delete a note with its attachments", .status = 204});

  // The with-files saves read their whole form before the session opens, so no write lock is
  // held while a large upload arrives.
  struct CreateForm {
    // Already decoded: a create needs nothing from the database to read its payload, so a
    // malformed one is refused before the session opens.
    notes::NoteCreate data;
    std::vector<notes::Upload> uploads;
  };
  typed::form<CreateForm, notes::ServedNote>(
      r, pool, "POST", "/api/projects/{pid}/notes/with-files",
      [](const typed::Form& body, const Request& req) {
        NoteForm form = read_note_form(body, req);
        auto data = parse_payload<notes::NoteCreate>(required_payload(form));
        return CreateForm{std::move(data), std::move(form.uploads)};
      },
      [](db::Session& s, CreateForm& in, const Request& req) {
        auto note = notes::create_note_with_files(s, req.path_int("pid"), in.data, std::move(in.uploads));
        return notes::serialize_note(s, note);
      },
      {.summary = "Create a note with files", .status = 201, .local_only = true, .upload_limit = note_upload_limit()},
      [](shape::SchemaSet&) { return form_schema(false); });

  typed::form<NoteForm, notes::ServedNote>(
      r, pool, "PUT", "/api/notes/{nid}/with-files",
      [](const typed::Form& body, const Request& req) {
        NoteForm form = read_note_form(body, req);
        // Called only for its throw. It refuses a missing payload before the session opens and
        // guarantees the value that the next callback dereferences.
        required_payload(form);
        return form;
      },
      [](db::Session& s, NoteForm& form, const Request& req) {
        auto note = notes::get_note(s, req.path_int("nid"));
        // Decoded after get_note, so an error thrown by that lookup is the one answered even when
        // the payload is malformed as well.
        auto data = parse_payload<NoteUpdateWithFiles>(*form.payload);
        // An empty id list is not the same as an absent one, so keep_attachment_ids is passed on
        // as an optional and must not be flattened to a plain list.
        auto updated = notes::update_note_with_files(s, note, data, data.keep_attachment_ids, std::move(form.uploads));
        return notes::serialize_note(s, updated);
      },
      {.summary = "Update a note and its files", .local_only = true, .upload_limit = note_upload_limit()},
      [](shape::SchemaSet&) { return form_schema(true); });

  typed::get<NoBody, Raw>(
      r, pool, "/api/projects/{pid}/notes/{nid}/attachments/{aid}",
      [](db::Session& s, const Request& req) {
        // All three path ids are passed, so the service can tie the attachment to its note and
        // project.
        auto file = notes::attachment_download(s, req.path_int("pid"), req.path_int("nid"), req.path_int("aid"));
        Response res;
        res.status = 200;
        // Whatever the file is, the browser only ever saves it: no sniffing, no rendering, no script.
        res.content_type = std::string(notes::kDownloadContentType);
        res.body.assign(file.bytes.begin(), file.bytes.end());
        // Quotes, line breaks and non-ASCII bytes arrive here as %XX, so a stored filename cannot
        // end the header value early.
        res.set_header("Content-Disposition", "attachment; filename*=UTF-8''" + rfc5987(file.filename));
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Content-Security-Policy", "default-src 'none'; sandbox");
        res.set_header("Cache-Control", "private, no-store");
        return Raw{std::move(res)};
      },
      {.summary = "Download an attachment",
       .response = [](shape::SchemaSet&) { return Json{{"type", "string"}, {"format", "binary"}}; },
       .media_type = std::string(notes::kDownloadContentType)});

  return r;
}

}  // namespace api
