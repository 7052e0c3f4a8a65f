#pragma once
// Stateful fakes of the tools that cannot run here, for FakeTool::run():
// each keeps its sessions, tabs and panes in its state directory and answers
// the command lines the backends use the way the real tool does.
//
//   fake_tool("zellij").run(qv_mux_testing::kFakeZellij);

namespace qv_mux_testing {

// zellij:
//   --version                          "zellij 0.41.2"
//   list-sessions --short              one name a line; with none, exit 1
//                                      and "No active zellij sessions found."
//   attach --create-background S       starts S (one tab, one shell pane,
//                                      a tab-bar plugin pane)
//   attach S [--create]                succeeds when S exists (or is created)
//   [--session S] run ...              a pane in the active tab; prints
//                                      "terminal_N"
//   [--session S] action new-tab ...   a tab with one pane, made active
//   [--session S] action list-tabs --json --state / list-panes --json --all
//   [--session S] action rename-pane --pane-id terminal_N NAME
//   [--session S] action write-chars T / write 13 / focus-pane-id P
//
// Without "--session", ZELLIJ_SESSION_NAME names the session, as inside
// zellij. Knobs (files in the state directory) change answers:
//   quiet_run          run prints nothing
//   foreign_pane       run and new-tab also open a second pane, as if the
//                      user did at the same moment
//   new_panes_exit     new panes are listed as exited
//   new_tabs_inactive  a new tab does not become the active one
//   no_tabs            list-tabs fails
//   renames_ignored    holds N: the next N renames change nothing
//   attach_fails       attach --create-background fails with its content
inline constexpr const char* kFakeZellij = R"sh(
S="$QV_FAKE_STATE"
mkdir -p "$S/s"; [ -f "$S/sessions" ] || : >"$S/sessions"
die() { printf '%s\n' "$1" >&2; exit "${2:-1}"; }
known() { grep -qxF -- "$1" "$S/sessions"; }
tick() { n=$(cat "$1"); echo $((n + 1)) >"$1"; echo "$n"; }
add_pane() {
  p=$(tick "$1/next_pane"); exited=false; [ -f "$S/new_panes_exit" ] && exited=true
  sed -i "s/^\([0-9]* $2 false [a-z]*\) true /\1 false /" "$1/panes"
  echo "$p $2 false $exited true Pane #$p" >>"$1/panes"
  echo "terminal_$p"
}
add_tab() {
  t=$(tick "$1/next_tab"); echo "$t" >>"$1/tabs"
  [ -f "$1/active" ] && [ -f "$S/new_tabs_inactive" ] || echo "$t" >"$1/active"
  add_pane "$1" "$t" >/dev/null
  [ -f "$S/foreign_pane" ] && add_pane "$1" "$t" >/dev/null
  return 0
}
create_session() {
  echo "$1" >>"$S/sessions"; d="$S/s/$1"; mkdir -p "$d"
  echo 0 >"$d/next_pane"; echo 0 >"$d/next_tab"; : >"$d/tabs"
  echo "0 0 true false false tab-bar" >"$d/panes"
  add_tab "$d"
}
session=
if [ "$1" = "--session" ]; then session=$2; shift 2; fi
case "$1" in
  --version) echo "zellij 0.41.2"; exit 0 ;;
  list-sessions) [ -s "$S/sessions" ] || die "No active zellij sessions found."; cat "$S/sessions"; exit 0 ;;
  attach)
    if [ "$2" = "--create-background" ]; then
      [ -f "$S/attach_fails" ] && die "$(cat "$S/attach_fails")"
      known "$3" || create_session "$3"; exit 0
    fi
    known "$2" && exit 0
    [ "$3" = "--create" ] && { create_session "$2"; exit 0; }
    die "Session '$2' not found" ;;
  action|run) ;;
  *) die "error: unexpected argument '$1'" 2 ;;
