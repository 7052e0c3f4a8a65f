#!/usr/bin/env bash
# The POSIX file-system suite pjdfstest inside a mounted volume, as ctest
# runs it: builds the suite from its read-only sources into WORK_DIR (once;
# again only when the sources change), mounts a fresh volume with the
# mount program the way `make run` does, runs every test file with prove
# from a directory of the mount, as a user would run it (not its root: a
# path the suite makes as long as PATH_MAX allows is then longer still
# counted from the root, which the volume must take), unmounts, and fails
# on any failing file that is not on the commented list of files that
# cannot pass here (known_failures.txt).
#
#   run_pjdfstest.sh SOURCES WORK_DIR QUORVELFS_PROGRAM KNOWN_FAILURES
#
# Exits 77 (ctest's skip code) with the reason when root, /dev/fuse or a
# build tool is missing. PJDFSTEST_JOBS sets how many files run at once
# (default 8: most of a file's time is spent waiting for the volume and in
# `sleep 1` between timestamps, not on a core).
set -euo pipefail

sources=${1:?usage: run_pjdfstest.sh SOURCES WORK_DIR QUORVELFS_PROGRAM KNOWN_FAILURES}
work=${2:?work directory}
program=${3:?mount program}
known_failures=${4:?list of files that cannot pass here}
jobs=${PJDFSTEST_JOBS:-8}
skip=77
# Absolute, since the suite runs from inside the mount.
mkdir -p "$work"
sources=$(realpath "$sources")
work=$(realpath "$work")
program=$(realpath "$program")
known_failures=$(realpath "$known_failures")

say() { printf 'pjdfstest: %s\n' "$*"; }
skip_because() {
  say "SKIPPED: $*"
  exit "$skip"
}

[[ $(id -u) -eq 0 ]] || skip_because "needs root (it changes owners and runs as other users)"
[[ -c /dev/fuse ]] || skip_because "no /dev/fuse on this machine"
for tool in autoreconf aclocal automake autoconf cc make prove fusermount3; do
  command -v "$tool" >/dev/null || skip_because "$tool is not installed (scripts/setup-deps.sh)"
done

# ---- Build the suite, once per version of its sources ----------------------------------
build=$work/build
stamp=$(cd "$sources" && find . -type f -print0 | sort -z | xargs -0 sha256sum | sha256sum)
if [[ ! -x $build/pjdfstest || $(cat "$build/.sources" 2>/dev/null) != "$stamp" ]]; then
  say "building the suite in $build"
  rm -rf "$build"
  mkdir -p "$work"
  cp -R "$sources" "$build"
  chmod -R u+w "$build"
  (
    cd "$build"
    autoreconf -ifs >autoreconf.log 2>&1 || {
      cat autoreconf.log
      exit 1
    }
    ./configure >configure.log 2>&1 || {
      cat configure.log
      exit 1
    }
    make pjdfstest >make.log 2>&1 || {
      cat make.log
      exit 1
    }
  )
  printf '%s\n' "$stamp" >"$build/.sources"
fi

# ---- Mount a fresh volume ------------------------------------------------------------------
run=$(mktemp -d "$work/run.XXXXXX")
mount_point=$run/mnt
mkdir "$mount_point"
server_log=$run/quorvelfs.log
# A temporary image, as `make run` makes it; the suite fills a few hundred
# megabytes at most.
"$program" mount --size 4G "$mount_point" >"$server_log" 2>&1 &
server=$!
finish() {
  if kill -0 "$server" 2>/dev/null; then
    kill -INT "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  if mountpoint -q "$mount_point"; then
    umount -l "$mount_point" 2>/dev/null || fusermount3 -uz "$mount_point" 2>/dev/null || true
  fi
  rm -rf "$run"
}
trap finish EXIT

for _ in $(seq 600); do
  grep -q '^quorvelfs: serving' "$server_log" && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^quorvelfs: serving' "$server_log"; then
  say "the volume did not come up:"
  cat "$server_log"
  exit 1
fi

