/*
 * Reads a config file and records its content, length, SHA-256 digest and file identity, so that
 * two states of the file can be compared. A file that does not exist is a valid state here and not
 * an error.
 */
#include "config_core/writer/fingerprint.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <system_error>

#include "qv_base/error_chain.hpp"
#include "qv_base/io_error.hpp"
#include "qv_base/utf8.hpp"

namespace config_core::writer {

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned length = 0;
  ::EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, ::EVP_sha256(), nullptr);
  return digest;
}

std::expected<Fingerprint, qv_base::ErrorChain> fingerprint_path(
    qv_platform::HostCalls& host, const std::filesystem::path& path) {
  const auto failed = [&](const qv_platform::HostError& error) {
    return std::unexpected(qv_base::ErrorChain::caused_by(
        "failed to read config '" + qv_base::utf8_lossy(path.native()) + "'",
        qv_base::os_error_text(std::error_code(error.code, std::system_category()))));
  };
  Fingerprint fingerprint;
  // Set before the file is opened, so a missing file carries the digest of empty input. It differs
  // from an existing empty file in the exists flag, not in the digest.
  fingerprint.digest = sha256({});
  auto file = host.open(path, O_RDONLY | O_CLOEXEC);
  if (!file) {
    // Only ENOENT means absent; other failures, such as a denied permission, are reported so that
    // an unreadable file is not taken for a missing one.
    if (file.error().code == ENOENT)
      return fingerprint;
    return failed(file.error());
  }
  auto bytes = host.read_all(file->get());
  if (!bytes)
    return failed(bytes.error());
  fingerprint.bytes = std::move(*bytes);
  fingerprint.exists = true;
  fingerprint.length = fingerprint.bytes.size();
  fingerprint.digest = sha256(fingerprint.bytes);
  // A failed stat does not fail the call: the content is already read, and identity just keeps its
  // default.
  if (const auto status = host.stat(path))
    fingerprint.identity = FileIdentity{static_cast<std::int64_t>(status->st_dev), status->st_ino,
                                        status->st_mtim.tv_sec, status->st_mtim.tv_nsec};
  return fingerprint;
}

}  // namespace config_core::writer
