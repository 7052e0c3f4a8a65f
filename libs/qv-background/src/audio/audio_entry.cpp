// The audio-entry controller, its loop and the shared capture control.

#include "qv_background/audio/audio_entry.hpp"

#include "fatal.hpp"
#include "qv_background/always_on/listener.hpp"
#include "qv_background/audio/hold_to_talk.hpp"

namespace qv_background::audio {
namespace {

using namespace audio_entry_event;
using Kind = AudioEntryCommand::Kind;

// What the loop runs: its own state is the listener and the hold-to-talk
// worker, each present or not.
class AudioEntryLoop {
 public:
  AudioEntryLoop(const VoiceDesktopConfig& config, AudioEntryEvents events, AudioEntryParts parts,
                 std::shared_ptr<ActiveHoldToTalkSlot> slot)
      : config_(config),
        events_(std::move(events)),
        parts_(std::move(parts)),
        slot_(std::move(slot)) {}

  // Ends when receive yields nothing, which happens once the command channel has closed. Commands
  // are handled one at a time on this thread, so a handler that joins a worker holds up the
  // commands queued behind it.
  void run(qv_base::Receiver<AudioEntryCommand>& commands) {
    if (config_.always_on)
      start_listener();
    while (const auto command = commands.receive())
      handle(*command);
    if (listener_)
      stop_listener();
    // A dictation still running finishes on its own thread.
  }

 private:
  void handle(AudioEntryCommand command) {
    switch (command.kind()) {
      case Kind::HoldToTalkStart:
        return start_dictation();
      case Kind::HoldToTalkStop:
        // take_worker empties worker_ as it hands the worker over, so a second stop finds nothing
        // to do and sends no event.
        if (auto worker = take_worker()) {
          // Repeats the stop that AudioEntryController::send may already have made. When the stop
          // was sent before the start was handled, the slot was still empty and this request is
          // the one that ends the recording.
          worker->control.request_stop();
          // Waits for the whole dictation, transcription included, so Listening is sent only after
          // the worker's last event.
          finish(*worker);
          if (listener_)
            events_.send(State{AudioEntryState::Listening});
        }
        return;
      case Kind::CancelCapture:
        if (auto worker = take_worker()) {
          cancel(*worker);
          if (listener_)
            events_.send(State{AudioEntryState::Listening});
        }
        return;
      // A running dictation gives Cancelled first; Idle follows in any case, even when nothing was
      // active.
      case Kind::StopAudio:
        if (auto worker = take_worker())
          cancel(*worker);
        if (listener_)
          stop_listener();
        events_.send(State{AudioEntryState::Idle});
        return;
      case Kind::SetAlwaysOn:
        // Asking for what already holds does nothing and sends nothing: on with a listener
        // present, or off without one.
        if (command.always_on()) {
          if (!listener_)
            start_listener();
        } else if (listener_) {
          stop_listener();
          // While dictating the dictation's own events say what happens.
          if (!worker_)
            events_.send(State{AudioEntryState::Idle});
        }
        return;
    }
  }

  void start_dictation() {
    // worker_ is emptied only by a stop, a cancel or StopAudio, so a dictation that ended by
    // itself still counts as active until one of them is handled.
    if (worker_) {
      events_.send(Error{"audio capture is already active"});
      return;
    }
    const CaptureControl control;
    {
      // The control is published before the worker starts, so send can reach this dictation from
      // its first moment. The slot, the job and worker_ hold copies that share one state.
      const std::scoped_lock lock(slot_->mutex);
      // Declared after the lock and so destroyed before it: the check for a passing exception runs
      // while the mutex is still held.
      const internal::PoisonGuard poison(internal::kSlotPoisoned);
      slot_->control = control;
    }
    HoldToTalkJob job{.events = events_,
                      .microphone = config_.microphone,
                      .max_capture_seconds = config_.max_capture_seconds,
                      .save_audio = config_.save_audio,
                      .control = control,
                      .capture = parts_.capture,
                      .runner = parts_.runner,
                      .after_save_hook = parts_.after_save_hook,
                      .clock = parts_.clock};
    worker_ = ActiveCapture{control, spawn_hold_to_talk_capture_with_control(std::move(job))};
  }

  std::optional<ActiveCapture> take_worker() { return std::exchange(worker_, std::nullopt); }

  // The join comes first, so the slot keeps the control for as long as the worker can still be
  // stopped or cancelled through it.
  void finish(ActiveCapture& worker) {
    worker.worker.join();
    clear_active_capture(*slot_, worker.control);
  }

  // The worker returns without a word when it is cancelled, so the Cancelled state is sent here.
  // Sending it after the join puts it behind any event the worker had already sent.
  void cancel(ActiveCapture& worker) {
    worker.control.request_cancel();
    finish(worker);
    events_.send(State{AudioEntryState::Cancelled});
  }

  void start_listener() {
    listener_ = always_on::spawn_always_on_listener_with_capture(config_, events_, parts_.capture,
                                                                 parts_.runner, *parts_.clock);
  }

  void stop_listener() {
    // The request must precede the join, or the loop would wait for a listener that nobody told to
    // end.
    listener_->control.request_stop();
    listener_->worker.join();
    listener_.reset();
  }

