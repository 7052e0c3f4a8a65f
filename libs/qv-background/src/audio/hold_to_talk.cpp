// The hold-to-talk worker: record, check, save, hand off, transcribe.

#include "qv_background/audio/hold_to_talk.hpp"

#include <system_error>

#include "fatal.hpp"
#include "qv_base/text.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_background::audio {
namespace {

using namespace audio_entry_event;

// A failed removal is ignored; it does not change the outcome of the dictation.
void discard(const std::filesystem::path& path) {
  static_cast<void>(qv_platform::posix_host_calls()->unlink(path));
}

}  // namespace

void run_hold_to_talk_capture(const HoldToTalkJob& job) {
  const auto& events = job.events;
  events.send(DictationStarted{});
  events.send(State{AudioEntryState::Capturing});

  const CaptureControl control = job.control;
  const auto recorded = job.capture->record_until_stopped(
      job.microphone, qv_voice::recorder::RecordingDuration::of_seconds(job.max_capture_seconds),
      [control] { return control.stop_requested(); });
  // Checked before the recording's own result, so a device error during a cancel is not reported.
  // The loop that asked for the cancel sends the Cancelled state.
  if (control.is_cancelled())
    return;
  if (!recorded) {
    events.send(State{AudioEntryState::Failed});
    events.send(Error{recorded.error().text()});
    return;
  }
  // Stops before anything is written, so an empty or silent recording leaves no file and starts no
  // tool.
  if (!holds_sound(*recorded)) {
    events.send(State{AudioEntryState::Cancelled});
    events.send(Error{"audio capture was empty or silent"});
    return;
  }
  if (control.is_cancelled())
    return;
  events.send(State{AudioEntryState::Processing});
  if (control.is_cancelled())
    return;

  const auto saved = write_capture_file("hold-to-talk", *recorded, *job.clock);
  if (!saved) {
    events.send(State{AudioEntryState::Failed});
    events.send(Error{saved.error().with_causes()});
    return;
  }
  // Runs between the save and the handoff, the last stretch in which a cancel can still win.
  if (job.after_save_hook)
    job.after_save_hook();
  // From here on a cancel no longer changes the outcome. If one came first, the file just saved is
  // removed and the tool is not started.
  if (!control.try_begin_handoff()) {
    discard(*saved);
    return;
  }
  const auto transcript = job.runner->transcribe_voice_prompt_file(*saved);
  if (!transcript) {
    // The recording stays, so nothing the user said is lost.
    events.send(State{AudioEntryState::Failed});
    events.send(Error{transcript.error().with_causes()});
    return;
  }
  // A recording without words is removed even when save_audio is set.
  if (qv_base::trim_unicode(*transcript).empty()) {
    events.send(State{AudioEntryState::Cancelled});
    events.send(Error{"no speech was recognized"});
    discard(*saved);
    return;
  }
  events.send(Transcript{*transcript});
  events.send(State{AudioEntryState::Idle});
  // save_audio decides only after a successful transcript; the failure path above keeps the file
  // either way.
  if (!job.save_audio)
    discard(*saved);
}

// The job moves into the thread's function, so the worker owns its settings and its hold on the
// capture, runner and clock, and depends on nothing of the caller's.
qv_platform::WorkerThread spawn_hold_to_talk_capture_with_control(HoldToTalkJob job) {
  auto worker =
      qv_platform::WorkerThread::spawn("qv-background-hold-to-talk", internal::kWorkerStackBytes,
                                       [job = std::move(job)] { run_hold_to_talk_capture(job); });
  if (!worker)
    internal::fatal("spawn Tier-1 hold-to-talk worker");
  return std::move(*worker);
}

}  // namespace qv_background::audio
