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
constexpr std::string_view kScript = R"SH(
S="$QV_FAKE_STATE"
TAB="$(printf '\t')"
entry() { printf '%s/%s' "$S" "$(printf '%s' "$1" | sed 's|/|%|g')"; }
exists() { [ -d "$(entry "$1")" ]; }
missing() { printf "cannot open '%s': dataset does not exist\n" "$1" >&2; exit 1; }
field() { cat "$(entry "$1")/$2" 2>/dev/null; }
parent() {
  case "$1" in
    *@*) printf '%s' "${1%%@*}" ;;
    */*) printf '%s' "${1%/*}" ;;
    *) return 1 ;;
  esac
}
# value<TAB>source of one property; helpers keep to vf_/r_ names, as sh
# has no local variables.
value_source() {
  vf_n="$1"; vf_p="$2"; vf_e="$(entry "$vf_n")"; vf_t="$(field "$vf_n" type)"
  case "$vf_p" in
    name) printf '%s\t-' "$vf_n" ;;
    type) printf '%s\t-' "$vf_t" ;;
    origin) vf_v="$(field "$vf_n" origin)"; printf '%s\t-' "${vf_v:--}" ;;
    used|referenced) vf_v="$(field "$vf_n" "$vf_p")"; printf '%s\t-' "${vf_v:-0}" ;;
    mounted)
      if [ "$vf_t" = snapshot ]; then printf '%s\t%s' - -;
      else vf_v="$(field "$vf_n" mounted)"; printf '%s\t-' "${vf_v:-no}"; fi ;;
    canmount) vf_v="$(field "$vf_n" canmount)"; printf '%s\tlocal' "${vf_v:-on}" ;;
    mountpoint)
      if [ "$vf_t" = snapshot ]; then printf '%s\t%s' - -; return; fi
      if [ -f "$vf_e/mountpoint" ]; then printf '%s\tlocal' "$(field "$vf_n" mountpoint)"; return; fi
      vf_a="$vf_n"
      while vf_a="$(parent "$vf_a")"; do
        [ -f "$(entry "$vf_a")/mountpoint" ] || continue
        vf_v="$(field "$vf_a" mountpoint)"
        case "$vf_v" in
          none|legacy) printf '%s\tinherited from %s' "$vf_v" "$vf_a" ;;
          *) printf '%s%s\tinherited from %s' "$vf_v" "${vf_n#"$vf_a"}" "$vf_a" ;;
        esac
        return
      done
      printf '/%s\tdefault' "$vf_n" ;;
    *:*)
      if [ -f "$vf_e/p/$vf_p" ]; then
        if [ -f "$vf_e/s/$vf_p" ]; then printf '%s\t%s' "$(cat "$vf_e/p/$vf_p")" "$(cat "$vf_e/s/$vf_p")";
        else printf '%s\tlocal' "$(cat "$vf_e/p/$vf_p")"; fi
        return
      fi
      vf_a="$vf_n"
      while vf_a="$(parent "$vf_a")"; do
        vf_pe="$(entry "$vf_a")"
        if [ -f "$vf_pe/p/$vf_p" ] && [ ! -f "$vf_pe/s/$vf_p" ]; then
          printf '%s\tinherited from %s' "$(cat "$vf_pe/p/$vf_p")" "$vf_a"; return
        fi
      done
      printf '%s\t%s' - - ;;
    *) printf '%s\t%s' - - ;;
  esac
}
row() {  # name property fields
  r_vs="$(value_source "$1" "$2")"; r_v="${r_vs%%"$TAB"*}"; r_s="${r_vs#*"$TAB"}"
  r_out=""; r_first=1
  for r_f in $(printf '%s' "$3" | tr ',' ' '); do
    case "$r_f" in
      name) r_x="$1" ;; property) r_x="$2" ;; value) r_x="$r_v" ;; source) r_x="$r_s" ;;
      *) r_x="$(value_source "$1" "$r_f")"; r_x="${r_x%%"$TAB"*}" ;;
    esac
    if [ $r_first = 1 ]; then r_out="$r_x"; r_first=0; else r_out="$r_out$TAB$r_x"; fi
  done
  printf '%s\n' "$r_out"
}
set_props() {  # entry "k=v k=v ..."
  mkdir -p "$1/p"
  for kv in $2; do
    k="${kv%%=*}"; v="${kv#*=}"
    case "$k" in
      mountpoint|canmount|mounted) printf '%s' "$v" >"$1/$k" ;;
      *) printf '%s' "$v" >"$1/p/$k"; rm -f "$1/s/$k" ;;
    esac
  done
}
new_entry() {  # name type
  e="$(entry "$1")"; mkdir -p "$e/p" "$e/s"; printf '%s' "$2" >"$e/type"
}
# A new file system is mounted where its mountpoint names a directory,
# which is made as ZFS makes it (never for the default "/name", which
# would land outside the test's directory).
mount_new() {
  m_vs="$(value_source "$1" mountpoint)"; m_v="${m_vs%%"$TAB"*}"; m_s="${m_vs#*"$TAB"}"
  case "$m_v" in none|legacy|-) return ;; esac
  [ "$(field "$1" canmount)" = off ] && return
  [ "$m_s" = default ] || mkdir -p "$m_v"
  printf yes >"$(entry "$1")/mounted"
}
has_dependents() {
  for h_d in "$S"/*; do
    [ -d "$h_d" ] || continue
    h_n="$(basename "$h_d" | sed 's|%|/|g')"
    case "$h_n" in "$1"/*|"$1"@*) return 0 ;; esac
    [ "$(cat "$h_d/origin" 2>/dev/null)" = "$1" ] && return 0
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
      for p in $(printf '%s' "$props" | tr ',' ' '); do row "$n" "$p" "${fields:-name,property,value,source}"; done
    done ;;
  list)
    for n in "$@"; do exists "$n" || missing "$n"; done
    for n in "$@"; do
      if [ $recursive = 1 ]; then
        for d in "$S"/*; do
          [ -d "$d" ] || continue
          m="$(basename "$d" | sed 's|%|/|g')"
          case "$m" in "$n"|"$n"/*|"$n"@*) ;; *) continue ;; esac
          [ -z "$type" ] || [ "$(cat "$d/type")" = "$type" ] || continue
          row "$m" name "${fields:-name}"
        done
      elif [ -z "$type" ] || [ "$(field "$n" type)" = "$type" ]; then
        row "$n" name "${fields:-name}"
      fi
    done ;;
  set)
    n="$2"; exists "$n" || missing "$n"; set_props "$(entry "$n")" "$1" ;;
  mount)
    exists "$1" || missing "$1"
    if [ "$(field "$1" mounted)" = yes ]; then printf "cannot mount '%s': filesystem already mounted\n" "$1" >&2; exit 1; fi
    if [ "$(field "$1" canmount)" = off ]; then printf "cannot mount '%s': 'canmount' property is set to 'off'\n" "$1" >&2; exit 1; fi
    printf yes >"$(entry "$1")/mounted" ;;
  unmount|umount)
    exists "$1" || missing "$1"
    if [ "$(field "$1" mounted)" != yes ]; then printf "cannot unmount '%s': not currently mounted\n" "$1" >&2; exit 1; fi
    printf no >"$(entry "$1")/mounted" ;;
  destroy)
    exists "$1" || missing "$1"
    if has_dependents "$1"; then printf "cannot destroy '%s': filesystem has children\n" "$1" >&2; exit 1; fi
    rm -rf "$(entry "$1")" ;;
  create|snapshot|clone)
    if [ "$cmd" = clone ]; then origin="$1"; shift; exists "$origin" || missing "$origin"; fi
    n="$1"; p="$(parent "$n")"
    if exists "$n"; then printf "cannot create '%s': dataset already exists\n" "$n" >&2; exit 1; fi
    if ! exists "$p"; then printf "cannot create '%s': parent does not exist\n" "$n" >&2; exit 1; fi
    if [ "$cmd" = snapshot ]; then new_entry "$n" snapshot; else new_entry "$n" filesystem; fi
    e="$(entry "$n")"
    [ "$cmd" = clone ] && printf '%s' "$origin" >"$e/origin"
    set_props "$e" "$opts"
    [ "$cmd" = snapshot ] || mount_new "$n" ;;
  *) printf "unrecognized command '%s'\n" "$cmd" >&2; exit 2 ;;
esac
)SH";

std::string encoded(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c == '/')
      c = '%';
  }
  return out;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

}  // namespace

FakeZfs::FakeZfs(qv_testkit::FakeBin& bin) : tool_(&bin.add("zfs")) {
  tool_->run(std::string(kScript));
  state_ = tool_->script_state();
  fs::create_directories(state_);
}

fs::path FakeZfs::entry(const std::string& name) const {
  return state_ / encoded(name);
}

void FakeZfs::write(const std::string& name, const std::string& file, const std::string& value) {
  const fs::path path = entry(name) / file;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << value;
}

FakeZfs& FakeZfs::add_dataset(const std::string& name, const FakeDatasetOptions& options) {
  fs::create_directories(entry(name) / "p");
  fs::create_directories(entry(name) / "s");
  write(name, "type", "filesystem");
  if (options.mountpoint)
    write(name, "mountpoint", options.mountpoint->string());
  write(name, "mounted", options.mounted ? "yes" : "no");
  if (options.origin)
    write(name, "origin", *options.origin);
  return *this;
}

FakeZfs& FakeZfs::add_snapshot(const std::string& name, std::uint64_t used,
                               std::uint64_t referenced) {
  fs::create_directories(entry(name) / "p");
  fs::create_directories(entry(name) / "s");
  write(name, "type", "snapshot");
  write(name, "used", std::to_string(used));
  write(name, "referenced", std::to_string(referenced));
  return *this;
}

FakeZfs& FakeZfs::set_property(const std::string& name, const std::string& property,
                               const std::string& value, const std::string& source) {
  write(name, "p/" + property, value);
  if (source == "local")
    fs::remove(entry(name) / "s" / property);
  else
    write(name, "s/" + property, source);
  return *this;
}

FakeZfs& FakeZfs::remove_property(const std::string& name, const std::string& property) {
  fs::remove(entry(name) / "p" / property);
  fs::remove(entry(name) / "s" / property);
  return *this;
}

FakeZfs& FakeZfs::set_mounted(const std::string& name, bool mounted) {
  write(name, "mounted", mounted ? "yes" : "no");
  return *this;
}

FakeZfs& FakeZfs::set_mountpoint(const std::string& name, const std::string& mountpoint) {
  write(name, "mountpoint", mountpoint);
  return *this;
}

bool FakeZfs::exists(const std::string& name) const {
  return fs::is_directory(entry(name));
}

bool FakeZfs::is_mounted(const std::string& name) const {
  return read_file(entry(name) / "mounted") == "yes";
}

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

std::size_t FakeZfs::count(const std::string& subcommand) const {
  std::size_t found = 0;
  for (const auto& args : calls()) {
    if (!args.empty() && args.front() == subcommand)
      ++found;
  }
  return found;
}

}  // namespace qv_fs_snapshots_daemon::testing
