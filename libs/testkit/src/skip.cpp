/*
 * Probes the machine for what a test needs. Each probe returns nothing when the need is met and
 * otherwise a phrase naming the first thing lacking, which the caller can show as its reason. The
 * probes build on one another: btrfs asks for loop devices first, and those ask for root. Programs
 * are searched for along PATH but not run.
 */
#include "qv_testkit/skip.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "qv_base/unique_fd.hpp"

namespace qv_testkit {

// With PATH "/usr/bin::/bin" the candidates are /usr/bin/NAME, ./NAME and /bin/NAME, in that
// order, and the first hit wins.
std::optional<std::filesystem::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr)
    return std::nullopt;
  std::string_view rest = path;
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // An empty entry means the current directory, as in execvp.
    const std::filesystem::path candidate =
        std::filesystem::path(entry.empty() ? "." : std::string(entry)) / name;
    // X_OK also holds for a directory that may be searched, so a directory of the same name has to
    // be ruled out separately.
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) {
      return candidate;
    }
    if (colon == std::string_view::npos)
      return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<std::string> missing_root() {
  if (::geteuid() != 0)
    return "needs root (running as uid " + std::to_string(::geteuid()) + ")";
  return std::nullopt;
}

std::optional<std::string> missing_loop_devices() {
  if (auto reason = missing_root())
    return "loop devices " + *reason;
  if (!std::filesystem::exists("/dev/loop-control"))
    return "no /dev/loop-control on this machine";
  if (!find_program("losetup"))
    return "losetup is not on PATH";
  return std::nullopt;
}

std::optional<std::string> missing_btrfs() {
  if (auto reason = missing_loop_devices())
    return reason;
  for (const char* tool : {"mkfs.btrfs", "btrfs"}) {
    if (!find_program(tool))
      return std::string(tool) + " is not installed (btrfs-progs)";
  }
  return std::nullopt;
}

std::optional<std::string> missing_fuse() {
  // Opening the device tests its permissions as well as its presence; the descriptor closes again
  // on return.
  const qv_base::UniqueFd fuse(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
  if (!fuse)
    return "cannot open /dev/fuse for reading and writing";
  if (!find_program("fusermount3"))
    return "fusermount3 is not on PATH";
  return std::nullopt;
}

std::optional<std::string> missing_display() {
  const char* display = std::getenv("DISPLAY");
  // An empty DISPLAY counts as unset.
  if (display != nullptr && *display != '\0')
    return std::nullopt;
  if (find_program("Xvfb"))
    return std::nullopt;
  return "no DISPLAY set and Xvfb is not on PATH";
}

}  // namespace qv_testkit
