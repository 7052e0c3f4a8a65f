#include "qv_fs_snapshots_daemon/server/trampoline_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "log_targets.hpp"
#include "qv_base/utf8.hpp"
#include "qv_logging/file_logging/walk_directory.hpp"
#include "qv_logging/redacted_event.hpp"
#include "qv_platform/host_paths.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

namespace fs = std::filesystem;
namespace file_logging = qv_logging::file_logging;

std::expected<qv_base::UniqueFd, qv_base::ErrorChain> open_log_file(const fs::path& path,
                                                                    qv_platform::HostCalls& host) {
  auto root = host.open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!root)
    return std::unexpected(qv_base::ErrorChain(root.error().text()));
  const fs::path directory = path.parent_path();
  auto held = file_logging::walk_directory(
      *root, "/", file_logging::directory_components(directory), file_logging::CreateMissing::yes,
      qv_platform::effective_uid(), host);
  if (!held)
    return std::unexpected(qv_base::ErrorChain(held.error().to_string()));
  // O_NONBLOCK: a FIFO planted at the name must not stall the daemon.
  auto file =
      host.openat(held->get(), path.filename(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (!file) {
    auto error = file.error();
    error.path = path.string();
    return std::unexpected(qv_base::ErrorChain(error.text()));
  }
  const auto info = host.fstat(file->get());
  if (!info)
    return std::unexpected(qv_base::ErrorChain(info.error().text()));
  if (!S_ISREG(info->st_mode))
    return std::unexpected(qv_base::ErrorChain(path.string() + " is not a regular file"));
  return *std::move(file);
}

}  // namespace

fs::path trampoline_log_path() {
  fs::path directory;
  const char* sudo_user = std::getenv("SUDO_USER");
  const char* home = std::getenv("HOME");
  if (sudo_user != nullptr && qv_base::is_valid_utf8(sudo_user))
    directory = fs::path("/Users") / sudo_user / "Library/Logs/quorvel";
  else if (home != nullptr)
    directory = fs::path(home) / "Library/Logs/quorvel";
  else
    directory = "/tmp/quorvel-logs";
  return directory / kTrampolineLogName;
}

std::string trampoline_timestamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(millis));
  return std::string(text, length) + fraction;
}

std::shared_ptr<const TrampolineLog> TrampolineLog::open(const fs::path& path,
                                                         qv_platform::HostCalls& host) {
  auto file = open_log_file(path, host);
  if (!file)
    return std::shared_ptr<const TrampolineLog>(
        new TrampolineLog(path, {}, file.error().with_causes(), host));
  return std::shared_ptr<const TrampolineLog>(new TrampolineLog(path, *std::move(file), {}, host));
}

TrampolineLog::TrampolineLog(fs::path path, qv_base::UniqueFd file, std::string open_error,
                             qv_platform::HostCalls& host)
    : path_(std::move(path)),
      file_(std::move(file)),
      open_error_(std::move(open_error)),
      host_(&host) {}

void TrampolineLog::append(std::string_view line) const {
  if (!file_) {
    QV_WARN(log_targets::kServer, "failed to append trampoline log", {"error", open_error_});
    return;
  }
  // A request's arguments and paths may hold credentials, and people read
  // this file.
  const auto redacted = qv_logging::redact_secrets(line);
  // One write per line, so lines of the child and the daemon never mix;
  // a failed write is not worth failing a launch for.
  (void)host_->write_all(file_.get(), std::string(redacted ? *redacted : line) + '\n');
}

void TrampolineLog::append_stamped(std::string_view line) const {
  append("[" + trampoline_timestamp(std::chrono::system_clock::now()) + "] " + std::string(line));
}

}  // namespace qv_fs_snapshots_daemon::server
