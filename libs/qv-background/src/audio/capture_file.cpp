// Where voice recordings are saved, and whether one holds sound at all.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

#include "qv_background/audio/hold_to_talk.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_platform/host_paths.hpp"
#include "qv_voice/recorder/audio_recorder.hpp"

namespace qv_background::audio {
namespace {

namespace fs = std::filesystem;

// Enough for every dictation one process can make in one millisecond.
constexpr int kMaxNameClashes = 1000;

// HOME when it is an absolute path, else the user database's home.
std::optional<fs::path> home_directory() {
  // An empty or relative HOME, such as "users/me", is passed over, since it would make the capture
  // directory depend on the working directory.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
    return fs::path(home);
  if (auto home = qv_platform::user_database_home(qv_platform::effective_uid()))
    return fs::path(std::move(*home));
  return std::nullopt;
}

std::error_code os_error(const qv_platform::HostError& error) {
  return {error.code, std::generic_category()};
}

qv_base::ErrorChain directory_error(const fs::path& dir, std::string cause) {
  return qv_base::ErrorChain::caused_by("creating audio capture directory " + dir.string(),
                                        std::move(cause));
}

// Makes each missing directory from `base` down to `dir` with mode 0700. In
// a directory other users share, an existing one must be a real directory
// of this user's: a planted link or a stranger's directory would hand them
// the recordings.
std::expected<void, qv_base::ErrorChain> make_capture_directory(qv_platform::HostCalls& host,
                                                                const fs::path& base,
                                                                const fs::path& dir,
                                                                bool shared_base) {
  fs::path at = base;
  // Walks the part of the path below the base one name at a time: for
  // <base>/quorvel/voice-captures it makes quorvel first, then voice-captures.
  for (const fs::path& part : dir.lexically_relative(base)) {
    at /= part;
    const auto made = host.mkdir(at, S_IRWXU);
    // An existing entry is fine at this point; in a shared base the checks below decide whether it
    // may be used.
    if (!made && made.error().code != EEXIST)
      return std::unexpected(qv_base::ErrorChain::from_os(
          "creating audio capture directory " + dir.string(), os_error(made.error())));
    if (!shared_base)
      continue;
    // lstat reports on a symbolic link itself and not on its target, so a link to a directory
    // fails the S_ISDIR test. The check also runs on a directory just made, and at each level
    // before going deeper.
    const auto status = host.lstat(at);
    if (!status)
      return std::unexpected(qv_base::ErrorChain::from_os(
          "creating audio capture directory " + dir.string(), os_error(status.error())));
    if (!S_ISDIR(status->st_mode))
      return std::unexpected(directory_error(dir, at.string() + " is not a directory"));
    if (status->st_uid != qv_platform::effective_uid())
      return std::unexpected(directory_error(dir, at.string() + " belongs to another user"));
  }
  return {};
}

std::uint64_t epoch_millis(qv_base::Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number when made
  // unsigned; it becomes 0.
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

}  // namespace

// Bytes that cannot be decoded and recordings under kMinimumCaptureSamples count as no sound. Past
// that, a single sample whose magnitude reaches kSilenceMagnitude is enough, whichever its sign.
bool holds_sound(std::span<const std::uint8_t> wav) {
  const auto decoded = qv_voice::recorder::AudioRecorder::decode_wav(wav);
  if (!decoded || decoded->samples.size() < kMinimumCaptureSamples)
    return false;
  return std::ranges::any_of(decoded->samples,
                             [](float sample) { return std::fabs(sample) >= kSilenceMagnitude; });
}

// The temporary directory is marked shared, which makes make_capture_directory check the type and
// owner of what it finds there.
CaptureBase capture_base() {
  if (const std::optional<fs::path> home = home_directory())
    return {.path = *home / "Library" / "Caches", .shared = false};
  return {.path = fs::temp_directory_path(), .shared = true};
}

std::expected<fs::path, qv_base::ErrorChain> write_capture_file(std::string_view kind,
                                                                std::span<const std::uint8_t> bytes,
                                                                qv_base::Clock& clock) {
  return write_capture_file_in(capture_base(), kind, bytes, clock);
}

std::expected<fs::path, qv_base::ErrorChain> write_capture_file_in(
    const CaptureBase& base, std::string_view kind, std::span<const std::uint8_t> bytes,
    qv_base::Clock& clock) {
  qv_platform::HostCalls& host = *qv_platform::posix_host_calls();
  const fs::path dir = base.path / "quorvel" / "voice-captures";
  if (!base.shared) {
    std::error_code error;
    // A failure here is not reported on the spot: if the base is still missing, the mkdir below
    // fails and its error is returned.
    fs::create_directories(base.path, error);  // the user's own cache, as the system makes it
  }
  if (auto made = make_capture_directory(host, base.path, dir, base.shared); !made)
    return std::unexpected(std::move(made.error()));

  // A failed getpid puts 0 in the name; the exclusive open below still keeps recordings apart.
  const pid_t pid = host.getpid().value_or(0);
  const std::string stem =
      std::string(kind) + "-" + std::to_string(pid) + "-" + std::to_string(epoch_millis(clock));
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Tries the plain name and then numbered ones. With kind hold-to-talk, process 42 and time 1000
  // these are hold-to-talk-42-1000.wav, hold-to-talk-42-1000-1.wav and so on up to -1000, which
  // makes 1001 attempts.
  for (int clash = 0; clash <= kMaxNameClashes; ++clash) {
    const fs::path path = dir / (stem + (clash == 0 ? "" : "-" + std::to_string(clash)) + ".wav");
    // O_CREAT with O_EXCL makes the test for a free name and the creation one step, so an existing
    // recording is never overwritten, even by two writers at once. Mode 0600 keeps the file to its
    // owner.
    auto file = host.open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a taken name is worth another try. Any other failure, such as a full disk or a missing
    // permission, is returned at once.
    if (!file && file.error().code == EEXIST)
      continue;
    const std::string context = "writing " + std::string(kind) + " capture " + path.string();
    if (!file)
      return std::unexpected(qv_base::ErrorChain::from_os(context, os_error(file.error())));
    if (const auto written = host.write_all(file->get(), data); !written) {
      // The result of the unlink is dropped so that the caller gets the write error, which is the
      // cause.
      static_cast<void>(host.unlink(path));  // no half recording is left behind
      return std::unexpected(qv_base::ErrorChain::from_os(context, os_error(written.error())));
    }
    return path;
  }
  return std::unexpected(qv_base::ErrorChain::caused_by(
      "writing " + std::string(kind) + " capture " + (dir / (stem + ".wav")).string(),
      "every name is taken"));
}

}  // namespace qv_background::audio
