#include "qv_fs_snapshots_daemon/server/sandbox_launch.hpp"

#include <fcntl.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>

#include "child_start.hpp"
#include "entries_freed_off_loop.hpp"
#include "exec_bounds.hpp"
#include "launch_request_values.hpp"
#include "log_targets.hpp"
#include "off_loop_lookup.hpp"
#include "operations/blocking_task.hpp"
#include "path_list_bounds.hpp"
#include "qv_base/decimal.hpp"
#include "qv_base/utf8.hpp"
#include "qv_fs_snapshots_daemon/server/chroot_cleanup.hpp"
#include "qv_fs_snapshots_daemon/server/sandbox_stdio.hpp"
#include "qv_fs_snapshots_daemon/server/trampoline_log.hpp"
#include "qv_platform/child_launch.hpp"
#include "qv_platform/exec_limits.hpp"
#include "qv_platform/host_paths.hpp"
#include "qv_platform/sandbox_init.hpp"
#include "qv_platform/thread_priority.hpp"
#include "qv_sandbox_macos/apply.hpp"
#include "qv_trace/trace.hpp"
#include "sandbox_child_setup.hpp"
#include "sandbox_session.hpp"
#include "three_decimals.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

namespace child_launch = qv_platform::child_launch;
namespace macos = qv_sandbox_macos::macos;
using types::ByteString;
using types::Response;

using launch_values::groups_for;
using launch_values::text_of;
using launch_values::utf8_text;

// A path list with the elements that are not UTF-8 left out.
std::vector<std::string> utf8_texts(const std::vector<ByteString>& list) {
  std::vector<std::string> texts;
  for (const ByteString& bytes : list)
    if (auto text = utf8_text(bytes))
      texts.push_back(*std::move(text));
  return texts;
}

// Everything in the pipe `fd`, whose writers have all closed it.
std::string read_what_was_written(int fd) {
  std::string written;
  std::array<char, 4096> chunk{};
  qv_platform::HostCalls& host = *qv_platform::posix_host_calls();
  for (auto count = host.read(fd, chunk); count && *count > 0; count = host.read(fd, chunk))
    written.append(chunk.data(), *count);
  return written;
}

std::string bool_text(bool value) {
  return value ? "true" : "false";
}

// The request in the forms the launch uses.
struct LaunchTexts {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;  // without the argv[0] override
  // What the log tells of the environment once the child's is made of it.
  std::size_t env_count = 0;
  std::string path;
  std::optional<std::string> argument_zero;
  std::string workdir;
  std::string chroot;
  std::vector<std::string> allow_read, allow_write, allow_exec, deny_read, allow_unix_sockets,
      mmap_exec_allowlist;
  std::string session_socket;
};

std::expected<LaunchTexts, qv_base::ErrorChain> texts_of(const types::MacosLaunchRequest& request) {
  LaunchTexts texts;
  auto argv = types::argv_to_strings(request.argv);
  if (!argv)
    return std::unexpected(argv.error());
  if (argv->empty())
    return std::unexpected(qv_base::ErrorChain("argv is empty"));
  texts.argv = *std::move(argv);
  auto env = types::env_to_strings(request.env);
  if (!env)
    return std::unexpected(env.error());
  for (auto& [name, value] : *env) {
    if (name == kArgumentZeroVariable)
      texts.argument_zero = std::move(value);
    else
      texts.env.emplace_back(std::move(name), std::move(value));
  }
  texts.workdir = utf8_text(request.workdir).value_or("/");
  texts.chroot = utf8_text(request.chroot).value_or("");
  texts.allow_read = utf8_texts(request.allow_read);
  texts.allow_write = utf8_texts(request.allow_write);
  texts.allow_exec = utf8_texts(request.allow_exec);
  texts.deny_read = utf8_texts(request.deny_read);
  texts.allow_unix_sockets = utf8_texts(request.allow_unix_sockets);
  texts.mmap_exec_allowlist = utf8_texts(request.mmap_exec_allowlist);
  texts.session_socket = utf8_text(request.session_socket).value_or("");
  return texts;
}

std::string path_value(const LaunchTexts& texts) {
  for (const auto& [name, value] : texts.env)
    if (name == "PATH")
      return value;
  return {};
}

