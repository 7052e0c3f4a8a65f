// The three input shapes of an agent choice and its one written shape.

#include <array>

#include "qv_base/utf8.hpp"
#include "qv_domain_types/agent.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/read.hpp"
#include "qv_json/write.hpp"

namespace qv_domain_types::agent {

// Reads agent choices from JSON and writes them back as JSON. Text goes through the parser, and
// each value then reaches read_agent_choice, which tries the native, TypeScript and flat shapes in
// that order. The first shape that decodes is handed to its from_ function, which resolves the
// software name and builds the AgentChoice, and an error at that stage is final. The single, list
// and nested readers share this path and differ in how they report errors. Writing goes the other
// way through to_json, which produces the native shape whichever shape was read.
qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   AgentSoftware& out) {
  const std::size_t index =
      QV_TRY(qv_json::read_unit_variant(reader, value, agent_software_names()));
  // The index is a position in agent_software_names(), so that list must keep the order of the
  // enumerators; reordering one alone would silently select the wrong software.
  out = static_cast<AgentSoftware>(index);
  return {};
}

namespace {

using Settings = std::map<std::string, qv_json::Value, std::less<>>;

constexpr qv_json::FieldSpec<ConfigAgentSoftwareBuild> kConfigBuildFields[] = {
    qv_json::field<&ConfigAgentSoftwareBuild::software>("software"),
    qv_json::defaulted_field<&ConfigAgentSoftwareBuild::version>("version"),
};
constexpr qv_json::RecordSpec<ConfigAgentSoftwareBuild> kConfigBuild{
    "struct ConfigAgentSoftwareBuild", kConfigBuildFields};

constexpr qv_json::FieldSpec<AcpLaunchCommand> kAcpFields[] = {
    qv_json::field<&AcpLaunchCommand::binary>("binary"),
    qv_json::defaulted_field<&AcpLaunchCommand::args>("args"),
};
constexpr qv_json::RecordSpec<AcpLaunchCommand> kAcp{"struct AcpLaunchCommand", kAcpFields};

// The shapes. Each is read from an object only; defaults are the member
// initialisers.
struct NativeShape {
  // The version default comes from ConfigAgentSoftwareBuild's own initialiser, not from the
  // "latest" that the other two shapes state themselves.
  ConfigAgentSoftwareBuild agent;
  std::string model;
  std::uint64_t count = 1;
  Settings settings;
  std::optional<std::string> display_name;
  std::optional<AcpLaunchCommand> acp_stdio_launch_command;
  std::optional<std::string> tier;
};

struct TypeScriptShape {
  // Kept as plain text so that an unknown name still decodes here and is refused by
  // from_type_script, instead of sending the value on to the flat shape.
  std::string type;
  std::string version = "latest";
  Settings settings;
  std::uint64_t count = 1;
  std::optional<std::string> display_name;
  std::optional<AcpLaunchCommand> acp_stdio_launch_command;
  std::optional<std::string> tier;
};

struct FlatShape {
  AgentSoftwareSpelling software;
  std::string version = "latest";
  std::string model;
  std::uint64_t count = 1;
  Settings settings;
  std::optional<std::string> display_name;
  std::optional<AcpLaunchCommand> acp_stdio_launch_command;
  std::optional<std::string> tier;
};

constexpr qv_json::FieldSpec<NativeShape> kNativeFields[] = {
    qv_json::field<&NativeShape::agent>("agent"),
    qv_json::defaulted_field<&NativeShape::model>("model"),
    qv_json::defaulted_field<&NativeShape::count>("count"),
    qv_json::defaulted_field<&NativeShape::settings>("settings"),
    qv_json::field<&NativeShape::display_name>("display_name"),
    qv_json::field<&NativeShape::acp_stdio_launch_command>("acp_stdio_launch_command"),
    qv_json::field<&NativeShape::tier>("tier"),
};

// The launch command has a camel-case key in this shape, while display_name keeps its underscore.
// There is no model entry because from_type_script takes the model out of the settings.
constexpr qv_json::FieldSpec<TypeScriptShape> kTypeScriptFields[] = {
    qv_json::field<&TypeScriptShape::type>("type"),
    qv_json::defaulted_field<&TypeScriptShape::version>("version"),
    qv_json::defaulted_field<&TypeScriptShape::settings>("settings"),
    qv_json::defaulted_field<&TypeScriptShape::count>("count"),
    qv_json::field<&TypeScriptShape::display_name>("display_name"),
    qv_json::field<&TypeScriptShape::acp_stdio_launch_command>("acpStdioLaunchCommand"),
    qv_json::field<&TypeScriptShape::tier>("tier"),
};

constexpr qv_json::FieldSpec<FlatShape> kFlatFields[] = {
    qv_json::field<&FlatShape::software>("software"),
    qv_json::defaulted_field<&FlatShape::version>("version"),
    qv_json::defaulted_field<&FlatShape::model>("model"),
    qv_json::defaulted_field<&FlatShape::count>("count"),
    qv_json::defaulted_field<&FlatShape::settings>("settings"),
    qv_json::field<&FlatShape::display_name>("display_name"),
    qv_json::field<&FlatShape::acp_stdio_launch_command>("acp_stdio_launch_command"),
    qv_json::field<&FlatShape::tier>("tier"),
};

constexpr qv_json::RecordSpec<NativeShape> kNative{"struct Native", kNativeFields};
constexpr qv_json::RecordSpec<TypeScriptShape> kTypeScript{"struct TypeScript", kTypeScriptFields};
constexpr qv_json::RecordSpec<FlatShape> kFlat{"struct Flat", kFlatFields};

// Decodes `value` as one shape, or returns nullopt when it is not an object or a member does not
// fit. The reason is dropped, since a later shape may still match.
template <class Shape>
std::optional<Shape> try_shape(const qv_json::Value& value,
                               const qv_json::RecordSpec<Shape>& spec) {
  if (!value.is_object())
    return std::nullopt;
  // Each attempt fills its own object, so members set before a failure cannot leak into the next
  // shape.
  Shape shape;
  if (!qv_json::read_object_form(qv_json::Reader::buffered(), value, spec, shape)) {
    return std::nullopt;
  }
  return shape;
}

// The members every shape carries under the same names, moved out of `shape`
// once its agent and model are known.
template <class Shape>
AgentChoice choice_from(AgentSoftwareBuild agent, std::string model, Shape& shape) {
  // The values are positional and must follow the member order of AgentChoice. `shape` is left
  // moved-from, apart from its count.
  return AgentChoice{std::move(agent),
                     std::move(model),
                     shape.count,
                     std::move(shape.settings),
                     std::move(shape.display_name),
                     std::move(shape.acp_stdio_launch_command),
                     std::move(shape.tier)};
}

std::expected<AgentChoice, qv_json::Error> from_native(NativeShape shape) {
  auto software = shape.agent.software.resolve();
  if (!software)
    return std::unexpected(qv_json::Error(software.error().text()));
  // The version and model are moved out of `shape` before the call, which is sound because
  // choice_from does not touch those two members.
  return choice_from({*software, std::move(shape.agent.version)}, std::move(shape.model), shape);
}

// Settings {"model": "m1", "a": 1} give the model "m1" and leave the settings as {"a": 1}. Without
// a model setting the model stays empty.
std::expected<AgentChoice, qv_json::Error> from_type_script(TypeScriptShape shape) {
  const auto software = from_str_flexible(shape.type);
  if (!software)
    return std::unexpected(qv_json::Error("unknown agent type: '" + shape.type + "'"));
  std::string model;
  if (auto it = shape.settings.find("model"); it != shape.settings.end()) {
    // A model that is not a string, such as 5, leaves the model empty but is still removed from
    // the settings.
    if (it->second.is_string())
      model = it->second.as_string();
    // Erasing comes after the copy because it invalidates `it`; leaving the entry in would carry
    // the model twice.
    shape.settings.erase(it);
  }
  return choice_from({*software, std::move(shape.version)}, std::move(model), shape);
}

std::expected<AgentChoice, qv_json::Error> from_flat(FlatShape shape) {
  auto software = shape.software.resolve();
  if (!software)
    return std::unexpected(qv_json::Error(software.error().text()));
  return choice_from({*software, std::move(shape.version)}, std::move(shape.model), shape);
}

// Where a list reader stops after an element that failed: past the blanks,
// and past the "]" or "," (and the blanks after it) that follows.
std::size_t stop_after_element(std::string_view text, std::size_t offset) {
  // In "[5 , 6]" offset 2 moves to the comma at 3 and ends at 5, on the 6. In "[5 ]" offset 2
  // finds the bracket at 3 and gives 4. At the end of the text, or before another character, the
  // offset after the blanks is returned.
  offset = qv_json::skip_blanks(text, offset);
  if (offset < text.size() && text[offset] == ']')
    return offset + 1;
  if (offset < text.size() && text[offset] == ',') {
    offset = qv_json::skip_blanks(text, offset + 1);
  }
  return offset;
}

}  // namespace

