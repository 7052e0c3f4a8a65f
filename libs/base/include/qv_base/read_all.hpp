#pragma once
// Reading a descriptor to its end, for small files read whole (pid files,
// records, /proc entries).

#include <expected>
#include <string>
#include <system_error>

namespace qv_base {

// Everything `fd` gives until end of file, retrying reads a signal
// interrupted; the error of the first read that fails otherwise.
[[nodiscard]] std::expected<std::string, std::error_code> read_all(int fd);

}  // namespace qv_base
