/*
 * Maps the TOML-style keys of one source's table onto C++ members and describes them for a JSON
 * schema. Enums are described by `schema_enum` overloads, records by a `schema_record` with a
 * `schema_fields` tuple, and `ByteCount` by a generator function. `DataSourceAccessConfig` is the
 * root: it nests the read budget and the two endpoint enums. Its members are `std::optional`, so a
 * layer that left a key out stays distinguishable from one that wrote the fallback value. What an
 * unset key means stands in the description texts, not in a member initializer.
 */
#pragma once
// The [data-sources.<source>] tables: the access policy of one sensitive
// data source, named `<kind>` or `<kind>:<partition>` ("llm-chat-history",
// "directory:finance"). Agent-side keys say whether a session may be granted
// the source and where its content may go; human-side keys say what a human
// interface needs to read it; directory and endpoint sources add their own.
//
// Every key is optional and carries no default: the components that resolve
// the policy across layers (outside this program) apply the unset values, the
// narrow-only rule and the rules on which layers may set `path` or the
// endpoint keys. The schema checks key names and value types only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "qv_config_types/untagged_value.hpp"
#include "qv_json_schema/declare.hpp"

namespace qv_config_types::data_sources {

namespace endpoints {

// The order matters: `schema_enum` below lists texts without naming enumerators, so position is
// the link between them. `Http` has the value 3 and "http" is the entry at index 3. A new protocol
// goes at the same place in both lists.
enum class EndpointProtocol : std::uint8_t { Postgres, Mysql, Redis, Http, Grpc, Tls };

// "mysql" and "redis" pass the schema; the broker refuses them later.
constexpr auto schema_enum(EndpointProtocol) {
  // The parameter is unnamed because its type alone picks the overload. Standing in the enum's own
  // namespace lets argument-dependent lookup find the function from generic code.
  return qv_json_schema::enumeration(
      "qv_config_types::data_sources::endpoints::EndpointProtocol",
      "The protocol the broker speaks on both sides, towards the session and the upstream.",
      {{"postgres", "The PostgreSQL frontend/backend protocol, version 3."},
       {"mysql", "MySQL; not supported yet, so a configuration selecting it is refused."},
       {"redis", "Redis RESP; not supported yet, so a configuration selecting it is refused."},
       {"http", "Requests over HTTP/1.1 or HTTP/2."},
       {"grpc", "gRPC, carried over HTTP/2."},
       {"tls", "An opaque TCP byte stream inside TLS, authenticated with a client certificate."}});
}

// No single fallback can be written as an initializer, since the unset value depends on the
// upstream's address. A loopback upstream with the key left out gets `disable`, and the same table
// with a remote upstream gets `verify`.
enum class UpstreamTlsMode : std::uint8_t { Verify, Disable };

constexpr auto schema_enum(UpstreamTlsMode) {
  return qv_json_schema::enumeration(
      "qv_config_types::data_sources::endpoints::UpstreamTlsMode",
      "Whether TLS protects the broker's connection to the upstream.",
      {{"verify", R"(TLS, the server's certificate verified against the system's roots and
          `upstream-ca`; the value when unset for an upstream off the loopback interface.)"},
       {"disable", R"(Plaintext; the value when unset for a loopback upstream; refused for `tls`
          endpoints.)"}});
}

}  // namespace endpoints

// The stricter value comes first here, the reverse of `HumanAccess`, where the strictest comes
// last. Narrowing therefore keeps the smaller `AgentAccess` but the larger `HumanAccess`: `never`
// (0) wins over `granted` (1), while `locked` (2) wins over `open` (0).
enum class AgentAccess : std::uint8_t { Never, Granted };

constexpr auto schema_enum(AgentAccess) {
  return qv_json_schema::enumeration(
      "qv_config_types::data_sources::AgentAccess",
      "Whether the source can be granted to sessions at all.",
      {{"never", "No session can be granted the source; the value when unset."},
       {"granted", R"(A session may read the source only if its launch granted it, through the
          `data-sources` grant of its execution profile.)"}});
}

// Ranked weakest first: narrowing a layer's setting moves down this list.
enum class HumanAccess : std::uint8_t { Open, StepUp, Locked };

constexpr auto schema_enum(HumanAccess) {
  return qv_json_schema::enumeration(
      "qv_config_types::data_sources::HumanAccess",
      R"(What a human interface needs before it may read the source's content, weakest
         first.)",
      {{"open", "An authenticated interface may read, within the read budget."},
       {"step-up", "Every read of content needs a step-up grant that is still live."},
       {"locked", R"(The source's key is wrapped with the history passphrase and the source is
          unavailable until unlocked; while no lockable history key exists it is applied as
          `step-up` with the history passphrase as the only method.)"}});
}

// A number of bytes: a bare integer, or digits followed by B, KiB, MiB or
// GiB ("2MiB"). The schema accepts any text; its reader checks the form.
struct ByteCount : UntaggedValue<std::uint64_t, std::string> {
  // A scalar of two possible JSON types has no fields to list, so this type carries an identity
  // string and a schema function instead of `schema_record` and `schema_fields`.
  static constexpr std::string_view schema_identity = "qv_config_types::data_sources::ByteCount";
  static qv_json::Value json_schema(qv_json_schema::SchemaGenerator& generator);
};

// How much content one principal may read within any sliding hour without a
// step-up.
struct ReadBudgetConfig {
  // Zero is a value that was set, and is not the same as unset. Test whether the optional holds a
  // value before reading the number.
  std::optional<std::uint64_t> sessions_per_hour;
  std::optional<std::uint64_t> snippets_per_hour;
  // The same amount can arrive in two forms: "2MiB" is 2 * 1024 * 1024 = 2097152 bytes, which may
  // also be written as the bare integer 2097152. Convert the text before comparing budgets from
  // two layers, because comparing the held alternatives does not compare amounts.
  std::optional<ByteCount> bytes_per_hour;
  std::optional<std::uint64_t> rows_per_hour;

  // The identity is the type's qualified C++ name written out as a literal. Renaming or moving the
  // type does not change it, so the string has to be edited along with the declaration.
  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::data_sources::ReadBudgetConfig",
      "The read budget of one principal per sliding hour, beyond which a step-up is needed.");
  // The tuple has to stand below the data members: a static member's initializer is compiled while
  // the class is still incomplete, and `&ReadBudgetConfig::...` finds only members already
  // declared.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("sessions-per-hour", &ReadBudgetConfig::sessions_per_hour,
                            "How many session transcripts may be fetched per hour."),
      qv_json_schema::field("snippets-per-hour", &ReadBudgetConfig::snippets_per_hour,
                            R"(How many search or list results that include content snippets may
         be returned per hour.)"),
      qv_json_schema::field("bytes-per-hour", &ReadBudgetConfig::bytes_per_hour,
                            R"(How many bytes of content may be served per hour: a byte-count
         text such as "2MiB", or a bare integer.)"),
      qv_json_schema::field("rows-per-hour", &ReadBudgetConfig::rows_per_hour,
                            R"(How many result rows an agent session may read from a `postgres`
         endpoint per hour. Endpoint sources only.)")};
};

// One flat record serves all kinds of source, so the types do not stop a directory source from
// carrying `protocol` or an endpoint from carrying `writable`. Which keys belong to which kind is
// told in the field texts, and code that reads a policy has to apply that itself.
struct DataSourceAccessConfig {
  std::optional<AgentAccess> agent_access;
  // An empty list differs from an absent one. Absent means no restriction, whereas an empty list
  // is a restriction that names no provider, so the two must not be folded together when layers
  // are merged. The same goes for `allowed_accounts`.
  std::optional<std::vector<std::string>> allowed_providers;
  std::optional<std::vector<std::string>> allowed_accounts;
  std::optional<HumanAccess> human_access;
  // Unset means true, so a reader needs `value_or(true)`. Testing the optional itself asks whether
  // the key was set: with `masking = false` that test still succeeds.
  std::optional<bool> masking;
  // Optional at two levels: an empty `read-budget` table sets this member while its four limits
  // remain unset.
  std::optional<ReadBudgetConfig> read_budget;
  std::optional<std::string> path;
  // The strict value is false here but true for `read_only`, so one shared rule for merging
  // booleans would widen one of the two.
  std::optional<bool> writable;
  std::optional<endpoints::EndpointProtocol> protocol;
  std::optional<std::string> upstream;
  std::optional<std::string> credential;
  std::optional<endpoints::UpstreamTlsMode> upstream_tls;
  std::optional<std::string> upstream_ca;
  std::optional<std::string> auth_header;
  std::optional<bool> read_only;
  // Unset means that no operation runs without approval, the opposite of `allowed_providers`,
  // where unset means no restriction. Code that treats unset lists alike would get one of them
  // wrong.
  std::optional<std::vector<std::string>> allowed_operations;
  std::optional<bool> allow_dynamic;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::data_sources::DataSourceAccessConfig",
      R"(The access policy of one data source, `[data-sources.<source>]`. Repository and
         workspace layers may only narrow it.)");
  // There is one entry for each of the seventeen members above. The compiler does not notice a
  // member left out here, and because the record is closed, its key would then be rejected as
  // unknown. The raw strings keep their line breaks and leading spaces, so reindenting them
  // changes the description passed on.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("agent-access", &DataSourceAccessConfig::agent_access,
                            R"(Whether a session can be granted this source: `never` or
         `granted`. Unset: `never`.)"),
      qv_json_schema::field("allowed-providers", &DataSourceAccessConfig::allowed_providers,
                            R"(The LLM providers the source's content may be sent to, named as in
         provider routing (`anthropic`, `custom:<id>`). Absent: no restriction.)"),
      qv_json_schema::field("allowed-accounts", &DataSourceAccessConfig::allowed_accounts,
                            R"(The LLM accounts the source's content may be sent to (`personal`,
         `claude:personal`, `custom:<id>`). Absent: no restriction.)"),
      qv_json_schema::field("human-access", &DataSourceAccessConfig::human_access,
                            R"(What a human interface needs to read the content: `open`,
         `step-up` or `locked`. Unset: `open`. Not for directory sources.)"),
      qv_json_schema::field("masking", &DataSourceAccessConfig::masking,
                            R"(Whether secrets in content responses are masked. Unset: true. Not
         for directory sources.)"),
      qv_json_schema::field("read-budget", &DataSourceAccessConfig::read_budget,
                            R"(The read budget that applies to each principal. Not for directory
         sources.)"),
      qv_json_schema::field("path", &DataSourceAccessConfig::path,
                            R"(The directory of a directory source; a leading `~` stands for the
         home directory. Never set from a repository or workspace layer.)"),
      qv_json_schema::field("writable", &DataSourceAccessConfig::writable,
                            R"(Whether a granted directory may be exposed for reading and
         writing. Unset: false. Directory sources only.)"),
      qv_json_schema::field("protocol", &DataSourceAccessConfig::protocol,
                            R"(The endpoint's protocol; `postgres`, `http`, `grpc` and `tls` are
         usable. Endpoint sources only, from the user's own layers only.)"),
      qv_json_schema::field("upstream", &DataSourceAccessConfig::upstream,
                            R"(Where the endpoint's broker connects: a PostgreSQL connection
         address, an HTTP or HTTPS base address, or for `tls` a host and port joined by a colon.
         Never holds a credential. From the user's own layers only.)"),
      qv_json_schema::field("credential", &DataSourceAccessConfig::credential,
                            R"(The credential the broker presents upstream, as a reference
         `vault:<name>`, never the value itself. From the user's own layers only.)"),
      qv_json_schema::field("upstream-tls", &DataSourceAccessConfig::upstream_tls,
                            R"(Whether the broker's connection upstream uses TLS: `verify` or
         `disable`. Unset: `verify` off the loopback interface, `disable` on it. For `postgres`,
         `http` and `grpc` endpoints, from the user's own layers only.)"),
      qv_json_schema::field("upstream-ca", &DataSourceAccessConfig::upstream_ca,
                            R"(Absolute path of a PEM file holding an extra trust anchor for the
         upstream's certificate, besides the system's roots. From the user's own layers only.)"),
      qv_json_schema::field("auth-header", &DataSourceAccessConfig::auth_header,
                            R"(For `http` and `grpc` endpoints: the header that carries the
         credential, sent with the `Bearer` scheme. Unset: `authorization`.)"),
      qv_json_schema::field("read-only", &DataSourceAccessConfig::read_only,
                            R"(When true the broker refuses every operation that might write.
         Unset: true. Inspectable endpoints only (every protocol but `tls`).)"),
      qv_json_schema::field("allowed-operations", &DataSourceAccessConfig::allowed_operations,
                            R"(Glob patterns of operations that run without approval. Unset:
         none. Inspectable endpoints only.)"),
      qv_json_schema::field("allow-dynamic", &DataSourceAccessConfig::allow_dynamic,
                            R"(Whether the agent may ask for an operation outside the allowlist,
         which then needs a human's approval. Unset: false. Inspectable endpoints only.)")};
};

}  // namespace qv_config_types::data_sources
