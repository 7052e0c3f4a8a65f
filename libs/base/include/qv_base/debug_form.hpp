#pragma once
// Debug forms that error types share, single-line and multi-line (Rust's
// `{:?}` and `{:#?}`):
//
//   debug_tuple("Recording", quoted("x"))           == R"(Recording("x"))"
//   debug_tuple_alternate("Recording", quoted("x")) == "Recording(\n    \"x\",\n)"
//   io_error_debug(IoError::from_os(ENOENT errc))   == R"(Os { code: 2, message: "No such..." })"
//   io_error_debug(IoError(kind, "reader gone"))    == R"(Custom { message: "reader gone" })"

#include <string>
#include <string_view>

#include "qv_base/io_error.hpp"

namespace qv_base {

// `Name(payload)`, where `payload` is already in its debug form.
[[nodiscard]] std::string debug_tuple(std::string_view name, std::string_view payload);
// The same laid out over lines: "Name(\n", the payload (already in its
// multi-line form) with every line indented by four spaces, ",\n)".
[[nodiscard]] std::string debug_tuple_alternate(std::string_view name, std::string_view payload);

// An I/O error: `Os { code, message }` for one the operating system reported,
// `Custom { message }` for one of our own.
[[nodiscard]] std::string io_error_debug(const IoError& error);
[[nodiscard]] std::string io_error_debug_alternate(const IoError& error);

}  // namespace qv_base