  const VoiceDesktopConfig config_;
  const AudioEntryEvents events_;
  const AudioEntryParts parts_;
  const std::shared_ptr<ActiveHoldToTalkSlot> slot_;
  // Used only on the loop's thread, as is worker_, so neither needs a lock. What other threads
  // touch goes through slot_ and its mutex.
  std::optional<ActiveCapture> listener_;
  std::optional<ActiveCapture> worker_;
};

}  // namespace

// Refuses any byte above 5, so no value from outside reaches the cast in kind() out of range.
std::optional<AudioEntryCommand> AudioEntryCommand::from_byte(std::uint8_t byte) {
  if (byte > 5)
    return std::nullopt;
  return AudioEntryCommand(byte);
}

// Bytes 0 and 1 both mean SetAlwaysOn. The others are shifted down by one, so byte 2 becomes Kind
// value 1 and byte 5 becomes 4; the order of Kind's enumerators must keep to this.
AudioEntryCommand::Kind AudioEntryCommand::kind() const noexcept {
  return byte_ <= 1 ? Kind::SetAlwaysOn : static_cast<Kind>(byte_ - 1);
}

CaptureControl::CaptureControl() : shared_(std::make_shared<Shared>()) {}

// Ends the recording at once, but marks the capture cancelled only while its handoff is Idle. Once
// the recording has been handed off, this is no more than a stop and the transcription runs on.
void CaptureControl::request_cancel() const {
  request_stop();
  const std::scoped_lock lock(shared_->mutex);
  const internal::PoisonGuard poison(internal::kHandoffPoisoned);
  if (shared_->handoff == Handoff::Idle)
    shared_->handoff = Handoff::Cancelled;
}

// Settles the race with request_cancel: both test for Idle and change it under the same mutex, so
// only one can win. A second call returns false too.
bool CaptureControl::try_begin_handoff() const {
  const std::scoped_lock lock(shared_->mutex);
  const internal::PoisonGuard poison(internal::kHandoffPoisoned);
  if (shared_->handoff != Handoff::Idle)
    return false;
  shared_->handoff = Handoff::HandedOff;
  return true;
}

bool CaptureControl::is_cancelled() const {
  const std::scoped_lock lock(shared_->mutex);
  return shared_->handoff == Handoff::Cancelled;
}

void clear_active_capture(ActiveHoldToTalkSlot& slot, const CaptureControl& control) {
  const std::scoped_lock lock(slot.mutex);
  const internal::PoisonGuard poison(internal::kSlotPoisoned);
  // Compares identity first, so finishing one capture cannot clear the control of another that has
  // since taken the slot.
  if (slot.control && slot.control->same_capture(control))
    slot.control.reset();
}

AudioEntryController AudioEntryController::spawn(const VoiceDesktopConfig& config,
                                                 AudioEntryEvents events,
                                                 std::shared_ptr<const AudioCommandRunner> runner) {
  return spawn_with_capture_and_hook(
      config, std::move(events),
      {.capture = std::make_shared<RealDesktopAudioCapture>(), .runner = std::move(runner)});
}

AudioEntryController AudioEntryController::spawn_with_capture_and_hook(
    const VoiceDesktopConfig& config, AudioEntryEvents events, AudioEntryParts parts) {
  auto [commands, inbox] = qv_base::channel<AudioEntryCommand>();
  // One slot shared by the loop, which fills and clears it, and the controller, whose send reads
  // it from the caller's thread.
  auto slot = std::make_shared<ActiveHoldToTalkSlot>();
  auto loop = std::make_shared<AudioEntryLoop>(config, std::move(events), std::move(parts), slot);
  // The thread's function holds shared ownership of the loop and the receiver, so both outlive
  // this call for as long as the thread runs.
  auto receiver = std::make_shared<qv_base::Receiver<AudioEntryCommand>>(std::move(inbox));
  // The loop runs detached: it ends by itself once the last controller is
  // gone and its command channel closes.
  auto thread =
      qv_platform::WorkerThread::spawn("qv-background-audio-entry", internal::kWorkerStackBytes,
                                       [loop, receiver] { loop->run(*receiver); });
  if (!thread)
    internal::fatal("spawn Tier-1 audio entry loop");
  return AudioEntryController(std::move(commands), std::move(slot));
}

// Commands go to a channel the caller reads. The slot is new and no loop here fills it, so send
// only queues.
AudioEntryController AudioEntryController::over_commands(
    qv_base::Sender<AudioEntryCommand> commands) {
  return AudioEntryController(std::move(commands), std::make_shared<ActiveHoldToTalkSlot>());
}

// Acts on the running capture directly before queueing, because the loop may be blocked joining
// that very worker. For example, a cancel sent while an earlier stop is being handled can still
// win if the handoff has not begun.
void AudioEntryController::send(AudioEntryCommand command) const {
  const Kind kind = command.kind();
  if (kind == Kind::HoldToTalkStop || kind == Kind::CancelCapture || kind == Kind::StopAudio) {
    const std::scoped_lock lock(slot_->mutex);
    const internal::PoisonGuard poison(internal::kSlotPoisoned);
    if (slot_->control) {
      if (kind == Kind::HoldToTalkStop)
        slot_->control->request_stop();
      else
        slot_->control->request_cancel();
    }
  }
  // Queued even when the control was already signalled: the loop still has to join the worker,
  // clear the slot and send the events.
  commands_.send(command);
}

}  // namespace qv_background::audio
