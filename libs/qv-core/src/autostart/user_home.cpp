#include "qv_core/autostart/user_home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qv_base/utf8.hpp"
#include "qv_trace/trace.hpp"

namespace qv_core::user_home {
namespace {

constexpr const char* kTarget = "qv_core::user_home";

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The password-database home of the real user, with a buffer of `size`
// bytes; logs why it gives none.
std::optional<std::filesystem::path> passwd_home(std::size_t size, bool log_reasons) {
  std::vector<char> buffer(size, '\0');
  passwd entry{};
  passwd* found = nullptr;
  const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  const auto why_not = [&](const char* reason) -> std::optional<std::filesystem::path> {
    if (log_reasons)
      QV_DEBUG(kTarget, reason);
    return std::nullopt;
  };
  if (error != 0 || found == nullptr) {
    return why_not("getpwuid_r failed or returned no entry for current uid");
  }
  if (entry.pw_dir == nullptr)
    return why_not("getpwuid_r returned null pw_dir");
  const std::string home = qv_base::utf8_lossy(entry.pw_dir);
  if (home.empty())
    return why_not("getpwuid_r returned empty pw_dir");
  if (log_reasons)
    QV_DEBUG(kTarget, "resolved real user home from passwd", {"home", home});
  return std::filesystem::path(home);
}

}  // namespace

std::optional<std::filesystem::path> resolve_real_user_home() {
  if (const char* test_home = non_empty_env("_QV_TEST_HOME"))
    return test_home;
  if (auto home = passwd_home(4096, true))
    return home;

  if (const char* home = non_empty_env("HOME")) {
    QV_WARN(kTarget, "password database lookup of the real user failed; using HOME instead",
            {"home", home});
    return home;
  }
  const long recommended = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  return passwd_home(recommended > 0 ? static_cast<std::size_t>(recommended) : 16384, false);
}

}  // namespace qv_core::user_home
