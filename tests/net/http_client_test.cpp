/*
 * Exercises the curl-backed HTTP client against a local fake server, and the event reader and URL
 * helpers without any network. A test registers a reply for a method and path, builds a request
 * with get, adjusts it and sends it; the reply has to be registered before the call. The client
 * either returns an answer, whatever its status, or throws an HttpError whose kind says what went
 * wrong. What reached the server is then read back from the fake.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "net/http_client.h"
#include "net/lines.h"
#include "support/fake_http_server.h"

namespace {

using namespace std::chrono_literals;
using qvtest::FakeChunk;
using qvtest::FakeHttpServer;
using qvtest::FakeReply;

// The method keeps its default, which a test that posts overwrites. The short time-outs keep a
// broken test from hanging for long.
net::HttpRequest get(const std::string& url) {
  net::HttpRequest r;
  r.url = url;
  r.connect_timeout = 2000ms;
  r.read_timeout = 2000ms;
  return r;
}

// Returns a copy of the error so that the test can look at it after the call. If the call
// succeeds, the failure is recorded and a placeholder of kind HttpStatus comes back; the callers
// expect other kinds, so their checks fail too.
net::HttpError failure_of(net::HttpClient& client, const net::HttpRequest& req) {
  try {
    client.send(req);
  } catch (const net::HttpError& e) {
    return e;
  }
  ADD_FAILURE() << "the call to " << req.url << " did not fail";
  return net::HttpError(net::FailureKind::HttpStatus, "none");
}

// Server and client are new for each test, so replies and request counts do not carry over. The
// client is declared last and therefore destroyed first, while the server still exists.
class HttpClientTest : public ::testing::Test {
 protected:
  FakeHttpServer fake;
  std::shared_ptr<net::HttpClient> client = net::make_curl_client();
};

TEST_F(HttpClientTest, SendsHeadersAndBodyAndReadsTheAnswer) {
  FakeReply reply = FakeReply::json(R"({"ok":true})", 201);
  reply.headers = {{"X-Answer", "42"}};
  fake.on("POST", "/things", reply);
  net::HttpRequest req = get(fake.url() + "/things?x=1");
  req.method = "POST";
  req.headers = {{"Content-Type", "application/json"}, {"X-Trace", "t1"}};
  req.body = R"({"name":"a"})";
  net::HttpResponse res = client->send(req);
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.body, R"({"ok":true})");
  // The server sent "X-Answer", so the lookup must ignore letter case.
  EXPECT_EQ(res.header("x-answer"), "42");
  auto seen = fake.requests();
  // ASSERT rather than EXPECT, because the lines below index into the list.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].query_value("x"), "1");
  EXPECT_EQ(seen[0].header("X-Trace"), "t1");
  EXPECT_EQ(seen[0].body, R"({"name":"a"})");
}

TEST_F(HttpClientTest, AnErrorStatusIsAnAnswerUntilTheCallerRefusesIt) {
  fake.on("GET", "/gone", FakeReply::json(R"({"detail":"no"})", 404));
  net::HttpResponse res = client->send(get(fake.url() + "/gone"));
  EXPECT_EQ(res.status, 404);
  try {
    // Turning a bad status into an error is a separate step, and it keeps the status and body for
    // the caller.
    net::require_ok(res);
    FAIL() << "a 404 passed";
  } catch (const net::HttpError& e) {
    EXPECT_EQ(e.kind(), net::FailureKind::HttpStatus);
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.body(), R"({"detail":"no"})");
  }
}

TEST_F(HttpClientTest, TimeOutsAreToldApart) {
  // A server that accepts and then says nothing: the read time-out, not a total cap.
  fake.on("GET", "/stall", FakeReply::stalled());
  net::HttpRequest stall = get(fake.url() + "/stall");
  stall.read_timeout = 1000ms;
  auto t0 = std::chrono::steady_clock::now();
  net::HttpError e = failure_of(*client, stall);
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(e.kind(), net::FailureKind::Timeout);
  EXPECT_EQ(e.timeout_phase(), net::TimeoutPhase::Read);
  // The lower bound shows that the call really waited for the read time-out and did not fail at
  // once; the upper bound shows that it did not hang.
  EXPECT_GE(waited, 1000ms);
  EXPECT_LT(waited, 4000ms);

  // A stream whose pieces keep coming outlives a read time-out shorter than the whole stream.
  FakeReply slow;
  slow.content_type = "text/plain";
  // Four pieces at 400 ms make about 1600 ms, more than the 1200 ms read time-out, but each single
  // gap stays below it.
  for (int i = 0; i < 4; ++i) slow.chunks.push_back(FakeChunk{"x", 400ms});
  fake.on("GET", "/slow", slow);
  net::HttpRequest steady = get(fake.url() + "/slow");
  steady.read_timeout = 1200ms;
  EXPECT_EQ(client->send(steady).body, "xxxx");

  // The same stream against a total cap.
  net::HttpRequest capped = get(fake.url() + "/slow");
  // The gaps of 400 ms stay below the 2000 ms read time-out from get, so only the total cap can
  // end this call.
  capped.total_timeout = 600ms;
  e = failure_of(*client, capped);
  EXPECT_EQ(e.kind(), net::FailureKind::Timeout);
  EXPECT_EQ(e.timeout_phase(), net::TimeoutPhase::Total);
}

TEST_F(HttpClientTest, AClosedPortIsAConnectFailureWithoutStatus) {
  net::HttpError e = failure_of(*client, get("http://127.0.0.1:" + std::to_string(qvtest::closed_port()) + "/x"));
  EXPECT_EQ(e.kind(), net::FailureKind::Connect);
  EXPECT_FALSE(e.status().has_value());
}

TEST_F(HttpClientTest, BodiesPastTheCapAreRefusedWhetherSizedOrStreamed) {
  fake.on("GET", "/big", FakeReply::text(std::string(5000, 'a')));
  FakeReply streamed;
  streamed.content_type = "text/plain";
  // Five pieces of 1000 bytes give the same 5000 bytes as the sized reply, but the size shows only
  // as they arrive.
  for (int i = 0; i < 5; ++i) streamed.chunks.push_back(FakeChunk{std::string(1000, 'b'), 0ms});
  fake.on("GET", "/big-stream", streamed);
  for (const char* path : {"/big", "/big-stream"}) {
    net::HttpRequest req = get(fake.url() + path);
    req.max_body_bytes = 4096;
    net::HttpError e = failure_of(*client, req);
    EXPECT_EQ(e.kind(), net::FailureKind::TooLarge) << path;
    // A body exactly as long as the cap is accepted; only more than that is refused.
    req.max_body_bytes = 5000;
    EXPECT_EQ(client->send(req).body.size(), 5000u) << path;
  }
}

TEST_F(HttpClientTest, RedirectsOnlyWhenAskedAndNeverWithCredentials) {
  FakeReply moved = FakeReply::text("", "text/plain", 302);
  moved.headers = {{"Location", fake.url() + "/target"}};
  fake.on("GET", "/moved", moved);
  fake.on("GET", "/target", FakeReply::json(R"("here")"));

  net::HttpRequest req = get(fake.url() + "/moved");
  EXPECT_EQ(client->send(req).status, 302);
  req.follow_redirects = true;
  net::HttpResponse followed = client->send(req);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, R"("here")");
  EXPECT_EQ(followed.effective_url, fake.url() + "/target");

  net::HttpRequest with_key = req;
  // Both copies below still have follow_redirects on. Either sign of credentials, the
  // Authorization header or the explicit flag, is enough to keep the client from following.
  with_key.headers = {{"Authorization", "Bearer secret"}};
  EXPECT_EQ(client->send(with_key).status, 302);
  net::HttpRequest flagged = req;
  flagged.carries_credentials = true;
  EXPECT_EQ(client->send(flagged).status, 302);
  // Only the one followed call reached the target; the others stopped at the 302.
  EXPECT_EQ(fake.count("/target"), 1u);
}

TEST_F(HttpClientTest, StreamsEventsAsTheyArriveAndStopsWhenTheReaderHasEnough) {
  FakeReply sse;
  sse.content_type = "text/event-stream";
  // The second event is cut inside the word "data", so the reader must join pieces before it looks
  // at lines. The ": ping" comment is no event, which leaves three.
  sse.chunks = {{"event: delta\ndata: {\"t\":\"He\"}\n\n", 0ms},
                {"event: delta\nda", 50ms},
                {"ta: {\"t\":\"llo\"}\n\n: ping\n\n", 50ms},
                {"event: done\ndata: {}\n\n", 50ms}};
  fake.on("POST", "/chat", sse);

  std::vector<net::SseEvent> events;
  int head_status = 0;
  net::SseReader reader([&](const net::SseEvent& ev) {
    events.push_back(ev);
    return true;
  });
  net::HttpRequest req = get(fake.url() + "/chat");
  req.method = "POST";
  req.body = "{}";
  // The result of feed is passed on to the client, so a callback that returns false ends the
  // transfer.
  net::StreamResult r = client->stream(req, {.on_head =
                                                 [&](int status, const net::HeaderMap& h) {
                                                   head_status = status;
                                                   return true;
                                                 },
                                             .on_data = [&](std::string_view d) { return reader.feed(d); }});
  reader.finish();
  EXPECT_EQ(head_status, 200);
  EXPECT_FALSE(r.stopped);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].event, "delta");
  EXPECT_EQ(events[1].data, R"({"t":"llo"})");
  EXPECT_EQ(events[2].event, "done");

  // A reader that stops after the first event ends the call without an error, even though the
  // server would keep the stream open.
  sse.stall_after_chunks = true;
  fake.on("POST", "/chat", sse);
  int seen = 0;
  // The counter becomes 1 on the first event and 1 < 1 is false, so the reader asks to stop right
  // there.
  net::SseReader first([&](const net::SseEvent&) { return ++seen < 1; });
  r = client->stream(req, {.on_data = [&](std::string_view d) { return first.feed(d); }});
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(seen, 1);
}

TEST(LineReaderTest, LinesAndEventsSurviveAnySplit) {
  // Mixes both line endings, two data lines in one event, a comment, and a last event without its
  // closing blank line, which only finish can deliver. A step of 1 also splits the CR from its LF,
  // and 100 exceeds the length, so the text arrives in one piece.
  const std::string text = "data: a\r\ndata: b\n\nevent: x\ndata: c\n\n:comment\ndata: tail";
  for (std::size_t step : {1u, 2u, 5u, 100u}) {
    std::vector<net::SseEvent> events;
    net::SseReader r([&](const net::SseEvent& e) {
      events.push_back(e);
      return true;
    });
    for (std::size_t i = 0; i < text.size(); i += step) r.feed(std::string_view(text).substr(i, step));
    r.finish();
    ASSERT_EQ(events.size(), 3u) << step;
    // An event without a name of its own gets the default "message", and its two data lines are
    // joined by a line break.
    EXPECT_EQ(events[0].event, "message");
    EXPECT_EQ(events[0].data, "a\nb");
    EXPECT_EQ(events[1].event, "x");
    EXPECT_EQ(events[2].data, "tail");
  }
}

TEST(UrlTest, HostsAndLoopback) {
  EXPECT_EQ(net::url_host("https://date.example.org/api/v3"), "date.example.org");
  EXPECT_TRUE(net::is_loopback_url("http://127.0.0.1:9/x"));
  EXPECT_TRUE(net::is_loopback_url("http://localhost/"));
  EXPECT_TRUE(net::is_loopback_url("http://[::1]:80/"));
  // The host only begins like a loopback address, so comparing the prefix "127." is not enough.
  EXPECT_FALSE(net::is_loopback_url("https://127.example.org/"));
  // The slash is encoded as well, a blank becomes %20 and not a plus, and "ä" gives two codes
  // because it is two bytes in UTF-8.
  EXPECT_EQ(net::url_encode("a b/ä"), "a%20b%2F%C3%A4");
}

}  // namespace
