// The kitty backend's two readers of "kitty @ ls": OS windows hold tabs,
// tabs hold kitty windows. Only the keys read here matter, and an element
// of the wrong type is passed over rather than failing the listing.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "kitty_internal.hpp"
#include "qv_base/try.hpp"
#include "qv_json/parse.hpp"
#include "qv_mux/kitty.hpp"

namespace qv_mux::kitty {
namespace {

using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;

constexpr std::string_view kNoFocusedWindow = "Could not find focused window in kitty @ ls output";

// The member `key` of `object` when it is an array; nothing otherwise.
const qv_json::Array* array_member(const qv_json::Value& object, std::string_view key) {
  if (!object.is_object())
    return nullptr;
  const qv_json::Value* member = object.find(key);
  return member != nullptr && member->is_array() ? &member->as_array() : nullptr;
}

// A window id counts only as a non-negative integer: -1, 1.5 and "7" do not.
std::optional<std::string> window_id(const qv_json::Value& window) {
  const qv_json::Value* id = window.find("id");
  if (id == nullptr || id->kind() != qv_json::Kind::unsigned_integer)
    return std::nullopt;
  return std::to_string(id->as_unsigned());
}

bool is_true(const qv_json::Value& object, std::string_view key) {
  const qv_json::Value* member = object.find(key);
  return member != nullptr && member->is_bool() && member->as_bool();
}

// Calls `visit(tab, window)` for every kitty window object, in document
// order, until it answers true.
template <class Visit>
void for_each_window(const qv_json::Value& listing, Visit visit) {
  if (!listing.is_array())
    return;
  for (const qv_json::Value& os_window : listing.as_array()) {
    const qv_json::Array* tabs = array_member(os_window, "tabs");
    if (tabs == nullptr)
      continue;
    for (const qv_json::Value& tab : *tabs) {
      const qv_json::Array* windows = array_member(tab, "windows");
      if (windows == nullptr)
        continue;
      for (const qv_json::Value& window : *windows) {
        if (window.is_object() && visit(tab, window))
          return;
      }
    }
  }
}

MuxResult<qv_json::Value> read_listing(const KittyMultiplexer& mux) {
  const std::array<std::string, 1> arguments{"ls"};
  const std::string output = QV_TRY(mux.run_kitty_command(arguments));
  auto parsed = qv_json::parse(output);
  if (!parsed) {
    return std::unexpected(
        MuxError::command_failed("Failed to parse kitty @ ls JSON: " + parsed.error().to_string()));
  }
  return std::move(*parsed);
}

}  // namespace

MuxResult<std::vector<KittyWindowEntry>> KittyMultiplexer::list_windows_detailed() const {
  const qv_json::Value listing = QV_TRY(read_listing(*this));
  std::vector<KittyWindowEntry> entries;
  for_each_window(listing, [&](const qv_json::Value&, const qv_json::Value& window) {
    const qv_json::Value* title = window.find("title");
    auto id = window_id(window);
    if (id && title != nullptr && title->is_string())
      entries.push_back({std::move(*id), title->as_string()});
    return false;
  });
  return entries;
}

MuxResult<std::string> KittyMultiplexer::get_focused_pane_window_id() const {
  const qv_json::Value listing = QV_TRY(read_listing(*this));
  std::optional<std::string> focused;
  for_each_window(listing, [&](const qv_json::Value& tab, const qv_json::Value& window) {
    if (is_true(tab, "is_focused") && is_true(window, "is_focused"))
      focused = window_id(window);
    return focused.has_value();
  });
  if (!focused)
    return std::unexpected(MuxError::command_failed(std::string(kNoFocusedWindow)));
  return std::move(*focused);
}

}  // namespace qv_mux::kitty
