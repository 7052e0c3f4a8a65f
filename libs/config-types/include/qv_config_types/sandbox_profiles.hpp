#pragma once
// Sandbox profiles: named, reusable sandbox presets, one
// [sandbox-profiles.<name>] table each. A profile has fields of its own (kind,
// parent, override policy, network, host view, image and virtual-machine
// settings) and may set any [sandbox] key except "profile" and "sudo".
//
// The schema only validates; following "extends", merging layers and
// applying overrides belong to the readers of the configuration, and the
// texts state their rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "qv_config_types/sandbox.hpp"
#include "qv_json/value.hpp"
#include "qv_json_schema/declare.hpp"

namespace qv_config_types::sandbox_profiles {

enum class ProfileKindSetting : std::uint8_t { Disabled, Local, Devcontainer, Vm };

constexpr auto schema_enum(ProfileKindSetting) {
  return qv_json_schema::enumeration("qv_config_types::sandbox_profiles::ProfileKindSetting",
                                     "A sandbox profile's sandbox kind.",
                                     {{"disabled", "Runs on the host; policy-gated."},
                                      {"local", "The platform's native sandbox."},
                                      {"devcontainer", "An OCI dev container."},
                                      {"vm", "A virtual machine."}});
}

enum class OverridesPolicy : std::uint8_t { Any, TightenOnly };

constexpr auto schema_enum(OverridesPolicy) {
  return qv_json_schema::enumeration(
      "qv_config_types::sandbox_profiles::OverridesPolicy",
      "Which per-invocation overrides a sandbox profile accepts.",
      {{"any", "Any override applies."},
       {"tighten-only",
        "An override may only move a field toward the stricter end of its order."}});
}

// Also the mode of an execution profile's network allowance, ordered from
// strictest to widest.
enum class NetworkSetting : std::uint8_t { None, Allowlist, Brokered, Host };

constexpr auto schema_enum(NetworkSetting) {
  return qv_json_schema::enumeration("qv_config_types::sandbox_profiles::NetworkSetting",
                                     "A sandbox profile's network mode.",
                                     {{"none", "Loopback only."},
                                      {"allowlist", "Only the destinations of `egress-allowlist`."},
                                      {"brokered", "Only through the egress broker."},
                                      {"host", "Unrestricted egress."}});
}

enum class HostViewSetting : std::uint8_t { Full, System, None };

constexpr auto schema_enum(HostViewSetting) {
  return qv_json_schema::enumeration("qv_config_types::sandbox_profiles::HostViewSetting",
                                     "How much of the host tree a sandbox profile sees.",
                                     {{"full", "The host tree."},
                                      {"system", "The system runtime read view."},
                                      {"none", "The workspace and a scratch area only."}});
}

// The fields of one [sandbox-profiles.<name>] table: ten of its own, then
// every [sandbox] key. Never referred to on its own: its schema is only the
// starting point of SandboxProfileBody's, so it makes no definition.
struct SandboxProfileFields {
  std::optional<std::string> description;
  std::optional<ProfileKindSetting> kind;
  std::optional<std::string> extends;
  std::optional<OverridesPolicy> overrides;
  std::optional<NetworkSetting> network;
  std::optional<std::vector<std::string>> egress_allowlist;
  std::optional<HostViewSetting> host_view;
  std::optional<std::string> image;
  std::optional<std::string> vm_orchestrator;
  std::optional<std::string> vm_guest_os;
  sandbox::SandboxConfig sandbox;

  static constexpr auto schema_record = qv_json_schema::open_record(
      "qv_config_types::sandbox_profiles::SandboxProfileFields",
      R"(The fields of one `[sandbox-profiles.<name>]` table: the profile-only fields plus every
         key of the `[sandbox]` section, so that one type describes both the preset and the
         sandbox options it applies.

         Profiles merge field by field across layers. `kind` is inherited through `extends`; a
         profile whose chain sets no kind is `local`. Under the override policy `tighten-only`
         (the default) a per-invocation override may only move a field toward the stricter end
         of that field's order; under `any` every override applies.

         The configuration schema uses `SandboxProfileBody`, which closes the set.)");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("description", &SandboxProfileFields::description,
                            "Free text shown in pickers."),
      qv_json_schema::field("kind", &SandboxProfileFields::kind,
                            R"(The sandbox kind. Inherited through `extends`; `local` when no
         profile of the chain sets it.)"),
      qv_json_schema::field("extends", &SandboxProfileFields::extends,
                            "The parent profile, whose fields this one inherits."),
      qv_json_schema::field("overrides", &SandboxProfileFields::overrides,
                            "The override policy of the profile. Default: `tighten-only`."),
      qv_json_schema::field("network", &SandboxProfileFields::network,
                            "The network mode. Default: `none`."),
      qv_json_schema::field("egress-allowlist", &SandboxProfileFields::egress_allowlist,
                            R"(Host patterns and CIDRs allowed when `network` is `allowlist`;
         ignored otherwise.)"),
      qv_json_schema::field("host-view", &SandboxProfileFields::host_view,
                            "How much of the host tree is visible. Default: `full`."),
      qv_json_schema::field("image", &SandboxProfileFields::image,
                            "The container or virtual-machine image, for the kinds "
                            "`devcontainer` and `vm`."),
      qv_json_schema::field("vm-orchestrator", &SandboxProfileFields::vm_orchestrator,
                            R"(The virtual-machine orchestrator, for the kind `vm`; as the option
         `qv agent start --vm-orchestrator`.)"),
      qv_json_schema::field("vm-guest-os", &SandboxProfileFields::vm_guest_os,
                            R"(The guest operating system of the virtual machine, for the kind
         `vm`; as the option `qv agent start --vm-guest-os`.)"),
      qv_json_schema::flattened(&SandboxProfileFields::sandbox)};
};

// The entry type of "sandbox-profiles": the fields record without "profile"
// (a profile cannot choose the confinement profile) and "sudo", closed, so
// that any other key is refused. Written by hand on top of
// SandboxProfileFields' schema, whose text it keeps.
struct SandboxProfileBody {
  SandboxProfileFields fields;

  static constexpr std::string_view schema_identity = "SandboxProfileBody";
  static qv_json::Value json_schema(qv_json_schema::SchemaGenerator& generator);
};

}  // namespace qv_config_types::sandbox_profiles
