/*
 * Turns the faults found in a configuration layer into messages for people. A fault sits either at
 * a key or at a line and column; syntax errors become the second kind by way of a byte offset into
 * the text. LayerLoadError::to_string builds the full sentence and appends the faults through
 * LayerFault::join, which shortens long lists.
 */
#include "config_core/layer_fault.hpp"

#include <algorithm>

#include "qv_base/utf8.hpp"

namespace config_core {

namespace {

constexpr std::size_t kFaultsShown = 5;

// The byte offset of `position` in `text`: the start of its line, then
// column - 1 characters on, never past the end of the text.
std::size_t offset_of(std::string_view text, const TomlSyntaxError::Position& position) {
  std::size_t offset = 0;
  for (std::size_t line = 1; line < position.line && offset < text.size(); ++line) {
    const std::size_t feed = text.find('\n', offset);
    offset = feed == std::string_view::npos ? text.size() : feed + 1;
  }
  // Steps by whole characters, not bytes: in "é = ?" column 5 takes four steps of 2, 1, 1 and 1
  // bytes and lands on offset 5.
  for (std::size_t column = 1; column < position.column && offset < text.size(); ++column)
    offset += qv_base::decode_utf8_step(text.substr(offset)).length;
  return std::min(offset, text.size());
}

std::size_t characters_in(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(qv_base::decode_utf8_step(text).length);
    ++count;
  }
  return count;
}

}  // namespace

LayerFault LayerFault::at_key(std::string key, std::string message) {
  return LayerFault{AtKey{std::move(key), std::move(message)}};
}

LayerFault LayerFault::from_toml_error(std::string_view text, const TomlSyntaxError& error) {
  const std::size_t offset = error.position ? offset_of(text, *error.position) : 0;
  const std::string_view before = text.substr(0, offset);
  const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
  const std::size_t last_feed = before.rfind('\n');
  const std::string_view line_start =
      last_feed == std::string_view::npos ? before : before.substr(last_feed + 1);
  return LayerFault{AtPosition{line, 1 + characters_in(line_start), error.message}};
}

std::string LayerFault::join(std::span<const LayerFault> faults) {
  std::string joined;
  const std::size_t shown = std::min(faults.size(), kFaultsShown);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0)
      joined += "; ";
    joined += faults[i].to_string();
  }
  // Seven faults print the first five and then " (and 2 more)"; an empty list gives an empty
  // string.
  if (faults.size() > shown)
    joined += " (and " + std::to_string(faults.size() - shown) + " more)";
  return joined;
}

std::string LayerFault::to_string() const {
  if (const auto* at = std::get_if<AtKey>(&where))
    return at->key + ": " + at->message;
  const auto& at = std::get<AtPosition>(where);
  return "line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ": " +
         at.message;
}

std::string_view code(LayerLoadErrorKind kind) {
  return kind == LayerLoadErrorKind::Unreadable ? "configuration_layer_unreadable"
                                                : "configuration_layer_invalid";
}

std::string_view phrase(LayerLoadErrorKind kind) {
  return kind == LayerLoadErrorKind::Unreadable ? "could not be inspected"
                                                : "is not a valid configuration layer";
}

std::string LayerLoadError::to_string() const {
  std::string text(code(kind));
  text.append(": the ").append(type_name(scope)).append("-scope configuration layer at ");
  // A path is raw bytes on POSIX systems and need not be UTF-8, so it is converted lossily to keep
  // the message valid text.
  text.append(qv_base::utf8_lossy(path.native())).append(" ").append(phrase(kind));
  text.append(", so it contributed nothing to the resolved configuration");
  if (!faults.empty())
    text.append(" \u2014 ").append(LayerFault::join(faults));
  return text;
}

}  // namespace config_core
