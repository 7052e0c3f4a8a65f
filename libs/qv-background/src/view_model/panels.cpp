// The side-panel stack, its highlight, and what choosing or stepping a row
// does. Rows are found by key; the key tables below decide the effect.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "qv_background/view_model/launcher_view_model.hpp"

namespace qv_background::view_model {
namespace {

// Which way a row is stepped; the size of a step never matters.
enum class Step : std::int8_t { Back = -1, Forward = 1 };

// The member pointer lets one table serve both ways of changing a flag: activate_panel_row inverts
// it, adjust_panel_row assigns it.
struct SwitchKey {
  std::string_view key;
  bool LauncherViewModel::*flag;
};

// Activating toggles these; stepping sets them on (forward) or off (back).
constexpr std::array<SwitchKey, 7> kSwitchKeys = {{
    {"record", &LauncherViewModel::record_session},
    {"network", &LauncherViewModel::network_access},
    {"web-search", &LauncherViewModel::web_search},
    {"containers", &LauncherViewModel::containers},
    {"capability:research", &LauncherViewModel::deep_research},
    {"capability:think", &LauncherViewModel::think_harder},
    {"capability:stream", &LauncherViewModel::stream_answers},
}};

// Links a row's key to the panel that opens on top of the current one.
struct SubPanelKey {
  std::string_view key;
  LauncherPanel panel;
};

constexpr std::array<SubPanelKey, 4> kSubPanelKeys = {{
    {"repository", LauncherPanel::Repository},
    {"branch", LauncherPanel::Branch},
    {"agents", LauncherPanel::Agents},
    {"profile", LauncherPanel::Profile},
}};

// Both bounds are in minutes and inclusive; a step that would pass one of them stops on it.
struct StepperKey {
  std::string_view key;
  std::int32_t LauncherViewModel::*minutes;
  std::int32_t min;
  std::int32_t max;
};

// Values are not rounded to multiples of the step. A timeout of 1 goes to 16 and back to 1, while
// 1435 is held at 1440 and then steps back to 1425.
constexpr std::int32_t kMinutesPerStep = 15;
constexpr std::array<StepperKey, 2> kStepperKeys = {{
    {"timeout", &LauncherViewModel::timeout_minutes, 1, 1440},
    {"chat-timeout", &LauncherViewModel::chat_timeout_minutes, 15, 1440},
}};

// The next value of an enumeration of `Count` values, wrapping around.
template <std::size_t Count, class Enum>
void cycle(Enum& value, Step step) {
  // The remainder of a negative number is negative in C++, hence the added count. With four
  // values, a step back from 0 gives -1 % 4 = -1, then -1 + 4 = 3, the last value. This needs
  // enumerators numbered from 0 without gaps.
  const auto index = static_cast<std::int64_t>(value) + static_cast<std::int64_t>(step);
  const auto count = static_cast<std::int64_t>(Count);
  value = static_cast<Enum>(((index % count) + count) % count);
}

struct CycleKey {
  std::string_view key;
  void (*advance)(LauncherViewModel&, Step);
};

// The counts are written by hand and have to match the enumerations: too small a count makes the
// last values unreachable, too large a count produces values that have no enumerator. Delivery has
// two states, so both directions flip it.
constexpr std::array<CycleKey, 4> kCycleKeys = {{
    {"split", [](LauncherViewModel& model, Step step) { cycle<4>(model.split_mode, step); }},
    {"working-copy",
     [](LauncherViewModel& model, Step step) { cycle<4>(model.working_copy_mode, step); }},
    {"results", [](LauncherViewModel& model, Step step) { cycle<3>(model.results_mode, step); }},
    {"delivery", [](LauncherViewModel& model, Step) { model.notify_only = !model.notify_only; }},
}};

// A choice among the entries of a list: select the entry, then go back a
// level whether or not the id named one.
struct ChoicePrefix {
  std::string_view prefix;
  bool (LauncherViewModel::*select)(std::string_view);
};

// The colon is part of each prefix. It keeps the key "repository" from matching "repo:", and
// "branch" or "profile" from being taken for a choice when they are meant to open a sub-panel.
constexpr std::array<ChoicePrefix, 4> kChoicePrefixes = {{
    {"repo:", &LauncherViewModel::select_repo},
    {"branch:", &LauncherViewModel::select_branch},
    {"manager:", &LauncherViewModel::select_manager_model},
    {"profile:", &LauncherViewModel::select_browser_profile},
}};

constexpr std::string_view kAgentPrefix = "agent:";
constexpr std::string_view kServicePrefix = "service:";
constexpr std::string_view kWorkspacePrefix = "workspace:";

// Returns a pointer into the table, or null when the key is absent. The tables here are constants
// of namespace scope, so the pointer stays valid.
template <class Table>
auto find_key(const Table& table, std::string_view key) -> const typename Table::value_type* {
  const auto found = std::ranges::find(table, key, &Table::value_type::key);
  return found == table.end() ? nullptr : &*found;
}

// Reads a missing agent as zero without adding an entry to the map, which operator[] would do.
std::int32_t selected_count(const LauncherViewModel& model, std::string_view id) {
  const auto found = model.agent_selection.find(std::string(id));
  return found == model.agent_selection.end() ? 0 : found->second;
}

}  // namespace

// The panel has to be on the stack before the highlight is computed, because
// initial_panel_highlight reads the top of the stack.
void LauncherViewModel::push_panel(LauncherPanel panel) {
  panel_stack.push_back(panel);
  panel_highlight = initial_panel_highlight();
}

// Closes the panel just when it is the sole one open. With A open and B stacked on it, toggling A
// drops B and leaves A open. The completion list is dismissed in either case.
void LauncherViewModel::toggle_panel(LauncherPanel panel) {
  autocomplete.reset();
  if (panel_stack.size() == 1 && panel_stack.front() == panel) {
    close_panels();
    return;
  }
  panel_stack.assign(1, panel);
  panel_highlight = initial_panel_highlight();
}

// Popping the last panel, or an empty stack, closes everything. Otherwise the panel below gets a
// newly computed highlight; the row that had opened the sub-panel is not remembered.
void LauncherViewModel::pop_panel() {
  if (panel_stack.size() < 2) {
    close_panels();
    return;
  }
  panel_stack.pop_back();
  panel_highlight = initial_panel_highlight();
}

void LauncherViewModel::close_panels() {
  panel_stack.clear();
  panel_highlight = 0;
}

// Prefers the checked radio row, so a choice list opens on its current value, and falls back to
// the first row that is not a divider. Zero also stands for an empty stack or a panel without such
// rows.
std::size_t LauncherViewModel::initial_panel_highlight() const {
  if (panel_stack.empty())
    return 0;
  const std::vector<LauncherPanelRow> rows = panel_rows_for(panel_stack.back());
  const auto checked_radio = std::ranges::find_if(rows, [](const LauncherPanelRow& row) {
    return row.kind == PanelRowKind::Radio && row.checked;
  });
  if (checked_radio != rows.end())
    return static_cast<std::size_t>(checked_radio - rows.begin());
  const auto selectable = std::ranges::find_if(
      rows, [](const LauncherPanelRow& row) { return row.kind != PanelRowKind::Divider; });
  return selectable == rows.end() ? 0 : static_cast<std::size_t>(selectable - rows.begin());
}

// Moves the highlight by up to |delta| selectable rows and stops at either end instead of
// wrapping.
void LauncherViewModel::navigate_panel(std::int32_t delta) {
  if (panel_stack.empty() || delta == 0)
    return;
  const std::vector<LauncherPanelRow> rows = panel_rows_for(panel_stack.back());
  if (rows.empty())
    return;
  const std::int64_t direction = delta > 0 ? 1 : -1;
  const auto row_count = static_cast<std::int64_t>(rows.size());
  const auto in_list = [&](std::int64_t index) { return index >= 0 && index < row_count; };
  auto at = static_cast<std::int64_t>(panel_highlight);
  // Every completed move passes at least one row, so the loop ends within
  // the row count whatever the size of `delta`.
  for (std::int64_t moves = std::llabs(delta); moves > 0; --moves) {
    // The candidate is kept apart from the current position, so running off the end leaves the
    // highlight where it was. With rows A, divider, B, one move down from A tries index 1, skips
    // it and lands on 2. The range test has to precede the element access.
    std::int64_t next = at + direction;
    while (in_list(next) && rows[static_cast<std::size_t>(next)].kind == PanelRowKind::Divider)
      next += direction;
    if (!in_list(next))
      break;
    at = next;
  }
  panel_highlight = static_cast<std::size_t>(at);
}

// Accepts just the key of an enabled row in the top panel, then lets the key's prefix or table
// entry decide the effect. Agents, services and switches leave the panel open; choices close it.
void LauncherViewModel::activate_panel_row(std::string_view key) {
  if (panel_stack.empty())
    return;
  const std::vector<LauncherPanelRow> rows = panel_rows_for(panel_stack.back());
  const auto row = std::ranges::find(rows, key, &LauncherPanelRow::key);
  if (row == rows.end() || !row->enabled)
    return;
  // Set before the effect runs, because opening or leaving a panel computes a highlight of its own
  // that this assignment would otherwise overwrite.
  panel_highlight = static_cast<std::size_t>(row - rows.begin());

  if (key.starts_with(kAgentPrefix)) {
    const std::string_view id = key.substr(kAgentPrefix.size());
    // Activation switches between none and one. An agent with three copies is removed altogether,
    // not reduced to two; single steps belong to adjust_panel_row.
    if (selected_count(*this, id) <= 0)
      set_agent_count(id, 1);
    else if (std::ranges::find(agents, id, &LauncherAgent::id) != agents.end())
      agent_selection.erase(std::string(id));
    return;
  }
  for (const ChoicePrefix& choice : kChoicePrefixes) {
    if (key.starts_with(choice.prefix)) {
      (this->*choice.select)(key.substr(choice.prefix.size()));
      // Comes after the selection, so that the highlight of the panel below is worked out from
      // rows that already show the new choice.
      pop_panel();
      return;
    }
  }
  if (key.starts_with(kWorkspacePrefix)) {
    pop_panel();
    return;
  }
  if (key.starts_with(kServicePrefix)) {
    toggle_chat_service(key.substr(kServicePrefix.size()));
    return;
  }
  if (const SwitchKey* toggle = find_key(kSwitchKeys, key)) {
    this->*toggle->flag = !(this->*toggle->flag);
    return;
  }
  if (const SubPanelKey* sub_panel = find_key(kSubPanelKeys, key)) {
    push_panel(sub_panel->panel);
    return;
  }
  // Steppers and cycles are what remains, and activating one counts as a step forward: a timeout
  // of 60 becomes 75.
  adjust_panel_row(key, 1);
}

// Uses just the sign of delta, so 1 and 10 have the same effect. The key alone picks the effect,
// and zero does nothing.
void LauncherViewModel::adjust_panel_row(std::string_view key, std::int32_t delta) {
  if (delta == 0)
    return;
  const Step step = delta > 0 ? Step::Forward : Step::Back;
  if (key.starts_with(kAgentPrefix)) {
    const std::string_view id = key.substr(kAgentPrefix.size());
    // The sum is formed in 64 bits and clamped so that a step beyond the 32-bit limits cannot
    // overflow. A step back from zero hands -1 to set_agent_count.
    const std::int64_t stepped =
        std::int64_t{selected_count(*this, id)} + static_cast<std::int64_t>(step);
    set_agent_count(id, static_cast<std::int32_t>(std::clamp<std::int64_t>(
                            stepped, std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::int32_t>::max())));
    return;
  }
  if (const StepperKey* stepper = find_key(kStepperKeys, key)) {
    std::int32_t& minutes = this->*stepper->minutes;
    // Clamped to the row's own limits: a timeout of 10 stepped back gives -5, which becomes 1.
    const std::int64_t stepped =
        std::int64_t{minutes} + std::int64_t{kMinutesPerStep} * static_cast<std::int64_t>(step);
    minutes =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(stepped, stepper->min, stepper->max));
    return;
  }
  if (const CycleKey* option = find_key(kCycleKeys, key)) {
    option->advance(*this, step);
    return;
  }
  if (const SwitchKey* toggle = find_key(kSwitchKeys, key)) {
    // Assigns instead of toggling, so repeating a step in the same direction changes nothing more.
    this->*toggle->flag = step == Step::Forward;
    return;
  }
  // A step back on a sub-panel row has no effect. The call cannot bounce between the two methods,
  // because activate_panel_row handles these keys before it reaches its own call to
  // adjust_panel_row.
  if (find_key(kSubPanelKeys, key) != nullptr && step == Step::Forward)
    activate_panel_row(key);
}

// Turns the stored index into a key of the current rows. The bounds test is needed because the
// rows are rebuilt and may be fewer than when the highlight was set.
std::optional<std::string> LauncherViewModel::highlighted_panel_key() const {
  if (panel_stack.empty())
    return std::nullopt;
  std::vector<LauncherPanelRow> rows = panel_rows_for(panel_stack.back());
  if (panel_highlight >= rows.size())
    return std::nullopt;
  // The rows are local to this call, so the key is moved out and the caller owns its text.
  return std::move(rows[panel_highlight].key);
}

// The optional owns the key for the whole call, so the view passed on stays valid while rows and
// stack change.
void LauncherViewModel::activate_highlighted_panel_row() {
  if (const std::optional<std::string> key = highlighted_panel_key())
    activate_panel_row(*key);
}

void LauncherViewModel::adjust_highlighted_panel_row(std::int32_t delta) {
  if (const std::optional<std::string> key = highlighted_panel_key())
    adjust_panel_row(*key, delta);
}

}  // namespace qv_background::view_model
