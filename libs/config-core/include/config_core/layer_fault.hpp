#pragma once
// Why a configuration layer cannot be used: worded faults, and the layer
// that failed to load.
//
// A fault names where it lies, by dotted key or, for a TOML syntax error
// only, by line and column, and never quotes the offending value: a secret
// written in the wrong place must not reach a warning.
//
//   sandbox: unexpected key(s): mod
//   line 2, column 1: Error while parsing root table: ...
//
// The text of a LayerLoadError is the warning the lenient layered load
// prints for a layer it had to leave out.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config_core/scope.hpp"

namespace config_core {

// A TOML syntax error as the TOML reader reports it: its own message, without
// position or excerpt, and where it lies (1-based line, and column counted in
// characters), when it says.
struct TomlSyntaxError {
  struct Position {
    std::size_t line = 1;
    std::size_t column = 1;
  };
  std::string message;
  std::optional<Position> position;
};

struct LayerFault {
  struct AtKey {
    std::string key;  // dotted, or "(the file's top level)"
    std::string message;

    friend bool operator==(const AtKey&, const AtKey&) = default;
  };
  struct AtPosition {
    std::size_t line = 1;    // 1-based
    std::size_t column = 1;  // 1-based, in characters (Unicode scalar values)
    std::string message;

    friend bool operator==(const AtPosition&, const AtPosition&) = default;
  };

  std::variant<AtKey, AtPosition> where;

  [[nodiscard]] static LayerFault at_key(std::string key, std::string message);

  // The position fault of a syntax error in `text`. The reader's position is
  // turned into a byte offset of `text` (0 when it gives none, the end of the
  // text at most) and line and column are counted again from that offset:
  // the line is 1 + the line feeds before it, the column 1 + the characters
  // between the last of them and the offset.
  [[nodiscard]] static LayerFault from_toml_error(std::string_view text,
                                                  const TomlSyntaxError& error);

  // The texts of the first five faults joined by "; ", followed by
  // " (and N more)" when N were left out; empty for no faults.
  [[nodiscard]] static std::string join(std::span<const LayerFault> faults);

  // "{key}: {message}" or "line {line}, column {column}: {message}".
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const LayerFault&, const LayerFault&) = default;
};

enum class LayerLoadErrorKind : std::uint8_t {
  // The file's existence could not be checked, or it could not be read as text.
  Unreadable = 0,
  // The text was read, but parsing it gave faults.
  Invalid = 1,
};

// "configuration_layer_unreadable", "configuration_layer_invalid".
[[nodiscard]] std::string_view code(LayerLoadErrorKind kind);
// "could not be inspected", "is not a valid configuration layer".
[[nodiscard]] std::string_view phrase(LayerLoadErrorKind kind);

// A layer the lenient load could not use; it contributed nothing.
struct LayerLoadError {
  std::filesystem::path path;
  std::vector<LayerFault> faults;  // empty when the file could not be read
  LayerLoadErrorKind kind = LayerLoadErrorKind::Invalid;
  provenance::Scope scope = provenance::Scope::User;

  // "{code}: the {Scope}-scope configuration layer at {path} {phrase}, so it
  // contributed nothing to the resolved configuration", then " — " and the
  // joined faults when there are any. Bytes of the path that are not UTF-8
  // show as U+FFFD.
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const LayerLoadError&, const LayerLoadError&) = default;
};

}  // namespace config_core
