// The generated shape of the [inbound-email], [inbox], [import], rendezvous,
// [monitoring], [session], [screen-activity], fleetctl, sharing and
// [upgrades] schemas and of the [[server]], [[fleet]], [[sandbox-profile]]
// and [[fleet-followers]] lists: what each definition refers to, the texts
// that name a key's dotted path, and the defaults the schema carries.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv_config_types/fleetctl.hpp"
#include "qv_config_types/import.hpp"
#include "qv_config_types/inbound_email.hpp"
#include "qv_config_types/inbox.hpp"
#include "qv_config_types/monitoring.hpp"
#include "qv_config_types/rendezvous.hpp"
#include "qv_config_types/screen_activity.hpp"
#include "qv_config_types/server.hpp"
#include "qv_config_types/sharing.hpp"
#include "qv_config_types/upgrades.hpp"
#include "qv_json/parse.hpp"
#include "qv_json_schema/testing.hpp"

namespace {

using qv_config_types::fleetctl::FleetCtlConfig;
using qv_config_types::fleetctl::FleetFollowers;
using qv_config_types::fleetctl::FollowerConfig;
using qv_config_types::import::ImportConfig;
using qv_config_types::inbound_email::InboundEmailConfig;
using qv_config_types::inbound_email::LoginSenderProfileConfig;
using qv_config_types::inbox::InboxConfig;
using qv_config_types::monitoring::MonitoringConfig;
using qv_config_types::monitoring::SessionConfig;
using qv_config_types::rendezvous::RendezvousConfig;
using qv_config_types::screen_activity::ScreenActivityConfig;
using qv_config_types::server::Fleet;
using qv_config_types::server::SandboxProfile;
using qv_config_types::server::Server;
using qv_config_types::sharing::SharingConfig;
using qv_config_types::upgrades::UpgradesConfig;
using qv_json::Value;
using qv_json_schema::testing::defaults_round_trip;
using qv_json_schema::testing::definitions_of;
using qv_json_schema::testing::json_matches;
using qv_json_schema::testing::keys_of;
using qv_json_schema::testing::property_of;

// Collects the definition names in the order the object yields them. The caller compares the
// result with an ordered list, so a definition that is added, dropped, renamed or moved makes that
// comparison fail.
std::vector<std::string> names_of(const Value& definitions) {
  std::vector<std::string> names;
  for (const qv_json::Member& definition : definitions.as_object())
    names.push_back(definition.key);
  return names;
}

TEST(ServiceSectionsSchema, InboundEmailRefersToItsTablesAndEnumeration) {
  // Held in a named local because the references taken below point into it.
  const Value definitions = definitions_of<InboundEmailConfig>();
  // The order is part of the expectation and is not alphabetical: ImapRecipientHeader would
  // otherwise come before InboundEmailImapConfig.
  EXPECT_EQ(names_of(definitions),
            (std::vector<std::string>{"InboundEmailConfig", "InboundEmailImapConfig",
                                      "ImapRecipientHeader", "LoginSenderProfileConfig"}));
  const Value& section = *definitions.find("InboundEmailConfig");
  // The null alternative lets a written "imap": null pass just as an omitted table does.
  EXPECT_TRUE(json_matches(*property_of(section, "imap").find("anyOf"),
                           R"([{"$ref": "#/definitions/InboundEmailImapConfig"},
                               {"type": "null"}])"));
  EXPECT_TRUE(json_matches(*property_of(section, "login-sender-profiles").find("items"),
                           R"({"$ref": "#/definitions/LoginSenderProfileConfig"})"));
  // Keys such as port, tls and mailbox are not in this list, so a table holding just these two is
  // complete.
  EXPECT_TRUE(json_matches(*definitions.find("InboundEmailImapConfig")->find("required"),
                           R"(["host", "username"])"));
  EXPECT_TRUE(json_matches(*definitions.find("LoginSenderProfileConfig")->find("required"),
                           R"(["name", "sender-domains"])"));

  // An enumeration is a oneOf whose entries each carry an enum, and the first word of each is
  // taken. The words are compared in declaration order, so reordering them fails as well as
  // renaming them.
  std::vector<std::string> headers;
  for (const Value& header : definitions.find("ImapRecipientHeader")->find("oneOf")->as_array())
    headers.push_back(header.find("enum")->as_array().front().as_string());
  EXPECT_EQ(headers, (std::vector<std::string>{"delivered-to", "x-original-to", "envelope-to",
                                               "x-forwarded-to"}));
}

// The server reads these keys out of its own configuration by dotted path, so
// a text that names another key's path misleads whoever reads the schema.
TEST(ServiceSectionsSchema, EveryInboundEmailKeyEndsWithItsDottedPath) {
  const Value definitions = definitions_of<InboundEmailConfig>();
  // Each prefix ends in a dot so that the key can be appended directly, and "[]" marks a list
  // whose entries hold the keys. ImapRecipientHeader has no row because it is an enumeration and
  // has no keys of its own.
  const std::pair<const char*, const char*> records[] = {
      {"InboundEmailConfig", "inbound-email."},
      {"InboundEmailImapConfig", "inbound-email.imap."},
      {"LoginSenderProfileConfig", "inbound-email.login-sender-profiles[]."}};
  for (const auto& [name, prefix] : records) {
    const Value& record = *definitions.find(name);
    // The keys come from the schema itself, so a key added to one of these records is checked
    // without any change here.
    for (const std::string& key : keys_of(record)) {
      const std::string text = property_of(record, key).find("description")->as_string();
      // For the key "host" of the IMAP table this gives a blank line followed by "Key:
      // `inbound-email.imap.host`". As the match is made at the end of the description, no text
      // may follow that line.
      const std::string line = "\n\nKey: `" + std::string(prefix) + key + "`";
      EXPECT_TRUE(text.ends_with(line)) << name << " " << key << ": " << text;
    }
  }
}

TEST(ServiceSectionsSchema, TheImapTableIsHeldAndWrittenBack) {
  const auto read = qv_json::read_text<InboundEmailConfig>(
      R"({"imap": {"host": "imap.example", "username": "catch", "recipient-header": "envelope-to"}})");
  // Has to stop the test on failure, since the lines below dereference the result.
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  // The table is held through a pointer that is null when absent, so this too must stop the test
  // before the dereference.
  ASSERT_NE(read->imap, nullptr);
  EXPECT_EQ(read->imap->recipient_header,
            qv_config_types::inbound_email::ImapRecipientHeader::EnvelopeTo);
  // The expected text holds just the three keys that were read; the omitted ones, such as port and
  // mailbox, are not listed as null.
  EXPECT_TRUE(json_matches(qv_json_schema::to_json(*read), R"({"imap": {
      "host": "imap.example", "username": "catch", "recipient-header": "envelope-to"}})"));
}

TEST(ServiceSectionsSchema, SectionsWithoutDefaultsReadBack) {
  EXPECT_TRUE(defaults_round_trip<InboundEmailConfig>());
  EXPECT_TRUE(defaults_round_trip<LoginSenderProfileConfig>());
  EXPECT_TRUE(defaults_round_trip<InboxConfig>());
  EXPECT_TRUE(defaults_round_trip<ImportConfig>());
  EXPECT_TRUE(defaults_round_trip<RendezvousConfig>());
  EXPECT_TRUE(defaults_round_trip<MonitoringConfig>());
  EXPECT_TRUE(defaults_round_trip<SessionConfig>());
  EXPECT_TRUE(defaults_round_trip<ScreenActivityConfig>());
  EXPECT_TRUE(defaults_round_trip<Server>());
  EXPECT_TRUE(defaults_round_trip<Fleet>());
  EXPECT_TRUE(defaults_round_trip<SandboxProfile>());
  EXPECT_TRUE(defaults_round_trip<UpgradesConfig>());
  // Without "additionalProperties" JSON Schema accepts keys that are not listed, so an unknown key
  // in the rendezvous section passes.
  EXPECT_EQ(
      definitions_of<RendezvousConfig>().find("RendezvousConfig")->find("additionalProperties"),
      nullptr);
}

TEST(ServiceSectionsSchema, ByteSizesAreAnIntegerOrText) {
  const Value definitions = definitions_of<MonitoringConfig>();
  EXPECT_TRUE(json_matches(
      *property_of(*definitions.find("MonitoringConfig"), "llm-traffic-max-bytes").find("anyOf"),
      R"([{"$ref": "#/definitions/ByteSize"}, {"type": "null"}])"));
  const Value& shapes = *definitions.find("ByteSize")->find("anyOf");
  // Stops the test on any other count, because the checks below index both entries. The positions
  // matter: the integer form comes first and the text form second.
  ASSERT_EQ(shapes.as_array().size(), 2U);
  EXPECT_EQ(*shapes.as_array()[0].find("format"), Value("uint64"));
  EXPECT_EQ(*shapes.as_array()[1].find("type"), Value("string"));
  // With no pattern any text passes the schema, even one without a number such as "x".
  EXPECT_EQ(shapes.as_array()[1].find("pattern"), nullptr) << "the consumer reads the unit";

  // The text is kept as written and is not converted to 2147483648 bytes. std::get throws if the
  // other alternative is held, so it checks the chosen form as well as the content.
  const auto written = qv_json::read_text<MonitoringConfig>(R"({"llm-traffic-max-bytes": "2GiB"})");
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
  EXPECT_EQ(std::get<std::string>(written->llm_traffic_max_bytes->value), "2GiB");
  // A JSON number takes the integer alternative: 1048576, which is 1024 times 1024, stays a count.
  const auto counted =
      qv_json::read_text<MonitoringConfig>(R"({"llm-traffic-max-bytes": 1048576})");
  ASSERT_TRUE(counted.has_value()) << counted.error().to_string();
  EXPECT_EQ(std::get<std::uint64_t>(counted->llm_traffic_max_bytes->value), 1048576U);
}

// The lists of servers and fleets name no descriptions of their own, accept
// keys they do not list, and only a fleet's members carry a default.
TEST(ServiceSectionsSchema, ServerListsAreOpenAndOnlyMembersHaveADefault) {
  const Value definitions = definitions_of<Fleet>();
  const Value& fleet = *definitions.find("Fleet");
  // The type is a plain array with no null alternative, so an omitted list is fine while "member":
  // null is refused.
  EXPECT_TRUE(json_matches(property_of(fleet, "member"), R"({
      "description": "The fleet's members: a combination of local testing strategies and remote servers.",
      "default": [], "type": "array", "items": {"$ref": "#/definitions/FleetMember"}})"));
  // The absence of "required" is what lets an empty entry {} pass, and the absence of
  // "additionalProperties" lets unknown keys pass.
  for (const char* name : {"Fleet", "FleetMember"}) {
    const Value& record = *definitions.find(name);
    EXPECT_EQ(record.find("description"), nullptr) << name;
    EXPECT_EQ(record.find("additionalProperties"), nullptr) << name;
    EXPECT_EQ(record.find("required"), nullptr) << name;
  }
  // The sandbox profile is the contrast: its definition does carry a description.
  EXPECT_NE(definitions_of<SandboxProfile>().find("SandboxProfile")->find("description"), nullptr);
}

// The object a key's "default" carries: the drivers and the service fill an
// omitted key from it.
Value default_of(const Value& definitions, const char* record, const char* key) {
  // A key without a default yields a marker text instead of a null pointer. That keeps it distinct
  // from a key whose stated default is JSON null, and a failed comparison then shows which of the
  // two it was.
  const Value* stated = property_of(*definitions.find(record), key).find("default");
  return stated != nullptr ? *stated : Value("(no default)");
}

TEST(ServiceSectionsSchema, FollowerSetsCarryTheirDefaults) {
  const Value definitions = definitions_of<FleetFollowers>();
  EXPECT_TRUE(json_matches(default_of(definitions, "FleetFollowers", "followers"), "[]"));
  EXPECT_TRUE(json_matches(default_of(definitions, "FleetFollowers", "org-id"),
                           R"("00000000-0000-0000-0000-000000000000")"));
  // The default is a stated null, not a missing one; a missing one would come back as "(no
  // default)" and fail.
  EXPECT_TRUE(json_matches(default_of(definitions, "FollowerConfig", "os"), "null"));
  EXPECT_TRUE(json_matches(default_of(definitions, "FollowerConfig", "tags"), "[]"));
  // A follower that lists no transports gets these three, in this order.
  EXPECT_TRUE(json_matches(default_of(definitions, "FollowerConfig", "transports"),
                           R"(["direct", "connect", "relay"])"));
  // Looks for the default directly, because here its absence is the expected result.
  EXPECT_EQ(property_of(*definitions.find("FollowerConfig"), "workspace-dir").find("default"),
            nullptr);
  // A set needs its fleet and a follower its name; the other keys checked above have defaults to
  // stand in for them.
  EXPECT_TRUE(json_matches(*definitions.find("FleetFollowers")->find("required"), R"(["fleet"])"));
  EXPECT_TRUE(json_matches(*definitions.find("FollowerConfig")->find("required"), R"(["name"])"));
  EXPECT_TRUE(defaults_round_trip<FleetFollowers>());
  EXPECT_TRUE(defaults_round_trip<FollowerConfig>());

  const Value control = definitions_of<FleetCtlConfig>();
  // All three keys state null as their default, and the key is printed so that a failure tells
  // which one differs.
  for (const char* key : {"default-fleet", "mock-exec", "non-interactive"})
    EXPECT_TRUE(json_matches(default_of(control, "FleetCtlConfig", key), "null")) << key;
  EXPECT_TRUE(defaults_round_trip<FleetCtlConfig>());
}

TEST(ServiceSectionsSchema, RedactionDefaultsToSecretsOnly) {
  const Value definitions = definitions_of<SharingConfig>();
  const Value& redact = property_of(*definitions.find("SharingConfig"), "redact-categories");
  // The three flags are off unless set, so omitting the table means the same as writing each of
  // them as false.
  EXPECT_TRUE(
      json_matches(*redact.find("default"),
                   R"({"file-paths": false, "file-content": false, "tool-output": false})"));
  // The reference is wrapped in a one-entry allOf because JSON Schema drafts up to 7 ignore keys
  // that stand beside "$ref"; written directly, the default next to it would be lost.
  EXPECT_TRUE(
      json_matches(*redact.find("allOf"), R"([{"$ref": "#/definitions/RedactCategories"}])"));
  // No key is required, so an empty section is valid.
  EXPECT_EQ(definitions.find("SharingConfig")->find("required"), nullptr);
  EXPECT_TRUE(defaults_round_trip<SharingConfig>());

  // The scope words use underscores, unlike the hyphenated keys around them, so "org-members" is
  // not a valid scope.
  std::vector<std::string> scopes;
  for (const Value& scope : definitions.find("ShareScope")->find("oneOf")->as_array())
    scopes.push_back(scope.find("enum")->as_array().front().as_string());
  EXPECT_EQ(scopes, (std::vector<std::string>{"org_members", "signed_in", "anyone_with_link"}));
}

}  // namespace
