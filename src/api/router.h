#pragma once
// Route registration. Each resource has a thin router that parses input, calls services, maps
// domain errors and commits once. Patterns use {name} for one path segment and {name:path} for
// the rest of the path; a single trailing slash on a request is tolerated.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/http.h"

namespace shape {
struct SchemaSet;
}

namespace api {

using Handler = std::function<Response(Request&)>;
using SchemaFn = std::function<Json(shape::SchemaSet&)>;

struct QueryParamDoc {
  std::string name;
  std::string type = "string";  // JSON Schema type
  bool required = false;
  std::string description;
};

struct RouteDoc {
  std::string summary;
  SchemaFn request_body;  // body schema, if any
  std::string request_media_type = "application/json";
  SchemaFn response;      // response schema, if any
  std::vector<QueryParamDoc> query;
  std::string response_media_type = "application/json";
  int success_status = 200;
  std::vector<std::string> integer_params;  // path parameters that are whole numbers
};

// The most body bytes a route takes; past it the frame answers 413 with the limit's words.
struct UploadLimit {
  std::uint64_t max_bytes = 0;
  Json detail() const;  // the refusal detail (a sentence or an object)
  std::string code;
  bool detail_is_object = false;
  std::string message;
};

// A note's saves with files: 50 MB of attachments and headroom for the form around them.
UploadLimit note_upload_limit();
// A backup restore: the largest restorable file and headroom.
UploadLimit restore_upload_limit();

struct Route {
  std::string method;
  std::string pattern;
  Handler handler;
  RouteDoc doc;
  std::string tag;
  bool streaming_body = false;  // the handler reads the body itself through Request::read_body
  // Attributes the frame reads before the handler runs.
  bool local_only = false;  // refused (403) when an Origin outside this app's loopback origins is sent
  bool ungated = false;     // served while a restore holds the maintenance gate closed
  std::optional<UploadLimit> upload_limit;
};

class Router {
 public:
  explicit Router(std::string tag = {}) : tag_(std::move(tag)) {}
  Route& add(std::string method, std::string pattern, Handler handler, RouteDoc doc = {});
  Route& get(std::string pattern, Handler h, RouteDoc doc = {}) { return add("GET", std::move(pattern), std::move(h), std::move(doc)); }
  Route& post(std::string pattern, Handler h, RouteDoc doc = {}) { return add("POST", std::move(pattern), std::move(h), std::move(doc)); }
  Route& put(std::string pattern, Handler h, RouteDoc doc = {}) { return add("PUT", std::move(pattern), std::move(h), std::move(doc)); }
  Route& patch(std::string pattern, Handler h, RouteDoc doc = {}) { return add("PATCH", std::move(pattern), std::move(h), std::move(doc)); }
  Route& del(std::string pattern, Handler h, RouteDoc doc = {}) { return add("DELETE", std::move(pattern), std::move(h), std::move(doc)); }
  const std::vector<Route>& routes() const { return routes_; }
  std::vector<Route>& routes() { return routes_; }

 private:
  std::string tag_;
  std::vector<Route> routes_;
};

struct RouteMatch {
  const Route* route = nullptr;
  std::map<std::string, std::string> params;
  bool path_known = false;  // some route has this path, with another method (405)
};

class RouteTable {
 public:
  void add(const Router& router);
  void add(Route route);
  RouteMatch match(const std::string& method, const std::string& path) const;
  const std::vector<Route>& routes() const { return routes_; }

 private:
  struct Segment {
    std::string text;
    bool param = false;
    bool rest = false;
  };
  struct Compiled {
    std::vector<Segment> segments;
  };
  static Compiled compile(const std::string& pattern);
  static bool match_one(const Compiled& c, const std::vector<std::string>& parts,
                        std::map<std::string, std::string>& params);

  std::vector<Route> routes_;
  std::vector<Compiled> compiled_;
};

// Splits an already decoded path into its segments.
std::vector<std::string> split_path(const std::string& path);

}  // namespace api
