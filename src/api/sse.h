#pragma once
// The one writer of server-sent events: a 200 text/event-stream response (no charset, so the
// compressor leaves it alone; no caching, no proxy buffering) whose events are written and sent
// one by one as "event: name", "data: {json}" and an empty line. A write that fails means the
// client has gone; a comment line probes for that between events.
#include <functional>
#include <string>
#include <string_view>

#include "api/http.h"

namespace api {

class EventStream {
 public:
  explicit EventStream(const StreamWrite& write) : write_(write) {}
  // false once the client has gone.
  bool send(std::string_view event, const Json& data);
  // Writes ": {text}" and an empty line, which event readers ignore; false once the client has gone.
  bool comment(std::string_view text);
  bool open() const { return open_; }

 private:
  bool write(const std::string& chunk);
  const StreamWrite& write_;
  bool open_ = true;
};

inline constexpr std::string_view kEventStreamType = "text/event-stream";

// The response that runs `produce` on the connection's thread once the headers have gone.
Response event_stream_response(std::function<void(EventStream&)> produce);

}  // namespace api
