/*
 * Serves the browser client's files, a health probe and a generated API description. The file
 * routes share file_response, which has resolve_static confine the path to the static directory
 * and then reads the file from disk on each request. The handlers hold the shared FrameInfo, so it
 * lives as long as they do. build_openapi walks the whole route table, and the schema callbacks it
 * calls can add named components to one shared set, which is written out at the end.
 */
#include "api/frame_routes.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shape/shape.h"

namespace api {

namespace fs = std::filesystem;

namespace {

// The health handler fills this by position, so the member order matters: swapping two of the
// strings would still compile but would put values under the wrong keys.
struct HealthOut {
  std::string status;
  std::string app;
  std::string version;
  std::string instance_key;
  std::int64_t pid = 0;
  static const shape::Shape<HealthOut>& shape() {
    // A function-local static is built once, on first use, and its initialisation is thread-safe,
    // so concurrent first requests share one shape and the returned reference stays valid.
    static const auto s = shape::Shape<HealthOut>("HealthOut")
                              .field("status", &HealthOut::status)
                              .field("app", &HealthOut::app)
                              .field("version", &HealthOut::version)
                              .field("instance_key", &HealthOut::instance_key)
                              .field("pid", &HealthOut::pid);
    return s;
  }
};

// Resolves a path below the static directory; nullopt for anything that leaves it.
std::optional<fs::path> resolve_static(const std::string& root, const std::string& rel) {
  // A zero byte could cut the name short once it reaches the operating system as a C string, so
  // such a path is refused here.
  if (rel.empty() || rel.find('\0') != std::string::npos) return std::nullopt;
  fs::path r(rel);
  // Joining an absolute path with / would discard the base directory altogether.
  if (r.is_absolute()) return std::nullopt;
  for (auto& part : r)
    if (part == "..") return std::nullopt;
  std::error_code ec;
  fs::path base = fs::weakly_canonical(fs::path(root), ec);
  if (ec) return std::nullopt;
  // Resolves symbolic links as well, so a link inside the directory that points outside it fails
  // the comparison below.
  fs::path full = fs::weakly_canonical(base / r, ec);
  if (ec) return std::nullopt;
  auto b = base.string();
  auto f = full.string();
  // The file must lie strictly below the base. With base "/srv/static", the path
  // "/srv/static-old/a" shares the prefix but has "-" where "/" is required. The size test refuses
  // the base itself and keeps the index within the string.
  if (f.size() <= b.size() || f.compare(0, b.size(), b) != 0 || f[b.size()] != '/') return std::nullopt;
  if (!fs::is_regular_file(full, ec)) return std::nullopt;
  return full;
}

SchemaFn text_schema() {
  return [](shape::SchemaSet&) { return Json{{"type", "string"}}; };
}
SchemaFn binary_schema() {
  return [](shape::SchemaSet&) { return Json{{"type", "string"}, {"format", "binary"}}; };
}

// An empty media_type means it is chosen by extension, and an empty cache_control means no such
// header is set. A path that was refused, a missing file and one that cannot be opened all raise
// the same NotFound.
Response file_response(const std::string& root, const std::string& rel, const std::string& media_type,
                       const std::string& cache_control) {
  auto full = resolve_static(root, rel);
  if (!full) throw core::Error(core::ErrorKind::NotFound, "Not Found");
  std::ifstream in(*full, std::ios::binary);
  if (!in) throw core::Error(core::ErrorKind::NotFound, "Not Found");
  std::ostringstream ss;
  ss << in.rdbuf();
  // The extension is taken from the resolved path, so for a symbolic link it is the target's name
  // that decides the type.
  Response r = Response::text(ss.str(), media_type.empty() ? media_type_for(full->string()) : media_type);
  if (!cache_control.empty()) r.set_header("Cache-Control", cache_control);
  return r;
}

}  // namespace

std::string media_type_for(const std::string& path) {
  // Includes the dot and covers only the last suffix: "a.min.js" gives ".js". A name such as
  // ".html" has no extension by the library's rules and ends up as application/octet-stream.
  std::string ext = fs::path(path).extension().string();
  // The cast to unsigned char is required because std::tolower is undefined for negative values,
  // which a plain char can hold for non-ASCII bytes.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  if (ext == ".md") return "text/markdown; charset=utf-8";
  if (ext == ".map") return "application/json";
  if (ext == ".webmanifest") return "application/manifest+json";
  return "application/octet-stream";
}

Router frame_router(std::shared_ptr<const FrameInfo> info) {
  Router r("frame");
  r.get("/", [info](Request&) { return file_response(info->static_dir, "index.html", "text/html; charset=utf-8", "no-cache"); },
        {.summary = "The browser client", .response = text_schema(), .response_media_type = "text/html"});
  r.get("/manifest.json",
        [info](Request&) {
          return file_response(info->static_dir, "manifest.json", "application/manifest+json", "public, max-age=86400");
        },
        {.summary = "Web app manifest",
         .response = [](shape::SchemaSet&) { return Json{{"type", "object"}}; },
         .response_media_type = "application/manifest+json"});
  r.get("/sw.js",
        [info](Request&) {
          // The browser should not reuse a stored copy of the worker script, or an updated client
          // could go unnoticed.
          Response resp = file_response(info->static_dir, "sw.js", "application/javascript", "no-cache, no-store");
          resp.set_header("Service-Worker-Allowed", "/");
          return resp;
        },
        {.summary = "Service worker", .response = text_schema(), .response_media_type = "application/javascript"});
  r.get("/favicon.ico",
        [info](Request&) {
          return file_response(info->static_dir, "icons/icon-32.png", "image/png", "public, max-age=604800");
        },
        {.summary = "Favicon", .response = binary_schema(), .response_media_type = "image/png"});
  r.get("/static/{file:path}",
        [info](Request& req) { return file_response(info->static_dir, req.path_str("file"), "", ""); },
        {.summary = "Static client files", .response = binary_schema(), .response_media_type = "application/octet-stream"});
  r.get("/health",
        [info](Request&) {
          HealthOut h{"ok", kAppTitle, kAppVersion, info->instance_key, static_cast<std::int64_t>(::getpid())};
          return Response::json(shape::to_json(h));
        },
        {.summary = "Liveness and identity probe",
         .response = [](shape::SchemaSet& set) { return HealthOut::shape().ref(set); }});
  r.get("/openapi.json",
        [info](Request&) { return Response::json(build_openapi(*info->routes)); },
        {.summary = "API description", .response = [](shape::SchemaSet&) {
           return Json{{"type", "object"}, {"required", Json::array({"openapi", "info", "paths", "components"})}};
         }});
  return r;
}

Json build_openapi(const RouteTable& routes) {
  shape::SchemaSet set;
  Json paths = Json::object();
  for (auto& route : routes.routes()) {
    std::string path;
    Json params = Json::array();
    for (auto& seg : split_path(route.pattern)) {
      path += "/";
      if (seg.size() >= 2 && seg.front() == '{') {
        // Drops the braces and any converter after the colon: "{file:path}" is published as
        // "{file}", with a parameter named "file".
        std::string name = seg.substr(1, seg.size() - 2);
        auto colon = name.find(':');
        if (colon != std::string::npos) name = name.substr(0, colon);
        path += "{" + name + "}";
        const auto& ints = route.doc.integer_params;
        // A name counts as an integer if it is "id", ends in "_id" with something before it, or is
        // listed by the route. So "scenario_id" is an integer and "file" a string; an integer
        // parameter with another name must be listed in integer_params.
        bool is_id = name == "id" || (name.size() > 3 && name.compare(name.size() - 3, 3, "_id") == 0) ||
                     std::find(ints.begin(), ints.end(), name) != ints.end();
        params.push_back({{"name", name},
                          {"in", "path"},
                          {"required", true},
                          {"schema", {{"type", is_id ? "integer" : "string"}}}});
      } else {
        path += seg;
      }
    }
    if (path.empty()) path = "/";
    // Puts back a trailing slash from the pattern, which the rebuilt path does not have. The
    // length test keeps the root as "/" instead of "//".
    if (route.pattern.size() > 1 && route.pattern.back() == '/') path += "/";
    for (auto& q : route.doc.query) {
      Json p = {{"name", q.name}, {"in", "query"}, {"required", q.required}, {"schema", {{"type", q.type}}}};
      if (!q.description.empty()) p["description"] = q.description;
      params.push_back(p);
    }
    std::string method = route.method;
    for (auto& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Json op = Json::object();
    if (!route.tag.empty()) op["tags"] = Json::array({route.tag});
    if (!route.doc.summary.empty()) op["summary"] = route.doc.summary;
    std::string op_id = method;
    // Replaces each character that is not alphanumeric, so GET on "/static/{file}" becomes
    // "get_static__file_".
    for (char c : path) op_id.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    op["operationId"] = op_id;
    if (!params.empty()) op["parameters"] = params;
    if (route.doc.request_body) {
      op["requestBody"] = {{"required", true},
                           {"content", {{route.doc.request_media_type, {{"schema", route.doc.request_body(set)}}}}}};
    }
    Json ok = {{"description", "Successful Response"}};
    if (route.doc.response) {
      ok["content"] = {{route.doc.response_media_type, {{"schema", route.doc.response(set)}}}};
    } else if (route.doc.success_status != 204) {
      // Without a declared schema the body is described by an empty one, which accepts anything; a
      // 204 gets no content entry because it has no body.
      ok["content"] = {{route.doc.response_media_type, {{"schema", Json::object()}}}};
    }
    Json responses = Json::object();
    responses[std::to_string(route.doc.success_status)] = ok;
    // A route with neither parameters nor a body has no input to validate, so no 422 is listed for
    // it.
    if (!params.empty() || route.doc.request_body) {
      responses["422"] = {{"description", "Validation Error"},
                          {"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/HTTPValidationError"}}}}}}}};
    }
    op["responses"] = responses;
    // Methods on the same path share one entry. Two routes that end up with the same path and
    // method collide, and the later one replaces the earlier.
    paths[path][method] = op;
  }
  Json loc_item = Json::object();
  loc_item["anyOf"] = Json::array({Json{{"type", "string"}}, Json{{"type", "integer"}}});
  Json verr = Json::object();
  verr["type"] = "object";
  verr["title"] = "ValidationError";
  verr["required"] = Json::array({"loc", "msg", "type"});
  verr["properties"] = Json::object();
  verr["properties"]["loc"] = Json{{"type", "array"}, {"items", loc_item}};
  verr["properties"]["msg"] = Json{{"type", "string"}};
  verr["properties"]["type"] = Json{{"type", "string"}};
  // The two validation schemas are added by hand because the 422 entries above refer to them by
  // name. Coming after the loop, they replace any component a route registered under the same
  // name.
  set.components["ValidationError"] = verr;
  Json hverr = Json::object();
  hverr["type"] = "object";
  hverr["title"] = "HTTPValidationError";
  hverr["properties"] = Json::object();
  hverr["properties"]["detail"] =
      Json{{"type", "array"}, {"items", Json{{"$ref", "#/components/schemas/ValidationError"}}}};
  set.components["HTTPValidationError"] = hverr;
  return Json{{"openapi", "3.1.0"},
              {"info", {{"title", kAppTitle}, {"version", kAppVersion}}},
              {"paths", paths},
              {"components", {{"schemas", set.components}}}};
}

}  // namespace api
