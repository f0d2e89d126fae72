#pragma once
// A plan brought in from a file into a new scenario: this system's own JSON export or an MS
// Project XML file (from MS Project or any tool that writes it). The file is read into a scenario
// document first — which is what the preview shows — and that document is applied to a new
// scenario in the caller's transaction. Services never commit.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "model/rows.h"

namespace db {
class Session;
}

namespace imports::plan {

// The largest file taken, and the deepest element nesting of an XML file.
inline constexpr std::size_t kMaxFileBytes = 64u << 20;
inline constexpr int kMaxXmlDepth = 24;

struct Counts {
  std::int64_t projects = 0;
  std::int64_t epics = 0;
  std::int64_t tasks = 0;  // milestones included
  std::int64_t milestones = 0;
  std::int64_t links = 0;
  std::int64_t employees = 0;
  std::int64_t assignments = 0;
  std::int64_t absences = 0;
};

struct Reading {
  std::string format;  // "json" or "msproject"
  std::string name;    // the plan's own name (file title, scenario name), else the file's
  Counts counts;
  std::vector<std::string> warnings;    // what was changed or left out, one sentence each
  std::vector<std::string> violations;  // dates the links do not allow (the scheduler moves them)
  std::shared_ptr<Json> document;       // the scenario document
};

// Reads the file. BadRequest with a sentence for a file that is neither format, malformed XML or
// JSON, a file over kMaxFileBytes, an XML file that declares a document type or entities, or one
// nested deeper than kMaxXmlDepth. Touches no database.
// The text is taken over: an XML file is parsed in place.
Reading read(std::string bytes, std::string_view file_name);

// The name a new scenario from this file gets: the name asked for (BadRequest when another
// scenario has it), else the file's own title, numbered " 2", " 3", … past the names taken.
std::string scenario_name_for(db::Session& s, const Reading& reading, const std::optional<std::string>& asked);

struct Outcome {
  model::Scenario scenario;
  Reading reading;
};

// Reads the file and creates a scenario of the given name (else the plan's name, made unique
// with " 2", " 3", ...) holding it, with one audit row naming the file. The caller commits; on an
// error it discards the transaction (the apply's 400 bodies pass through).
Outcome import_plan(db::Session& s, std::string bytes, std::string_view file_name,
                    const std::optional<std::string>& name);

}  // namespace imports::plan
