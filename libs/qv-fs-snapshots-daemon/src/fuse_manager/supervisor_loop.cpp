#include "qv_fs_snapshots_daemon/fuse_manager/supervisor_loop.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "detached_wait.hpp"
#include "fuse_manager/host_mount_off_loop.hpp"
#include "log_targets.hpp"
#include "operations/blocking_task.hpp"
#include "qv_base/exit_status_text.hpp"
#include "qv_base/io_error.hpp"
#include "qv_base/utf8.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/host_mount.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/teardown.hpp"
#include "qv_fs_snapshots_daemon/held_directory.hpp"
#include "qv_fs_snapshots_daemon/operations/command_runner.hpp"
#include "qv_fs_snapshots_daemon/supervisor_process/process_group_guard.hpp"
#include "qv_proc_contain/command.hpp"
#include "qv_trace/trace.hpp"
#include "server/off_loop_lookup.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {
namespace {

using namespace asio::experimental::awaitable_operators;
namespace fs = std::filesystem;
using supervisor_process::HostProcess;
using supervisor_process::ProcessGroupGuard;

std::string_view materialization_word(const types::QuorvelFsMaterializationMode& mode) {
  return std::holds_alternative<types::EagerMaterialization>(mode) ? "eager" : "lazy";
}

// The host's control file, below the root of its mount.
constexpr std::string_view kControlFile = ".quorvelfs/control";

// Whether the host's control file opens inside its mount: a regular file,
// reached without following a link and opened without waiting on it. The
// open is answered by the host, so it runs on a thread of its own, and a
// host that does not answer within `limit` holds up only that thread (until
// the host is stopped).
asio::awaitable<bool> control_file_opens(const HostMount& mount, std::chrono::nanoseconds limit,
                                         std::shared_ptr<qv_platform::HostCalls> host) {
  auto root = host->dup(mount.root().get());
  if (!root)
    co_return false;
  std::function<bool()> probe = [root = std::make_shared<qv_base::UniqueFd>(*std::move(root)),
                                 host] {
    const auto control = host->open_beneath(root->get(), std::string(kControlFile),
                                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!control)
      return false;
    const auto status = host->fstat(control->get());
    return status && S_ISREG(status->st_mode);
  };
  const auto probed =
      co_await (await_detached(operations::run_blocking_task<bool>(std::move(probe))) ||
                supervisor_process::pause_for(limit));
  if (probed.index() != 0)
    co_return false;  // no answer in time
  const std::optional<operations::BlockingOutcome<bool>>& answer = std::get<0>(probed);
  co_return answer.has_value() && answer->value_or(false);
}

class Supervisor {
 public:
  explicit Supervisor(FuseSupervisorContext context)
      : c_(std::move(context)), binary_(resolve_fuse_host_binary()) {}

  asio::awaitable<void> run();

 private:
  void update(FuseMountState state, std::uint64_t pid, std::optional<std::string> error) {
    update_status(*c_.status, c_.request, *c_.paths, state, pid, restart_count_, std::move(error));
  }
  [[nodiscard]] FuseCleanupStatus cleanup() const {
    return {*c_.status, c_.request, *c_.paths, restart_count_};
  }

  // Hands the held mount point to the requester again before each start;
  // one removed since it was held ends the task. Nothing: cancelled first.
  asio::awaitable<std::optional<std::expected<void, qv_base::ErrorChain>>> prepare_mount_point();
  [[nodiscard]] const HeldDirectory& mount_point() const { return c_.mount_point->directory; }
  [[nodiscard]] const std::string& shown() const { return c_.mount_point->shown; }
  // Starts the host on the held mount point.
  std::expected<HostProcess, FuseError> start_host();
  // Until the host's own mount is on the held mount point and its control
  // file opens there.
  asio::awaitable<std::expected<void, FuseError>> wait_until_ready();
  asio::awaitable<void> tear_down(HostProcess& host, std::string_view context);
  asio::awaitable<void> unmount_host_mount();
  asio::awaitable<void> exit_path();

