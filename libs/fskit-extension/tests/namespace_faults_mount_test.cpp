// Faults in making and naming items, found by driving a mounted volume from
// outside through its two paths of the root tree (the root and
// branches/0000000000000000), each compared with tmpfs plus a bind mount
// and reproduced through a real mount with real tools, one row of a table
// apiece. Each row runs a bash script in a fresh volume served by the mount
// program, over a lower tree when the row makes one, and compares
// everything the script prints. The scripts see $CTL (quorvelfs-ctl) and
// run in the mount. Skipped where FUSE, root or a tool is missing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "served_volume.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;

struct NamespaceFault {
  const char* name;
  // Fills the lower tree before the mount; null: the volume has no lower tree.
  const char* lower;
  const char* script;
  const char* expected;  // standard output and error together
};

const NamespaceFault kFaults[] = {
    // A file made where a lower file was removed is another file: what the
    // kernel holds open of the removed one keeps its bytes and size, and the
    // two show different inode numbers.
    {"AFileMadeWhereALowerFileWasRemovedIsAnotherFile", "echo lower > f\n",
     "exec 3< f\n"
     "rm f; echo new > f\n"
     "python3 -c 'import os; s = os.fstat(3); print(os.pread(3, 16, 0), s.st_size, s.st_nlink)'\n"
     "[ \"$(stat -c %i f)\" != \"$(stat -L -c %i /dev/fd/3)\" ] && echo two files\n"
     "cat f\n",
     "b'lower\\n' 6 0\ntwo files\nnew\n"},

    // A name made through the branch path answers at once, through the
    // root, to the other spellings the root found missing before (the
    // volume's names compare without regard to case).
    {"AMakeThroughTheBranchPathWithdrawsTheRootsMissingSpellings", nullptr,
     "al=branches/0000000000000000\n"
     "mkdir d; touch d/source d/linked\n"
     "make() {\n"
     "  case $1 in\n"
     "    file) touch \"$2\" ;;\n"
     "    directory) mkdir \"$2\" ;;\n"
     "    symlink) ln -s target \"$2\" ;;\n"
     "    rename) mv \"$al/d/source\" \"$2\" ;;\n"
     "    link) ln \"$al/d/linked\" \"$2\" ;;\n"
     "  esac\n"
     "}\n"
     "for kind in file directory symlink rename link; do\n"
     "  stat \"d/${kind^^}\" > /dev/null 2>&1 && echo \"$kind: there before\"\n"
     "  make \"$kind\" \"$al/d/$kind\"\n"
     "  echo \"$kind: $(stat -c %F \"d/${kind^^}\" 2>&1 | sed 's/.*: //')\"\n"
     "done\n",
     "file: regular empty file\ndirectory: directory\nsymlink: symbolic link\n"
     "rename: regular empty file\nlink: regular empty file\n"},

    // Extended attributes are set, read and listed through the branch path,
    // and a file's are the same through the root, whichever path the kernel
    // last looked it up by (a regular file is one inode through either).
    {"ExtendedAttributesWorkThroughTheBranchPath", nullptr,
     "touch f; mkdir d\n"
     "python3 - <<'PYTHON'\n"
     "import os\n"
     "def attributes(path):\n"
     "    return [(name, os.getxattr(path, name)) for name in os.listxattr(path)]\n"
     "for path, value in (('branches/0000000000000000/f', b'file'),\n"
     "                    ('branches/0000000000000000/d', b'directory')):\n"
     "    os.setxattr(path, 'user.k', value)\n"
     "    print(attributes(path))\n"
     "print(attributes('f'), attributes('d'))\n"
     "PYTHON\n",
     "[('user.k', b'file')]\n[('user.k', b'directory')]\n"
     "[('user.k', b'file')] [('user.k', b'directory')]\n"},
};

// Faults found and not yet mended: each row shows what tmpfs answers, and
// the volume does not yet. Their instantiation is disabled;
// --gtest_also_run_disabled_tests runs them.
const NamespaceFault kOpenFaults[] = {
    // FIFOs and sockets are made through a branch path as through the root
    // (tmpfs through a bind mount makes them); the volume answers "No such
    // file or directory", as the C interface's mknod takes every path as one
    // of the caller's own tree and the volume passes it the branch path.
    {"ASpecialFileIsMadeThroughABranchPath", nullptr,
     "snapshot=$(\"$CTL\" . snapshot-create --name base | cut -f1)\n"
     "branch=$(\"$CTL\" . branch-create \"$snapshot\" --name work | cut -f1)\n"
     "for dir in branches/0000000000000000 \"branches/$branch\"; do\n"
     "  mkfifo \"$dir/fifo\" && stat -c %F \"$dir/fifo\"\n"
     "  python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "
     "\"$dir/socket\" && stat -c %F \"$dir/socket\"\n"
     "done\n"
     "stat -c %F fifo socket\n",
     "fifo\nsocket\nfifo\nsocket\nfifo\nsocket\n"},

    // Extended attributes are set, read and listed through a branch other
    // than the default one. The volume answers "No such file or directory"
    // ("No data available" for a read) there, as the C interface's attribute
    // calls take every path as one of the caller's own tree.
    {"ExtendedAttributesWorkThroughAnotherBranchPath", nullptr,
     "snapshot=$(\"$CTL\" . snapshot-create --name base | cut -f1)\n"
     "branch=$(\"$CTL\" . branch-create \"$snapshot\" --name work | cut -f1)\n"
     "touch \"branches/$branch/f\"\n"
     "python3 - \"branches/$branch/f\" <<'PYTHON'\n"
     "import os, sys\n"
     "os.setxattr(sys.argv[1], 'user.k', b'other branch')\n"
     "print([(name, os.getxattr(sys.argv[1], name)) for name in os.listxattr(sys.argv[1])])\n"
     "PYTHON\n",
     "[('user.k', b'other branch')]\n"},
};

void PrintTo(const NamespaceFault& fault, std::ostream* out) {
  *out << fault.name;
}

class NamespaceFaults : public ::testing::TestWithParam<NamespaceFault> {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_FUSE();
    QV_SKIP_UNLESS_ROOT();
    for (const char* tool : {"bash", "python3", "stat", "mkfifo"}) {
      if (!qv_testkit::find_program(tool))
        GTEST_SKIP() << tool << " is not on PATH";
    }
  }
};

TEST_P(NamespaceFaults, TheVolumeAnswersAsTmpfsDoes) {
  const NamespaceFault& fault = GetParam();
  const qv_testkit::TempDir host("quorvelfs-namespace-faults");
  const fs::path lower = host.path() / "lower";
  fs::create_directory(lower);
  std::vector<std::string> extra;
  if (fault.lower != nullptr) {
    const ShellResult filled =
        shell("cd " + sh_quoted(lower) + " && bash -euo pipefail -c " + sh_quoted(fault.lower));
    ASSERT_EQ(filled.status, 0) << filled.output;
    extra = {"--lower", lower.string()};
  }
  const ServedVolume volume(VolumeKind::in_memory, extra);
  ASSERT_TRUE(volume.serving()) << volume.output();
  const ShellResult result = shell("cd " + sh_quoted(volume.mount_point()) +
                                   " && env CTL=" + sh_quoted(QV_QUORVELFS_CTL_PROGRAM) +
                                   " bash -uo pipefail -c " + sh_quoted(fault.script));
  EXPECT_EQ(result.output, fault.expected);
  EXPECT_EQ(result.status, 0) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Faults, NamespaceFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(DISABLED_OpenFaults, NamespaceFaults, ::testing::ValuesIn(kOpenFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvelfs_fskit::testing
