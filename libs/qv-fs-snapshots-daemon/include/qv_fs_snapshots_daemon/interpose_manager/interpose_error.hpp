#pragma once
// The error of every interpose host operation. Its display text is what a
// client receives for a failed interpose request, verbatim.

#include <chrono>
#include <cstdint>
#include <string>

#include "qv_base/io_error.hpp"

namespace qv_fs_snapshots_daemon::interpose_manager::platform {

class InterposeError {
 public:
  enum class Kind : std::uint8_t {
    Runtime,    // "failed to prepare runtime: {text}", every failure with a sentence of its own
    Spawn,      // "failed to spawn quorvelfs-daemon: {os error}"
    Timeout,    // "daemon did not become ready within {duration}"
    Cancelled,  // "operation cancelled"
    Io,         // "I/O error: {error}"
    Refused,    // the refusal's own text: the requester may not do this
  };

  [[nodiscard]] static InterposeError runtime(std::string text);
  [[nodiscard]] static InterposeError spawn(std::string os_error_text);
  [[nodiscard]] static InterposeError timeout(std::chrono::milliseconds limit);
  [[nodiscard]] static InterposeError cancelled();
  [[nodiscard]] static InterposeError refused(std::string text);
  // The error's own text, which names the call and path where it has them.
  [[nodiscard]] static InterposeError io(std::string error_text);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The payload: a sentence or an error text; empty for Timeout and Cancelled.
  [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
  [[nodiscard]] std::string display() const;

  friend bool operator==(const InterposeError&, const InterposeError&) = default;

 private:
  InterposeError(Kind kind, std::string detail, std::chrono::milliseconds limit = {})
      : kind_(kind), detail_(std::move(detail)), limit_(limit) {}

  Kind kind_;
  std::string detail_;
  std::chrono::milliseconds limit_;
};

}  // namespace qv_fs_snapshots_daemon::interpose_manager::platform
