// The always-on listener: segment after segment to the command-line tool.

#include "qv_background/always_on/listener.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <limits>

#include "../audio/fatal.hpp"
#include "qv_background/audio/hold_to_talk.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_background::always_on {
namespace {

using namespace audio::audio_entry_event;
using audio::AudioEntryState;

constexpr std::uint64_t kMinSpeechMs = 80;
constexpr float kSpeechThreshold = 0.01f;

// Multiplies with an overflow check: 30 seconds give 30000, and a product too large for 64 bits
// gives the largest value instead of wrapping round to a short limit.
std::uint64_t saturating_millis(std::uint64_t seconds) {
  std::uint64_t millis = 0;
  return __builtin_mul_overflow(seconds, 1000, &millis) ? std::numeric_limits<std::uint64_t>::max()
                                                        : millis;
}

// Best effort: the unlink result is dropped, so a file that cannot be removed does not stop the
// listener.
void discard(const std::filesystem::path& path) {
  static_cast<void>(qv_platform::posix_host_calls()->unlink(path));
}

// Waits out the back-off after a failed recording, or until stop.
void back_off(const ListenerJob& job) {
  const auto until = job.clock->now() + kRetryBackoff;
  while (!job.control.stop_requested()) {
    // Measured against the fixed deadline on each pass, so sleeps that overrun do not add up.
    // Sleeping at most kBackoffStep at a time lets a stop request be noticed between steps.
    const auto left = until - job.clock->now();
    if (left <= std::chrono::nanoseconds::zero())
      return;
    job.clock->sleep_for(std::min<std::chrono::nanoseconds>(left, kBackoffStep));
  }
}

// One segment handed to the tool, as far as it goes.
void hand_off(const ListenerJob& job, std::span<const std::uint8_t> wav,
              const std::string& leader_phrase) {
  const auto& events = job.events;
  events.send(State{AudioEntryState::Processing});
  const auto saved = audio::write_capture_file("always-on", wav, *job.clock);
  if (!saved) {
    // Failed goes out before the Error that explains it, in the same order as the other failures
    // here. No file is discarded on this path because there is no saved path to discard.
    events.send(State{AudioEntryState::Failed});
    events.send(Error{saved.error().with_causes()});
    return;
  }
  events.send(State{AudioEntryState::Transmitting});
  const auto exit = job.runner->run_voice_prompt_file_with_required_leader(*saved, leader_phrase);
  if (!exit) {
    events.send(State{AudioEntryState::Failed});
    events.send(Error{exit.error().with_causes()});
    discard(*saved);
    return;
  }
  // Tested before success(), because a killed tool has not succeeded either and would otherwise
  // pass for a refusal, returning to Listening with no error shown.
  if (WIFSIGNALED(exit->wait_status)) {
    // Killed, not refusing: the speech may have carried the phrase.
    events.send(State{AudioEntryState::Failed});
    events.send(Error{"voice prompt hand-off ended by " + exit->text()});
    discard(*saved);
    return;
  }
  // A plain non-zero exit counts as the tool refusing the segment. That is ordinary for speech
  // without the leader phrase, so the state goes back to Listening and no Error is sent.
  if (!exit->success()) {
    events.send(State{AudioEntryState::Listening});
    discard(*saved);
    return;
  }
  events.send(State{AudioEntryState::Sent});
  // The path is reported whether or not the file is kept. With save_audio off the file is removed
  // right after, so a receiver cannot count on opening it.
  events.send(SavedWav{*saved});
  if (!job.config.save_audio)
    discard(*saved);
}

}  // namespace

// Both limits are raised to at least 1 ms, so a configured zero never reaches the detector. For
// example, max_capture_seconds of 0 gives max_segment_ms of 1, and 30 gives 30000.
qv_voice::vad::VadConfig segment_vad_config(const audio::VoiceDesktopConfig& config) {
  return {
      .min_speech_ms = kMinSpeechMs,
      .pre_roll_ms = 0,
      .post_roll_ms = 0,
      .silence_timeout_ms = std::max<std::uint64_t>(config.silence_timeout_ms, 1),
      .max_segment_ms = std::max<std::uint64_t>(saturating_millis(config.max_capture_seconds), 1),
      .threshold = kSpeechThreshold};
}

void run_always_on_listener(const ListenerJob& job) {
  const std::string leader_phrase = job.config.leader_phrase();
  const qv_voice::vad::VadConfig vad = segment_vad_config(job.config);
  const audio::CaptureControl control = job.control;
  // The loop below tests for a stop only after a pass, so this check keeps a listener stopped
  // before its first pass from opening a recording.
  if (control.stop_requested())
    return;
  do {
    job.events.send(State{AudioEntryState::Listening});
    const auto segment = job.capture->record_vad_segment_until_stopped(
        job.config.microphone, vad, [control] { return control.stop_requested(); });
    // Three outcomes: an error is reported and waited out, an empty result just starts the next
    // pass, and a segment is handed off only if it holds sound and no stop came meanwhile.
    if (!segment) {
      job.events.send(State{AudioEntryState::Failed});
      job.events.send(Error{segment.error().text()});
      // Without this wait, a microphone that fails at once would make the loop spin and flood the
      // event channel.
      back_off(job);
    } else if (*segment && !control.stop_requested() && audio::holds_sound(**segment)) {
      hand_off(job, **segment, leader_phrase);
    }
  } while (!control.stop_requested());
}

audio::ActiveCapture spawn_always_on_listener_with_capture(
    const audio::VoiceDesktopConfig& config, audio::AudioEntryEvents events,
    std::shared_ptr<audio::DesktopAudioCapture> capture,
    std::shared_ptr<const audio::AudioCommandRunner> runner, qv_base::Clock& clock) {
  const audio::CaptureControl control;
  // The job carries the same control that is returned to the caller, which is how the caller's
  // stop request reaches the loop. The clock is held by pointer and must outlive the worker.
  ListenerJob job{.config = config,
                  .events = std::move(events),
                  .control = control,
                  .capture = std::move(capture),
                  .runner = std::move(runner),
                  .clock = &clock};
  auto worker = qv_platform::WorkerThread::spawn(
      "qv-background-always-on-audio", audio::internal::kWorkerStackBytes,
      [job = std::move(job)] { run_always_on_listener(job); });
  // The return below dereferences the worker, so this path relies on fatal() not coming back.
  if (!worker)
    audio::internal::fatal("spawn Tier-1 always-on audio worker");
  return {control, std::move(*worker)};
}

}  // namespace qv_background::always_on
