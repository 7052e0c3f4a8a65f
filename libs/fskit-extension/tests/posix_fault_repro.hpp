#pragma once
// One row of the mount's fault table (posix_faults_mount_test.cpp), and the
// rows, grouped by what they try.

#include <ostream>
#include <span>

namespace quorvelfs_fskit::testing {

struct FaultRepro {
  const char* name;
  // Fills $LOWER before the mount; null: the volume has no lower tree.
  const char* lower;
  const char* script;
  const char* expected;  // standard output and error together
};

inline void PrintTo(const FaultRepro& repro, std::ostream* out) {
  *out << repro.name;
}

// Files: bytes, modes, owners, set-ID bits, times, extended attributes.
[[nodiscard]] std::span<const FaultRepro> file_repros();
// Names: the lower tree's, case, hard links, long paths, directories.
[[nodiscard]] std::span<const FaultRepro> name_repros();
// The default branch's tree through the root and through its branch path.
[[nodiscard]] std::span<const FaultRepro> two_path_repros();
// The volume's control file, snapshot listings and server.
[[nodiscard]] std::span<const FaultRepro> control_repros();
// Making and naming items through the root tree's two paths and other
// branches.
[[nodiscard]] std::span<const FaultRepro> namespace_repros();
// One file through both paths of the root tree, and one directory from many
// processes.
[[nodiscard]] std::span<const FaultRepro> break_repros();

}  // namespace quorvelfs_fskit::testing
