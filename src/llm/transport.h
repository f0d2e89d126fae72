#pragma once
// The streamed POST every client makes: a 200 answer is split into lines for the client's
// parser; any other status has its body collected for the error message. The parser's false
// (the consumer stopped) aborts the transfer at once.
#include <functional>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace llm {

struct Streamed {
  int status = 0;
  net::HeaderMap headers;
  std::string error_body;  // the body of a non-200 answer
  bool stopped = false;    // the parser (or a cancel) ended the stream
};

// The body of a 200 answer piece by piece; on_end runs when it ended without a stop (false: the
// parser stopped at its last piece). Throws net::HttpError for transport failures; exceptions of
// the callbacks propagate unchanged.
Streamed stream_body(net::HttpClient& client, const net::HttpRequest& request,
                     const std::function<bool(std::string_view data)>& on_data,
                     const std::function<bool()>& on_end);
// The same split into lines.
Streamed stream_lines(net::HttpClient& client, const net::HttpRequest& request,
                      const std::function<bool(std::string_view line)>& on_line);

// A POST with a JSON body and the clients' time-outs.
net::HttpRequest json_post(std::string url, std::string body, std::chrono::milliseconds connect,
                           std::chrono::milliseconds read);

}  // namespace llm
