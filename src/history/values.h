#pragma once
// The JSON form of stored values, shared by everything that records or compares row values
// (undo operations and their fingerprints, audit changes and snapshots), and the text cuts of the
// history records. Lengths count code points, never bytes.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"
#include "db/registry.h"
#include "db/value.h"

namespace history {

// Whether a column holds a timestamp (declared DATETIME or TIMESTAMP).
bool is_timestamp_column(const db::ColumnDef& column);

// The value as recorded: null, booleans, numbers and text as themselves; timestamps as ISO 8601
// with a "T" separator and the fraction omitted when it is zero; blobs as Base64 text.
Json json_form(const db::ColumnDef& column, const db::Value& value);
// The stored value back from its JSON form, by the column's type. A value that does not convert is
// kept as it is (its text for structured JSON).
db::Value from_json_form(const db::ColumnDef& column, const Json& value);

// Storage text "YYYY-MM-DD HH:MM:SS[.ffffff]" as ISO 8601 ("T", fraction omitted when zero);
// anything else is returned unchanged.
std::string iso_from_storage(std::string_view stored);
// ISO 8601 text ("T" or blank separator, optional fraction) as storage text with six fraction
// digits; anything else is returned unchanged.
std::string storage_from_iso(std::string_view iso);

// Shortest round-trip text of a double, with ".0" on whole values (2.0, 2.5, 1e+16).
std::string float_text(double v);

}  // namespace history
