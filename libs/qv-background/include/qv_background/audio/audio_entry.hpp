#pragma once
// The one entry point of voice input for the rest of the launcher: a loop
// thread that takes one-byte commands (hold-to-talk pressed and released,
// always-on listening switched, capture cancelled, audio stopped), runs the
// hold-to-talk and always-on workers, and reports on an event channel.
//
//   auto [events, inbox] = qv_base::channel<AudioEntryEvent>();
//   const AudioEntryController audio = AudioEntryController::spawn(config, events, runner);
//   audio.send(AudioEntryCommand::hold_to_talk_start());
//   ...
//   audio.send(AudioEntryCommand::hold_to_talk_stop());   // a Transcript event follows
//
// Copies of the controller share the command channel, the active capture
// and the loop; the loop stops its listener and ends once the last copy is
// gone.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qv_background/audio/audio_entry_event.hpp"
#include "qv_background/audio/command_runner.hpp"
#include "qv_background/audio/desktop_capture.hpp"
#include "qv_background/audio/voice_settings.hpp"
#include "qv_base/channel.hpp"
#include "qv_base/clock.hpp"
#include "qv_platform/worker_thread.hpp"

namespace qv_background::audio {

// One byte on the command channel: 0 and 1 switch always-on listening off
// and on, 2 to 5 are the commands without data.
class AudioEntryCommand {
 public:
  enum class Kind : std::uint8_t {
    SetAlwaysOn,
    HoldToTalkStart,
    HoldToTalkStop,
    CancelCapture,
    StopAudio
  };

  [[nodiscard]] static AudioEntryCommand set_always_on(bool on) {
    return AudioEntryCommand(on ? 1 : 0);
  }
  [[nodiscard]] static AudioEntryCommand hold_to_talk_start() { return AudioEntryCommand(2); }
  [[nodiscard]] static AudioEntryCommand hold_to_talk_stop() { return AudioEntryCommand(3); }
  [[nodiscard]] static AudioEntryCommand cancel_capture() { return AudioEntryCommand(4); }
  [[nodiscard]] static AudioEntryCommand stop_audio() { return AudioEntryCommand(5); }
  // The command a byte carries; none for a byte above 5.
  [[nodiscard]] static std::optional<AudioEntryCommand> from_byte(std::uint8_t byte);

  [[nodiscard]] std::uint8_t byte() const noexcept { return byte_; }
  [[nodiscard]] Kind kind() const noexcept;
  // The flag of SetAlwaysOn.
  [[nodiscard]] bool always_on() const noexcept { return byte_ == 1; }
  friend bool operator==(AudioEntryCommand, AudioEntryCommand) = default;

 private:
  explicit AudioEntryCommand(std::uint8_t byte) : byte_(byte) {}
  std::uint8_t byte_;
};

using AudioEntryEvents = qv_base::Sender<AudioEntryEvent>;

// The shared control of one capture: every copy controls the same one.
class CaptureControl {
 public:
  CaptureControl();

  // Asks the capture to end; read with acquire ordering by its should_stop.
  void request_stop() const noexcept { shared_->stop.store(true, std::memory_order_release); }
  [[nodiscard]] bool stop_requested() const noexcept {
    return shared_->stop.load(std::memory_order_acquire);
  }
  // Sets stop; a capture not yet handed off becomes cancelled.
  void request_cancel() const;
  // Hands the capture off when it was not cancelled: true once, then false.
  [[nodiscard]] bool try_begin_handoff() const;
  [[nodiscard]] bool is_cancelled() const;
  // Whether both control the same capture.
  [[nodiscard]] bool same_capture(const CaptureControl& other) const noexcept {
    return shared_ == other.shared_;
  }

 private:
  enum class Handoff : std::uint8_t { Idle, Cancelled, HandedOff };
  struct Shared {
    std::atomic<bool> stop{false};
    mutable std::mutex mutex;  // the capture handoff mutex
    Handoff handoff = Handoff::Idle;
  };
  std::shared_ptr<Shared> shared_;
};

// A running worker.
struct ActiveCapture {
  CaptureControl control;
  qv_platform::WorkerThread worker;
};

// Run when a hold-to-talk recording has been saved, before its hand-off.
using AfterSaveHook = std::function<void()>;

// The hold-to-talk capture in progress, shared by every copy of the
// controller and its loop.
struct ActiveHoldToTalkSlot {
  std::mutex mutex;  // the active hold-to-talk mutex
  std::optional<CaptureControl> control;
};

// Empties the slot when it still holds this very capture.
void clear_active_capture(ActiveHoldToTalkSlot& slot, const CaptureControl& control);

// What the loop and its workers run on.
struct AudioEntryParts {
  std::shared_ptr<DesktopAudioCapture> capture;
  std::shared_ptr<const AudioCommandRunner> runner;
  AfterSaveHook after_save_hook = {};
  // Paces the always-on back-off; must outlive the loop.
  qv_base::Clock* clock = &qv_base::system_clock();
};

class AudioEntryController {
 public:
  // The loop over the machine's microphone, without a hook.
  [[nodiscard]] static AudioEntryController spawn(const VoiceDesktopConfig& config,
                                                  AudioEntryEvents events,
                                                  std::shared_ptr<const AudioCommandRunner> runner);
  [[nodiscard]] static AudioEntryController spawn_with_capture_and_hook(
      const VoiceDesktopConfig& config, AudioEntryEvents events, AudioEntryParts parts);
  // A controller with no loop behind it: its commands go to `commands` as
  // they are sent, to whoever reads them (tests record them there).
  [[nodiscard]] static AudioEntryController over_commands(
      qv_base::Sender<AudioEntryCommand> commands);

  // Acts on the active capture at once (a stop or cancel must not wait for
  // the loop, which may be joining a worker), then queues the command for
  // the loop; dropped silently once the loop is gone. Never fails.
  void send(AudioEntryCommand command) const;

 private:
  AudioEntryController(qv_base::Sender<AudioEntryCommand> commands,
                       std::shared_ptr<ActiveHoldToTalkSlot> slot)
      : commands_(std::move(commands)), slot_(std::move(slot)) {}

  qv_base::Sender<AudioEntryCommand> commands_;
  std::shared_ptr<ActiveHoldToTalkSlot> slot_;
};

}  // namespace qv_background::audio
