#pragma once
// The macOS LaunchAgent: the property list the engine writes and reads back,
// and the readers of `launchctl` output.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_core/autostart/failure.hpp"
#include "qv_core/autostart/records.hpp"

namespace qv_core::resident::autostart {

// & < > " ' as entity references; everything else as is.
[[nodiscard]] std::string xml_escape(std::string_view text);
// The five entity references back, "&amp;" last, so "&amp;lt;" reads "&lt;".
[[nodiscard]] std::string xml_unescape(std::string_view text);

// The LaunchAgent property list of `spec`: label, command line, environment,
// RunAtLoad and the KeepAlive policy. Fails on text with a control character
// other than tab, line feed and carriage return, which XML cannot carry.
[[nodiscard]] std::expected<std::string, Failure> render_macos_launchd_plist(
    const AutostartSpec& spec);

// The text between the first `open` after <key>key</key> and the next `close`.
[[nodiscard]] std::optional<std::string_view> plist_block_after_key(std::string_view text,
                                                                    std::string_view key,
                                                                    std::string_view open,
                                                                    std::string_view close);
// The ProgramArguments words; none when absent or empty.
[[nodiscard]] std::optional<std::vector<std::string>> parse_macos_plist_argv(std::string_view text);
// The EnvironmentVariables entries in document order.
[[nodiscard]] std::vector<EnvironmentEntry> parse_macos_plist_environment(std::string_view text);

// Whether `launchctl print-disabled` output marks `label` disabled; nothing
// when it does not say.
[[nodiscard]] std::optional<bool> parse_launchctl_disabled(std::string_view output,
                                                           std::string_view label);
// The "last exit code = " of `launchctl print` output.
[[nodiscard]] std::optional<std::int32_t> parse_launchctl_last_exit_code(std::string_view output);
// The last run from `launchctl print` output.
[[nodiscard]] std::optional<ServiceRun> parse_launchctl_print_run(
    std::string_view output, std::span<const std::int32_t> success_exit_statuses);

}  // namespace qv_core::resident::autostart
