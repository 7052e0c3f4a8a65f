#pragma once
// The arguments that follow the `install` and `uninstall` commands.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv_background/environment.hpp"

namespace qv_background {

// The `--binary <PATH>` or `--binary=<PATH>` among the arguments after
// `install`, as given, or nothing. Fails with "install arguments must be
// valid UTF-8", "install --binary requires a value", "install --binary value
// must be valid UTF-8", "install --binary may only be provided once" or
// "unsupported install argument: <argument>".
[[nodiscard]] SettingResult<std::optional<std::string>> parse_install_args(
    std::span<const std::string> rest);

// Fails with "<command> does not accept arguments: <first argument>" when
// `rest` is not empty; an argument that is not UTF-8 shows as "<non-utf8>".
[[nodiscard]] SettingResult<void> ensure_no_command_args(std::string_view command,
                                                         std::span<const std::string> rest);

}  // namespace qv_background
