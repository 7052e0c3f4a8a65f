/*
 * Pins down how agent names are resolved and how an agent choice travels between JSON and
 * AgentChoice. Names go through two lookups, a flexible one and a configuration one, which
 * disagree on a few spellings. A choice can be read from three object shapes, recognised by the
 * keys "agent", "type" and "software" and tried in that order, but it is written in the "agent"
 * shape whichever one it came from. The read tests go through read_ok and read_error, and the last
 * test holds the published schema to the same three shapes.
 */
#include "qv_domain_types/agent.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qv_json/parse.hpp"
#include "qv_json/read.hpp"
#include "qv_json/write.hpp"

namespace qv_domain_types::agent {
namespace {

using enum AgentSoftware;

// One spelling with the result expected from each lookup; nullopt means the lookup refuses it.
struct SpellingCase {
  std::string spelling;
  std::optional<AgentSoftware> flexible;
  std::optional<AgentSoftware> config;
};

class SpellingTest : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(SpellingTest, ResolvesThroughTheRegistry) {
  const auto& param = GetParam();
  EXPECT_EQ(from_str_flexible(param.spelling), param.flexible) << param.spelling;
  EXPECT_EQ(from_config_spelling(param.spelling), param.config) << param.spelling;
}

// The two columns differ in just two rows, "Cursor" and "AntiGravity", where the configuration
// lookup honours the exact kind name and the flexible one does not. Separators are not
// interchangeable for one pair: "Anti-Gravity" gives AntiGravity, while "anti_gravity" gives
// Antigravity. Spaces and dots are not dropped, and the last refused rows show that accented or
// look-alike letters, such as a Greek capital alpha, do not match ASCII ones.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SpellingTest,
    ::testing::Values(
        SpellingCase{"", std::nullopt, std::nullopt}, SpellingCase{"claude", Claude, Claude},
        SpellingCase{"CLAUDE", Claude, Claude}, SpellingCase{"Claude", Claude, Claude},
        SpellingCase{"claude-code", Claude, Claude}, SpellingCase{"Claude_Code", Claude, Claude},
        SpellingCase{"CLAUDECODE", Claude, Claude}, SpellingCase{"Claude-Code-ACP", Claude, Claude},
        SpellingCase{"claudecodeacp", Claude, Claude},
        SpellingCase{"Claude Code", std::nullopt, std::nullopt},
        SpellingCase{"GitHub-Copilot", Copilot, Copilot},
        SpellingCase{"google_gemini", Gemini, Gemini}, SpellingCase{"gemini-cli", Gemini, Gemini},
        SpellingCase{"cursor", CursorCli, CursorCli},
        SpellingCase{"cursor-agent", CursorCli, CursorCli},
        SpellingCase{"cursor-gui", Cursor, Cursor}, SpellingCase{"cursor-app", Cursor, Cursor},
        SpellingCase{"CursorCli", CursorCli, CursorCli},
        SpellingCase{"cursorcli", CursorCli, CursorCli}, SpellingCase{"Cursor", CursorCli, Cursor},
        SpellingCase{"AGY", AntiGravity, AntiGravity},
        SpellingCase{"Anti-Gravity", AntiGravity, AntiGravity},
        SpellingCase{"anti_gravity", Antigravity, Antigravity},
        SpellingCase{"AntiGravity", Antigravity, AntiGravity},
        SpellingCase{"Antigravity", Antigravity, Antigravity},
        SpellingCase{"antigravity", Antigravity, Antigravity},
        SpellingCase{"antigravity-launcher", Antigravity, Antigravity},
        SpellingCase{"acp-client", Acp, Acp}, SpellingCase{"cloud-jules", CloudJules, CloudJules},
        SpellingCase{"CloudCodex", CloudCodex, CloudCodex},
        SpellingCase{"jules", std::nullopt, std::nullopt},
        SpellingCase{"grok.build", std::nullopt, std::nullopt},
        SpellingCase{"\u00c1mp", std::nullopt, std::nullopt},
        SpellingCase{"CL\u0391UDE", std::nullopt, std::nullopt},
        SpellingCase{"AMP-CODE", Amp, Amp}));

TEST(AliasRegistryTest, EveryNormalisedKeyAndKindNameResolves) {
  // Each kind's own name, lower-cased, is a registry key except for the
  // cursor pair; the exact configuration spelling always finds the kind.
  for (std::size_t i = 0; i < kAgentSoftwareCount; ++i) {
    // The cast needs the enumerators to run from 0 to kAgentSoftwareCount - 1 without gaps.
    const auto kind = static_cast<AgentSoftware>(i);
    EXPECT_EQ(from_config_spelling(to_string(kind)), kind) << to_string(kind);
  }
  struct Alias {
    std::string key;
    AgentSoftware kind;
  };
  // These keys are already lower-case and free of separators, so a failure here points at the
  // alias entry and not at the normalising of the input.
  for (const auto& [key, kind] : {
           Alias{"codexacp", Codex},
           Alias{"githubcopilot", Copilot},
           Alias{"geminicli", Gemini},
           Alias{"googlegemini", Gemini},
           Alias{"opencodelocal", Opencode},
           Alias{"qwencode", Qwen},
           Alias{"cursoragent", CursorCli},
           Alias{"cursorgui", Cursor},
           Alias{"cursorapp", Cursor},
           Alias{"goose", Goose},
           Alias{"grokbuild", Grok},
           Alias{"ampcode", Amp},
           Alias{"musecode", Muse},
           Alias{"agycli", AntiGravity},
           Alias{"antigravitycli", AntiGravity},
           Alias{"antigravitygui", Antigravity},
           Alias{"acpclient", Acp},
           Alias{"cloudcopilot", CloudCopilot},
           Alias{"cloudcursor", CloudCursor},
       }) {
    EXPECT_EQ(from_str_flexible(key), kind) << key;
  }
}

TEST(AgentSoftwareSpellingTest, ResolveNamesTheUnknownSpelling) {
  // The result is AntiGravity, not Antigravity, which shows that resolve follows the configuration
  // lookup and not the flexible one.
  EXPECT_EQ(AgentSoftwareSpelling{"AntiGravity"}.resolve(), AntiGravity);
  EXPECT_EQ(AgentSoftwareSpelling{"nope"}.resolve().error().with_causes(),
            "unknown agent software: 'nope'");
}

// The enum's own JSON reader knows no aliases: "claude" is refused here although a choice accepts
// it as its software. The expected message lists the 19 kinds in order, so adding or moving a kind
// changes this text.
TEST(AgentSoftwareJsonTest, ReadsOnlyExactKindNames) {
  EXPECT_EQ(qv_json::read_text<AgentSoftware>(R"("CloudJules")"), CloudJules);
  const auto refused = qv_json::read_text<AgentSoftware>(R"("claude")");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "unknown variant `claude`, expected one of `Codex`, `Claude`, `Copilot`, `Gemini`, "
            "`Opencode`, `Qwen`, `CursorCli`, `Cursor`, `Goose`, `Grok`, `Amp`, `Muse`, "
            "`AntiGravity`, `Antigravity`, `Acp`, `CloudCodex`, `CloudCopilot`, `CloudCursor`, "
            "`CloudJules`");
}

