/*
 * Finds the directory for per-user state: XDG_STATE_HOME if it is an absolute path, else
 * .local/state under an absolute HOME, else nothing.
 */
#include "qv_platform/user_directories.hpp"

#include <cstdlib>

namespace qv_platform {
namespace {

std::optional<std::filesystem::path> absolute_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr)
    return std::nullopt;
  std::filesystem::path path(value);
  // An empty value is not absolute either, so it counts as unset.
  if (!path.is_absolute())
    return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::filesystem::path> user_state_directory() {
  if (auto state = absolute_from_environment("XDG_STATE_HOME"))
    return state;
  if (auto home = absolute_from_environment("HOME"))
    return *home / ".local" / "state";
  return std::nullopt;
}

}  // namespace qv_platform
