#pragma once
// Reaching a directory whose path someone else may control, without letting
// them redirect the caller: the path is opened one component at a time,
// relative to the directory reached so far and never through a symbolic link
// implicitly. A link on the way is followed only when the caller's trusted
// user (or root) controls it:
//   - the link itself is owned by the trusted user or root;
//   - the directory holding it is owned by them too and is not group- or
//     other-writable, unless its sticky bit is set (as /tmp's is);
//   - the directory the link leads to is owned by them and is neither group-
//     nor other-writable, sticky bit or not;
// and at most kMaxLinksFollowed links are followed in one walk. Regular
// directories on the way are not examined for owner or mode.
//
// A refused link is one permission-denied error:
//   refusing symlink {link} -> {target} in the log directory path: {reason};
//   {remedy}, or put the log on a path without this link (...)
//
// The trusted user is a parameter: the logging library trusts its own
// effective uid, a launcher acting for a requester trusts the requester.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/unique_fd.hpp"
#include "qv_logging/error.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_logging::file_logging {

inline constexpr std::size_t kMaxLinksFollowed = 40;
inline constexpr mode_t kCreatedDirectoryMode = 0700;

// Whether the walk creates missing directories (mode 0700). Components
// reached through a link, and "..", are never created.
enum class CreateMissing : bool { no, yes };

// Opens the directory that `components` lead to from `start`, a directory
// descriptor whose path text is `start_text` ("/" or "."; texts in messages
// are built from it). Returns a new close-on-exec descriptor; `start` is left
// open. Every host call goes through `host`.
[[nodiscard]] Result<qv_base::UniqueFd> walk_directory(
    const qv_base::UniqueFd& start, std::string_view start_text,
    std::span<const std::string> components, CreateMissing create, uid_t trusted_uid,
    qv_platform::HostCalls& host = *qv_platform::posix_host_calls());

// A directory path as the walk takes it: its names and ".." entries in
// order, the root and "." dropped ("/a/./b/../c" gives a, b, .., c).
[[nodiscard]] std::vector<std::string> directory_components(const std::filesystem::path& path);

// A failed host call on the path component `path`, as a message that names
// it: "log directory component {path} does not exist" (ENOENT), "... is not
// a directory" (ENOTDIR), else "... cannot be opened: {system text} (os error
// {n})", keeping
// the error number. Errors that are not system errors come back unchanged.
[[nodiscard]] Error component_error(std::string_view path, Error error);

// "/tmp", "/var" and "/etc" (and paths below them, compared component by
// component) spelled under "/private", as they are on macOS; nothing for
// every other path.
[[nodiscard]] std::optional<std::filesystem::path> respell_into_private(
    const std::filesystem::path& path);

// The spelling the walk uses for `path` on this host: respell_into_private
// where the host keeps those directories under /private, nothing elsewhere
// (on Linux, /private does not exist and must not be created).
[[nodiscard]] std::optional<std::filesystem::path> macos_private_spelling(
    const std::filesystem::path& path);

}  // namespace qv_logging::file_logging
