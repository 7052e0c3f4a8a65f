// Rows of the mount's fault table (posix_faults_mount_test.cpp) on making
// and naming items through the root tree's two paths (the root and
// branches/0000000000000000) and through other branches, each compared with
// tmpfs plus a bind mount.

#include <span>

#include "posix_fault_repro.hpp"

namespace quorvelfs_fskit::testing {
namespace {

const FaultRepro kNamespaceRepros[] = {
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

    // FIFOs and sockets are made through a branch path as through the root,
    // in the default branch and in another, each landing in its branch: the
    // one made through the default branch's path is the root's too.
    {"ASpecialFileIsMadeThroughABranchPath", nullptr,
     "snapshot=$(\"$CTL\" . snapshot-create --name base | cut -f1)\n"
     "branch=$(\"$CTL\" . branch-create \"$snapshot\" --name work | cut -f1)\n"
     "for dir in branches/0000000000000000 \"branches/$branch\"; do\n"
     "  mkfifo \"$dir/fifo\" && stat -c %F \"$dir/fifo\"\n"
     "  python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "
     "\"$dir/socket\" && stat -c %F \"$dir/socket\"\n"
     "done\n"
     "stat -c %F fifo socket\n"
     "python3 -c 'import os, sys; os.mknod(sys.argv[1], 0o600 | 0o010000)' "
     "\"branches/$branch/node\"\n"
     "stat -c '%F %a' \"branches/$branch/node\"\n"
     "[ -e node ] || echo not at the root\n",
     "fifo\nsocket\nfifo\nsocket\nfifo\nsocket\nfifo 600\nnot at the root\n"},

    // Extended attributes are set, read and listed through a branch other
    // than the default one, and stay that branch's: the root's file of the
    // same name, which the branch was made from, keeps none.
    {"ExtendedAttributesWorkThroughAnotherBranchPath", nullptr,
     "touch f\n"
     "snapshot=$(\"$CTL\" . snapshot-create --name base | cut -f1)\n"
     "branch=$(\"$CTL\" . branch-create \"$snapshot\" --name work | cut -f1)\n"
     "mkdir \"branches/$branch/d\"\n"
     "python3 - \"branches/$branch\" <<'PYTHON'\n"
     "import os, sys\n"
     "def attributes(path):\n"
     "    return [(name, os.getxattr(path, name)) for name in os.listxattr(path)]\n"
     "for name in ('f', 'd'):\n"
     "    path = os.path.join(sys.argv[1], name)\n"
     "    os.setxattr(path, 'user.k', name.encode())\n"
     "    print(attributes(path))\n"
     "print(attributes('f'), attributes('branches/0000000000000000/f'))\n"
     "try:\n"
     "    os.removexattr(os.path.join(sys.argv[1], 'f'), 'user.missing')\n"
     "except OSError as error:\n"
     "    print(error.strerror)\n"
     "PYTHON\n",
     "[('user.k', b'f')]\n[('user.k', b'd')]\n[] []\nNo data available\n"},

    // An extended attribute is removed through a branch path as through the
    // root, and is gone through both.
    {"AnExtendedAttributeIsRemovedThroughABranchPath", nullptr,
     "touch f\n"
     "python3 - <<'PYTHON'\n"
     "import os\n"
     "path = 'branches/0000000000000000/f'\n"
     "os.setxattr(path, 'user.k', b'value')\n"
     "os.removexattr(path, 'user.k')\n"
     "print(os.listxattr(path), os.listxattr('f'))\n"
     "PYTHON\n",
     "[] []\n"},

    // Removing an attribute of a file the lower tree holds leaves the lower
    // file as it was, and the volume's file keeps its bytes and its other
    // attributes. One the file never had is missing, copied up or not.
    {"AnExtendedAttributeOfALowerFileIsRemovedInTheVolumeAlone",
     "echo lower > f; echo untouched > g\n",
     "python3 - \"$LOWER\" <<'PYTHON'\n"
     "import os, sys\n"
     "def removal(path, name):\n"
     "    try:\n"
     "        os.removexattr(path, name)\n"
     "        return 'removed'\n"
     "    except OSError as error:\n"
     "        return error.strerror\n"
     "print(removal('g', 'user.k'))\n"
     "os.setxattr('f', 'user.k', b'value')\n"
     "os.setxattr('f', 'user.other', b'other')\n"
     "print(removal('f', 'user.k'), removal('f', 'user.k'))\n"
     "print(sorted(os.listxattr('f')), open('f').read().strip(), open('g').read().strip())\n"
     "lower = os.path.join(sys.argv[1], 'f')\n"
     "print([n for n in os.listxattr(lower) if n.startswith('user.')], "
     "open(lower).read().strip())\n"
     "PYTHON\n",
     "No data available\nremoved No data available\n['user.other'] lower untouched\n[] lower\n"},

    // A branch made from a snapshot shares the file's attributes until it
    // changes them: a removal through the branch leaves the root's.
    {"AnExtendedAttributeRemovedInAnotherBranchStaysAtTheRoot", nullptr,
     "touch f\n"
     "python3 -c 'import os; os.setxattr(\"f\", \"user.k\", b\"root\")'\n"
     "snapshot=$(\"$CTL\" . snapshot-create --name base | cut -f1)\n"
     "branch=$(\"$CTL\" . branch-create \"$snapshot\" --name work | cut -f1)\n"
     "python3 - \"branches/$branch/f\" <<'PYTHON'\n"
     "import os, sys\n"
     "os.removexattr(sys.argv[1], 'user.k')\n"
     "print(os.listxattr(sys.argv[1]), os.getxattr('f', 'user.k'))\n"
     "PYTHON\n",
     "[] b'root'\n"},

    // What is open in a deleted branch lives on as an unlinked file does on
    // tmpfs: its own file, one it shares with the snapshot and a lower file
    // keep their bytes and take writes, and the space goes back once the
    // last of them closes. A working directory there is a removed one.
    {"WhatIsOpenInADeletedBranchLivesOnUntilClosed", "echo low > lowfile\n",
     "echo shared > shared\n"
     "snapshot=$(\"$CTL\" . snapshot-create --name base | cut -f1)\n"
     "branch=$(\"$CTL\" . branch-create \"$snapshot\" --name work | cut -f1)\n"
     "echo mine > \"branches/$branch/own\"\n"
     "head -c 1048576 /dev/zero | tr '\\0' b > \"branches/$branch/big\"\n"
     "mkdir \"branches/$branch/dir\"; touch \"branches/$branch/dir/old\"\n"
     "python3 - \"$branch\" <<'PYTHON'\n"
     "import errno, os, subprocess, sys, time\n"
     "branch = sys.argv[1]\n"
     "mnt = os.getcwd()\n"
     "opened = {name: os.open(f'branches/{branch}/{name}', os.O_RDWR if name == 'own' else "
     "os.O_RDONLY)\n"
     "          for name in ('own', 'shared', 'lowfile', 'big')}\n"
     "os.chdir(f'branches/{branch}/dir')\n"
     "print(os.listdir('.'))\n"
     "subprocess.run([os.environ['CTL'], mnt, 'branch-delete', branch], check=True,\n"
     "               stdout=subprocess.DEVNULL)\n"
     "print(os.listdir('.'))\n"
     "for label, make in (('file', lambda: open('new', 'w')), ('directory', lambda: "
     "os.mkdir('d'))):\n"
     "    try:\n"
     "        make()\n"
     "        print(label, 'made')\n"
     "    except OSError as error:\n"
     "        print(label, errno.errorcode[error.errno])\n"
     "print([os.pread(fd, 8, 0) for fd in opened.values()])\n"
     "os.pwrite(opened['own'], b'MINE', 0)\n"
     "print(os.pread(opened['own'], 8, 0), os.fstat(opened['own']).st_size)\n"
     "os.chdir(mnt)\n"
     "held = os.statvfs('.').f_bfree\n"
     "for fd in opened.values():\n"
     "    os.close(fd)\n"
     // The kernel closes in the background: wait for the space itself.
     "deadline = time.monotonic() + 30\n"
     "while os.statvfs('.').f_bfree - held < 256 and time.monotonic() < deadline:\n"
     "    os.sched_yield()\n"
     "print('1 MiB given back:', os.statvfs('.').f_bfree - held >= 256)\n"
     "PYTHON\n"
     "\"$CTL\" . branch-list | cut -f2\n"
     "cat shared\n",
     "['old']\n"
     "[]\n"
     "file ENOENT\ndirectory ENOENT\n"
     "[b'mine\\n', b'shared\\n', b'low\\n', b'bbbbbbbb']\n"
     "b'MINE\\n' 5\n"
     "1 MiB given back: True\n"
     "default\nshared\n"},
};

}  // namespace

std::span<const FaultRepro> namespace_repros() {
  return kNamespaceRepros;
}

}  // namespace quorvelfs_fskit::testing
