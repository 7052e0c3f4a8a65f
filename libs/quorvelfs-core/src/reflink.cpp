/*
 * Finds out whether files can be cloned on a volume and sorts clone failures into unsupported,
 * different volumes or other host errors. The cache first honours the environment switch, then
 * looks up the resolved directory, and on a miss runs a probe that clones a small file there and
 * stores the answer.
 */
#include "quorvelfs_core/reflink.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "host_errors.hpp"
#include "quorvelfs_core/host_files.hpp"
#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"

namespace quorvelfs_core::reflink {
namespace {

namespace fs = std::filesystem;

// An error that carries no OS code cannot speak for the volume, so it counts as Host, like any
// unlisted code.
ReflinkFailure classify(const FsError& error) {
  const OsError* os = error.os_error();
  if (os == nullptr)
    return ReflinkFailure::Host;
  switch (os->code) {
    case EXDEV:
      return ReflinkFailure::DifferentVolumes;
    // Linux answers a volume without clones with any of these.
    case EOPNOTSUPP:
    case ENOTTY:
    case EINVAL:
      return ReflinkFailure::NotSupported;
    default:
      return ReflinkFailure::Host;
  }
}

// Writes the probe source; false when the directory takes no file.
bool write_probe_source(qv_platform::HostCalls& host, const fs::path& path) {
  const auto file = host.open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!file)
    return false;
  return host.write_all(file->get(), "quorvelfs-reflink-probe").has_value();
}

bool probe(qv_platform::HostCalls& host, const fs::path& directory) {
  const fs::path source = directory / kProbeSourceName;
  const fs::path destination = directory / kProbeDestinationName;
  // Clears leftovers of an interrupted probe. The results are ignored because the files are
  // normally absent.
  static_cast<void>(host.unlink(source));
  static_cast<void>(host.unlink(destination));
  // A directory that takes no source file also answers false, without a clone being tried.
  const bool answer =
      write_probe_source(host, source) && try_reflink(host, source, destination).has_value();
  static_cast<void>(host.unlink(source));
  static_cast<void>(host.unlink(destination));
  return answer;
}

}  // namespace

std::expected<void, ReflinkError> try_reflink(qv_platform::HostCalls& host, const fs::path& source,
                                              const fs::path& destination, std::uint32_t mode) {
  // The qualified name picks the function of the outer namespace; unqualified, the call would come
  // back to this one.
  auto cloned = quorvelfs_core::try_reflink(host, source, destination, mode);
  if (cloned)
    return {};
  // A path with a NUL byte is the caller's mistake, not the volume's.
  const bool nul_in_path = source.native().find('\0') != std::string::npos ||
                           destination.native().find('\0') != std::string::npos;
  // The NUL check wins over classify(), which could otherwise report a bad path as NotSupported
  // through EINVAL. Only Host failures keep the original error; the other two get a new one that
  // names the destination.
  const ReflinkFailure failure = nul_in_path ? ReflinkFailure::Host : classify(cloned.error());
  switch (failure) {
    case ReflinkFailure::NotSupported:
      return std::unexpected(
          ReflinkError{failure, FsError(FsErrorKind::Unsupported).at(destination.string())});
    case ReflinkFailure::DifferentVolumes:
      return std::unexpected(
          ReflinkError{failure, FsError::io(OsError::custom(std::string(kDifferentVolumesText)))
                                    .at(destination.string())});
    case ReflinkFailure::Host:
      break;
  }
  return std::unexpected(ReflinkError{failure, std::move(cloned.error())});
}

// Unset, blank and invalid UTF-8 values leave clones enabled, as do the listed words. Anything
// else disables them: " Off " becomes "off" and gives false, while "1" or "maybe" gives true.
bool reflink_disabled_by_environment() {
  const char* value = std::getenv("QUORVELFS_DISABLE_REFLINK");
  if (value == nullptr || !qv_base::is_valid_utf8(value))
    return false;
  std::string text(qv_base::trim_unicode(value));
  if (text.empty())
    return false;
  // Lowers ASCII letters only, so the bytes of multi-byte characters stay intact.
  std::ranges::transform(text, text.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  constexpr auto kKeepsClones =
      std::to_array<std::string_view>({"0", "no", "off", "false", "disabled"});
  return std::ranges::find(kKeepsClones, text) == kKeepsClones.end();
}

bool ReflinkCapabilityCache::supports_reflink_cached(qv_platform::HostCalls& host,
                                                     const fs::path& directory) {
  // Tested on each call ahead of the cache and never stored, so the switch also overrides an
  // answer already known.
  if (reflink_disabled_by_environment())
    return false;
  // Resolving the path lets different spellings of one directory share an entry; if that fails,
  // the path is used as given.
  const fs::path key = host.realpath(directory).value_or(directory);
  {
    std::lock_guard lock(mutex_);
    if (const auto known = answers_.find(key); known != answers_.end())
      return known->second;
  }
  // Runs without the mutex, so lookups of other directories do not wait for its file operations.
  // The answer is kept either way, and a known entry is not probed again here.
  const bool answer = probe(host, key);
  std::lock_guard lock(mutex_);
  answers_[key] = answer;
  return answer;
}

}  // namespace quorvelfs_core::reflink
