/*
 * Pins down the spellings, defaults and schema texts of the small task and configuration
 * vocabularies. JSON text is parsed, read into an enumeration and turned back into its name, so
 * one string shows either the accepted spelling or the error. Model defaults and development mode
 * depend on environment variables, which the tests set through guards scoped to the checks that
 * need them. Build identities are checked both as text and as read from a pid file's JSON, and
 * schemas are compared mostly in their compact written form.
 */
#include <gtest/gtest.h>

#include <string>

#include "qv_domain_types/build_channel.hpp"
#include "qv_domain_types/config_vocabularies.hpp"
#include "qv_domain_types/dev_mode.hpp"
#include "qv_domain_types/fs_snapshots.hpp"
#include "qv_domain_types/model_defaults.hpp"
#include "qv_domain_types/task.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/read.hpp"
#include "qv_json/write.hpp"
#include "qv_testkit/fake_tool.hpp"

namespace qv_domain_types {
namespace {

using qv_testkit::ScopedEnv;
using task::TaskState;

// An accepted state is returned as its JSON name, so a match proves that reading and writing agree
// on the spelling. Text that does not parse gives "syntax", which keeps it apart from a refusal by
// the state reader.
std::string read_state(std::string_view text) {
  auto value = qv_json::parse(text);
  if (!value)
    return "syntax";
  auto state = qv_json::read_value<TaskState>(*value);
  return state ? std::string(task::to_json_name(*state)) : state.error().to_string();
}

TEST(TaskStateTest, ReadsSpellingsAndRefusesOthers) {
  // The tail shared by the unknown-variant messages, with all thirteen spellings in order. A new
  // state has to be added here as well.
  constexpr std::string_view kExpected =
      "one of `draft`, `queued`, `provisioning`, `running`, `pausing`, `paused`, `resuming`, "
      "`stopping`, `stopped`, `completed`, `failed`, `cancelled`, `merged`";
  EXPECT_EQ(read_state(R"("cancelled")"), "cancelled");
  EXPECT_EQ(read_state(R"({"merged": null})"), "merged");
  // An empty object is accepted as the payload just like null, while the 1 in the last check is
  // not.
  EXPECT_EQ(read_state(R"({"merged": {}})"), "merged");
  EXPECT_EQ(read_state(R"("canceled")"),
            "unknown variant `canceled`, expected " + std::string(kExpected));
  EXPECT_EQ(read_state(R"("Running")"),
            "unknown variant `Running`, expected " + std::string(kExpected));
  EXPECT_EQ(read_state(R"({})"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(read_state(R"({"a":null,"b":null})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(read_state("3"), "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(read_state(R"({"running": 1})"), "invalid type: integer `1`, expected unit");
}

TEST(TaskVocabularyTest, SpellingsAndDebugNamesFollowTheirTables) {
  // A new log level changes this count.
  EXPECT_EQ(task::log_level_names().size(), 5u);
  EXPECT_EQ(task::to_json_name(task::LogLevel::Warn), "warn");
  EXPECT_EQ(task::to_json_name(task::ToolStatus::Failed), "failed");
  EXPECT_EQ(task::debug_name(task::SplitMode::Auto), "Auto");
  EXPECT_EQ(task::debug_name(task::MultiplexerType::ITerm2), "ITerm2");
  EXPECT_EQ(task::debug_name(task::MultiplexerType::Qv), "Qv");
  // The JSON spelling is lower case with a hyphen, while the debug name further down keeps the
  // enumerator's own form. The two must not be swapped in written files.
  EXPECT_EQ(qv_json::to_compact(fs_snapshots::to_json(fs_snapshots::WorkingCopyMode::InPlace)),
            R"("in-place")");
  EXPECT_EQ(qv_json::to_compact(fs_snapshots::to_json(fs_snapshots::WorkingCopyMode::CowOverlay)),
            R"("cow-overlay")");
  EXPECT_EQ(fs_snapshots::debug_name(fs_snapshots::WorkingCopyMode::CowOverlay), "CowOverlay");
}

TEST(ProviderModelTest, BuiltInDefaults) {
  struct Case {
    std::string provider;
    std::string model;
  };
  // Provider names are matched with case: "openrouter" has a prefixed model of its own, but
  // "OpenRouter" is unknown and gets the general default, as do the empty name and "cursor". These
  // values hold only while no override variable is set in the environment of the test run.
  for (const auto& [provider, model] : {
           Case{"anthropic", "claude-fable-5-1"},
           Case{"claude", "fable"},
           Case{"openrouter", "openai/gpt-6-astra"},
           Case{"OpenRouter", "gpt-6-astra"},
           Case{"", "gpt-6-astra"},
           Case{"cursor", "gpt-6-astra"},
           Case{"github", "gpt-6-astra"},
           Case{"copilot", "gpt-6-astra"},
           Case{"xai", "grok-4.7"},
           Case{"grok", "grok-4.7"},
           Case{"antigravity", "gemini-3.1-pro-high"},
           Case{"google", "gemini-3.1-pro-preview"},
           Case{"gemini", "gemini-3.1-pro-preview"},
           Case{"qwen", "qwen3.7-max"},
           Case{"openai", "gpt-6-astra"},
       }) {
    EXPECT_EQ(model_defaults::provider_model(provider), model) << provider;
  }
}

// Each block ends the lifetime of its guards before the next one begins, so overrides are tested
// separately.
TEST(ProviderModelTest, OverridesComeFromTheRowsVariable) {
  {
    // Both names share one variable, so a single override changes the answer for "xai" and "grok"
    // alike.
    ScopedEnv xai("QV_MODEL_DEFAULT_XAI", "grok-9");
    EXPECT_EQ(model_defaults::provider_model("xai"), "grok-9");
    EXPECT_EQ(model_defaults::provider_model("grok"), "grok-9");
  }
  {
    // A value of only spaces and tabs counts as no override, and the built-in model comes back.
    ScopedEnv blank("QV_MODEL_DEFAULT_XAI", " \t ");
    EXPECT_EQ(model_defaults::provider_model("grok"), "grok-4.7");
  }
  {
    ScopedEnv openrouter("QV_MODEL_DEFAULT_OPENROUTER", "my-model");
    EXPECT_EQ(model_defaults::provider_model("openrouter"), "my-model");
  }
  {
    // A value that is not blank is returned as it stands, with its outer spaces. The empty and the
    // unknown provider both follow this variable, which shows that they fall back to the same row
    // as "openai".
    ScopedEnv openai("QV_MODEL_DEFAULT_OPENAI", "  spaced  ");
    EXPECT_EQ(model_defaults::provider_model(""), "  spaced  ");
    EXPECT_EQ(model_defaults::provider_model("OpenRouter"), "  spaced  ");
  }
  {
    // The variable is named after the row and not after the alias asked for: "gemini" reads the
    // GOOGLE one and "copilot" the GITHUB one.
    ScopedEnv google("QV_MODEL_DEFAULT_GOOGLE", "g");
    ScopedEnv github("QV_MODEL_DEFAULT_GITHUB", "h");
    EXPECT_EQ(model_defaults::provider_model("gemini"), "g");
    EXPECT_EQ(model_defaults::provider_model("copilot"), "h");
  }
  {
    // The byte 0xff cannot occur in UTF-8, so the override is ignored and the built-in model is
    // used.
    ScopedEnv not_utf8("QV_MODEL_DEFAULT_QWEN", "q\xff");
    EXPECT_EQ(model_defaults::provider_model("qwen"), "qwen3.7-max");
  }
}

TEST(DevModeTest, OnlyOneOrTrueInAnyCase) {
  struct Case {
    const char* value;
    bool dev;
  };
  // A null pointer stands for an unset variable. Letter case is ignored for "true", but nothing is
  // trimmed: " 1" and "true " both leave development mode off.
  for (const auto& [value, dev] :
       {Case{nullptr, false}, Case{"1", true}, Case{"true", true}, Case{"TRUE", true},
        Case{"tRuE", true}, Case{"0", false}, Case{"yes", false}, Case{"on", false},
        Case{"2", false}, Case{" 1", false}, Case{"true ", false}, Case{"", false}}) {
    ScopedEnv env("QV_DEV_MODE", value);
    EXPECT_EQ(workspace::is_dev_mode(), dev) << (value ? value : "(unset)");
  }
}

TEST(BuildIdentityTest, TextFormAndEquality) {
  using namespace build_channel::inputs;
  EXPECT_EQ((BuildIdentity{BuildChannel::Dev, std::nullopt}).to_string(), "channel dev");
  EXPECT_EQ((BuildIdentity{BuildChannel::Release, "abc123"}).to_string(),
            "channel release, checkout abc123");
  // An empty checkout id still counts as present, so the text ends in "checkout " with a trailing
  // space, whereas a missing id drops that part altogether.
  EXPECT_EQ((BuildIdentity{BuildChannel::Release, ""}).to_string(), "channel release, checkout ");
  EXPECT_NE((BuildIdentity{BuildChannel::Dev, "x"}),
            (BuildIdentity{BuildChannel::Dev, std::nullopt}));
  // Expects the tests to be built as the release channel with no checkout id.
  EXPECT_EQ(current_build_identity(), (BuildIdentity{BuildChannel::Release, std::nullopt}));
}

TEST(BuildIdentityTest, PidFileRecordsAnIdentityOnlyWhenWellFormed) {
  using namespace build_channel::inputs;
  struct Case {
    std::string pid_file;
    std::optional<BuildIdentity> identity;
  };
  // Other keys such as "pid" do not matter, and a null checkout id equals a missing one. A
  // checkout id of the wrong type discards the whole identity, not just the id:
  // {"channel":"dev","checkout_id":5} gives nothing even though its channel is valid.
  for (const auto& [pid_file, identity] : {
           Case{R"({"pid":1,"channel":"dev"})", BuildIdentity{BuildChannel::Dev, std::nullopt}},
           Case{R"({"channel":"release","checkout_id":"abc"})",
                BuildIdentity{BuildChannel::Release, "abc"}},
           Case{R"({"channel":"release","checkout_id":null})",
                BuildIdentity{BuildChannel::Release, std::nullopt}},
           Case{R"({"channel":"Release"})", std::nullopt},
           Case{R"({"channel":"beta"})", std::nullopt},
           Case{R"({"pid":1})", std::nullopt},
           Case{R"({"channel":"dev","checkout_id":5})", std::nullopt},
       }) {
    EXPECT_EQ(identity_from_pid_file(*qv_json::parse(pid_file)), identity) << pid_file;
  }
}

TEST(ConfigSchemaTest, SchemasCarryTheirValuesAndDescriptions) {
  // Comparing the compact text also fixes the order of the members, which a comparison of values
  // might not show.
  EXPECT_EQ(qv_json::to_compact(multi_os::operating_system_schema()),
            R"({"description":"Supported operating systems for fleet members.","type":"string",)"
            R"("enum":["linux","macos","windows"]})");
  EXPECT_EQ(qv_json::to_compact(multi_os::tag_schema()),
            R"({"description":"Simple key/value tag attached to fleet members and selectors.",)"
            R"("type":"object","required":["key","value"],"properties":{"key":{"type":"string"},)"
            R"("value":{"type":"string"}}})");
  const auto split = task::split_mode_schema();
  ASSERT_EQ(split.find("oneOf")->as_array().size(), 4u);
  // Index 3 is the last of the four alternatives, so this check depends on their order as well as
  // their text.
  EXPECT_EQ(qv_json::to_compact(split.find("oneOf")->as_array()[3]),
            R"({"description":"Auto - let the multiplexer decide the best split direction",)"
            R"("type":"string","enum":["auto"]})");
  EXPECT_EQ(history_key_storage::history_key_storage_schema().find("description")->as_string(),
            "`[history] key-storage`.");
  EXPECT_EQ(experimental_features::experimental_feature_schema().find("oneOf")->as_array().size(),
            4u);
  EXPECT_EQ(multi_os::transport_method_schema().find("description")->as_string(),
            "Transport preference for leader \u2192 follower execution.");
}

}  // namespace
}  // namespace qv_domain_types
