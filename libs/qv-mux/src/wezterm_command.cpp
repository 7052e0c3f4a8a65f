// How every "wezterm" command is built and run: the socket and private
// runtime directory its child gets, and a run to completion.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "qv_base/utf8.hpp"
#include "qv_mux/environment.hpp"
#include "qv_mux/wezterm.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_trace/trace.hpp"
#include "wezterm_cli.hpp"

namespace qv_mux::wezterm {
namespace {

using internal::kTarget;

// A variable that is set and not empty, whatever its encoding: a path need
// not be UTF-8.
std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  // Checking the first character keeps a variable set to "" on the same path as an unset one, so
  // resolve_wezterm_process_runtime_dir() never builds a path from empty text.
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  return std::string(value);
}

std::string path_text(const std::filesystem::path& path) {
  return qv_base::utf8_lossy(path.native());
}

// Mode 0700 however the umask shaped the directory: the socket inside is
// how anyone drives the terminal.
std::error_code restrict_to_owner(const std::filesystem::path& dir) {
  // AT_FDCWD makes a relative directory resolve against the current working directory, as
  // create_directories() does for the same path.
  const auto changed = qv_platform::posix_host_calls()->fchmodat(AT_FDCWD, dir, S_IRWXU, 0);
  if (!changed)
    return {changed.error().code, std::generic_category()};
  return {};
}

}  // namespace

// WEZTERM_TEST_RUNTIME_DIR wins and is returned as it stands, neither created nor given a mode
// here. Otherwise a directory per process is made under the root: root /tmp/qv and pid 4321 give
// /tmp/qv/process-4321. With neither variable set, or when creation or the mode change fails,
// there is no directory.
std::optional<std::filesystem::path> resolve_wezterm_process_runtime_dir() {
  if (auto dir = non_empty_env("WEZTERM_TEST_RUNTIME_DIR"))
    return std::filesystem::path(std::move(*dir));
  const auto root = non_empty_env("WEZTERM_TEST_RUNTIME_ROOT");
  if (!root)
    return std::nullopt;

  const std::filesystem::path dir =
      std::filesystem::path(*root) /
      ("process-" + std::to_string(*qv_platform::posix_host_calls()->getpid()));
  std::error_code error;
  // An existing directory is no error here, which matters because each wezterm_command() call
  // comes through this code again.
  std::filesystem::create_directories(dir, error);
  if (error) {
    QV_WARN(kTarget, "failed to create private WezTerm process runtime", {"path", path_text(dir)},
            {"error", error.message()});
    return std::nullopt;
  }
  if (const std::error_code secured = restrict_to_owner(dir)) {
    QV_WARN(kTarget, "failed to secure private WezTerm process runtime", {"path", path_text(dir)},
            {"error", secured.message()});
    return std::nullopt;
  }
  return dir;
}

// The order decides which server is reached: the test socket first, then srv.sock in the process
// directory, and the inherited WEZTERM_UNIX_SOCKET only when neither exists.
std::optional<std::string> resolve_wezterm_socket_path() {
  if (const auto socket = utils::present_env("WEZTERM_TEST_UNIX_SOCKET"))
    return std::string(*socket);
  if (const auto dir = resolve_wezterm_process_runtime_dir())
    return path_text(*dir / "srv.sock");
  if (const auto socket = utils::present_env("WEZTERM_UNIX_SOCKET"))
    return std::string(*socket);
  return std::nullopt;
}

qv_proc_contain::Command wezterm_command() {
  qv_proc_contain::Command command("wezterm");
  if (auto socket = resolve_wezterm_socket_path())
    command.env("WEZTERM_UNIX_SOCKET", std::move(*socket));
  // Resolved again rather than taken from the socket path, since the socket may have come from a
  // variable that says nothing about a runtime directory. A path that is not UTF-8 is left out
  // instead of being passed on altered.
  if (const auto dir = resolve_wezterm_process_runtime_dir();
      dir && qv_base::is_valid_utf8(dir->native()))
    command.env("XDG_RUNTIME_DIR", dir->native());
  return command;
}

namespace internal {

// Several heads end in an option that still lacks its value, so the first element of `rest` must
// be that value: kActivateTab with {"7"} ends in "--tab-id" "7".
qv_proc_contain::Command cli_command(heads::Head head, const std::vector<std::string>& rest) {
  qv_proc_contain::Command command = wezterm_command();
  for (const std::string_view word : head)
    command.arg(std::string(word));
  command.args(rest);
  return command;
}

}  // namespace internal
}  // namespace qv_mux::wezterm