  FuseSupervisorContext c_;
  std::string binary_;
  std::chrono::nanoseconds backoff_ = {};
  std::uint32_t restart_count_ = 0;
  std::optional<std::string> terminal_error_;
};

asio::awaitable<std::optional<std::expected<void, qv_base::ErrorChain>>>
Supervisor::prepare_mount_point() {
  using Prepared = std::expected<void, qv_base::ErrorChain>;
  // The directory that was checked, or nothing: a restart never looks the
  // requester's path up again, which may lead elsewhere by now. It may lie
  // on the requester's own FUSE mount, whose server answers the status and
  // the change of owner when it likes: on a thread of the requester's lane,
  // whose work owns what it uses, so that a cancel walks away from it and a
  // call that never ends holds a place of that lane only.
  std::function<Prepared()> prepare = [place = c_.mount_point, uid = c_.request.uid,
                                       gid = c_.request.gid, host = c_.host]() -> Prepared {
    const int fd = place->directory.fd.get();
    const auto status = host->fstat(fd);
    if (!status)
      return std::unexpected(qv_base::ErrorChain(
          "failed to prepare FUSE mount point: " + place->shown + ": " + status.error().text()));
    if (status->st_nlink == 0)
      return std::unexpected(qv_base::ErrorChain(
          "failed to prepare FUSE mount point: " + place->shown + " was removed"));
    if (auto owned = host->fchown(fd, uid, gid); !owned) {
      QV_WARN(log_targets::kFuseManager, "failed to chown mountpoint",
              {"error", owned.error().text()}, {"path", place->shown});
    }
    return {};
  };
  auto prepared = co_await (await_detached(server::look_up_off_loop(c_.lane, std::move(prepare))) ||
                            c_.cancel.cancelled());
  if (prepared.index() != 0 || !std::get<0>(prepared))
    co_return std::nullopt;
  operations::BlockingOutcome<Prepared> outcome = *std::move(std::get<0>(prepared));
  if (!outcome)
    co_return Prepared(std::unexpected(qv_base::ErrorChain(
        "failed to prepare FUSE mount point: " + shown() + ": " + outcome.error().with_causes())));
  co_return *std::move(outcome);
}

std::expected<HostProcess, FuseError> Supervisor::start_host() {
  auto log = c_.paths->open_log();
  if (!log)
    return std::unexpected(FuseError::io(log.error().text()));
  const ::uid_t euid = c_.host->geteuid().value_or(0);
  if (euid != 0) {
    QV_DEBUG(log_targets::kFuseManager,
             "running as non-root on macOS; no privilege adjustment needed",
             {"uid", c_.request.uid}, {"gid", c_.request.gid}, {"current_euid", euid});
  } else if (c_.request.uid != 0) {
    QV_DEBUG(log_targets::kFuseManager,
             "skipping privilege drop on macOS for FUSE mount (requires session privileges)",
             {"uid", c_.request.uid}, {"gid", c_.request.gid});
  }
  QV_INFO(log_targets::kFuseManager, "spawning quorvelfs-fuse-host", {"mount_point", shown()},
          {"binary", binary_}, {"uid", c_.request.uid}, {"gid", c_.request.gid},
          {"allow_other", c_.request.allow_other}, {"auto_unmount", c_.request.auto_unmount});

  // As root, a bare name is taken only from root-owned directories, as for
  // every other tool the daemon runs.
  const char* search_path = std::getenv("PATH");
  auto program = operations::resolve_program(binary_, euid == 0,
                                             search_path != nullptr ? search_path : "", *c_.host);
  if (!program)
    return std::unexpected(FuseError::spawn(qv_base::os_error_text(program.error())));
  qv_proc_contain::Command command(*program);
  // The directory checked, by a path no rename or link can redirect; the
  // requester's own path may lead elsewhere by now.
  command.args(fuse_host_arguments(c_.request, c_.paths->config_path, mount_point()))
      .env(std::string(kHostLogFilterVariable), c_.host_log_level)
      .redirect_stdout(log->get())
      .redirect_stderr(log->get())
      .process_group(0);
  auto child = command.spawn();
  if (!child)
    return std::unexpected(FuseError::spawn(qv_base::os_error_text(child.error())));
  auto guard = ProcessGroupGuard::arm(child->pid(), c_.host);
  if (!guard) {
    HostProcess::abandon(*std::move(child));
    return std::unexpected(
        FuseError::runtime("failed to retain quorvelfs-fuse-host process-group ownership: " +
                           guard.error().to_string()));
  }
  return HostProcess(*std::move(child), *std::move(guard));
}

asio::awaitable<std::expected<void, FuseError>> Supervisor::wait_until_ready() {
  const std::chrono::milliseconds limit =
      c_.request.mount_timeout_ms == 0 ? c_.timing.default_ready_timeout
                                       : std::chrono::milliseconds(c_.request.mount_timeout_ms);
  const auto start = std::chrono::steady_clock::now();
  const auto left = [&] { return limit - (std::chrono::steady_clock::now() - start); };
  for (;;) {
    if (left() <= std::chrono::nanoseconds::zero())
      co_return std::unexpected(FuseError::timeout(limit));
    // Whatever the requester put in the directory before the host mounted
    // is never opened: only the host's own file system is probed. A find
    // the requester stalls counts against the limit.
    auto found =
        co_await (await_detached(find_host_mount_off_loop(c_.lane, c_.mount_point, c_.host)) ||
                  supervisor_process::pause_for(left()) || c_.cancel.cancelled());
    if (found.index() == 1)
      co_return std::unexpected(FuseError::timeout(limit));
    if (found.index() == 2)
      co_return std::unexpected(FuseError::cancelled());
    if (const std::optional<FoundHostMount>& mount = std::get<0>(found);
        mount && *mount && **mount) {
      if (co_await control_file_opens(***mount, left(), c_.host))
        co_return std::expected<void, FuseError>{};
    }
    if (c_.cancel.is_cancelled())
      co_return std::unexpected(FuseError::cancelled());
    co_await wait_backoff(c_.timing.readiness_poll, c_.cancel);
  }
}

asio::awaitable<void> Supervisor::tear_down(HostProcess& host, std::string_view context) {
  co_await terminate_transport_until_reaped(host.child(), host.guard(), context, cleanup(),
                                            static_cast<std::uint64_t>(host.pid()), c_.timing);
  c_.paths->clear_pid();
}

asio::awaitable<void> Supervisor::unmount_host_mount() {
  co_await unmount_until_gone(c_.mount_point, cleanup(), c_.timing, c_.lane, c_.host);
}

asio::awaitable<void> Supervisor::exit_path() {
  co_await unmount_host_mount();
  c_.paths->clear_pid();
  c_.paths->remove_mount_point_file();
  if (terminal_error_) {
    update(FuseMountState::Failed, 0, terminal_error_);
  } else {
    update(FuseMountState::Unmounted, 0, std::nullopt);
  }
}

asio::awaitable<void> Supervisor::run() {
  backoff_ = c_.timing.backoff_initial;
  for (;;) {
    if (c_.cancel.is_cancelled())
      break;
    update(FuseMountState::Starting, 0, std::nullopt);
    const auto prepared = co_await prepare_mount_point();
    if (!prepared)
      break;  // cancelled
    if (!*prepared) {
      update(FuseMountState::Failed, 0, prepared->error().with_causes());
      terminal_error_ = prepared->error().with_causes();
      break;
    }
    if (auto persisted = c_.paths->persist_config(*c_.config); !persisted) {
      QV_WARN(log_targets::kFuseManager, "failed to rewrite FsConfig before mount",
              {"error", persisted.error().display()});
    }

    std::optional<std::string> failure;  // the text of this attempt's end, if it failed
    if (auto host = start_host(); !host) {
      failure = host.error().display();
    } else {
      const auto pid = static_cast<std::uint64_t>(host->pid());
      c_.paths->write_pid(host->pid());
      if (auto ready = co_await wait_until_ready(); !ready) {
        QV_WARN(log_targets::kFuseManager,
                "QuorvelFS FUSE control plane did not become ready in time",
                {"error", ready.error().display()});
        co_await tear_down(*host, "after readiness failure");
        co_await unmount_host_mount();
        if (c_.cancel.is_cancelled())
          break;
        failure = ready.error().display();
      } else {
        backoff_ = c_.timing.backoff_initial;
        update(FuseMountState::Running, pid, std::nullopt);
        auto ended = co_await (supervisor_process::wait_for_host_exit(
                                   host->child(), c_.timing.termination.poll_interval) ||
                               c_.cancel.cancelled());
        if (ended.index() == 1) {
          co_await tear_down(*host, "during shutdown");
          break;
        }
        const auto& exit = std::get<0>(ended);
        std::string text;
        if (exit) {
          text = "quorvelfs-fuse-host exited: " + qv_base::exit_status_text(*exit);
        } else {
          text = "failed waiting on quorvelfs-fuse-host: " + qv_base::os_error_text(exit.error());
          terminal_error_ = text;
        }
        ++restart_count_;
        update(FuseMountState::BackingOff, 0, text);
        co_await tear_down(*host, "after host exit");
        co_await unmount_host_mount();
        if (c_.cancel.is_cancelled() || terminal_error_)
          break;
        QV_WARN(log_targets::kFuseManager, "quorvelfs-fuse-host crashed; restarting with backoff",
                {"message", text});
      }
    }
    if (failure) {
      ++restart_count_;
      update(FuseMountState::BackingOff, 0, *failure);
    }
    if (co_await wait_backoff(backoff_, c_.cancel))
      break;
    backoff_ = std::min(backoff_ * 2, c_.timing.backoff_max);
  }
  co_await exit_path();
}

}  // namespace

