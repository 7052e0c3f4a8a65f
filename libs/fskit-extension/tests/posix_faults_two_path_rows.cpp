// Rows of the mount's fault table (posix_faults_mount_test.cpp) on the
// default branch's tree seen at two paths, the root and
// branches/0000000000000000: a change through one shows through the other
// at once, whatever a process holds open there.

#include <span>

#include "posix_fault_repro.hpp"

namespace quorvelfs_fskit::testing {
namespace {

const FaultRepro kTwoPathRepros[] = {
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

    {"AMoveBetweenTheRootAndTheBranchPathFallsBackToACopy", nullptr,
     // The two paths cannot share a rename or a link; the kernel answers as
     // for two mounts (cross-device), so that mv copies instead of failing.
     // A link names no path of the file it links, though: one looked up
     // through both paths, one inode to the kernel, is linked by its name
     // on the new name's side, as a link within that path would be.
     "al=branches/0000000000000000\n"
     "echo x > f; mv f \"$al/g\" && cat g\n"
     "echo y > h; ln h \"$al/k\" 2>&1 | sed 's/.*: //'\n"
     "ln \"$al/h\" k && cat k\n",
     "x\nInvalid cross-device link\ny\n"},

    {"ACreateInADirectoryRemovedThroughTheOtherPathFindsItGone", nullptr,
     // Held open through one path, removed (or replaced by a rename)
     // through the other: the held directory is empty and takes no new
     // names, not even once another directory has its name.
     "python3 - <<'PYTHON'\n"
     "import errno, os, shutil\n"
     "al = 'branches/0000000000000000'\n"
     "def attempt(action):\n"
     "    try:\n"
     "        action()\n"
     "        return 'made'\n"
     "    except OSError as error:\n"
     "        return errno.errorcode[error.errno]\n"
     "for going in ('rmdir', 'rename'):\n"
     "    for held_through, gone_through in ((al, '.'), ('.', al)):\n"
     "        os.mkdir('gone')\n"
     "        held = os.open(f'{held_through}/gone', os.O_RDONLY | os.O_DIRECTORY)\n"
     "        if going == 'rmdir':\n"
     "            os.rmdir(f'{gone_through}/gone')\n"
     "        else:\n"
     "            os.makedirs('other/inside')\n"
     "            os.rename(f'{gone_through}/other', f'{gone_through}/gone')\n"
     "        create = lambda: os.close(os.open('f', os.O_CREAT | os.O_WRONLY, dir_fd=held))\n"
     "        print(going, held_through, attempt(create), attempt(lambda: os.mkdir('d', "
     "dir_fd=held)),\n"
     "              os.fstat(held).st_nlink, os.listdir(held))\n"
     "        if going == 'rmdir':\n"
     "            os.mkdir(f'{gone_through}/gone')\n"
     "        print(going, held_through, 'then:', attempt(create), os.listdir('gone'))\n"
     "        shutil.rmtree('gone')\n"
     "        os.close(held)\n"
     "PYTHON\n",
     "rmdir branches/0000000000000000 ENOENT ENOENT 0 []\n"
     "rmdir branches/0000000000000000 then: ENOENT []\n"
     "rmdir . ENOENT ENOENT 0 []\n"
     "rmdir . then: ENOENT []\n"
     "rename branches/0000000000000000 ENOENT ENOENT 0 []\n"
     "rename branches/0000000000000000 then: ENOENT ['inside']\n"
     "rename . ENOENT ENOENT 0 []\n"
     "rename . then: ENOENT ['inside']\n"},
};

}  // namespace

std::span<const FaultRepro> two_path_repros() {
  return kTwoPathRepros;
}

}  // namespace quorvelfs_fskit::testing
