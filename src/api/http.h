#pragma once
// The server's own request and response types. Routers see only these, never the HTTP library,
// so a router file compiles without the library's large header.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace api {

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, CaseLess>;

// Receives body bytes as they arrive; return false to stop.
using ChunkSink = std::function<bool(const char* data, std::size_t size)>;

// One part of a multipart/form-data body, as its headers name it.
struct FormPart {
  std::string name;
  std::string filename;  // empty for a plain field
  std::string content_type;
};
// Announces the next part (its bytes follow through the chunk sink); return false to stop.
using PartStart = std::function<bool(const FormPart& part)>;

struct Request {
  std::string method;
  std::string path;  // without the query string
  std::multimap<std::string, std::string> query;
  Headers headers;
  std::map<std::string, std::string> path_params;
  std::string body;  // the whole body, except on streaming routes
  std::string remote_addr;

  // Streaming routes only: reads the body through the sink. Throws the upload guard's 413 when a
  // guarded path's body grows past its limit. Returns false when the client went away.
  std::function<bool(const ChunkSink&)> read_body;
  // Streaming routes whose body is multipart/form-data (then instead of read_body): each part is
  // announced, then its bytes delivered. The upload guard counts the parts' bytes. Returns false
  // when the client went away or the form is malformed.
  std::function<bool(const PartStart&, const ChunkSink&)> read_form;

  std::string header(const std::string& name) const;  // "" when absent
  bool has_header(const std::string& name) const;
  std::optional<std::string> query_param(const std::string& name) const;
  std::vector<std::string> query_params(const std::string& name) const;

  // A path parameter as a whole number; a non-number is a 422 naming the parameter.
  std::int64_t path_int(const std::string& name) const;
  const std::string& path_str(const std::string& name) const;
  // The body as JSON; malformed JSON is a 422.
  Json json() const;
};

// Writes one chunk of a streamed response; false when the client has gone.
using StreamWrite = std::function<bool(std::string_view chunk)>;
// Produces a streamed body; called once, writes until done.
using StreamProducer = std::function<void(const StreamWrite& write)>;

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  std::string content_type = "application/json";
  StreamProducer stream;  // when set, the body is streamed (chunked) instead of sent whole

  void set_header(const std::string& name, const std::string& value);
  static Response json(const Json& body, int status = 200);
  static Response text(std::string body, std::string content_type = "text/plain; charset=utf-8", int status = 200);
  static Response no_content();
};

}  // namespace api
