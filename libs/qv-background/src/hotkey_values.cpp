/*
 * Checks shortcut texts and reports failures in terms of the setting at fault. One function trims
 * and validates a single value, the other parses all three shortcuts and refuses two that resolve
 * to the same key; both parse through one helper, which puts the context and the quoted text on
 * the parser's error.
 */
#include "qv_background/hotkey_values.hpp"

#include "qv_base/text.hpp"
#include "qv_base/try.hpp"

namespace qv_background {

using qv_base::ErrorChain;
using qv_platform::hotkey::HotKey;

SettingResult<HotKey> parse_hotkey_as(std::string_view context, std::string_view text) {
  return QV_TRY_CONTEXT(qv_platform::hotkey::parse(text),
                        std::string(context) + " '" + std::string(text) + "'");
}

SettingResult<std::string> validate_hotkey_value(std::string_view text) {
  const std::string_view trimmed = qv_base::trim_unicode(text);
  // Trimming comes first, so a value of nothing but spaces is reported as empty and not as a
  // failed parse.
  if (trimmed.empty())
    return std::unexpected(ErrorChain("hotkey must not be empty"));
  // Parsed only as a check; the caller gets the trimmed text back, not the key.
  QV_TRY(parse_hotkey_as("invalid hotkey", trimmed));
  return std::string(trimmed);
}

SettingResult<void> ensure_distinct_hotkeys(std::string_view coding, std::string_view chat,
                                            std::string_view hold_to_talk) {
  const HotKey coding_key = QV_TRY(parse_hotkey_as("invalid coding hotkey", coding));
  const HotKey chat_key = QV_TRY(parse_hotkey_as("invalid web chat hotkey", chat));
  const HotKey hold_key = QV_TRY(parse_hotkey_as("invalid hold-to-talk hotkey", hold_to_talk));

  const struct {
    const HotKey& first;
    const HotKey& second;
    std::string_view pair;
    std::string_view shown;
  } pairs[] = {
      {coding_key, chat_key, "coding and web chat", coding},
      {coding_key, hold_key, "coding and hold-to-talk", coding},
      {chat_key, hold_key, "web chat and hold-to-talk", chat},
  };
  for (const auto& pair : pairs) {
    // Ids are compared rather than texts, so two spellings of one shortcut still clash. The first
    // clashing pair ends the check: if all three are equal, only coding and web chat are named.
    if (pair.first.id() == pair.second.id()) {
      return std::unexpected(ErrorChain(std::string(pair.pair) +
                                        " hotkeys must be different; both resolve to " +
                                        std::string(pair.shown)));
    }
  }
  return {};
}

}  // namespace qv_background
