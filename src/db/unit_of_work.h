#pragma once
// One unit of work, the same under every adapter (a route, a background step, a tool call): open
// the session the work needs, install the operation context it runs as, run it, end it once, and
// tell the caller about a storage failure in the caller's own words.
//
//   auto out = db::run(pool, {.session = db::SessionKind::Write, .context = system_context},
//                      [&](db::Session& s) { return purge(s); });
//
// Work for SessionKind::None takes no arguments and opens nothing. Write work takes the write lock
// before its first read; Read work sees one snapshot across all its queries.
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "core/context.h"
#include "core/error.h"
#include "db/error.h"
#include "db/session.h"

namespace db {

enum class SessionKind { None, Read, Write };

enum class Ending {
  // Commit once when the work returned; an error thrown by it rolls everything back. Work that
  // committed on its own (an undo refused on a conflict keeps its barrier) leaves nothing to commit.
  Commit,
  // Run inside a savepoint and roll it back: the work's result without any of its writes.
  Preview,
};

struct Work {
  SessionKind session = SessionKind::Write;
  Ending ending = Ending::Commit;
  // Who the work runs as (actor, undo group), installed for its duration; empty: the context the
  // calling thread has. The caller's layer builds it, so db/ knows nothing of recorders.
  std::function<core::OperationContext()> context;
  // The sentence a database failure answers with (its cause nested inside); empty: the failure
  // answers for itself. Busy always answers for itself: the client may simply try again.
  std::string storage_failure;
};

// What work returns when it decides itself whether its writes stand: `keep` false rolls them back
// though the work succeeded (an action the state did not allow answers, and writes nothing).
// The unit of work hands on `value`.
template <class T>
struct Outcome {
  T value;
  bool keep = true;
};

template <class T>
struct IsOutcome : std::false_type {};
template <class T>
struct IsOutcome<Outcome<T>> : std::true_type {};

// Runs `f` inside a savepoint of `s` and rolls it back, whatever it returns or throws.
template <class F>
auto preview(Session& s, F&& f) -> decltype(f(s)) {
  Savepoint sp = s.savepoint();
  if constexpr (std::is_void_v<decltype(f(s))>) {
    f(s);
    sp.rollback();
  } else {
    auto out = f(s);
    sp.rollback();
    return out;
  }
}

namespace detail {

template <class F>
decltype(auto) with_storage_failure(const std::string& sentence, F&& f) {
  if (sentence.empty()) return f();
  try {
    return f();
  } catch (const DbError& e) {
    if (e.kind() == core::ErrorKind::Busy) throw;
    std::throw_with_nested(core::Error(core::ErrorKind::Internal, sentence));
  }
}

template <class F>
auto in_session(Pool& pool, const Work& w, F&& f) {
  if (w.session == SessionKind::None) throw std::logic_error("work that takes a session was declared without one");
  Session s(pool, w.session == SessionKind::Read ? Access::Read : Access::Write);
  using R = decltype(f(s));
  if constexpr (std::is_void_v<R>) {
    if (w.ending == Ending::Preview) return preview(s, f);
    f(s);
    if (s.in_transaction()) s.commit();
  } else if constexpr (IsOutcome<R>::value) {
    if (w.ending == Ending::Preview) {
      R previewed = preview(s, f);
      return std::move(previewed.value);
    }
    R out = f(s);
    if (s.in_transaction()) {
      if (out.keep) {
        s.commit();
      } else {
        s.rollback();
      }
    }
    return std::move(out.value);
  } else {
    if (w.ending == Ending::Preview) return preview(s, f);
    R out = f(s);
    if (s.in_transaction()) s.commit();
    return out;
  }
}

}  // namespace detail

// Work without a session (SessionKind::None): only its context and its failure's words.
template <class F>
decltype(auto) run(const Work& w, F&& f) {
  std::optional<core::ContextScope> scope;
  if (w.context) scope.emplace(w.context());
  return detail::with_storage_failure(w.storage_failure, [&]() -> decltype(auto) { return f(); });
}

template <class F>
decltype(auto) run(Pool& pool, const Work& w, F&& f) {
  std::optional<core::ContextScope> scope;
  if (w.context) scope.emplace(w.context());
  return detail::with_storage_failure(w.storage_failure, [&]() -> decltype(auto) {
    if constexpr (std::is_invocable_v<F&, Session&>) {
      return detail::in_session(pool, w, f);
    } else {
      return f();
    }
  });
}

}  // namespace db