macos::SbplBuilder profile_options(const types::MacosLaunchRequest& request,
                                   const LaunchTexts& texts) {
  macos::SbplBuilder options;
  options.read_subpaths = texts.allow_read;
  options.write_subpaths = texts.allow_write;
  options.exec_subpaths = texts.allow_exec;
  options.deny_read_subpaths = texts.deny_read;
  options.unix_socket_paths = texts.allow_unix_sockets;
  if (request.allow_network)
    options = std::move(options).allow_network();
  if (request.mmap_exec_policy == 0)
    options.allow_file_map_executable = true;
  else if (request.mmap_exec_policy == 1)
    options.file_map_exec_subpaths = texts.mmap_exec_allowlist;
  options.harden_process_info = request.harden_process;
  options.allow_process_fork = true;
  return options;
}

void log_request(const TrampolineLog& log, const types::MacosLaunchRequest& request,
                 const LaunchTexts& texts, std::uint64_t timeout) {
  log.append_stamped(
      "launch request: argv=" + trampoline_list(texts.argv) +
      " chroot=" + trampoline_field(texts.chroot) + " workdir=" + trampoline_field(texts.workdir) +
      " uid=" + std::to_string(request.uid) + " gid=" + std::to_string(request.gid) +
      " env_keys_count=" + std::to_string(texts.env_count) + " path=" +
      trampoline_field(texts.path) + " stdio_mode=" + std::to_string(request.stdio_mode) +
      " fd_count=" + std::to_string(request.fd_count) + " session_socket=" +
      trampoline_field(texts.session_socket) + " timeout_secs=" + std::to_string(timeout));
  log.append_stamped(
      "Seatbelt config: allow_read=" + std::to_string(texts.allow_read.size()) +
      " paths, allow_write=" + std::to_string(texts.allow_write.size()) +
      " paths, allow_exec=" + std::to_string(texts.allow_exec.size()) +
      " paths, deny_read=" + std::to_string(texts.deny_read.size()) +
      " paths, allow_unix_sockets=" + std::to_string(texts.allow_unix_sockets.size()) +
      " paths, allow_network=" + bool_text(request.allow_network) +
      ", allow_file_map=" + bool_text(request.allow_file_map) +
      ", mmap_exec_policy=" + std::to_string(request.mmap_exec_policy) +
      ", harden_process=" + bool_text(request.harden_process));
}

// A child's setup with the sandbox call it applies its profile through.
struct OwnedSetup {
  std::optional<qv_platform::sandbox::JournalSandboxInit> sandbox_init;
  std::optional<SandboxChildSetup> setup;
};

child_launch::ChildPlan plan_for(const LaunchTexts& texts) {
  child_launch::ChildPlan plan;
  plan.argv = texts.argv;
  if (texts.argument_zero)
    plan.argv.front() = *texts.argument_zero;
  for (const auto& [name, value] : texts.env)
    plan.environment.push_back(name + "=" + value);
  std::optional<std::string_view> search_path;
  for (const auto& [name, value] : texts.env) {
    if (name == "PATH") {
      search_path = value;
      break;
    }
  }
  plan.program_candidates = child_launch::program_candidates(texts.argv.front(), search_path);
  // No working directory here: the setup enters it once the child is the
  // user, and, with a chroot, inside the new root.
  return plan;
}

}  // namespace

std::expected<void, qv_base::ErrorChain> authorize_sandbox_launch(
    std::uint32_t uid, std::uint32_t gid, std::optional<PeerCredentials> peer,
    const GroupLookup& groups_of) {
  if (!peer && uid != qv_platform::effective_uid()) {
    return std::unexpected(
        qv_base::ErrorChain("LaunchQuorvelFsSandbox refused: peer credentials unavailable and "
                            "requested uid " +
                            std::to_string(uid) + " does not match daemon euid " +
                            std::to_string(qv_platform::effective_uid())));
  }
  return authorize_requester_identity(
      {.subject = "LaunchQuorvelFsSandbox", .action = "request execution", .preposition = "as"},
      {.uid = uid, .gid = gid}, peer, groups_of);
}

std::uint64_t sandbox_timeout_secs(const char* value) {
  if (value == nullptr)
    return kDefaultSandboxTimeoutSecs;
  return qv_base::parse_unsigned_decimal<std::uint64_t>(value).value_or(kDefaultSandboxTimeoutSecs);
}

