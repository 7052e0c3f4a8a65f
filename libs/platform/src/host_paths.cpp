/*
 * Looks up a user's home directory, name and groups in the system's user database, and reports the
 * process's effective ids. The three lookups share one helper that owns the text buffer and runs a
 * callback while the entry is alive, so the callbacks return copies. A failed lookup and a missing
 * user look the same to callers: an empty result.
 */
#include "qv_platform/host_paths.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace qv_platform {
namespace {

// The user database entry of `uid`, passed to `use` while its strings are
// alive; nothing when there is none.
template <class Use>
auto with_user_entry(uid_t uid, Use&& use) -> decltype(use(std::declval<const passwd&>())) {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 for "no fixed limit", and its value is a hint in any case, hence the
  // fallback and the growth below.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  while (true) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // Doubling stops once the buffer has reached 1 MiB: from 4096 bytes that takes eight rounds,
    // and a further ERANGE then ends as an empty result.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr)
      return {};
    return use(entry);
  }
}

}  // namespace

std::optional<std::string> user_database_home(uid_t uid) {
  return with_user_entry(uid, [](const passwd& entry) -> std::optional<std::string> {
    // An empty home directory counts as none, so callers never get an empty path.
    if (entry.pw_dir == nullptr || *entry.pw_dir == '\0')
      return std::nullopt;
    return std::string(entry.pw_dir);
  });
}

std::optional<std::string> user_database_name(uid_t uid) {
  return with_user_entry(uid, [](const passwd& entry) -> std::optional<std::string> {
    if (entry.pw_name == nullptr)
      return std::nullopt;
    return std::string(entry.pw_name);
  });
}

std::vector<gid_t> user_database_groups(uid_t uid) {
  return with_user_entry(uid, [](const passwd& entry) {
    std::vector<gid_t> groups(32);
    while (true) {
      int count = static_cast<int>(groups.size());
      // On success count is the number of groups written, which may be below the 32 offered, so
      // the vector is cut to it. The list includes the entry's primary group.
      if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) >= 0) {
        groups.resize(static_cast<std::size_t>(count));
        return groups;
      }
      // Too small: count now holds the number needed.
      groups.resize(std::max(static_cast<std::size_t>(count), groups.size() * 2));
    }
  });
}

uid_t effective_uid() noexcept {
  return ::geteuid();
}

gid_t effective_gid() noexcept {
  return ::getegid();
}

}  // namespace qv_platform
