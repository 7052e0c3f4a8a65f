/*
 * Builds, reads and prints multiplexer errors. Each factory pairs a kind with the payload
 * alternative that belongs to it, and the accessors look only at which alternative is held. Names
 * and display prefixes come from one table indexed by kind.
 */
#include "qv_mux_core/mux_error.hpp"

#include <array>
#include <utility>

namespace qv_mux_core {
namespace {

struct KindTexts {
  std::string_view name;
  std::string_view display_prefix;  // the display text is this and the payload
};

// In the order of MuxError::Kind.
constexpr std::array<KindTexts, 6> kKindTexts{{
    {"NotAvailable", "multiplexer not available: "},
    {"NotFound", "not found"},
    {"CommandFailed", "command failed: "},
    {"Io", "io error: "},
    {"ConfigurationError", "configuration error: "},
    {"Other", "other: "},
}};

// Unchecked index: a new Kind needs its row at the same position in the table.
const KindTexts& texts_of(MuxError::Kind kind) {
  return kKindTexts[static_cast<std::size_t>(kind)];
}

}  // namespace

// Stores the view without copying, which keeps this free of allocation.
MuxError MuxError::not_available(std::string_view fixed_text) noexcept {
  return {Kind::NotAvailable, fixed_text};
}

MuxError MuxError::not_found() noexcept {
  return {Kind::NotFound, std::monostate{}};
}

MuxError MuxError::command_failed(std::string message) {
  return {Kind::CommandFailed, std::move(message)};
}

MuxError MuxError::io(qv_base::IoError error) {
  return {Kind::Io, std::move(error)};
}

MuxError MuxError::configuration_error(std::string message) {
  return {Kind::ConfigurationError, std::move(message)};
}

MuxError MuxError::other(std::string message) {
  return {Kind::Other, std::move(message)};
}

// For an owned message the view points into this error and is valid only while the error lives
// unchanged.
std::string_view MuxError::text() const noexcept {
  if (const auto* fixed = std::get_if<std::string_view>(&payload_))
    return *fixed;
  if (const auto* owned = std::get_if<std::string>(&payload_))
    return *owned;
  return {};
}

// Null unless the error was made by io().
const qv_base::IoError* MuxError::io_error() const noexcept {
  return std::get_if<qv_base::IoError>(&payload_);
}

std::string MuxError::to_string() const {
  std::string display(texts_of(kind_).display_prefix);
  // text() is empty for an I/O error, so its payload is printed separately. NotFound adds nothing
  // and shows just "not found".
  if (const qv_base::IoError* error = io_error())
    display += error->to_string();
  else
    display += text();
  return display;
}

std::string_view kind_name(MuxError::Kind kind) noexcept {
  return texts_of(kind).name;
}

}  // namespace qv_mux_core
