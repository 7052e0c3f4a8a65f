#pragma once
// Facts about this process that the login registration needs: who really
// runs it and which executable it was started from.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <system_error>

namespace qv_platform {

// The real user id of this process (getuid, which cannot fail).
[[nodiscard]] uid_t real_uid() noexcept;

// The absolute path of the executable this process runs, with links
// resolved; the operating-system error when the system cannot tell.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> current_executable();

}  // namespace qv_platform
