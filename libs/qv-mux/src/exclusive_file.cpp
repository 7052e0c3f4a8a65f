/*
 * Creates a file that must not exist yet, trying further names on a clash, and draws the random
 * characters such names can be made of.
 */
#include "exclusive_file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <random>
#include <string_view>

namespace qv_mux::utils {

std::expected<ExclusiveFile, qv_platform::HostError> create_exclusive_file(
    qv_platform::HostCalls& host, const std::filesystem::path& dir,
    const std::function<std::string()>& next_name, ::mode_t mode, int attempts) {
  for (int attempt = 1;; ++attempt) {
    std::filesystem::path path = dir / next_name();
    // O_EXCL with O_CREAT makes the check and the creation one step; a symbolic link under that
    // name fails as well.
    auto fd = host.open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd)
      return ExclusiveFile{.path = std::move(path), .fd = std::move(*fd)};
    // Only a taken name leads to another try; other errors are returned at once.
    if (fd.error().code != EEXIST || attempt >= attempts)
      return std::unexpected(std::move(fd).error());
  }
}

std::string random_alphanumerics(std::size_t length) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device entropy;
  // Both bounds are included, hence 61 for 62 characters.
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string text;
  text.reserve(length);
  for (std::size_t i = 0; i < length; ++i)
    text.push_back(kAlphabet[pick(entropy)]);
  return text;
}

}  // namespace qv_mux::utils
