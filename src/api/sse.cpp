/*
 * Frames server-sent events and pushes them through the response's stream writer; after one
 * refused write, later ones return false without reaching it.
 */
#include "api/sse.h"

#include <memory>

namespace api {

bool EventStream::write(const std::string& chunk) {
  if (!open_) return false;
  if (!write_(chunk)) open_ = false;
  return open_;
}

bool EventStream::send(std::string_view event, const Json& data) {
  std::string chunk = "event: ";
  chunk += event;
  chunk += "\ndata: ";
  chunk += core::dump_json(data);
  chunk += "\n\n";
  return write(chunk);
}

// A line break inside the text would end the comment line, so pass a single line.
bool EventStream::comment(std::string_view text) {
  std::string chunk = ": ";
  chunk += text;
  chunk += "\n\n";
  return write(chunk);
}

Response event_stream_response(std::function<void(EventStream&)> produce) {
  Response r;
  r.status = 200;
  r.content_type = std::string(kEventStreamType);
  r.set_header("Cache-Control", "no-cache");
  r.set_header("X-Accel-Buffering", "no");
  // Runs after the handler has returned, so whatever the producer captures must outlive it; copies
  // of the stream share this one producer.
  auto body = std::make_shared<std::function<void(EventStream&)>>(std::move(produce));
  r.stream = [body](const StreamWrite& write) {
    EventStream events(write);
    (*body)(events);
  };
  return r;
}

}  // namespace api
