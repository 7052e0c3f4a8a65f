#pragma once
// The real user's home directory, which a login registration must use even
// when HOME was changed for the process (sandboxes, test harnesses).

#include <filesystem>
#include <optional>

namespace qv_core::user_home {

// $_QV_TEST_HOME when set and not empty; else the password-database home of
// the real user id; else $HOME when set and not empty; else the password
// database once more with the system's recommended buffer size.
[[nodiscard]] std::optional<std::filesystem::path> resolve_real_user_home();

}  // namespace qv_core::user_home
