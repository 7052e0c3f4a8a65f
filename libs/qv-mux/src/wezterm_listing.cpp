// The WezTerm backend's checks and its reading of the JSON pane listing:
// the version check, the connectivity test, the listing with its retry, and
// the lookups built on it.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "qv_base/decimal.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_json/parse.hpp"
#include "qv_mux/probe.hpp"
#include "qv_mux/wezterm.hpp"
#include "qv_trace/trace.hpp"
#include "wezterm_cli.hpp"

namespace qv_mux::wezterm {
namespace {

using internal::cli_command;
using internal::kBackendId;
using internal::kTarget;
using internal::run_cli;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
namespace heads = internal::heads;

// Counts every run, the first included, so there are at most two pauses and 500 ms of waiting in
// one listing.
constexpr int kListAttempts = 3;
constexpr std::chrono::milliseconds kListRetryPause{250};

// Phrases of a mux server that is still starting or restarting.
constexpr std::array<std::string_view, 3> kTransientListFailures{
    "failed to connect", "after spawning server failed to connect", "Connection refused"};
// Either phrase alone is enough, since mentions_any() stops at its first hit.
constexpr std::array<std::string_view, 2> kRefusedConnection{"failed to connect", "gui-sock"};

constexpr std::string_view kNotConnected =
    "WezTerm CLI could not connect to running WezTerm instance. Make sure WezTerm is running and "
    "CLI access is enabled. You may need to start WezTerm with multiplexer support or configure "
    "the Unix domain socket in your WezTerm config.";
constexpr std::string_view kNotAnArray = "Expected JSON array from wezterm list";

// A plain substring test that respects case, so the phrases must be spelled exactly as they appear
// in the tool's stderr.
bool mentions_any(std::string_view text, std::span<const std::string_view> phrases) {
  return std::ranges::any_of(phrases,
                             [&](std::string_view phrase) { return text.contains(phrase); });
}

// An id member counts only as a non-negative integer: 7.0, -7 and "7" never
// name pane 7.
std::optional<std::uint64_t> id_member(const qv_json::Value& element, std::string_view key) {
  // The kind of the element is checked before find(), so callers may pass any array element, even
  // a number or a string, and get no id back.
  if (!element.is_object())
    return std::nullopt;
  const qv_json::Value* member = element.find(key);
  if (member == nullptr || member->kind() != qv_json::Kind::unsigned_integer)
    return std::nullopt;
  return member->as_unsigned();
}

// Unlike id_member(), this does not check that the element is an object, so the caller must know
// it already. list_tabs() does, because it gets here only after id_member() has found a tab_id. An
// empty `text` matches any string member, while a missing member matches nothing.
bool string_member_contains(const qv_json::Value& element, std::string_view key,
                            std::string_view text) {
  const qv_json::Value* member = element.find(key);
  return member != nullptr && member->is_string() && member->as_string().contains(text);
}

// The pointer leads into `listing` itself, so the caller has to keep that value alive and unmoved
// for as long as it reads the array. That is why the callers hold the listing in a named local
// instead of nesting the two calls.
MuxResult<const qv_json::Array*> listing_array(const qv_json::Value& listing) {
  if (!listing.is_array())
    return std::unexpected(MuxError::other(std::string(kNotAnArray)));
  return &listing.as_array();
}

}  // namespace

namespace internal {

// A pane id as WezTerm writes it: digits with at most one leading "+".
std::expected<std::uint64_t, std::string_view> parse_pane_number(std::string_view text) {
  return qv_base::parse_unsigned_decimal_explained<std::uint64_t>(text);
}

}  // namespace internal

// Only the address of the clock is kept, so the clock must outlive the multiplexer;
// list_all_entities() sleeps on it between attempts.
WezTermMultiplexer::WezTermMultiplexer(std::string version, qv_base::Clock& clock)
    : version_(std::move(version)), clock_(&clock) {}

// The version check comes first so that a tool that does not run is reported as not available; the
// connectivity test would turn the same trouble into a less specific error. No object is made
// unless both checks pass.
MuxResult<WezTermMultiplexer> WezTermMultiplexer::create(qv_base::Clock& clock) {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "new");
  QV_INFO(kTarget, "Initializing WezTerm multiplexer");
  auto version = check_version();
  if (!version)
    return std::unexpected(std::move(version).error());
  if (auto connected = test_cli_connectivity(); !connected) {
    QV_ERROR(kTarget, "WezTerm CLI connectivity test failed: " + connected.error().to_string());
    return std::unexpected(std::move(connected).error());
  }
  QV_INFO(kTarget, "WezTerm multiplexer initialized successfully (version: " + *version + ")");
  return WezTermMultiplexer(std::move(*version), clock);
}

