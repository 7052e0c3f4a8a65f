/*
 * Writes the systemd user unit for an autostart spec, reads argv, environment and exit codes back
 * from unit text, and interprets the output of systemctl show and loginctl. Writer and readers
 * mirror each other: the escapes added while rendering are undone while reading. Rendering fails
 * as a whole on a word or entry that cannot stay on its line. The readers go line by line without
 * tracking sections, so a key counts wherever it stands.
 */
#include "qv_core/autostart/systemd.hpp"

#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "text.hpp"

namespace qv_core::resident::autostart {
namespace {

constexpr std::string_view kDocumentation = "https://quorvel.dev/docs/background";

// A line feed would end the directive early, and a NUL cannot be part of an argument or
// environment string.
bool has_line_breaking_char(std::string_view text) {
  return text.find('\n') != std::string_view::npos || text.find('\0') != std::string_view::npos;
}

std::expected<std::string, Failure> exec_start_word(const std::string& word) {
  if (word.empty() || has_line_breaking_char(word)) {
    return std::unexpected(Failure("invalid word for systemd ExecStart: " + qv_base::quoted(word)));
  }
  // The quotes keep a word with spaces in one piece, and the escaping keeps a quote inside the
  // word from closing them.
  return "\"" + systemd_escape_env(word) + "\"";
}

// An entry that would split its Environment= line (and so inject directives
// into the unit), or whose key would read back as a different entry, is
// refused like an unrenderable ExecStart word.
std::expected<std::string, Failure> environment_line(const EnvironmentEntry& entry) {
  const auto& [key, value] = entry;
  // The key may not hold "=" because the reader splits at the first one: key "A=B" with value "C"
  // would come back as "A" and "B=C".
  if (has_line_breaking_char(key) || has_line_breaking_char(value) ||
      key.find('=') != std::string::npos) {
    return std::unexpected(Failure("invalid environment entry for systemd Environment=: " +
                                   qv_base::quoted(key) + "=" + qv_base::quoted(value)));
  }
  return "Environment=\"" + systemd_escape_env(key) + "=" + systemd_escape_env(value) + "\"\n";
}

// The value of a "Key=" line: the text after the prefix, trimmed.
std::optional<std::string_view> line_value(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix))
    return std::nullopt;
  return qv_base::trim_ascii(line.substr(prefix.size()));
}

}  // namespace

std::string systemd_escape_env(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // In ExecStart a single "$" starts a variable and "%" a specifier, so both are doubled to
    // stand for themselves: "50% $A" becomes "50%% $$A".
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '$':
        out += "$$";
        break;
      case '%':
        out += "%%";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string systemd_unescape_env(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    const bool has_next = i + 1 < text.size();
    // Each pair is consumed whole in a single pass, so four backslashes become two and are not
    // decoded again down to one. has_next tells a real NUL from the placeholder used at the end of
    // the text.
    if (has_next && ((c == '$' && next == '$') || (c == '%' && next == '%') ||
                     (c == '\\' && (next == '"' || next == '\\')))) {
      out += next;
      ++i;
    } else if (has_next && c == '\\') {
      out += c;  // an unknown escape keeps both characters
      out += next;
      ++i;
    } else {
      // Also takes a lone "$" or "%" and a backslash at the very end, which stay as they are.
      out += c;
    }
  }
  return out;
}

std::expected<std::string, Failure> render_linux_systemd_unit(const AutostartSpec& spec) {
  // The parts that can fail are built first, so a refused word or entry returns before the unit
  // text is begun.
  std::string exec_start = "ExecStart=";
  bool first = true;
  for (const std::string& word : QV_TRY(spec.argv())) {
    // The string already holds "ExecStart=", so a flag, not emptiness, tells whether a space is
    // due.
    if (!first)
      exec_start += ' ';
    first = false;
    exec_start += QV_TRY(exec_start_word(word));
  }
  std::string environment;
  for (const EnvironmentEntry& entry : spec.environment) {
    environment += QV_TRY(environment_line(entry));
  }

  std::string unit = "[Unit]\nDescription=" + spec.names.description + "\n";
  unit += "Documentation=" + std::string(kDocumentation) + "\n";
  // Works with the restart settings below: a program that keeps failing at once uses up its five
  // starts within half a minute, well inside the 300 seconds, and systemd then stops restarting
  // it.
  unit +=
      "After=graphical-session.target\n"
      "StartLimitIntervalSec=300\n"
      "StartLimitBurst=5\n"
      "\n"
      "[Service]\n"
      "Type=simple\n";
  unit += exec_start + "\n" + environment;
  // Listed codes count as success, so Restart=on-failure does not restart after them. {3, 75} is
  // written as "SuccessExitStatus=3 75".
  if (!spec.success_exit_statuses.empty()) {
    unit += "SuccessExitStatus=";
    for (std::size_t i = 0; i < spec.success_exit_statuses.size(); ++i) {
      if (i > 0)
        unit += ' ';
      unit += std::to_string(spec.success_exit_statuses[i]);
    }
    unit += "\n";
  }
  // default.target is reached when the user's service manager starts: at login, or at boot when
  // lingering is on.
  unit +=
      "Restart=on-failure\n"
      "RestartSec=5s\n"
      "\n"
      "[Install]\n"
      "WantedBy=default.target\n";
  return unit;
}