// The streamed error() call is evaluated only when the expectation fails, so a successful read
// never touches it. After a failure the default choice lets the test carry on and report its other
// expectations.
AgentChoice read_ok(std::string_view text) {
  auto choice = agent_choice_from_json(text);
  EXPECT_TRUE(choice.has_value()) << text << ": " << choice.error().to_string();
  return choice.value_or(AgentChoice{});
}

// Returns "ok" for a successful read, so one table can hold accepted and refused inputs side by
// side.
std::string read_error(std::string_view text) {
  auto choice = agent_choice_from_json(text);
  return choice ? "ok" : choice.error().to_string();
}

TEST(AgentChoiceReadTest, NativeShape) {
  // Only the software and the model are given, so the version falls back to "latest", the count to
  // 1 and the settings to empty.
  const auto choice = read_ok(R"({"agent": {"software": "claude"}, "model": "sonnet"})");
  EXPECT_EQ(choice.agent, (AgentSoftwareBuild{Claude, "latest"}));
  EXPECT_EQ(choice.model, "sonnet");
  EXPECT_EQ(choice.count, 1u);
  EXPECT_TRUE(choice.settings.empty());

  // The build may also be an array, read by position: software first, then version.
  const auto from_array = read_ok(R"({"agent": ["codex", "1.2.3"]})");
  EXPECT_EQ(from_array.agent, (AgentSoftwareBuild{Codex, "1.2.3"}));
  EXPECT_EQ(from_array.model, "");

  // The "type" key is ignored once the "agent" shape fits; were it consulted, "bogus" would be
  // refused as an unknown type. A null tier reads as absent, and the launch command is given in
  // its array form of binary followed by an argument list.
  const auto full = read_ok(
      R"({"agent": {"software": "AntiGravity", "version": "2"}, "type": "bogus", "count": 3,
          "settings": {"t": 0.2}, "display_name": "Ag", "tier": null,
          "acp_stdio_launch_command": ["/usr/bin/goose", ["acp"]]})");
  EXPECT_EQ(full.agent, (AgentSoftwareBuild{AntiGravity, "2"}));
  EXPECT_EQ(full.count, 3u);
  EXPECT_EQ(full.settings.at("t"), qv_json::Value(0.2));
  EXPECT_EQ(full.display_name, "Ag");
  EXPECT_EQ(full.tier, std::nullopt);
  EXPECT_EQ(full.acp_stdio_launch_command,
            (AcpLaunchCommand{"/usr/bin/goose", std::vector<std::string>{"acp"}}));
}