// Having no answer and exiting with a non-zero status end in the same not_available error; only
// the debug log tells them apart.
MuxResult<std::string> WezTermMultiplexer::check_version() {
  const auto output = utils::probe_output(cli_command(heads::kVersion));
  if (!output) {
    QV_DEBUG(kTarget, "wezterm --version did not answer");
    return std::unexpected(MuxError::not_available(kBackendId));
  }
  if (output->status != 0) {
    QV_DEBUG(kTarget, "WezTerm is not available");
    return std::unexpected(MuxError::not_available(kBackendId));
  }
  // The output is trimmed because it is used as one piece of text in the log and is later split
  // into words by version().
  std::string version(qv_base::trim_unicode(qv_base::utf8_lossy(output->standard_output)));
  QV_DEBUG(kTarget, "WezTerm version detected: " + version);
  return version;
}

// Only the exit status matters here; the listing that a successful run prints is dropped.
MuxResult<void> WezTermMultiplexer::test_cli_connectivity() {
  const auto run = run_cli(cli_command(heads::kList));
  if (!run)
    return std::unexpected(MuxError::other("CLI test failed: " + run.error().with_causes()));
  if (run->succeeded)
    return {};
  // Must come before the general error below, which would otherwise hide the advice on how to get
  // a connection.
  if (mentions_any(run->err, kRefusedConnection))
    return std::unexpected(MuxError::configuration_error(std::string(kNotConnected)));
  return std::unexpected(
      MuxError::other("CLI not responsive - stderr: " + run->err + ", stdout: " + run->out));
}

// Runs the listing until it succeeds or a failure is not worth repeating, then parses the text. It
// promises valid JSON and nothing about its shape: callers pass the result through
// listing_array().
MuxResult<qv_json::Value> WezTermMultiplexer::list_all_entities() const {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "list_all_entities");
  QV_INFO(kTarget, "Retrieving complete WezTerm entity listing");

  std::string listing;
  // The loop has no condition of its own. It ends by break on success or by return on failure, and
  // the attempt limit is enforced in the retry test.
  for (int attempt = 1;; ++attempt) {
    auto run = run_cli(cli_command(heads::kListJson));
    // A command that could not be run to its end is not retried: there is no stderr text to judge,
    // only an error chain.
    if (!run) {
      QV_ERROR(kTarget, "Failed to execute wezterm cli list command: " + run.error().with_causes());
      return std::unexpected(
          MuxError::other("Failed to list wezterm entities: " + run.error().with_causes()));
    }
    if (run->succeeded) {
      listing = std::move(run->out);
      break;
    }
    // Attempts 1 and 2 may be repeated; a third failure falls through and is reported as "failed
    // after 3 attempt(s)". A failure with none of the phrases is reported at once, on the first
    // run as "1 attempt(s)".
    if (attempt < kListAttempts && mentions_any(run->err, kTransientListFailures)) {
      QV_WARN(kTarget, "WezTerm list hit a transient mux connection failure; retrying",
              {"attempt", std::to_string(attempt)},
              {"max_attempts", std::to_string(kListAttempts)});
      // Sleeping on the clock given at construction lets the caller of create() decide how the
      // pause passes.
      clock_->sleep_for(kListRetryPause);
      continue;
    }
    QV_ERROR(kTarget, "WezTerm list command failed: " + run->err);
    return std::unexpected(MuxError::command_failed(
        "wezterm list failed after " + std::to_string(attempt) + " attempt(s): " + run->err));
  }

  QV_TRACE(kTarget, "WezTerm CLI JSON response: " + listing);
  auto parsed = qv_json::parse(listing);
  if (!parsed) {
    return std::unexpected(MuxError::other("Failed to parse JSON response '" + listing +
                                           "': " + parsed.error().to_string()));
  }
  QV_DEBUG(kTarget, "WezTerm entity listing retrieved successfully");
  QV_INFO(kTarget, "Successfully retrieved complete WezTerm entity listing");
  return std::move(*parsed);
}

