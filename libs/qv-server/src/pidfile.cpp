#include "qv_server/pidfile.hpp"

#include <fcntl.h>

#include <cerrno>
#include <limits>

#include "qv_base/flock_guard.hpp"
#include "qv_base/read_all.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_base/utf8.hpp"
#include "qv_json/read.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_server/paths.hpp"

namespace qv_server::pidfile {
namespace {

constexpr qv_json::FieldSpec<DaemonPidFile> kDaemonPidFileFields[] = {
    qv_json::field<&DaemonPidFile::pid>("pid"),
    qv_json::field<&DaemonPidFile::version>("version"),
    qv_json::field<&DaemonPidFile::started_at>("started_at"),
    qv_json::field<&DaemonPidFile::control_sock>("control_sock"),
    qv_json::field<&DaemonPidFile::commit>("commit"),
    qv_json::field<&DaemonPidFile::task_manager_sock>("task_manager_sock"),
    qv_json::field<&DaemonPidFile::acp_sock>("acp_sock"),
    qv_json::field<&DaemonPidFile::rest>("rest"),
    qv_json::field<&DaemonPidFile::fleet>("fleet"),
    qv_json::field<&DaemonPidFile::log_file>("log_file"),
    qv_json::field<&DaemonPidFile::database>("database"),
};
constexpr qv_json::RecordSpec<DaemonPidFile> kDaemonPidFile{"struct DaemonPidFile",
                                                            kDaemonPidFileFields};

// The build identity's keys sit beside the table's and are read apart, so
// that their faults never make the file unreadable.
qv_json::Result<DaemonPidFile> parse_pid_file(std::string_view text) {
  auto document = qv_json::parse(text);
  if (!document)
    return std::unexpected(std::move(document).error());
  const auto reader = qv_json::Reader::from_text(text);
  if (!document->is_object()) {
    return std::unexpected(
        reader.invalid_type(*document, kDaemonPidFile.description).located_in(text));
  }
  DaemonPidFile record;
  if (auto read = qv_json::read_object_form(reader, *document, kDaemonPidFile, record); !read)
    return std::unexpected(std::move(read).error().located_in(text));
  record.build_identity = qv_domain_types::build_channel::inputs::identity_from_pid_file(*document);
  return record;
}

}  // namespace

std::expected<std::optional<DaemonPidFile>, qv_base::ErrorChain> read_pid_file_opt(
    const std::filesystem::path& path) {
  const std::string reading = "reading PID file " + path.string();
  // Opened without blocking, so a FIFO at the path reads as empty instead of
  // waiting for a writer.
  auto fd = qv_platform::posix_host_calls()->open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (!fd) {
    if (fd.error().code == ENOENT)
      return std::nullopt;
    return std::unexpected(
        qv_base::ErrorChain::from_os(reading, {fd.error().code, std::system_category()}));
  }
  const auto text = qv_base::read_all(fd->get());
  if (!text)
    return std::unexpected(qv_base::ErrorChain::from_os(reading, text.error()));
  if (!qv_base::is_valid_utf8(*text))
    return std::unexpected(
        qv_base::ErrorChain::caused_by(reading, "stream did not contain valid UTF-8"));

  auto record = parse_pid_file(*text);
  if (!record) {
    return std::unexpected(qv_base::ErrorChain::caused_by("parsing PID file " + path.string(),
                                                          record.error().to_string()));
  }
  return *std::move(record);
}

bool is_pid_alive(std::uint32_t pid) {
  // kill() reads 0 as "my process group" and negative numbers as groups or
  // "everyone": only a positive pid names one process.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()))
    return false;
  const auto signalled = qv_platform::posix_host_calls()->kill(static_cast<pid_t>(pid), 0);
  return signalled || signalled.error().code == EPERM;
}

bool daemon_instance_running(const std::filesystem::path& pid_file) {
  const auto lock_path = paths::instance_lock_path(pid_file);
  const auto fd =
      qv_platform::posix_host_calls()->open(lock_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (!fd)
    return false;
  const auto probe = qv_base::FlockGuard::try_lock(*fd, qv_base::LockMode::shared);
  // Taken: nobody holds it, and the guard gives it back on the way out.
  // Refused as held: a daemon holds its exclusive lock. Any other failure
  // proves nothing.
  return probe.has_value() && !probe->has_value();
}

}  // namespace qv_server::pidfile
