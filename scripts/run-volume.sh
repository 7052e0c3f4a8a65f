#!/usr/bin/env bash
# The last step of `make run`: makes the demo lower tree unless LOWER names
# one, tells how to use the volume, then runs the mount program, so that a
# Ctrl-C (or kill -INT of the pid it prints) reaches it and ends it cleanly.
#
#   LOWER=~/src/project MOUNT=/tmp/q bash scripts/run-volume.sh build/release
set -euo pipefail

build_dir=${1:?usage: run-volume.sh BUILD_DIR}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
run_dir=$root/build/run
program=$root/$build_dir/apps/quorvelfs/quorvelfs
ctl=$root/$build_dir/apps/quorvelfs-ctl/quorvelfs-ctl
mount_point=${MOUNT:-$run_dir/mnt}
lower=${LOWER:-}

# A few files and a small git repository with history, made once and kept
# between runs (the volume never writes to its lower tree).
make_demo_tree() {
  local tree=$1
  local staging=$tree.partial
  rm -rf "$staging"
  mkdir -p "$staging/notes" "$staging/project/src"
  printf 'This tree is the read-only lower layer of the demo volume.\n' >"$staging/README.txt"
  printf -- '- try a snapshot\n- try a branch\n' >"$staging/notes/todo.txt"
  printf '#include <stdio.h>\n\nint main(void) {\n  puts("hello from the lower tree");\n  return 0;\n}\n' \
    >"$staging/project/src/hello.c"
  printf 'hello: src/hello.c\n\tcc -o $@ $<\n' >"$staging/project/Makefile"
  (
    cd "$staging/project"
    git init -q -b main
    git -c user.name=Demo -c user.email=demo@example.invalid add Makefile
    git -c user.name=Demo -c user.email=demo@example.invalid commit -q -m "Add the Makefile"
    git -c user.name=Demo -c user.email=demo@example.invalid add src/hello.c
    git -c user.name=Demo -c user.email=demo@example.invalid commit -q -m "Add hello.c"
  )
  mv "$staging" "$tree"
}

if [[ -z $lower ]]; then
  lower=$run_dir/lower
  [[ -d $lower ]] || make_demo_tree "$lower"
fi
if [[ -z ${MOUNT:-} ]]; then
  mkdir -p "$mount_point"
fi

# Paths below the current directory are shown relative to it, so the
# commands stay short enough to copy.
show() { realpath -m --relative-base="$PWD" "$1"; }
m=$(show "$mount_point")
c=$(show "$ctl")
cat <<TEXT
make run: mounting $(show "$lower") at $m.
Once it says "mounted", try from another terminal:
  ls $m                    # the lower tree; writes stay in the volume's memory
  echo draft > $m/notes.txt
  $c $m snapshot-create --name before
  $c $m snapshot-list
  $c $m branch-create SNAPSHOT_ID --name experiment
  $c $m branch-list
  ls $m/branches/BRANCH_ID # the tree as it was at the snapshot; writes there stay there
  $c $m branch-delete BRANCH_ID
Ctrl-C here (or kill -INT with the pid it prints) unmounts the volume and ends with status 0;
nothing written in the volume is kept once it is unmounted (the lower tree is never written).

TEXT

# Whether this script runs in the foreground of the terminal on its
# standard input.
in_terminal_foreground() {
  [[ -t 0 ]] || return 1
  local stat pgrp tpgid
  stat=$(</proc/$$/stat)
  # After the command name: state ppid pgrp session tty_nr tpgid ...
  read -r _ _ pgrp _ _ tpgid _ <<<"${stat##*) }"
  [[ $pgrp == "$tpgid" ]]
}

# In the foreground of a terminal, the mount program runs as a job of its
# own that holds the terminal, so a Ctrl-C reaches it alone: it unmounts and
# ends with status 0, and so does `make run`, which would otherwise take the
# same Ctrl-C as its own interruption and end with 130. Closing the terminal
# still hangs it up (the kernel sends SIGHUP to the terminal's foreground job
# once the terminal's shell has gone), and it unmounts on that too. Anywhere
# else it stays in the job it was started in, so that signals sent to that
# job reach it.
if in_terminal_foreground; then
  set -m
  status=0
  "$program" mount --lower "$lower" "$mount_point" || status=$?
  exit "$status"
fi
exec "$program" mount --lower "$lower" "$mount_point"
