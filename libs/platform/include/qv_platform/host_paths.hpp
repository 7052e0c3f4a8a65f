#pragma once
// Facts about the host's file-system layout, its user database and the
// process's own user.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace qv_platform {

// Whether /tmp, /var and /etc are links into /private on this host (macOS);
// code that checks who controls a path walks the /private spelling there.
// Linux has no /private.
#ifdef __APPLE__
inline constexpr bool kRootDirectoriesLinkIntoPrivate = true;
#else
inline constexpr bool kRootDirectoriesLinkIntoPrivate = false;
#endif

// The home directory the user database records for `uid`, when it has an
// entry with a non-empty home.
[[nodiscard]] std::optional<std::string> user_database_home(uid_t uid);

// The name the user database gives `uid`, when it has an entry.
[[nodiscard]] std::optional<std::string> user_database_name(uid_t uid);

// Every group the user database puts `uid` in: its primary group and its
// supplementary groups (getgrouplist). Empty when `uid` has no entry.
[[nodiscard]] std::vector<gid_t> user_database_groups(uid_t uid);

// The effective user id of this process (geteuid, which cannot fail).
[[nodiscard]] uid_t effective_uid() noexcept;
// The effective group id of this process (getegid, which cannot fail).
[[nodiscard]] gid_t effective_gid() noexcept;

}  // namespace qv_platform
