// Faults found by driving a mounted volume from outside, each reproduced
// through a real mount with real tools, one row of a table apiece: the
// volume must keep every file, answer as POSIX does and never report a
// failure as success. Each row runs a bash script in a fresh volume served
// by the mount program, over a lower tree when the row makes one, and
// compares everything the script prints. The scripts see $MNT (also their
// working directory), $LOWER, $SCRATCH (beside the mount), $QUORVELFS (the
// mount program), $CTL (quorvelfs-ctl), and the small programs of the rows
// that need one: $DIRECT_WRITE_READERS and $SEEK_AND_LIST. Skipped where
// FUSE, root or a tool is missing.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvelfs_fskit/mount_command.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "served_volume.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;

struct FaultRepro {
  const char* name;
  // Fills $LOWER before the mount; null: the volume has no lower tree.
  const char* lower;
  const char* script;
  const char* expected;  // standard output and error together
};

// Runs a command as the unprivileged user "nobody", with no groups.
constexpr const char* kAsNobody =
    "as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\"; }\n"
    // `try LABEL COMMAND...`: whether the command was let through.
    "try() { label=$1; shift; if \"$@\" >/dev/null 2>&1; then echo \"$label: allowed\";"
    " else echo \"$label: refused\"; fi; }\n";

const FaultRepro kRepros[] = {
    {"AFifoInTheLowerTreeStaysAFifo", "mkfifo pipe\nchmod 0644 pipe\n",
     // A change copies it up as a FIFO; nothing waits to read its bytes.
     "stat -c '%F %a' pipe\n"
     "chmod 0600 pipe\n"
     "stat -c '%F %a' pipe\n"
     "(echo through > pipe) &\n"
     "cat pipe\n"
     "wait\n"
     "stat -c '%F %a' \"$LOWER/pipe\"\n",
     "fifo 644\nfifo 600\nthrough\nfifo 644\n"},

    {"ReadingALowerFileLeavesItsDirectoryAsItWas", "mkdir d\necho x > d/f\ntouch -d @981173106 d\n",
     // The listing lets the kernel ask for the directory's attributes
     // again after the read, which copies the file and its directory up;
     // a full stat asks, since the access time is what the listing made
     // stale.
     "stat -c %Y d\n"
     "ls d\n"
     "cat d/f\n"
     "stat d > /dev/null\n"
     "stat -c %Y d\n",
     "981173106\nf\nx\n981173106\n"},

    {"AnExclusiveCreateOfANameThatAppearedBelowIsRefused", "",
     // The kernel keeps the name missing and passes the create on; the
     // volume refuses it, and the file that appeared is left as it is.
     "ls late 2>&1\n"
     "echo below > \"$LOWER/late\"\n"
     "python3 -c \"import os\n"
     "try:\n"
     "    os.open('late', os.O_CREAT | os.O_EXCL | os.O_WRONLY)\n"
     "    print('created')\n"
     "except FileExistsError:\n"
     "    print('refused')\"\n"
     "cat \"$LOWER/late\"\n",
     "ls: cannot access 'late': No such file or directory\nrefused\nbelow\n"},

    {"LowerNamesThatDifferOnlyInCaseAreEachTheirOwnFile",
     "mkdir include\n"
     "printf 'lower\\n' > include/xt_connmark.h\n"
     "printf 'UPPER\\n' > include/xt_CONNMARK.h\n"
     "git -C include init -q\n"
     "git -C include -c user.name=T -c user.email=t@example.invalid add .\n"
     "git -C include -c user.name=T -c user.email=t@example.invalid commit -q -m headers\n",
     // git sees no phantom change; each name reads, takes writes and goes
     // alone; a name made in the volume is still found under any case.
     "git -C include status --porcelain | wc -l\n"
     "ls include | LC_ALL=C sort\n"
     "cat include/xt_connmark.h include/xt_CONNMARK.h\n"
     "echo more >> include/xt_CONNMARK.h\n"
     "cat include/xt_connmark.h include/xt_CONNMARK.h\n"
     "rm include/xt_connmark.h\n"
     "ls include\n"
     "echo made > include/Made.txt\n"
     "cat include/MADE.txt\n",
     "0\nxt_CONNMARK.h\nxt_connmark.h\nlower\nUPPER\nlower\nUPPER\nmore\n"
     "xt_CONNMARK.h\nmade\n"},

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

    {"SnapshotListingsOfAnySizeAreAnsweredAndLongNamesRefusedFirst", nullptr,
     "name=$(head -c 5000 /dev/zero | tr '\\0' n)\n"
     "\"$CTL\" . snapshot-create --name \"$name\" || echo \"refused with $?\"\n"
     "\"$CTL\" . snapshot-list | wc -l\n"
     // Twenty entries with 200-byte names: more than a 4096-byte answer holds.
     "name=$(head -c 197 /dev/zero | tr '\\0' s)\n"
     "for i in $(seq 10 29); do \"$CTL\" . snapshot-create --name \"$name$i\" >/dev/null; done\n"
     "\"$CTL\" . snapshot-list | wc -l\n"
     "\"$CTL\" --xattr . snapshot-list | wc -l\n",
     "quorvelfs-ctl: snapshot-create: snapshot name is 5000 bytes long; a name holds at most 255 "
     "bytes (code 22)\n"
     "refused with 1\n0\n20\n20\n"},

    {"AKilledServerLeavesNoImageBehind", nullptr,
     // Bash unsets SERVER_PID as soon as it reaps the coprocess, which may
     // be before `wait` runs, and then reports the kill on its standard
     // error unless that is already redirected: keep the pid, and silence
     // the whole kill and wait.
     "mkdir \"$SCRATCH/tmp\" \"$SCRATCH/killed\"\n"
     "coproc SERVER { TMPDIR=\"$SCRATCH/tmp\" exec \"$QUORVELFS\" mount --size 2G "
     "\"$SCRATCH/killed\"; }\n"
     "server=$SERVER_PID\n"
     "read -r mounted <&\"${SERVER[0]}\"\n"
     "{ kill -9 \"$server\"; wait \"$server\" || echo \"killed with $?\"; } 2>/dev/null\n"
     "umount -l \"$SCRATCH/killed\"\n"
     "ls -A \"$SCRATCH/tmp\" | wc -l\n",
     "killed with 137\n0\n"},

    {"SparseFilesAreChargedWhatTheyStoreAndHugeOffsetsAreTooLarge", nullptr,
     // The volume is 1 GiB.
     "truncate -s 16G sparse && stat -c %s sparse\n"
     "python3 -c '\n"
     "import errno, os\n"
     "fd = os.open(\"far\", os.O_WRONLY | os.O_CREAT, 0o644)\n"
     "try:\n"
     "    os.pwrite(fd, b\"x\", 1 << 62)\n"
     "except OSError as error:\n"
     "    print(errno.errorcode[error.errno])\n"
     "'\n",
     "17179869184\nEFBIG\n"},

    {"PathsAsLongAsPathMaxAllowsAreTaken", nullptr,
     // Twenty levels of 200-byte names: over four times the old limit.
     "path=$(python3 -c 'print(\"/\".join([\"d\" * 200] * 20))')\n"
     "echo ${#path}\n"
     "mkdir -p \"$path\" && touch \"$path/f\" && ls \"$path\"\n",
     "4019\nf\n"},

    {"AFileAnswersByTheNamesItHasLeft", nullptr,
     // The kernel keeps each name it was given: once one name went (by
     // unlink, or by a rename over it) and then another, the one left must
     // still reach the file. One system call per step, as a name given
     // back by a lookup in between would hide the fault.
     "python3 - <<'PYTHON'\n"
     "import os\n"
     "def make(name): os.close(os.open(name, os.O_CREAT | os.O_WRONLY, 0o644))\n"
     "for going in ('unlink', 'rename'):\n"
     "    os.mkdir(going); os.chdir(going)\n"
     "    make('n0'); os.link('n0', 'n1'); os.link('n1', 'n2')\n"
     "    if going == 'unlink': os.unlink('n0')\n"
     "    else: make('c'); os.rename('c', 'n0')\n"
     "    first = os.lstat('n1').st_nlink\n"
     "    os.unlink('n2')\n"
     "    print(going, first, os.lstat('n1').st_nlink)\n"
     "    os.chdir('..')\n"
     "PYTHON\n",
     "unlink 2 1\nrename 2 1\n"},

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

    {"TheControlFileRefusesToBeTruncatedRemovedOrMoved", nullptr,
     "try() { label=$1; shift; if out=$(\"$@\" 2>&1); then echo \"$label: done\";"
     " else echo \"$label: ${out##*: }\"; fi; }\n"
     "try redirection sh -c ': > .quorvelfs/control'\n"
     "try truncate truncate -s0 .quorvelfs/control\n"
     "try rm rm .quorvelfs/control\n"
     "try mv mv .quorvelfs/control moved\n"
     "ls -a .quorvelfs\n",
     "redirection: Operation not permitted\n"
     "truncate: Operation not permitted\n"
     "rm: Operation not permitted\n"
     "mv: Operation not permitted\n"
     ".\n..\ncontrol\n"},

    {"AnAnswerIsNeverReadByALaterProcessWithTheSamePid", nullptr,
     // In a pid namespace of its own with its own server, nothing else
     // takes pids: ns_last_pid hands the asker's pid to the next process.
     "unshare --pid --fork --mount-proc python3 - \"$QUORVELFS\" \"$SCRATCH\" <<'PYTHON'\n"
     "import errno, os, subprocess, sys, time\n"
     "program, scratch = sys.argv[1], sys.argv[2]\n"
     "mount_point = os.path.join(scratch, \"in-namespace\")\n"
     "os.mkdir(mount_point)\n"
     "server = subprocess.Popen([program, \"mount\", \"--size\", \"64M\", mount_point],\n"
     "                          stdout=subprocess.PIPE, text=True)\n"
     "for line in server.stdout:\n"
     "    if line.startswith(\"quorvelfs: serving\"):\n"
     "        break\n"
     "control = os.path.join(mount_point, \".quorvelfs\", \"control\")\n"
     "snapshot_list = bytes([1, 0, 0, 0, 1])\n"
     "ticks_per_second = os.sysconf(\"SC_CLK_TCK\")\n"
     "def run(action):\n"
     "    pid = os.fork()\n"
     "    if pid == 0:\n"
     "        try:\n"
     "            action()\n"
     "            os._exit(0)\n"
     "        except OSError as error:\n"
     "            os._exit(error.errno)\n"
     "    with open(f\"/proc/{pid}/stat\") as stat:\n"
     "        started = int(stat.read().rsplit(\")\", 1)[1].split()[19])\n"
     "    _, status = os.waitpid(pid, 0)\n"
     "    return pid, started, os.WEXITSTATUS(status)\n"
     "asker, started, code = run(lambda: os.setxattr(control, \"user.qfs.rpc\", snapshot_list))\n"
     "print(\"asked:\", code)\n"
     // Processes are told apart by their start, counted in clock ticks since
     // boot; the later one must start in a later tick, on that same clock.
     // (times() counts from an arbitrary origin, not from boot.)
     "def ticks_since_boot():\n"
     "    return time.clock_gettime_ns(time.CLOCK_BOOTTIME) * ticks_per_second // 1_000_000_000\n"
     "while ticks_since_boot() <= started:\n"
     "    pass\n"
     "with open(\"/proc/sys/kernel/ns_last_pid\", \"w\") as last:\n"
     "    last.write(str(asker - 1))\n"
     "later, _, code = run(lambda: os.getxattr(control, \"user.qfs.rpc\"))\n"
     "print(\"same pid:\", later == asker)\n"
     "print(\"answer for the later process:\", errno.errorcode.get(code, code))\n"
     "_, _, code = run(lambda: (os.setxattr(control, \"user.qfs.rpc\", snapshot_list),\n"
     "                          os.getxattr(control, \"user.qfs.rpc\")))\n"
     "print(\"answer for the asker:\", code)\n"
     "server.send_signal(2)\n"
     "server.wait()\n"
     "PYTHON\n",
     "asked: 0\nsame pid: True\nanswer for the later process: ENODATA\nanswer for the asker: 0\n"},

    {"ADirectoryThatLostItsNameAnswersAsAnUnlinkedFileDoes", nullptr,
     // Removed, or replaced by a rename, while open: its descriptor reaches
     // it with no link left and an empty listing, and a change through it
     // lands on it, never on the directory that took its name.
     "python3 - <<'PYTHON'\n"
     "import os\n"
     "os.umask(0)\n"
     "def show(label, fd):\n"
     "    status = os.fstat(fd)\n"
     "    print(label, status.st_nlink, oct(status.st_mode & 0o7777), status.st_uid,\n"
     "          int(status.st_mtime), os.listdir(fd))\n"
     "for going in ('rmdir', 'rename'):\n"
     "    os.mkdir(going, 0o755)\n"
     "    os.utime(going, (1000, 1000))\n"
     "    fd = os.open(going, os.O_RDONLY | os.O_DIRECTORY)\n"
     "    if going == 'rmdir':\n"
     "        os.rmdir(going)\n"
     "    else:\n"
     "        os.mkdir('other', 0o755)\n"
     "        os.mkdir('other/inside', 0o755)\n"
     "        os.rename('other', going)\n"
     "    show(going, fd)\n"
     "    os.fchmod(fd, 0o700)\n"
     "    os.fchown(fd, 1001, 1001)\n"
     "    os.utime(fd, (2000, 2000))\n"
     "    show(going, fd)\n"
     "    os.close(fd)\n"
     "status = os.stat('rename')\n"
     "print('took the name:', oct(status.st_mode & 0o7777), status.st_uid, os.listdir('rename'))\n"
     "PYTHON\n",
     "rmdir 0 0o755 0 1000 []\nrmdir 0 0o700 1001 2000 []\n"
     "rename 0 0o755 0 1000 []\nrename 0 0o700 1001 2000 []\n"
     "took the name: 0o755 0 ['inside']\n"},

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

    {"PathsBelowADirectoryTakeAnyDepth",
     // A lower path deeper than one host call takes: 20 names of 255 bytes.
     "mkdir -p sub\n"
     "python3 -c 'import os\nos.chdir(\"sub\")\nfor _ in range(20): os.mkdir(\"l\" * 255); "
     "os.chdir(\"l\" * 255)\nopen(\"f\", \"w\").write(\"low\\n\")'\n",
     // From a working directory below the root, a path of PATH_MAX - 1
     // bytes is made, used and removed, as pjdfstest's */03.t do; one
     // byte more the kernel refuses. Then the deep lower file is read and
     // written one directory at a time.
     "python3 - <<'PYTHON'\n"
     "import errno, os\n"
     "os.chdir('sub')\n"
     "names = ['d' * 255] * 15\n"
     "os.makedirs('/'.join(names))\n"
     "path = '/'.join(names + ['n' * 255])\n"
     "print(len(path))\n"
     "os.mkdir(path); os.rmdir(path)\n"
     "os.mkfifo(path); os.unlink(path)\n"
     "os.symlink('target', path); print(os.readlink(path)); os.unlink(path)\n"
     "fd = os.open(path, os.O_CREAT | os.O_WRONLY, 0o644); os.write(fd, b'deep'); os.close(fd)\n"
     "os.truncate(path, 3); os.chmod(path, 0o600); os.chown(path, 65534, 65534)\n"
     "st = os.stat(path); print(st.st_size, oct(st.st_mode & 0o777), st.st_uid)\n"
     "os.link(path, 'linked'); os.unlink('linked')\n"
     "os.rename(path, 'moved'); os.rename('moved', path)\n"
     "print(open(path, 'rb').read())\n"
     "os.unlink(path)\n"
     "try:\n"
     "    os.mkdir(path + 'x')\n"
     "except OSError as error:\n"
     "    print(errno.errorcode[error.errno])\n"
     "for _ in range(20): os.chdir('l' * 255)\n"
     "print(open('f').read(), end='')\n"
     "open('f', 'a').write('more\\n')\n"
     "os.mkdir('made')\n"
     "print(open('f').read(), end='')\n"
     "print(sorted(os.listdir('.')))\n"
     "PYTHON\n",
     "4095\ntarget\n3 0o600 65534\nb'dee'\nENAMETOOLONG\nlow\nlow\nmore\n['f', 'made']\n"},

    {"ADirectoryListsEachNameOnceWhileNamesComeAndGo", nullptr,
     // Seeks back and forth over 3,000 names; then the names listed are
     // removed and new ones made while the listing goes on.
     "mkdir big\n"
     "\"$SEEK_AND_LIST\" big 3000\n",
     "one pass: 3000 names, each once\n"
     "seeks back and forth: each found its entries\n"
     "names removed and made while listing: each name that stayed, once\n"
     "after a rewind: the names the directory holds\n"},

    {"AReaderPartWayThroughADirectoryListsEachStableNameOnce", nullptr,
     // A reader has taken a batch of 1,000 names when one goes or comes and
     // another process lists the directory whole, which fills the kernel's
     // listing cache the reader then goes on from; or the reader seeks back
     // to a place telldir gave before. Each name there all along comes
     // once; the name that came or went may come or not.
     "python3 - <<'PYTHON'\n"
     "import ctypes, os, subprocess\n"
     "libc = ctypes.CDLL(None, use_errno=True)\n"
     "class Dirent(ctypes.Structure):\n"
     "    _fields_ = [('ino', ctypes.c_uint64), ('off', ctypes.c_int64),\n"
     "                ('reclen', ctypes.c_ushort), ('type', ctypes.c_ubyte),\n"
     "                ('name', ctypes.c_char * 256)]\n"
     "libc.opendir.restype = ctypes.c_void_p\n"
     "libc.opendir.argtypes = [ctypes.c_char_p]\n"
     "libc.readdir.restype = ctypes.POINTER(Dirent)\n"
     "libc.readdir.argtypes = [ctypes.c_void_p]\n"
     "libc.telldir.restype = ctypes.c_long\n"
     "libc.telldir.argtypes = [ctypes.c_void_p]\n"
     "libc.seekdir.argtypes = [ctypes.c_void_p, ctypes.c_long]\n"
     "libc.closedir.argtypes = [ctypes.c_void_p]\n"
     "def read(stream, count):\n"
     "    names = []\n"
     "    while len(names) < count:\n"
     "        entry = libc.readdir(stream)\n"
     "        if not entry:\n"
     "            break\n"
     "        if entry.contents.name not in (b'.', b'..'):\n"
     "            names.append(entry.contents.name.decode())\n"
     "    return names\n"
     "stable = [f'f{index:06d}' for index in range(1000)]\n"
     "for change in ('unlink', 'create', 'seek'):\n"
     "    os.mkdir(change)\n"
     "    for name in stable:\n"
     "        os.close(os.open(f'{change}/{name}', os.O_CREAT | os.O_WRONLY, 0o644))\n"
     "    stream = libc.opendir(change.encode())\n"
     "    listed = read(stream, 100)\n"
     "    place = libc.telldir(stream)\n"
     "    if change == 'seek':\n"
     "        read(stream, 50)\n"
     "    if change == 'create':\n"
     "        os.close(os.open(f'{change}/e000000', os.O_CREAT | os.O_WRONLY, 0o644))\n"
     "    else:\n"
     "        os.unlink(f'{change}/{stable[0]}')\n"
     "    subprocess.run(['ls', '-f', change], stdout=subprocess.DEVNULL, check=True)\n"
     "    if change == 'seek':\n"
     "        libc.seekdir(stream, place)\n"
     "    listed += read(stream, 1 << 20)\n"
     "    libc.closedir(stream)\n"
     "    kept = stable[1:] if change != 'create' else stable\n"
     "    missing = [name for name in kept if name not in listed]\n"
     "    twice = sorted({name for name in listed if listed.count(name) > 1})\n"
     "    print(change + ':', f'missing {missing[:3]}, twice {twice[:3]}'\n"
     "          if missing or twice else 'each stable name once')\n"
     "PYTHON\n",
     "unlink: each stable name once\ncreate: each stable name once\nseek: each stable name once\n"},

    {"TheRootAndTheDefaultBranchDirectoryShowOneTreeAtOnce", nullptr,
     // One process holds a path's view warm (it listed the directory, read
     // a file and asked after a missing name); another changes the tree
     // through the other path; the first sees the change at once. Then the
     // same the other way round.
     "al=branches/0000000000000000\n"
     "echo doomed > doomed; echo keep > keep; echo v1 > notes\n"
     "cat > \"$SCRATCH/watch.py\" <<'PYTHON'\n"
     "import os, sys\n"
     "where = sys.argv[1]\n"
     "def show():\n"
     "    names = sorted(n for n in os.listdir(where) if n not in ('branches', '.quorvelfs'))\n"
     "    present = [n for n in ('doomed', 'made') if os.path.exists(os.path.join(where, n))]\n"
     "    with open(os.path.join(where, 'notes')) as notes:\n"
     "        print(where, names, present, notes.read().strip(), flush=True)\n"
     "show()\n"
     "sys.stdin.readline()  # the tree changed through the other path\n"
     "show()\n"
     "PYTHON\n"
     "for pair in \". $al\" \"$al .\"; do set -- $pair\n"
     "  coproc WATCH { python3 -u \"$SCRATCH/watch.py\" \"$1\"; }\n"
     "  watcher=$WATCH_PID\n"
     "  read -r seen <&\"${WATCH[0]}\"; echo \"$seen\"\n"
     "  rm \"$2/doomed\"; echo made > \"$2/made\"; echo \"changed through $2\" > \"$2/notes\"\n"
     "  echo >&\"${WATCH[1]}\"\n"
     "  read -r seen <&\"${WATCH[0]}\"; echo \"$seen\"\n"
     "  wait \"$watcher\"\n"
     // The name that went is free at once through the path that saw it.
     "  echo saved > \"$1/doomed\" && cat \"$2/doomed\"\n"
     "  rm \"$2/made\"\n"
     "done\n",
     ". ['doomed', 'keep', 'notes'] ['doomed'] v1\n"
     ". ['keep', 'made', 'notes'] ['made'] changed through branches/0000000000000000\n"
     "saved\n"
     "branches/0000000000000000 ['doomed', 'keep', 'notes'] ['doomed'] changed through "
     "branches/0000000000000000\n"
     "branches/0000000000000000 ['keep', 'made', 'notes'] ['made'] changed through .\n"
     "saved\n"},

    {"AListingThroughTheBranchPathHeldOpenGivesWayToChangesThroughTheRoot", nullptr,
     // One process holds the directory open through the branch path after
     // reading it; names come and go through the root; a new listing there
     // and a rewind of the held one show them.
     "al=branches/0000000000000000\n"
     "mkdir d; touch d/old; ls d > /dev/null\n"
     "python3 - \"$al/d\" <<'PYTHON'\n"
     "import os, subprocess, sys\n"
     "held = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)\n"
     "print('held:', sorted(os.listdir(held)))\n"
     "subprocess.run(['sh', '-c', 'touch d/new; rm d/old'], check=True)\n"
     "print('listed anew:', sorted(os.listdir(sys.argv[1])))\n"
     "os.lseek(held, 0, os.SEEK_SET)\n"
     "print('held, rewound:', sorted(os.listdir(held)))\n"
     "PYTHON\n",
     "held: ['old']\nlisted anew: ['new']\nheld, rewound: ['new']\n"},

    {"AnEditThroughOnePathKeepsWhatTheOtherWrote", nullptr,
     // Both paths read the file before the other one writes it; an open
     // descriptor reads what the other path wrote since.
     "al=branches/0000000000000000\n"
     "echo v1 > f; cat f \"$al/f\"\n"
     "echo v2 > \"$al/f\"; sed -i 's/$/ +root edit/' f; cat f \"$al/f\"\n"
     "echo v3 > f; sed -i 's/$/ +branch edit/' \"$al/f\"; cat f \"$al/f\"\n"
     "python3 - \"$al\" <<'PYTHON'\n"
     "import os, sys\n"
     "al = sys.argv[1]\n"
     "for reader, writer, data in (('f', al + '/f', b'1111'), (al + '/f', 'f', b'2222')):\n"
     "    fd = os.open(reader, os.O_RDONLY)\n"
     "    before = os.pread(fd, 64, 0)\n"
     "    with open(writer, 'r+b') as other:\n"
     "        other.write(data)\n"
     "    print(before, os.pread(fd, 64, 0), os.fstat(fd).st_size)\n"
     "    os.close(fd)\n"
     "PYTHON\n",
     "v1\nv1\nv2 +root edit\nv2 +root edit\nv3 +branch edit\nv3 +branch edit\n"
     "b'v3 +branch edit\\n' b'1111branch edit\\n' 16\n"
     "b'1111branch edit\\n' b'2222branch edit\\n' 16\n"},

    {"ChangesThroughBothPathsAtOnceNeverHang", nullptr,
     // Names come and go in one directory through both paths at once, while
     // renames from one path to the other are tried (and refused) beside
     // them: such a rename holds the directory of one path while it waits
     // for the other's. Every process ends, and both paths list the same.
     "al=branches/0000000000000000\n"
     "mkdir d\n"
     "for side in . \"$al\"; do\n"
     "  (for i in $(seq 60); do\n"
     "     echo x > \"$side/d/n$((i % 7))\"; rm -f \"$side/d/n$(((i + 3) % 7))\"\n"
     "     mv \"$side/d/n$((i % 5))\" \"$side/d/m\"; ls \"$side/d\" > /dev/null\n"
     "     mkdir \"$side/d/s$((i % 3))\"; rmdir \"$side/d/s$(((i + 1) % 3))\"\n"
     "   done) 2>/dev/null &\n"
     "done\n"
     "(for i in $(seq 12); do\n"
     "   mv d/m \"$al/d/m$((i % 2))\"; mv \"$al/d/m\" d/moved\n"
     " done) 2>/dev/null &\n"
     "wait\n"
     "ls d | sort > through-root; ls \"$al/d\" | sort > through-branch\n"
     "cmp through-root through-branch && echo 'both paths list the same names'\n",
     "both paths list the same names\n"},

    {"ASpellingFoundMissingIsFoundOnceANameItAnswersToIsMade", nullptr,
     // Each spelling is asked after while missing, which the kernel keeps;
     // then a name it answers to is made, each in its own way.
     "mkdir d; echo m > moving\n"
     "for make in 'bar touch' 'dir mkdir' 'link ln -s bar' 'moved mv moving'; do\n"
     "  set -- $make; name=$1; shift\n"
     "  stat \"d/${name^^}\" > /dev/null 2>&1 || echo \"${name^^} missing\"\n"
     "  \"$@\" \"d/$name\"\n"
     "  stat -c %n \"d/${name^^}\" 2>&1\n"
     "done\n"
     "echo x > d/BAR && cat d/bar\n",
     "BAR missing\nd/BAR\nDIR missing\nd/DIR\nLINK missing\nd/LINK\nMOVED missing\nd/MOVED\n"
     "x\n"},

    {"ANameThatDiffersOnlyInCaseFromALowerNameIsTakenAsAVolumeNameIs",
     "mkdir -p dd/inner\necho x > x\necho y > y\n",
     // Each make is refused and each rename replaces, for lower names as for
     // names made in the volume, with nothing listed or opened before.
     "try() { label=$1; shift; if out=$(\"$@\" 2>&1); then echo \"$label: done\";"
     " else echo \"$label: ${out##*: }\"; fi; }\n"
     "exclusive() { python3 -c 'import os, sys\n"
     "try:\n"
     "    os.close(os.open(sys.argv[1], os.O_CREAT | os.O_EXCL | os.O_WRONLY))\n"
     "except OSError as error:\n"
     "    sys.exit(os.strerror(error.errno))' \"$1\"; }\n"
     "mkdir -p own-dd/inner; touch own-x own-y keep\n"
     "for names in 'dd x y' 'own-dd own-x own-y'; do set -- $names\n"
     "  try \"mkdir ${1^^}\" mkdir \"${1^^}\"\n"
     "  try \"mkdir $1/INNER\" mkdir \"$1/INNER\"\n"
     "  try \"exclusive create ${2^^}\" exclusive \"${2^^}\"\n"
     "  try \"symlink ${2^^}\" ln -s target \"${2^^}\"\n"
     "  try \"link ${2^^}\" ln keep \"${2^^}\"\n"
     "  echo \"moved onto $3\" > moving; try \"rename onto ${3^^}\" mv moving \"${3^^}\"\n"
     "done\n"
     "ls | LC_ALL=C sort | tr '\\n' ' '; echo\n"
     "ls dd own-dd | tr '\\n' ' '; echo\n"
     "cat Y OWN-Y\n",
     "mkdir DD: File exists\nmkdir dd/INNER: File exists\nexclusive create X: File exists\n"
     "symlink X: File exists\nlink X: File exists\nrename onto Y: done\n"
     "mkdir OWN-DD: File exists\nmkdir own-dd/INNER: File exists\n"
     "exclusive create OWN-X: File exists\nsymlink OWN-X: File exists\nlink OWN-X: File exists\n"
     "rename onto OWN-Y: done\n"
     "OWN-Y Y branches dd keep own-dd own-x x \n"
     "dd: inner  own-dd: inner \n"
     "moved onto y\nmoved onto own-y\n"},

    {"AMoveBetweenTheRootAndTheBranchPathFallsBackToACopy", nullptr,
     // The two paths cannot share a rename or a link; the kernel answers as
     // for two mounts (cross-device), so that mv copies instead of failing.
     "al=branches/0000000000000000\n"
     "echo x > f; mv f \"$al/g\" && cat g\n"
     "echo y > h; ln h \"$al/k\" 2>&1 | sed 's/.*: //'\n"
     "ln \"$al/h\" k 2>&1 | sed 's/.*: //' || :\n",
     "x\nInvalid cross-device link\nInvalid cross-device link\n"},

    {"ALowerFileNeverReadTakesASecondName", "echo low > lf\necho below > lb\n",
     // Linked before anything read it, through the root and through the
     // branch path: every name is the one file, one inode with two links.
     "al=branches/0000000000000000\n"
     "ln lf lf2 && cat lf2\n"
     "ln \"$al/lb\" \"$al/lb2\" && cat lb2\n"
     "stat -c '%i %h' lf lf2 lb \"$al/lb\" lb2 \"$al/lb2\" | uniq -c | awk '{print $1, $3}'\n"
     "echo more >> lf2; cat lf\n",
     "low\nbelow\n2 2\n4 2\nlow\nmore\n"},

    {"ACreateInADirectoryRemovedThroughTheOtherPathFindsItGone", nullptr,
     // Held open through one path, removed through the other: the held
     // directory takes no new names, not even once its name is made again.
     "python3 - <<'PYTHON'\n"
     "import errno, os\n"
     "al = 'branches/0000000000000000'\n"
     "def attempt(action):\n"
     "    try:\n"
     "        action()\n"
     "        return 'made'\n"
     "    except OSError as error:\n"
     "        return errno.errorcode[error.errno]\n"
     "for held_through, removed_through in ((al, '.'), ('.', al)):\n"
     "    os.mkdir('gone')\n"
     "    held = os.open(f'{held_through}/gone', os.O_RDONLY | os.O_DIRECTORY)\n"
     "    os.rmdir(f'{removed_through}/gone')\n"
     "    create = lambda: os.close(os.open('f', os.O_CREAT | os.O_WRONLY, dir_fd=held))\n"
     "    print(held_through, attempt(create), attempt(lambda: os.mkdir('d', dir_fd=held)),\n"
     "          os.fstat(held).st_nlink, os.listdir(held))\n"
     "    os.mkdir(f'{removed_through}/gone')\n"
     "    print(held_through, 'made again:', attempt(create), os.listdir('gone'))\n"
     "    os.rmdir('gone')\n"
     "    os.close(held)\n"
     "PYTHON\n",
     "branches/0000000000000000 ENOENT ENOENT 0 []\n"
     "branches/0000000000000000 made again: ENOENT []\n"
     ". ENOENT ENOENT 0 []\n"
     ". made again: ENOENT []\n"},
};

void PrintTo(const FaultRepro& repro, std::ostream* out) {
  *out << repro.name;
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

INSTANTIATE_TEST_SUITE_P(Repros, PosixFaults, ::testing::ValuesIn(kRepros),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvelfs_fskit::testing
