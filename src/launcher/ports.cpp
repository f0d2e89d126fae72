#include "launcher/ports.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace launcher {

namespace {

const core::log::Logger kLog("desktop_launcher");

// A whole number within [lo, hi], digits only.
std::optional<int> number_within(const std::optional<std::string>& text, int lo, int hi) {
  if (!text || text->empty() || text->size() > 5) return std::nullopt;
  int v = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

}  // namespace

PortLadder port_ladder(const std::optional<std::string>& first, const std::optional<std::string>& count) {
  PortLadder ladder;
  ladder.first = number_within(first, 1, 65535).value_or(ladder.first);
  ladder.count = std::min(number_within(count, 1, 65535).value_or(ladder.count), 65535 - ladder.first + 1);
  return ladder;
}

bool port_is_free(int port) {
#if defined(_WIN32)
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
#else
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
#endif
#if defined(__linux__)
  // A port left in TIME_WAIT by our previous run must count as free, or the app would move to
  // another port (another origin: the client's browser storage would seem lost). On Linux the
  // option still refuses any live listener, so the single-instance check is unchanged. BSD and
  // Windows semantics differ (binding beside a wildcard listener, port hijacking): plain bind there.
  int yes = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<unsigned short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
#if defined(_WIN32)
  ::closesocket(s);
#else
  ::close(s);
#endif
  return ok;
}

std::vector<int> candidate_ports(std::optional<int> sticky_port, const PortLadder& ladder) {
  std::vector<int> out;
  if (sticky_port) out.push_back(*sticky_port);
  for (int p = ladder.first; p <= ladder.last(); ++p)
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  return out;
}

PortChoice resolve_port_choice(const std::vector<int>& candidates, const std::string& instance_key,
                               const BindTest& is_free, const IdentityProbe& probe) {
  std::optional<int> first_free;
  for (int port : candidates) {
    if (is_free(port)) {
      if (!first_free) first_free = port;
      continue;
    }
    std::optional<Identity> id = probe(port);
    if (!id) {
      kLog.info("Port {} is occupied by a foreign process — trying the next", port);
      continue;
    }
    if (id->is_instance(instance_key)) {
      kLog.info("Found our own instance on 127.0.0.1:{} (pid={}, version={})", port, id->pid_text, id->version_text);
      return {PortChoice::Kind::Attach, port};
    }
    kLog.info("Port {} serves another app or another database (app={}, instance_key={}) — trying the next", port,
              id->app_text, id->instance_key_text);
  }
  if (first_free) return {PortChoice::Kind::Serve, *first_free};
  return {PortChoice::Kind::Exhausted, 0};
}

}  // namespace launcher
