/*
 * Accepts a feed host only if it is the exact name "localhost" or a numeric loopback address; no
 * name is resolved.
 */
#include "qv_server/feed_host.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstring>

namespace qv_server::feed_host {
namespace {

bool is_local(std::string_view host) {
  if (host == "localhost")
    return true;
  // inet_pton wants a NUL-terminated text and stops at an embedded NUL.
  if (host.find('\0') != std::string_view::npos)
    return false;
  const std::string text(host);
  std::array<unsigned char, sizeof(in_addr)> v4{};
  if (::inet_pton(AF_INET, text.c_str(), v4.data()) == 1)
    return v4[0] == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1)
    return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  return false;
}

}  // namespace

std::expected<void, qv_base::ErrorChain> require_local_feed_host(std::string_view host) {
  if (is_local(host))
    return {};
  return std::unexpected(
      qv_base::ErrorChain("the tray feed only reads a local daemon, not " + std::string(host)));
}

}  // namespace qv_server::feed_host
