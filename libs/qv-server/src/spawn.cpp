/*
 * Starts a detached child process from a prepared command line and environment. The stderr log is
 * found by scanning that same command line, and is opened before the command is built, so a log
 * that cannot be opened stops the spawn. The child's environment is assembled from an empty one,
 * with session shim variables filtered out of both sources. Failures come back as error chains,
 * and success hands the child to the caller.
 */
#include "qv_server/spawn.hpp"

#include <fcntl.h>

#include <filesystem>

#include "qv_core/session_shim_environment.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_proc_contain/command.hpp"

namespace qv_server::spawn {
namespace {

using environment::EnvList;
using environment::EnvVar;

std::error_code os_error(const qv_platform::HostError& error) {
  return {error.code, std::system_category()};
}

// The log the child's standard error is appended to; an invalid descriptor
// means the null device.
std::expected<qv_base::UniqueFd, qv_base::ErrorChain> open_stderr_log(
    const std::optional<std::string>& log_path) {
  if (!log_path)
    return qv_base::UniqueFd{};
  const std::filesystem::path log(*log_path);
  // A bare file name such as `server.log` has an empty parent, and there is nothing to create for
  // it. Directories that already exist are not an error.
  if (const auto parent = log.parent_path(); !parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error)
      return std::unexpected(
          qv_base::ErrorChain::from_os("creating daemon log parent " + parent.string(), error));
  }
  // O_APPEND keeps what earlier runs wrote and puts each write at the current end, even when
  // several processes share the log. O_CLOEXEC keeps this descriptor itself from leaking through
  // an exec.
  auto file =
      qv_platform::posix_host_calls()->open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (!file)
    return std::unexpected(qv_base::ErrorChain::from_os("opening daemon stderr log " + log.string(),
                                                        os_error(file.error())));
  return *std::move(file);
}

}  // namespace

EnvList sanitized_detached_daemon_env(const EnvList& base, const EnvList& given) {
  EnvList kept;
  // Base entries come first and given ones after them. A name present in both lists is kept twice,
  // so this order must not change.
  for (const EnvList* list : {&base, &given}) {
    for (const EnvVar& var : *list) {
      if (!qv_core::session_shim_environment::is_session_shim_variable(var.name))
        kept.push_back(var);
    }
  }
  return kept;
}

std::optional<std::string> log_file_argument(const std::vector<std::string>& command_line) {
  // Stopping one short of the end means a trailing `--log-file` without a value yields nothing, as
  // does an empty command line. The first match wins, and the `--log-file=path` form is not
  // recognised.
  for (std::size_t index = 0; index + 1 < command_line.size(); ++index) {
    if (command_line[index] == "--log-file")
      return command_line[index + 1];
  }
  return std::nullopt;
}

std::expected<qv_proc_contain::Child, qv_base::ErrorChain> spawn_detached_inner(
    const PreparedSpawn& prepared, std::span<const int> inherited_fds) {
  if (prepared.command_line.empty())
    return std::unexpected(
        qv_base::ErrorChain("spawn_detached requires at least the program path as the first arg"));
  // Held until the child has its copy; closed on every path.
  const auto log = open_stderr_log(log_file_argument(prepared.command_line));
  if (!log)
    return std::unexpected(log.error());

  qv_proc_contain::Command command(prepared.command_line.front());
  command.args({prepared.command_line.begin() + 1, prepared.command_line.end()});
  // The child's environment is built here in full, so that a shim variable
  // of this process cannot slip through by inheritance.
  command.env_clear();
  // For a spawn from the current build, prepared.environment is the whole environment. Otherwise
  // the variables of this process go in first.
  const EnvList base =
      prepared.from_current_build() ? EnvList{} : environment::process_environment();
  for (EnvVar& var : sanitized_detached_daemon_env(base, prepared.environment))
    command.env(std::move(var.name), std::move(var.value));
  command.set_stdin(qv_proc_contain::Stdio::Null).set_stdout(qv_proc_contain::Stdio::Null);
  if (log->valid())
    command.redirect_stderr(log->get());
  else
    command.set_stderr(qv_proc_contain::Stdio::Null);
  command.new_session().inherit_only({inherited_fds.begin(), inherited_fds.end()});

  auto child = command.spawn();
  if (!child)
    return std::unexpected(
        qv_base::ErrorChain::from_os(std::string(kSpawnChildFailure), child.error()));
  return *std::move(child);
}

}  // namespace qv_server::spawn
