/*
 * Converts argv and environment entries from bytes to strings and refuses text that is not valid
 * UTF-8. The first bad text ends the conversion, and no partial list is returned. The index in the
 * error counts bytes within that one text and does not tell which entry it was.
 */
#include "qv_fs_snapshots_daemon/launch_records.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "qv_base/utf8.hpp"

namespace qv_fs_snapshots_daemon::types {
namespace {

// Describes the first ill-formed sequence the way Rust's Utf8Error does, which
// is what operators of the daemon already see from its other tools.
std::optional<std::string> utf8_failure(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const qv_base::Utf8Step step = qv_base::decode_utf8_step(text.substr(at));
    if (!step.valid) {
      const auto lead = static_cast<unsigned char>(text[at]);
      const bool could_start_sequence = lead >= 0xC2 && lead <= 0xF4;
      // Incomplete means that a possible lead byte starts a sequence cut off by the end of the
      // text. After "ab", a final 0xE2 is reported as incomplete from index 2, while a final 0xFF
      // is an invalid sequence of 1 bytes from index 2.
      if (could_start_sequence && at + step.length == text.size()) {
        return "incomplete utf-8 byte sequence from index " + std::to_string(at);
      }
      return "invalid utf-8 sequence of " + std::to_string(step.length) + " bytes from index " +
             std::to_string(at);
    }
    at += step.length;
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<std::string>, qv_base::ErrorChain> argv_to_strings(
    const std::vector<ByteString>& argv) {
  std::vector<std::string> texts;
  texts.reserve(argv.size());
  for (const ByteString& element : argv) {
    std::string text(element.begin(), element.end());
    if (auto failure = utf8_failure(text))
      return std::unexpected(qv_base::ErrorChain("invalid argv: " + *failure));
    texts.push_back(std::move(text));
  }
  return texts;
}

// Entries keep their order, and repeated names are all kept.
std::expected<std::vector<std::pair<std::string, std::string>>, qv_base::ErrorChain> env_to_strings(
    const std::vector<EnvEntry>& env) {
  std::vector<std::pair<std::string, std::string>> texts;
  texts.reserve(env.size());
  for (const EnvEntry& entry : env) {
    std::string name(entry.name.begin(), entry.name.end());
    std::string value(entry.value.begin(), entry.value.end());
    // The name is checked first, so when both are bad the error describes the name.
    for (const std::string* text : {&name, &value}) {
      if (auto failure = utf8_failure(*text))
        return std::unexpected(qv_base::ErrorChain("invalid env: " + *failure));
    }
    texts.emplace_back(std::move(name), std::move(value));
  }
  return texts;
}

}  // namespace qv_fs_snapshots_daemon::types
