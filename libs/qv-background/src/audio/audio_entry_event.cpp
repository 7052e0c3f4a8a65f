// The names and debug forms of voice input's events.

#include "qv_background/audio/audio_entry_event.hpp"

#include <array>

#include "qv_base/quoted.hpp"

namespace qv_background::audio {
namespace {

using namespace audio_entry_event;

// Indexed by the numeric value of AudioEntryState, as is kStateNames. Both tables must keep the
// enumerators' order, and a new state needs an entry in each.
constexpr std::array<std::string_view, 8> kStateTexts{
    "idle",       "listening enabled", "capturing audio", "processing audio", "transmitting audio",
    "audio sent", "audio cancelled",   "audio failed"};

constexpr std::array<std::string_view, 8> kStateNames{
    "Idle", "Listening", "Capturing", "Processing", "Transmitting", "Sent", "Cancelled", "Failed"};

}  // namespace

// The index is not range-checked, so the state must be a declared one. The view points at a string
// literal and stays valid for the whole run.
std::string_view state_text(AudioEntryState state) noexcept {
  return kStateTexts[static_cast<std::size_t>(state)];
}

std::string debug_string(const AudioEntryEvent& event) {
  // One overload for each kind of event: std::visit will not compile if a new kind has none. The
  // state at index 1 shows as State(Listening), while state_text gives "listening enabled" for it.
  struct Shown {
    std::string operator()(const State& e) const {
      return "State(" + std::string(kStateNames[static_cast<std::size_t>(e.state)]) + ")";
    }
    std::string operator()(const Error& e) const {
      return "Error(" + qv_base::quoted(e.message) + ")";
    }
    std::string operator()(const SavedWav& e) const {
      return "SavedWav(" + qv_base::quoted(e.path.string()) + ")";
    }
    std::string operator()(const DictationStarted&) const { return "DictationStarted"; }
    std::string operator()(const Transcript& e) const {
      return "Transcript(" + qv_base::quoted(e.text) + ")";
    }
  };
  return std::visit(Shown{}, event);
}

}  // namespace qv_background::audio