asio::awaitable<Response> launch_quorvelfs_sandbox(types::MacosLaunchRequest request,
                                                   const ReceivedFdGuard& received,
                                                   ActiveSessionsHandle sessions,
                                                   LaunchRequester requester,
                                                   std::shared_ptr<PathLookupLanes> lookups,
                                                   SandboxWatchTiming timing,
                                                   ChildStartTiming start_timing) {
  const EntriesFreedOffLoop freed(request);
  const DecodedArgumentSizes sizes(request.argv, request.env);
  if (auto refusal = oversize_launch_environment(sizes))
    co_return types::error_reply(*std::move(refusal));
  if (auto refusal =
          oversize_arguments("LaunchQuorvelFsSandbox", sizes, qv_platform::exec_limits()))
    co_return types::error_reply(*std::move(refusal));
  if (auto refusal = oversize_path_lists(request))
    co_return types::error_reply(*std::move(refusal));
  const auto started = std::chrono::steady_clock::now();
  const auto log = TrampolineLog::open(trampoline_log_path());
  const std::uint64_t timeout =
      sandbox_timeout_secs(std::getenv(std::string(kSandboxTimeoutVariable).c_str()));

  // A peer's environment of tens of thousands of entries takes a good part
  // of a second to check and to make the child's of, and as long again to
  // free: all of it on a thread, the request's own entries included, which
  // nothing later reads.
  struct Converted {
    LaunchTexts texts;
    child_launch::ChildPlan plan;
  };
  auto worked_out =
      co_await operations::run_blocking_task<std::expected<Converted, qv_base::ErrorChain>>(
          [&request]() -> std::expected<Converted, qv_base::ErrorChain> {
            qv_platform::give_way_to_other_threads();
            auto converted = texts_of(request);
            decltype(request.argv)().swap(request.argv);
            decltype(request.env)().swap(request.env);
            if (!converted)
              return std::unexpected(converted.error());
            Converted done{.texts = *std::move(converted), .plan = {}};
            done.plan = plan_for(done.texts);
            done.texts.env_count = done.texts.env.size();
            done.texts.path = path_value(done.texts);
            decltype(done.texts.env)().swap(done.texts.env);
            return done;
          });
  if (!worked_out)
    co_return types::error_reply("failed to spawn: " + worked_out.error().with_causes());
  if (!*worked_out)
    co_return types::error_reply(worked_out->error());
  LaunchTexts texts = std::move((*worked_out)->texts);
  child_launch::ChildPlan plan = std::move((*worked_out)->plan);

  const bool changes_root = request.apply_chroot && !texts.chroot.empty();
  const ChrootUsers chroot_users{.launching_uid = request.uid,
                                 .requester_uid = requester.identity.effective_uid,
                                 .requester_gid = requester.identity.effective_gid};
  // Held from its check until the child has entered it.
  std::optional<CheckedChroot> checked_chroot;
  if (changes_root) {
    // The peer names the path and may stall its lookup for as long as it
    // likes (a directory of its own FUSE mount, a lock held along the way):
    // only this request waits for it, never the daemon's runtime thread.
    // The work holds copies, as it may outlive the request if the runtime
    // stops.
    std::function<std::expected<CheckedChroot, qv_base::ErrorChain>()> hold =
        [path = texts.chroot, chroot_users] { return hold_chroot_directory(path, chroot_users); };
    auto held = co_await look_up_off_loop(lookups, requester.identity, std::move(hold));
    std::expected<CheckedChroot, qv_base::ErrorChain> checked =
        held ? *std::move(held) : std::unexpected(held.error());
    if (!checked) {
      QV_WARN(log_targets::kServer, "Rejected sandbox launch request: unsafe chroot path",
              {"operation", "launch_quorvelfs_sandbox_chroot_denied"},
              {"chroot_path", texts.chroot}, {"reason", checked.error().with_causes()});
      co_return types::error_reply("invalid chroot path: " + checked.error().with_causes());
    }
    texts.chroot = checked->canonical.string();
    checked_chroot = *std::move(checked);
  }
  log_request(*log, request, texts, timeout);

  const auto received_numbers = received.numbers();
  auto stdio = prepare_sandbox_stdio({.stdio_mode = request.stdio_mode,
                                      .fd_count = request.fd_count,
                                      .received = received_numbers,
                                      .has_session = !request.session_socket.empty()},
                                     *log);
  if (!stdio)
    co_return types::error_reply(stdio.error());
  stdio->closer = received.sender();

  plan.standard_streams = stdio->child_streams();

  // The child's lines reach the log through the daemon, which appends them
  // once the spawn is over: the child never writes the file itself. The
  // pipe never blocks the child; a line that does not fit is lost.
  auto child_lines = qv_platform::posix_host_calls()->pipe2(O_CLOEXEC | O_NONBLOCK);
  if (!child_lines)
    co_return types::error_reply("failed to spawn: " + child_lines.error().text());

  // Everything the child needs is made here, before the fork.
  ChildSetupValues values;
  values.log_fd = child_lines->write.get();
  values.workdir = texts.workdir.find('\0') == std::string::npos ? texts.workdir : "/";
  values.uid = request.uid;
  values.gid = request.gid;
  values.groups = groups_for(request.uid, request.gid);
  // The child writes these before its program runs, where nothing can
  // shorten or redact them any more.
  values.workdir_display = trampoline_field(values.workdir);
  if (changes_root) {
    if (texts.chroot.find('\0') != std::string::npos)
      co_return types::error_reply("invalid chroot path");
    values.chroot = ChildChroot{.directory_fd = checked_chroot->directory.fd.get(),
                                .path_bytes = texts.chroot.size(),
                                .display = trampoline_field(texts.chroot)};
  }
  // The setup and the sandbox call it points at live as long as the thread
  // that creates the child needs them.
  const auto owned = std::make_shared<OwnedSetup>();
  if (request.apply_seatbelt) {
    auto profile = profile_options(request, texts).build();
    if (!profile)
      co_return types::error_reply(profile.error().display());
    auto prepared = macos::prepare_profile(*std::move(profile));
    if (!prepared)
      co_return types::error_reply(prepared.error().display());
    auto init = qv_platform::sandbox::JournalSandboxInit::from_environment();
    if (!init)
      co_return types::error_reply("failed to spawn: " + init.error().with_causes());
    owned->sandbox_init = *std::move(init);
    values.profile = *std::move(prepared);
    values.sandbox = &*owned->sandbox_init;
  }
  owned->setup.emplace(std::move(values));

  const auto spawn_started = std::chrono::steady_clock::now();
  const auto pid = co_await start_child(
      std::move(plan), std::shared_ptr<const SandboxChildSetup>(owned, &*owned->setup),
      start_timing, lookups, requester.identity.effective_uid);
  // The child has its copies; the daemon's must go, or a terminal or pipe
  // would never report the child's end.
  stdio->close_child_copies();
  // The child has run its program or ended: nobody writes the pipe any more.
  child_lines->write.reset();
  log->append_child_lines(read_what_was_written(child_lines->read.get()));
  if (!pid) {
    const std::string error = pid.error().text();
    log->append("launch failed at spawn: " + error);
    co_return types::error_reply("failed to spawn: " + error);
  }
  const std::string spawn_ms = three_decimals(
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - spawn_started)
          .count());
  auto connect_as = session_socket_identity(requester, qv_platform::effective_uid());
  sessions->register_session(
      static_cast<std::uint32_t>(*pid),
      changes_root ? std::optional(ChrootToTrack{.chroot = *std::move(checked_chroot),
                                                 .requester_uid = chroot_users.requester_uid})
                   : std::nullopt,
      std::move(requester.slot));
  log->append_stamped("spawned child pid=" + std::to_string(*pid) +
                      " argv0=" + trampoline_field(texts.argv.front()) +
                      " workdir=" + trampoline_field(texts.workdir) + " chroot=" +
                      trampoline_field(texts.chroot) + " uid=" + std::to_string(request.uid) +
                      " gid=" + std::to_string(request.gid) + " spawn_time=" + spawn_ms + "ms");
  QV_INFO(log_targets::kServer, "Sandboxed child process spawned", {"operation", "sandbox_spawn"},
          {"pid", *pid}, {"command", texts.argv.front()}, {"chroot", texts.chroot},
          {"uid", request.uid}, {"gid", request.gid}, {"stdio_mode", request.stdio_mode},
          {"session_socket", texts.session_socket}, {"spawn_time_ms", spawn_ms});

  // Named before the call: a braced temporary as a coroutine argument is
  // miscompiled by g++ 12.
  StartedSandboxChild child{.pid = *pid,
                            .io = std::move(stdio->relayed),
                            .has_session = !request.session_socket.empty(),
                            .session_socket = texts.session_socket,
                            .connect_as = std::move(connect_as),
                            .log = log,
                            .started = started,
                            .timeout_secs = timeout,
                            .sessions = std::move(sessions)};
  asio::co_spawn(co_await asio::this_coro::executor, run_sandbox_session(std::move(child), timing),
                 asio::detached);
  co_return types::response::SandboxLaunched{types::SandboxLaunchedData{
      .code = 0, .text_a = {}, .text_b = {}, .stdio_mode = request.stdio_mode}};
}

}  // namespace qv_fs_snapshots_daemon::server
