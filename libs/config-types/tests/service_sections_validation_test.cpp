// What the [inbound-email], [inbox], [import], rendezvous, [monitoring],
// [session], [screen-activity], fleetctl, sharing and [upgrades] schemas and
// the [[server]], [[fleet]], [[sandbox-profile]] and [[fleet-followers]]
// lists refuse, each case against the one record it concerns.

#include <gtest/gtest.h>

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
#include "qv_json_schema/testing.hpp"

namespace {

using qv_config_types::fleetctl::FleetCtlConfig;
using qv_config_types::fleetctl::FleetFollowers;
using qv_config_types::import::ImportConfig;
using qv_config_types::inbound_email::InboundEmailConfig;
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
using qv_json_schema::testing::below_minimum;
using qv_json_schema::testing::expect_refusals;
using qv_json_schema::testing::LayerCase;
using qv_json_schema::testing::missing;
using qv_json_schema::testing::no_shape;
using qv_json_schema::testing::refusals_of;
using qv_json_schema::testing::undeclared;
using qv_json_schema::testing::unknown_value;
using qv_json_schema::testing::unlisted_word;
using qv_json_schema::testing::wrong_type;

// Runs one table of inputs through the schemas and compares what each refuses. Places are written
// as JSON pointers from the root of the row's own text: "/1/member/0/url" is the url of the first
// member of the second fleet, and an empty path is the root itself. For a missing or undeclared
// key the path names the object that lacks or holds it, and the key is given apart, as in
// missing("/imap", "host"). Rows with an empty list pin down what the schema lets through, such as
// port 70000, which is past 65535.
TEST(ServiceSectionsValidation, Cases) {
  // A row holds a label, the check instantiated for its type, the JSON text and the expected
  // refusals. The type sits in the function pointer, so rows for different sections share one
  // array. The kind of refusal follows the shape of the key: -1 for "concurrency" is
  // below_minimum, but for "llm-traffic-max-bytes" it is no_shape, since it fits neither the
  // integer nor the text form. A fraction such as 1.5 for a whole number is wrong_type. When
  // adding a key, cover null too: a nullable key accepts it, while lists such as "followers" and
  // "agents" refuse it.
  const LayerCase cases[] = {
      // [inbound-email]
      {"inbound e-mail: empty", &refusals_of<InboundEmailConfig>, "{}", {}},
      {"inbound e-mail: both address forms, zero bytes, names the server would refuse",
       &refusals_of<InboundEmailConfig>,
       R"({"mail-domain": "in.example", "address-template": "no placeholders",
           "max-message-bytes": 0, "imap": null,
           "login-sender-profiles": [{"name": "Claude", "sender-domains": []}]})",
       {}},
      {"inbound e-mail: an IMAP table with every key",
       &refusals_of<InboundEmailConfig>,
       R"({"imap": {"host": "imap.example", "port": 993, "tls": false, "username": "catch",
                    "mailbox": "INBOX", "recipient-header": "x-original-to",
                    "poll-interval-seconds": 30}})",
       {}},
      {"inbound e-mail: an IMAP table without host and username",
       &refusals_of<InboundEmailConfig>,
       R"({"imap": {"mailbox": "INBOX"}})",
       {missing("/imap", "host"), missing("/imap", "username")}},
      {"inbound e-mail: a password in the IMAP table",
       &refusals_of<InboundEmailConfig>,
       R"({"imap": {"host": "h", "username": "u", "password": "hunter2"}})",
       {undeclared("/imap", {"password"})}},
      {"inbound e-mail: a recipient header no delivery agent stamps, TLS as text",
       &refusals_of<InboundEmailConfig>,
       R"({"imap": {"host": "h", "username": "u", "recipient-header": "to", "tls": "true"}})",
       {unknown_value("/imap/recipient-header"), wrong_type("/imap/tls")}},
      {"inbound e-mail: profiles without a name or sender domains",
       &refusals_of<InboundEmailConfig>,
       R"({"login-sender-profiles": [{"name": "x"}, {"sender-domains": ["a.example"]}]})",
       {missing("/login-sender-profiles/0", "sender-domains"),
        missing("/login-sender-profiles/1", "name")}},
      {"inbound e-mail: byte counts as text and below zero, a port past 16 bits is left alone",
       &refusals_of<InboundEmailConfig>,
       R"({"max-message-bytes": "10", "signature-window-seconds": -1,
           "adapter-requests-per-minute": 1.5, "imap": {"host": "h", "username": "u",
           "port": 70000}})",
       {wrong_type("/max-message-bytes"), below_minimum("/signature-window-seconds"),
        wrong_type("/adapter-requests-per-minute")}},

      // [inbox]
      {"inbox: a misspelt priority and any duration text pass",
       &refusals_of<InboxConfig>,
       R"({"default-priority": "urgnet", "recency-window": "off", "reach-margin": "auto",
           "notify-before": "whenever", "local-boost-threshold": "10s", "boost-threshold": 0})",
       {}},
      {"inbox: every key null",
       &refusals_of<InboxConfig>,
       R"({"default-priority": null, "cache-boost": null, "boost-threshold": null,
           "local-boost-threshold": null, "recency-window": null, "reach-margin": null,
           "notify-before": null})",
       {}},
      {"inbox: the priority key with an underscore",
       &refusals_of<InboxConfig>,
       R"({"default_priority": "high"})",
       {undeclared("", {"default_priority"})}},
      {"inbox: a threshold below zero, a switch as text, a duration as a number",
       &refusals_of<InboxConfig>,
       R"({"boost-threshold": -1, "cache-boost": "true", "recency-window": 600})",
       {below_minimum("/boost-threshold"), wrong_type("/cache-boost"),
        wrong_type("/recency-window")}},
      {"inbox: a fractional threshold",
       &refusals_of<InboxConfig>,
       R"({"boost-threshold": 2.5})",
       {wrong_type("/boost-threshold")}},

      // [import]
      {"import: concurrency outside what the tool takes still passes",
       &refusals_of<ImportConfig>,
       R"({"concurrency": 0, "max-upload-bytes-per-second": 0, "exclude": []})",
       {}},
      {"import: seventeen sessions at once",
       &refusals_of<ImportConfig>,
       R"({"concurrency": 17, "exclude": null})",
       {}},
      {"import: concurrency below zero, switches as text, an exclusion that is no text",
       &refusals_of<ImportConfig>,
       R"({"concurrency": -1, "upload": "false", "low-priority": "yes", "exclude": ["~/a", 3],
           "max-upload-bytes-per-second": -4})",
       {below_minimum("/concurrency"), wrong_type("/upload"), wrong_type("/low-priority"),
        wrong_type("/exclude/1"), below_minimum("/max-upload-bytes-per-second")}},
      {"import: fractional concurrency",
       &refusals_of<ImportConfig>,
       R"({"concurrency": 1.5})",
       {wrong_type("/concurrency")}},
      {"import: an unknown key",
       &refusals_of<ImportConfig>,
       R"({"url": "https://qv.example"})",
       {undeclared("", {"url"})}},

      // rendezvous
      {"rendezvous: an unknown key and a url of no form pass",
       &refusals_of<RendezvousConfig>,
       R"({"concurrency": 3, "url": "not a url"})",
       {}},
      {"rendezvous: a url as a number",
       &refusals_of<RendezvousConfig>,
       R"({"url": 8080})",
       {wrong_type("/url")}},

      // [monitoring]
      {"monitoring: any profile name, every switch null",
       &refusals_of<MonitoringConfig>,
       R"({"profile": "disabled", "plaintext-artifacts": null, "record-llm-bodies": null,
           "record-llm-traffic-in-qvr": null, "llm-traffic-max-bytes": null})",
       {}},
      {"monitoring: a byte size as zero",
       &refusals_of<MonitoringConfig>,
       R"({"llm-traffic-max-bytes": 0})",
       {}},
      {"monitoring: a byte size with a binary unit",
       &refusals_of<MonitoringConfig>,
       R"({"llm-traffic-max-bytes": "2GiB"})",
       {}},
      {"monitoring: a byte size with a spaced lower-case unit",
       &refusals_of<MonitoringConfig>,
       R"({"llm-traffic-max-bytes": "512 mib"})",
       {}},
      {"monitoring: a byte size as text holding no number",
       &refusals_of<MonitoringConfig>,
       R"({"llm-traffic-max-bytes": "x"})",
       {}},
      {"monitoring: a byte size below zero",
       &refusals_of<MonitoringConfig>,
       R"({"llm-traffic-max-bytes": -1})",
       {no_shape("/llm-traffic-max-bytes")}},
      {"monitoring: a fractional byte size",
       &refusals_of<MonitoringConfig>,
       R"({"llm-traffic-max-bytes": 1.5})",
       {no_shape("/llm-traffic-max-bytes")}},
      {"monitoring: a byte size as a boolean",
       &refusals_of<MonitoringConfig>,
       R"({"llm-traffic-max-bytes": true})",
       {no_shape("/llm-traffic-max-bytes")}},
      {"monitoring: switches as text, a misspelt key",
       &refusals_of<MonitoringConfig>,
       R"({"plaintext-artifacts": "yes", "record-llm-bodies": 1, "record_llm_bodies": true})",
       {wrong_type("/plaintext-artifacts"), wrong_type("/record-llm-bodies"),
        undeclared("", {"record_llm_bodies"})}},

      // [session]
      {"session: any trust class",
       &refusals_of<SessionConfig>,
       R"({"trust-class": "no-such-class"})",
       {}},
      {"session: a misspelt key, a class as a number",
       &refusals_of<SessionConfig>,
       R"({"trust-class": 3, "trust_class": "x"})",
       {wrong_type("/trust-class"), undeclared("", {"trust_class"})}},

      // [screen-activity]
      {"screen activity: empty exclusions, lists of any text",
       &refusals_of<ScreenActivityConfig>,
       R"({"paused": null, "exclusions": {"deny-apps": [], "deny-urls": ["*.bank.example",
           "https://mail.example/inbox"]}, "archive-agent-sessions": true, "org-monitored": false})",
       {}},
      {"screen activity: exclusions null",
       &refusals_of<ScreenActivityConfig>,
       R"({"exclusions": null})",
       {}},
      {"screen activity: one application as a bare string, a url as a number, a misspelt list",
       &refusals_of<ScreenActivityConfig>,
       R"({"exclusions": {"deny-apps": "Slack", "deny-urls": [443], "deny-app": []}})",
       {wrong_type("/exclusions/deny-apps"), wrong_type("/exclusions/deny-urls/0"),
        undeclared("/exclusions", {"deny-app"})}},
      {"screen activity: switches as numbers and text",
       &refusals_of<ScreenActivityConfig>,
       R"({"paused": 1, "archive-agent-sessions": "on", "org-monitored": 0})",
       {wrong_type("/paused"), wrong_type("/archive-agent-sessions"),
        wrong_type("/org-monitored")}},

      // [[server]], [[fleet]], [[sandbox-profile]]
      {"servers: empty entries and unknown keys pass",
       &refusals_of<std::vector<Server>>,
       R"([{}, {"name": null, "url": "anything", "region": "eu"}])",
       {}},
      {"fleets: no members, empty members, members of any type with unknown keys",
       &refusals_of<std::vector<Fleet>>,
       R"([{}, {"name": "f", "member": []}, {"member": [{"type": "nope", "weight": 2},
           {"type": "remote", "profile": null}], "extra": true}])",
       {}},
      {"fleets: members null, a member as a number, a name as a number",
       &refusals_of<std::vector<Fleet>>,
       R"([{"member": null}, {"name": 4, "member": [{"url": 8080}]}])",
       {wrong_type("/0/member"), wrong_type("/1/name"), wrong_type("/1/member/0/url")}},
      {"legacy profiles: unknown keys pass, a type as a number",
       &refusals_of<std::vector<SandboxProfile>>,
       R"([{"name": "p", "mode": "strict"}, {"type": 1}])",
       {wrong_type("/1/type")}},
      {"servers: one table where the list belongs",
       &refusals_of<std::vector<Server>>,
       R"({"name": "s"})",
       {wrong_type("")}},

      // fleetctl, [[fleet-followers]]
      {"fleet control: every key null, unknown keys pass",
       &refusals_of<FleetCtlConfig>,
       R"({"default-fleet": null, "mock-exec": null, "non-interactive": null, "leader": "x"})",
       {}},
      {"fleet control: switches as text",
       &refusals_of<FleetCtlConfig>,
       R"({"mock-exec": "true", "non-interactive": "no"})",
       {wrong_type("/mock-exec"), wrong_type("/non-interactive")}},
      {"followers: a fleet alone, followers with a name alone or with unknown keys",
       &refusals_of<std::vector<FleetFollowers>>,
       R"([{"fleet": "a"}, {"fleet": "b", "org-id": "not-a-uuid", "region": "eu",
           "followers": [{"name": "h1"}, {"name": "h2", "os": null, "rack": 4,
                          "transports": [], "tags": []},
                         {"name": "h3", "os": "windows", "transports": ["relay", "relay"],
                          "tags": [{"key": "k", "value": "v", "note": "n"}]}]}])",
       {}},
      {"followers: a set without its fleet, a follower without its name",
       &refusals_of<std::vector<FleetFollowers>>,
       R"([{"followers": []}, {"fleet": "f", "followers": [{"os": "linux"}]}])",
       {missing("/0", "fleet"), missing("/1/followers/0", "name")}},
      {"followers: a capitalised system, an unknown transport, a tag without its value",
       &refusals_of<FleetFollowers>,
       R"({"fleet": "f", "followers": [{"name": "h", "os": "Linux", "transports": ["tcp"],
                                        "tags": [{"key": "k"}]}]})",
       {unlisted_word("/followers/0/os"), unknown_value("/followers/0/transports/0"),
        missing("/followers/0/tags/0", "value")}},
      {"followers: the tenant and the lists null",
       &refusals_of<FleetFollowers>,
       R"({"fleet": "f", "org-id": null, "followers": null})",
       {wrong_type("/org-id"), wrong_type("/followers")}},

      // sharing
      {"sharing: empty, and an empty redaction table",
       &refusals_of<SharingConfig>,
       R"({"redact-categories": {}})",
       {}},
      {"sharing: a ceiling narrower than the default, any origin, one flag alone",
       &refusals_of<SharingConfig>,
       R"({"default-scope": "anyone_with_link", "max-scope": "org_members",
           "share-base-url": "no url", "redact-categories": {"tool-output": true}})",
       {}},
      {"sharing: scopes null",
       &refusals_of<SharingConfig>,
       R"({"default-scope": null, "max-scope": null, "share-base-url": null})",
       {}},
      {"sharing: scopes with hyphens or capitals",
       &refusals_of<SharingConfig>,
       R"({"default-scope": "org-members", "max-scope": "SIGNED_IN"})",
       {unknown_value("/default-scope"), unknown_value("/max-scope")}},
      {"sharing: the redaction table null",
       &refusals_of<SharingConfig>,
       R"({"redact-categories": null})",
       {wrong_type("/redact-categories")}},
      {"sharing: flags null and as text, an unknown flag, an unknown key",
       &refusals_of<SharingConfig>,
       R"({"redact-categories": {"file-paths": null, "file-content": "true", "secrets": true},
           "public": true})",
       {wrong_type("/redact-categories/file-paths"), wrong_type("/redact-categories/file-content"),
        undeclared("/redact-categories", {"secrets"}), undeclared("", {"public"})}},

      // [upgrades]
      {"upgrades: any policy words and durations, agents of any name",
       &refusals_of<UpgradesConfig>,
       R"({"agent-policy": "whenever", "wait-for-background": "0",
           "agents": {"claude": {"policy": "eager"}, "my agent": {}}})",
       {}},
      {"upgrades: no agents, every key null but the agents",
       &refusals_of<UpgradesConfig>,
       R"({"agent-policy": null, "wait-for-background": null, "agents": {}})",
       {}},
      {"upgrades: a wait as a number, agents null",
       &refusals_of<UpgradesConfig>,
       R"({"wait-for-background": 0, "agents": null})",
       {wrong_type("/wait-for-background"), wrong_type("/agents")}},
      {"upgrades: an agent as text, an unknown key in an agent and in the section",
       &refusals_of<UpgradesConfig>,
       R"({"agents": {"claude": "eager", "codex": {"policy": "eager", "pin": "1.0"}},
           "policy": "eager"})",
       {wrong_type("/agents/claude"), undeclared("/agents/codex", {"pin"}),
        undeclared("", {"policy"})}},
  };
  // The array takes its length from its rows, so a new case needs no count changed here. One row
  // may expect several refusals at once: the import row with "concurrency": -1 lists five, for the
  // number, both switches, the second exclusion and the upload rate, so a check that stopped at
  // the first problem would not satisfy it.
  expect_refusals(cases);
}

}  // namespace
