#pragma once
// The waits of a chat turn for its user: a registry of pending approvals, name picks and
// clarifications keyed by fresh random ids, answered by the resume routes from any thread. The
// first answer wins; an id that is no longer registered is refused. Also the per-session admission
// locks: one running turn per chat session.
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <utility>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>  // answers are held by value

#include "core/json.h"

namespace agent {

enum class WaitKind { Confirm, Pick, Clarify };

struct WaitTimeouts {
  std::chrono::milliseconds confirm{std::chrono::seconds(300)};
  std::chrono::milliseconds pick{std::chrono::seconds(300)};
  std::chrono::milliseconds clarify{std::chrono::seconds(600)};
  std::chrono::milliseconds of(WaitKind k) const { return k == WaitKind::Confirm ? confirm : k == WaitKind::Pick ? pick : clarify; }
};

// 128 random bits as 32 lower-case hexadecimal characters.
std::string random_wait_id();

class PendingWaits {
 public:
  // Registers a fresh id of this kind.
  std::string open(WaitKind kind);
  // Stores the answer and wakes the waiter; false for an unknown or expired id, or one already answered.
  bool answer(WaitKind kind, const std::string& id, Json value);
  // Waits up to `timeout` for the answer, asking `keep_waiting` every `probe_every` (false ends the
  // wait early, as a time-out); removes the entry whatever the outcome. Nothing on a time-out.
  std::optional<Json> wait(WaitKind kind, const std::string& id, std::chrono::milliseconds timeout,
                           const std::function<bool()>& keep_waiting,
                           std::chrono::milliseconds probe_every = std::chrono::seconds(2));
  // Removes an entry without waiting.
  void close(WaitKind kind, const std::string& id);
  // Ends every wait now (as a time-out) and tells running turns to stop: the server is shutting down.
  void interrupt_all();
  // Changes with every interrupt_all: a turn that saw another value at its start stops.
  std::uint64_t generation() const;
  std::size_t pending() const;

 private:
  struct Entry {
    std::optional<Json> answer;
  };
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::pair<WaitKind, std::string>, Entry> entries_;
  std::uint64_t generation_ = 0;
};

PendingWaits& pending_waits();

// One running turn per chat session id.
class SessionLocks {
 public:
  class Held {
   public:
    Held(SessionLocks* owner, std::string id) : owner_(owner), id_(std::move(id)) {}
    Held(Held&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), id_(std::move(o.id_)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    SessionLocks* owner_;
    std::string id_;
  };
  // Nothing when a turn of this session is running.
  std::optional<Held> try_lock(const std::string& session_id);
  bool held(const std::string& session_id) const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> held_;
};

SessionLocks& session_locks();

}  // namespace agent
