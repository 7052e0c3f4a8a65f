/*
 * Declares settings as plain structs that carry their own schema: each record pairs its members
 * with a compile-time tuple that ties a key's spelling to a pointer to member and a description.
 * The interface choice is a closed set of words, while several other choices stay free text that
 * their consumers must check. Members are optional, so a key nobody wrote stays distinct from one
 * written as false or as an empty list. The viewer's table nests inside the root record, and one
 * of its settings falls back to a root key.
 */
#pragma once
// The plain top-level keys of a configuration file: which interface `qv`
// opens, browser and account defaults, the terminal interface's look, log
// level, multiplexer and editor choices, default agents, experimental
// features, the default split, click-to-open and the session viewer, the
// account agent sessions run as, and where the user file lives.
//
// UiRoot is no section of its own: the configuration root builds its schema
// in place (schema_in_place) and flattens its keys into the root after every
// section key, so it never becomes a definition. Every key is optional, and
// nothing in this program reads them: the command-line tool, its interfaces
// and the unified daemon do.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qv_domain_types/agent_schema.hpp"
#include "qv_domain_types/vocabulary_schema.hpp"
#include "qv_json_schema/declare.hpp"

namespace qv_config_types::ui {

// The interface `qv` opens when run without arguments.
enum class Ui : std::uint8_t { Tui, Webui };

// The parameter is unnamed because only its type matters: it selects this overload among the
// `schema_enum` functions.
constexpr auto schema_enum(Ui) {
  // The words name no enumerator, so they must keep the order of the enum: `tui` first for Tui,
  // `webui` second for Webui. A new interface needs an entry at the same position in both lists.
  return qv_json_schema::enumeration("qv_config_types::ui::Ui", "", {{"tui"}, {"webui"}});
}

// The [session-viewer] table.
struct SessionViewer {
  // Unset counts as on, so a consumer must not read this with `value_or(false)`: that would switch
  // the feature off for users who never wrote the key.
  std::optional<bool> click_to_open;
  // `none` is a value, not an absence. With `none` here and a split in `default-split-mode`, the
  // file still opens full-screen; only an empty optional falls through to the root key.
  std::optional<qv_domain_types::task::SplitMode> file_open_split_mode;
  std::optional<bool> view_switcher;

  // An open record accepts keys it does not list, so a misspelt `click-to-opn = false` fails
  // nothing: `click_to_open` stays empty and the feature stays on.
  static constexpr auto schema_record = qv_json_schema::open_record(
      "qv_config_types::ui::SessionViewer",
      R"(The `[session-viewer]` table: click-to-open and the session viewer's interface
         extensions.)");
  // The initialiser is evaluated while the class is still incomplete, so the members it points to
  // must be declared above it.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field(
          "click-to-open", &SessionViewer::click_to_open,
          "Master switch of click-to-open in the terminal viewer; on when unset."),
      qv_json_schema::field("file-open-split-mode", &SessionViewer::file_open_split_mode,
                            R"(Layout of a file opened inside the viewer: `none` shows it
         full-screen, any other value splits the view. Unset: `default-split-mode` applies.)"),
      qv_json_schema::field("view-switcher", &SessionViewer::view_switcher,
                            R"(Turns on or off the status-bar view switcher, which moves between
         session views and opened files.)")};
};

struct UiRoot {
  std::optional<Ui> ui;
  // Held as text rather than as Ui, so an older file with a word other than `tui` or `webui` still
  // reads.
  std::optional<std::string> ui_default;
  std::optional<bool> browser_automation;
  std::optional<std::string> browser_profile;
  std::optional<std::string> chatgpt_username;
  std::optional<std::string> codex_workspace;
  // Both forms arrive as the same string; the consumer has to tell a reference from a URL.
  std::optional<std::string> remote_server;
  std::optional<std::string> tui_font_style;
  std::optional<std::string> tui_font;
  std::optional<std::string> log_level;
  std::optional<std::string> terminal_multiplexer;
  std::optional<std::string> editor;
  // Share links use this only while `share_base_url` in the sharing section is unset, so changing
  // it can also move the origin of shared links.
  std::optional<std::string> service_base_url;
  // The optional around the vector keeps two cases apart: no key at all, and a list written empty.
  std::optional<std::vector<qv_domain_types::agent::AgentChoice>> default_agents;
  std::optional<std::vector<qv_domain_types::experimental_features::ExperimentalFeature>>
      experimental_features;
  // Serves two purposes: the layout of task launches, and the fallback for the viewer's
  // `file_open_split_mode`. A change here therefore also alters how files open in the viewer when
  // that key is unset.
  std::optional<qv_domain_types::task::SplitMode> default_split_mode;
  std::optional<std::string> editor_open_command;
  std::optional<std::string> editor_placement;
  // Absence has two levels: the table may be missing, or present with a key left out. Both mean
  // that key's own default, so a consumer checks the outer optional before the inner one.
  std::optional<SessionViewer> session_viewer;
  std::optional<std::string> agent_session_user;
  // The record holds the value but not the layer it came from, so a value found here is not yet
  // one to honour; the scope rule must be applied where the layer is known.
  std::optional<std::string> user_config_location;

