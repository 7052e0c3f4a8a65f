#pragma once
// The mount program serving a fresh volume in a child process, for the
// tests that run real tools on a mount; and a shell for those tools.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "program_process.hpp"
#include "quorvelfs_fskit/mount_command.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_platform/mount_table.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_fskit::testing {

inline constexpr std::string_view kServingLine = "quorvelfs: serving";

struct ShellResult {
  int status = -1;     // the exit status, or -1 when the shell did not exit
  std::string output;  // standard output and standard error together
};

// Runs `command` with /bin/sh and collects what it prints.
inline ShellResult shell(const std::string& command) {
  ShellResult result;
  FILE* pipe = ::popen(("(" + command + ") 2>&1").c_str(), "r");
  if (pipe == nullptr)
    return result;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.output.append(buffer, got);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// `text` quoted for the shell.
inline std::string sh_quoted(const std::filesystem::path& path) {
  std::string quoted = "'";
  for (const char c : path.string())
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string kind_name(VolumeKind kind) {
  return kind == VolumeKind::offloaded ? "Offloaded" : "InMemory";
}

// `quorvelfs mount` of a fresh volume of `kind` at `<scratch>/mnt`, stopped
// with SIGINT when the owner goes; the stop must end with status 0 and
// leave nothing mounted. A `launcher` (`prlimit --nofile=...`) runs the
// program when given.
class ServedVolume {
 public:
  explicit ServedVolume(VolumeKind kind, std::vector<std::string> extra = {},
                        std::vector<std::string> launcher = {}) {
    std::filesystem::create_directory(mount_point());
    std::vector<std::string> argv = std::move(launcher);
    argv.insert(argv.end(), {QV_QUORVELFS_PROGRAM, "mount", "--size", "1G"});
    if (kind == VolumeKind::offloaded)
      argv.push_back("--offloaded");
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(mount_point().string());
    program_.emplace(std::move(argv), StandardError::inherited);
    serving_ = program_->read_until(kServingLine);
  }
  ServedVolume(const ServedVolume&) = delete;
  ServedVolume& operator=(const ServedVolume&) = delete;
  ~ServedVolume() {
    if (!serving_)
      return;
    program_->signal(SIGINT);
    const int status = program_->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(qv_platform::is_mount_root(*qv_platform::posix_host_calls(), mount_point()), false);
  }

  // Whether the program said it serves; its output so far otherwise.
  [[nodiscard]] bool serving() const noexcept { return serving_; }
  [[nodiscard]] std::string output() const { return program_->seen(); }
  [[nodiscard]] std::filesystem::path mount_point() const { return dir_.path() / "mnt"; }
  // Host-side scratch space beside the mount point.
  [[nodiscard]] std::filesystem::path scratch() const { return dir_.path(); }

 private:
  qv_testkit::TempDir dir_{"quorvelfs-served"};
  std::optional<ProgramProcess> program_;
  bool serving_ = false;
};

}  // namespace quorvelfs_fskit::testing
