#pragma once
// Seatbelt profiles (SBPL) from sandbox options. A profile denies everything
// and then opens exactly what the options list, in one fixed order: a later
// matching rule wins in SBPL, so the deny-read rules follow the grants, and
// writable trees nested inside denied trees are opened again after them.
//
//   macos::SbplBuilder options;
//   options.read_subpaths.push_back("/usr");
//   options.allow_process_fork = true;
//   auto profile = std::move(options).allow_network().build();
//   // "(version 1)\n(deny default)\n...\n(allow sysctl-read)"
//
// Paths and service names are written as SBPL string literals: backslash
// and double quote are escaped, and a control character (which could end a
// rule early or hide one) refuses the whole profile.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "qv_sandbox_macos/error.hpp"

namespace qv_sandbox_macos {

namespace macos {

// The options of one profile; a plain value whose fields callers set. Lists
// keep their order and duplicates; nothing is normalised or checked on disk.
struct SbplBuilder {
  std::vector<std::string> read_subpaths;           // trees that may be read
  std::vector<std::string> write_subpaths;          // trees that may be written and read
  std::vector<std::string> exec_subpaths;           // trees whose programs may run (and be read)
  std::vector<std::string> file_map_exec_subpaths;  // trees that may be mapped executable
  std::vector<std::string> unix_socket_paths;       // sockets the process may connect to
  std::vector<std::uint16_t> loopback_deny_ports;   // kept closed when the network is open
  std::vector<std::string> mach_lookup_services;    // global services that may be looked up
  std::vector<std::string> deny_read_subpaths;      // unreadable again after the grants
  bool allow_file_map_executable = false;
  bool deny_network = true;
  bool harden_process_info = false;  // process inspection of itself only
  bool harden_signals = false;       // signals to itself and its group only
  bool deny_apple_events = false;
  bool deny_mach_lookup = false;
  bool allow_process_fork = false;
  bool allow_sysctl_read = true;

  // Opens the network and the five services name resolution and
  // certificate checks need, appended after any listed already.
  [[nodiscard]] SbplBuilder allow_network() &&;

  // The profile text: one rule per line, no line feed after the last.
  // Fails only on a path or service name with a control character.
  [[nodiscard]] std::expected<std::string, Error> build() const;
};

}  // namespace macos

// One "(deny network-outbound (remote ip \"localhost:{port}\"))" rule per
// distinct port other than 0, in ascending order.
[[nodiscard]] std::vector<std::string> loopback_port_deny_rules(
    std::span<const std::uint16_t> ports);

// The write trees that lie strictly inside some denied tree (compared by
// path components: "/a/bc" is not inside "/a/b", a trailing "/" does not
// matter, no tree is inside itself), each once, in the order of `write`.
// The profile opens them again after the deny rules.
[[nodiscard]] std::vector<std::string> write_subpaths_reopened_after_denies(
    std::span<const std::string> write, std::span<const std::string> denied);

}  // namespace qv_sandbox_macos
