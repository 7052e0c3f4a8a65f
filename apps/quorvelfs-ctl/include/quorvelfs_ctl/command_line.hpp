#pragma once
// The command line of quorvelfs-ctl:
//
//   quorvelfs-ctl [--xattr] MOUNT snapshot-create [--name N] [--branch ID]
//   quorvelfs-ctl [--xattr] MOUNT snapshot-list
//   quorvelfs-ctl [--xattr] MOUNT branch-create SNAPSHOT [--name N]
//   quorvelfs-ctl [--xattr] MOUNT branch-list
//   quorvelfs-ctl [--xattr] MOUNT branch-delete ID [--force]
//
// Options may stand anywhere after the program name. With --xattr the
// request goes through the control file's "user.qfs.rpc" attribute instead
// of its contents.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "qv_base/error_chain.hpp"

namespace quorvelfs_ctl {

struct SnapshotCreate {
  std::optional<std::string> name;
  std::optional<std::string> branch;
  friend bool operator==(const SnapshotCreate&, const SnapshotCreate&) = default;
};
struct SnapshotList {
  friend bool operator==(const SnapshotList&, const SnapshotList&) = default;
};
struct BranchCreate {
  std::string snapshot;
  std::optional<std::string> name;
  friend bool operator==(const BranchCreate&, const BranchCreate&) = default;
};
struct BranchList {
  friend bool operator==(const BranchList&, const BranchList&) = default;
};
struct BranchDelete {
  std::string branch;
  bool force = false;
  friend bool operator==(const BranchDelete&, const BranchDelete&) = default;
};

using Command = std::variant<SnapshotCreate, SnapshotList, BranchCreate, BranchList, BranchDelete>;

// How a request reaches the volume.
enum class Channel : std::uint8_t { control_file, control_attribute };

struct Invocation {
  std::filesystem::path mount;
  Command command;
  Channel channel = Channel::control_file;
  friend bool operator==(const Invocation&, const Invocation&) = default;
};

// The usage text, ending with a line feed.
[[nodiscard]] std::string usage();

// The invocation `arguments` (the program name left out) ask for, or the
// message that says what is wrong with them.
[[nodiscard]] std::expected<Invocation, qv_base::ErrorChain> parse_command_line(
    std::span<const std::string_view> arguments);

}  // namespace quorvelfs_ctl
