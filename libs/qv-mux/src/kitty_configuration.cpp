// The kitty backend's configuration check: kitty must be installed, and the
// user's kitty.conf must allow remote control, listen on the address the
// backend expects and enable the splits layout.

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <string>
#include <system_error>
#include <vector>

#include "kitty_internal.hpp"
#include "qv_base/io_error.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_mux/environment.hpp"
#include "qv_mux/kitty.hpp"
#include "qv_mux/probe.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_trace/trace.hpp"

namespace qv_mux::kitty {
namespace {

using internal::kTarget;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;

// How a setting's value must read for the backend to work with it.
enum class ValueRule : std::uint8_t {
  FirstWordIs,          // the value's first word is exactly the expected one
  FirstWordBeginsWith,  // it begins with it (kitty may append a pid suffix)
  ListHolds,            // one item of the comma-separated value is it
};

struct SettingCheck {
  std::string_view key;
  std::string_view expected;
  ValueRule rule;
  std::string_view found;          // debug, when a line sets it
  std::string_view not_found;      // warning of the check itself
  std::string_view issue_warning;  // warning of check_configuration
  std::string_view issue;          // the report's line
  std::string_view error_line;     // debug, with the error's text, when unreadable
};

constexpr std::array<SettingCheck, 3> kSettingChecks{{
    {"allow_remote_control", "yes", ValueRule::FirstWordIs,
     "allow_remote_control is enabled in default config",
     "allow_remote_control is not enabled in default config",
     "Kitty remote control is not enabled.",
     "Remote control is disabled. Add 'allow_remote_control yes' to ~/.config/kitty/kitty.conf",
     "Error checking remote control from config: "},
    {"listen_on", kExpectedListenAddress, ValueRule::FirstWordBeginsWith,
     "listen_on unix:/tmp/kitty-qv.sock is set in default config",
     "listen_on unix:/tmp/kitty-qv.sock is not set in default config",
     "Kitty listen_on socket is not set.",
     "Socket listening is not configured. Add 'listen_on unix:/tmp/kitty-qv.sock' to "
     "~/.config/kitty/kitty.conf",
     "Error checking socket from config: "},
    {"enabled_layouts", "splits", ValueRule::ListHolds,
     "enabled_layouts is enabled in default config",
     "enabled_layouts is not enabled in default config", "Kitty layout splitting is not enabled.",
     "Layout splitting is disabled. Add 'enabled_layouts splits' to ~/.config/kitty/kitty.conf",
     "Error checking layout splitting from config: "},
}};

constexpr std::string_view kNotInstalled = "Kitty is not installed or not in PATH.";

// `text` split at its first ASCII white space: the word and what follows,
// the latter with leading white space removed.
std::pair<std::string_view, std::string_view> first_word(std::string_view text) {
  const auto end = std::ranges::find_if(text, qv_base::is_ascii_white_space);
  const std::string_view word(text.begin(), end);
  return {word, qv_base::trim_ascii(std::string_view(end, text.end()))};
}

bool value_satisfies(std::string_view value, const SettingCheck& check) {
  switch (check.rule) {
    case ValueRule::FirstWordIs:
      return first_word(value).first == check.expected;
    case ValueRule::FirstWordBeginsWith:
      return first_word(value).first.starts_with(check.expected);
    case ValueRule::ListHolds: {
      std::string_view rest = value;
      while (true) {
        const std::size_t comma = rest.find(',');
        if (qv_base::trim_ascii(rest.substr(0, comma)) == check.expected)
          return true;
        if (comma == std::string_view::npos)
          return false;
        rest.remove_prefix(comma + 1);
      }
    }
  }
  return false;
}

// Only the line's first word names the setting, and its value must read as
// the rule says: "allow_remote_control no # yes" leaves remote control off.
bool line_sets(std::string_view raw_line, const SettingCheck& check) {
  const std::string_view line = qv_base::trim_unicode(raw_line);
  if (line.empty() || line.front() == '#')
    return false;
  const auto [key, value] = first_word(line);
  return key == check.key && value_satisfies(value, check);
}

MuxResult<bool> check_setting(const SettingCheck& check) {
  const std::string config = QV_TRY(read_default_config());
  for (const std::string_view line : qv_base::split_lines(config)) {
    if (line_sets(line, check)) {
      QV_DEBUG(kTarget, std::string(check.found));
      return true;
    }
  }
  QV_WARN(kTarget, std::string(check.not_found));
  return false;
}

std::string numbered_report(const std::vector<std::string_view>& issues) {
  std::string report = "Kitty configuration issues found:\n\n";
  for (std::size_t i = 0; i < issues.size(); ++i)
    report += std::to_string(i + 1) + ". " + std::string(issues[i]) + "\n";
  report += "\nThen restart kitty.";
  return report;
}

}  // namespace

MuxResult<std::string> read_default_config() {
  const auto home = utils::present_env("HOME");
  if (!home)
    return std::unexpected(MuxError::command_failed("HOME environment variable not set"));
  const std::filesystem::path path =
      std::filesystem::path(*home) / ".config" / "kitty" / "kitty.conf";
  QV_DEBUG(kTarget, "Reading kitty config from " + path.string());
  qv_platform::HostCalls& host = *qv_platform::posix_host_calls();
  const auto fd = host.open(path, O_RDONLY | O_CLOEXEC);
  auto text = fd ? host.read_all(fd->get()) : std::unexpected(fd.error());
  if (!text) {
    return std::unexpected(MuxError::command_failed(
        "Failed to read kitty config at " + path.string() + ": " +
        qv_base::os_error_text(std::error_code(text.error().code, std::system_category()))));
  }
  if (!qv_base::is_valid_utf8(*text)) {
    return std::unexpected(MuxError::command_failed("Failed to read kitty config at " +
                                                    path.string() +
                                                    ": stream did not contain valid UTF-8"));
  }
  return std::move(*text);
}

MuxResult<bool> check_remote_control_from_config() {
  return check_setting(kSettingChecks[0]);
}

MuxResult<bool> check_listen_on_socket_from_config() {
  return check_setting(kSettingChecks[1]);
}

MuxResult<bool> check_enable_layout_split_from_config() {
  return check_setting(kSettingChecks[2]);
}

MuxResult<void> check_configuration() {
  if (!utils::successful_probe_output(internal::kitty_program({"--version"}))) {
    QV_WARN(kTarget, "Kitty is not installed or not in PATH");
    return std::unexpected(MuxError::configuration_error(std::string(kNotInstalled)));
  }
  QV_DEBUG(kTarget, "Kitty is installed and in PATH");
  QV_DEBUG(kTarget, "Checking kitty default configuration for remote control");

  std::vector<std::string_view> issues;
  for (const SettingCheck& check : kSettingChecks) {
    const auto set = check_setting(check);
    if (!set)
      QV_DEBUG(kTarget, std::string(check.error_line) + set.error().to_string());
    if (!set || !*set) {
      QV_WARN(kTarget, std::string(check.issue_warning));
      issues.push_back(check.issue);
    }
  }
  if (issues.empty()) {
    QV_DEBUG(kTarget, "All kitty configuration checks passed");
    return {};
  }
  return std::unexpected(MuxError::configuration_error(numbered_report(issues)));
}

}  // namespace qv_mux::kitty
