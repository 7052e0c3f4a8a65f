// Rows of the mount's fault table (posix_faults_mount_test.cpp) found by
// using one file through both paths of the root tree, and one directory
// from many processes, as a user would, each compared with tmpfs plus a
// bind mount standing for the second path.

#include <span>

#include "posix_fault_repro.hpp"

namespace quorvelfs_fskit::testing {
namespace {

const FaultRepro kBreakRepros[] = {
    // A file looked up through the branch path is the file the root shows,
    // one inode the kernel keeps under both; a hard link made through the
    // root by a name the kernel still holds there is a link within one
    // path, as between two names of one directory on tmpfs.
    {"ALinkThroughTheRootIsMadeAfterTheBranchPathLookedTheFileUp", nullptr,
     "al=branches/0000000000000000\n"
     "mkdir -p d/sub; echo root > d/f; cat \"$al/d/f\"\n"
     "ln d/f d/f2 && ln d/f d/sub/f3 && stat -c %h d/f\n"
     "echo branch > \"$al/d/g\"; cat d/g \"$al/d/g\" > /dev/null\n"
     "ln d/g d/g2 && cat d/g2\n",
     "root\n3\nbranch\n"},
};

}  // namespace

std::span<const FaultRepro> break_repros() {
  return kBreakRepros;
}

}  // namespace quorvelfs_fskit::testing
