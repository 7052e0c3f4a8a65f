/*
 * Finds the user's home directory by trying a test override, then the password database, then
 * HOME, and stops at the first that gives one. Empty variables count as unset.
 */
#include "qv_core/autostart/user_home.hpp"

#include <cstdlib>
#include <string>

#include "qv_base/utf8.hpp"
#include "qv_platform/host_paths.hpp"
#include "qv_platform/own_process.hpp"
#include "qv_trace/trace.hpp"

namespace qv_core::user_home {
namespace {

constexpr const char* kTarget = "qv_core::user_home";

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The password-database home of the real user; logs why it gives none.
std::optional<std::filesystem::path> passwd_home() {
  // Looked up by the real uid, so a changed HOME or effective user does not redirect the result.
  const auto entry_home = qv_platform::user_database_home(qv_platform::real_uid());
  if (!entry_home) {
    QV_DEBUG(kTarget, "the password database has no entry with a home for the current uid");
    return std::nullopt;
  }
  const std::string home = qv_base::utf8_lossy(*entry_home);
  QV_DEBUG(kTarget, "resolved real user home from passwd", {"home", home});
  return std::filesystem::path(home);
}

}  // namespace

std::optional<std::filesystem::path> resolve_real_user_home() {
  // Returns before the database is asked, so a test never reaches the real home.
  if (const char* test_home = non_empty_env("_QV_TEST_HOME"))
    return test_home;
  if (auto home = passwd_home())
    return home;

  // Comes last because a parent process can set HOME freely; its use is logged as a warning.
  if (const char* home = non_empty_env("HOME")) {
    QV_WARN(kTarget, "password database lookup of the real user failed; using HOME instead",
            {"home", home});
    return home;
  }
  return std::nullopt;
}

}  // namespace qv_core::user_home
