/*
 * Turns route patterns into a table and finds the route for a request. A Router collects routes
 * under one tag; RouteTable takes them over, compiles each pattern into segments and tries them in
 * the order they were added. Patterns and request paths go through the same split_path, so both
 * sides agree on what a segment is. The two upload limits, with their refusal texts, are built
 * here as well.
 */
#include "api/router.h"

#include <nlohmann/json.hpp>

namespace api {

namespace {
constexpr std::uint64_t kNoteUploadLimit = 52428800ULL + 1048576ULL;      // attachments + headroom
constexpr std::uint64_t kRestoreUploadLimit = 2147483648ULL + 1048576ULL;  // largest restorable file + headroom
}  // namespace

Json UploadLimit::detail() const {
  if (detail_is_object) return Json{{"code", code}, {"message", message}};
  return Json(message);
}

UploadLimit note_upload_limit() {
  UploadLimit l;
  l.max_bytes = kNoteUploadLimit;
  l.code = "upload_too_large";
  l.message = "Request body is larger than this note may hold (50 MB of attachments).";
  return l;
}

UploadLimit restore_upload_limit() {
  UploadLimit l;
  l.max_bytes = kRestoreUploadLimit;
  l.code = "too_large";
  l.detail_is_object = true;
  // Taking the 1048576 of headroom off leaves 2147483648, and the shift by 30 gives 2, so the text
  // says 2 GB.
  l.message = "The file is larger than " + std::to_string((kRestoreUploadLimit - 1048576ULL) >> 30) + " GB.";
  return l;
}

// The returned reference lets the caller set flags on the new route, but it points into routes_:
// the next add may reallocate and leave it dangling.
Route& Router::add(std::string method, std::string pattern, Handler handler, RouteDoc doc) {
  Route r;
  r.method = std::move(method);
  r.pattern = std::move(pattern);
  r.handler = std::move(handler);
  r.doc = std::move(doc);
  r.tag = tag_;
  routes_.push_back(std::move(r));
  return routes_.back();
}

// The leading slash yields no segment, a doubled inner one yields an empty segment: /a//b gives a,
// an empty string and b, while / gives none.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/') {
      if (i > 0) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(path[i]);
    }
  }
  if (!path.empty() && path.back() != '/') parts.push_back(cur);
  return parts;
}

RouteTable::Compiled RouteTable::compile(const std::string& pattern) {
  Compiled c;
  std::string p = pattern;
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  for (auto& part : split_path(p)) {
    Segment s;
    if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
      std::string name = part.substr(1, part.size() - 2);
      s.param = true;
      auto colon = name.find(':');
      if (colon != std::string::npos) {
        s.rest = name.substr(colon + 1) == "path";
        name = name.substr(0, colon);
      }
      s.text = name;
    } else {
      s.text = part;
    }
    c.segments.push_back(std::move(s));
  }
  return c;
}

void RouteTable::add(const Router& router) {
  for (auto& r : router.routes()) add(r);
}

void RouteTable::add(Route route) {
  // routes_ and compiled_ share their indexes, so both must grow together; the pattern is compiled
  // before the next line moves the route away.
  compiled_.push_back(compile(route.pattern));
  routes_.push_back(std::move(route));
}

bool RouteTable::match_one(const Compiled& c, const std::vector<std::string>& parts,
                           std::map<std::string, std::string>& params) {
  std::size_t i = 0;
  for (std::size_t s = 0; s < c.segments.size(); ++s) {
    const Segment& seg = c.segments[s];
    // A rest segment ends the match, so pattern segments after it are not looked at. For
    // /files/{p:path} and /files/a/b, p becomes a/b.
    if (seg.rest) {
      if (i >= parts.size()) return false;
      std::string rest;
      for (std::size_t k = i; k < parts.size(); ++k) {
        if (k > i) rest += "/";
        rest += parts[k];
      }
      params[seg.text] = rest;
      return true;
    }
    if (i >= parts.size()) return false;
    if (seg.param) {
      if (parts[i].empty()) return false;
      params[seg.text] = parts[i];
    } else if (seg.text != parts[i]) {
      return false;
    }
    ++i;
  }
  return i == parts.size();
}

// The first added route that fits path and method wins, so a fixed path must be added before a
// {name} pattern covering it. Check route before path_known: an earlier route with another method
// can leave path_known true beside a found route.
RouteMatch RouteTable::match(const std::string& method, const std::string& path) const {
  RouteMatch m;
  std::string p = path;
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  auto parts = split_path(p);
  std::string want = method == "HEAD" ? "GET" : method;
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    // A fresh map for each route, because match_one may fill in some parameters before it fails.
    std::map<std::string, std::string> params;
    if (!match_one(compiled_[i], parts, params)) continue;
    if (routes_[i].method == want) {
      m.route = &routes_[i];
      m.params = std::move(params);
      return m;
    }
    m.path_known = true;
  }
  return m;
}

}  // namespace api
