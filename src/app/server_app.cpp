#include "app/server_app.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "api/frame_routes.h"
#include "app/composition.h"
#include "api/server.h"
#include "core/env.h"
#include "core/log.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/url.h"
#include "jobs/loop.h"

#ifndef QV_SOURCE_STATIC_DIR
#define QV_SOURCE_STATIC_DIR "static"
#endif

namespace app {

namespace fs = std::filesystem;

namespace {
const core::log::Logger kLog("app");

using core::env;

std::string env_or(const char* name, const std::string& fallback) { return env(name).value_or(fallback); }

}  // namespace

std::string default_static_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    fs::path beside = exe.parent_path() / "static";
    if (fs::is_directory(beside, ec)) return beside.string();
  }
  return QV_SOURCE_STATIC_DIR;
}

ServerOptions options_from_env() {
  ServerOptions o;
  o.database_url = env_or("QUORVIN_DATABASE_URL", "");
  if (o.database_url.empty()) o.database_url = std::string(db::kDefaultDatabaseUrl);
  o.static_dir = env_or("STATIC_DIR", "");
  if (o.static_dir.empty()) o.static_dir = default_static_dir();
  o.skip_migrations = env_or("QUORVIN_SKIP_MIGRATIONS", "") == "1";
  o.cors_port_value = env_or("QUORVIN_PORT", "");
  o.data_dir = env("QUORVIN_DATA_DIR");
  o.models_dir = env("QUORVIN_MODELS_DIR");
  o.app_window_available = env_or("QUORVIN_APP_WINDOW", "") == "1";
  o.packaged = env_or("QUORVIN_PACKAGED", "") == "1";
  o.key_defaults.llm_base_url = env_or("OLLAMA_BASE_URL", "");
  o.key_defaults.llm_model = env_or("OLLAMA_MODEL", "");
  o.key_defaults.llm_critique_enabled = env_or("CHAT_CRITIQUE_ENABLED", "");
  o.holidays_url = env_or("QUORVIN_HOLIDAYS_URL", "");
  o.update_url = env_or("QUORVIN_UPDATE_URL", "");
  o.tempo_cloud_url = env_or("QUORVIN_TEMPO_CLOUD_URL", "");
  o.integrations_loopback_http = env_or("QUORVIN_INTEGRATIONS_LOOPBACK", "") == "1";
  o.distribution = env_or("QUORVIN_DISTRIBUTION", "");
  o.snap_name = env_or("SNAP_NAME", "");
  return o;
}

struct ServerApp::Impl {
  ServerOptions options;
  std::unique_ptr<api::Server> http;
  AppContext ctx;
  Lifecycle lifecycle;
  std::vector<api::Router> extra_routers;
  std::shared_ptr<api::FrameInfo> frame;
  std::once_flag stopped;
  bool started = false;
};

ServerApp::ServerApp(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  api::ServerConfig cfg;
  cfg.cors_port_value = impl_->options.cors_port_value;
  impl_->http = std::make_unique<api::Server>(cfg);
  const ServerOptions& o = impl_->options;
  impl_->ctx.static_dir = o.static_dir;
  impl_->ctx.database_url = o.database_url;
  impl_->ctx.launch = api::LaunchInfo{o.data_dir, o.cors_port_value, o.app_window_available};
  // An empty data directory counts as none for the key file, as it always has.
  impl_->ctx.deployment.data_dir = o.data_dir.value_or("");
  impl_->ctx.deployment.packaged = o.packaged;
  impl_->ctx.outside = {o.holidays_url, o.update_url, o.distribution, o.snap_name, o.tempo_cloud_url,
                        o.integrations_loopback_http};
  impl_->ctx.models_dir = o.models_dir;
  impl_->ctx.data_dir_env = o.data_dir;
  settings::set_key_defaults(o.key_defaults);
  register_schema();
  fill_lifecycle(impl_->lifecycle);
}

ServerApp::~ServerApp() {
  if (impl_->started) stop();
}

void ServerApp::add_router(const api::Router& router) { impl_->extra_routers.push_back(router); }

namespace {

// A large edit builds and frees tens of megabytes of change records on one worker thread. With
// the allocator's defaults each request hands those pages back to the kernel at the end (large
// blocks are separate mappings, the heap top is trimmed) and faults them in again on the next;
// keeping up to 64 MB per arena spends memory only after a large request has needed it.
// Every worker thread would get an arena of its own, each keeping what its largest request left,
// so the server's footprint would grow with the pool rather than with the largest view; two arenas
// are plenty for one user's requests.
void keep_freed_memory() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TOP_PAD, 4 * 1024 * 1024);
  });
}

}  // namespace

void ServerApp::start() {
  keep_freed_memory();
  auto& o = impl_->options;
  impl_->ctx.pool = db::Pool::open(o.database_url);
  impl_->lifecycle.run_startup(impl_->ctx, o.skip_migrations);

  impl_->frame = std::make_shared<api::FrameInfo>();
  impl_->frame->static_dir = o.static_dir;
  impl_->frame->instance_key = db::instance_key(o.database_url);
  impl_->frame->routes = &impl_->http->routes();

  // Resource routers in their fixed order come first; the frame's own routes and extras after.
  add_resource_routers(*impl_->http, impl_->ctx);
  impl_->http->add_router(api::frame_router(impl_->frame));
  for (auto& r : impl_->extra_routers) impl_->http->add_router(r);
  impl_->started = true;
}

int ServerApp::bind(int port) { return impl_->http->bind(port); }

bool ServerApp::serve() { return impl_->http->listen(); }

void ServerApp::stop() {
  std::call_once(impl_->stopped, [this] {
    impl_->http->stop();
    if (impl_->started) impl_->lifecycle.run_shutdown(impl_->ctx);
  });
}

api::Server& ServerApp::http() { return *impl_->http; }
db::Pool& ServerApp::pool() { return *impl_->ctx.pool; }
AppContext& ServerApp::context() { return impl_->ctx; }
Lifecycle& ServerApp::lifecycle() { return impl_->lifecycle; }
const ServerOptions& ServerApp::options() const { return impl_->options; }
std::string ServerApp::instance_key() const { return db::instance_key(impl_->options.database_url); }

}  // namespace app
