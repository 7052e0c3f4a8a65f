#pragma once
// Where a configuration write lands: the file a path names once symbolic
// links are followed, and the refusals for links into read-only places.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"
#include "qv_platform/host_calls.hpp"

namespace config_core::writer {

// Links followed before a chain counts as a loop.
inline constexpr std::size_t kMaxSymlinkHops = 40;

struct WriteTarget {
  std::filesystem::path requested;  // the path the caller asked to write
  std::filesystem::path target;     // the regular file (existing or not) to replace
  bool via_symlink = false;         // `requested` is a link that was followed
};

// Follows `path` link by link (relative links from the link's directory);
// a missing final file is fine. A followed target's parent is made
// canonical so the lock and temporary files sit beside the real file.
[[nodiscard]] std::expected<WriteTarget, qv_base::ErrorChain> resolve_write_target(
    qv_platform::HostCalls& host, const std::filesystem::path& path);

// The refusal for a link into a place Quorvel must not replace with a
// regular file (a store of generated files, a read-only file).
[[nodiscard]] std::string managed_symlink_error(const WriteTarget& target, std::string_view reason);

// For a followed link: refuses a target in the Nix store or one without any
// write bit, with `managed_symlink_error`.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> refuse_managed_link(
    qv_platform::HostCalls& host, const WriteTarget& target);

// The target's directory, created with its ancestors when the path was not
// a link; a followed link's directory must exist already.
[[nodiscard]] std::expected<std::filesystem::path, qv_base::ErrorChain> prepare_write_target(
    qv_platform::HostCalls& host, const WriteTarget& target);

// The name the lock and temporary files are built from: the target's file
// name, or "config.toml" when it has none or it is not UTF-8.
[[nodiscard]] std::string lock_base_name(const std::filesystem::path& target);

}  // namespace config_core::writer
