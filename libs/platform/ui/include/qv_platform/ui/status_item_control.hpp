#pragma once
// The status bar seen and driven from outside the process, for end-to-end
// tests of a program that shows a status item.
//
// The journal: every change of the bar appended to a file as one JSON line,
//   {"change":"menu","item":"<id>","tooltip":"…","template":true,
//    "icon":{"width":44,"height":44,"fnv1a64":"<16 hex digits>"},
//    "menu":[{"kind":"normal","text":"…","id":"…","enabled":true},
//            {"kind":"separator"},
//            {"kind":"check","text":"…","id":"…","enabled":true,"checked":false}]}
// The control socket: a Unix stream socket (mode 0600) that takes one JSON
// request a line and answers each with {"ok":true} or
// {"ok":false,"error":"…"}:
//   {"op":"click","item":"<id>","button":"left|right|middle","state":"up|down"}
//   {"op":"choose","item":"<id>","id":"<entry id>"}
// Only a peer of this process's own user is served (SO_PEERCRED); another
// is disconnected unanswered.

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "qv_platform/ui/error.hpp"
#include "qv_platform/ui/status_bar.hpp"

namespace qv_platform::ui::status_item {

// Both must be set for the bar to open either.
inline constexpr std::string_view kJournalVariable = "QV_STATUS_ITEM_JOURNAL";
inline constexpr std::string_view kControlVariable = "QV_STATUS_ITEM_CONTROL";

struct OutsideAccessPaths {
  std::filesystem::path journal;
  std::filesystem::path control;
};

// The journal and the control socket of one bar, until destroyed.
class StatusItemControl {
 public:
  // Appends to the journal (created 0600 when missing) and listens at the
  // control path, replacing a socket left there by an earlier process.
  // Errors name the path and the call that failed; nothing is left open.
  [[nodiscard]] static std::expected<std::unique_ptr<StatusItemControl>, UiError> start(
      StatusBar& bar, const OutsideAccessPaths& paths);
  // Stops serving, removes the socket file and detaches the journal.
  ~StatusItemControl();
  StatusItemControl(const StatusItemControl&) = delete;
  StatusItemControl& operator=(const StatusItemControl&) = delete;

 private:
  struct Serving;
  explicit StatusItemControl(std::unique_ptr<Serving> serving);

  std::unique_ptr<Serving> serving_;
};

}  // namespace qv_platform::ui::status_item
