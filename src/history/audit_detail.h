#pragma once
// Private to src/history: how an audit row's summary is worded.
#include <string>
#include <string_view>

#include "core/json.h"
#include "db/change.h"

namespace db {
class Session;
}

namespace history::detail {

// A value as summaries show it: ∅, "text" (cut to 60), numbers, True/False.
std::string render_value(const Json& v);
// "<col> <before> → <after>, …" for at most six columns, or "(no scalar changes)".
std::string diff_clause(const Json& changes);
// The diff clause followed by the collection changes (`labels +"Backend" (#3)`).
std::string changes_clause(const Json& changes);
// The one-line summary of an audit row (not yet cut).
std::string audit_summary(db::Session& s, const db::RowChange& row, std::string_view action, const Json& changes,
                          bool redacted);

}  // namespace history::detail
