/*
 * Holds the typed form of the fleet settings next to its schema description. Each struct lists
 * plain data members, then a schema_record with the record's identity and text, and a
 * schema_fields tuple that ties each key to a member through a member pointer. FleetFollowers owns
 * its FollowerConfig entries by value, while FleetCtlConfig stands apart from both. Everything
 * apart from the data members is a compile-time constant, so an object carries only its settings.
 */
#pragma once
// The fleetctl table and the [[fleet-followers]] list: the defaults of fleet
// control, where a leader executes work on follower hosts, and predefined
// follower sets for the driver programs, each fleet bound to one tenant.
//
// Every record accepts keys it does not list. The follower defaults are
// carried by the schema, since the drivers fill them in from it: no
// followers, the nil-UUID tenant of single-user operation, and every
// transport in the order they are tried.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qv_domain_types/vocabulary_schema.hpp"
#include "qv_json_schema/declare.hpp"

namespace qv_config_types::fleetctl {

using qv_json_schema::Presence;

struct FleetCtlConfig {
  std::optional<std::string> default_fleet;
  std::optional<bool> mock_exec;
  std::optional<bool> non_interactive;

  static constexpr auto schema_record = qv_json_schema::open_record(
      "qv_config_types::fleetctl::FleetCtlConfig", "Fleet-control defaults and runtime switches.");
  // The tuple has to stay below the data members: the initialiser of a static member sees only the
  // names declared above it in the class. Keys use hyphens and members underscores, so each pair
  // is written out by hand.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("default-fleet", &FleetCtlConfig::default_fleet,
                            "The fleet to target when the command line names none.",
                            Presence::defaulted_in_schema),
      qv_json_schema::field("mock-exec", &FleetCtlConfig::mock_exec,
                            "Synthesise mock execution responses instead of executing for real.",
                            Presence::defaulted_in_schema),
      qv_json_schema::field("non-interactive", &FleetCtlConfig::non_interactive,
                            "Forces non-interactive behaviour on the drivers: no prompts.",
                            Presence::defaulted_in_schema)};
};

struct FollowerConfig {
  // The only member that is neither optional nor marked as defaulted below, so an entry has to
  // give it.
  std::string name;
  // Kept empty instead of preset to Linux, so that "not stated" can be told from a written value;
  // a reader that needs a system must take empty as Linux.
  std::optional<qv_domain_types::multi_os::OperatingSystem> os;
  std::vector<qv_domain_types::multi_os::Tag> tags;
  // The position is the priority: Direct is tried first, then Connect, then Relay. Assigning a
  // list replaces all three, so a follower given only Relay has no fallback to the other two.
  std::vector<qv_domain_types::multi_os::TransportMethod> transports = {
      qv_domain_types::multi_os::TransportMethod::Direct,
      qv_domain_types::multi_os::TransportMethod::Connect,
      qv_domain_types::multi_os::TransportMethod::Relay};
  std::optional<std::string> workspace_dir;

  static constexpr auto schema_record =
      qv_json_schema::open_record("qv_config_types::fleetctl::FollowerConfig",
                                  "One follower: host metadata that access points and drivers "
                                  "can reuse.");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("name", &FollowerConfig::name,
                            "The follower's host name, unique, used in selectors."),
      qv_json_schema::field("os", &FollowerConfig::os,
                            "The follower's operating system. Omitted: Linux.",
                            Presence::defaulted_in_schema),
      qv_json_schema::field("tags", &FollowerConfig::tags, "Tags for selector matching.",
                            Presence::defaulted_in_schema),
      qv_json_schema::field("transports", &FollowerConfig::transports,
                            "The preferred transports for reaching the follower, in priority "
                            "order.",
                            Presence::defaulted_in_schema),
      qv_json_schema::field("workspace-dir", &FollowerConfig::workspace_dir,
                            R"(The follower's local workspace directory. In local execution mode
         commands run in it; in production the workspace is on the remote host, kept in step by
         the Mutagen file synchroniser. Followers sharing one machine in an end-to-end setup
         each get their own copy, simulating isolated hosts.)")};
};

struct FleetFollowers {
  std::string fleet;
  // The vector keeps the order and accepts repeated names, so the uniqueness of host names is a
  // rule for the input, not a property of this type.
  std::vector<FollowerConfig> followers;
  // The tenant belongs to the fleet and not to FollowerConfig, so followers of one record cannot
  // differ in tenant; a second tenant needs a second record. The preset keeps a record that names
  // no tenant from holding an empty string.
  std::string org_id = "00000000-0000-0000-0000-000000000000";

  static constexpr auto schema_record =
      qv_json_schema::open_record("qv_config_types::fleetctl::FleetFollowers",
                                  R"(A set of followers grouped under a fleet. In multi-tenant
         operation each fleet is bound to a single tenant: its members share that tenant and
         cannot reach another tenant's data.)");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("fleet", &FleetFollowers::fleet,
                            "The name of the fleet these followers belong to."),
      qv_json_schema::field("followers", &FleetFollowers::followers,
                            "The followers attached to this fleet.", Presence::defaulted_in_schema),
      qv_json_schema::field("org-id", &FleetFollowers::org_id,
                            R"(The tenant this fleet, and every follower of it, is bound to; the
         nil UUID in single-user operation. An executor runs only tasks of its bound tenant, the
         fleet inventory is scoped to the tenant, and reaching across tenants is refused.)",
                            Presence::defaulted_in_schema)};
};

}  // namespace qv_config_types::fleetctl
