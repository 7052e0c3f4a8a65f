// Rows of the mount's fault table (posix_faults_mount_test.cpp) on names:
// what the lower tree provides, names that differ only in case, hard
// links, long paths, and directories that lose their name or are listed
// while names come and go.

#include <span>

#include "posix_fault_repro.hpp"

namespace quorvelfs_fskit::testing {
namespace {

const FaultRepro kNameRepros[] = {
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

    {"ALowerFileNeverReadTakesASecondName", "echo low > lf\necho below > lb\n",
     // Linked before anything read it, through the root and through the
     // branch path: every name is the one file, one inode with two links.
     "al=branches/0000000000000000\n"
     "ln lf lf2 && cat lf2\n"
     "ln \"$al/lb\" \"$al/lb2\" && cat lb2\n"
     "stat -c '%i %h' lf lf2 lb \"$al/lb\" lb2 \"$al/lb2\" | uniq -c | awk '{print $1, $3}'\n"
     "echo more >> lf2; cat lf\n",
     "low\nbelow\n2 2\n4 2\nlow\nmore\n"},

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

    {"RootsFilesInAStickyDirectoryAreRootsUnderEverySpelling",
     "mkdir pub\nchmod 1777 pub\necho root-lower > pub/config\n"
     "echo nobody-lower > pub/own\nchown 65534:65534 pub/own\n",
     // Nobody may replace, move, remove or take the name of root's file,
     // lower-only or made in the volume, by its own spelling or another,
     // through the root and through the branch path. Columns: rename onto,
     // rename away, unlink, link onto, symlink, FIFO, mkdir, exclusive
     // create. (Through the branch path a name a lower object holds under
     // another capitalisation may be made beside it, as the volume makes it
     // there; the lower object stays root's.)
     "echo root-upper > pub/upfile\n"
     "verdict() {\n"
     "  if \"$@\" >/dev/null 2>&1; then printf ' allowed'; else printf ' refused'; fi\n"
     "}\n"
     "for d in pub branches/0000000000000000/pub; do\n"
     "  for t in config CONFIG upfile UPFILE; do\n"
     "    as_nobody sh -c \"echo nobody > $d/mine\"; printf '%s:' \"$d/$t\"\n"
     "    verdict as_nobody mv -T \"$d/mine\" \"$d/$t\"\n"
     "    verdict as_nobody mv -T \"$d/$t\" \"$d/stolen\"\n"
     "    verdict as_nobody rm \"$d/$t\"\n"
     "    verdict as_nobody ln \"$d/mine\" \"$d/$t\"\n"
     "    verdict as_nobody ln -s mine \"$d/$t\"\n"
     "    verdict as_nobody mkfifo \"$d/$t\"\n"
     "    verdict as_nobody mkdir \"$d/$t\"\n"
     "    verdict as_nobody python3 -c 'import os, sys\n"
     "os.open(sys.argv[1], os.O_CREAT | os.O_EXCL | os.O_WRONLY)' \"$d/$t\"\n"
     "    echo\n"
     "  done\n"
     "done\n"
     "cat pub/config pub/upfile\n"
     "stat -c '%n %U' pub/config pub/upfile\n"
     "ls pub | LC_ALL=C sort | tr '\\n' ' '; echo\n"
     // Its own lower file nobody replaces under any spelling.
     "as_nobody sh -c 'echo nobody-again > pub/mine'; verdict as_nobody mv -T pub/mine pub/OWN\n"
     "echo; cat pub/own\n",
     "pub/config: refused refused refused refused refused refused refused refused\n"
     "pub/CONFIG: refused refused refused refused refused refused refused refused\n"
     "pub/upfile: refused refused refused refused refused refused refused refused\n"
     "pub/UPFILE: refused refused refused refused refused refused refused refused\n"
     "branches/0000000000000000/pub/config: refused refused refused refused refused refused "
     "refused refused\n"
     "branches/0000000000000000/pub/CONFIG: refused refused refused allowed refused refused "
     "refused refused\n"
     "branches/0000000000000000/pub/upfile: refused refused refused refused refused refused "
     "refused refused\n"
     "branches/0000000000000000/pub/UPFILE: refused refused refused refused refused refused "
     "refused refused\n"
     "root-lower\nroot-upper\npub/config root\npub/upfile root\nCONFIG config mine own upfile \n"
     " allowed\nnobody-again\n"},

    {"RootsEmptyDirectoriesInAStickyDirectoryAreRootsUnderEverySpelling",
     "mkdir -p pub/rootdir\nchmod 1777 pub\n",
     // Columns: a directory of nobody's renamed onto it, renamed away,
     // removed, made again (beside it through the branch path, as above).
     "mkdir pub/updir\n"
     "verdict() {\n"
     "  if \"$@\" >/dev/null 2>&1; then printf ' allowed'; else printf ' refused'; fi\n"
     "}\n"
     "for d in pub branches/0000000000000000/pub; do\n"
     "  for t in rootdir ROOTDIR updir UPDIR; do\n"
     "    as_nobody mkdir -p \"$d/mine\"; printf '%s:' \"$d/$t\"\n"
     "    verdict as_nobody mv -T \"$d/mine\" \"$d/$t\"\n"
     "    verdict as_nobody mv -T \"$d/$t\" \"$d/stolen\"\n"
     "    verdict as_nobody rmdir \"$d/$t\"\n"
     "    verdict as_nobody mkdir \"$d/$t\"\n"
     "    echo\n"
     "  done\n"
     "done\n"
     "stat -c '%n %U' pub/rootdir pub/updir\n"
     "ls pub | LC_ALL=C sort | tr '\\n' ' '; echo\n",
     "pub/rootdir: refused refused refused refused\n"
     "pub/ROOTDIR: refused refused refused refused\n"
     "pub/updir: refused refused refused refused\n"
     "pub/UPDIR: refused refused refused refused\n"
     "branches/0000000000000000/pub/rootdir: refused refused refused refused\n"
     "branches/0000000000000000/pub/ROOTDIR: refused refused refused allowed\n"
     "branches/0000000000000000/pub/updir: refused refused refused refused\n"
     "branches/0000000000000000/pub/UPDIR: refused refused refused refused\n"
     "pub/rootdir root\npub/updir root\nROOTDIR mine rootdir updir \n"},
};

}  // namespace

std::span<const FaultRepro> name_repros() {
  return kNameRepros;
}

}  // namespace quorvelfs_fskit::testing
