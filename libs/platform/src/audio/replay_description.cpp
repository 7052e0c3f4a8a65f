/*
 * Loads an audio replay description from a JSON file and returns it as a ReplayDescription. The
 * text is first parsed into private entry types that follow the JSON's flat shape, then rebuilt as
 * the public specs, with file names placed relative to the description's own directory. Tables of
 * field specs drive the parsing, and the qv_json_read overloads tie each record type to its table.
 * A failure at any step comes back as one error chain whose head names the description file.
 */
#include <fstream>
#include <iterator>
#include <utility>

#include "qv_json/read.hpp"
#include "qv_platform/audio/replay_host.hpp"

namespace qv_platform::audio {

// This overload and the next stay outside the unnamed namespace, beside the types they read, where
// argument-dependent lookup searches.
qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   ReplayStreamError& out);
qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   ReplayFailures& out);

namespace {

// The JSON shape of one device: its stream configuration is spelled out flat.
struct DeviceEntry {
  // Left empty, this makes the replay device's UID query fail, so a description can imitate a
  // device that cannot be identified; name works the same way.
  std::optional<std::string> uid;
  std::optional<std::string> name;
  bool input = true;
  bool is_default = false;
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;
  SampleFormat sample_format = SampleFormat::F32;
  ReplayFailures fail;
  // Paths as the JSON spells them; read_replay_description resolves them.
  std::vector<std::filesystem::path> files;
};

struct DescriptionEntry {
  // Device seconds per wall second: at 2.0, ten seconds of audio are delivered in five.
  double speed = 1.0;
  std::optional<std::filesystem::path> played_journal;
  std::vector<DeviceEntry> devices;
};

qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   DeviceEntry& out);

// A value that is no string and a string that names no format give different errors; either way
// `out` keeps what it held, since it is assigned only after both checks.
qv_json::Result<void> read_sample_format(const qv_json::Reader& reader, const qv_json::Value& value,
                                         SampleFormat& out) {
  static constexpr std::string_view kExpected = "a sample format such as \"i16\" or \"f32\"";
  if (!value.is_string())
    return std::unexpected(reader.invalid_type(value, kExpected));
  const auto format = sample_format_from_name(value.as_string());
  if (!format)
    return std::unexpected(reader.invalid_value(value, kExpected));
  out = *format;
  return {};
}

qv_json::Result<void> read_speed(const qv_json::Reader& reader, const qv_json::Value& value,
                                 double& out) {
  QV_TRY(qv_json::Codec<double>::read(reader, value, out));
  // The negated comparison also refuses NaN, which `out <= 0.0` would let through. Zero has to be
  // refused because the replay divides device time by this factor. `out` already holds the refused
  // value at this point, so a caller must not use it after an error.
  if (!(out > 0.0))
    return std::unexpected(reader.invalid_value(value, "a speed factor above 0"));
  return {};
}

constexpr qv_json::FieldSpec<ReplayStreamError> kStreamErrorFields[] = {
    qv_json::field<&ReplayStreamError::after_ms>("after_ms"),
    qv_json::field<&ReplayStreamError::message>("message")};
constexpr qv_json::RecordSpec<ReplayStreamError> kStreamError{"struct ReplayStreamError",
                                                              kStreamErrorFields};

constexpr qv_json::FieldSpec<ReplayFailures> kFailuresFields[] = {
    qv_json::field<&ReplayFailures::config>("config"),
    qv_json::field<&ReplayFailures::build>("build"),
    qv_json::field<&ReplayFailures::start>("start"),
    qv_json::field<&ReplayFailures::stream_error>("stream_error")};
constexpr qv_json::RecordSpec<ReplayFailures> kFailures{"struct ReplayFailures", kFailuresFields};

// The fields read with defaulted_field, or with true as the last argument, are those for which
// DeviceEntry has a usable value of its own; uid and name are optionals whose empty state has a
// meaning. The key "default" maps to is_default because `default` is a C++ keyword.
constexpr qv_json::FieldSpec<DeviceEntry> kDeviceFields[] = {
    qv_json::field<&DeviceEntry::uid>("uid"),
    qv_json::field<&DeviceEntry::name>("name"),
    qv_json::defaulted_field<&DeviceEntry::input>("input"),
    qv_json::defaulted_field<&DeviceEntry::is_default>("default"),
    qv_json::defaulted_field<&DeviceEntry::channels>("channels"),
    qv_json::defaulted_field<&DeviceEntry::sample_rate>("sample_rate"),
    qv_json::field_with<&DeviceEntry::sample_format, read_sample_format>("sample_format", true),
    qv_json::defaulted_field<&DeviceEntry::fail>("fail"),
    qv_json::defaulted_field<&DeviceEntry::files>("files")};
constexpr qv_json::RecordSpec<DeviceEntry> kDevice{"struct ReplayDevice", kDeviceFields};

qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   DeviceEntry& out) {
  return qv_json::read_record(reader, value, kDevice, out);
}

constexpr qv_json::FieldSpec<DescriptionEntry> kDescriptionFields[] = {
    qv_json::field_with<&DescriptionEntry::speed, read_speed>("speed", true),
    qv_json::field<&DescriptionEntry::played_journal>("played_journal"),
    qv_json::defaulted_field<&DescriptionEntry::devices>("devices")};
constexpr qv_json::RecordSpec<DescriptionEntry> kDescription{"struct ReplayDescription",
                                                             kDescriptionFields};

qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   DescriptionEntry& out) {
  return qv_json::read_record(reader, value, kDescription, out);
}

}  // namespace

qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   ReplayStreamError& out) {
  return qv_json::read_record(reader, value, kStreamError, out);
}
qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   ReplayFailures& out) {
  return qv_json::read_record(reader, value, kFailures, out);
}

// The audio files listed are not opened here: one that is missing or malformed shows up only when
// a stream's play() takes it from the queue.
std::expected<ReplayDescription, qv_base::ErrorChain> read_replay_description(
    const std::filesystem::path& file) {
  const auto failure = [&](std::string reason) {
    return std::unexpected(qv_base::ErrorChain::caused_by(
        "cannot read the audio replay description " + file.string(), std::move(reason)));
  };
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return failure("the file cannot be opened");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad())
    return failure("the file cannot be read");
  auto entry = qv_json::read_text<DescriptionEntry>(text);
  if (!entry)
    return failure(entry.error().to_string());

  // For "a/replay.json" the base is "a", so "x.wav" becomes "a/x.wav". An absolute name replaces
  // the base altogether, and a description given as a bare file name has an empty base, which
  // leaves its names relative to the working directory.
  const std::filesystem::path base = file.parent_path();
  ReplayDescription description{entry->speed, {}, std::nullopt};
  if (entry->played_journal)
    description.played_journal = base / *entry->played_journal;
  // Taken by mutable reference so that the texts and failures can be moved out; the entry is not
  // used after this loop.
  for (DeviceEntry& device : entry->devices) {
    // The values are positional and must follow the member order of ReplayDeviceSpec. The three
    // flat stream settings become its nested configuration, and the closing empty list is filled
    // by the loop below.
    ReplayDeviceSpec spec{std::move(device.uid),
                          std::move(device.name),
                          device.input,
                          device.is_default,
                          {device.channels, device.sample_rate, device.sample_format},
                          std::move(device.fail),
                          {}};
    for (const std::filesystem::path& name : device.files)
      spec.files.push_back(base / name);
    description.devices.push_back(std::move(spec));
  }
  return description;
}

}  // namespace qv_platform::audio
