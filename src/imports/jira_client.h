#pragma once
// The issue tracker (Data Center/Server and Cloud) and its time-tracking add-on, spoken to over
// their public REST interfaces through net::HttpClient. Credentials travel only in their own
// service's Authorization header, only over https, and never across a redirect. Failures are a
// ClientError with the sentence the user sees and the HTTP status where there was one; no
// message ever carries a credential.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "net/http_client.h"

namespace imports::jira {

// Which URLs may receive credentials. The production policy admits only public https hosts;
// tests inject allow_loopback_http so the loopback fake (plain http) can stand in for both
// services. Nothing a user can change sets it.
struct UrlPolicy {
  bool allow_loopback_http = false;
};

// A URL fit for the tracker: parseable, http(s), a host with a dot, not a loopback, private,
// link-local or reserved address literal, not localhost. Names are not resolved.
bool is_public_url(std::string_view url, const UrlPolicy& policy = {});
// Whether a URL may carry credentials: https (or, with the test policy, any loopback URL).
bool credentials_allowed(std::string_view url, const UrlPolicy& policy = {});

inline constexpr std::string_view kHttpsRequired =
    "base_url must use https: the token would otherwise travel in clear";

struct ClientOptions {
  std::string tempo_cloud_base = "https://api.tempo.io";
  net::Millis connect_timeout{10000};
  net::Millis read_timeout{30000};
  UrlPolicy policy;
  const std::atomic<bool>* cancel = nullptr;
};

class ClientError : public std::runtime_error {
 public:
  ClientError(std::string message, std::optional<int> status, bool tempo)
      : std::runtime_error(std::move(message)), status_(status), tempo_(tempo) {}
  std::optional<int> status() const { return status_; }
  bool tempo() const { return tempo_; }

 private:
  std::optional<int> status_;
  bool tempo_;
};

// Plain (revealed) credentials of one binding.
struct Credentials {
  bool cloud = false;
  std::string base_url;
  std::string api_version = "v2";
  std::string email;        // Cloud account e-mail
  std::string token;        // PAT or Cloud API token
  std::string tempo_token;  // Tempo Cloud token, "" for none
};

struct Myself {
  std::string display_name;
  std::string email;
};

struct SearchOutcome {
  std::vector<Json> issues;
  bool used_current_endpoint = false;  // the classic search answered 410 Gone
  int pages = 0;
};

class Client {
 public:
  Client(std::shared_ptr<net::HttpClient> http, ClientOptions options);

  Myself myself(const Credentials& c) const;
  // Every issue of the query, page by page (startAt advanced by the issues received). Falls back
  // to the current search endpoint (nextPageToken paging) when the classic one answers 410.
  SearchOutcome search(const Credentials& c, const std::string& jql) const;
  // How many issues a query finds: the classic search's total from a one-issue page; where the
  // classic search is retired (410), the current one is paged through.
  std::int64_t count(const Credentials& c, const std::string& jql) const;
  // The worklogs of the keys: from Tempo Cloud when a Tempo token is set, else from the
  // Server/Data Center add-on with the tracker credential. Keys go in batches of 100 per request.
  std::vector<Json> worklogs(const Credentials& c, const std::vector<std::string>& keys) const;

  const ClientOptions& options() const { return options_; }

 private:
  net::HttpResponse get(const std::string& url, const std::string& authorization, bool tempo,
                        const std::function<ClientError(const net::HttpError&)>& on_failure) const;
  std::vector<Json> tempo_cloud(const Credentials& c, const std::vector<std::string>& keys) const;
  std::vector<Json> tempo_server(const Credentials& c, const std::vector<std::string>& keys) const;

  std::shared_ptr<net::HttpClient> http_;
  ClientOptions options_;
};

// The issue fields every search asks for, in the order the sync reads them.
extern const char* const kSearchFields;

}  // namespace imports::jira
