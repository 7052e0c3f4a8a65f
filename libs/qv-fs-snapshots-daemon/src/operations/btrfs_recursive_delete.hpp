#pragma once
// Deleting a Btrfs subvolume together with every subvolume nested below it.
// btrfs-progs 6.3 and later do that themselves (`subvolume delete -R`);
// earlier ones (Debian 12 has 6.2) refuse a subvolume that still holds
// another with "Directory not empty". There the nested subvolumes are found
// level by level with `btrfs subvolume list -o` and deleted deepest first,
// then the subvolume itself.
//
//   auto deleted = co_await delete_subvolume_tree(runner, "/data/ws/a", "ws/a");
//   if (!deleted) ...   // the tool's error, or "nested subvolume {path}: {error}"
//
// `list -o` prints names byte for byte, so a name holding a line break can
// make a line of its own. Only lines naming a path below the subvolume being
// listed are taken, paths with "." or ".." components or empty names are
// not, and no nested subvolume is deleted through a symbolic link: a
// forged line can at most name something inside the tree asked for.

#include <asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/operations/command_runner.hpp"

namespace qv_fs_snapshots_daemon::operations {

// Whether the installed `btrfs` deletes nested subvolumes itself: its help
// for `subvolume delete` names "--recursive".
[[nodiscard]] asio::awaitable<bool> offers_recursive_delete(const CommandRunner& runner);

// Deletes the subvolume at `path`, whose path inside its file system (the
// first line `btrfs subvolume show` prints) is `own_path`, and everything
// nested below it.
[[nodiscard]] asio::awaitable<std::expected<void, qv_base::ErrorChain>> delete_subvolume_tree(
    const CommandRunner& runner, const std::filesystem::path& path, std::string own_path);

}  // namespace qv_fs_snapshots_daemon::operations
