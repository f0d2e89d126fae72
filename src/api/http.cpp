/*
 * Reads values out of a parsed request and builds the responses sent back. The lookups treat
 * absence mildly, giving an empty string, nullopt or an empty list, while a path value that is no
 * integer or a body that is no JSON is thrown as core::ValidationError with its location, message
 * and type code. A handler therefore gets a usable value or leaves by exception.
 */
#include "api/http.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <strings.h>

namespace api {

// Names differing only in case compare as equivalent, so a lookup of "content-type" finds
// "Content-Type". The comparison must stay strict, as the multimap relies on it.
bool CaseLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// A header present with an empty value reads like an absent one; has_header tells them apart.
std::string Request::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

bool Request::has_header(const std::string& name) const { return headers.find(name) != headers.end(); }

std::optional<std::string> Request::query_param(const std::string& name) const {
  auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Request::query_params(const std::string& name) const {
  std::vector<std::string> out;
  auto [b, e] = query.equal_range(name);
  for (auto it = b; it != e; ++it) out.push_back(it->second);
  return out;
}

std::int64_t Request::path_int(const std::string& name) const {
  const std::string& s = path_str(name);
  std::int64_t v = 0;
  const char* first = s.data();
  const char* last = s.data() + s.size();
  // from_chars takes a minus sign but no plus, so "+7" is read from the 7.
  if (!s.empty() && *first == '+') ++first;
  auto [p, ec] = std::from_chars(first, last, v);
  // Overflow shows in ec, and trailing characters as in "12a" leave p short of last.
  if (s.empty() || ec != std::errc() || p != last) {
    throw core::ValidationError({{{std::string("path"), name},
                                  "Input should be a valid integer, unable to parse string as an integer",
                                  "int_parsing"}});
  }
  return v;
}

// Returns a reference, so an absent name needs a string that outlives the call. In path_int that
// empty string becomes the 422.
const std::string& Request::path_str(const std::string& name) const {
  static const std::string empty;
  auto it = path_params.find(name);
  return it == path_params.end() ? empty : it->second;
}

Json Request::json() const {
  bool blank = true;
  for (char c : body)
    if (!std::isspace(static_cast<unsigned char>(c))) {
      blank = false;
      break;
    }
  // An empty or whitespace-only body gives a null value, not an error.
  if (blank) return Json();
  // Checked before parsing, so a body nested too deeply never reaches the parser.
  if (auto at = core::json_too_deep_at(body))
    throw core::ValidationError({{{std::string("body"), static_cast<long long>(*at)},
                                  "JSON nested more than " + std::to_string(core::kMaxJsonDepth) + " levels deep",
                                  "json_invalid"}});
  try {
    return Json::parse(body);
  } catch (const Json::parse_error& e) {
    // The library counts bytes from one and the reported location from zero: byte 5 is reported as
    // 4.
    throw core::ValidationError(
        {{{std::string("body"), static_cast<long long>(e.byte > 0 ? e.byte - 1 : 0)}, "JSON decode error", "json_invalid"}});
  } catch (const Json::exception&) {
    // Everything else the library refuses while decoding (a number beyond the double range
    // reports as out_of_range) is just as much an undecodable body.
    throw core::ValidationError({{{std::string("body"), 0LL}, "JSON decode error", "json_invalid"}});
  }
}

void Response::set_header(const std::string& name, const std::string& value) {
  // Drops every value stored under the name, in whatever case, so exactly one remains.
  headers.erase(name);
  headers.emplace(name, value);
}

Response Response::json(const Json& body, int status) {
  Response r;
  r.status = status;
  r.body = core::dump_json(body);
  r.content_type = "application/json";
  return r;
}

Response Response::text(std::string body, std::string content_type, int status) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

Response Response::no_content() {
  Response r;
  r.status = 204;
  // The default would otherwise announce JSON for a response that has no body.
  r.content_type.clear();
  return r;
}

}  // namespace api
