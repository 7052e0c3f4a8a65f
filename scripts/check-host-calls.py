#!/usr/bin/env python3
"""Fails when product code makes a host system call outside the one door.

Module code reaches the host through `libs/platform` (HostCalls and its
friends: one wrapper per call, each failing with the call and its path), so
every call can be failed from a test and every error says what was tried.
This check reads the C++ sources under libs/ and apps/ and names each file
and line that calls the host directly, e.g.

    libs/qv-server/src/pidfile.cpp:65: raw host call ::open( (goes through qv_platform)

Allowed places, and why:
  libs/platform/                 the door itself, and the stand-ins built on it
  libs/testkit/                  test-only helpers, never linked into a program
  tests/, testing/, test-*/,     test programs and the helpers and fake servers
  fake-*/ below any module       only tests start; nothing a program links
  libs/base/src/unique_fd.cpp    qv_base sits below qv_platform, so its three
  libs/base/src/flock_guard.cpp  descriptor helpers (closing an owned
  libs/base/src/read_all.cpp     descriptor, holding a flock, reading to the
                                 end) make their calls themselves

What counts as a call: a global call `::name(` of any name below, and a bare
`name(` of the names no member or variable of ours shares (`pipe2(`,
`waitpid(`, ...). Names such as `read`, `open` or `poll` are also methods of
our own classes, so only their global form is recognised; the house writes
raw calls that way. Comments and string literals are ignored.

usage: check-host-calls.py [SOURCE_ROOT]   (default: the repository of this script)
"""

import re
import sys
from pathlib import Path

# Calls whose bare names our code also uses for methods and variables: only
# `::name(` is a host call.
SHARED_NAMES = {
    "access", "accept", "bind", "chdir", "chmod", "chown", "close", "connect", "dup", "exit",
    "kill", "link", "listen", "lseek", "mkdir", "mmap", "open", "pause", "pipe", "poll", "read",
    "readlink", "recv", "rename", "rmdir", "select", "send", "shutdown", "signal", "socket",
    "stat", "symlink", "sync", "truncate", "unlink", "wait", "write",
}

# Calls nothing of ours is named after: any call of them counts.
HOST_ONLY_NAMES = {
    # processes and identities
    "fork", "vfork", "waitpid", "wait4", "waitid", "killpg", "execve", "execv", "execvp",
    "execvpe", "execl", "execlp", "execle", "posix_spawn", "posix_spawnp", "setsid", "setpgid",
    "getpgid", "getpid", "getppid", "gettid", "getuid", "geteuid", "getgid", "getegid", "setuid",
    "setgid", "setgroups", "chroot", "prctl", "syscall", "_exit", "getpwuid", "getpwuid_r",
    "getpwnam", "getpwnam_r", "getgrgid_r", "pidfd_open", "pidfd_send_signal",
    # files and descriptors
    "openat", "creat", "pread", "pwrite", "readv", "writev", "lstat", "fstat", "fstatat", "statx",
    "faccessat", "mkdirat", "unlinkat", "renameat", "renameat2", "linkat", "symlinkat",
    "readlinkat", "fchmod", "fchmodat", "fchown", "lchown", "fchownat", "ftruncate", "fsync",
    "fdatasync", "syncfs", "fallocate", "copy_file_range", "flock", "fcntl", "ioctl", "dup2",
    "dup3", "pipe2", "munmap", "msync", "opendir", "fdopendir", "readdir", "closedir", "realpath",
    "fchdir", "getcwd", "umask", "mkfifo", "mknod", "utimensat", "futimens", "isatty", "ttyname",
    "openpty", "getxattr", "lgetxattr", "setxattr", "lsetxattr", "listxattr", "llistxattr",
    "umount2",
    # sockets
    "socketpair", "accept4", "sendto", "sendmsg", "recvfrom", "recvmsg", "setsockopt",
    "getsockopt", "getpeername", "getsockname",
    # waiting and signals
    "ppoll", "pselect", "epoll_create", "epoll_create1", "epoll_ctl", "epoll_wait", "eventfd",
    "signalfd", "timerfd_create", "timerfd_settime", "inotify_init1", "inotify_add_watch",
    "sigaction", "sigprocmask", "pthread_sigmask",
}

ALLOWED_FILES = {
    "libs/base/src/unique_fd.cpp",
    "libs/base/src/flock_guard.cpp",
    "libs/base/src/read_all.cpp",
}
ALLOWED_TREES = ("libs/platform/", "libs/testkit/")
SCANNED_ROOTS = ("libs", "apps")
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".c", ".ipp"}

