// Rows of the mount's fault table (posix_faults_mount_test.cpp) on what a
// file holds and who may change it: its bytes through several opens and a
// mapping, its modes, owner, set-ID bits, times and extended attributes.

#include <span>

#include "posix_fault_repro.hpp"

namespace quorvelfs_fskit::testing {
namespace {

const FaultRepro kFileRepros[] = {
    {"OtherUsersAreHeldToTheModes", "echo low > lowfile\nchmod 0644 lowfile\n",
     "echo root > rootfile\nchmod 0644 rootfile\n"
     "mkdir -m 1777 shared\necho x > shared/roots\n"
     "as_nobody sh -c 'echo y > shared/mine'\n"
     "try chmod-of-roots-file as_nobody chmod 0777 rootfile\n"
     "try write-to-roots-file as_nobody sh -c 'echo z >> rootfile'\n"
     "try mkdir-in-roots-directory as_nobody mkdir own\n"
     "try unlink-of-roots-file-in-sticky-directory as_nobody rm shared/roots\n"
     "try unlink-of-own-file-in-sticky-directory as_nobody rm shared/mine\n"
     "try read-of-roots-file as_nobody cat rootfile\n"
     // A read copies a lower file up; the copy is still root's.
     "try read-of-roots-lower-file as_nobody cat lowfile\n"
     "try chmod-of-roots-lower-file as_nobody chmod 0666 lowfile\n"
     "stat -c '%U %a' lowfile rootfile\n",
     "chmod-of-roots-file: refused\n"
     "write-to-roots-file: refused\n"
     "mkdir-in-roots-directory: refused\n"
     "unlink-of-roots-file-in-sticky-directory: refused\n"
     "unlink-of-own-file-in-sticky-directory: allowed\n"
     "read-of-roots-file: allowed\n"
     "read-of-roots-lower-file: allowed\n"
     "chmod-of-roots-lower-file: refused\n"
     "root 644\nroot 644\n"},

    {"ASecondOpenForWritingKeepsTheFirstReadable", nullptr,
     "python3 -c '\n"
     "import os\n"
     "first = os.open(\"f\", os.O_RDONLY | os.O_CREAT, 0o644)\n"
     "second = os.open(\"f\", os.O_WRONLY)\n"
     "os.write(second, b\"data\")\n"
     "print(os.pread(first, 4, 0))\n"
     "'\n",
     "b'data'\n"},

    {"AFileRemovedWhileOpenIsStillTruncatedAndChmodded", nullptr,
     "python3 -c '\n"
     "import os\n"
     "fd = os.open(\"g\", os.O_RDWR | os.O_CREAT, 0o644)\n"
     "os.write(fd, b\"0123456789\")\n"
     "os.unlink(\"g\")\n"
     "os.ftruncate(fd, 4)\n"
     "os.fchmod(fd, 0o600)\n"
     "os.fsync(fd)\n"
     "status = os.fstat(fd)\n"
     "print(status.st_size, oct(status.st_mode & 0o7777), status.st_nlink)\n"
     "print(os.pread(fd, 10, 0))\n"
     "'\n",
     "4 0o600 0\nb'0123'\n"},

    {"SetxattrHonoursCreateAndReplace", nullptr,
     "python3 -c '\n"
     "import errno, os\n"
     "open(\"h\", \"w\").close()\n"
     "os.setxattr(\"h\", \"user.a\", b\"1\")\n"
     "for name, value, flags in ((\"user.a\", b\"2\", os.XATTR_CREATE),\n"
     "                           (\"user.b\", b\"3\", os.XATTR_REPLACE)):\n"
     "    try:\n"
     "        os.setxattr(\"h\", name, value, flags)\n"
     "        print(name, \"set\")\n"
     "    except OSError as error:\n"
     "        print(name, errno.errorcode[error.errno])\n"
     "print(os.getxattr(\"h\", \"user.a\"), sorted(os.listxattr(\"h\")))\n"
     "'\n",
     "user.a EEXIST\nuser.b ENODATA\nb'1' ['user.a']\n"},

    {"SparseFilesAreChargedWhatTheyStoreUpToTheLargestOffset", nullptr,
     // The volume is 1 GiB; as on tmpfs, a byte may go anywhere below the
     // largest offset a file can have, 2^63 - 1, and costs what it stores
     // (a write at that offset is refused by the kernel itself).
     "truncate -s 16G sparse && stat -c %s sparse\n"
     "python3 -c '\n"
     "import errno, os\n"
     "fd = os.open(\"far\", os.O_RDWR | os.O_CREAT, 0o644)\n"
     "free = os.statvfs(\".\").f_bfree\n"
     "for offset in (1 << 40, 1 << 62, (1 << 63) - 2, (1 << 63) - 1):\n"
     "    try:\n"
     "        os.pwrite(fd, b\"x\", offset)\n"
     "        print(offset, os.fstat(fd).st_size, os.pread(fd, 2, offset - 1))\n"
     "    except OSError as error:\n"
     "        print(offset, errno.errorcode[error.errno])\n"
     "print(\"stored at most three pages:\", free - os.statvfs(\".\").f_bfree <= 48)\n"
     "'\n",
     "17179869184\n"
     "1099511627776 1099511627777 b'\\x00x'\n"
     "4611686018427387904 4611686018427387905 b'\\x00x'\n"
     "9223372036854775806 9223372036854775807 b'\\x00x'\n"
     "9223372036854775807 EINVAL\n"
     "stored at most three pages: True\n"},

    {"ChownClearsTheSetIdBits", nullptr,
     "touch f && chmod 06755 f && stat -c %a f\n"
     "chown 65534:65534 f && stat -c '%a %u %g' f\n",
     "6755\n755 65534 65534\n"},

    {"AWriteByAnotherUserTakesTheSetIdBitsAsLinuxDoes", nullptr,
     // Through an open for writing only (>>) and one for reading and
     // writing (1<>); root keeps them.
     "for case in '4777 0' '2777 0' '2767 0' '2766 65534'; do set -- $case\n"
     "  for open in '>>' '1<>'; do\n"
     "    rm -f f; touch f; chgrp \"$2\" f; chmod \"$1\" f\n"
     "    as_nobody bash -c \"printf x $open f\"\n"
     "    echo \"$1 group $2 $open: $(stat -c %a f)\"\n"
     "  done\n"
     "done\n"
     "rm -f f; touch f; chmod 4777 f; printf x >> f; echo \"root: $(stat -c %a f)\"\n",
     "4777 group 0 >>: 777\n4777 group 0 1<>: 777\n"
     "2777 group 0 >>: 777\n2777 group 0 1<>: 777\n"
     "2767 group 0 >>: 767\n2767 group 0 1<>: 767\n"
     "2766 group 65534 >>: 2766\n2766 group 65534 1<>: 2766\n"
     "root: 4777\n"},

    {"AWriteThroughAWriteOnlyOpenReachesWhatOtherOpensCached", nullptr,
     "python3 - <<'PYTHON'\n"
     "import mmap, os\n"
     "with open('f', 'wb') as made: made.write(b'A' * 8192)\n"
     "reader = os.open('f', os.O_RDONLY)\n"
     "mapped = mmap.mmap(reader, 8192, prot=mmap.PROT_READ)\n"
     "print(os.pread(reader, 4, 0), mapped[4096:4100])\n"
     "writer = os.open('f', os.O_WRONLY)\n"
     "os.pwrite(writer, b'BBBB', 0)\n"
     "os.pwrite(writer, b'CCCC', 4096)\n"
     "os.close(writer)\n"
     "print(os.pread(reader, 4, 0), mapped[4096:4100])\n"
     "appender = os.open('f', os.O_WRONLY | os.O_APPEND)\n"
     "os.write(appender, b'tail')\n"
     "os.close(appender)\n"
     "print(os.fstat(reader).st_size, os.pread(reader, 4, 8192))\n"
     // A page a shared mapping changed and has not written back yet keeps
     // that change when a write past the cache lands beside it.
     "shared = mmap.mmap(os.open('f', os.O_RDWR), 8192)\n"
     "shared[0:4] = b'DDDD'\n"
     "writer = os.open('f', os.O_WRONLY)\n"
     "os.pwrite(writer, b'EEEE', 8)\n"
     "os.close(writer)\n"
     "print(shared[0:12], os.pread(reader, 12, 0))\n"
     "PYTHON\n",
     "b'AAAA' b'AAAA'\nb'BBBB' b'CCCC'\n8196 b'tail'\n"
     "b'DDDDAAAAEEEE' b'DDDDAAAAEEEE'\n"},

    {"SymbolicLinkTargetsKeepTheirBytes", nullptr,
     "ln -s \"$(printf 'caf\\351-\\377')\" odd\n"
     "readlink odd | od -An -tx1\n",
     " 63 61 66 e9 2d ff 0a\n"},

    {"ChownKeepsSetGroupIdWithoutGroupExecute", nullptr,
     // Set-user-ID goes with a new owner, set-group-ID only when the group
     // may execute the file: without, it runs nothing as the group.
     "for mode in 2644 2654 6644 6755; do\n"
     "  rm -f f; touch f; chmod \"$mode\" f\n"
     "  chown 1001 f\n"
     "  echo \"$mode: $(stat -c %A f)\"\n"
     "done\n",
     "2644: -rw-r-Sr--\n2654: -rw-r-xr--\n6644: -rw-r-Sr--\n6755: -rwxr-xr-x\n"},

    {"TimesBefore1970AreKept", "touch -d @-86400 below\n",
     "touch -d 1960-01-01T00:00:00Z old\n"
     "stat -c '%X %Y' old\n"
     "touch -d @-1 minus\n"
     "stat -c '%X %Y' minus\n"
     "stat -c %Y below\n",
     "-315619200 -315619200\n-1 -1\n-86400\n"},

    {"ASetGroupIdDirectoryGivesNewEntriesItsGroup", nullptr,
     // Its new files and directories take its group, whoever makes them,
     // and its new directories its set-group-ID bit, down the tree.
     "umask 022\n"
     "mkdir shared plain\n"
     "chgrp 1234 shared plain\n"
     "chmod 2777 shared\n"
     "chmod 0777 plain\n"
     "touch shared/file plain/file\n"
     "mkdir shared/dir plain/dir\n"
     "mkdir shared/dir/deeper\n"
     "as_nobody touch shared/nobodys\n"
     "as_nobody mkdir shared/nobodys-dir\n"
     "stat -c '%n %U:%g %A' shared/file shared/dir shared/dir/deeper shared/nobodys \\\n"
     "  shared/nobodys-dir plain/file plain/dir\n",
     "shared/file root:1234 -rw-r--r--\n"
     "shared/dir root:1234 drwxr-sr-x\n"
     "shared/dir/deeper root:1234 drwxr-sr-x\n"
     "shared/nobodys nobody:1234 -rw-r--r--\n"
     "shared/nobodys-dir nobody:1234 drwxr-sr-x\n"
     "plain/file root:0 -rw-r--r--\n"
     "plain/dir root:0 drwxr-xr-x\n"},

    {"SettingAnAttributeChangesTheChangeTime", nullptr,
     // Times are whole seconds: the set waits for the clock to pass the
     // file's change time, so that a change shows.
     "python3 - <<'PYTHON'\n"
     "import os, time\n"
     "os.close(os.open('f', os.O_CREAT | os.O_WRONLY, 0o644))\n"
     "made = os.stat('f').st_ctime\n"
     "while time.time() < made + 1:\n"
     "    os.sched_yield()\n"
     "os.setxattr('f', 'user.note', b'noted')\n"
     "print(os.stat('f').st_ctime > made)\n"
     "PYTHON\n",
     "True\n"},

    {"AChangedProgramLosesItsFileCapabilities", nullptr,
     // Written by another user, truncated by one, or given away by root: a
     // program changed so no longer holds the privileges granted to it.
     "python3 - <<'PYTHON'\n"
     "import os, struct, subprocess\n"
     // cap_chown effective and permitted, as `setcap cap_chown=ep` writes it.
     "capabilities = struct.pack('<5I', 0x02000001, 1, 0, 0, 0)\n"
     "nobody = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups']\n"
     "changes = {'append': nobody + ['sh', '-c', 'printf x >> append'],\n"
     "           'rewrite': nobody + ['sh', '-c', 'printf x 1<> rewrite'],\n"
     "           'truncate': nobody + ['truncate', '-s', '1', 'truncate'],\n"
     "           'chown': ['chown', '1001', 'chown']}\n"
     "for name, change in changes.items():\n"
     "    os.close(os.open(name, os.O_CREAT | os.O_WRONLY, 0o666))\n"
     "    os.chmod(name, 0o666)\n"
     "    os.setxattr(name, 'security.capability', capabilities)\n"
     "    held = os.getxattr(name, 'security.capability') == capabilities\n"
     "    subprocess.run(change, check=True)\n"
     "    print(name, held, 'security.capability' in os.listxattr(name))\n"
     "PYTHON\n",
     "append True False\nrewrite True False\ntruncate True False\nchown True False\n"},

    {"ACompletedDirectWriteLeavesNoOlderPageCached", nullptr,
     // Buffered readers read a region while asynchronous O_DIRECT writes
     // replace it; each read must show what the file held, and the read
     // after a write completes that write.
     "\"$DIRECT_WRITE_READERS\" f 1000\n", "1000 rounds, no stale read\n"},
};

}  // namespace

std::span<const FaultRepro> file_repros() {
  return kFileRepros;
}

}  // namespace quorvelfs_fskit::testing
