#pragma once
// The process's main bundle: the application bundle its executable lies in,
// "<name>.app/Contents/MacOS/<executable>", with the identifier its
// Contents/Info.plist declares (CFBundleIdentifier). An executable outside
// that layout has the bundle of its own directory, without identifier, as
// on the target system.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace qv_platform {

struct MainBundle {
  std::optional<std::string> identifier;
  std::filesystem::path path;

  // The bundle's file URL, "file://<path>/".
  [[nodiscard]] std::string url() const;
  friend bool operator==(const MainBundle&, const MainBundle&) = default;
};

// The bundle of `executable` (an absolute path). A bundle whose Info.plist
// cannot be read, or declares no identifier, has none.
[[nodiscard]] MainBundle bundle_of_executable(const std::filesystem::path& executable);

// The bundle of this process's executable.
[[nodiscard]] std::expected<MainBundle, std::error_code> main_bundle();

}  // namespace qv_platform
