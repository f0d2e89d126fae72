#include "api/routers/plan_import_router.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/routers/json_schema.h"
#include "api/routers/scenario_shapes.h"
#include "api/typed_routes.h"
#include "core/json.h"
#include "db/session.h"
#include "imports/plan_import.h"
#include "shape/shape.h"

namespace api {

namespace {

namespace pi = imports::plan;
using shape::Shape;

struct PlanFileIn {
  std::string file_name;
  std::string content;  // the file's text
  std::optional<std::string> name;
  static const Shape<PlanFileIn>& shape() {
    static const auto s = Shape<PlanFileIn>("PlanImportRequest")
                              .field("file_name", &PlanFileIn::file_name, {.max_length = 255})
                              .field("content", &PlanFileIn::content)
                              .field("name", &PlanFileIn::name, {.required = false, .max_length = 100});
    return s;
  }
};

Json counts_json(const pi::Counts& c) {
  return Json{{"projects", c.projects},   {"epics", c.epics},         {"tasks", c.tasks},
              {"milestones", c.milestones}, {"links", c.links},       {"employees", c.employees},
              {"assignments", c.assignments}, {"absences", c.absences}};
}

Json reading_json(const pi::Reading& r) {
  return Json{{"format", r.format},
              {"name", r.name},
              {"counts", counts_json(r.counts)},
              {"warnings", r.warnings},
              {"violations", r.violations}};
}

Json preview_schema() {
  using namespace json_schema;
  return object({{"format", str()},
                 {"name", str()},
                 {"counts", object({{"projects", integer()},
                                    {"epics", integer()},
                                    {"tasks", integer()},
                                    {"milestones", integer()},
                                    {"links", integer()},
                                    {"employees", integer()},
                                    {"assignments", integer()},
                                    {"absences", integer()}})},
                 {"warnings", array(str())},
                 {"violations", array(str())}});
}

// A JSON string read from `at` (just past its opening quote) into `out`, as the JSON parser
// reads it; false for anything it would refuse (the caller then lets the parser say why).
bool read_json_string(std::string_view text, std::size_t& at, std::string& out) {
  auto hex4 = [&](std::size_t pos, unsigned& v) {
    if (pos + 4 > text.size()) return false;
    v = 0;
    for (std::size_t i = pos; i < pos + 4; ++i) {
      const char c = text[i];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else return false;
    }
    return true;
  };
  auto in = [&](std::size_t pos, unsigned char lo, unsigned char hi) {
    if (pos >= text.size()) return false;
    const auto c = static_cast<unsigned char>(text[pos]);
    return c >= lo && c <= hi;
  };
  std::size_t i = at;
  while (i < text.size()) {
    // The plain run up to the next quote, escape, control or non-ASCII byte, copied at once.
    std::size_t run = i;
    while (run < text.size()) {
      const auto c = static_cast<unsigned char>(text[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= text.size()) return false;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      at = i + 1;
      return true;
    }
    if (c < 0x20) return false;
    if (c == '\\') {
      if (i + 1 >= text.size()) return false;
      const char e = text[i + 1];
      i += 2;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(i, cp)) return false;
          i += 4;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low = 0;
            if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u' || !hex4(i + 2, low) || low < 0xDC00 ||
                low > 0xDFFF)
              return false;
            i += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          if (cp < 0x80) {
            out += static_cast<char>(cp);
          } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        default: return false;
      }
      continue;
    }
    // A UTF-8 sequence, held to the ranges the parser accepts.
    std::size_t n = 0;
    bool ok = false;
    if (c >= 0xC2 && c <= 0xDF) n = 2, ok = in(i + 1, 0x80, 0xBF);
    else if (c == 0xE0) n = 3, ok = in(i + 1, 0xA0, 0xBF) && in(i + 2, 0x80, 0xBF);
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) n = 3, ok = in(i + 1, 0x80, 0xBF) && in(i + 2, 0x80, 0xBF);
    else if (c == 0xED) n = 3, ok = in(i + 1, 0x80, 0x9F) && in(i + 2, 0x80, 0xBF);
    else if (c == 0xF0) n = 4, ok = in(i + 1, 0x90, 0xBF) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF);
    else if (c >= 0xF1 && c <= 0xF3) n = 4, ok = in(i + 1, 0x80, 0xBF) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF);
    else if (c == 0xF4) n = 4, ok = in(i + 1, 0x80, 0x8F) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF);
    if (!ok) return false;
    out.append(text.data() + i, n);
    i += n;
  }
  return false;
}

