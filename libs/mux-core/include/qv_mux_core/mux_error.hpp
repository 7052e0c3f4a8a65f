#pragma once
// The error of every multiplexer operation.
//
//   MuxError::not_available("tmux").to_string()  == "multiplexer not available: tmux"
//   MuxError::command_failed("no server").to_string() == "command failed: no server"
//   MuxError::io(IoError::from_os(enoent)).to_string()
//       == "io error: No such file or directory (os error 2)"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qv_base/io_error.hpp"

namespace qv_mux_core {

class MuxError {
 public:
  // In this order; the names are the debug form.
  enum class Kind : std::uint8_t {
    NotAvailable,        // the tool, or this operation of it, cannot be used
    NotFound,            // the window or pane named does not exist
    CommandFailed,       // the tool ran and reported failure
    Io,                  // an I/O error of our own side
    ConfigurationError,  // a bad setting or argument, such as a pane marker key
    Other,
  };

  // `fixed_text` is a backend identifier or a fixed sentence: it must live
  // as long as the program (a literal or a table entry), since the error only
  // refers to it.
  [[nodiscard]] static MuxError not_available(std::string_view fixed_text) noexcept;
  [[nodiscard]] static MuxError not_found() noexcept;
  [[nodiscard]] static MuxError command_failed(std::string message);
  [[nodiscard]] static MuxError io(qv_base::IoError error);
  [[nodiscard]] static MuxError configuration_error(std::string message);
  [[nodiscard]] static MuxError other(std::string message);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The carried text: the fixed text of NotAvailable, the message of
  // CommandFailed, ConfigurationError and Other; empty otherwise.
  [[nodiscard]] std::string_view text() const noexcept;
  // The carried I/O error, for Io.
  [[nodiscard]] const qv_base::IoError* io_error() const noexcept;

  // "multiplexer not available: {}", "not found", "command failed: {}",
  // "io error: {}", "configuration error: {}", "other: {}".
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const MuxError&, const MuxError&) = default;

 private:
  using Payload = std::variant<std::monostate, std::string_view, std::string, qv_base::IoError>;

  MuxError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

// "NotAvailable", "NotFound", "CommandFailed", "Io", "ConfigurationError", "Other".
[[nodiscard]] std::string_view kind_name(MuxError::Kind kind) noexcept;

}  // namespace qv_mux_core
