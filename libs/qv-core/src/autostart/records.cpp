/*
 * Turns autostart specs, states, changes and errors into text. The argv built here is what the
 * platform renderers start from, and it fails early when the program path is not UTF-8. The status
 * summary adds only the parts that are set. An error holds one of three alternatives, and its text
 * methods choose their wording by which one it is.
 */
#include "qv_core/autostart/records.hpp"

#include <array>

#include "qv_base/overloaded.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"

namespace qv_core::resident::autostart {

std::expected<std::string, Failure> AutostartSpec::program_utf8() const {
  const std::string& bytes = program.native();
  if (!qv_base::is_valid_utf8(bytes)) {
    return std::unexpected(
        Failure("autostart program path is not valid UTF-8: " + qv_base::utf8_lossy(bytes)));
  }
  return bytes;
}

std::expected<std::vector<std::string>, Failure> AutostartSpec::argv() const {
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(QV_TRY(program_utf8()));
  // Only the program path is checked; the arguments are copied as they are.
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

std::string_view state_word(AutostartState state) noexcept {
  // Indexed by the enum's numeric value, so the words must follow the order of AutostartState, and
  // a new state needs its word here or the index runs past the end.
  constexpr std::array<std::string_view, 4> kWords = {"enabled", "disabled", "unmanaged",
                                                      "unsupported"};
  return kWords[static_cast<std::size_t>(state)];
}

std::string_view change_word(AutostartChange change) noexcept {
  // The same rule as in state_word: one word per value, in the order of AutostartChange.
  constexpr std::array<std::string_view, 6> kWords = {
      "installed", "unchanged", "rewritten", "uninstalled", "already-absent", "managed-elsewhere"};
  return kWords[static_cast<std::size_t>(change)];
}

std::string AutostartStatus::summary() const {
  // A registered login item reads, for example, "autostart: enabled (com.example.app) [starts at
  // login]".
  std::string line = "autostart: " + std::string(state_word(state));
  if (registration_id)
    line += " (" + *registration_id + ")";
  if (starts_at)
    line += *starts_at == StartsAt::Boot ? " [starts at boot]" : " [starts at login]";
  if (managed_by)
    line += " [managed by " + *managed_by + "]";
  if (detail)
    line += " \u2014 " + *detail;
  return line;
}

std::string AutostartError::message() const {
  // There is no catch-all lambda, so a new alternative in the variant does not compile until it
  // gets its own text.
  return std::visit(
      qv_base::Overloaded{
          [](const UnsupportedPlatform& e) {
            return "start at startup is not available on " + e.os +
                   ": this platform has no per-user login registration that works without "
                   "administrator privileges, and Quorvel will not request elevation for it";
          },
          [](const Unmanaged& e) {
            return "start at startup is unmanaged on this install: " + e.detail;
          },
          [](const Failure& e) { return e.text(); },
      },
      variant_);
}

std::vector<std::string> AutostartError::causes() const {
  if (const auto* failure = std::get_if<Failure>(&variant_)) {
    // Skips the outermost message and returns what lies beneath it. The chain must not be empty,
    // or begin() + 1 would pass its end.
    return {failure->chain().begin() + 1, failure->chain().end()};
  }
  return {};
}

// A Failure prints as Other with its whole chain joined inside one pair of quotes.
std::string AutostartError::debug() const {
  return std::visit(
      qv_base::Overloaded{
          [](const UnsupportedPlatform& e) {
            return "UnsupportedPlatform { os: " + qv_base::quoted(e.os) + " }";
          },
          [](const Unmanaged& e) {
            return "Unmanaged { detail: " + qv_base::quoted(e.detail) + " }";
          },
          [](const Failure& e) { return "Other(" + qv_base::quoted(e.with_causes()) + ")"; },
      },
      variant_);
}

}  // namespace qv_core::resident::autostart
