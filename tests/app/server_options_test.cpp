// What the server takes from its environment: read once into its options, each variable by the rule
// it has always had, and what the options then decide.
#include "app/server_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/migrations.h"
#include "db/session.h"
#include "support/temp_db.h"

namespace {

// Every variable the server reads: saved, set as a case says (the others unset), then restored.
class ServerEnv {
 public:
  // Saves the old value of a variable before touching it. Variables the case does not name are
  // unset, so a value from the developer's shell cannot leak into a test.
  explicit ServerEnv(const std::map<std::string, std::string>& set) {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      // The optional keeps an unset variable apart from one that is set but empty, so the
      // destructor can restore either state. The value is copied because the pointer from getenv
      // may not stay valid after setenv.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      auto it = set.find(name);
      if (it != set.end()) ::setenv(name, it->second.c_str(), 1);
      else ::unsetenv(name);
    }
  }
  ~ServerEnv() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  // A copy would restore the environment a second time, at the end of its own life.
  ServerEnv(const ServerEnv&) = delete;
  ServerEnv& operator=(const ServerEnv&) = delete;

 private:
  // The constructor walks this list and not the case's map. A variable used in a case but absent
  // here would be ignored without notice, so new variables must be added.
  static constexpr const char* kNames[] = {
      "QUORVIN_DATABASE_URL", "STATIC_DIR",       "QUORVIN_SKIP_MIGRATIONS", "QUORVIN_PORT",
      "QUORVIN_DATA_DIR",     "QUORVIN_APP_WINDOW", "QUORVIN_PACKAGED",      "OLLAMA_BASE_URL",
      "OLLAMA_MODEL",         "CHAT_CRITIQUE_ENABLED"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

using Field = std::function<std::string(const app::ServerOptions&)>;

std::string yes_no(bool b) { return b ? "yes" : "no"; }

TEST(ServerOptionsFromEnv, EachVariableByItsRule) {
  const Field url = [](const app::ServerOptions& o) { return o.database_url; };
  const Field static_dir = [](const app::ServerOptions& o) { return o.static_dir; };
  const Field skip = [](const app::ServerOptions& o) { return yes_no(o.skip_migrations); };
  const Field port = [](const app::ServerOptions& o) { return o.cors_port_value; };
  // The placeholder makes an unset directory visible in a string comparison.
  const Field data_dir = [](const app::ServerOptions& o) { return o.data_dir.value_or("(none)"); };
  const Field window = [](const app::ServerOptions& o) { return yes_no(o.app_window_available); };
  const Field packaged = [](const app::ServerOptions& o) { return yes_no(o.packaged); };
  const Field llm_url = [](const app::ServerOptions& o) { return o.key_defaults.llm_base_url; };
  const Field llm_model = [](const app::ServerOptions& o) { return o.key_defaults.llm_model; };
  const Field critique = [](const app::ServerOptions& o) { return o.key_defaults.llm_critique_enabled; };
  // The field is held by reference to one of the lambdas above, which therefore have to stay in
  // scope as long as the table. A case passes its variables, the option to read and the expected
  // text.
  struct Case {
    std::map<std::string, std::string> env;
    const char* field_name;
    const Field& field;
    std::string expected;
  } cases[] = {
      {{}, "database_url", url, "sqlite:///./quorvin.db"},
      {{{"QUORVIN_DATABASE_URL", "sqlite:////tmp/elsewhere.db"}}, "database_url", url, "sqlite:////tmp/elsewhere.db"},
      {{{"QUORVIN_DATABASE_URL", ""}}, "database_url", url, "sqlite:///./quorvin.db"},
      {{}, "static_dir", static_dir, app::default_static_dir()},
      {{{"STATIC_DIR", "/srv/quorvin/static"}}, "static_dir", static_dir, "/srv/quorvin/static"},
      {{{"STATIC_DIR", ""}}, "static_dir", static_dir, app::default_static_dir()},
      {{}, "skip_migrations", skip, "no"},
      {{{"QUORVIN_SKIP_MIGRATIONS", "1"}}, "skip_migrations", skip, "yes"},
      {{{"QUORVIN_SKIP_MIGRATIONS", "true"}}, "skip_migrations", skip, "no"},
      // The port as given; every user resolves it (an invalid value means 8001 there).
      {{}, "cors_port_value", port, ""},
      {{{"QUORVIN_PORT", "08002"}}, "cors_port_value", port, "08002"},
      // Set at all, even empty, means the desktop launcher started the server.
      {{}, "data_dir", data_dir, "(none)"},
      {{{"QUORVIN_DATA_DIR", "/home/u/.quorvin"}}, "data_dir", data_dir, "/home/u/.quorvin"},
      {{{"QUORVIN_DATA_DIR", ""}}, "data_dir", data_dir, ""},
      {{}, "app_window_available", window, "no"},
      {{{"QUORVIN_APP_WINDOW", "1"}}, "app_window_available", window, "yes"},
      {{{"QUORVIN_APP_WINDOW", "yes"}}, "app_window_available", window, "no"},
      {{}, "packaged", packaged, "no"},
      {{{"QUORVIN_PACKAGED", "1"}}, "packaged", packaged, "yes"},
      {{{"QUORVIN_PACKAGED", "0"}}, "packaged", packaged, "no"},
      // Setting defaults are passed on as given; the key table trims and interprets them.
      {{}, "llm_base_url", llm_url, ""},
      {{{"OLLAMA_BASE_URL", " http://gpu:11434 "}}, "llm_base_url", llm_url, " http://gpu:11434 "},
      {{{"OLLAMA_MODEL", "llama3"}}, "llm_model", llm_model, "llama3"},
      {{{"CHAT_CRITIQUE_ENABLED", "on"}}, "llm_critique_enabled", critique, "on"},
  };
  for (const auto& c : cases) {
    // Builds a readable list of the case's variables for the failure message, since the cases
    // share one assertion.
    std::string env_text;
    for (const auto& [k, v] : c.env) env_text += k + "='" + v + "' ";
    // Must come before options_from_env(), which reads the environment at the time of the call. It
    // lives for one pass, so the next case starts from the original environment.
    ServerEnv env(c.env);
    EXPECT_EQ(c.field(app::options_from_env()), c.expected) << c.field_name << " from " << env_text;
  }
}

TEST(ServerOptions, SkipFlagTurnsSchemaUpkeepOff) {
  qvtest::ScopedTables tables;
  // Adds one more table to the schema for this test, so that the check does not rest on the
  // application's own tables alone.
  tables.add("mg_skipped", "MgSkipped", "CREATE TABLE mg_skipped (id INTEGER PRIMARY KEY)");
  // Both settings are tried, because a missing table proves nothing unless the same start without
  // the flag creates it.
  for (bool skip : {true, false}) {
    SCOPED_TRACE(skip ? "skipped" : "run");
    // A new directory per pass keeps the tables of one run out of the other. It is declared before
    // the server, so the files go away after the server does.
    qvtest::TempDir dir;
    app::ServerOptions o;
    // Three slashes followed by an absolute path give the four-slash form of an absolute SQLite
    // URL.
    o.database_url = "sqlite:///" + (dir.path() / "quorvin.db").string();
    o.static_dir = std::string(QV_SOURCE_DIR) + "/static";
    o.skip_migrations = skip;
    app::ServerApp server(o);
    server.start();
    {
      // The inner block closes this session before the server is stopped.
      db::Session s(server.pool());
      // The table must exist exactly when the flag is off. The server has to start in both cases,
      // even on a database without tables.
      EXPECT_EQ(db::table_exists(s, "mg_skipped"), !skip);
      EXPECT_EQ(db::table_exists(s, "settings"), !skip);
    }
    server.stop();
  }
}

}  // namespace
