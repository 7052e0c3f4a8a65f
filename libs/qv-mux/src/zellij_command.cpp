// How every "zellij" command is built and run: its socket directory, its
// time-out, and how a run that fails becomes a MuxError.

#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <utility>
#include <variant>

#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_mux/environment.hpp"
#include "qv_mux/zellij_session.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_trace/trace.hpp"
#include "zellij_words.hpp"

namespace qv_mux::zellij {
namespace {

using internal::kBackendId;
using internal::kTarget;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using utils::CommandOutput;
using utils::TimedCommandError;
namespace fs = std::filesystem;

// Builds zellij command lines, runs them under a time-out and turns failed runs into MuxError
// values. There are two routes: session_action_output takes the words of an action as they are,
// while internal::run fills a CommandLine from a set of Values. Both go through zellij_command,
// which applies the socket directory, and then through zellij_output_with_timeout. A nonzero exit
// status is not an error on either route until a caller judges it, as session_action does.
constexpr std::uint64_t kDefaultTimeoutSecs = 30;
constexpr std::string_view kIsolatedDirPrefix = "/tmp/zt-nx-";

std::string path_text(const fs::path& path) {
  return qv_base::utf8_lossy(path.native());
}

std::string trimmed_text(std::string_view bytes) {
  return std::string(qv_base::trim_unicode(qv_base::utf8_lossy(bytes)));
}

MuxError unusable_dir(const fs::path& dir, std::string_view why) {
  return MuxError::configuration_error("cannot use the isolated zellij socket directory " +
                                       path_text(dir) + ": " + std::string(why));
}

// The directory lies in the shared temporary directory under a name anyone
// can predict: whoever controls it can reach every session started there.
// It must therefore be a real directory of ours that only we can enter.
MuxResult<void> make_private_dir(const fs::path& dir) {
  qv_platform::HostCalls& host = *qv_platform::posix_host_calls();
  // An existing entry is accepted at this point because later calls in the same process find the
  // directory made by the first one. What that entry really is gets checked below.
  if (auto made = host.mkdir(dir, S_IRWXU); !made && made.error().code != EEXIST)
    return std::unexpected(unusable_dir(dir, made.error().text()));

  // lstat describes the entry itself. With stat, a symbolic link would show the type and owner of
  // its target, and the link test below could never match.
  const auto info = host.lstat(dir);
  if (!info)
    return std::unexpected(unusable_dir(dir, info.error().text()));
  if (S_ISLNK(info->st_mode))
    return std::unexpected(unusable_dir(dir, "it is a symbolic link"));
  if (!S_ISDIR(info->st_mode))
    return std::unexpected(unusable_dir(dir, "it is not a directory"));
  const auto own_uid = host.geteuid();
  if (!own_uid)
    return std::unexpected(unusable_dir(dir, own_uid.error().text()));
  // The effective user is compared, as that is the identity under which this process creates
  // files.
  if (info->st_uid != *own_uid)
    return std::unexpected(unusable_dir(dir, "it belongs to another user"));
  // Ours, but perhaps made by an older build that left it open to all.
  if ((info->st_mode & 07777) != S_IRWXU) {
    // The mask includes the setuid, setgid and sticky bits, so 0755 and 02700 both lead here, and
    // both become 0700. A umask that removes owner bits from the mkdir above has the same effect:
    // 0200 would leave 0500.
    if (auto tightened = host.fchmodat(qv_platform::kCurrentDirectory, dir, S_IRWXU, 0);
        !tightened) {
      return std::unexpected(unusable_dir(dir, tightened.error().text()));
    }
  }
  return {};
}

}  // namespace

std::uint64_t zellij_command_timeout() {
  return utils::timeout_secs_from_env("QV_ZELLIJ_COMMAND_TIMEOUT_SECS", kDefaultTimeoutSecs);
}

MuxResult<std::optional<fs::path>> resolve_zellij_socket_dir() {
  // An explicitly named directory is used as it stands and takes precedence over everything below;
  // only the derived directory goes through make_private_dir.
  if (const auto dir = utils::present_env("ZELLIJ_TEST_SOCKET_DIR"))
    return fs::path(*dir);
  // An empty result is not a failure: it tells zellij_command to leave ZELLIJ_SOCKET_DIR alone.
  if (!utils::present_env("NEXTEST"))
    return std::nullopt;

  const auto pid = qv_platform::posix_host_calls()->getpid();
  if (!pid)
    return std::unexpected(MuxError::other(pid.error().text()));
  // The process id keeps concurrent test processes apart, while all calls within one process agree
  // on the directory: process 4242 always gets "/tmp/zt-nx-4242". Commands that used different
  // directories would not see each other's sessions.
  const fs::path dir = std::string(kIsolatedDirPrefix) + std::to_string(*pid);
  QV_WARN(kTarget,
          "zellij socket requested under NEXTEST without ZELLIJ_TEST_SOCKET_DIR; using an "
          "isolated socket directory so that the user's own sessions are never touched",
          {"dir", path_text(dir)});
  QV_TRY(make_private_dir(dir));
  return dir;
}

MuxResult<qv_proc_contain::Command> zellij_command(std::span<const std::string> args,
                                                   std::span<const qv_mux_core::EnvVar> env) {
  qv_proc_contain::Command command("zellij");
  for (const std::string& arg : args)
    command.arg(arg);
  // A directory that cannot be resolved or made private ends the function with that error. Running
  // without the override would reach the user's own sessions.
  if (const auto dir = QV_TRY(resolve_zellij_socket_dir()))
    command.env("ZELLIJ_SOCKET_DIR", dir->native());
  for (const auto& [name, value] : env)
    command.env(name, value);
  return command;
}

MuxResult<CommandOutput> zellij_output_with_timeout(qv_proc_contain::Command command,
                                                    std::string_view description,
                                                    std::uint64_t timeout_secs) {
  auto output = utils::command_output_with_timeout(std::move(command), timeout_secs);
  // Success means only that the process finished in time. Its exit status may still be nonzero,
  // and the caller must test it.
  if (output)
    return std::move(*output);

  const TimedCommandError& error = output.error();
  // A missing program is tested first so that it is reported as an unavailable backend and not as
  // the general failure at the end.
  if (error.io_kind() == qv_base::IoErrorKind::NotFound)
    return std::unexpected(MuxError::not_available(kBackendId));
  // Whatever the command printed before the limit goes into the message, since it may show where
  // zellij got stuck.
  if (const auto* timed_out = std::get_if<TimedCommandError::TimedOut>(&error.reason)) {
    return std::unexpected(MuxError::command_failed(
        "zellij " + std::string(description) + " timed out after " + std::to_string(timeout_secs) +
        "s; stdout: " + trimmed_text(timed_out->standard_output) +
        "; stderr: " + trimmed_text(timed_out->standard_error)));
  }
  return std::unexpected(MuxError::other("failed to run zellij " + std::string(description) + ": " +
                                         error.to_string()));
}

// For the session "main" and the words "a" and "b", the command is "zellij --session main action a
// b" and the description is "action a". The description is taken from the first word, so words
// must not be empty.
MuxResult<ActionOutput> session_action_output(std::string_view session,
                                              std::span<const std::string_view> words) {
  assert(!words.empty() && "a session action names at least its action");
  std::vector<std::string> args{"--session", std::string(session), "action"};
  for (const std::string_view word : words)
    args.emplace_back(word);
  std::string description = "action " + std::string(words.front());
  auto command = QV_TRY(zellij_command(args));
  auto output =
      QV_TRY(zellij_output_with_timeout(std::move(command), description, zellij_command_timeout()));
  return ActionOutput{std::move(description), std::move(output)};
}

MuxResult<ActionOutput> session_action_output(std::string_view session,
                                              std::initializer_list<std::string_view> words) {
  // The span borrows the list's array, which lives until this call returns; the result holds
  // strings of its own.
  return session_action_output(session, std::span(words.begin(), words.size()));
}

MuxResult<std::string> session_action(std::string_view session,
                                      std::span<const std::string_view> words) {
  const ActionOutput action = QV_TRY(session_action_output(session, words));
  // A caller sees the same error for a refused action as for a missing zellij. The real reason is
  // kept only in this debug entry; callers that need the status use session_action_output.
  if (action.output.status != 0) {
    QV_DEBUG(kTarget, "zellij action failed; treating it as not available", {"session", session},
             {"action", action.description},
             {"stderr", trimmed_text(action.output.standard_error)});
    return std::unexpected(MuxError::not_available(kBackendId));
  }
  return internal::decoded(action.output.standard_output);
}

MuxResult<std::string> session_action(std::string_view session,
                                      std::initializer_list<std::string_view> words) {
  return session_action(session, std::span(words.begin(), words.size()));
}

namespace internal {

// An empty result has two causes, Value::None and a member that is not set. That is why args
// compares with Value::None before it interprets the answer.
std::optional<std::string_view> Values::of(Value value) const noexcept {
  switch (value) {
    case Value::None:
      return std::nullopt;
    case Value::Session:
      return session;
    case Value::Window:
      return window;
    case Value::Direction:
      return direction;
    case Value::Cwd:
      return cwd;
    case Value::Title:
      return title;
    case Value::Command:
      return command;
    case Value::Text:
      return text;
  }
  return std::nullopt;
}

// Segments are kept or dropped as a whole, in table order. A segment needing Cwd and holding an
// option word and kSlot gives two arguments when cwd is set and none otherwise, so an option never
// appears without its value.
std::vector<std::string> args(const CommandLine& line, const Values& values) {
  std::vector<std::string> filled;
  for (const Segment& segment : line.segments) {
    const auto value = values.of(segment.needs);
    if (segment.needs != Value::None && !value)
      continue;
    if (segment.unless != Value::None && values.of(segment.unless))
      continue;
    for (const std::string_view word : segment.words) {
      // An empty word ends the segment, so unused places after the last word add no arguments. The
      // test looks at the table's word and not at the value: a value that is set but empty is
      // still passed as an argument.
      if (word.empty())
        break;
      // A segment that contains kSlot must name a value in needs; with Value::None there is
      // nothing to dereference.
      filled.emplace_back(word == kSlot ? *value : word);
    }
  }
  return filled;
}

MuxResult<CommandOutput> run(const CommandLine& line, const Values& values,
                             std::span<const qv_mux_core::EnvVar> env) {
  auto command = QV_TRY(zellij_command(args(line, values), env));
  return zellij_output_with_timeout(std::move(command), line.description, zellij_command_timeout());
}

std::string decoded(std::string_view bytes) {
  return qv_base::utf8_lossy(bytes);
}

std::optional<std::string> own_session() {
  // A session name in the environment is how the backend knows that it runs inside zellij.
  if (const auto session = utils::present_env("ZELLIJ_SESSION_NAME"))
    return std::string(*session);
  return std::nullopt;
}

}  // namespace internal
}  // namespace qv_mux::zellij
