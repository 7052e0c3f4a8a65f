// One file reached by two paths of a mounted volume is one file to the
// kernel: its pages, size, locks and the running-program check are shared,
// as they are on tmpfs for a hard link or a bind mount. Each case runs what
// a user would do through the two paths, each in a fresh volume served by
// the mount program, warm kernel caches on both sides, and compares what
// the commands print with what tmpfs gives. Skipped where FUSE, root or a
// tool is missing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "served_volume.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;

// Two paths of one regular file. `setup` (bash, in the mount) makes the file
// and exports $A and $B, both relative to the mount, each already looked up
// by the kernel.
struct TwoPaths {
  const char* name;
  const char* lower;  // fills the lower tree before the mount; null: none
  const char* setup;
};

const TwoPaths kTwoPaths[] = {
    {"RootAndDefaultBranchDirectory", nullptr,
     "A=f B=branches/0000000000000000/f\n"
     ": > \"$A\"; cat \"$A\" \"$B\"\n"},
    {"TwoNamesOfAFile", nullptr,
     "A=f B=f2\n"
     ": > \"$A\"; ln \"$A\" \"$B\"; cat \"$A\" \"$B\"\n"},
    // The first name is looked up while the file is only in the lower tree;
    // the link copies it up.
    {"TwoNamesOfALowerFile", "mkdir ll\necho lower > ll/linked\n",
     "A=ll/linked B=ll/linked2\n"
     "cat \"$A\" > /dev/null; ln \"$A\" \"$B\"; cat \"$B\" > /dev/null\n"},
    {"ALowerFileThroughRootAndDefaultBranchDirectory", "echo lower > low\n",
     "A=low B=branches/0000000000000000/low\n"
     "cat \"$A\" \"$B\" > /dev/null\n"},
    {"TwoNamesOfAFileInAnotherBranch", nullptr,
     "snapshot=$(\"$CTL\" . snapshot-create --name base | cut -f1)\n"
     "branch=$(\"$CTL\" . branch-create \"$snapshot\" --name work | cut -f1)\n"
     "A=branches/$branch/f B=branches/$branch/f2\n"
     ": > \"$A\"; ln \"$A\" \"$B\"; cat \"$A\" \"$B\"\n"},
};

// What is done through the two paths, and what tmpfs prints for it.
struct SharedUse {
  const char* name;
  const char* script;
  const char* expected;  // standard output and error together
};

