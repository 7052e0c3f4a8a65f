/*
 * Pairs plain value types with compile-time descriptions of their keys, so storage and schema come
 * from one declaration. Each struct holds the values; its schema_record gives identity, text and
 * closedness, and its schema_fields ties each key to a member through a pointer to member, while
 * the enums get their spellings from schema_enum overloads. SandboxConfig is the root and nests
 * SandboxLimits, both enums and the sudo record, so those must be complete before it. No default
 * is filled in here: an unset key leaves an empty optional or an empty list, and the defaults
 * named in the texts are for the reader to apply.
 */
#pragma once
// The [sandbox] table: every configurable option of the local sandbox in
// which agent sessions run on Linux, with its [sandbox.limits] table. Both
// records are closed, so a misspelled key is refused by its own name; no key
// is required. The same record is embedded in every sandbox profile (less
// "profile" and "sudo") and carried by an execution profile as per-run
// overrides.
//
// The texts tell what each setting does to the sandbox and name the
// command-line option and environment variable that set it; the sandbox
// itself is built by the components that read the configuration.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qv_config_types/sudo.hpp"
#include "qv_json_schema/declare.hpp"

namespace qv_config_types::sandbox {

// Dynamic has the value 0, so a value-initialised SandboxMode equals the documented default;
// reordering the enumerators would change that.
enum class SandboxMode : std::uint8_t { Dynamic, Static };

// The parameter is unnamed because only its type counts: it selects the overload, and
// argument-dependent lookup can find it because it shares the enum's namespace. The list carries
// spellings and texts but no enumerator values, so only position relates the two within this call:
// keep `dynamic` first and `static` second, as in the enum.
constexpr auto schema_enum(SandboxMode) {
  return qv_json_schema::enumeration(
      "qv_config_types::sandbox::SandboxMode",
      R"(The sandbox's operating mode: how file-system access is controlled.)",
      {{"dynamic", R"(The first access to a path that is not allowed blocks, and the supervisor
          asks the human to approve or deny it; approvals may be persisted to policy stores. The
          default mode for interactive sessions.)"},
       {"static", R"(A read-only view with a configurable blacklist of sensitive directories and
          a configurable set of writable overlays; no interactive gating. Meant for trusted or
          non-interactive sessions.)"}});
}

// Declared from loosest to strictest: 0 allows every mapping, 1 only those of listed executables,
// 2 none.
enum class MmapExecPolicy : std::uint8_t { Allow, DenyWithAllowlist, Deny };

// Keeps its three entries in enumerator order, as for SandboxMode. The spelling
// `deny-with-allowlist` is quoted again in the text of `mmap-exec-allowlist`, so a rename has to
// change both.
constexpr auto schema_enum(MmapExecPolicy) {
  return qv_json_schema::enumeration(
      "qv_config_types::sandbox::MmapExecPolicy", "Policy for executable memory mappings.",
      {{"allow", R"(Executable mappings are allowed everywhere (the default, for developer
          compatibility).)"},
       {"deny-with-allowlist",
        R"(Denied by default; the executables of `mmap-exec-allowlist` are allowed.)"},
       {"deny", "Executable mappings are denied entirely."}});
}

// [sandbox.limits]. An unset key is resolved against the host the sandbox
// runs on by the one component that owns these host-relative defaults.
struct SandboxLimits {
  // With the documented default, 2 CPUs give 512, which the floor raises to 1024; from 4 CPUs up
  // the per-CPU figure decides, so 8 CPUs give 2048. Being an integer, the member cannot hold the
  // word `max` that the control-group file itself accepts for "no limit".
  std::optional<std::uint32_t> pids_max;
  // Kept as text because of the suffix, as in "512m"; whoever uses it has to convert it to bytes.
  // Unset means 80% of host memory, not unlimited.
  std::optional<std::string> memory_max;
  // Useful only below memory_max: with "6g" here and "8g" there, reclaim starts at 6g and leaves
  // 2g of room before the out-of-memory killer acts.
  std::optional<std::string> memory_high;
  // Quota divided by period gives the number of CPUs: 1600000 / 100000 = 16, and "50000 100000"
  // would be half a CPU.
  std::optional<std::string> cpu_max;
  // The leading pair is the device's major and minor number, so a value is tied to one host's
  // devices and may not suit another host.
  std::optional<std::string> io_max;

  // The identity is a hand-written literal, so renaming or moving the struct does not update it.
  // Closedness is chosen here per record; SandboxConfig being closed as well does not imply it.
  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::sandbox::SandboxLimits",
                                    R"(Resource limits of the sandbox, applied through the
         control-group interface (version 2) to protect the host from runaway processes in the
         sandbox.

         An unset limit is resolved against the host the sandbox runs on.)");
  // Must stay below the data members: the initializer of a static member sees only what is
  // declared before it, and it takes their addresses. It is a tuple because the member types
  // differ, here an integer and strings. A member without an entry here has no key.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("pids-max", &SandboxLimits::pids_max,
                            R"(Maximum number of processes in the sandbox, against fork bombs.
         Maps to `pids.max`, which counts threads as well as processes.

         Default: 256 per available host CPU, at least 1024.)"),
      qv_json_schema::field("memory-max", &SandboxLimits::memory_max,
                            R"(Memory limit, a size with an optional suffix k, m or g
         (case-insensitive); beyond it the out-of-memory killer acts. Maps to `memory.max`.

         Default: 80% of the host's memory.)"),
      qv_json_schema::field("memory-high", &SandboxLimits::memory_high,
                            R"(Memory high watermark, a size with an optional suffix k, m or g
         (case-insensitive): above it memory is reclaimed but no process is killed. Maps to
         `memory.high`. With the sandbox's swap disabled, a watermark below a build's working set
         throttles the build.

         Default: unset (no `memory.high`).)"),
      qv_json_schema::field("cpu-max", &SandboxLimits::cpu_max,
                            R"(CPU quota and period, "quota period", both in microseconds:
         "1600000 100000" means 1.6 s of CPU time per 100 ms period (16 CPUs' worth). Maps to
         `cpu.max`. Without a quota, CPU is shared between sessions by the proportional
         `cpu.weight` of each sandbox's scope, which never leaves a core idle that a build could
         use.

         Default: unset (no quota).)"),
      qv_json_schema::field("io-max", &SandboxLimits::io_max,
                            R"(I/O throttling; the format depends on the throttle type:
         "8:0 rbps=1048576 wbps=1048576" limits device 8:0 to 1 MB/s read and write. Maps to
         `io.max`.

         Default: unset (no I/O throttling).)")};
};

// SandboxProfileFields flattens this record, so a key added here also lands beside that record's
// own keys; a new key must therefore not reuse one of them, such as `network`, `image` or `kind`.
struct SandboxConfig {
  std::optional<SandboxMode> mode;
  std::optional<std::string> profile;
  // Unset means true according to its text, so a reader that treats an empty optional as false
  // would turn debugging off.
  std::optional<bool> debug;
  std::optional<bool> allow_network;
  std::optional<bool> containers;
  // Defaults to true while allow_kvm defaults to false, so with neither set virtual machines run
  // without hardware acceleration.
  std::optional<bool> vm;
  // Has to be judged with the resolved value of vm, not the raw one: allow_kvm = true with vm
  // unset is effective, because vm then defaults to true; with vm = false it does nothing.
  std::optional<bool> allow_kvm;
  // A vector has no unset state, unlike the optionals around it, so emptiness alone cannot tell an
  // omitted list from one written as empty. This matters here because the documented default is
  // not empty.
  std::vector<std::string> rw_paths;
  std::vector<std::string> overlay_paths;
  // Applies in static mode only. As with rw_paths, the documented default is a non-empty set that
  // this member does not contain by itself.
  std::vector<std::string> blacklist_paths;
  // Unset and "0" are opposites: unset gives a /tmp of half the resolved memory limit, "0" gives
  // no private /tmp. The memory limit has to be resolved first: a 10 GB host yields a limit of 8
  // GB and so a tmpfs of 4 GB.
  std::optional<std::string> tmpfs_size;
  // Can be unset at two levels: an absent table and a present table with no keys both leave every
  // limit at its default. Check the outer optional before reading a limit.
  std::optional<SandboxLimits> limits;
  std::optional<MmapExecPolicy> mmap_exec_policy;
  // Consulted only under DenyWithAllowlist; an empty list under that policy allows nothing, which
  // has the same effect as Deny.
  std::vector<std::string> mmap_exec_allowlist;
  // The documented default depends on whether the session is interactive, so it cannot be a fixed
  // initializer; the unset state has to survive until that is known.
  std::optional<bool> allow_escape;
  // Relies on mount order: the read-only mount comes after the writable ones, so it also covers an
  // rw_paths entry that lies inside the workspace. Mounted earlier, it would be undone by such an
  // entry.
  std::optional<bool> read_only_workspace;
  // Presence alone arms nothing: an empty section behaves like an absent one, so test its fields,
  // not just the optional.
  std::optional<sudo::SudoConfig> sudo;

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::sandbox::SandboxConfig",
                                    R"(Complete sandbox configuration: all configurable options
         of the local Linux sandbox.

         It takes part in the layered configuration like every other section, from the system
         file down to command-line flags.)");
  // The strings, not the member names, are the configuration keys: `rw-paths` fills rw_paths, and
  // renaming the member leaves the key as it is. The plain vectors pass Presence::defaulted
  // because they have no unset state to stand for an omitted key; a new list member needs the
  // same. In the raw texts a parenthesis directly followed by a quote ends the literal, so a text
  // that closes with a parenthesis shows two in a row.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("mode", &SandboxConfig::mode,
                            R"(Sandbox operating mode: `dynamic` (the default) is an interactive
         read allow-list, `static` is read-only with blacklists and no interactive gating.

         CLI: `--mode dynamic|static`
         Env: `QV_SANDBOX_MODE`)"),
      qv_json_schema::field("profile", &SandboxConfig::profile,
                            R"(The named, versioned confinement profile the session runs under.

         Free-form: profiles are named artifacts with conformance evidence per operating system
         and the set is open. A name that no profile bears is refused by the gate that needs the
         profile, never by the parser, so a bad name does not stop the configuration from
         loading. A grant for an outside party's own sandbox (BYOS) accepts exactly one value,
         `third_party_native_minimal_v1`, and refuses the generic modes in its favour.

         Key: `sandbox.profile`)"),
      qv_json_schema::field("debug", &SandboxConfig::debug,
                            R"(Debugging and ptrace inside the sandbox: debuggers may attach to
         processes of the sandbox, and only to them. Default: true.

         CLI: `--debug` / `--no-debug`
         Env: `QV_SANDBOX_DEBUG`)"),
      qv_json_schema::field("allow-network", &SandboxConfig::allow_network,
                            R"(Internet egress through slirp4netns user-mode networking; when
         off, the sandbox has loopback-only networking. Default: false.

         CLI: `--allow-network`
         Env: `QV_SANDBOX_ALLOW_NETWORK`)"),
      qv_json_schema::field("containers", &SandboxConfig::containers,
                            R"(Rootless containers inside the sandbox: `/dev/fuse` access, a
         delegated control-group subtree and pre-allowed storage directories for rootless
         container runtimes such as Podman. The host Docker socket is never exposed, even with
         this on. Default: true.

         CLI: `--containers`
         Env: `QV_SANDBOX_CONTAINERS`)"),
      qv_json_schema::field("vm", &SandboxConfig::vm,
                            R"(Virtual machines inside the sandbox, with QEMU user-mode
         networking; hardware acceleration also needs `allow-kvm`. Default: true.

         CLI: `--vm`
         Env: `QV_SANDBOX_VM`)"),
      qv_json_schema::field("allow-kvm", &SandboxConfig::allow_kvm,
                            R"(Exposes `/dev/kvm` for hardware acceleration of virtual machines;
         effective only when `vm` is on. Widens the kernel attack surface. Default: false.

         CLI: `--allow-kvm`
         Env: `QV_SANDBOX_ALLOW_KVM`)"),
      qv_json_schema::field("rw-paths", &SandboxConfig::rw_paths,
                            R"(Read-write carve-outs: bind-mounted read-write into the sandbox,
         past the default read-only sealing (project directories, caches). Default: the working
         directory and the standard cache directories.

         CLI: `--rw <PATH>` (repeatable)
         Env: `QV_SANDBOX_RW_PATHS` (colon-separated))",
                            qv_json_schema::Presence::defaulted),
      qv_json_schema::field("overlay-paths", &SandboxConfig::overlay_paths,
                            R"(Mounted as overlay file systems: writes appear to succeed and
         persist in a per-session upper directory without touching the host. Default: none.

         CLI: `--overlay <PATH>` (repeatable)
         Env: `QV_SANDBOX_OVERLAY_PATHS` (colon-separated))",
                            qv_json_schema::Presence::defaulted),
      qv_json_schema::field("blacklist-paths", &SandboxConfig::blacklist_paths,
                            R"(In static mode these paths are inaccessible from inside the
         sandbox (sensitive directories such as `.ssh` and `.gnupg`). Default: `~/.ssh`,
         `~/.gnupg` and the cloud credential directories.

         CLI: `--blacklist <PATH>` (repeatable)
         Env: `QV_SANDBOX_BLACKLIST_PATHS` (colon-separated))",
                            qv_json_schema::Presence::defaulted),
      qv_json_schema::field("tmpfs-size", &SandboxConfig::tmpfs_size,
                            R"(Size of the private tmpfs the sandbox mounts at `/tmp`, with an
         optional suffix k, m or g (case-insensitive); "0" disables the private `/tmp`. The tmpfs
         is charged to the sandbox's memory control group, so it never exceeds the sandbox's
         memory budget. Default: half of the resolved `limits.memory-max`.

         CLI: `--tmpfs-size <SIZE>`
         Env: `QV_SANDBOX_TMPFS_SIZE`)"),
      qv_json_schema::field("limits", &SandboxConfig::limits,
                            R"(Resource limits of the sandbox (processes, memory, CPU and I/O),
         through control groups (version 2). Default: every limit at its own default.)"),
      qv_json_schema::field("mmap-exec-policy", &SandboxConfig::mmap_exec_policy,
                            R"(Policy for executable memory mappings of files. Default: `allow`,
         for developer compatibility.)"),
      qv_json_schema::field("mmap-exec-allowlist", &SandboxConfig::mmap_exec_allowlist,
                            R"(The executables allowed to map files executable when
         `mmap-exec-policy` is `deny-with-allowlist`.)",
                            qv_json_schema::Presence::defaulted),
      qv_json_schema::field("allow-escape", &SandboxConfig::allow_escape,
                            R"(The escape hatch through the supervisor: when on, sandboxed
         processes may ask to run a command outside the sandbox through the supervisor protocol;
         every request needs interactive authentication (never passwordless) and is audited. When
         off, every escape request is denied at once. It exists because the no-new-privileges
         flag of the sandbox stops `sudo` and every setuid program inside it. Default: true for
         interactive sessions.

         CLI: `--no-escape` (to explicitly disable)
         Env: `QV_SANDBOX_ALLOW_ESCAPE`)"),
      qv_json_schema::field("read-only-workspace", &SandboxConfig::read_only_workspace,
                            R"(Mounts the session's workspace read-only onto itself after the
         writable areas are opened, so that nothing the agent runs can change it; `rw-paths`
         outside the workspace stay writable (that is where an agent that only reports writes its
         report). Meant for sessions that read a repository and change nothing (an
         investigation). With mode `static` the agent then writes only to its `rw-paths`, the
         private `/tmp` and its own managed home. Default: false.

         CLI: `--read-only-workspace`)"),
      qv_json_schema::field("sudo", &SandboxConfig::sudo,
                            R"(The sudo broker of the session. When present and armed (either
         `allow-dynamic = true` or a non-empty `allowed-commands`), a per-session broker checks
         privileged `sudo` invocations against policy and may surface them for human approval.
         All its fields are optional and default to sudo disabled, which keeps the behaviour of
         an absent section.)")};
};

}  // namespace qv_config_types::sandbox
