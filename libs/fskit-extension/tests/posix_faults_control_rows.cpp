// Rows of the mount's fault table (posix_faults_mount_test.cpp) on the
// volume's own parts: its control file and the answers it keeps per
// process, snapshot listings, and a server that is killed.

#include <span>

#include "posix_fault_repro.hpp"

namespace quorvelfs_fskit::testing {
namespace {

const FaultRepro kControlRepros[] = {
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
};

}  // namespace

std::span<const FaultRepro> control_repros() {
  return kControlRepros;
}

}  // namespace quorvelfs_fskit::testing
