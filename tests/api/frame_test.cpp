// The request frame end to end: a real server on 127.0.0.1 with a few test routes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <string>

#include "api/http.h"
#include "api/origins.h"
#include "api/router.h"
#include "api/server.h"
#include "shape/shape.h"
#include "core/context.h"
#include "core/gate.h"
#include "support/test_server.h"

using qvtest::HttpResult;
using qvtest::TestServer;

namespace {

// The suite's server starts without a port value, as when QUORVIN_PORT is unset: its loopback
// origins are those of 8001, whichever port the socket got.
constexpr const char* kUnsetPort = "";
// Base for the near misses in the origin cases: this exact text is accepted, and the same text
// with a slash added is refused.
const std::string kOwnOrigin = "http://127.0.0.1:8001";

// A streamed answer that stops after its first chunk until the test lets it finish.
struct HeldStream {
  // Guards the flag below, which the test sets and the streaming handler reads on different
  // threads.
  std::mutex mu;
  std::condition_variable cv;
  // Nothing sets this back to false. Once released, a later request to the held route in the same
  // process would run straight through without stopping.
  bool released = false;
};
// The handler and the test body both reach the one instance through here. A local static is
// created on first use, and C++ makes that creation thread-safe.
HeldStream& held_stream() {
  static HeldStream h;
  return h;
}

// Called twice: once to equip the suite's server, and once by the upload test to inspect the
// routes. The handlers that only throw exist so that the frame has to turn each kind of error into
// an answer.
api::Router test_router() {
  api::Router r("test");
  // Reports the context as a handler sees it while the request runs. A missing actor id or undo
  // scope becomes an empty string, so the answer has the same four keys either way.
  r.get("/api/test/context", [](api::Request&) {
    const auto& ctx = core::current_context();
    return api::Response::json(Json{{"trace", ctx.trace_id},
                                    {"actor_kind", core::current_actor().actor_kind},
                                    {"request_id", ctx.actor && ctx.actor->request_id ? *ctx.actor->request_id : ""},
                                    {"group_key", ctx.undo ? ctx.undo->group_key : ""}});
  });
  // The return type is spelled out because the body only throws; the lambda would otherwise be
  // deduced as returning void.
  r.get("/api/test/busy", [](api::Request&) -> api::Response {
    throw core::Error(core::ErrorKind::Busy, "database is locked");
  });
  // Not a core::Error, so it takes the path for unexpected exceptions. The message must not reach
  // the client: the expected body holds a fixed text and the type name only.
  r.get("/api/test/crash", [](api::Request&) -> api::Response { throw std::runtime_error("secret internals"); });
  // Like the crash route, this one expects its message to be withheld, whereas the text of the
  // not-found error below is passed on as the detail.
  r.get("/api/test/db-error", [](api::Request&) -> api::Response {
    throw core::Error(core::ErrorKind::Database, "no such column: x");
  });
  r.get("/api/test/not-found", [](api::Request&) -> api::Response {
    throw core::Error(core::ErrorKind::NotFound, "Scenario not found");
  });
  // The JSON given last takes the place of the message, so the client receives an object under
  // "detail" instead of a string.
  r.get("/api/test/object-detail", [](api::Request&) -> api::Response {
    throw core::Error(core::ErrorKind::Conflict, "Another backup is running.", "",
                      Json{{"code", "busy"}, {"message", "Another backup is running."}});
  });
  // The third argument comes back as "code" next to the detail.
  r.get("/api/test/launcher", [](api::Request&) -> api::Response {
    throw core::Error(core::ErrorKind::TooManyRequests, "Slow down.", "throttled");
  });
  // path_int does the parsing, so "42" returns the number 42 and "abc" ends as a 422 naming
  // item_id.
  r.get("/api/test/items/{item_id}", [](api::Request& req) {
    return api::Response::json(Json{{"id", req.path_int("item_id")}});
  });
  // The frame lets a GET with a foreign Origin through, so this handler calls the guard itself. It
  // passes the same unset port as the suite's server, which keeps both checks on the same accepted
  // origins.
  r.get("/api/local", [](api::Request& req) {
    api::require_local_origin(req, kUnsetPort);
    return api::Response::json(Json{{"ok", true}});
  });
  // Counts the body piece by piece instead of holding it in memory, and returns true to keep
  // reading. The total shows whether the handler saw the whole upload.
  auto streaming = [](api::Request& req) {
    std::size_t n = 0;
    req.read_body([&n](const char*, std::size_t size) {
      n += size;
      return true;
    });
    return api::Response::json(Json{{"received", n}});
  };
  // The post call returns the registered route by reference, and the streaming flag and limit are
  // set on that route. A copy taken with plain auto would leave the router's own entry unchanged.
  auto& note = r.post("/api/notes/{note_id}/with-files", streaming);
  note.streaming_body = true;
  note.upload_limit = api::note_upload_limit();
  auto& project_note = r.post("/api/projects/{project_id}/notes/with-files", streaming);
  project_note.streaming_body = true;
  project_note.upload_limit = api::note_upload_limit();
  auto& restore = r.post("/api/backup/restore", streaming);
  restore.streaming_body = true;
  restore.upload_limit = api::restore_upload_limit();
  // Parses the body before answering, which makes this the route where malformed JSON shows up as
  // a 422. The origin cases use it as their guarded write.
  r.post("/api/echo", [](api::Request& req) { return api::Response::json(req.json()); });
  r.get("/api/test/held-stream", [](api::Request&) {
    api::Response res;
    res.content_type = "application/octet-stream";
    // The handler returns at once with this callback attached, and the body is produced when the
    // callback runs. That is how a request can be still in flight after its handler has returned.
    res.stream = [](const api::StreamWrite& write) {
      // Written before the wait, so a client that has read this chunk knows the answer has started
      // and cannot yet be complete.
      write("first|");
      auto& h = held_stream();
      std::unique_lock lock(h.mu);
      // The predicate covers a release that comes before the wait begins, as well as spurious
      // wakeups.
      h.cv.wait(lock, [&] { return h.released; });
      write("last|");
    };
    return res;
  });
  return r;
}

// Raw requests write their own headers, so they need the port the socket really got, unlike the
// origins, which follow the configured port.
std::string host_header(int port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace

// All tests here share one server, started once for the suite, and with it the maintenance gate
// and the held stream. State therefore carries over from test to test: one that closes the gate
// has to open it again, or the API requests of later tests are answered with 503.
class FrameTest : public ::testing::Test {
 protected:
  // The test routes are added through the callback given to the constructor, next to the
  // application's own routes such as /health.
  static void SetUpTestSuite() { server_ = new TestServer([](app::ServerApp& app) { app.add_router(test_router()); }); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  TestServer& srv() { return *server_; }
  static TestServer* server_;
};
TestServer* FrameTest::server_ = nullptr;

TEST_F(FrameTest, HealthReportsIdentity) {
  HttpResult r = srv().get("/health");
  ASSERT_EQ(r.status, 200);
  Json j = r.json();
  EXPECT_EQ(j["status"], "ok");
  EXPECT_EQ(j["app"], "quorvin");
  EXPECT_EQ(j["version"], "3.3.3");
  // Only the length of the key is fixed here, not its value.
  EXPECT_EQ(j["instance_key"].get<std::string>().size(), 16u);
  // The server runs inside the test process, so both sides report the same pid.
  EXPECT_EQ(j["pid"].get<long>(), static_cast<long>(::getpid()));
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // Compares the order of the keys too. The expected order is not alphabetical, so this also
  // relies on Json keeping insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "app", "version", "instance_key", "pid"}));
}

TEST_F(FrameTest, AnswersAreGzippedEvenWhenBrotliIsOffered) {
  // Brotli at the library's quality took seconds on a large plan; gzip is what clients get.
  HttpResult both = srv().get("/openapi.json", {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_EQ(both.status, 200);
  EXPECT_EQ(both.header("content-encoding"), "gzip");
  // A client that offers brotli alone gets the plain body, not an error.
  HttpResult br_only = srv().get("/openapi.json", {{"Accept-Encoding", "br"}});
  ASSERT_EQ(br_only.status, 200);
  EXPECT_FALSE(br_only.has_header("content-encoding"));
}

TEST_F(FrameTest, UntrustedHostIsRefusedBeforeAnythingElse) {
  // A port is optional but must be a plausible number when a colon is present: an empty one and
  // the six-digit 123456 are refused. The bracketed IPv6 loopback is refused as well, and a second
  // Host line spoils a good first one.
  struct Case {
    std::string host_lines;
    int status;
  } cases[] = {
      {"Host: 192.168.1.10:" + std::to_string(srv().port()) + "\r\n", 400},
      {"Host: evil.example\r\n", 400},
      {"Host: 127.0.0.1:evil\r\n", 400},
      {"Host: localhost:\r\n", 400},
      {"Host: localhost:123456\r\n", 400},
      {"Host: 127.0.0.1.evil.example\r\n", 400},
      {"Host: [::1]:" + std::to_string(srv().port()) + "\r\n", 400},
      {"Host: localhost:" + std::to_string(srv().port()) + "\r\nHost: evil.example\r\n", 400},
      {"Host: localhost:" + std::to_string(srv().port()) + "\r\n", 200},
      {"Host: 127.0.0.1\r\n", 200},
  };
  for (auto& c : cases) {
    // Sent raw so that the Host lines reach the server exactly as written, including malformed and
    // doubled ones.
    HttpResult r = qvtest::parse_raw_response(srv().raw("GET /health HTTP/1.1\r\n" + c.host_lines + "Connection: close\r\n\r\n"));
    EXPECT_EQ(r.status, c.status) << c.host_lines;
    // An answer without a trace id shows that the refusal came before the step that assigns one.
    if (c.status == 400) EXPECT_FALSE(r.has_header("x-trace-id"));
  }
}

TEST_F(FrameTest, OriginGuardComparesExactly) {
  const std::string& good = kOwnOrigin;
  // The guard follows the configured port, not the one the socket happens to have.
  const std::string listening = "http://127.0.0.1:" + std::to_string(srv().port());
  // An empty optional means that no Origin header is sent at all, which is different from a header
  // with an empty value.
  struct Case {
    std::string method;
    std::string path;
    std::optional<std::string> origin;
    int status;
  } cases[] = {
      {"POST", "/api/echo", good + "/", 403},                  // trailing slash is foreign
      {"POST", "/api/echo", "HTTP://127.0.0.1:8001", 403},
      {"POST", "/api/echo", listening, 403},                   // another port
      {"POST", "/api/echo", good, 200},
      {"POST", "/api/echo", "http://localhost:8001", 200},
      {"POST", "/api/echo", std::nullopt, 200},                // command-line clients
      {"GET", "/api/test/context", "http://evil.example", 200},  // reads are not guarded here
      {"GET", "/api/local", "http://evil.example", 403},        // ... but the route-level guard is
      {"GET", "/api/local", std::nullopt, 200},
      {"POST", "/health", "http://evil.example", 405},          // outside /api/
  };
  for (auto& c : cases) {
    qvtest::HeaderList h;
    if (c.origin) h.emplace("Origin", *c.origin);
    // POST carries valid JSON, since /api/echo would otherwise answer 422 where the accepted
    // origins expect 200.
    HttpResult r = srv().request(c.method, c.path, c.method == "POST" ? "{\"a\":1}" : "", h);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.origin.value_or("(none)");
    if (c.status == 403) {
      EXPECT_EQ(r.json(), (Json{{"detail", "This request did not come from Quorvin."}, {"code", "foreign_origin"}}));
      // The frame refuses /api/echo before a trace id exists. /api/local is refused inside its
      // handler, later in the request, so the missing header is not expected there.
      if (c.path == "/api/echo") EXPECT_FALSE(r.has_header("x-trace-id"));
    }
  }
}

// A foreign Origin on a GET passes the frame, but a Sec-Fetch-Site of cross-site does not: the
// same route that answers foreign origins returns 403 here.
TEST_F(FrameTest, CrossSiteFetchesAreRefusedOnAnyMethod) {
  HttpResult r = srv().get("/api/test/context", {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.json()["code"], "foreign_origin");
  EXPECT_EQ(srv().get("/api/test/context", {{"Sec-Fetch-Site", "same-origin"}}).status, 200);
}

TEST_F(FrameTest, GateRefusesApiDuringRestoreButNotStatusOrHealth) {
  // This is the very gate the server consults, since both live in one process.
  auto& gate = core::maintenance_gate();
  gate.close();
  // All four answers are collected first and checked after the gate is open again, so it is closed
  // only for these requests.
  HttpResult refused = srv().get("/api/test/context");
  HttpResult status = srv().get("/api/backup/status");
  HttpResult health = srv().get("/health");
  HttpResult page = srv().get("/");
  gate.open();
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.header("Retry-After"), "2");
  EXPECT_FALSE(refused.has_header("x-trace-id"));
  // The code appears twice, inside the detail object and at the top level, and both copies are
  // part of the expected answer.
  EXPECT_EQ(refused.json(),
            (Json{{"detail",
                   {{"code", "restore_in_progress"},
                    {"message", "A backup is being restored — the app will be back in a moment."}}},
                  {"code", "restore_in_progress"}}));
  EXPECT_EQ(status.status, 200);  // passes the gate
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(srv().get("/api/test/context").status, 200);
}

// Covers a request that succeeds, one whose handler throws and one that matches no route. A path
// that forgot to count itself out would leave the total above zero.
TEST_F(FrameTest, GateCountsRequestsOutWhenTheyFinish) {
  for (int i = 0; i < 5; ++i) srv().get("/api/test/context");
  srv().get("/api/test/crash");
  srv().get("/api/nothing-here");
  // The logger callback runs after the response is sent; allow it to finish.
  for (int i = 0; i < 100 && core::maintenance_gate().inflight() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above gives up after 100 waits of 5 ms, about half a second, so a count that never
  // drops fails here instead of hanging.
  EXPECT_EQ(core::maintenance_gate().inflight(), 0);
}

TEST_F(FrameTest, TraceIdIsEchoedAndScopesTheOperation) {
  HttpResult r = srv().get("/api/test/context", {{"X-Trace-Id", "abc"}});
  EXPECT_EQ(r.header("x-trace-id"), "abc");
  // One id sent by the client serves as the trace, the actor's request id and the undo group key,
  // so the work of a request can be tied together.
  EXPECT_EQ(r.json(), (Json{{"trace", "abc"}, {"actor_kind", "user"}, {"request_id", "abc"}, {"group_key", "abc"}}));

  // A space, 65 characters, a quote and an empty value are each rejected as an id. The request
  // still succeeds, but under a fresh id of 12 lowercase hex digits.
  for (std::string bad : {std::string("has space"), std::string(65, 'a'), std::string("a\"b"), std::string("")}) {
    HttpResult g = srv().get("/api/test/context", {{"X-Trace-Id", bad}});
    std::string t = g.header("x-trace-id");
    EXPECT_EQ(t.size(), 12u) << bad;
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The header and the handler must agree on the replacement; an id made separately for each
    // would differ.
    EXPECT_EQ(g.json()["trace"], t);
  }
  // Trace ids are not limited to /api/: the health answer and static files carry them too.
  EXPECT_TRUE(srv().get("/health").has_header("x-trace-id"));
  EXPECT_TRUE(srv().get("/static/sw.js").has_header("x-trace-id"));
}

TEST_F(FrameTest, ErrorShapes) {
  // An empty header name means the case expects no special header. Otherwise the named header must
  // have exactly the given value, as with the Retry-After of 1 for a busy database and 3 for
  // throttling.
  struct Case {
    std::string path;
    int status;
    Json body;
    std::string header;
    std::string header_value;
  } cases[] = {
      {"/api/test/busy", 503, {{"detail", "The database is busy — please try again."}, {"code", "db_busy"}}, "Retry-After", "1"},
      {"/api/test/crash", 500, {{"detail", "Internal server error"}, {"type", "runtime_error"}}, "", ""},
      {"/api/test/db-error", 500, {{"detail", "Internal server error"}, {"type", "OperationalError"}}, "", ""},
      {"/api/test/not-found", 404, {{"detail", "Scenario not found"}}, "", ""},
      {"/api/test/object-detail", 409, {{"detail", {{"code", "busy"}, {"message", "Another backup is running."}}}}, "", ""},
      {"/api/test/launcher", 429, {{"detail", "Slow down."}, {"code", "throttled"}}, "Retry-After", "3"},
      {"/api/test/items/abc", 422,
       {{"detail",
         Json::array({{{"type", "int_parsing"},
                       {"loc", Json::array({"path", "item_id"})},
                       {"msg", "Input should be a valid integer, unable to parse string as an integer"}}})}},
       "", ""},
      {"/api/no/such/route", 404, {{"detail", "Not Found"}}, "", ""},
  };
  for (auto& c : cases) {
    HttpResult r = srv().get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    // Comparing the whole body also catches an extra field, such as an internal message leaking
    // into a 500.
    EXPECT_EQ(r.json(), c.body) << c.path;
    if (!c.header.empty()) EXPECT_EQ(r.header(c.header), c.header_value) << c.path;
  }
  EXPECT_EQ(srv().get("/api/test/items/42").json()["id"], 42);
  EXPECT_EQ(srv().get("/api/test/items/42/").json()["id"], 42);  // one trailing slash is tolerated
  // The path exists but only for GET, so the answer is 405; an unknown path gives 404 instead.
  HttpResult wrong_method = srv().del("/api/test/context");
  EXPECT_EQ(wrong_method.status, 405);
  EXPECT_EQ(wrong_method.json(), (Json{{"detail", "Method Not Allowed"}}));
}

TEST_F(FrameTest, MalformedJsonIs422) {
  // The text breaks off after the colon, so parsing fails before the echo handler has something to
  // return.
  HttpResult r = srv().request("POST", "/api/echo", "{\"a\": ");
  ASSERT_EQ(r.status, 422);
  EXPECT_EQ(r.json()["detail"][0]["type"], "json_invalid");
  EXPECT_EQ(r.json()["detail"][0]["loc"][0], "body");
}

TEST_F(FrameTest, StaticClientRoutes) {
  struct Case {
    std::string path;
    std::string content_type;
    std::string cache_control;
  } cases[] = {
      {"/", "text/html; charset=utf-8", "no-cache"},
      {"/manifest.json", "application/manifest+json", "public, max-age=86400"},
      {"/sw.js", "application/javascript", "no-cache, no-store"},
      {"/favicon.ico", "image/png", "public, max-age=604800"},
  };
  for (auto& c : cases) {
    HttpResult r = srv().get(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.header("Content-Type"), c.content_type) << c.path;
    EXPECT_EQ(r.header("Cache-Control"), c.cache_control) << c.path;
  }
  EXPECT_EQ(srv().get("/sw.js").header("Service-Worker-Allowed"), "/");
  HttpResult icon = srv().get("/static/icons/icon-32.png");
  EXPECT_EQ(icon.status, 200);
  // A PNG file starts with one non-text byte followed by these three letters, hence the offset of
  // 1.
  EXPECT_EQ(icon.body.substr(1, 3), "PNG");
  // The favicon route serves the same bytes as the 32-pixel icon.
  EXPECT_EQ(srv().get("/favicon.ico").body, icon.body);
  // Tries to climb out of the static folder with plain dots, with percent-encoded dots and from
  // inside a real subfolder. A missing file and the bare folder get the same 404, so there is no
  // directory listing.
  for (std::string bad : {"/static/../CMakeLists.txt", "/static/%2e%2e/CMakeLists.txt", "/static/icons/../../README.md",
                          "/static/missing.js", "/static/"}) {
    EXPECT_EQ(srv().get(bad).status, 404) << bad;
  }
}

TEST_F(FrameTest, OpenApiIsBuiltFromTheRouteTable) {
  HttpResult r = srv().get("/openapi.json");
  ASSERT_EQ(r.status, 200);
  Json j = r.json();
  EXPECT_EQ(j["info"]["title"], "quorvin");
  EXPECT_EQ(j["info"]["version"], "3.3.3");
  EXPECT_TRUE(j["paths"].contains("/health"));
  EXPECT_EQ(j["paths"]["/health"]["get"]["responses"]["200"]["content"]["application/json"]["schema"]["$ref"],
            "#/components/schemas/HealthOut");
  EXPECT_TRUE(j["components"]["schemas"]["HealthOut"]["properties"].contains("instance_key"));
  // The parameter comes from the {item_id} placeholder in the pattern of a test route, which shows
  // that routes added by a test are described too.
  EXPECT_EQ(j["paths"]["/api/test/items/{item_id}"]["get"]["parameters"][0]["name"], "item_id");
}

TEST_F(FrameTest, CorsPreflightAndAllowOrigin) {
  // CORS origins were read at start with QUORVIN_PORT unset: port 8001.
  HttpResult ok = srv().request("OPTIONS", "/api/echo", "",
                                {{"Origin", "http://localhost:8001"},
                                 {"Access-Control-Request-Method", "POST"},
                                 {"Access-Control-Request-Headers", "content-type,x-trace-id"}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("Access-Control-Allow-Origin"), "http://localhost:8001");
  // The requested header names come back just as they were asked for.
  EXPECT_EQ(ok.header("Access-Control-Allow-Headers"), "content-type,x-trace-id");
  HttpResult bad = srv().request("OPTIONS", "/api/echo", "",
                                 {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}});
  // The refused preflight must also lack the allow header, since that header is what a browser
  // goes by.
  EXPECT_EQ(bad.status, 400);
  EXPECT_FALSE(bad.has_header("Access-Control-Allow-Origin"));
  // Ordinary requests get the header as well, not just preflights, and it names the caller's own
  // origin instead of a wildcard.
  EXPECT_EQ(srv().get("/health", {{"Origin", "http://127.0.0.1:8001"}}).header("Access-Control-Allow-Origin"),
            "http://127.0.0.1:8001");
  EXPECT_FALSE(srv().get("/health", {{"Origin", "http://evil.example"}}).has_header("Access-Control-Allow-Origin"));
}

TEST_F(FrameTest, DeclaredOversizeUploadIsRefusedBeforeTheBody) {
  // Each length is one byte over a limit: 51 × 1,048,576 + 1 = 53,477,377 for the note routes, and
  // 2049 × 1,048,576 + 1 = 2,148,532,225 for the restore.
  struct Case {
    std::string path;
    std::string length;
    Json body;
  } cases[] = {
      {"/api/notes/5/with-files", "53477377",
       {{"detail", "Request body is larger than this note may hold (50 MB of attachments)."}, {"code", "upload_too_large"}}},
      {"/api/projects/12/notes/with-files", "53477377",
       {{"detail", "Request body is larger than this note may hold (50 MB of attachments)."}, {"code", "upload_too_large"}}},
      {"/api/backup/restore", "2148532225",
       {{"detail", {{"code", "too_large"}, {"message", "The file is larger than 2 GB."}}}, {"code", "too_large"}}},
  };
  for (auto& c : cases) {
    // The request ends after the blank line and no body follows, so a 413 can only come from the
    // declared Content-Length.
    std::string raw = "POST " + c.path + " HTTP/1.1\r\nHost: " + host_header(srv().port()) +
                      "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + c.length + "\r\n\r\n";
    HttpResult r = qvtest::parse_raw_response(srv().raw(raw));
    EXPECT_EQ(r.status, 413) << c.path;
    EXPECT_EQ(Json::parse(r.body), c.body) << c.path;
    // Unlike the host and origin refusals, this one happens after a trace id has been assigned.
    EXPECT_TRUE(r.has_header("x-trace-id"));
  }
  // The limit is the route's own: other routes have none, and the note limit is 51 MiB exactly.
  const api::Router router = test_router();
  // Checks both directions: an upload route that loses its limit fails, and so does another route
  // that gains one.
  for (const auto& route : router.routes())
    EXPECT_EQ(route.upload_limit.has_value(), route.pattern.find("with-files") != std::string::npos ||
                                                  route.pattern == "/api/backup/restore")
        << route.pattern;
  EXPECT_EQ(api::note_upload_limit().max_bytes, 53477376u);
}

TEST_F(FrameTest, StreamedOversizeUploadIsRefusedWithDetailOnly) {
  // Chunked encoding declares no total, so the check made on Content-Length cannot apply and the
  // limit has to be noticed while the body is read.
  std::string raw = "POST /api/notes/7/with-files HTTP/1.1\r\nHost: " + host_header(srv().port()) +
                    "\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::size_t chunk = 1 << 20;
  std::string piece(chunk, 'x');
  char len[32];
  // A chunk is preceded by its size in hexadecimal: 1 << 20 is 1,048,576 bytes, written as 100000.
  std::snprintf(len, sizeof len, "%zx\r\n", chunk);
  for (int i = 0; i < 52; ++i) raw += len + piece + "\r\n";  // 52 MiB > 51 MiB limit
  // The zero-length chunk ends the body, so the request is complete and well formed apart from its
  // size.
  raw += "0\r\n\r\n";
  HttpResult r = qvtest::parse_raw_response(srv().raw(raw, 5.0));
  EXPECT_EQ(r.status, 413);
  // The answer holds the detail alone; the refusal of a declared length adds a "code" next to the
  // same text.
  EXPECT_EQ(Json::parse(r.body),
            (Json{{"detail", "Request body is larger than this note may hold (50 MB of attachments)."}}));

  // Within the limit the handler sees the whole body.
  std::string small = "POST /api/notes/7/with-files HTTP/1.1\r\nHost: " + host_header(srv().port()) +
                      "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
  HttpResult ok = qvtest::parse_raw_response(srv().raw(small));
  EXPECT_EQ(ok.status, 200);
  // The five bytes are those of "hello".
  EXPECT_EQ(Json::parse(ok.body)["received"], 5);
}

TEST_F(FrameTest, AStreamedAnswerCountsInTheGateUntilItsLastByte) {
  auto& gate = core::maintenance_gate();
  // Requests from earlier tests may still be counting themselves out. Starting from zero is what
  // allows the exact count of 1 to be checked below.
  ASSERT_TRUE(gate.wait_idle(0, 10.0));
  // A connection of its own lets the test read part of the answer, act, and then read the rest.
  qvtest::RawConnection conn(srv().port());
  ASSERT_TRUE(conn.send("GET /api/test/held-stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  // Seeing the first chunk proves that the stream callback is running, so the gate is closed in
  // the middle of an answer and not before it.
  ASSERT_NE(conn.read("first|").find("first|"), std::string::npos);

  // Half sent: a restore closing the gate now finds the download still in flight.
  gate.close();
  // Closing the gate turns new requests away but leaves the running one alone, so exactly the held
  // answer is counted.
  EXPECT_EQ(gate.inflight(), 1);
  EXPECT_EQ(srv().get("/api/test/context").status, 503);
  {
    auto& h = held_stream();
    std::lock_guard lock(h.mu);
    // Set under the mutex so the waiting handler cannot miss it between testing the flag and going
    // to sleep. The inner scope releases the lock before the notification.
    h.released = true;
  }
  held_stream().cv.notify_all();
  EXPECT_NE(conn.read().find("last|"), std::string::npos);
  // The count falls to zero with the gate still closed, which is the state a restore waits for
  // before it goes ahead.
  EXPECT_TRUE(gate.wait_idle(0, 10.0));
  // Later tests in the suite use the same gate and need it open.
  gate.open();
}

// A usable port comes back in plain decimal form, so "08002" becomes "8002". Zero, a minus sign, a
// leading space, 65536 and a number too long for an int all fall back to 8001 instead of raising
// an error.
TEST(ResolvePort, CanonicalFormOrDefault) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"8002", "8002"}, {"08002", "8002"}, {"", "8001"}, {"abc", "8001"}, {"0", "8001"},
               {"65535", "65535"}, {"65536", "8001"}, {"-1", "8001"}, {" 8002", "8001"}, {"99999999999999", "8001"}};
  for (auto& c : cases) EXPECT_EQ(api::resolve_port(c.in), c.out) << c.in;
  // The origins are built from the canonical port, so the leading zero must not show up in them.
  // The numeric address comes first and localhost second.
  auto o = api::loopback_origins("08002");
  EXPECT_EQ(o[0], "http://127.0.0.1:8002");
  EXPECT_EQ(o[1], "http://localhost:8002");
}
