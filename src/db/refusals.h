#pragma once
// The one table of named-constraint refusals: a constraint failure the database reports at a
// write or at commit, turned into the refusal the user reads. The module that owns a table
// registers its constraints with its tables; services (for a duplicate that slipped past their
// own check) and the error mapping (for one that shows only at commit) both translate here.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace db {

struct ConstraintRefusal {
  std::string constraint;  // the constraint or index name
  // A fragment of the driver's message that names the columns, for drivers that report a unique
  // failure by columns instead of by name; empty when the name suffices.
  std::string columns_hint;
  core::ErrorKind kind = core::ErrorKind::Conflict;
  std::string message;
};

// Replaces an entry with the same constraint name.
void register_refusal(ConstraintRefusal refusal);

// The refusal a constraint failure stands for, with `message` instead of the table's sentence
// when given; nothing for other failures and unregistered constraints.
std::optional<core::Error> refusal_for(const core::Error& e, std::string_view message = {});

}  // namespace db
