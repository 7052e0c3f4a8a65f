/*
 * Writes the launchd property list for an autostart spec, and reads such lists and launchctl's
 * text output back. Rendering escapes each text it takes from the spec and stops at the first one
 * a property list cannot carry. The plist readers search for literal tags instead of parsing XML,
 * so they rely on the plain layout rendered here. The launchctl readers go through trimmed lines
 * and answer nullopt when the output does not settle the question. The functions share no state;
 * what they hand on is text or views into it.
 */
#include "qv_core/autostart/launchd.hpp"

#include <algorithm>

#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "text.hpp"

namespace qv_core::resident::autostart {

// Works byte by byte, which suits UTF-8: the bytes of multi-byte characters are all 0x80 or above,
// so none is mistaken for one of the five escaped characters.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Undoes xml_escape only. Numeric references such as "&#38;" stay as written.
std::string xml_unescape(std::string_view text) {
  std::string out(text);
  // "&amp;" goes last so that an escaped entity ("&amp;lt;") is not decoded twice.
  for (const auto& [entity, character] :
       {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"}, std::pair{"&quot;", "\""},
        std::pair{"&apos;", "'"}, std::pair{"&amp;", "&"}}) {
    out = text::replace_all(std::move(out), entity, character);
  }
  return out;
}

namespace {

// XML 1.0 cannot carry control characters other than tab, line feed and
// carriage return, not even as references: a property list holding one is
// refused by launchd, so the registration would look written yet never load.
std::expected<std::string, Failure> xml_text(std::string_view text) {
  const bool has_control = std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes of 0x80 and above are negative; without the cast they would
    // compare below 0x20 and all non-ASCII text would be refused.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 && c != '\t' && c != '\n' && c != '\r';
  });
  if (has_control) {
    return std::unexpected(
        Failure("invalid text for a launchd property list: " + qv_base::quoted(text)));
  }
  return xml_escape(text);
}

}  // namespace

std::expected<std::string, Failure> render_macos_launchd_plist(const AutostartSpec& spec) {
  // Comes first because it fails when the program path is not UTF-8. A failure here or in a later
  // xml_text returns at once, so no partial list gets out.
  const std::vector<std::string> argv = QV_TRY(spec.argv());
  std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key>\n";
  plist += "\t<string>" + QV_TRY(xml_text(spec.names.label)) + "</string>\n";
  plist += "\t<key>ProgramArguments</key>\n\t<array>\n";
  // Each word has its own string element and launchd runs the program without a shell, so a space
  // inside a word needs no quoting.
  for (const std::string& word : argv)
    plist += "\t\t<string>" + QV_TRY(xml_text(word)) + "</string>\n";
  plist += "\t</array>\n";
  // Left out when there are no entries; parse_macos_plist_environment reads a missing key as an
  // empty list, so both directions agree.
  if (!spec.environment.empty()) {
    plist += "\t<key>EnvironmentVariables</key>\n\t<dict>\n";
    for (const auto& [key, value] : spec.environment) {
      plist += "\t\t<key>" + QV_TRY(xml_text(key)) + "</key>\n";
      plist += "\t\t<string>" + QV_TRY(xml_text(value)) + "</string>\n";
    }
    plist += "\t</dict>\n";
  }
  plist += "\t<key>RunAtLoad</key>\n\t<true/>\n\t<key>KeepAlive</key>\n";
  // SuccessfulExit false restarts the program only after an unsuccessful exit, so a normal quit
  // stays quit. The interval keeps at least 300 seconds between starts, so a program that fails at
  // once does not loop tightly.
  if (spec.keep_alive) {
    plist +=
        "\t<dict>\n\t\t<key>SuccessfulExit</key>\n\t\t<false/>\n\t</dict>\n"
        "\t<key>ThrottleInterval</key>\n\t<integer>300</integer>\n";
  } else {
    // RunAtLoad then starts the program once per load, and nothing restarts it.
    plist += "\t<false/>\n";
  }
  plist += "</dict>\n</plist>\n";
  return plist;
}

// Takes the first `open` after the key and the first `close` after that, so the block must not
// contain another of its own kind. The result is a view into `text` and lives no longer than that
// buffer.
std::optional<std::string_view> plist_block_after_key(std::string_view text, std::string_view key,
                                                      std::string_view open,
                                                      std::string_view close) {
  // The key's own tags are part of the search, so a string value with the same words is not taken
  // for the key.
  const std::string key_element = "<key>" + std::string(key) + "</key>";
  const auto key_at = text.find(key_element);
  if (key_at == std::string_view::npos)
    return std::nullopt;
  const auto open_at = text.find(open, key_at + key_element.size());
  if (open_at == std::string_view::npos)
    return std::nullopt;
  const auto start = open_at + open.size();
  const auto close_at = text.find(close, start);
  if (close_at == std::string_view::npos)
    return std::nullopt;
  return text.substr(start, close_at - start);
}