// Turns a pane id into the id of the tab that holds it, with a fresh listing on each call.
// set_tab_title(), focus_tab() and current_window() all depend on it.
MuxResult<std::string> WezTermMultiplexer::find_tab_for_pane_id(std::string_view pane_id) const {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "find_tab_for_pane_id",
          {"pane_id", std::string(pane_id)});
  const std::string pane(pane_id);
  QV_INFO(kTarget, "Finding tab for pane ID: " + pane);
  const qv_json::Value listing = QV_TRY(list_all_entities());
  const qv_json::Array* panes = QV_TRY(listing_array(listing));
  // Comparing numbers instead of text makes "+7" and "7" name the same pane. The id is parsed
  // after the listing, so a listing failure is reported ahead of a malformed id.
  const auto wanted = internal::parse_pane_number(pane_id);
  if (!wanted) {
    return std::unexpected(
        MuxError::other("Invalid pane ID format '" + pane + "': " + std::string(wanted.error())));
  }

  const auto match = std::ranges::find_if(*panes, [&](const qv_json::Value& element) {
    // An element without a usable pane_id yields an empty optional, which equals no number, not
    // even 0, so it is passed over without a separate check.
    return id_member(element, "pane_id") == *wanted;
  });
  if (match == panes->end()) {
    const std::string message = "Pane ID " + pane + " not found in any tab";
    QV_ERROR(kTarget, message);
    return std::unexpected(MuxError::other(message));
  }
  // The pane was found, but its tab_id may still be missing or of another kind; that is an error
  // of its own, distinct from an unknown pane.
  const auto tab = id_member(*match, "tab_id");
  if (!tab)
    return std::unexpected(
        MuxError::other("Pane " + pane + " found but object has no valid tab_id"));
  const std::string tab_text = std::to_string(*tab);
  QV_DEBUG(kTarget, "Found pane " + pane + " in tab " + tab_text);
  QV_INFO(kTarget, "Successfully found tab " + tab_text + " for pane ID " + pane);
  return tab_text;
}

MuxResult<std::vector<qv_mux_core::WindowId>> WezTermMultiplexer::list_tabs(
    std::optional<std::string_view> title_substr) const {
  const std::string filter_form =
      title_substr ? "Some(\"" + std::string(*title_substr) + "\")" : std::string("None");
  QV_SPAN(span, qv_trace::Level::info, kTarget, "list_tabs", {"title_substr", filter_form});
  QV_INFO(kTarget, "Listing WezTerm tabs with title filter: " + filter_form);
  const qv_json::Value listing = QV_TRY(list_all_entities());
  const qv_json::Array* panes = QV_TRY(listing_array(listing));

  // A tab is judged once, by the first pane listed in it.
  std::set<std::uint64_t> seen;
  // Kept beside the set so that the result follows the order of the listing; the set alone would
  // sort the tabs by number.
  std::vector<qv_mux_core::WindowId> tabs;
  for (const qv_json::Value& element : *panes) {
    const auto tab = id_member(element, "tab_id");
    // The insertion happens before the title test, so a tab counts as seen even when its first
    // pane fails the filter. With filter "logs" and tab 3 listing a pane "vim" and then a pane
    // "logs", tab 3 is left out unless its tab_title matches.
    if (!tab || !seen.insert(*tab).second)
      continue;
    // Without a filter each tab passes. With one, a match in either the tab's title or the pane's
    // own title is enough.
    if (!title_substr || string_member_contains(element, "tab_title", *title_substr) ||
        string_member_contains(element, "title", *title_substr))
      tabs.push_back(std::to_string(*tab));
  }
  QV_DEBUG(kTarget, "Found " + std::to_string(tabs.size()) + " WezTerm tabs");
  QV_INFO(kTarget,
          "Successfully listed WezTerm tabs: found " + std::to_string(tabs.size()) + " entries");
  return tabs;
}

MuxResult<std::vector<qv_mux_core::PaneId>> WezTermMultiplexer::list_panes(
    const qv_mux_core::WindowId& window) const {
  const qv_json::Value listing = QV_TRY(list_all_entities());
  const qv_json::Array* panes = QV_TRY(listing_array(listing));
  // A window id that is not a tab number lists the panes of every tab.
  const auto tab_filter = internal::parse_pane_number(window);

  std::vector<qv_mux_core::PaneId> ids;
  for (const qv_json::Value& element : *panes) {
    if (!element.is_object())
      continue;
    // A pane with no usable tab_id compares unequal to any filter, so it shows up only when no
    // filter applies. With window "3", a pane in tab 3 is kept and one in tab 4 is skipped.
    if (tab_filter && id_member(element, "tab_id") != *tab_filter)
      continue;
    // An element without a valid pane_id is dropped silently instead of failing the whole listing.
    if (const auto pane = id_member(element, "pane_id"))
      ids.push_back(std::to_string(*pane));
  }
  return ids;
}

}  // namespace qv_mux::wezterm
