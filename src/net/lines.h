#pragma once
// Splitting a streamed body into lines and server-sent events, independent of the transport:
// feed it the pieces as they arrive, in any sizes.
#include <functional>
#include <string>
#include <string_view>

namespace net {

// Emits every complete line (LF or CRLF ended, the ending removed). finish() emits a last line
// without ending. The callback returns false to stop; feed() then returns false too.
class LineReader {
 public:
  using LineFn = std::function<bool(std::string_view line)>;
  explicit LineReader(LineFn on_line) : on_line_(std::move(on_line)) {}
  bool feed(std::string_view data);
  bool finish();

 private:
  LineFn on_line_;
  std::string pending_;
  bool stopped_ = false;
};

struct SseEvent {
  std::string event;  // "message" when the stream named none
  std::string data;   // data lines joined with "\n"
  std::string id;
};

// Server-sent events after the event-stream rules: "field: value" lines, ":" comments, an empty
// line dispatches; an event without data is not dispatched.
class SseReader {
 public:
  using EventFn = std::function<bool(const SseEvent& event)>;
  explicit SseReader(EventFn on_event);
  bool feed(std::string_view data) { return lines_.feed(data); }
  // Dispatches a last event the stream did not end with an empty line.
  bool finish();

 private:
  bool on_line(std::string_view line);
  bool dispatch();
  EventFn on_event_;
  LineReader lines_;
  SseEvent current_;
  bool has_data_ = false;
};

}  // namespace net
