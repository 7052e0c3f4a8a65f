#pragma once
// Reading a descriptor to its end: whole, for small files (pid files, records,
// /proc entries), or piece by piece, for a stream whose reader keeps only
// what it needs of it.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace qv_base {

// Everything `fd` gives until end of file, retrying reads a signal
// interrupted; the error of the first read that fails otherwise.
[[nodiscard]] std::expected<std::string, std::error_code> read_all(int fd);

// As read_all, handing each piece read to `take` instead of keeping it.
[[nodiscard]] std::expected<void, std::error_code> read_each(
    int fd, const std::function<void(std::string_view)>& take);

}  // namespace qv_base