TEST(AgentChoiceReadTest, TypeScriptShapeTakesTheModelOutOfSettings) {
  const auto choice = read_ok(
      R"({"type": "opencode", "version": "latest", "settings": {"model": "sonnet", "temperature": 0.2}})");
  EXPECT_EQ(choice.agent.software, Opencode);
  EXPECT_EQ(choice.model, "sonnet");
  EXPECT_EQ(choice.count, 1u);
  // The model moves out of the settings instead of being copied, which leaves temperature as the
  // single entry.
  ASSERT_EQ(choice.settings.size(), 1u);
  EXPECT_TRUE(choice.settings.contains("temperature"));

  // A model that is not a string is dropped without an error: the model stays empty, yet the key
  // is still removed from the settings.
  const auto numeric_model = read_ok(R"({"type": "opencode", "settings": {"model": 5}})");
  EXPECT_EQ(numeric_model.model, "");
  EXPECT_TRUE(numeric_model.settings.empty());

  // This shape spells its keys in camel case, so the snake-case launch command is passed over
  // silently, and the camel-case one below is read.
  const auto snake_case =
      read_ok(R"({"type": "Opencode", "acp_stdio_launch_command": {"binary": "opencode"}})");
  EXPECT_EQ(snake_case.agent.software, Opencode);
  EXPECT_EQ(snake_case.acp_stdio_launch_command, std::nullopt);

  const auto camel_case =
      read_ok(R"({"type": "Opencode", "acpStdioLaunchCommand": {"binary": "opencode"}})");
  EXPECT_EQ(camel_case.acp_stdio_launch_command, (AcpLaunchCommand{"opencode", {}}));
}

TEST(AgentChoiceReadTest, FlatShape) {
  const auto choice = read_ok(R"({"software": "anti-gravity", "model": "m", "count": 3})");
  EXPECT_EQ(choice.agent, (AgentSoftwareBuild{AntiGravity, "latest"}));
  EXPECT_EQ(choice.model, "m");
  EXPECT_EQ(choice.count, 3u);
}

