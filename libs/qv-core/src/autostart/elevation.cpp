/*
 * Decides from a command's program name and arguments alone whether it needs elevated rights, and
 * turns a match into a refusal. The program is reduced to a lowered bare name, the arguments are
 * lowered too, and a fixed rule table is searched in order. The guard must run before the command
 * is handed to a runner, since it only inspects and never stops a running process.
 */
#include "qv_core/autostart/elevation.hpp"

#include <algorithm>
#include <functional>
#include <span>

#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"

namespace qv_core::resident::autostart {
namespace {

// The last normal component of the program path ("." components skipped,
// as a path iterator would), or the whole program when there is none.
std::string command_name(const std::string& program) {
  std::string_view last;
  std::string_view rest = program;
  while (!rest.empty()) {
    // Each round takes the text up to the next slash. For /usr/bin/./sudo the parts are an empty
    // one, usr, bin, "." and sudo, which leaves sudo; a trailing slash changes nothing.
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty() && part != ".")
      last = part;
    if (slash == std::string_view::npos)
      break;
    rest.remove_prefix(slash + 1);
  }
  // A last part of ".." or one that is not valid UTF-8 gives no usable name, so the whole lowered
  // program is compared instead.
  std::string name = (last.empty() || last == ".." || !qv_base::is_valid_utf8(last))
                         ? qv_base::to_ascii_lower(program)
                         : qv_base::to_ascii_lower(last);
  // Cut after lowering, so SC.EXE also ends up as sc.
  if (name.ends_with(".exe"))
    name.resize(name.size() - 4);
  return name;
}

using Args = std::span<const std::string>;

// Gives false for an empty argument list, which is why a bare systemctl counts as lacking --user.
bool any_arg(Args args, const std::function<bool(std::string_view)>& test) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return test(a); });
}

// Applies when the name is listed and the test accepts the arguments. The test sees lowered text,
// so its patterns must be written in lower case.
struct Rule {
  std::vector<std::string_view> names;
  bool (*matches)(Args lowered_args);
  std::string_view reason;  // "{}" is the lowered name
};

// Built on the first call and kept, so the returned reference stays valid. A program may appear in
// several rules, as the search goes on past a rule whose arguments do not match.
const std::vector<Rule>& rules() {
  static const std::vector<Rule> kRules = {
      {{"su", "sudo", "doas", "runas", "gsudo", "pkexec", "elevate"},
       [](Args) { return true; },
       "{} asks for another user's credentials"},
      {{"sc"},
       [](Args) { return true; },
       "sc.exe registers a machine-wide service through the SCM"},
      {{"reg"},
       [](Args args) {
         // Covers the short and the long spelling of the hive: HKLM\Software is lowered and
         // matches, while a path under HKCU does not.
         return any_arg(args, [](std::string_view a) {
           return a.starts_with("hklm") || a.starts_with("hkey_local_machine");
         });
       },
       "HKLM is the machine hive and requires elevation"},
      {{"schtasks"},
       [](Args args) {
         return any_arg(args, [](std::string_view a) { return a.contains("system"); });
       },
       "a scheduled task running as SYSTEM is a machine-wide registration"},
      {{"osascript"},
       [](Args args) {
         return any_arg(
             args, [](std::string_view a) { return a.contains("with administrator privileges"); });
       },
       "osascript `with administrator privileges` raises the macOS authorization prompt"},
      {{"powershell", "pwsh"},
       [](Args args) {
         return any_arg(args, [](std::string_view a) { return a.contains("runas"); });
       },
       "Start-Process -Verb RunAs raises the Windows UAC prompt"},
      {{"launchctl"},
       [](Args args) {
         // Matches the domain itself or a target inside it: system/foo is caught, gui/501/foo is
         // not.
         return any_arg(
             args, [](std::string_view a) { return a == "system" || a.starts_with("system/"); });
       },
       "launchctl's system domain requires root"},
      {{"systemctl"},
       [](Args args) { return !any_arg(args, [](std::string_view a) { return a == "--user"; }); },
       "systemctl without --user drives the system manager (or, with --global, the machine-wide "
       "user configuration), which requires root"},
  };
  return kRules;
}

}  // namespace

std::optional<std::string> elevation_reason(const CommandSpec& command) {
  const std::string name = command_name(command.program);
  std::vector<std::string> lowered;
  lowered.reserve(command.args.size());
  for (const std::string& arg : command.args)
    lowered.push_back(qv_base::to_ascii_lower(arg));

  for (const Rule& rule : rules()) {
    if (std::find(rule.names.begin(), rule.names.end(), name) == rule.names.end())
      continue;
    if (!rule.matches(lowered))
      continue;
    std::string reason(rule.reason);
    // Fills the name into a copy, leaving the shared table untouched; reasons without the
    // placeholder are returned as they stand.
    if (const auto at = reason.find("{}"); at != std::string::npos)
      reason.replace(at, 2, name);
    return reason;
  }
  return std::nullopt;
}

// Success means only that no rule matched. The failure quotes the whole command and the reason, so
// a caller can show it directly.
std::expected<void, Failure> guard_elevation(const CommandSpec& command) {
  if (auto reason = elevation_reason(command)) {
    return std::unexpected(Failure("refusing to run `" + command.rendered() +
                                   "` while activating a resident mode: " + *reason +
                                   ". Resident modes are per-user registrations and never "
                                   "escalate."));
  }
  return {};
}

}  // namespace qv_core::resident::autostart
