#pragma once
// The server's composition root: opens the database, fills the start-up and shutdown slots,
// registers every router in its order and serves.
#include <memory>
#include <optional>
#include <string>

#include "app/lifecycle.h"
#include "settings/keys.h"

namespace api {
class Server;
class Router;
}  // namespace api

namespace app {

// Everything the server takes from its environment. options_from_env() is the one place that
// reads it; below the composition root these arrive as plain values.
struct ServerOptions {
  std::string database_url;     // QUORVIN_DATABASE_URL (default sqlite:///./quorvin.db)
  std::string static_dir;       // STATIC_DIR, else the static directory beside the installation
  bool skip_migrations = false;  // QUORVIN_SKIP_MIGRATIONS=1
  std::string cors_port_value;  // QUORVIN_PORT as read once at start
  // Set by the desktop launcher for the server it runs.
  std::optional<std::string> data_dir;  // QUORVIN_DATA_DIR: the server is managed when it is set
  std::optional<std::string> models_dir;  // QUORVIN_MODELS_DIR: where on-device models are stored
  bool app_window_available = false;    // QUORVIN_APP_WINDOW=1
  bool packaged = false;                // QUORVIN_PACKAGED=1
  settings::KeyDefaults key_defaults;   // OLLAMA_BASE_URL, OLLAMA_MODEL, CHAT_CRITIQUE_ENABLED
  // Outside services (development and tests): empty means the address the build was made with.
  std::string holidays_url;  // QUORVIN_HOLIDAYS_URL: base of the public-holiday feed
  std::string update_url;    // QUORVIN_UPDATE_URL: base of the detected update channel
  std::string tempo_cloud_url;  // QUORVIN_TEMPO_CLOUD_URL: base of the time-tracking cloud API
  // QUORVIN_INTEGRATIONS_LOOPBACK=1 (tests only): the tracker binding may name a loopback
  // server over plain http. No setting can turn it on.
  bool integrations_loopback_http = false;
  // What tells the installation's update channel apart.
  std::string distribution;  // QUORVIN_DISTRIBUTION
  std::string snap_name;     // SNAP_NAME
};

ServerOptions options_from_env();
std::string default_static_dir();

class ServerApp {
 public:
  explicit ServerApp(ServerOptions options);
  ~ServerApp();
  ServerApp(const ServerApp&) = delete;
  ServerApp& operator=(const ServerApp&) = delete;

  // Routers added before start() are registered after the resource routers.
  void add_router(const api::Router& router);
  // Opens the database and runs the start-up sequence; throws when schema upkeep fails.
  void start();
  int bind(int port);  // -1 when the port cannot be bound
  bool serve();        // blocks until stop()
  // Stops serving and runs the shutdown sequence (once).
  void stop();

  api::Server& http();
  db::Pool& pool();
  AppContext& context();
  Lifecycle& lifecycle();
  const ServerOptions& options() const;
  std::string instance_key() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace app
