#pragma once
// The [[server]], [[fleet]] and legacy [[sandbox-profile]] lists: remote
// servers by name, fleets that mix local sandbox profiles with remote
// servers, and the older form of named sandbox profiles.
//
// Every record accepts keys it does not list, and nothing in them is
// required: the consumers resolve a member's profile or server and read the
// legacy profiles into the `sandbox-profiles` catalog, with a deprecation
// warning. That catalog is a map of its own; this list is not it.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qv_json_schema/declare.hpp"

namespace qv_config_types::server {

struct Server {
  std::optional<std::string> name;
  std::optional<std::string> url;

  static constexpr auto schema_record =
      qv_json_schema::open_record("qv_config_types::server::Server", "");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("name", &Server::name,
                            "The server's name, by which other entries may refer to it."),
      qv_json_schema::field("url", &Server::url, "The server's URL.")};
};

struct FleetMember {
  std::optional<std::string> type;
  std::optional<std::string> profile;
  std::optional<std::string> url;

  static constexpr auto schema_record =
      qv_json_schema::open_record("qv_config_types::server::FleetMember", "");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("type", &FleetMember::type,
                            "The member's type: the name of a sandbox profile, or \"remote\"."),
      qv_json_schema::field("profile", &FleetMember::profile,
                            R"(For a sandbox member, the sandbox profile's name; for a remote
         member, the server's URL.)"),
      qv_json_schema::field("url", &FleetMember::url,
                            R"(For a remote member, an explicit server URL instead of a server
         named in `[[server]]`.)")};
};

struct Fleet {
  std::optional<std::string> name;
  std::vector<FleetMember> member;

  static constexpr auto schema_record =
      qv_json_schema::open_record("qv_config_types::server::Fleet", "");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("name", &Fleet::name, "The fleet's name."),
      qv_json_schema::field("member", &Fleet::member,
                            R"(The fleet's members: a combination of local testing strategies and
         remote servers.)",
                            qv_json_schema::Presence::defaulted_in_schema)};
};

struct SandboxProfile {
  std::optional<std::string> name;
  std::optional<std::string> type;

  static constexpr auto schema_record =
      qv_json_schema::open_record("qv_config_types::server::SandboxProfile",
                                  R"(A named sandbox profile for fleet configurations, which fleet
         members can refer to. The sandbox runtime itself (mode, limits and so on) is configured
         in `[sandbox]`.)");
  static constexpr auto schema_fields =
      std::tuple{qv_json_schema::field("name", &SandboxProfile::name, "The profile's name."),
                 qv_json_schema::field("type", &SandboxProfile::type, "The sandbox type.")};
};

}  // namespace qv_config_types::server
