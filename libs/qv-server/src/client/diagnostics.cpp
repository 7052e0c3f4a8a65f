/*
 * Builds the text that explains a failed or odd daemon start, and decides whether two payload
 * versions count as the same. The comparisons work on their arguments alone. The log excerpt finds
 * the log path in the spawn arguments, reads the end of that file and returns a fragment starting
 * with "; " that callers append to their own message, so a failure to read becomes part of the
 * text instead of a second error.
 */
#include "qv_server/client/diagnostics.hpp"

#include <fcntl.h>

#include <array>

#include "qv_base/io_error.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_server/spawn.hpp"

namespace qv_server::client {
namespace {

constexpr std::string_view kRuntimeToolsMarker = "|runtime-tools:";

std::expected<std::string, qv_platform::HostError> read_log_tail(const std::string& path) {
  auto& host = *qv_platform::posix_host_calls();
  const auto file = QV_TRY(host.open(path, O_RDONLY | O_CLOEXEC));
  const auto status = QV_TRY(host.fstat(file.get()));
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // A file 10 bytes longer than the limit is read from offset 10, a shorter one from 0. Reading
  // then goes on until pread returns nothing, so lines the daemon appends meanwhile are included.
  std::uint64_t offset = size > kLogExcerptBytes ? size - kLogExcerptBytes : 0;
  std::string tail;
  std::array<char, kLogExcerptBytes> buffer{};
  while (true) {
    const std::size_t got = QV_TRY(host.pread(file.get(), buffer, offset));
    if (got == 0)
      return tail;
    tail.append(buffer.data(), got);
    offset += got;
  }
}

}  // namespace

bool payload_version_matches(std::string_view recorded, std::string_view expected,
                             VersionMatch match) {
  if (recorded == expected)
    return true;
  switch (match) {
    case VersionMatch::Exact:
      return false;
    case VersionMatch::Any:
      return true;
    case VersionMatch::IgnoreRuntimeTools: {
      const std::size_t at = recorded.find(kRuntimeToolsMarker);
      // Both strings need the marker, at the same offset, and equal text before it:
      // "1.2|runtime-tools:a" matches "1.2|runtime-tools:b", but plain "1.2" matches neither.
      return at != std::string_view::npos && at == expected.find(kRuntimeToolsMarker) &&
             recorded.substr(0, at) == expected.substr(0, at);
    }
  }
  return false;
}

std::optional<std::string> describe_build_identity_mismatch(
    const std::optional<BuildIdentity>& daemon, const BuildIdentity& own) {
  if (!daemon)
    return "daemon reports no build channel (it predates build channels); this client is " +
           own.to_string();
  if (*daemon == own)
    return std::nullopt;
  return "daemon build (" + daemon->to_string() + ") differs from this client's (" +
         own.to_string() + ")";
}

std::string daemon_log_excerpt(const std::vector<std::string>& spawn_args, bool before_timeout) {
  const auto log = spawn::log_file_argument(spawn_args);
  // Without a log path the fragment is empty and the caller's message stands unchanged.
  if (!log)
    return {};
  const auto bytes = read_log_tail(*log);
  if (!bytes)
    return "; daemon log " + *log + " is unreadable: " +
           qv_base::os_error_text({bytes.error().code, std::system_category()});
  const std::string text = qv_base::utf8_lossy(*bytes);
  // This has to remain a view into `text`, because its end pointer marks below where the excerpt
  // stops.
  const std::string_view trimmed = qv_base::trim_unicode(text);
  if (trimmed.empty())
    return "; the daemon wrote nothing to its log " + *log +
           (before_timeout ? " before the readiness timeout" : " before exiting");
  // Leading white space stays: it may be the indentation of a cut line.
  const std::string_view kept(
      text.data(), static_cast<std::size_t>(trimmed.data() + trimmed.size() - text.data()));
  return "; last " + std::to_string(text.size()) + " byte(s) of daemon log " + *log + ":\n" +
         std::string(kept);
}

}  // namespace qv_server::client