# Words after which a bare name is called rather than declared.
CALLING_KEYWORDS = {"return", "co_return", "co_await", "co_yield", "else", "do", "case", "throw",
                    "not", "and", "or"}

ALL_NAMES = SHARED_NAMES | HOST_ONLY_NAMES
CALL = re.compile(r"(::\s*)?\b(" + "|".join(sorted(ALL_NAMES, key=len, reverse=True)) + r")\s*\(")
# What may stand before `::` for it to be a qualification (`std::`,
# `Codec<T>::`) rather than the global scope. A `)` is not one: `(void)::kill(`
# casts the result of a raw call.
QUALIFIER_END = re.compile(r"(\w+|>)\s*$")
RAW_STRING = re.compile(r'R"([^()\\ ]{0,16})\(')


def blank_comments_and_literals(text: str) -> str:
    """The text with comments and string and character literals turned to
    spaces, new lines kept, so positions still give line numbers."""
    out = []
    i = 0
    length = len(text)
    while i < length:
        ch = text[i]
        nxt = text[i + 1] if i + 1 < length else ""
        if ch == "/" and nxt == "/":
            end = text.find("\n", i)
            end = length if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif ch == "/" and nxt == "*":
            end = text.find("*/", i + 2)
            end = length if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif ch == "R" and (raw := RAW_STRING.match(text, i)) and not _ident_char(text, i - 1):
            closing = ")" + raw.group(1) + '"'
            end = text.find(closing, raw.end())
            end = length if end < 0 else end + len(closing)
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif ch in "\"'":
            if ch == "'" and _ident_char(text, i - 1) and text[i - 1].isdigit():
                out.append(ch)  # a digit separator: 1'000'000
                i += 1
                continue
            j = i + 1
            while j < length and text[j] != ch and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, length)
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        else:
            out.append(ch)
            i += 1
    return "".join(out)


def _ident_char(text: str, index: int) -> bool:
    return index >= 0 and (text[index].isalnum() or text[index] == "_")


def is_bare_call(code: str, start: int) -> bool:
    """Whether the bare name at `start` is called, not declared, defined or
    reached as a member."""
    before = code[:start].rstrip()
    if not before:
        return True
    last = before[-1]
    if last == "." or before.endswith("->") or before.endswith("::"):
        return False
    if last.isalnum() or last == "_":
        word = re.search(r"\w+$", before).group(0)
        return word in CALLING_KEYWORDS
    # `Type* name(`, `Type& name(`, `Template<T> name(`: a declaration.
    if last in "*&>":
        return before.endswith("&&")
    return True


def raw_calls(code: str):
    for found in CALL.finditer(code):
        scope, name = found.group(1), found.group(2)
        if scope:
            qualifier = QUALIFIER_END.search(code[: found.start()])
            if qualifier and qualifier.group(0).strip() not in CALLING_KEYWORDS:
                continue  # `Class::read(`: a qualified name of ours
            yield found.start(), "::" + name
        elif name in HOST_ONLY_NAMES and is_bare_call(code, found.start(2)):
            yield found.start(2), name


def allowed(relative: str) -> bool:
    if relative in ALLOWED_FILES or relative.startswith(ALLOWED_TREES):
        return True
    folders = relative.split("/")[:-1]
    return any(part in ("tests", "testing") or part.startswith(("test-", "fake-"))
               for part in folders)


def main(argv: list[str]) -> int:
    if len(argv) > 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = Path(argv[1]) if len(argv) == 2 else Path(__file__).resolve().parent.parent
    findings = []
    scanned = 0
    for top in SCANNED_ROOTS:
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            relative = path.relative_to(root).as_posix()
            if allowed(relative):
                continue
            scanned += 1
            code = blank_comments_and_literals(path.read_text(encoding="utf-8", errors="replace"))
            for offset, call in raw_calls(code):
                line = code.count("\n", 0, offset) + 1
                findings.append(f"{relative}:{line}: raw host call {call}( "
                                "(goes through qv_platform)")
    if scanned == 0:
        print(f"check-host-calls: no sources under {root}", file=sys.stderr)
        return 2
    for finding in findings:
        print(finding)
    if findings:
        print(f"\n{len(findings)} raw host call(s) outside the allowed places; "
              "see scripts/check-host-calls.py for where they may stand.")
        return 1
    print(f"no raw host call in {scanned} product files outside the allowed places")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
