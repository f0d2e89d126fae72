#pragma once
// Reading and writing settings rows. A key without a row reads as its default everywhere; the
// typed readers never fail: a blank, malformed or out-of-range stored value reads as the default.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/date.h"

namespace db {
class Session;
}

namespace settings {

// What the installation tells the settings about itself. The server reads it once at start and
// hands it down.
struct Deployment {
  std::filesystem::path data_dir;  // holds the secrets key file; empty: beside the database file
  bool packaged = false;           // a packaged build keeps the Jira integration off, switch locked
};

// The row's value, or nullopt without a row (or without the table).
std::optional<std::string> get_raw(db::Session& session, std::string_view key);
// The row's value, else the key's default (empty for keys outside the allowed list).
std::string get(db::Session& session, std::string_view key);
// Creates or updates the row (a tracked write). Does not commit.
void put_raw(db::Session& session, std::string_view key, std::string_view value);
// Gives every allowed key without a row a row holding its default. Does not commit.
void seed_defaults(db::Session& session);

// The stored integer when it parses and lies within [lo, hi], else fallback.
long long read_int(db::Session& session, std::string_view key, long long lo, long long hi, long long fallback);

// Default durations of new issues in workdays; a milestone lasts 1, an unknown type reads as task.
int default_workdays(db::Session& session, std::string_view task_type);
// The start advanced by the type's default workdays, the start counting as day 1 when it is a
// workday (a milestone ends on its start).
core::Date default_end_date(db::Session& session, core::Date start, std::string_view task_type);

// LLM readiness as the settings state it: Ollama when a model id is configured, the hosted
// providers when their API key is set; the active provider from llm_provider (unknown → ollama).
std::map<std::string, bool> provider_readiness(db::Session& session, const Deployment& deployment);
std::string active_provider(db::Session& session);
bool is_llm_ready(db::Session& session, const Deployment& deployment);

// The Jira integration switch: off in packaged builds or when dev_jira_enabled holds "0".
bool jira_enabled(db::Session& session, const Deployment& deployment);

}  // namespace settings
