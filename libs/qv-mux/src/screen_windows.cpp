// The windows of a screen session: the formatted and the plain window
// query, the window numbers, the listing, and the layout set-up that the
// first open_window of a process runs.

#include <re2/re2.h>

#include <array>
#include <utility>

#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_mux/environment.hpp"
#include "qv_mux/screen.hpp"
#include "qv_trace/trace.hpp"
#include "screen_steps.hpp"

namespace qv_mux::screen {
namespace {

using internal::kTarget;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using qv_mux_core::WindowId;

// A window number, an optional flag, white space and the title (a run of
// non-space) in the plain reply "0 bash  1- vim  2* top". The classes are
// Unicode's digits and white space, since titles are Unicode.
constexpr std::string_view kPlainWindowPattern =
    R"((\p{Nd}+)[*!-]?[\s\x{0B}\x{85}\pZ]+([^\s\x{0B}\x{85}\pZ]+))";

// The steps of the layout set-up: a step that cannot run ends it, one that
// screen refuses does not.
struct LayoutStep {
  // Points at one of the inline constexpr steps, which have static storage, so the table never
  // holds a dangling pointer.
  const internal::Step* step;
  // Logged together with the error when the step gives no output at all; refused is logged when
  // screen ran but exited with a non-zero status.
  std::string_view incomplete;
  std::string_view refused;
};

// Runs in array order: the layout is made first, then window 0 is selected.
constexpr std::array<LayoutStep, 2> kLayoutSetUp{{
    {&internal::kLayoutNewQuorvel, "Layout creation did not complete",
     "Layout creation returned non-success status (might already exist)"},
    {&internal::kSelectWindow0, "Window 0 selection did not complete",
     "Window 0 selection returned non-success status"},
}};

// Case-sensitive substring test: "as" keeps "bash" and "AS" does not. Without a filter, or with an
// empty one, every title passes.
bool wanted(std::string_view title, std::optional<std::string_view> filter) {
  return !filter || title.find(*filter) != std::string_view::npos;
}

}  // namespace

// The function-local static is built on the first call, even when threads race for it, and all
// later callers share that one object.
ScreenLayoutOnce& ScreenLayoutOnce::process_wide() {
  static ScreenLayoutOnce once;
  return once;
}

// Three outcomes: an error when the query could not run, nullopt when there is no session or no
// usable formatted reply, and otherwise the records, possibly none. list_windows() takes nullopt
// as its cue to try the plain query.
MuxResult<std::optional<std::vector<WindowRecord>>> ScreenMultiplexer::window_records() {
  const auto session = utils::present_env("STY");
  if (!session || session->empty())
    return std::nullopt;
  const utils::CommandOutput output =
      QV_TRY(internal::run(internal::kQueryWindowsFormatted, {.session = *session}));
  if (!internal::succeeded(output))
    return std::nullopt;
  const std::string reply = qv_base::utf8_lossy(output.standard_output);
  // A reply without a single tab was not laid out by the requested format, so its lines cannot be
  // split into number and title. An empty reply ends here too.
  if (reply.find('\t') == std::string::npos)
    return std::nullopt;

  std::vector<WindowRecord> records;
  for (const std::string_view line : qv_base::split_lines(reply)) {
    const std::size_t tab = line.find('\t');
    // Only the first tab separates, so "3\ta\tb" gives number "3" and title "a\tb". Lines that do
    // not start with digits and a tab are skipped without failing the listing.
    if (tab == std::string_view::npos || !internal::is_digits(line.substr(0, tab)))
      continue;
    records.push_back({std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
  }
  return records;
}

// Errors and nullopt both end as an empty set, so a caller cannot tell "no windows" from "could
// not ask". The numbers stay strings and sort as text, "10" before "2".
std::set<std::string> ScreenMultiplexer::window_numbers() {
  std::set<std::string> numbers;
  auto records = window_records();
  if (records && *records) {
    for (WindowRecord& record : **records)
      numbers.insert(std::move(record.number));
  }
  return numbers;
}

// With "0 bash  1- vim  2* top" and the filter "i", the result is just "vim"; without a filter it
// is all three titles in reply order.
MuxResult<std::vector<WindowId>> ScreenMultiplexer::parse_windows_output(
    std::string_view output, std::optional<std::string_view> filter) {
  // Quiet stops RE2 from logging a bad pattern itself; the check below reports it instead.
  const RE2 pattern(kPlainWindowPattern, RE2::Quiet);
  if (!pattern.ok()) {
    QV_ERROR(kTarget, "Failed to compile regex for parsing screen windows output",
             {"error", pattern.error()});
    return std::unexpected(MuxError::other("Failed to compile regex: " + pattern.error()));
  }
  std::vector<WindowId> titles;
  re2::StringPiece rest(output.data(), output.size());
  re2::StringPiece title;
  // Each match moves rest past itself, which ends the loop once no number and title pair is left.
  // The null argument drops the window number, and title is a view into output, so it is copied
  // when kept.
  while (RE2::FindAndConsume(&rest, pattern, static_cast<void*>(nullptr), &title)) {
    const std::string_view found(title.data(), title.size());
    if (wanted(found, filter))
      titles.emplace_back(found);
  }
  return titles;
}

MuxResult<std::vector<WindowId>> ScreenMultiplexer::list_windows(
    std::optional<std::string_view> title_substring) const {
  const auto session = utils::present_env("STY");
  if (!session || session->empty()) {
    QV_DEBUG(kTarget, "STY not set, cannot list windows");
    return std::vector<WindowId>{};
  }
  QV_DEBUG(kTarget, "Listing Screen windows", {"session", *session});
  // A query that could not run returns its error from here; only nullopt goes on to the plain
  // query.
  auto records = QV_TRY(window_records());
  if (records) {
    std::vector<WindowId> titles;
    for (WindowRecord& record : *records) {
      if (wanted(record.title, title_substring))
        titles.push_back(std::move(record.title));
    }
    QV_INFO(kTarget, "Listed Screen windows", {"count", titles.size()});
    return titles;
  }

  const utils::CommandOutput output =
      QV_TRY(internal::run(internal::kQueryWindows, {.session = *session}));
  // A refusal by screen counts as an empty listing, not as an error, just like a missing STY
  // above.
  if (!internal::succeeded(output)) {
    QV_DEBUG(kTarget, "screen -Q windows failed (possibly no session or old version)",
             {"stderr", qv_base::utf8_lossy(output.standard_error)});
    return std::vector<WindowId>{};
  }
  const std::string reply = qv_base::utf8_lossy(output.standard_output);
  QV_DEBUG(kTarget, "screen -Q windows output", {"output", reply});
  auto titles = QV_TRY(parse_windows_output(reply, title_substring));
  QV_INFO(kTarget, "Listed Screen windows", {"count", titles.size()});
  return titles;
}

void ScreenMultiplexer::init_quorvel_screen_layout() {
  const auto session = utils::present_env("STY");
  if (!session) {
    QV_ERROR(kTarget, "Not running inside a GNU Screen session");
    return;
  }
  QV_DEBUG(kTarget, "Initializing quorvel layout", {"session", *session});
  for (const LayoutStep& step : kLayoutSetUp) {
    const auto output = internal::run(*step.step, {.session = *session});
    if (!output) {
      QV_DEBUG(kTarget, step.incomplete, {"error", output.error().to_string()});
      return;
    }
    // A refusal, such as for a layout that already exists, still lets the next step run, so window
    // 0 gets selected anyway.
    if (!internal::succeeded(*output))
      QV_DEBUG(kTarget, step.refused);
  }
  QV_INFO(kTarget, "Quorvel layout initialized successfully");
}

}  // namespace qv_mux::screen
