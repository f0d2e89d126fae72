/*
 * Lets one thread block until another thread delivers the answer to a question, and lets one
 * holder at a time claim a session id. A turn opens an entry, hands out its id and blocks in wait;
 * answer fills the entry from elsewhere, and wait or close removes it. One mutex guards the
 * entries and the generation counter. One condition variable serves all waits, so a woken wait
 * looks up its own entry again. The session locks are independent of this: a set of ids, each
 * erased when its handle is destroyed.
 */
#include "agent/pending_waits.h"

#include <array>
#include <condition_variable>
#include <random>

#include <sodium.h>

namespace agent {

std::string random_wait_id() {
  std::array<unsigned char, 16> bytes{};
  if (sodium_init() < 0) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  } else {
    randombytes_buf(bytes.data(), bytes.size());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string PendingWaits::open(WaitKind kind) {
  std::lock_guard lock(mu_);
  // emplace fails on an id that is already registered, and the loop then draws another one.
  for (;;) {
    std::string id = random_wait_id();
    if (entries_.emplace(std::make_pair(kind, id), Entry{}).second) return id;
  }
}

bool PendingWaits::answer(WaitKind kind, const std::string& id, Json value) {
  std::lock_guard lock(mu_);
  auto it = entries_.find({kind, id});
  if (it == entries_.end() || it->second.answer) return false;
  it->second.answer = std::move(value);
  cv_.notify_all();
  return true;
}

std::optional<Json> PendingWaits::wait(WaitKind kind, const std::string& id, std::chrono::milliseconds timeout,
                                       const std::function<bool()>& keep_waiting,
                                       std::chrono::milliseconds probe_every) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mu_);
  const auto key = std::make_pair(kind, id);
  // Read once at entry: an interrupt_all during this wait changes the counter and ends the loop.
  const std::uint64_t generation = generation_;
  std::optional<Json> out;
  for (;;) {
    if (generation_ != generation) break;
    auto it = entries_.find(key);
    if (it == entries_.end()) break;
    if (it->second.answer) {
      out = std::move(it->second.answer);
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    // With 5 s left and a 2 s probe interval the slices are 2, 2 and 1 s, so the last one never
    // passes the deadline.
    const auto slice = std::min<std::chrono::steady_clock::duration>(until - now, probe_every);
    if (cv_.wait_for(lock, slice) == std::cv_status::timeout && keep_waiting) {
      // The probe may write to the client: never with the registry locked.
      lock.unlock();
      const bool go_on = keep_waiting();
      lock.lock();
      if (!go_on) {
        // An answer may have come in while the mutex was free; it still counts although the probe
        // said stop.
        auto again = entries_.find(key);
        if (again != entries_.end() && again->second.answer) out = std::move(again->second.answer);
        break;
      }
    }
  }
  // Every break arrives here with the mutex held, so a later answer to this id finds no entry and
  // returns false.
  entries_.erase(key);
  return out;
}

void PendingWaits::close(WaitKind kind, const std::string& id) {
  std::lock_guard lock(mu_);
  entries_.erase({kind, id});
}

void PendingWaits::interrupt_all() {
  std::lock_guard lock(mu_);
  ++generation_;
  cv_.notify_all();
}

std::uint64_t PendingWaits::generation() const {
  std::lock_guard lock(mu_);
  return generation_;
}

std::size_t PendingWaits::pending() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

PendingWaits& pending_waits() {
  static PendingWaits w;
  return w;
}

SessionLocks::Held::~Held() {
  // A moved-from handle has a null owner, so the id is released once, by the last holder.
  if (!owner_) return;
  std::lock_guard lock(owner_->mu_);
  owner_->held_.erase(id_);
}

std::optional<SessionLocks::Held> SessionLocks::try_lock(const std::string& session_id) {
  std::lock_guard lock(mu_);
  if (!held_.insert(session_id).second) return std::nullopt;
  return Held(this, session_id);
}

bool SessionLocks::held(const std::string& session_id) const {
  std::lock_guard lock(mu_);
  return held_.count(session_id) > 0;
}

SessionLocks& session_locks() {
  static SessionLocks l;
  return l;
}

}  // namespace agent