# ---- Run the suite in a directory of the mount ------------------------------------------------
suite_dir=$mount_point/pjdfstest
mkdir "$suite_dir"
report=$run/prove.log
# prove starts the files in the order it is given them. A few files plan
# thousands of assertions (rename/09.t, rename/10.t, chown/00.t) and take
# minutes each: begun last, as in alphabetical order, they ran on alone
# for minutes after the rest had ended. The files planning the most
# assertions go first, so that the short ones fill the slots beside them.
mapfile -t files < <(
  find "$build/tests" -name '*.t' -print0 |
    xargs -0 awk 'FNR == 1 { planned[FILENAME] = 0 }
      !(FILENAME in counted) && match($0, /1\.\.[0-9]+/) {
        planned[FILENAME] = substr($0, RSTART + 3, RLENGTH - 3); counted[FILENAME] = 1
      }
      END { for (file in planned) print planned[file], file }' |
    sort -k1,1nr -k2,2 | cut -d' ' -f2-
)
started=$(date +%s)
set +e
# Verbose: with files running at once prove still writes each file's
# lines together, once it ends, so the failed assertions can be shown.
(cd "$suite_dir" && prove -v --timer -j "$jobs" "${files[@]}") >"$report" 2>&1
set -e
elapsed=$(($(date +%s) - started))
cp "$report" "$work/prove.log"

# The summary names each file that did not simply pass, with its counts,
# and below it what went wrong:
#   /…/tests/chmod/00.t (Wstat: 0 Tests: 119 Failed: 3)
#     Failed tests:  4, 17
# A file fails when an assertion failed, it exited badly or its plan was
# not kept ("Parse errors"); one whose only news is a TODO assertion that
# passed fails nothing.
summary=$(awk -v prefix="$build/tests/" '
  function flush() { if (file != "") print file, bad, failed }
  /^Test Summary Report/ { in_summary = 1; next }
  !in_summary { next }
  index($0, prefix) == 1 {
    flush()
    file = substr($1, length(prefix) + 1)
    match($0, /Wstat: [0-9]+/); wstat = substr($0, RSTART + 7, RLENGTH - 7)
    match($0, /Failed: [0-9]+/); failed = substr($0, RSTART + 8, RLENGTH - 8)
    bad = wstat != 0 || failed != 0
    next
  }
  /Parse errors/ { bad = 1 }
  END { flush() }
' "$report")
failed_files=$(awk '$2 == 1 { print $1 }' <<<"$summary" | sort -u)
failed_assertions=$(awk '{ sum += $3 } END { print sum + 0 }' <<<"$summary")
total_files=$(find "$build/tests" -name '*.t' | wc -l)
total_assertions=$(sed -n 's/^Files=[0-9]*, Tests=\([0-9]*\),.*/\1/p' "$report")
allowed=$(sed -e 's/#.*//' -e 's/[[:space:]]*$//' "$known_failures" | grep -v '^$' | sort -u || true)

unexpected=$(comm -23 <(printf '%s\n' "$failed_files" | grep -v '^$' || true) <(printf '%s\n' "$allowed"))
now_passing=$(comm -13 <(printf '%s\n' "$failed_files" | grep -v '^$' || true) <(printf '%s\n' "$allowed"))

say "$(printf '%s\n' "$failed_files" | grep -c . || true) of $total_files files failed" \
  "($failed_assertions of ${total_assertions:-?} assertions), in ${elapsed}s with $jobs at a time"
if [[ -n $now_passing ]]; then
  say "on the list of files that cannot pass here, yet passed (take them off the list):"
  printf '  %s\n' $now_passing
fi
if [[ -n $unexpected ]]; then
  say "FAILED: files that must pass failed (the full report: $work/prove.log):"
  for file in $unexpected; do
    printf '  %s\n' "$file"
    # The file's failed assertions, from its lines in the report.
    awk -v header="$build/tests/$file " '
      index($0, header) { inside = 1; next }
      inside && /^\[[0-9:]*\] \// { inside = 0 }
      inside && /^not ok/ && !/# TODO/ { print "    " $0; if (++shown == 20) exit }
    ' "$report"
  done
  exit 1
fi
say "passed"
