#pragma once
// The error that refuses writing a key a lower scope has pinned.
//
//   Cannot save 'background.always-on-voice' in user scope: it is enforced by
//   the system scope's pin on 'background', which a user value cannot override
//
// The caller builds it from what Provenance::pin_refusing_write returned and
// its own verb, and returns it instead of writing.

#include <string>
#include <string_view>

#include "config_core/scope.hpp"

namespace config_core::provenance {

struct PinnedWrite {
  std::string_view verb;  // static text chosen by the caller: "save"
  std::string key;        // the dotted key that was to be written
  Scope target = Scope::User;
  std::string pinned;  // the pinned dotted key that refuses it
  Scope pin_scope = Scope::BuiltIn;

  // The message above.
  [[nodiscard]] std::string to_string() const;
  // `PinnedWrite { verb: "save", key: "...", target: User, pinned: "...",
  // pin_scope: System }`.
  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const PinnedWrite&, const PinnedWrite&) = default;
};

}  // namespace config_core::provenance
