/*
 * Plays the `zfs` command for tests through one directory tree that two sides share. The shell
 * script answers calls to the tool by reading and changing that tree, while the C++ members plant
 * entries in it beforehand and inspect it afterwards. Neither side keeps a copy of the pool, so a
 * change made by one is seen by the other on its next access. Both must agree on the layout: how
 * names are encoded, which files an entry holds, and that a missing file stands for a default or
 * an inherited value. The constructor installs the script and makes the root of the tree.
 */
#include "fake_zfs.hpp"

#include <fstream>
#include <sstream>

namespace qv_fs_snapshots_daemon::testing {
namespace {

namespace fs = std::filesystem;

// One directory per dataset or snapshot under $QV_FAKE_STATE, named with
// "/" written as "%": files type, origin, mountpoint, mounted, canmount,
// used, referenced; p/<property> holds a user property's value and
// s/<property> its source when that is not "local".
//
// The script keeps to shell builtins: helpers answer in global variables
// (E, D, P, V, VAL, SRC) instead of printing into a command substitution,
// since each substitution forks and each sed, tr or cat is a process start.
// A call costs a handful of processes instead of dozens, which is what
// made the tests of the ZFS requests slow under the sanitizers and load.
// Helpers keep to prefixed names, as sh has no local variables.
constexpr std::string_view kScript = R"SH(
S="$QV_FAKE_STATE"
TAB="$(printf '\t')"
NL='
'
# E <- the state directory of dataset $1.
entry() {
  e_rest="$1"; E="$S/"
  while :; do
    case "$e_rest" in
      */*) E="$E${e_rest%%/*}%"; e_rest="${e_rest#*/}" ;;
      *) E="$E$e_rest"; return 0 ;;
    esac
  done
}
# D <- the dataset name of state directory $1.
decoded() {
  d_rest="${1##*/}"; D=""
  while :; do
    case "$d_rest" in
      *%*) D="$D${d_rest%%[%]*}/"; d_rest="${d_rest#*[%]}" ;;
      *) D="$D$d_rest"; return 0 ;;
    esac
  done
}
# V <- the contents of file $1 without trailing newlines, "" and false when missing.
slurp() {
  V=""
  [ -f "$1" ] || return 1
  sl_sep=""
  while IFS= read -r sl_line || [ -n "$sl_line" ]; do V="$V$sl_sep$sl_line"; sl_sep="$NL"; done <"$1"
  while :; do case "$V" in *"$NL") V="${V%"$NL"}" ;; *) return 0 ;; esac; done
}
exists() { entry "$1"; [ -d "$E" ]; }
missing() { printf "cannot open '%s': dataset does not exist\n" "$1" >&2; exit 1; }
field() { entry "$1"; slurp "$E/$2"; }
# P <- the parent of $1; "" and false for a pool.
parent() {
  case "$1" in
    *@*) P="${1%%@*}" ;;
    */*) P="${1%/*}" ;;
    *) P=""; return 1 ;;
  esac
}
# VAL, SRC <- the value and source of property $2 of $1.
value_source() {
  vs_n="$1"; vs_p="$2"; entry "$vs_n"; vs_e="$E"; slurp "$vs_e/type"; vs_t="$V"
  VAL=-; SRC=-
  case "$vs_p" in
    name) VAL="$vs_n" ;;
    type) VAL="$vs_t" ;;
    origin) slurp "$vs_e/origin"; VAL="${V:--}" ;;
    used|referenced) slurp "$vs_e/$vs_p"; VAL="${V:-0}" ;;
    mounted) [ "$vs_t" = snapshot ] || { slurp "$vs_e/mounted"; VAL="${V:-no}"; } ;;
    canmount) slurp "$vs_e/canmount"; VAL="${V:-on}"; SRC=local ;;
    mountpoint)
      [ "$vs_t" != snapshot ] || return 0
      if slurp "$vs_e/mountpoint"; then VAL="$V"; SRC=local; return 0; fi
      vs_a="$vs_n"
      while parent "$vs_a"; do
        vs_a="$P"; entry "$vs_a"
        slurp "$E/mountpoint" || continue
        case "$V" in none|legacy) VAL="$V" ;; *) VAL="$V${vs_n#"$vs_a"}" ;; esac
        SRC="inherited from $vs_a"; return 0
      done
      VAL="/$vs_n"; SRC=default ;;
    *:*)
      if slurp "$vs_e/p/$vs_p"; then
        VAL="$V"
        if slurp "$vs_e/s/$vs_p"; then SRC="$V"; else SRC=local; fi
        return 0
      fi
      vs_a="$vs_n"
      while parent "$vs_a"; do
        vs_a="$P"; entry "$vs_a"
        if [ -f "$E/p/$vs_p" ] && [ ! -f "$E/s/$vs_p" ]; then
          slurp "$E/p/$vs_p"; VAL="$V"; SRC="inherited from $vs_a"; return 0
        fi
      done ;;
  esac
}
row() {  # name property fields
  value_source "$1" "$2"; r_v="$VAL"; r_s="$SRC"
  r_out=""; r_sep=""; r_rest="$3,"
  while [ -n "$r_rest" ]; do
    r_f="${r_rest%%,*}"; r_rest="${r_rest#*,}"
    [ -n "$r_f" ] || continue
    case "$r_f" in
      name) r_x="$1" ;; property) r_x="$2" ;; value) r_x="$r_v" ;; source) r_x="$r_s" ;;
      *) value_source "$1" "$r_f"; r_x="$VAL" ;;
    esac
    r_out="$r_out$r_sep$r_x"; r_sep="$TAB"
  done
  printf '%s\n' "$r_out"
}
set_props() {  # entry "k=v k=v ..."
  [ -d "$1/p" ] || /bin/mkdir -p "$1/p"
  for kv in $2; do
    k="${kv%%=*}"; v="${kv#*=}"
    case "$k" in
      mountpoint|canmount|mounted) printf '%s' "$v" >"$1/$k" ;;
      *) printf '%s' "$v" >"$1/p/$k"; [ ! -e "$1/s/$k" ] || /bin/rm -f "$1/s/$k" ;;
    esac
  done
}
new_entry() {  # name type; E <- its directory
  entry "$1"; /bin/mkdir -p "$E/p" "$E/s"; printf '%s' "$2" >"$E/type"
}
# A new file system is mounted where its mountpoint names a directory,
# which is made as ZFS makes it (never for the default "/name", which
# would land outside the test's directory).
mount_new() {
  value_source "$1" mountpoint
  case "$VAL" in none|legacy|-) return 0 ;; esac
  field "$1" canmount
  [ "$V" != off ] || return 0
  [ "$SRC" = default ] || [ -d "$VAL" ] || /bin/mkdir -p "$VAL"
  printf yes >"$E/mounted"
}
has_dependents() {
  for h_d in "$S"/*; do
    [ -d "$h_d" ] || continue
    decoded "$h_d"
    case "$D" in "$1"/*|"$1"@*) return 0 ;; esac
    slurp "$h_d/origin" && [ "$V" = "$1" ] && return 0
  done
  return 1
}

cmd="$1"; shift
opts=""; fields=""; type=""; recursive=0
while [ $# -gt 0 ]; do
  case "$1" in
    -H|-p) shift ;;
    -r) recursive=1; shift ;;
    -t) type="$2"; shift 2 ;;
    -o)
      case "$cmd" in get|list) fields="$2" ;; *) opts="$opts $2" ;; esac
      shift 2 ;;
    *) break ;;
  esac
done
case "$cmd" in
  get)
    props="$1"; shift
    for n in "$@"; do exists "$n" || missing "$n"; done
    for n in "$@"; do
      p_rest="$props,"
      while [ -n "$p_rest" ]; do
        p="${p_rest%%,*}"; p_rest="${p_rest#*,}"
        [ -z "$p" ] || row "$n" "$p" "${fields:-name,property,value,source}"
      done
    done ;;
  list)
    for n in "$@"; do exists "$n" || missing "$n"; done
    for n in "$@"; do
      if [ $recursive = 1 ]; then
        for d in "$S"/*; do
          [ -d "$d" ] || continue
          decoded "$d"; m="$D"
          case "$m" in "$n"|"$n"/*|"$n"@*) ;; *) continue ;; esac
          if [ -n "$type" ]; then slurp "$d/type"; [ "$V" = "$type" ] || continue; fi
          row "$m" name "${fields:-name}"
        done
      elif [ -z "$type" ] || { field "$n" type; [ "$V" = "$type" ]; }; then
        row "$n" name "${fields:-name}"
      fi
    done ;;
  set)
    n="$2"; exists "$n" || missing "$n"; set_props "$E" "$1" ;;
  mount)
    exists "$1" || missing "$1"; m_e="$E"
    slurp "$m_e/mounted"
    if [ "$V" = yes ]; then printf "cannot mount '%s': filesystem already mounted\n" "$1" >&2; exit 1; fi
    slurp "$m_e/canmount"
    if [ "$V" = off ]; then printf "cannot mount '%s': 'canmount' property is set to 'off'\n" "$1" >&2; exit 1; fi
    printf yes >"$m_e/mounted" ;;
  unmount|umount)
    exists "$1" || missing "$1"
    slurp "$E/mounted"
    if [ "$V" != yes ]; then printf "cannot unmount '%s': not currently mounted\n" "$1" >&2; exit 1; fi
    printf no >"$E/mounted" ;;
  destroy)
    exists "$1" || missing "$1"; d_e="$E"
    if has_dependents "$1"; then printf "cannot destroy '%s': filesystem has children\n" "$1" >&2; exit 1; fi
    /bin/rm -rf "$d_e" ;;
  create|snapshot|clone)
    if [ "$cmd" = clone ]; then origin="$1"; shift; exists "$origin" || missing "$origin"; fi
    n="$1"; parent "$n"; p="$P"
    if exists "$n"; then printf "cannot create '%s': dataset already exists\n" "$n" >&2; exit 1; fi
    if ! exists "$p"; then printf "cannot create '%s': parent does not exist\n" "$n" >&2; exit 1; fi
    if [ "$cmd" = snapshot ]; then new_entry "$n" snapshot; else new_entry "$n" filesystem; fi
    e="$E"
    [ "$cmd" != clone ] || printf '%s' "$origin" >"$e/origin"
    set_props "$e" "$opts"
    [ "$cmd" = snapshot ] || mount_new "$n" ;;
  *) printf "unrecognized command '%s'\n" "$cmd" >&2; exit 2 ;;
esac
)SH";

// Must give the same result as the script's entry(), or the two sides would look in different
// directories: "pool/ws@s1" becomes "pool%ws@s1", with "@" kept. The script's decoded() turns each
// "%" back into "/", so a dataset name must not contain "%" itself.
std::string encoded(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c == '/')
      c = '%';
  }
  // The result is a single path component, which keeps the tree flat: a child is a sibling
  // directory of its parent, so the script finds descendants by comparing decoded names.
  return out;
}

// Returns the bytes as stored, without the trimming of trailing newlines that the script's slurp()
// does. An empty file gives "" and a file that cannot be opened gives nullopt, so callers can tell
// an empty value from an absent one.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

}  // namespace

// Only borrows the tool that `bin` hands out, so that tool must outlive this object. The root
// directory is made here so that it exists even for a pool without entries.
FakeZfs::FakeZfs(qv_testkit::FakeBin& bin) : tool_(&bin.add("zfs")) {
  tool_->run(std::string(kScript));
  state_ = tool_->script_state();
  fs::create_directories(state_);
}

// Computes the path without touching the disk. The name may be that of a dataset or, in full, of a
// snapshot.
fs::path FakeZfs::entry(const std::string& name) const {
  return state_ / encoded(name);
}

// `file` may include a subdirectory, as in "p/qv:owner". Making the parents also makes the entry
// itself, so writing to a name that was never added leaves a directory that exists() and the
// script accept as a dataset, though it has no type. No newline is appended, because is_mounted()
// and local_property() use the stored bytes as they are.
void FakeZfs::write(const std::string& name, const std::string& file, const std::string& value) {
  const fs::path path = entry(name) / file;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << value;
}

// Plants the entry directly, without the checks of the script's `create`: the parent need not
// exist and no mountpoint directory is made. Files from an earlier call for the same name stay
// unless overwritten, so leaving out the mountpoint or origin does not clear an old one.
FakeZfs& FakeZfs::add_dataset(const std::string& name, const FakeDatasetOptions& options) {
  fs::create_directories(entry(name) / "p");
  fs::create_directories(entry(name) / "s");
  write(name, "type", "filesystem");
  // The file is left out when no mountpoint is given, since its absence is what makes the script
  // search the ancestors. With "/t" stored for "pool", "pool/a" then reports "/t/a", with the
  // source "inherited from pool".
  if (options.mountpoint)
    write(name, "mountpoint", options.mountpoint->string());
  write(name, "mounted", options.mounted ? "yes" : "no");
  if (options.origin)
    write(name, "origin", *options.origin);
  return *this;
}

// `name` is the full "dataset@snap", and the dataset before the "@" is not checked. No mounted
// file is written, since the script answers "-" for that property of a snapshot. A snapshot taken
// through the script has no size files and reports 0 for both sizes.
FakeZfs& FakeZfs::add_snapshot(const std::string& name, std::uint64_t used,
                               std::uint64_t referenced) {
  fs::create_directories(entry(name) / "p");
  fs::create_directories(entry(name) / "s");
  write(name, "type", "snapshot");
  write(name, "used", std::to_string(used));
  write(name, "referenced", std::to_string(referenced));
  return *this;
}

// Writes below p/, where the script looks only for property names containing a colon; native ones
// such as the mountpoint live in files of their own. A value with a planted source is shown on
// this entry only: the script's search for an inherited value skips ancestors that have a source
// file.
FakeZfs& FakeZfs::set_property(const std::string& name, const std::string& property,
                               const std::string& value, const std::string& source) {
  // A local value is marked by having no file in s/, so a source planted earlier has to be
  // removed, or the new value would still be reported with it. Removing a file that is not there
  // is no error.
  write(name, "p/" + property, value);
  if (source == "local")
    fs::remove(entry(name) / "s" / property);
  else
    write(name, "s/" + property, source);
  return *this;
}

// Drops the source along with the value, so a later local_property() is not misled by a leftover.
// The script then falls back to the nearest ancestor with a local value, or to "-". Does nothing
// when the property was not set.
FakeZfs& FakeZfs::remove_property(const std::string& name, const std::string& property) {
  fs::remove(entry(name) / "p" / property);
  fs::remove(entry(name) / "s" / property);
  return *this;
}

// Overwrites the state without the refusals of the script's `mount` and `unmount`, so a test can
// set the state it already has, or mount a dataset whose canmount is off.
FakeZfs& FakeZfs::set_mounted(const std::string& name, bool mounted) {
  write(name, "mounted", mounted ? "yes" : "no");
  return *this;
}

// Leaves the mounted state alone and makes no directory. Descendants without a mountpoint of their
// own follow at the next query, because the script works out inherited paths on each call.
FakeZfs& FakeZfs::set_mountpoint(const std::string& name, const std::string& mountpoint) {
  write(name, "mountpoint", mountpoint);
  return *this;
}

// The same directory test as the script's exists(), so it follows a `create` or `destroy` made by
// the code under test.
bool FakeZfs::exists(const std::string& name) const {
  return fs::is_directory(entry(name));
}

// A missing file counts as not mounted, since nullopt never equals "yes".
bool FakeZfs::is_mounted(const std::string& name) const {
  return read_file(entry(name) / "mounted") == "yes";
}

// Looks at this entry alone and does not search ancestors. A file in s/ means the value was
// planted with another source, so it is hidden here even though `get` shows it.
std::optional<std::string> FakeZfs::local_property(const std::string& name,
                                                   const std::string& property) const {
  if (fs::exists(entry(name) / "s" / property))
    return std::nullopt;
  return read_file(entry(name) / "p" / property);
}

std::vector<std::vector<std::string>> FakeZfs::calls() const {
  std::vector<std::vector<std::string>> all;
  for (const auto& call : tool_->calls())
    all.push_back(call.args());
  return all;
}

// Compares the whole first argument, so counting "mount" leaves out "unmount" and "umount" calls.
// A call without arguments is skipped, as it has no front() to read.
std::size_t FakeZfs::count(const std::string& subcommand) const {
  std::size_t found = 0;
  for (const auto& args : calls()) {
    if (!args.empty() && args.front() == subcommand)
      ++found;
  }
  return found;
}

}  // namespace qv_fs_snapshots_daemon::testing
