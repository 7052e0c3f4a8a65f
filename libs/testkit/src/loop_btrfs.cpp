#include "qv_testkit/loop_btrfs.hpp"

#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "qv_proc_contain/bounded_output.hpp"

namespace qv_testkit {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kImageBytes = std::uintmax_t{256} << 20;
// Only a hang guard: a loop device or a mount that never answers fails the
// set-up instead of stalling the test run.
constexpr auto kToolLimit = std::chrono::seconds(60);

std::string run_tool(const std::string& program, const std::vector<std::string>& args) {
  using namespace qv_proc_contain;
  auto output = bounded_output::probe_output(Command(program).args(args), kToolLimit);
  if (!output)
    throw std::runtime_error(output.error().to_string());
  if (!WIFEXITED(output->status) || WEXITSTATUS(output->status) != 0)
    throw std::runtime_error(program + " failed: " + output->standard_error);
  return output->standard_output;
}

std::string without_trailing_newlines(std::string text) {
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

}  // namespace

LoopBtrfs::LoopBtrfs(BtrfsQuotas quotas) {
  try {
    const fs::path image = scratch_.path() / "volume.img";
    std::ofstream(image).close();
    fs::resize_file(image, kImageBytes);  // sparse
    device_ = without_trailing_newlines(run_tool("losetup", {"--find", "--show", image.string()}));
    run_tool("mkfs.btrfs", {"-q", device_});
    fs::create_directory(mount_point());
    run_tool("mount", {device_, mount_point().string()});
    mounted_ = true;
    if (quotas == BtrfsQuotas::on)
      btrfs({"quota", "enable", mount_point().string()});
  } catch (...) {
    // The destructor does not run for a half-built volume; its device and
    // mount must not outlive the failure.
    release();
    throw;
  }
}

LoopBtrfs::~LoopBtrfs() {
  release();
}

void LoopBtrfs::release() noexcept {
  try {
    if (mounted_) {
      try {
        run_tool("umount", {mount_point().string()});
      } catch (const std::exception&) {
        // Busy: a process the test started, such as a daemon on its way out,
        // still holds a directory in it. Detached now, the file system goes
        // when that process lets go, and the device with it.
        run_tool("umount", {"--lazy", mount_point().string()});
      }
    }
    mounted_ = false;
    if (!device_.empty())
      run_tool("losetup", {"-d", device_});
    device_.clear();
  } catch (const std::exception&) {
    // The machine keeps a stray loop device; nothing a test can do now.
  }
}

fs::path LoopBtrfs::mount_point() const {
  return scratch_.path() / "mnt";
}

fs::path LoopBtrfs::create_subvolume(std::string_view relative) const {
  const fs::path path = mount_point() / relative;
  btrfs({"subvolume", "create", path.string()});
  return path;
}

std::string LoopBtrfs::btrfs(const std::vector<std::string>& args) const {
  return run_tool("btrfs", args);
}

}  // namespace qv_testkit