// Stores the spelling unchecked. It is resolved after the shape has been accepted, so an unknown
// name gives its own error rather than a shape mismatch.
qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   AgentSoftwareSpelling& out) {
  return qv_json::Codec<std::string>::read(reader, value, out.text);
}

qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   ConfigAgentSoftwareBuild& out) {
  return qv_json::RecordCodec<kConfigBuild>::read(reader, value, out);
}

qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   AcpLaunchCommand& out) {
  return qv_json::RecordCodec<kAcp>::read(reader, value, out);
}

// Order matters: an object that fits several shapes is taken by the earliest one. Once a shape
// decodes, a failure in its from_ function is returned and no later shape is tried.
std::expected<AgentChoice, qv_json::Error> read_agent_choice(const qv_json::Value& value) {
  // Shape errors only move on to the next shape; a shape that reads decides.
  if (auto native = try_shape(value, kNative))
    return from_native(std::move(*native));
  if (auto type_script = try_shape(value, kTypeScript)) {
    return from_type_script(std::move(*type_script));
  }
  if (auto flat = try_shape(value, kFlat))
    return from_flat(std::move(*flat));
  // Reached by values that are not objects as well as by objects that fit no shape.
  return std::unexpected(
      qv_json::Error("data did not match any variant of untagged enum AgentChoiceHelper"));
}

