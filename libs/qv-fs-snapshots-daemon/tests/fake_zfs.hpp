#pragma once
// A stateful fake `zfs` for tests, since ZFS cannot run here. It keeps a
// small pool in files: datasets, snapshots and clones with their origins,
// user properties (locally set, inherited from a parent, or with a source a
// test plants, such as "default"), mountpoints and the mounted state, and
// answers the subcommands the daemon uses with the real tool's words:
//
//   get [-H] [-p] -o fields props names...    list [-H] [-p] [-r] [-t type] [-o fields] names...
//   set prop=value name                       mount name / unmount name
//   create [-o prop=value]... name            snapshot [-o prop=value]... name@snap
//   clone [-o prop=value]... name@snap name   destroy name
//
// A missing target answers "cannot open '{name}': dataset does not exist"
// with exit status 1. Mounting only records the state: the mountpoint is a
// directory of the test's choosing (usually in its TempDir). A dataset
// without a mountpoint of its own inherits its nearest ancestor's, extended
// by the rest of its name ("none" and "legacy" unchanged), else "/{name}".
// A created or cloned file system is mounted, its directory made, unless
// its mountpoint is "none" or "legacy" or canmount is off.
//
//   FakeZfs zfs(bin);
//   zfs.add_dataset("pool/ws", {.mountpoint = dir / "ws", .mounted = true});
//   zfs.set_property("pool/ws", "qv:owner", "alice");
//   ... run the code under test with bin on PATH ...
//   EXPECT_FALSE(zfs.exists("pool/ws"));
//
// Rules and replies queued on tool() answer before the script, for an
// output the pool cannot produce or a command that fails:
//
//   zfs.tool().on("destroy *", {.err = "cannot destroy: busy\n", .exit_status = 1});

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv_testkit/fake_tool.hpp"

namespace qv_fs_snapshots_daemon::testing {

struct FakeDatasetOptions {
  std::optional<std::filesystem::path> mountpoint = {};  // default: "/" + name
  bool mounted = false;
  std::optional<std::string> origin = {};  // a clone's snapshot
};

class FakeZfs {
 public:
  explicit FakeZfs(qv_testkit::FakeBin& bin);

  FakeZfs& add_dataset(const std::string& name, const FakeDatasetOptions& options = {});
  FakeZfs& add_snapshot(const std::string& name, std::uint64_t used = 0,
                        std::uint64_t referenced = 0);
  // `source` "local" sets the property; any other source plants the value
  // with that source text, as a received or default value would show.
  FakeZfs& set_property(const std::string& name, const std::string& property,
                        const std::string& value, const std::string& source = "local");
  FakeZfs& remove_property(const std::string& name, const std::string& property);
  FakeZfs& set_mounted(const std::string& name, bool mounted);
  FakeZfs& set_mountpoint(const std::string& name, const std::string& mountpoint);

  [[nodiscard]] bool exists(const std::string& name) const;
  [[nodiscard]] bool is_mounted(const std::string& name) const;
  // The locally set value, or nullopt.
  [[nodiscard]] std::optional<std::string> local_property(const std::string& name,
                                                          const std::string& property) const;

  // The arguments of every call so far, oldest first.
  [[nodiscard]] std::vector<std::vector<std::string>> calls() const;
  // How many calls began with `subcommand`.
  [[nodiscard]] std::size_t count(const std::string& subcommand) const;

  [[nodiscard]] qv_testkit::FakeTool& tool() noexcept { return *tool_; }

 private:
  [[nodiscard]] std::filesystem::path entry(const std::string& name) const;
  void write(const std::string& name, const std::string& file, const std::string& value);

  qv_testkit::FakeTool* tool_;
  std::filesystem::path state_;
};

}  // namespace qv_fs_snapshots_daemon::testing
