// Faults found by driving a mounted volume from outside, each reproduced
// through a real mount with real tools, one row of a table apiece: the
// volume must keep every file, answer as POSIX does and never report a
// failure as success. Each row runs a bash script in a fresh volume served
// by the mount program, over a lower tree when the row makes one, and
// compares everything the script prints. The scripts see $MNT (also their
// working directory), $LOWER, $SCRATCH (beside the mount), $QUORVELFS (the
// mount program), $CTL (quorvelfs-ctl), and the small programs of the rows
// that need one: $DIRECT_WRITE_READERS and $SEEK_AND_LIST. Skipped where
// FUSE, root or a tool is missing. The rows sit in posix_faults_*_rows.cpp,
// grouped by what they try (posix_fault_repro.hpp).

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "posix_fault_repro.hpp"
#include "quorvelfs_fskit/mount_command.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "served_volume.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;

// Runs a command as the unprivileged user "nobody", with no groups.
constexpr const char* kAsNobody =
    "as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\"; }\n"
    // `try LABEL COMMAND...`: whether the command was let through.
    "try() { label=$1; shift; if \"$@\" >/dev/null 2>&1; then echo \"$label: allowed\";"
    " else echo \"$label: refused\"; fi; }\n";

// Every row of the table, each group's in turn.
std::vector<FaultRepro> every_repro() {
  std::vector<FaultRepro> rows;
  for (const std::span<const FaultRepro> group :
       {file_repros(), name_repros(), two_path_repros(), control_repros(), namespace_repros(),
        break_repros()})
    rows.insert(rows.end(), group.begin(), group.end());
  return rows;
}

class PosixFaults : public ::testing::TestWithParam<FaultRepro> {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_FUSE();
    QV_SKIP_UNLESS_ROOT();
    for (const char* tool : {"bash", "python3", "setpriv", "unshare", "git", "od", "truncate"}) {
      if (!qv_testkit::find_program(tool))
        GTEST_SKIP() << tool << " is not on PATH";
    }
  }
};

TEST_P(PosixFaults, TheVolumeAnswersAsPosixDoes) {
  const FaultRepro& repro = GetParam();
  const qv_testkit::TempDir host("quorvelfs-faults");
  const fs::path lower = host.path() / "lower";
  fs::create_directory(lower);
  std::vector<std::string> extra;
  if (repro.lower != nullptr) {
    const ShellResult filled =
        shell("cd " + sh_quoted(lower) + " && bash -euo pipefail -c " + sh_quoted(repro.lower));
    ASSERT_EQ(filled.status, 0) << filled.output;
    extra = {"--lower", lower.string()};
  }
  const ServedVolume volume(VolumeKind::in_memory, extra);
  ASSERT_TRUE(volume.serving()) << volume.output();
  const std::string environment =
      "MNT=" + sh_quoted(volume.mount_point()) + " LOWER=" + sh_quoted(lower) +
      " SCRATCH=" + sh_quoted(host.path()) + " QUORVELFS=" + sh_quoted(QV_QUORVELFS_PROGRAM) +
      " CTL=" + sh_quoted(QV_QUORVELFS_CTL_PROGRAM) +
      " DIRECT_WRITE_READERS=" + sh_quoted(QV_DIRECT_WRITE_READERS_PROGRAM) +
      " SEEK_AND_LIST=" + sh_quoted(QV_SEEK_AND_LIST_PROGRAM);
  const ShellResult result =
      shell("cd " + sh_quoted(volume.mount_point()) + " && env " + environment +
            " bash -uo pipefail -c " + sh_quoted(std::string(kAsNobody) + repro.script));
  EXPECT_EQ(result.output, repro.expected);
  EXPECT_EQ(result.status, 0) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Repros, PosixFaults, ::testing::ValuesIn(every_repro()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvelfs_fskit::testing
