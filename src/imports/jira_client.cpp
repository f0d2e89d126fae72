/*
 * Talks to Jira and Tempo over REST: checks an account, searches or counts issues by JQL and
 * fetches worklogs as raw JSON objects. The public calls build a URL and an authorization header,
 * send them through Client::get, then turn a refused status or an unreadable body into a
 * ClientError with a message for the user. Client::get first asks credentials_allowed, so a URL it
 * rejects is not sent a token. Paging differs by endpoint: a start index, a page token or a next
 * link. Progress is kept in locals, so nothing carries over between calls.
 */
#include "imports/jira_client.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/text.h"

namespace imports::jira {

// Shared by search and count; both the classic and the current search endpoint are sent this same
// list.
const char* const kSearchFields =
    "summary,issuetype,parent,customfield_10014,timeoriginalestimate,story_points,customfield_10016,duedate,created,"
    "assignee,customfield_10020";

namespace {

const core::log::Logger kLog("imports.jira");

// Read host only when ok is true. A parse that stops early can leave scheme filled and host empty.
struct UrlParts {
  std::string scheme;
  std::string host;  // lower-cased, brackets of an IPv6 literal removed
  bool ok = false;
};

// Splits off the scheme, cuts the authority at the first slash, question mark or hash, drops user
// info and then the port. Any return before the end leaves ok false, which the callers treat as a
// refusal.
UrlParts parse_url(std::string_view url) {
  UrlParts p;
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return p;
  p.scheme = core::lower_ascii(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // User info ends at the last @, so the host that gets judged is the part behind it and not a
  // name placed in front.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return p;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return p;
  } else {
    // An IPv6 literal without brackets fails here: "::1" splits at its first colon, and the
    // remaining ":1" is not all digits. A bare trailing colon passes as an empty port.
    auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      std::string_view port = authority.substr(colon + 1);
      if (!std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return p;
    }
  }
  // Some URL readers take a backslash for a slash and would see another host than this one, so
  // such a host is refused outright.
  for (char ch : host)
    if (ch == ' ' || ch == '\t' || ch == '\\') return p;
  p.host = core::lower_ascii(host);
  p.ok = true;
  return p;
}

bool v4_blocked(const std::array<unsigned char, 4>& a) {
  // Compares the first byte exactly and the second under a mask, which covers ranges that end
  // inside a byte. With mask 0xF0 and value 16 the second byte may be 16 to 31; 0xC0 and 64 give
  // 64 to 127; 0xFE and 18 give 18 and 19.
  auto in = [&](unsigned a0, unsigned a1mask, unsigned a1) { return a[0] == a0 && (a[1] & a1mask) == a1; };
  return a[0] == 0 || a[0] == 10 || a[0] == 127 || in(169, 0xFF, 254) || in(172, 0xF0, 16) || in(192, 0xFF, 168) ||
         in(100, 0xC0, 64) || in(198, 0xFE, 18) || (a[0] == 192 && a[1] == 0 && (a[2] == 0 || a[2] == 2)) ||
         (a[0] == 198 && a[1] == 51 && a[2] == 100) || (a[0] == 203 && a[1] == 0 && a[2] == 113) || a[0] >= 224;
}

// Whether an address literal is private, loopback, link-local or reserved; nullopt for a name.
std::optional<bool> literal_blocked(const std::string& host) {
  std::array<unsigned char, 4> v4{};
  if (inet_pton(AF_INET, host.c_str(), v4.data()) == 1) return v4_blocked(v4);
  std::array<unsigned char, 16> v6{};
  if (inet_pton(AF_INET6, host.c_str(), v6.data()) == 1) {
    bool zero10 = std::all_of(v6.begin(), v6.begin() + 10, [](unsigned char b) { return b == 0; });
    // An IPv4 address mapped into IPv6 is judged by its last four bytes under the IPv4 rules. This
    // has to come before the zero10 test below, which would block mapped public addresses too.
    if (zero10 && v6[10] == 0xFF && v6[11] == 0xFF) return v4_blocked({v6[12], v6[13], v6[14], v6[15]});
    bool zero15 = std::all_of(v6.begin(), v6.begin() + 15, [](unsigned char b) { return b == 0; });
    if (zero15) return true;                              // :: and ::1
    if (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80) return true;  // link-local
    if ((v6[0] & 0xFE) == 0xFC) return true;                    // unique local
    if (v6[0] == 0xFF) return true;                             // multicast
    if (v6[0] == 0x20 && v6[1] == 0x01 && v6[2] == 0x0D && v6[3] == 0xB8) return true;  // documentation
    if (zero10) return true;  // IPv4-compatible and other reserved low addresses
    return false;
  }
  return std::nullopt;
}

// A loopback address literal (the test policy's allowance names no host by name).
bool is_loopback_host(const std::string& host) {
  std::array<unsigned char, 4> v4{};
  if (inet_pton(AF_INET, host.c_str(), v4.data()) == 1) return v4[0] == 127;
  return host == "::1";
}

// Standard base64 with padding, three bytes to four characters: "Man" becomes "TWFu". Empty input
// gives an empty string.
std::string base64(std::string_view in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
  // bytes.
  while (i + 2 < in.size()) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += k[v & 63];
    i += 3;
  }
  // One byte left over gives two characters and two pads ("M" is "TQ=="); two bytes give three and
  // one pad ("Ma" is "TWE=").
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// The cloud flag picks the scheme: Basic over email and token joined by a colon, or Bearer with
// the token alone, where the email is not used.
std::string jira_auth(const Credentials& c) {
  if (c.cloud) return "Basic " + base64(c.email + ":" + c.token);
  return "Bearer " + c.token;
}

// Takes a list of pairs and not a map, so the order stays and a key may repeat; tempo_cloud sends
// "issue" once per key. No parameters give an empty string without the question mark.
std::string query_of(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string q;
  for (const auto& [k, v] : params) {
    q += q.empty() ? "?" : "&";
    q += net::url_encode(k) + "=" + net::url_encode(v);
  }
  return q;
}

// Parsed JSON or a discarded value for a body that is not JSON.
Json parse(const std::string& body) { return core::parse_json(body); }

std::string first_chars(std::string_view s, std::size_t n) { return std::string(core::cut(s, n)); }

// For failures without an HTTP answer, hence no status in the error. The last argument is false
// for Jira and true where the Tempo calls build theirs.
ClientError jira_transport(const net::HttpError& e, const std::string& base_url) {
  if (e.kind() == net::FailureKind::Timeout) return ClientError("Connection to " + base_url + " timed out.", std::nullopt, false);
  return ClientError("Could not reach Jira at " + base_url + ". Check the URL and your network.", std::nullopt, false);
}

}  // namespace

// Judges the text of the URL and makes no name lookup. The loopback allowance is tested first,
// since literal_blocked would refuse those same addresses. A name passes only if it contains a
// dot, so a bare intranet name is refused.
bool is_public_url(std::string_view url, const UrlPolicy& policy) {
  UrlParts p = parse_url(url);
  if (!p.ok || (p.scheme != "http" && p.scheme != "https") || p.host.empty()) return false;
  if (policy.allow_loopback_http && is_loopback_host(p.host)) return true;
  if (p.host == "localhost" || p.host == "ip6-localhost" || p.host == "ip6-loopback") return false;
  if (auto blocked = literal_blocked(p.host)) return !*blocked;
  return p.host.find('.') != std::string::npos;
}

// Decides only whether the transport may carry a token: https to any host, or http to a loopback
// literal when the policy allows it. Whether the host is public is the separate question of
// is_public_url.
bool credentials_allowed(std::string_view url, const UrlPolicy& policy) {
  UrlParts p = parse_url(url);
  if (!p.ok) return false;
  if (p.scheme == "https") return true;
  return policy.allow_loopback_http && p.scheme == "http" && is_loopback_host(p.host);
}

Client::Client(std::shared_ptr<net::HttpClient> http, ClientOptions options)
    : http_(std::move(http)), options_(std::move(options)) {}

// The one place requests leave from, so the credential check also covers every later page. It
// throws for a refused URL or a transport failure, the latter worded by on_failure. An HTTP error
// status is returned as a normal response, and callers must test it.
net::HttpResponse Client::get(const std::string& url, const std::string& authorization, bool tempo,
                              const std::function<ClientError(const net::HttpError&)>& on_failure) const {
  if (!credentials_allowed(url, options_.policy)) throw ClientError(std::string(kHttpsRequired), std::nullopt, tempo);
  net::HttpRequest req;
  req.url = url;
  req.headers = {{"Accept", "application/json"}, {"Authorization", authorization}};
  req.connect_timeout = options_.connect_timeout;
  req.read_timeout = options_.read_timeout;
  req.carries_credentials = true;
  // A redirect target has not been through credentials_allowed, so it is not followed with the
  // Authorization header attached.
  req.follow_redirects = false;
  req.max_body_bytes = 64u * 1024 * 1024;
  req.cancel = options_.cancel;
  try {
    return http_->send(req);
  } catch (const net::HttpError& e) {
    throw on_failure(e);
  }
}

// The endpoint version follows the cloud flag here, while search and count go by api_version. 401
// and 403 get their own wording per account type before the general status test.
Myself Client::myself(const Credentials& c) const {
  const std::string url = c.base_url + (c.cloud ? "/rest/api/3/myself" : "/rest/api/2/myself");
  auto r = get(url, jira_auth(c), false, [&](const net::HttpError& e) { return jira_transport(e, c.base_url); });
  if (r.status == 401) {
    throw ClientError(c.cloud ? "Invalid API token or email (HTTP 401). Check your Atlassian API token and account email."
                              : "Invalid PAT (HTTP 401). Check your Personal Access Token.",
                      401, false);
  }
  if (r.status == 403) {
    throw ClientError(c.cloud ? "Access denied (HTTP 403). Check your API token permissions."
                              : "Access denied (HTTP 403). Check your PAT permissions.",
                      403, false);
  }
  if (!r.ok()) throw ClientError("Jira /myself returned HTTP " + std::to_string(r.status) + ".", r.status, false);
  Json j = parse(r.body);
  if (j.is_discarded() || !j.is_object()) throw ClientError("Jira /myself returned non-JSON response.", r.status, false);
  Myself m;
  // Missing, non-string and empty values count alike as absent, so an empty displayName still
  // falls back to name, and then to an empty string.
  auto text = [&](const char* k) -> std::optional<std::string> {
    if (j.contains(k) && j[k].is_string() && !j[k].get<std::string>().empty()) return j[k].get<std::string>();
    return std::nullopt;
  };
  m.display_name = text("displayName").value_or(text("name").value_or(""));
  m.email = text("emailAddress").value_or("");
  return m;
}

namespace {

// Builds the error for a failed search or count and leaves the throwing to the caller. A 400
// carries Jira's own explanation of the query; other statuses give just the number.
ClientError search_refusal(const net::HttpResponse& r) {
  if (r.status == 401) return ClientError("Invalid credentials (HTTP 401). Check your PAT or API token.", 401, false);
  if (r.status == 400) {
    Json j = parse(r.body);
    std::string detail;
    if (j.is_discarded()) {
      detail = first_chars(r.body, 200);
    } else {
      std::vector<std::string> parts;
      if (j.is_object() && j.contains("errorMessages") && j["errorMessages"].is_array())
        for (const auto& m : j["errorMessages"]) parts.push_back(m.is_string() ? m.get<std::string>() : core::dump_json(m));
      // The per-field errors are consulted only when errorMessages gave nothing. If both are
      // empty, the whole JSON body becomes the detail.
      if (parts.empty() && j.is_object() && j.contains("errors") && j["errors"].is_object())
        for (const auto& [k, v] : j["errors"].items()) parts.push_back(v.is_string() ? v.get<std::string>() : core::dump_json(v));
      if (parts.empty()) {
        detail = core::dump_json(j);
      } else {
        for (std::size_t i = 0; i < parts.size(); ++i) detail += (i ? "; " : "") + parts[i];
      }
    }
    return ClientError("JQL error: " + detail, 400, false);
  }
  return ClientError("Jira search returned HTTP " + std::to_string(r.status) + ".", r.status, false);
}

}  // namespace

// Starts on the classic endpoint, which pages by index, and changes to the token-paged one if the
// first request is answered with 410. Any failure throws, so a caller never gets a partial list.
SearchOutcome Client::search(const Credentials& c, const std::string& jql) const {
  SearchOutcome out;
  const std::string auth = jira_auth(c);
  auto fail = [&](const net::HttpError& e) { return jira_transport(e, c.base_url); };
  const std::string classic = c.base_url + (c.api_version == "v3" ? "/rest/api/3/search" : "/rest/api/2/search");
  std::int64_t start_at = 0;
  while (true) {
    auto r = get(classic + query_of({{"jql", jql}, {"fields", kSearchFields}, {"startAt", std::to_string(start_at)},
                                     {"maxResults", "100"}}),
                 auth, false, fail);
    // Only before the first page has been read: switching later would start again from the
    // beginning and add the same issues twice. A later 410 is thrown as a refusal.
    if (r.status == 410 && out.pages == 0) {
      out.used_current_endpoint = true;
      break;
    }
    if (!r.ok()) throw search_refusal(r);
    Json j = parse(r.body);
    if (j.is_discarded() || !j.is_object()) throw ClientError("Jira search returned non-JSON response.", r.status, false);
    ++out.pages;
    std::size_t got = 0;
    if (j.contains("issues") && j["issues"].is_array()) {
      for (auto& issue : j["issues"])
        if (issue.is_object()) out.issues.push_back(std::move(issue));
      // Counts every entry, also those skipped as non-objects, because startAt is a position in
      // the server's list. Moving issues out leaves the array's size unchanged.
      got = j["issues"].size();
    }
    std::int64_t total = j.contains("total") && j["total"].is_number() ? j["total"].get<std::int64_t>() : 0;
    start_at += static_cast<std::int64_t>(got);
    // With a total of 250 and full pages, start_at goes 100, 200, 250 and the third page is the
    // last. Advancing by the number received also suits a server that returns shorter pages. An
    // empty page ends the loop even if total claims more; a missing total reads as 0 and ends it
    // after one page.
    if (got == 0 || start_at >= total) return out;
  }

  // The classic endpoint is retired: the current one pages by token.
  const std::string current = c.base_url + "/rest/api/3/search/jql";
  std::string token;
  while (true) {
    std::vector<std::pair<std::string, std::string>> params{{"jql", jql}, {"fields", kSearchFields}, {"maxResults", "100"}};
    // The first request has no token yet and leaves the parameter out.
    if (!token.empty()) params.emplace_back("nextPageToken", token);
    auto r = get(current + query_of(params), auth, false, fail);
    if (!r.ok()) throw search_refusal(r);
    Json j = parse(r.body);
    if (j.is_discarded() || !j.is_object()) throw ClientError("Jira search returned non-JSON response.", r.status, false);
    ++out.pages;
    std::size_t got = 0;
    if (j.contains("issues") && j["issues"].is_array()) {
      for (auto& issue : j["issues"])
        if (issue.is_object()) out.issues.push_back(std::move(issue));
      got = j["issues"].size();
    }
    bool last = j.contains("isLast") && j["isLast"].is_boolean() && j["isLast"].get<bool>();
    std::string next = j.contains("nextPageToken") && j["nextPageToken"].is_string() ? j["nextPageToken"].get<std::string>() : "";
    // No total is read here, so the end is an empty page, isLast or a missing token. A token equal
    // to the one just sent also stops, since it would fetch the same page forever.
    if (got == 0 || last || next.empty() || next == token) return out;
    token = next;
  }
}

// Asks for a single issue and reads total, which spares fetching the matches. Without a numeric
// total it falls back to the number of issues in that reply.
std::int64_t Client::count(const Credentials& c, const std::string& jql) const {
  const std::string classic = c.base_url + (c.api_version == "v3" ? "/rest/api/3/search" : "/rest/api/2/search");
  auto r = get(classic + query_of({{"jql", jql}, {"fields", kSearchFields}, {"startAt", "0"}, {"maxResults", "1"}}),
               jira_auth(c), false, [&](const net::HttpError& e) { return jira_transport(e, c.base_url); });
  // Here the count comes from a full search, which reads every page and is far slower on a large
  // result.
  if (r.status == 410) return static_cast<std::int64_t>(search(c, jql).issues.size());
  if (!r.ok()) throw search_refusal(r);
  Json j = parse(r.body);
  if (j.is_discarded() || !j.is_object()) throw ClientError("Jira search returned non-JSON response.", r.status, false);
  if (j.contains("total") && j["total"].is_number()) return j["total"].get<std::int64_t>();
  return j.contains("issues") && j["issues"].is_array() ? static_cast<std::int64_t>(j["issues"].size()) : 0;
}

// A Tempo token alone decides for the cloud service; the cloud flag plays no part.
std::vector<Json> Client::worklogs(const Credentials& c, const std::vector<std::string>& keys) const {
  if (!c.tempo_token.empty()) return tempo_cloud(c, keys);
  return tempo_server(c, keys);
}

namespace {
constexpr std::size_t kKeysPerRequest = 100;
}

std::vector<Json> Client::tempo_server(const Credentials& c, const std::vector<std::string>& keys) const {
  std::vector<Json> out;
  const std::string auth = jira_auth(c);
  // Requests go out in batches, which keeps the URL length bounded: 250 keys make batches of 100,
  // 100 and 50. An empty key list sends nothing and returns an empty result.
  for (std::size_t i = 0; i < keys.size(); i += kKeysPerRequest) {
    std::string joined;
    for (std::size_t k = i; k < std::min(keys.size(), i + kKeysPerRequest); ++k) joined += (k > i ? "," : "") + keys[k];
    auto r = get(c.base_url + "/rest/tempo-timesheets/4/worklogs" + query_of({{"issue", joined}}), auth, true,
                 [&](const net::HttpError& e) {
                   if (e.kind() == net::FailureKind::Timeout)
                     return ClientError("Tempo Server/DC request timed out.", std::nullopt, true);
                   return ClientError("Could not reach Tempo at " + c.base_url + ". Is Tempo installed?", std::nullopt, true);
                 });
    if (r.status == 404)
      throw ClientError("Tempo plugin not found (HTTP 404). Is Tempo installed on this Jira instance?", 404, true);
    if (r.status == 401) throw ClientError("Tempo auth failed (HTTP 401). Check your Jira PAT.", 401, true);
    if (!r.ok()) throw ClientError("Tempo Server/DC returned HTTP " + std::to_string(r.status) + ".", r.status, true);
    Json j = parse(r.body);
    if (j.is_discarded()) throw ClientError("Tempo Server/DC returned non-JSON response.", r.status, true);
    // The worklogs may be the reply itself or sit under "worklogs". JSON of another shape adds
    // nothing, and the next batch goes on.
    Json* list = nullptr;
    if (j.is_array()) list = &j;
    else if (j.is_object() && j.contains("worklogs") && j["worklogs"].is_array()) list = &j["worklogs"];
    if (!list) continue;
    for (auto& w : *list)
      if (w.is_object()) out.push_back(std::move(w));
  }
  return out;
}

std::vector<Json> Client::tempo_cloud(const Credentials& c, const std::vector<std::string>& keys) const {
  std::vector<Json> out;
  const std::string auth = "Bearer " + c.tempo_token;
  // Parsed once, as the yardstick for the next links below and for the host name in the error
  // text.
  const UrlParts base = parse_url(options_.tempo_cloud_base);
  auto fail = [&](const net::HttpError& e) {
    if (e.kind() == net::FailureKind::Timeout) return ClientError("Tempo Cloud request timed out.", std::nullopt, true);
    return ClientError("Could not reach Tempo Cloud (" + base.host + ").", std::nullopt, true);
  };
  for (std::size_t i = 0; i < keys.size(); i += kKeysPerRequest) {
    std::vector<std::pair<std::string, std::string>> params;
    for (std::size_t k = i; k < std::min(keys.size(), i + kKeysPerRequest); ++k) params.emplace_back("issue", keys[k]);
    params.emplace_back("limit", "1000");
    std::string url = options_.tempo_cloud_base + "/4/worklogs" + query_of(params);
    // Follows the next links of one batch for at most 100 requests, so a service that keeps
    // sending links cannot hold the loop forever.
    for (int request = 0; request < 100 && !url.empty(); ++request) {
      auto r = get(url, auth, true, fail);
      if (r.status == 401) throw ClientError("Tempo Cloud auth failed (HTTP 401). Check your Tempo API Token.", 401, true);
      if (!r.ok()) throw ClientError("Tempo Cloud returned HTTP " + std::to_string(r.status) + ".", r.status, true);
      Json j = parse(r.body);
      if (j.is_discarded()) throw ClientError("Tempo Cloud returned non-JSON response.", r.status, true);
      // Emptied before the reply is examined, so the loop goes on only if a next link is accepted
      // below.
      url.clear();
      if (j.is_array()) {
        for (auto& w : j)
          if (w.is_object()) out.push_back(std::move(w));
        break;
      }
      if (!j.is_object()) break;
      if (j.contains("results") && j["results"].is_array())
        for (auto& w : j["results"])
          if (w.is_object()) out.push_back(std::move(w));
      if (j.contains("metadata") && j["metadata"].is_object() && j["metadata"].contains("next") &&
          j["metadata"]["next"].is_string()) {
        std::string next = j["metadata"]["next"].get<std::string>();
        UrlParts p = parse_url(next);
        // The next page must stay on the service's own host and scheme: the token goes with it.
        if (p.ok && p.host == base.host && p.scheme == base.scheme) {
          url = next;
        } else {
          // The refused link ends this batch only: its worklogs so far are kept and later batches
          // still run. The logged link is shortened.
          kLog.warning("tempo: ignoring off-host pagination link {}", first_chars(next, 120));
        }
      }
    }
  }
  return out;
}

}  // namespace imports::jira