std::expected<AgentChoice, qv_json::Error> agent_choice_from_json(std::string_view text) {
  auto value = qv_json::parse(text);
  if (!value)
    return std::unexpected(std::move(value).error());
  return read_agent_choice(*value);
}

std::expected<std::vector<AgentChoice>, qv_json::Error> agent_choices_from_json(
    std::string_view text) {
  auto value = qv_json::parse(text);
  if (!value)
    return std::unexpected(std::move(value).error());
  if (!value->is_array()) {
    return std::unexpected(
        qv_json::Reader::from_text(text).invalid_type(*value, "a sequence").located_in(text));
  }
  std::vector<AgentChoice> choices;
  // The first bad element fails the whole list and discards the choices already read; an empty
  // array gives an empty vector.
  for (const qv_json::Value& element : value->as_array()) {
    auto choice = read_agent_choice(element);
    if (!choice) {
      // The element's source offsets refer to the parsed text, so the same `text` must be used
      // here and in located_in.
      const std::size_t stop = stop_after_element(text, element.source().end);
      return std::unexpected(qv_json::Error(choice.error().message(), stop).located_in(text));
    }
    choices.push_back(std::move(*choice));
  }
  return choices;
}

// `reader` serves only to report the error against `value`, as the shapes are decoded with a
// buffered reader. `out` is assigned only on success.
qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   AgentChoice& out) {
  auto choice = read_agent_choice(value);
  if (!choice)
    return std::unexpected(reader.custom(choice.error().message(), value));
  out = std::move(*choice);
  return {};
}

// The agent, model and count are written even when they hold defaults, while empty or unset
// members are left out. A choice with only the software and version set gives an object with just
// those three keys.
std::expected<qv_json::Value, qv_base::ErrorChain> to_json(const AgentChoice& choice) {
  qv_json::Value agent = qv_json::Value::object();
  agent.push("software", to_string(choice.agent.software)).push("version", choice.agent.version);

  qv_json::Value out = qv_json::Value::object();
  out.push("agent", std::move(agent)).push("model", choice.model).push("count", choice.count);
  if (!choice.settings.empty()) {
    qv_json::Value settings = qv_json::Value::object();
    for (const auto& [key, value] : choice.settings)
      settings.push(key, value);
    out.push("settings", std::move(settings));
  }
  if (choice.display_name)
    out.push("display_name", *choice.display_name);
  if (const auto& command = choice.acp_stdio_launch_command) {
    // A POSIX path may hold arbitrary bytes but a JSON string must be valid Unicode, so such a
    // path fails the whole write instead of being altered.
    const std::string binary = command->binary.native();
    if (!qv_base::is_valid_utf8(binary))
      return std::unexpected(qv_base::ErrorChain("path contains invalid UTF-8 characters"));
    qv_json::Value written = qv_json::Value::object();
    written.push("binary", binary);
    // Omitting empty arguments loses nothing, because "args" is a defaulted field when read back.
    if (!command->args.empty()) {
      qv_json::Value args = qv_json::Value::array();
      for (const std::string& arg : command->args)
        args.push(qv_json::Value(arg));
      written.push("args", std::move(args));
    }
    out.push("acp_stdio_launch_command", std::move(written));
  }
  if (choice.tier)
    out.push("tier", *choice.tier);
  return out;
}

// Fails only when to_json does, that is, on a launch binary whose path is not UTF-8.
std::expected<std::string, qv_base::ErrorChain> write_agent_choice(const AgentChoice& choice) {
  auto value = QV_TRY(to_json(choice));
  return qv_json::to_compact(value);
}

}  // namespace qv_domain_types::agent
