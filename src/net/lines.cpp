/*
 * Cuts a byte stream into lines and builds server-sent events from them. LineReader keeps an
 * unfinished line between feeds, and SseReader collects fields until an empty line dispatches
 * them. A false from the callback travels back to the feeder and is final for that reader. Call
 * finish() once at the end of the stream, or an unterminated remainder is lost.
 */
#include "net/lines.h"

namespace net {

bool LineReader::feed(std::string_view data) {
  if (stopped_) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = data.find('\n', start);
    if (nl == std::string_view::npos) break;
    std::string_view piece = data.substr(start, nl - start);
    bool ok;
    if (pending_.empty()) {
      if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      ok = on_line_(piece);
    } else {
      pending_.append(piece);
      // The CR may have arrived in an earlier piece: "ab\r" followed by "\n" still gives "ab".
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      ok = on_line_(pending_);
      pending_.clear();
    }
    start = nl + 1;
    if (!ok) {
      stopped_ = true;
      return false;
    }
  }
  pending_.append(data.substr(start));
  return true;
}

bool LineReader::finish() {
  if (stopped_) return false;
  if (pending_.empty()) return true;
  std::string last = std::move(pending_);
  pending_.clear();
  if (!last.empty() && last.back() == '\r') last.pop_back();
  if (!on_line_(last)) {
    stopped_ = true;
    return false;
  }
  return true;
}

SseReader::SseReader(EventFn on_event)
    : on_event_(std::move(on_event)), lines_([this](std::string_view line) { return on_line(line); }) {}

bool SseReader::on_line(std::string_view line) {
  if (line.empty()) return dispatch();
  if (line.front() == ':') return true;  // a comment (keep-alive pings)
  std::string_view field = line;
  std::string_view value;
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    // Joins data lines: "a" then "b" gives "a\nb".
    if (has_data_) current_.data.push_back('\n');
    current_.data.append(value);
    has_data_ = true;
  } else if (field == "event") {
    current_.event.assign(value);
  } else if (field == "id") {
    current_.id.assign(value);
  }
  return true;
}

bool SseReader::dispatch() {
  // An id received without data is kept for the next event.
  if (!has_data_) {
    current_.event.clear();
    return true;
  }
  SseEvent ev = std::move(current_);
  if (ev.event.empty()) ev.event = "message";
  current_ = SseEvent{};
  current_.id = ev.id;  // the last event id carries over
  has_data_ = false;
  return on_event_(ev);
}

bool SseReader::finish() {
  if (!lines_.finish()) return false;
  return dispatch();
}

}  // namespace net
