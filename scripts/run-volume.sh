#!/usr/bin/env bash
# The last step of `make run`: makes the demo lower tree unless LOWER names
# one and the mount point unless it exists, tells how to use the volume when
# it can be mounted, then runs the mount program so that however the run
# ends (Ctrl-C, kill -INT of the pid it prints, a SIGTERM to make, Ctrl-Z, a
# closed terminal) it unmounts and ends.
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
# A missing mount point is made, whether named or not; anything else in the
# way (a file, a mount left behind) is left for the mount program to name.
mkdir -p -- "$mount_point" 2>/dev/null || true

# Whether the mount program will find what it needs: a lower tree, and an
# empty directory to mount on (a volume already there lists its files, one
# whose program has ended fails to list). It decides and words the refusal;
# this only keeps the advice below from preceding a run that fails.
ready_to_mount() {
  local listing
  [[ -d $lower && -d $mount_point ]] || return 1
  listing=$(ls -A -- "$mount_point" 2>&1) || return 1
  [[ -z $listing ]]
}

# Paths below the current directory are shown relative to it, so the
# commands stay short enough to copy.
show() { realpath -m --relative-base="$PWD" "$1"; }
if ready_to_mount; then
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
fi

# The mount program ends with the process that started it: whatever ends
# this script (a SIGTERM or SIGHUP that make or a closed terminal passes
# on) sends it SIGTERM, on which it unmounts like on a Ctrl-C.
serve=(setpriv --pdeathsig TERM -- "$program" mount --lower "$lower" "$mount_point")

# Whether this script's process group is the foreground of its controlling
# terminal, wherever its standard streams go (`make run | tee run.log`).
in_terminal_foreground() {
  local stat pgrp tpgid
  stat=$(</proc/$$/stat)
  # After the command name: state ppid pgrp session tty_nr tpgid ...
  read -r _ _ pgrp _ _ tpgid _ <<<"${stat##*) }"
  [[ $tpgid != -1 && $pgrp == "$tpgid" ]] && { : </dev/tty; } 2>/dev/null
}

# In the foreground of a terminal, the mount program runs as a job of its
# own that holds the terminal, so a Ctrl-C reaches it alone: it unmounts and
# ends with status 0, and so does `make run`, which would otherwise take the
# same Ctrl-C as its own interruption and end with 130 (and a `tee` beside
# it would end too, so its output would be lost). Bash moves the terminal
# between jobs through its standard error, which is therefore the terminal
# here; the program's own goes where this script's went. Closing the
# terminal hangs the program up, and it unmounts on that too. A Ctrl-Z
# stops it; a stopped volume would hang every program that touches it, so
# it is resumed and unmounted, and the run ends with status 148.
if in_terminal_foreground; then
  exec {errors}>&2 2>/dev/tty
  set -m
  status=0
  "${serve[@]}" 2>&"$errors" || status=$?
  if ((status == 128 + 20)); then
    printf 'make run: a stopped volume would hang whatever reads it; unmounting it\n' >&"$errors"
    kill -TERM %1 && kill -CONT %1
    wait %1 || true
  fi
  exit "$status"
fi
# Anywhere else it replaces this script, so that it is the process that make
# started: a SIGTERM to make reaches it, as do signals sent to the job.
exec "${serve[@]}"
