/*
 * Turns the many ways of writing an agent's name into one enumerator, and enumerators back into
 * their names. Configuration text enters through AgentSoftwareSpelling::resolve, which tries the
 * exact variant names first and then the alias registry. The registry is searched twice, first for
 * entries that keep their punctuation and then with the normalised spelling. Names and enumerators
 * are tied together only by position in the name table.
 */
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include "qv_base/text.hpp"
#include "qv_domain_types/agent.hpp"

namespace qv_domain_types::agent {
namespace {

using enum AgentSoftware;

// Position is the enumerator's numeric value: to_string indexes with it and from_config_spelling
// casts the index back. Reordering this table without the enum would silently swap agents.
constexpr std::array<std::string_view, kAgentSoftwareCount> kNames = {
    "Codex",      "Claude",       "Copilot",     "Gemini",      "Opencode",
    "Qwen",       "CursorCli",    "Cursor",      "Goose",       "Grok",
    "Amp",        "Muse",         "AntiGravity", "Antigravity", "Acp",
    "CloudCodex", "CloudCopilot", "CloudCursor", "CloudJules"};

// For entries that are not exact, `key` must be lower case with no `-` or `_`, since it is
// compared with normalised text and could otherwise never match.
struct Alias {
  std::string_view key;
  AgentSoftware software;
  bool exact;  // matched as spelled (ASCII case folded) rather than normalised
};

// Table order is match order.
constexpr std::array<Alias, 39> kRegistry = {{
    {"anti-gravity", AntiGravity, true},
    {"codex", Codex, false},
    {"codexacp", Codex, false},
    {"claude", Claude, false},
    {"claudecode", Claude, false},
    {"claudecodeacp", Claude, false},
    {"copilot", Copilot, false},
    {"githubcopilot", Copilot, false},
    {"gemini", Gemini, false},
    {"geminicli", Gemini, false},
    {"googlegemini", Gemini, false},
    {"opencode", Opencode, false},
    {"opencodelocal", Opencode, false},
    {"qwen", Qwen, false},
    {"qwencode", Qwen, false},
    {"cursor", CursorCli, false},
    {"cursorcli", CursorCli, false},
    {"cursoragent", CursorCli, false},
    {"cursorgui", Cursor, false},
    {"cursorapp", Cursor, false},
    {"goose", Goose, false},
    {"grok", Grok, false},
    {"grokbuild", Grok, false},
    {"amp", Amp, false},
    {"ampcode", Amp, false},
    {"muse", Muse, false},
    {"musecode", Muse, false},
    {"agy", AntiGravity, false},
    {"agycli", AntiGravity, false},
    {"antigravitycli", AntiGravity, false},
    {"antigravity", Antigravity, false},
    {"antigravitygui", Antigravity, false},
    {"antigravitylauncher", Antigravity, false},
    {"acp", Acp, false},
    {"acpclient", Acp, false},
    {"cloudcodex", CloudCodex, false},
    {"cloudcopilot", CloudCopilot, false},
    {"cloudcursor", CloudCursor, false},
    {"cloudjules", CloudJules, false},
}};

bool equal_ascii_case_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (qv_base::ascii_lower(a[i]) != qv_base::ascii_lower(b[i]))
      return false;
  }
  return true;
}

// Full Unicode lower-casing, then every "-" and "_" removed.
std::string normalised(std::string_view spelling) {
  // Pure ASCII input, which covers every registry key, is folded byte by byte without a round trip
  // through ICU.
  const bool ascii = std::all_of(spelling.begin(), spelling.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string lower;
  if (ascii) {
    lower.reserve(spelling.size());
    for (char c : spelling)
      lower.push_back(qv_base::ascii_lower(c));
  } else {
    // The root locale keeps the result independent of the host's language; Turkish rules, for
    // instance, would lower `I` to a dotless letter. Full folding also maps the Kelvin sign to
    // `k`.
    icu::UnicodeString::fromUTF8(
        icu::StringPiece(spelling.data(), static_cast<std::int32_t>(spelling.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lower);
  }
  // `Claude-Code` has become `claude-code` by now and leaves as `claudecode`.
  std::erase_if(lower, [](char c) { return c == '-' || c == '_'; });
  return lower;
}

}  // namespace

std::span<const std::string_view> agent_software_names() {
  return kNames;
}

std::string_view to_string(AgentSoftware software) {
  return kNames[static_cast<std::size_t>(software)];
}

// Exact entries go first because normalising would erase the hyphen that distinguishes them.
// `Anti-Gravity` matches in the first pass and gives AntiGravity, while `anti_gravity` normalises
// to `antigravity` and gives Antigravity.
std::optional<AgentSoftware> from_str_flexible(std::string_view spelling) {
  for (const Alias& alias : kRegistry) {
    if (alias.exact && equal_ascii_case_folded(alias.key, spelling))
      return alias.software;
  }
  const std::string key = normalised(spelling);
  for (const Alias& alias : kRegistry) {
    if (!alias.exact && alias.key == key)
      return alias.software;
  }
  return std::nullopt;
}

// Variant names are compared case-sensitively before any alias, and this changes results: `Cursor`
// gives Cursor, but `cursor` falls through to the registry and gives CursorCli.
std::optional<AgentSoftware> from_config_spelling(std::string_view spelling) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == spelling)
      return static_cast<AgentSoftware>(i);
  }
  return from_str_flexible(spelling);
}

// The error quotes the text as the user wrote it, not its normalised form.
std::expected<AgentSoftware, qv_base::ErrorChain> AgentSoftwareSpelling::resolve() const {
  if (auto software = from_config_spelling(text))
    return *software;
  return std::unexpected(qv_base::ErrorChain("unknown agent software: '" + text + "'"));
}

}  // namespace qv_domain_types::agent