const SharedUse kSharedUses[] = {
    {"OneInodeNumberAndOneContent",
     "stat -c %i \"$A\" \"$B\" | uniq | wc -l\n"
     "printf BBBB > \"$B\"; printf CCCC > \"$A\"; cat \"$B\"; echo\n"
     "printf DD >> \"$B\"; cat \"$A\"; echo\n"
     "stat -c %s \"$A\" \"$B\"\n",
     "1\nCCCC\nCCCCDD\n6\n6\n"},

    {"ALockThroughOnePathHoldsAgainstTheOther",
     // The lock holder and the one refused are two processes, as locks of
     // one process never conflict.
     "python3 - <<'PYTHON'\n"
     "import errno, fcntl, os\n"
     "held = os.open(os.environ['A'], os.O_RDWR)\n"
     "fcntl.lockf(held, fcntl.LOCK_EX)\n"
     "fcntl.flock(held, fcntl.LOCK_EX)\n"
     "child = os.fork()\n"
     "if child == 0:\n"
     "    other = os.open(os.environ['B'], os.O_RDWR)\n"
     "    for name, lock in (('lockf', fcntl.lockf), ('flock', fcntl.flock)):\n"
     "        try:\n"
     "            lock(other, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
     "            print(name, 'granted', flush=True)\n"
     "        except OSError as error:\n"
     "            print(name, errno.errorcode[error.errno], flush=True)\n"
     "    os._exit(0)\n"
     "os.waitpid(child, 0)\n"
     "PYTHON\n",
     "lockf EAGAIN\nflock EAGAIN\n"},

    {"AppendsFromTwoProcessesKeepEveryLine",
     ": > \"$A\"\n"
     "(for i in $(seq 2000); do echo \"a $i\"; done >> \"$A\") &\n"
     "(for i in $(seq 2000); do echo \"b $i\"; done >> \"$B\") &\n"
     "wait\n"
     "wc -l < \"$A\"; grep -c '^a [0-9]*$' \"$B\"; grep -c '^b [0-9]*$' \"$A\"\n",
     "4000\n2000\n2000\n"},

    {"AWriteSurvivesTheWritebackOfTheOtherPathsMapping",
     // The mapped page is dirty when the other path writes into it; its
     // writeback must carry that write, not undo it.
     "python3 - <<'PYTHON'\n"
     "import mmap, os\n"
     "with open(os.environ['A'], 'wb') as out:\n"
     "    out.write(b'.' * 4096)\n"
     "mapped_fd = os.open(os.environ['A'], os.O_RDWR)\n"
     "mapped = mmap.mmap(mapped_fd, 4096, mmap.MAP_SHARED)\n"
     "mapped[0:4] = b'MMAP'\n"
     "writer = os.open(os.environ['B'], os.O_WRONLY)\n"
     "os.pwrite(writer, b'WRIT', 8)\n"
     "os.close(writer)\n"
     "mapped.flush()\n"
     "mapped.close()\n"
     "os.close(mapped_fd)\n"
     "for path in (os.environ['A'], os.environ['B']):\n"
     "    with open(path, 'rb') as read:\n"
     "        print(read.read(12))\n"
     "PYTHON\n",
     "b'MMAP....WRIT'\nb'MMAP....WRIT'\n"},

    {"TwoSqliteWritersKeepEveryRow",
     ": > \"$A\"\n"
     "sqlite3 \"$A\" 'PRAGMA journal_mode=DELETE;' 'CREATE TABLE t(w TEXT, i INTEGER);' "
     "> /dev/null\n"
     "for side in A B; do\n"
     "  (for i in $(seq 150); do\n"
     "     echo \"BEGIN IMMEDIATE; INSERT INTO t VALUES('$side', $i); COMMIT;\"\n"
     "   done | sqlite3 -cmd '.timeout 60000' \"${!side}\") &\n"
     "done\n"
     "wait\n"
     "sqlite3 \"$B\" 'SELECT w, count(*) FROM t GROUP BY w;' 'PRAGMA integrity_check;'\n",
     "A|150\nB|150\nok\n"},

    {"OverwritingARunningProgramIsRefused",
     // The program echoes a line back once it runs, so the overwrite comes
     // while it certainly does.
     "cp /bin/cat \"$A\"; chmod 0755 \"$A\"\n"
     "coproc RUNNING { exec \"$PWD/$A\"; }\n"
     "runner=$RUNNING_PID to=${RUNNING[1]} from=${RUNNING[0]}\n"
     "echo ping >&\"$to\"; read -r answer <&\"$from\"; echo \"$answer\"\n"
     "if cp /bin/true \"$B\" 2> \"$SCRATCH/cp.err\"; then echo overwritten;"
     " else grep -o 'Text file busy' \"$SCRATCH/cp.err\"; fi\n"
     "echo pong >&\"$to\"; read -r answer <&\"$from\"; echo \"$answer\"\n"
     "exec {to}>&-\n"
     "wait \"$runner\"; echo \"exit $?\"\n",
     "ping\nText file busy\npong\nexit 0\n"},

    {"AReaderOpenBeforeAWriteReadsTheWrittenBytes",
     // The reader opens (and reads) before the other path's first write;
     // the written range is past what the page cache may hold of the first
     // read, so the read asks the volume, which must answer from the copy
     // the write made. One inode number before and after.
     "python3 - <<'PYTHON'\n"
     "import os\n"
     "reader = os.open(os.environ['A'], os.O_RDONLY)\n"
     "before = os.fstat(reader).st_ino\n"
     "os.pread(reader, 4096, 0)\n"
     "writer = os.open(os.environ['B'], os.O_WRONLY)\n"
     "os.pwrite(writer, b'WRITTEN', 5000)\n"
     "os.close(writer)\n"
     "print(os.pread(reader, 16, 5000), os.fstat(reader).st_size)\n"
     "print(os.fstat(reader).st_ino == before, os.stat(os.environ['A']).st_ino == before,\n"
     "      os.stat(os.environ['B']).st_ino == before)\n"
     "PYTHON\n",
     "b'WRITTEN' 5007\nTrue True True\n"},

    {"AnOpenFileOutlivesItsNamesGoneThroughEitherPath",
     // What the kernel holds open of a file whose names all went stays
     // readable and writable, with its attributes.
     "echo kept > \"$A\"\n"
     "python3 - <<'PYTHON'\n"
     "import os\n"
     "fd = os.open(os.environ['A'], os.O_RDWR)\n"
     "os.unlink(os.environ['B'])\n"
     "if os.path.exists(os.environ['A']):\n"
     "    os.unlink(os.environ['A'])\n"
     "os.pwrite(fd, b'KEPT', 0)\n"
     "print(os.pread(fd, 16, 0), os.fstat(fd).st_size, os.fstat(fd).st_nlink)\n"
     "PYTHON\n",
     "b'KEPT\\n' 5 0\n"},
};

void PrintTo(const TwoPaths& paths, std::ostream* out) {
  *out << paths.name;
}

void PrintTo(const SharedUse& use, std::ostream* out) {
  *out << use.name;
}

using SharedFileCase = std::tuple<TwoPaths, SharedUse>;

class SharedFile : public ::testing::TestWithParam<SharedFileCase> {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_FUSE();
    QV_SKIP_UNLESS_ROOT();
    for (const char* tool : {"bash", "python3", "sqlite3", "stat"}) {
      if (!qv_testkit::find_program(tool))
        GTEST_SKIP() << tool << " is not on PATH";
    }
  }
};

TEST_P(SharedFile, BothPathsActOnOneFile) {
  const auto& [paths, use] = GetParam();
  const qv_testkit::TempDir host("quorvelfs-shared-file");
  const fs::path lower = host.path() / "lower";
  fs::create_directory(lower);
  std::vector<std::string> extra;
  if (paths.lower != nullptr) {
    const ShellResult filled =
        shell("cd " + sh_quoted(lower) + " && bash -euo pipefail -c " + sh_quoted(paths.lower));
    ASSERT_EQ(filled.status, 0) << filled.output;
    extra = {"--lower", lower.string()};
  }
  const ServedVolume volume(VolumeKind::in_memory, extra);
  ASSERT_TRUE(volume.serving()) << volume.output();
  const std::string environment =
      "SCRATCH=" + sh_quoted(host.path()) + " CTL=" + sh_quoted(QV_QUORVELFS_CTL_PROGRAM);
  const std::string script = std::string(paths.setup) + "export A B\n" +
                             "[ -f \"$A\" ] && [ -f \"$B\" ] || exit 9\n" + use.script;
  const ShellResult result = shell("cd " + sh_quoted(volume.mount_point()) + " && env " +
                                   environment + " bash -uo pipefail -c " + sh_quoted(script));
  EXPECT_EQ(result.output, use.expected);
  EXPECT_EQ(result.status, 0) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedFile,
                         ::testing::Combine(::testing::ValuesIn(kTwoPaths),
                                            ::testing::ValuesIn(kSharedUses)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace quorvelfs_fskit::testing