std::optional<std::vector<std::string>> parse_linux_unit_argv(std::string_view unit) {
  for (const std::string_view line : text::trimmed_lines(unit)) {
    // The first ExecStart line decides, and later ones are not looked at.
    const auto value = line_value(line, "ExecStart=");
    if (!value)
      continue;
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;  // the word has characters or a double quote
    bool quoted = false;
    const std::string_view v = *value;
    for (std::size_t i = 0; i < v.size(); ++i) {
      const char c = v[i];
      const bool has_next = i + 1 < v.size();
      // White space ends a word only outside quotes: `"/opt/a b" "--x=$$1"` gives "/opt/a b" and
      // "--x=$1". Thanks to in_word, a run of spaces adds no empty words, while a bare pair of
      // quotes does give one.
      if (qv_base::is_ascii_white_space(c) && !quoted) {
        if (in_word)
          words.push_back(std::exchange(word, {}));
        in_word = false;
      } else if (c == '"') {
        quoted = !quoted;
        in_word = true;
      } else if (c == '\\' && has_next) {
        // \" and \\ stand for the character; other escapes keep both.
        if (v[i + 1] != '"' && v[i + 1] != '\\')
          word += c;
        word += v[++i];
        in_word = true;
      } else if ((c == '$' || c == '%') && has_next && v[i + 1] == c) {
        word += c;
        ++i;
        in_word = true;
      } else {
        word += c;
        in_word = true;
      }
    }
    if (in_word)
      words.push_back(std::move(word));
    // Empty when the line has no words, whereas a unit without the line gives nullopt.
    return words;
  }
  return std::nullopt;
}

std::vector<EnvironmentEntry> parse_linux_unit_environment(std::string_view unit) {
  std::vector<EnvironmentEntry> entries;
  for (const std::string_view line : text::trimmed_lines(unit)) {
    auto value = line_value(line, "Environment=");
    if (!value)
      continue;
    std::string_view assignment = *value;
    // The size check keeps a single quote character from counting as both the opening and the
    // closing one.
    if (assignment.size() >= 2 && assignment.front() == '"' && assignment.back() == '"') {
      assignment = assignment.substr(1, assignment.size() - 2);
    }
    // Only the first "=" separates, so "A=b=c" reads as key "A" and value "b=c". Splitting comes
    // before unescaping, as the writer escaped key and value separately.
    const auto eq = assignment.find('=');
    if (eq == std::string_view::npos)
      continue;
    entries.emplace_back(systemd_unescape_env(assignment.substr(0, eq)),
                         systemd_unescape_env(assignment.substr(eq + 1)));
  }
  return entries;
}

std::vector<std::int32_t> parse_linux_unit_success_exit_statuses(std::string_view unit) {
  std::vector<std::int32_t> codes;
  for (const std::string_view line : text::trimmed_lines(unit)) {
    auto value = line_value(line, "SuccessExitStatus=");
    if (!value)
      continue;
    std::string_view rest = *value;
    // Each round drops leading white space or a token, so the loop ends. Codes from several lines
    // add up, and tokens that are not numbers are passed over: "3 TEMPFAIL 75" gives {3, 75}.
    while (!rest.empty()) {
      while (!rest.empty() && qv_base::is_ascii_white_space(rest.front()))
        rest.remove_prefix(1);
      std::size_t end = 0;
      while (end < rest.size() && !qv_base::is_ascii_white_space(rest[end]))
        ++end;
      if (end > 0) {
        if (auto code = text::parse_i32(rest.substr(0, end)))
          codes.push_back(*code);
      }
      rest.remove_prefix(end);
    }
  }
  return codes;
}

std::optional<ServiceRun> parse_systemctl_show_run(std::string_view output) {
  std::optional<std::string> result;
  std::optional<std::string> load_state;
  std::optional<std::string> active_state;
  std::optional<std::int32_t> exit_status;
  for (const std::string_view line : text::trimmed_lines(output)) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos)
      continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = qv_base::trim_ascii(line.substr(eq + 1));
    // An empty value counts as a missing property.
    if (value.empty())
      continue;
    if (key == "Result")
      result = std::string(value);
    if (key == "LoadState")
      load_state = std::string(value);
    if (key == "ActiveState")
      active_state = std::string(value);
    if (key == "ExecMainStatus")
      exit_status = text::parse_i32(value);
  }
  // For a unit it cannot find, systemctl show still prints defaults such as Result=success, so
  // without this check a missing unit would look like a good run.
  if (load_state && *load_state != "loaded")
    return std::nullopt;
  if (!active_state && !result && !exit_status)
    return std::nullopt;
  // The exit status does not decide: systemd has already weighed it against SuccessExitStatus in
  // Result. A missing ActiveState compares unequal to "failed".
  const bool failed = active_state == "failed" || (result && *result != "success");
  return ServiceRun{active_state, result, exit_status, failed};
}

LingerState parse_loginctl_linger(std::string_view output) {
  for (const std::string_view line : text::trimmed_lines(output)) {
    if (line == "Linger=yes")
      return LingerState::Enabled;
    if (line == "Linger=no")
      return LingerState::Disabled;
  }
  // Output with neither line leaves the question open and must not pass for "no".
  return LingerState::Unknown;
}

}  // namespace qv_core::resident::autostart
