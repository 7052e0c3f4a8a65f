#pragma once
// Copy-on-write clones of host files, and whether a directory's volume makes
// them. A clone shares the source's blocks until either side is written, so
// making one costs no copy of the bytes.

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>

#include "quorvelfs_core/error.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_core::reflink {

// Why a clone was not made, in the order the checks run.
enum class ReflinkFailure : std::uint8_t {
  NotSupported,      // the volume makes no clones
  DifferentVolumes,  // source and destination lie on two volumes
  Host,              // any other host error
};

struct ReflinkError {
  ReflinkFailure failure = ReflinkFailure::Host;
  // NotSupported: `Unsupported`; DifferentVolumes: `Io` with the text
  // "src and dst on different volumes"; Host: `Io` carrying the host error.
  FsError error = FsErrorKind::Io;
};

inline constexpr std::string_view kDifferentVolumesText = "src and dst on different volumes";

// Clones `source` into `destination`, which must not exist: it is created
// exclusively with permission bits `mode` (before the umask). A failure
// leaves no destination behind.
std::expected<void, ReflinkError> try_reflink(qv_platform::HostCalls& host,
                                              const std::filesystem::path& source,
                                              const std::filesystem::path& destination,
                                              std::uint32_t mode = 0666);

// The probe files written into a directory to learn whether it clones;
// both are gone again when the probe ends.
inline constexpr std::string_view kProbeSourceName = ".quorvelfs_reflink_probe_src";
inline constexpr std::string_view kProbeDestinationName = ".quorvelfs_reflink_probe_dst";

// Answers, per directory, whether clones work there; a directory is probed
// once (two threads asking at once may both probe; the later answer
// stays). One cache is shared by everything that asks about the same
// volumes: a host-directory backstore and branch creation hold the same one.
class ReflinkCapabilityCache {
 public:
  // False at once, without touching the directory, while the environment
  // variable QUORVELFS_DISABLE_REFLINK holds anything but "0", "no", "off",
  // "false" or "disabled" (any case, blanks around ignored); an empty or
  // non-UTF-8 value lets the probe run. A directory that cannot be written
  // answers false, and that answer is kept like any other.
  bool supports_reflink_cached(qv_platform::HostCalls& host,
                               const std::filesystem::path& directory);

 private:
  std::mutex mutex_;
  // Keyed by the canonical directory, or the directory as given when it
  // cannot be resolved.
  std::map<std::filesystem::path, bool> answers_;
};

// Whether the environment turns clones off (see supports_reflink_cached).
[[nodiscard]] bool reflink_disabled_by_environment();

}  // namespace quorvelfs_core::reflink
