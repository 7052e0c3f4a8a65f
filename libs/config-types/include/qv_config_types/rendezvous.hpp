#pragma once
// The rendezvous table: the backend that resolves imports addressed by
// QuorvelFS URIs (`quorvel://...?host=<host id>`) into reachable endpoints.
// The table accepts keys it does not list.

#include <optional>
#include <string>
#include <tuple>

#include "qv_json_schema/declare.hpp"

namespace qv_config_types::rendezvous {

struct RendezvousConfig {
  std::optional<std::string> url;

  static constexpr auto schema_record = qv_json_schema::open_record(
      "qv_config_types::rendezvous::RendezvousConfig",
      "The backend used for cross-machine QuorvelFS rendezvous lookups.");
  static constexpr auto schema_fields = std::tuple{qv_json_schema::field(
      "url", &RendezvousConfig::url, "Base URL of the rendezvous directory server.")};
};

}  // namespace qv_config_types::rendezvous