// Two kinds of refusal are told apart. Input that fits no shape gets the general message, while
// input that fits a shape but names an unknown agent gets a message quoting that name.
TEST(AgentChoiceReadTest, RefusalsNameTheUnionOrTheUnknownAgent) {
  constexpr std::string_view kNoShape =
      "data did not match any variant of untagged enum AgentChoiceHelper";
  struct Case {
    std::string text;
    std::string error;
  };
  // Null is refused for model, count, settings and version, and so is a repeated "agent" key. The
  // last rows fix the order of the shapes: a good "agent" wins over a bad "software", but when
  // "agent" is 1 the "type" shape is taken, and its unknown name ends the read even though
  // "software" would have resolved. Only the unterminated text yields a position here.
  for (const auto& [text, error] : {
           Case{R"({"agent": "claude"})", std::string(kNoShape)},
           Case{R"({"agent": {"software": "claude"}, "count": -1})", std::string(kNoShape)},
           Case{R"({"agent": {"software": "claude"}, "agent": {"software": "codex"}})",
                std::string(kNoShape)},
           Case{R"({"agent": []})", std::string(kNoShape)},
           Case{R"({"agent": ["a", "b", "c"]})", std::string(kNoShape)},
           Case{R"({"agent": {"software": "claude"}, "model": null})", std::string(kNoShape)},
           Case{R"({"software": "claude", "count": null})", std::string(kNoShape)},
           Case{R"({"software": "claude", "settings": null})", std::string(kNoShape)},
           Case{R"({"type": "claude", "version": null})", std::string(kNoShape)},
           Case{R"({"software": "claude", "acp_stdio_launch_command": "goose"})",
                std::string(kNoShape)},
           Case{R"({"software": "claude", "acp_stdio_launch_command": []})", std::string(kNoShape)},
           Case{R"({"software": "claude", "count": 1.5})", std::string(kNoShape)},
           Case{"[]", std::string(kNoShape)},
           Case{"null", std::string(kNoShape)},
           Case{R"({"software": "nope"})", "unknown agent software: 'nope'"},
           Case{R"({"agent": {"software": "nope"}})", "unknown agent software: 'nope'"},
           Case{R"({"type": "nope"})", "unknown agent type: 'nope'"},
           Case{R"({"type": "AntiGravity"})", "ok"},
           Case{R"({"agent": {"software": "claude"}, "software": "nope"})", "ok"},
           Case{R"({"agent": 1, "type": "nope", "software": "claude"})",
                "unknown agent type: 'nope'"},
           Case{"{", "EOF while parsing an object at line 1 column 1"},
       }) {
    EXPECT_EQ(read_error(text), error) << text;
  }
}

TEST(AgentChoiceReadTest, ListFailsWholeWithThePositionAfterTheElement) {
  const auto list =
      agent_choices_from_json(R"([{"software": "claude"}, {"type": "codex", "count": 2}])");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].count, 2u);

  // The refused element covers columns 26 to 41 and its comma is column 42, so the reported 43
  // lies past both. The trailing 1 fits no shape either, but the first failure ends the read.
  const auto refused = agent_choices_from_json(R"([{"software": "claude"}, {"type": "nope"}, 1])");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "unknown agent type: 'nope' at line 1 column 43");

  // With no comma to follow, the space at column 18 is skipped and the position is that of the
  // closing bracket, 19.
  const auto last = agent_choices_from_json(R"([{"type": "nope"} ])");
  EXPECT_EQ(last.error().to_string(), "unknown agent type: 'nope' at line 1 column 19");
}

