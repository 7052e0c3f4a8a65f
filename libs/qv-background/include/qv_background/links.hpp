#pragma once
// Handing the user over to the full desktop application or the browser.
// Everything opens through the system opener `open` (found on PATH), started
// and not waited for: the caller never blocks on it, and a reaper thread
// collects each opener once it exits, so a resident process gathers no
// zombies. Failures of the opener after it started go unnoticed.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "qv_base/error_chain.hpp"

namespace qv_background {

// The full application's bundle identifier, by which the system finds it.
inline constexpr std::string_view kFullAppBundleIdentifier = "com.quorvel.quorvel-desktop";

// Opens the full application: by its bundle path when this executable lies
// in the full application's bundle, at
// <Full>.app/Contents/Library/LoginItems/<Own>.app/Contents/MacOS/, else by
// its bundle identifier. Error "failed to open the Quorvel app".
[[nodiscard]] std::expected<void, qv_base::ErrorChain> open_full_app();
// The same for the executable at `executable` (none: unknown).
[[nodiscard]] std::expected<void, qv_base::ErrorChain> open_full_app(
    const std::optional<std::filesystem::path>& executable);

// Whether some installed application opens `url`; false for a text with a
// NUL byte or one that is no URL.
[[nodiscard]] bool app_handles_url(std::string_view url);

// Starts `open <url>`. Error "failed to open <url>".
[[nodiscard]] std::expected<void, qv_base::ErrorChain> open_url(std::string_view url);

// Opens a web link from the status bar or a notification: only "http://"
// and "https://" links (refused with "refusing to open a non-web link from
// the tray: <link>"), as the full application's deep link when there is one
// and some application handles it, else in the browser.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> open_link(std::string_view link);

// open_link for a clicked notification; a failure becomes the diagnostic
// line "qv-background could not open <link>: <error and causes>".
void open_clicked_link(std::string_view link);

}  // namespace qv_background