namespace {

// The text between the next `open` and the `close` after it, advancing
// `rest` past the close.
std::optional<std::string_view> next_element(std::string_view& rest, std::string_view open,
                                             std::string_view close) {
  // On a missing tag the function returns before touching `rest`; only a complete element moves it
  // on.
  const auto open_at = rest.find(open);
  if (open_at == std::string_view::npos)
    return std::nullopt;
  const auto start = open_at + open.size();
  const auto close_at = rest.find(close, start);
  if (close_at == std::string_view::npos)
    return std::nullopt;
  const std::string_view inner = rest.substr(start, close_at - start);
  // Callers loop on the same view, and this step is what brings them to the next element. `inner`
  // stays valid because only the view shrinks, not the buffer.
  rest.remove_prefix(close_at + close.size());
  return inner;
}

}  // namespace

std::optional<std::vector<std::string>> parse_macos_plist_argv(std::string_view text) {
  auto block = plist_block_after_key(text, "ProgramArguments", "<array>", "</array>");
  if (!block)
    return std::nullopt;
  std::vector<std::string> words;
  while (auto word = next_element(*block, "<string>", "</string>")) {
    words.push_back(xml_unescape(*word));
  }
  // An array without strings reads like a missing one, so a returned vector holds at least one
  // word.
  if (words.empty())
    return std::nullopt;
  return words;
}

std::vector<EnvironmentEntry> parse_macos_plist_environment(std::string_view text) {
  auto block = plist_block_after_key(text, "EnvironmentVariables", "<dict>", "</dict>");
  std::vector<EnvironmentEntry> entries;
  if (!block)
    return entries;
  // Pairs go by order: a value is the next string element after its key. A key with no string
  // after it ends the loop, and the pairs read so far are kept.
  while (true) {
    const auto key = next_element(*block, "<key>", "</key>");
    if (!key)
      break;
    const auto value = next_element(*block, "<string>", "</string>");
    if (!value)
      break;
    entries.emplace_back(xml_unescape(*key), xml_unescape(*value));
  }
  return entries;
}

std::optional<bool> parse_launchctl_disabled(std::string_view output, std::string_view label) {
  // The closing quote is part of the match, so the label "a.b" does not pick up a line for
  // "a.b.c".
  const std::string quoted_label = "\"" + std::string(label) + "\"";
  for (const std::string_view line : text::trimmed_lines(output)) {
    if (!line.starts_with(quoted_label))
      continue;
    const auto arrow = line.find("=>");
    if (arrow == std::string_view::npos)
      return std::nullopt;
    // For the line `"a.b" => disabled,` this leaves "disabled,", and the loop below drops the
    // comma before the word is compared.
    std::string_view answer = qv_base::trim_ascii(line.substr(arrow + 2));
    while (answer.ends_with(','))
      answer.remove_suffix(1);
    // The answer is whether the service is disabled, so "enabled" gives false. Both pairs of words
    // are accepted, and an unknown word gives nullopt, not a guess.
    if (answer == "true" || answer == "disabled")
      return true;
    if (answer == "false" || answer == "enabled")
      return false;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::int32_t> parse_launchctl_last_exit_code(std::string_view output) {
  constexpr std::string_view kPrefix = "last exit code = ";
  for (const std::string_view line : text::trimmed_lines(output)) {
    if (!line.starts_with(kPrefix))
      continue;
    std::string_view rest = line.substr(kPrefix.size());
    // A service that has never exited has no code, which must not be confused with exit code 0.
    if (rest.starts_with("(never"))
      return std::nullopt;
    // Takes the first run of digits and minus signs: "78: EX_CONFIG" gives "78". A run that is not
    // one number, such as "1-2", is turned down by parse_i32.
    const auto is_piece_char = [](char c) { return (c >= '0' && c <= '9') || c == '-'; };
    const auto start = std::find_if(rest.begin(), rest.end(), is_piece_char);
    const auto end = std::find_if_not(start, rest.end(), is_piece_char);
    if (start == end)
      return std::nullopt;
    return text::parse_i32(std::string_view(start, end));
  }
  return std::nullopt;
}

std::optional<ServiceRun> parse_launchctl_print_run(
    std::string_view output, std::span<const std::int32_t> success_exit_statuses) {
  std::optional<std::string> state;
  std::optional<std::string> signal;
  for (const std::string_view line : text::trimmed_lines(output)) {
    const auto separator = line.find(" = ");
    if (separator == std::string_view::npos)
      continue;
    const std::string_view key = qv_base::trim_ascii(line.substr(0, separator));
    const std::string_view value = qv_base::trim_ascii(line.substr(separator + 3));
    // Trimming has removed the indentation, so a nested section's state line would look like the
    // service's own. The first one is kept, while for the signal the last one counts.
    if (key == "state" && !state)
      state = std::string(value);
    if (key == "last terminating signal")
      signal = std::string(value);
  }
  const std::optional<std::int32_t> exit_status = parse_launchctl_last_exit_code(output);
  // Nothing recognised means no run to report, which differs from a run that did not fail.
  if (!state && !signal && !exit_status)
    return std::nullopt;

  ServiceRun run{state, std::nullopt, exit_status, false};
  // A signal makes the run failed whatever the exit code says. Otherwise a non-zero code fails
  // unless it is listed: with {3} listed, 3 passes and 1 fails. A missing code does not count as
  // failure.
  if (signal) {
    run.result = "signal: " + *signal;
    run.failed = true;
  } else {
    run.failed = exit_status && *exit_status != 0 &&
                 std::find(success_exit_statuses.begin(), success_exit_statuses.end(),
                           *exit_status) == success_exit_statuses.end();
  }
  return run;
}

}  // namespace qv_core::resident::autostart
