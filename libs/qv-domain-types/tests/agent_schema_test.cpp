// The agent types registered with the schema generator: a record that holds
// agent choices gets references to one set of definitions, and the document
// they make compiles and admits the three shapes the reader accepts.

#include "qv_domain_types/agent_schema.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qv_json/parse.hpp"
#include "qv_json_schema/validator.hpp"

namespace qv_domain_types::agent {
namespace {

using qv_json::Value;

// Two keys that refer to agent choices, so the second use must reuse the
// definitions the first made.
struct Launch {
  std::optional<std::vector<AgentChoice>> agents;
  AgentChoice lead;
  static constexpr auto schema_record = qv_json_schema::closed_record("tests::Launch", "");
  static constexpr auto schema_fields = std::tuple{qv_json_schema::field("agents", &Launch::agents),
                                                   qv_json_schema::field("lead", &Launch::lead)};
};

TEST(AgentSchemaRegistration, OneDefinitionPerTypeUnderTheNamesTheSchemasUse) {
  const Value document = qv_json_schema::document_for<Launch>();
  std::vector<std::string> names;
  for (const qv_json::Member& definition : document.find("definitions")->as_object())
    names.push_back(definition.key);
  std::ranges::sort(names);
  EXPECT_EQ(names,
            (std::vector<std::string>{"AcpLaunchCommand", "AgentChoice", "AgentSoftwareSpelling",
                                      "ConfigAgentSoftwareBuild", "Launch"}));
  EXPECT_EQ(*document.find("definitions")->find("AgentChoice"), agent_choice_schema());
  const Value& properties = *document.find("definitions")->find("Launch")->find("properties");
  EXPECT_EQ(*properties.find("lead"), *qv_json::parse(R"({"$ref": "#/definitions/AgentChoice"})"));
  EXPECT_EQ(*properties.find("agents"), *qv_json::parse(R"({"type": ["array", "null"],
                                            "items": {"$ref": "#/definitions/AgentChoice"}})"));
}

TEST(AgentSchemaRegistration, TheDocumentAdmitsWhatTheReaderReads) {
  const auto validator =
      qv_json_schema::Validator::compile(qv_json_schema::document_for<AgentChoice>());
  ASSERT_TRUE(validator.has_value()) << validator.error().describe();
  const std::pair<const char*, bool> cases[] = {
      {R"({"agent": {"software": "claude"}, "model": "sonnet"})", true},
      {R"({"type": "opencode", "settings": {"model": "sonnet"}})", true},
      {R"({"software": "codex", "count": 2,
           "acp_stdio_launch_command": {"binary": "goose", "args": ["acp"]}})",
       true},
      {R"({"agent": {"version": "1.0"}})", false},       // the build names no software
      {R"({"software": "codex", "count": -1})", false},  // a count below zero
      {R"({"software": "goose", "acp_stdio_launch_command": {"args": []}})", false},
      {R"({"model": "sonnet"})", false},  // no shape's required key
      {R"("claude")", false},
  };
  for (const auto& [text, valid] : cases) {
    const Value choice = *qv_json::parse(text);
    EXPECT_EQ(validator->is_valid(choice), valid) << text;
    // The reader and the schema agree on every case.
    EXPECT_EQ(read_agent_choice(choice).has_value(), valid) << text;
  }
}

}  // namespace
}  // namespace qv_domain_types::agent