esac
[ -n "$session" ] || session=$ZELLIJ_SESSION_NAME
[ -n "$session" ] || die "There is no active session!"
known "$session" || die "Session '$session' not found"
d="$S/s/$session"
if [ "$1" = run ]; then
  p=$(add_pane "$d" "$(cat "$d/active")")
  [ -f "$S/foreign_pane" ] && add_pane "$d" "$(cat "$d/active")" >/dev/null
  [ -f "$S/quiet_run" ] || echo "$p"
  exit 0
fi
shift
case "$1" in
  new-tab) add_tab "$d" ;;
  list-tabs)
    [ -f "$S/no_tabs" ] && die "unknown action list-tabs"
    active=$(cat "$d/active"); printf '['; sep=
    while read -r t; do
      a=false; [ "$t" = "$active" ] && a=true
      printf '%s{"position":%s,"name":"Tab #%s","active":%s,"tab_id":%s}' "$sep" "$t" "$t" "$a" "$t"; sep=,
    done <"$d/tabs"
    echo ']' ;;
  list-panes)
    printf '['; sep=
    while read -r id t plugin exited focused title; do
      printf '%s{"id":%s,"is_plugin":%s,"is_focused":%s,"title":"%s","exited":%s,"tab_id":%s,"is_floating":false}' \
        "$sep" "$id" "$plugin" "$focused" "$title" "$exited" "$t"; sep=,
    done <"$d/panes"
    echo ']' ;;
  rename-pane)
    left=$(cat "$S/renames_ignored" 2>/dev/null || echo 0)
    if [ "$left" -gt 0 ]; then echo $((left - 1)) >"$S/renames_ignored"; exit 0; fi
    sed -i "s/^\(${3#terminal_} [0-9]* false [a-z]* [a-z]*\) .*/\1 $4/" "$d/panes" ;;
  write-chars|write|focus-pane-id) ;;
  *) die "unknown action $1" ;;
esac
)sh";

// wezterm: the CLI sub-commands of "wezterm cli --prefer-mux", starting with
// pane 0 in tab 0. A file "failures" in the state directory makes the next
// calls fail, one per line, each writing its line to standard error.
inline constexpr const char* kFakeWezTerm = R"sh(
S="$QV_FAKE_STATE"
if [ ! -f "$S/panes" ]; then echo "0 0 shell" > "$S/panes"; echo 1 > "$S/next_pane"; echo 1 > "$S/next_tab"; fi
if [ "$1" = "--version" ]; then echo "  wezterm 20240203-110809-5046fc22 "; exit 0; fi
if [ -s "$S/failures" ]; then
  head -n 1 "$S/failures" >&2; sed -i 1d "$S/failures"; exit 1
fi
shift 2
new_pane() {
  p=$(cat "$S/next_pane"); echo $((p + 1)) > "$S/next_pane"
  echo "$p $1 shell" >> "$S/panes"; echo "$p"
}
case "$1" in
  list)
    if [ "$2" != "--format" ]; then echo "WINID TABID PANEID WORKSPACE SIZE TITLE CWD"; exit 0; fi
    printf '['; sep=''
    while read -r pane tab title; do
      printf '%s{"window_id":0,"tab_id":%s,"pane_id":%s,"title":"%s","tab_title":"%s"}' \
        "$sep" "$tab" "$pane" "$title" "$(cat "$S/title-$tab" 2>/dev/null)"
      sep=','
    done < "$S/panes"
    printf ']\n' ;;
  spawn) t=$(cat "$S/next_tab"); echo $((t + 1)) > "$S/next_tab"; new_pane "$t" ;;
  split-pane) new_pane 0 ;;
  set-tab-title) printf '%s' "$4" > "$S/title-$3" ;;
  send-text|activate-tab|activate-pane) ;;
  *) echo "error: unrecognized subcommand '$1'" >&2; exit 2 ;;
esac
)sh";

}  // namespace qv_mux_testing