std::string resolve_fuse_host_binary() {
  if (const char* value = std::getenv("QUORVELFS_FUSE_HOST_BIN");
      value != nullptr && qv_base::is_valid_utf8(value)) {
    return value;
  }
  return "quorvelfs-fuse-host";
}

std::vector<std::string> fuse_host_arguments(const types::QuorvelFsFuseMountRequest& request,
                                             const fs::path& config_path,
                                             const HeldDirectory& mount_point) {
  std::vector<std::string> arguments = {"--config", config_path.string()};
  const struct {
    bool set;
    std::string_view flag;
  } flags[] = {
      {request.allow_other, "--allow-other"},
      {request.allow_root, "--allow-root"},
      {request.auto_unmount, "--auto-unmount"},
      {request.writeback_cache, "--writeback-cache"},
  };
  for (const auto& [set, flag] : flags) {
    if (set)
      arguments.emplace_back(flag);
  }
  arguments.emplace_back("--overlay-materialization");
  arguments.emplace_back(materialization_word(request.materialization_mode));
  arguments.push_back(mount_point.tool_path);
  return arguments;
}

asio::awaitable<void> supervisor_loop(FuseSupervisorContext context) {
  Supervisor supervisor(std::move(context));
  co_await supervisor.run();
}

}  // namespace qv_fs_snapshots_daemon::fuse_manager