// The body as the JSON parser would read it, when it is one flat object of texts and nulls
// without a repeated key (the body every client sends), with the file's text moved to `content`
// and left empty in the object; nothing for any other body. The JSON parser reads a long text
// byte by byte through a growing buffer: this reads it in runs, into a buffer sized once.
std::optional<Json> read_flat_body(std::string_view text, std::string& content) {
  std::size_t i = 0;
  auto space = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  };
  space();
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  ++i;
  Json out = Json::object();
  space();
  if (i < text.size() && text[i] == '}') {
    ++i;
  } else {
    while (true) {
      space();
      if (i >= text.size() || text[i] != '"') return std::nullopt;
      ++i;
      std::string key;
      if (!read_json_string(text, i, key) || out.contains(key)) return std::nullopt;
      space();
      if (i >= text.size() || text[i] != ':') return std::nullopt;
      ++i;
      space();
      if (i < text.size() && text[i] == '"') {
        ++i;
        std::string value;
        if (key == "content") value.reserve(text.size() - i);
        if (!read_json_string(text, i, value)) return std::nullopt;
        if (key == "content") {
          content = std::move(value);
          value = std::string();
        }
        out[key] = std::move(value);
      } else if (text.substr(i, 4) == "null") {
        i += 4;
        out[key] = nullptr;
      } else {
        return std::nullopt;
      }
      space();
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < text.size() && text[i] == '}') {
        ++i;
        break;
      }
      return std::nullopt;
    }
  }
  space();
  if (i != text.size()) return std::nullopt;
  return out;
}

// The body decoded without a second copy of the file's text: the text is taken out of the parsed
// body before the fields are read (it has no rule beyond being text), and the raw body is let go.
PlanFileIn decode_plan_file(Request& req) {
  std::string content;
  std::optional<Json> flat = read_flat_body(req.body, content);
  Json body;
  if (flat) {
    body = std::move(*flat);
  } else {
    content.clear();
    body = req.json();
    if (body.is_object())
      if (auto it = body.find("content"); it != body.end() && it->is_string()) {
        content = std::move(it->get_ref<std::string&>());
        it->get_ref<std::string&>().clear();
      }
  }
  std::string().swap(req.body);
  PlanFileIn in = shape::from_json<PlanFileIn>(body);
  in.content = std::move(content);
  return in;
}

UploadLimit plan_upload_limit() {
  UploadLimit l;
  l.max_bytes = pi::kMaxFileBytes * 2 + 4096;  // the file as JSON text, escapes included
  l.code = "upload_too_large";
  l.message = "The plan file is larger than " + std::to_string(pi::kMaxFileBytes >> 20) + " MB.";
  return l;
}

}  // namespace

Router plan_import_router(std::shared_ptr<db::Pool> pool) {
  Router r("scenarios");
  typed::custom_body<PlanFileIn, Json>(
      r, pool, "POST", "/api/plan-import/preview", decode_plan_file,
      [](db::Session& s, PlanFileIn& in, const Request&) {
        pi::Reading reading = pi::read(std::move(in.content), in.file_name);
        // The name the import would give the scenario, so the dialog offers one that is free.
        reading.name = pi::scenario_name_for(s, reading, std::nullopt);
        return reading_json(reading);
      },
      {.summary = "Read a plan file and show what an import would create",
       .response = [](shape::SchemaSet&) { return preview_schema(); },
       .session = db::SessionKind::Read,
       .upload_limit = plan_upload_limit()});
  typed::custom_body<PlanFileIn, Json>(
      r, pool, "POST", "/api/plan-import", decode_plan_file,
      [](db::Session& s, PlanFileIn& in, const Request&) {
        auto out = pi::import_plan(s, std::move(in.content), in.file_name, in.name);
        Json body = reading_json(out.reading);
        body["scenario"] = shape::to_json(ScenarioOut::from(out.scenario));
        return body;
      },
      {.summary = "Import a plan file into a new scenario",
       .status = 201,
       .response =
           [](shape::SchemaSet& set) {
             Json s = preview_schema();
             s["properties"]["scenario"] = shape::Codec<ScenarioOut>::schema(shape::Rules{}, set);
             s["required"].push_back("scenario");
             return s;
           },
       .storage_failure = "Failed to import the plan",
       .upload_limit = plan_upload_limit()});
  return r;
}

}  // namespace api
