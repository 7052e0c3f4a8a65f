/*
 * Covers the two steps from a setting's text to a microphone: parsing the text into an
 * AudioDeviceSelection and finding the device it stands for. Parsing cases compare whole results,
 * which fixes the error texts to the letter. Resolution runs on a scripted host with one speaker
 * and three microphones and compares object ids. The order in which devices are added matters,
 * because fallback identifiers and names are built from a device's position among the inputs.
 */
#include "qv_voice/capture/device_selection.hpp"

#include <gtest/gtest.h>

#include "case_label.hpp"
#include "qv_testkit/case_name.hpp"
#include "qv_testkit/scripted_audio_host.hpp"

namespace qv_voice::capture {
namespace {

using qv_platform::audio::AudioObjectId;
using qv_platform::audio::SampleFormat;
using qv_testkit::ScriptedAudioHost;
using qv_testkit::ScriptedDeviceSpec;
using qv_voice::testing::PrintTo;

// ---- parsing ----------------------------------------------------------------

struct ParseCase {
  std::string label;
  std::string text;
  VoiceResult<AudioDeviceSelection> expected;
};

class ParseSelection : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSelection, GivesTheSelectionOrTheConfigurationError) {
  EXPECT_EQ(AudioDeviceSelection::from_str(GetParam().text), GetParam().expected);
}

// Returns the unexpected wrapper, so a table row can give an error where another gives a
// selection.
std::unexpected<VoiceError> config_error(std::string message) {
  return std::unexpected(VoiceError::config(std::move(message)));
}

const std::string kEmpty =
    "audio device selection must be one of: default, id:<device-id>, name:<device-name>";
const std::string kEmptyId =
    "audio device selection id:<device-id> must include a non-empty device id";
const std::string kEmptyName =
    "audio device selection name:<device-name> must include a non-empty device name";
// Takes the text already quoted and escaped, so a row spells out exactly what the user sees.
std::string unsupported(const std::string& shown) {
  return "unsupported audio device selection " + shown +
         "; expected default, id:<device-id>, or name:<device-name>";
}

// The word default is matched without regard to case or surrounding blanks, U+3000 included, while
// the id: and name: prefixes must stand first and in lower case. The text splits at the first
// colon, so "id:replay:usb" gives "replay:usb". Blanks alone count as an empty id, yet " usb "
// keeps its blanks.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseSelection,
    ::testing::Values(
        ParseCase{"default", "default", AudioDeviceSelection()},
        ParseCase{"default_upper_case", "DEFAULT", AudioDeviceSelection()},
        ParseCase{"default_with_blanks", "  Default \u3000", AudioDeviceSelection()},
        ParseCase{"defaults", "defaults", config_error(unsupported("\"defaults\""))},
        ParseCase{"empty", "", config_error(kEmpty)},
        ParseCase{"blanks", " \t ", config_error(kEmpty)},
        ParseCase{"id_alone", "id:", config_error(kEmptyId)},
        ParseCase{"id_blanks", "id:   ", config_error(kEmptyId)},
        ParseCase{"name_alone", "name:", config_error(kEmptyName)},
        ParseCase{"id", "id:replay:usb", AudioDeviceSelection::id("replay:usb")},
        ParseCase{"id_keeps_its_blanks", "id: usb ", AudioDeviceSelection::id(" usb ")},
        ParseCase{"name", "name:USB Mic", AudioDeviceSelection::name("USB Mic")},
        ParseCase{"prefix_is_case_sensitive", "ID:usb", config_error(unsupported("\"ID:usb\""))},
        ParseCase{"prefix_must_come_first", " id:usb", config_error(unsupported("\" id:usb\""))},
        ParseCase{"control_characters_are_escaped", "mic\"\x01",
                  config_error(unsupported(R"("mic\"\u{1}")"))}),
    qv_testkit::NameFromLabel{});

// This form also appears in the "no longer available" messages checked further down.
TEST(SelectionDebugForm, QuotesTheText) {
  EXPECT_EQ(AudioDeviceSelection().debug(), "Default");
  EXPECT_EQ(AudioDeviceSelection::id("a\"b\\c").debug(), R"(Id("a\"b\\c"))");
  EXPECT_EQ(AudioDeviceSelection::name("Mic\n").debug(), R"(Name("Mic\n"))");
}

// ---- resolution ---------------------------------------------------------------

ScriptedDeviceSpec input_device(std::optional<std::string> uid, std::optional<std::string> name) {
  return {.uid = std::move(uid), .name = std::move(name), .config = {1, 48000, SampleFormat::F32}};
}

// A speaker (not input-capable, so it does not count), then three
// microphones: one readable, one without a UID, one with an empty UID and no
// name; the first two share a name.
class ResolveSelection : public ::testing::Test {
 protected:
  ResolveSelection() {
    ScriptedDeviceSpec speaker = input_device("speaker", "Speaker");
    speaker.input = false;
    host_.add_device(speaker);
    // Input positions count from 0 and skip the speaker, so these three are 0, 1 and 2. A
    // microphone without a usable UID goes by its position, as in "qv-audio-input-1".
    readable_ = host_.add_device(input_device("usb", "Mic"));
    no_uid_ = host_.add_device(input_device(std::nullopt, "Mic"));
    nameless_ = host_.add_device(input_device("", std::nullopt));
  }

  // Reduces the device to its object id, which can be compared, and passes an error on unchanged.
  VoiceResult<AudioObjectId> resolve(const AudioDeviceSelection& selection) {
    auto device = selected_input_device(selection, host_);
    if (!device)
      return std::unexpected(device.error());
    return (*device)->object_id();
  }

  // The host's name, in lower case, is the prefix of the identifiers below: "scripted:usb" is the
  // UID "usb" on this host.
  ScriptedAudioHost host_{"Scripted"};
  AudioObjectId readable_, no_uid_, nameless_;
};

TEST_F(ResolveSelection, FindsDevicesByIdentifierAndName) {
  EXPECT_EQ(resolve(AudioDeviceSelection::id("scripted:usb")), readable_);
  EXPECT_EQ(resolve(AudioDeviceSelection::id("qv-audio-input-1")), no_uid_);
  // An empty UID is treated like a missing one, and the same position 2 makes up the name "Unnamed
  // input device 2".
  EXPECT_EQ(resolve(AudioDeviceSelection::id("qv-audio-input-2")), nameless_);
  EXPECT_EQ(resolve(AudioDeviceSelection::name("Mic")), readable_) << "the first of two names";
  EXPECT_EQ(resolve(AudioDeviceSelection::name("Unnamed input device 2")), nameless_);
}

TEST_F(ResolveSelection, AFallbackIdentifierShiftsWhenAnInputDeviceIsAddedBeforeIt) {
  // Inserted at the front, the new device takes position 0 and moves usb to 1, no_uid_ to 2 and
  // nameless_ to 3. The identifier that meant nameless_ before now finds no_uid_.
  host_.add_device(input_device("new", "New Mic"), 0);
  EXPECT_EQ(resolve(AudioDeviceSelection::id("qv-audio-input-2")), no_uid_);
  EXPECT_FALSE(resolve(AudioDeviceSelection::id("qv-audio-input-1")))
      << "position 1 is now the device with a readable UID, which goes by that UID";
}

TEST_F(ResolveSelection, ReportsWhyNoDeviceCanBeUsed) {
  // The fixture sets no default device, so the default selection has nothing to return.
  EXPECT_EQ(resolve(AudioDeviceSelection()),
            std::unexpected(VoiceError::recording("No input device available")));

  // The blank is kept and takes part in the comparison; the quotes in the message make it visible.
  EXPECT_EQ(resolve(AudioDeviceSelection::id(" usb")),
            std::unexpected(VoiceError::recording(
                R"(input device selection is no longer available: Id(" usb"))")));
  // The speaker exists and has a readable UID, but the search covers input devices alone.
  EXPECT_EQ(resolve(AudioDeviceSelection::id("scripted:speaker")),
            std::unexpected(VoiceError::recording(
                R"(input device selection is no longer available: Id("scripted:speaker"))")));

  host_.remove_device(readable_);
  EXPECT_EQ(resolve(AudioDeviceSelection::id("scripted:usb")),
            std::unexpected(VoiceError::recording(
                R"(input device selection is no longer available: Id("scripted:usb"))")));

  // A failed listing has its own message with the host's reason, distinct from a device that was
  // not found.
  host_.fail_enumeration("HAL unavailable");
  EXPECT_EQ(
      resolve(AudioDeviceSelection::name("Mic")),
      std::unexpected(VoiceError::recording("failed to enumerate input devices: HAL unavailable")));
}

TEST_F(ResolveSelection, TheDefaultDeviceIsTakenAsTheHostGivesIt) {
  // The fixture adds the speaker first, which gives it object id 1.
  const AudioObjectId speaker{1};
  host_.set_default(speaker);
  // Unlike the search by identifier, the default is not checked for being an input, so even a
  // speaker is returned.
  EXPECT_EQ(resolve(AudioDeviceSelection()), speaker);
}

}  // namespace
}  // namespace qv_voice::capture