  // Open, because these keys share the root with the section keys, which a closed record of this
  // list would not recognise.
  static constexpr auto schema_record = qv_json_schema::open_record(
      "qv_config_types::ui::UiRoot",
      R"(Root-level interface and general application settings, flattened into the main
         configuration: every top-level key that concerns the interface or the application's
         general behaviour.)");
  // A new setting needs both a member and an entry here; without the entry, its key is merely an
  // unlisted one. No entry passes a Presence argument, unlike the non-optional members of other
  // sections, since each optional expresses absence itself.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("ui", &UiRoot::ui,
                            R"(The interface `qv` opens when run with no arguments: `tui` (the
         terminal interface) or `webui` (the web interface).)"),
      qv_json_schema::field("ui-default", &UiRoot::ui_default,
                            R"(Older name of the default interface, kept for backward
         compatibility; any text is accepted.)"),
      qv_json_schema::field("browser-automation", &UiRoot::browser_automation,
                            "Turns site automation on (true) or off (false)."),
      qv_json_schema::field("browser-profile", &UiRoot::browser_profile,
                            "Name of the browser profile agents should prefer."),
      qv_json_schema::field("chatgpt-username", &UiRoot::chatgpt_username,
                            "Default ChatGPT user name."),
      qv_json_schema::field("codex-workspace", &UiRoot::codex_workspace,
                            "Default Codex workspace."),
      qv_json_schema::field("remote-server", &UiRoot::remote_server,
                            "The remote server to use, as a reference or as a URL."),
      qv_json_schema::field("tui-font-style", &UiRoot::tui_font_style,
                            R"(Symbol style of the terminal interface; detected from the
         terminal's capabilities when unset.)"),
      qv_json_schema::field(
          "tui-font", &UiRoot::tui_font,
          "Font name, for advanced font customisation of the terminal interface."),
      qv_json_schema::field("log-level", &UiRoot::log_level, "Log level."),
      qv_json_schema::field("terminal-multiplexer", &UiRoot::terminal_multiplexer,
                            "Terminal multiplexer to use."),
      qv_json_schema::field("editor", &UiRoot::editor, "Editor to use."),
      qv_json_schema::field("service-base-url", &UiRoot::service_base_url,
                            R"(Base URL of the web-interface service; share links fall back to
         it.)"),
      qv_json_schema::field("default-agents", &UiRoot::default_agents,
                            R"(The agent selections a new task starts with, each in any shape an
         agent choice is written in.)"),
      qv_json_schema::field("experimental-features", &UiRoot::experimental_features,
                            R"(Experimental features to enable; a command-line option can
         override the list.)"),
      qv_json_schema::field(
          "default-split-mode", &UiRoot::default_split_mode,
          "Default pane layout of task launches made from the terminal interface."),
      qv_json_schema::field("editor-open-command", &UiRoot::editor_open_command,
                            R"(Command that opens a file in the editor when click-to-open opens
         one: a template with the placeholders `{file}`, `{line}` and `{col}`.)"),
      qv_json_schema::field("editor-placement", &UiRoot::editor_placement,
                            R"(Where the editor opens under an external multiplexer: `existing`,
         `new-pane`, `new-window`, `split-horizontal` or `split-vertical`. Its reader checks the
         word, so a misspelt placement does not fail the file.)"),
      qv_json_schema::field("session-viewer", &UiRoot::session_viewer,
                            "The `[session-viewer]` table."),
      qv_json_schema::field("agent-session-user", &UiRoot::agent_session_user,
                            R"(The operating-system account agent sessions start as: on Windows a
         plain or `DOMAIN\account` name, on Unix the name of a passwd entry. It is the first and
         most authoritative identity source: when any layer sets it, neither the requesting user
         nor the workspace owner is consulted. Set it system-wide, or narrow it to a workspace or
         repository through the usual layer precedence.

         Security-critical: `qv config --explain-security` lists it, and a value set at
         repository scope is reported as coming from an untrusted scope.)"),
      qv_json_schema::field("user-config-location", &UiRoot::user_config_location,
                            R"(Where the user-scope configuration file is looked for: `platform`
         (the default), `xdg`, or a path (absolute, or home-relative with a leading `~`).

         Honoured only at system scope or from `QV_USER_CONFIG_LOCATION`; every other layer's
         value is ignored. It is in the schema so that a system file setting it validates.)")};
};

}  // namespace qv_config_types::ui
