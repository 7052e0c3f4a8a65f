/*
 * Formats records for a log file and appends them, with helpers that choose its path, stamp the
 * time and shorten long values. TrampolineLog::open() returns a log object even when the directory
 * or the file cannot be prepared: it then holds the error text in place of a file, and append()
 * only traces a warning. append_stamped() and append_child_lines() both write through append(),
 * which redacts the line first.
 */
#include "qv_fs_snapshots_daemon/server/trampoline_log.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "log_targets.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/utf8.hpp"
#include "qv_logging/file_logging/managed_directory.hpp"
#include "qv_logging/redacted_event.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

namespace fs = std::filesystem;
namespace file_logging = qv_logging::file_logging;

// True for bytes of the form 10xxxxxx, 0x80 to 0xBF, which in UTF-8 never start a character.
bool continues_a_character(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

fs::path trampoline_log_path() {
  fs::path directory;
  const char* sudo_user = std::getenv("SUDO_USER");
  const char* home = std::getenv("HOME");
  // Under sudo, HOME may name root's directory, so SUDO_USER is preferred and the log lands with
  // the invoking user. A name that is not valid UTF-8 falls back to HOME.
  if (sudo_user != nullptr && qv_base::is_valid_utf8(sudo_user))
    directory = fs::path("/Users") / sudo_user / "Library/Logs/quorvel";
  else if (home != nullptr)
    directory = fs::path(home) / "Library/Logs/quorvel";
  else
    directory = "/tmp/quorvel-logs";
  return directory / kTrampolineLogName;
}

std::string trampoline_timestamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  // The part below one second: 1700000000042 ms since the epoch leaves 42, printed as ".042".
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(millis));
  return std::string(text, length) + fraction;
}

std::string trampoline_field(std::string_view text) {
  // Redaction sees the whole text, before any cut: a secret cut in half might no longer be
  // recognized.
  const auto redacted = qv_logging::redact_secrets(text);
  const std::string_view shown = redacted ? std::string_view(*redacted) : text;
  if (shown.size() <= kTrampolineFieldBytes)
    return qv_base::quoted(shown);
  // Moves back to a character's first byte. If the limit falls on the third byte of a three-byte
  // character, cut drops by two and the whole character is left out.
  std::size_t cut = kTrampolineFieldBytes;
  while (cut > 0 && continues_a_character(shown[cut]))
    --cut;
  // The count is the size of the text as given, before redaction and cutting.
  return qv_base::quoted(shown.substr(0, cut)) + "...(" + std::to_string(text.size()) + " bytes)";
}

std::string trampoline_list(std::span<const std::string> items) {
  std::string list = "[";
  for (std::size_t index = 0; index < items.size() && index < kTrampolineListItems; ++index)
    list.append(index == 0 ? "" : ", ").append(trampoline_field(items[index]));
  // Gives the total number of items, not the number left out.
  if (items.size() > kTrampolineListItems)
    list.append(", ...(").append(std::to_string(items.size())).append(" items)");
  return list + "]";
}

std::shared_ptr<const TrampolineLog> TrampolineLog::open(
    const fs::path& path, file_logging::LogBounds bounds,
    std::shared_ptr<qv_platform::HostCalls> host) {
  auto directory = file_logging::ManagedDirectory::open(path.parent_path(), std::move(host));
  if (!directory) {
    return std::shared_ptr<const TrampolineLog>(
        new TrampolineLog(path, std::nullopt, directory.error().to_string()));
  }
  auto file = file_logging::ManagedLog::prepare(*std::move(directory), path.filename().string(),
                                                bounds, path);
  if (!file) {
    return std::shared_ptr<const TrampolineLog>(
        new TrampolineLog(path, std::nullopt, file.error().to_string()));
  }
  return std::shared_ptr<const TrampolineLog>(new TrampolineLog(path, *std::move(file), {}));
}

TrampolineLog::TrampolineLog(fs::path path, std::optional<file_logging::ManagedLog> file,
                             std::string open_error)
    : path_(std::move(path)), file_(std::move(file)), open_error_(std::move(open_error)) {}

void TrampolineLog::append(std::string_view line) const {
  if (!file_) {
    QV_WARN(log_targets::kServer, "failed to append trampoline log", {"error", open_error_});
    return;
  }
  // Fields come redacted already; the fixed words around them are checked
  // too, since people read this file.
  const auto redacted = qv_logging::redact_secrets(line);
  // One record per line, so lines never mix or split across files; a
  // failed write is not worth failing a launch for.
  (void)file_->write_record_bounded(std::string(redacted ? *redacted : line) + '\n');
}

void TrampolineLog::append_stamped(std::string_view line) const {
  append("[" + trampoline_timestamp(std::chrono::system_clock::now()) + "] " + std::string(line));
}

void TrampolineLog::append_child_lines(std::string_view written) const {
  // Each line becomes its own record, without a stamp: "a\n\nb" gives "a" and "b", since empty
  // lines are dropped and a last line without a newline is kept.
  while (!written.empty()) {
    const std::size_t end = written.find('\n');
    if (const std::string_view line = written.substr(0, end); !line.empty())
      append(line);
    if (end == std::string_view::npos)
      break;
    written.remove_prefix(end + 1);
  }
}

}  // namespace qv_fs_snapshots_daemon::server
