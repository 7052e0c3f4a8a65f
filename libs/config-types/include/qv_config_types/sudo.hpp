#pragma once
// The [sudo] table: the per-session sudo broker, which lets an agent session
// run privileged commands in a scoped, audited way (a pre-approved allowlist,
// or a request approved by a person at run time). The same record sits at the
// top level, under [sandbox] and in an execution profile.
//
// Every key is optional, so layers may set some and merge key by key; no
// section at all leaves the broker disabled. "allow-dynamic" = true or a
// non-empty "allowed-commands" arms the broker; the other keys shape how an
// armed broker works.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "qv_json_schema/declare.hpp"

namespace qv_config_types::sudo {

struct SudoConfig {
  std::optional<bool> allow_dynamic;
  std::optional<std::string> allowed_commands;
  std::optional<std::string> run_as;
  std::optional<bool> use_daemon;
  std::optional<std::uint64_t> keepalive_secs;

  static constexpr auto schema_record =
      qv_json_schema::open_record("qv_config_types::sudo::SudoConfig",
                                  R"(Configuration for the per-session sudo broker.

         All fields are optional so that the section can be partially specified and merged across
         configuration layers. A fully absent `[sudo]` section leaves the broker disabled.)");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("allow-dynamic", &SudoConfig::allow_dynamic,
                            R"(Permit dynamic sudo requests at run time through
         `qv agent request-sudo`. Setting this to true arms the broker.

         CLI: `--allow-dynamic-sudo`
         Env: `QV_SUDO_ALLOW_DYNAMIC`

         Default: false)"),
      qv_json_schema::field("allowed-commands", &SudoConfig::allowed_commands,
                            R"(Comma-separated glob patterns of pre-approved privileged
         commands; each pattern is matched against the canonical command string. A non-empty
         value arms the broker.

         CLI: `--allowed-sudo-commands <pats>`
         Env: `QV_SUDO_ALLOWED_COMMANDS`

         Default: "" (nothing pre-approved))"),
      qv_json_schema::field("run-as", &SudoConfig::run_as,
                            R"(The default elevation identity under which approved commands
         run.

         CLI: `--sudo-run-as <user>`
         Env: `QV_SUDO_RUN_AS`

         Default: "root" (`Administrator` on Windows))"),
      qv_json_schema::field("use-daemon", &SudoConfig::use_daemon,
                            R"(Use the privileged daemon backend when it is available.
         False forces the per-session `sudo -v` backend.

         CLI: `--no-sudo-daemon` (sets this to false)
         Env: `QV_SUDO_USE_DAEMON`

         Default: true)"),
      qv_json_schema::field("keepalive-secs", &SudoConfig::keepalive_secs,
                            R"(Keep-alive interval, in seconds, of the fallback `sudo -n -v`
         backend.

         Env: `QV_SUDO_KEEPALIVE_SECS`

         Default: 60)")};
};

}  // namespace qv_config_types::sudo
