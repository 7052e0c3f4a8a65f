/*
 * Lets tests hold up a launch and look at the child processes through /proc. One part builds
 * launch requests and the reply frame expected for them; another sends a launch whose error stream
 * is a full pipe, so that a blocking write to it waits until the test reads. The rest finds the
 * children of a process by uid and reads their command names.
 */
#include "child_start_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <utility>

#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/pipe.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {

namespace {

// The first number after "{field}:" in /proc/{pid}/status.
std::optional<long> proc_status_number(pid_t pid, std::string_view field) {
  // A process that is gone has no status file, so the loop reads nothing and the result is
  // nullopt.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The Uid line holds several numbers, and stol stops after the first, the real uid.
    if (line.starts_with(std::string(field) + ":"))
      return std::stol(line.substr(field.size() + 1));
  }
  return std::nullopt;
}

}  // namespace

types::MacosLaunchRequest passing_streams(types::MacosLaunchRequest launch) {
  launch.stdio_mode = types::stdio_mode::kPassedDescriptors;
  launch.fd_count = 3;
  return launch;
}

std::string launched_reply(const types::MacosLaunchRequest& launch) {
  return testing::reply_frame(types::response::SandboxLaunched{
      {.code = 0, .text_a = {}, .text_b = {}, .stdio_mode = launch.stdio_mode}});
}

std::optional<HeldUpLaunch> send_held_up_launch(const std::filesystem::path& socket,
                                                std::string_view frame) {
  qv_testkit::Pipe err = qv_testkit::make_pipe();
  const std::string page(4096, '-');
  // Cut to 4096 bytes and filled, the pipe has no room for another byte. A system that rounds the
  // size up to more gives nullopt.
  if (::fcntl(err.write_end.get(), F_SETPIPE_SZ, 4096) != 4096 ||
      ::write(err.write_end.get(), page.data(), page.size()) != 4096)
    return std::nullopt;
  const qv_base::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  const int streams[] = {null.get(), null.get(), err.write_end.get()};
  return HeldUpLaunch{.connection = send_with_descriptors(socket, frame, streams),
                      .error_reader = std::move(err.read_end)};
}

std::vector<pid_t> children_running_as(pid_t parent, uid_t uid) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const pid_t pid = std::stoi(name);
    // A process that ended since the listing gives nullopt, which equals no number, so it is
    // skipped.
    if (proc_status_number(pid, "PPid") == parent && proc_status_number(pid, "Uid") == uid)
      children.push_back(pid);
  }
  return children;
}

std::string command_name(pid_t pid) {
  // The kernel cuts this name to 15 characters and ends it with a newline.
  return qv_testkit::read_file("/proc/" + std::to_string(pid) + "/comm");
}

}  // namespace qv_fs_snapshots_daemon::peer_testing