// The model and the count are written even at their defaults of "" and 1, whereas empty settings
// and unset optionals leave no key behind.
TEST(AgentChoiceWriteTest, WritesTheNativeShapeWithOnlyPresentOptionals) {
  AgentChoice minimal;
  minimal.agent = {Claude, "latest"};
  EXPECT_EQ(write_agent_choice(minimal).value(),
            R"({"agent":{"software":"Claude","version":"latest"},"model":"","count":1})");

  AgentChoice full;
  full.agent = {CursorCli, "1.0"};
  full.model = "gpt";
  full.count = 2;
  full.settings.emplace("k", qv_json::Value(true));
  full.display_name = "Cursor";
  // A command without arguments is written with its binary alone, with no "args" key.
  full.acp_stdio_launch_command = AcpLaunchCommand{"opencode", {}};
  full.tier = "pro";
  EXPECT_EQ(write_agent_choice(full).value(),
            R"({"agent":{"software":"CursorCli","version":"1.0"},"model":"gpt","count":2,)"
            R"("settings":{"k":true},"display_name":"Cursor",)"
            R"("acp_stdio_launch_command":{"binary":"opencode"},"tier":"pro"})");
  // The round trip depends on the writer using exact kind names, since the reader resolves
  // "CursorCli" back to the same kind.
  EXPECT_EQ(agent_choice_from_json(write_agent_choice(full).value()).value(), full);

  // The byte 0xff cannot occur in UTF-8, so this binary has no JSON string form and the whole
  // write fails.
  full.acp_stdio_launch_command = AcpLaunchCommand{"bin\xff", {"acp"}};
  EXPECT_EQ(write_agent_choice(full).error().with_causes(),
            "path contains invalid UTF-8 characters");
}

// Writing does not restore the input text: the model moves to the top level, and the settings,
// emptied by that move, disappear.
TEST(AgentChoiceWriteTest, OtherShapesAreWrittenBackNatively) {
  const auto choice = read_ok(R"({"type": "opencode", "settings": {"model": "sonnet"}})");
  EXPECT_EQ(write_agent_choice(choice).value(),
            R"({"agent":{"software":"Opencode","version":"latest"},"model":"sonnet","count":1})");
}

TEST(AgentSchemaTest, ChoiceSchemaListsTheThreeShapesInOrder) {
  const qv_json::Value schema = agent_choice_schema();
  const qv_json::Value* any_of = schema.find("anyOf");
  ASSERT_NE(any_of, nullptr);
  ASSERT_EQ(any_of->as_array().size(), 3u);
  std::vector<std::string> required;
  // The first required key identifies each shape, so the collected list shows both which shapes
  // exist and their order.
  for (const auto& shape : any_of->as_array()) {
    required.push_back(shape.find("required")->as_array().front().as_string());
  }
  EXPECT_EQ(required, (std::vector<std::string>{"agent", "type", "software"}));
  // Index 1 is the "type" shape, the one whose launch command key is in camel case.
  EXPECT_EQ(*any_of->as_array()[1].find("properties")->find("acpStdioLaunchCommand"),
            *qv_json::parse(R"({"default":null,"anyOf":[{"$ref":"#/definitions/AcpLaunchCommand"},)"
                            R"({"type":"null"}]})"));
  // Comparing compact text also pins the order of the keys. The x delimiter is needed because the
  // descriptions contain a closing parenthesis followed by a quote, which would end a plain raw
  // string early.
  EXPECT_EQ(qv_json::to_compact(acp_launch_command_schema()),
            R"x({"description":"Typed representation of an ACP stdio launch command (binary plus )x"
            R"x(args)","type":"object","required":["binary"],"properties":{"binary":{)x"
            R"x("description":"Executable to launch (e.g., `opencode` or `/usr/bin/goose`)",)x"
            R"x("type":"string"},"args":{"description":"Arguments passed to the executable )x"
            R"x((e.g., `[\"acp\"]`)","type":"array","items":{"type":"string"}}}})x");
}

}  // namespace
}  // namespace qv_domain_types::agent
