/*
 * Opens the full application, web links and app deep links by spawning the system's "open"
 * command. Every route ends in start_opener, which reports only whether the command started, not
 * whether it managed to open anything. open_link filters by scheme and prefers a deep link when
 * some application handles it. open_clicked_link is the outermost step for clicks and turns a
 * failure into a diagnostic line.
 */
#include "qv_background/links.hpp"

#include <array>
#include <string>
#include <vector>

#include "qv_background/diagnostic.hpp"
#include "qv_background/tray_feedback/deep_link.hpp"
#include "qv_platform/launch_services.hpp"
#include "qv_platform/own_process.hpp"
#include "qv_proc_contain/command.hpp"
#include "qv_proc_contain/reap_on_drop.hpp"

namespace qv_background {
namespace {

constexpr std::string_view kOpener = "open";
// Seven steps lead from an executable up to the outer bundle. For
// Full.app/Contents/Library/LoginItems/Helper.app/Contents/MacOS/helper, level 1 is MacOS, 3 is
// Helper.app, 4 is LoginItems, 5 is Library and 7 is Full.app.
constexpr std::size_t kBundleDepth = 7;

// Starts the opener with `arguments` and hands it to a reaper.
std::expected<void, std::error_code> start_opener(const std::vector<std::string>& arguments) {
  auto child = qv_proc_contain::Command(std::string(kOpener)).args(arguments).spawn();
  if (!child)
    return std::unexpected(child.error());
  // Dropping the holder reaps an opener that already ended, or leaves a
  // reaper thread waiting for it; the caller does not wait either way.
  qv_proc_contain::reap_on_drop::ReapOnDrop reaper(*std::move(child));
  return {};
}

bool has_app_extension(const std::filesystem::path& path) {
  return path.extension() == ".app";
}

// The full application's bundle when `executable` lies in it as the login
// item: A1 to A7 are the executable's ancestors, nearest first.
std::optional<std::filesystem::path> enclosing_full_app(const std::filesystem::path& executable) {
  // One extra slot lets the index equal the level; slot 0 stays empty.
  std::array<std::filesystem::path, kBundleDepth + 1> ancestors;
  std::filesystem::path current = executable;
  for (std::size_t level = 1; level <= kBundleDepth; ++level) {
    const std::filesystem::path name = current.filename();
    // An empty name means the path ran out, as at "/", or ended in a slash. Dot names would make
    // parent_path climb the text without climbing the real directories, so they are refused too.
    if (name.empty() || name == "." || name == "..")
      return std::nullopt;
    current = current.parent_path();
    ancestors[level] = current;
  }
  if (has_app_extension(ancestors[3]) && ancestors[4].filename() == "LoginItems" &&
      ancestors[5].filename() == "Library" && has_app_extension(ancestors[7]))
    return ancestors[7];
  return std::nullopt;
}

}  // namespace

std::expected<void, qv_base::ErrorChain> open_full_app() {
  const auto executable = qv_platform::current_executable();
  // Failing to find the executable is not an error here; it leads to the lookup by bundle
  // identifier.
  return open_full_app(executable ? std::optional(*executable) : std::nullopt);
}

std::expected<void, qv_base::ErrorChain> open_full_app(
    const std::optional<std::filesystem::path>& executable) {
  std::vector<std::string> arguments;
  // The enclosing bundle's path comes first, so the copy this process belongs to is opened. "-b"
  // lets the system choose a copy by identifier.
  if (const auto full_app = executable ? enclosing_full_app(*executable) : std::nullopt)
    arguments = {full_app->string()};
  else
    arguments = {"-b", std::string(kFullAppBundleIdentifier)};
  if (auto started = start_opener(arguments); !started)
    return std::unexpected(
        qv_base::ErrorChain::from_os("failed to open the Quorvel app", started.error()));
  return {};
}

bool app_handles_url(std::string_view url) {
  if (url.find('\0') != std::string_view::npos)
    return false;
  return qv_platform::launch_services::process_launch_services()
      .application_for_url(url)
      .has_value();
}

std::expected<void, qv_base::ErrorChain> open_url(std::string_view url) {
  if (auto started = start_opener({std::string(url)}); !started)
    return std::unexpected(
        qv_base::ErrorChain::from_os("failed to open " + std::string(url), started.error()));
  return {};
}

std::expected<void, qv_base::ErrorChain> open_link(std::string_view link) {
  if (!link.starts_with("http://") && !link.starts_with("https://"))
    return std::unexpected(
        qv_base::ErrorChain("refusing to open a non-web link from the tray: " + std::string(link)));
  // Without a handler for the deep link the web link is opened instead. Once the deep link is
  // chosen, a failure to start the opener is returned and the web link is not tried.
  if (const auto deep_link = tray_feedback::app_deep_link(link);
      deep_link && app_handles_url(*deep_link))
    return open_url(*deep_link);
  return open_url(link);
}

void open_clicked_link(std::string_view link) {
  if (auto opened = open_link(link); !opened)
    write_diagnostic("qv-background could not open " + std::string(link) + ": " +
                     opened.error().with_causes());
}

}  // namespace qv_background
