/*
 * Runs a streamed request and routes its body by status: a 200 answer goes to the caller's parser,
 * any other status fills a capped error text. stream_body holds the shared state in locals
 * captured by reference, so the head callback has to run before the data callback for the routing
 * to work. stream_lines puts a line splitter on top of it, and json_post builds requests to feed
 * either one.
 */
#include "llm/transport.h"

#include "net/lines.h"

namespace llm {

namespace {
constexpr std::size_t kErrorBodyCap = 64 * 1024;
}

Streamed stream_body(net::HttpClient& client, const net::HttpRequest& request,
                     const std::function<bool(std::string_view data)>& on_data,
                     const std::function<bool()>& on_end) {
  Streamed out;
  bool parsing = false;
  bool parser_stopped = false;
  net::StreamHandler h;
  h.on_head = [&](int status, const net::HeaderMap& headers) {
    out.status = status;
    out.headers = headers;
    parsing = status == 200;
    return true;
  };
  h.on_data = [&](std::string_view data) {
    if (!parsing) {
      // Once the cap is reached the rest is dropped but the transfer goes on: with 65000 bytes
      // held, the next piece adds at most 536.
      if (out.error_body.size() < kErrorBodyCap) out.error_body.append(data.substr(0, kErrorBodyCap - out.error_body.size()));
      return true;
    }
    if (!on_data(data)) {
      parser_stopped = true;
      return false;
    }
    return true;
  };
  net::StreamResult r = client.stream(request, h);
  out.status = r.status;
  if (r.stopped) {
    out.stopped = true;
    return out;
  }
  // The end callback is skipped after a stop, so a parser that returned false is not called again.
  if (out.status == 200 && !parser_stopped && on_end && !on_end()) out.stopped = true;
  return out;
}

Streamed stream_lines(net::HttpClient& client, const net::HttpRequest& request,
                      const std::function<bool(std::string_view line)>& on_line) {
  net::LineReader reader(on_line);
  return stream_body(
      client, request, [&](std::string_view data) { return reader.feed(data); }, [&] { return reader.finish(); });
}

net::HttpRequest json_post(std::string url, std::string body, std::chrono::milliseconds connect,
                           std::chrono::milliseconds read) {
  net::HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/json");
  r.connect_timeout = connect;
  r.read_timeout = read;
  // A long answer is normal; only the stall clock and the consumer end a stream early.
  r.max_body_bytes = static_cast<std::size_t>(1) << 34;
  return r;
}

}  // namespace llm
