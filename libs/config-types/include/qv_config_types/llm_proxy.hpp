#pragma once
// The [llm-proxy] table: remote mode of agent launches, in which a launched
// agent's LLM API traffic goes through a remote proxy that holds and serves
// credential accounts for many devices. It names the proxy, the Quorvel
// server that vouches for it and issues this device's proxy token, an
// optional pin of the proxy's CA certificate, whether a token may be
// requested over plain HTTP, the agents that always launch directly, and
// what a launch does when the proxy has no account for its agent.
//
// Remote mode is on exactly when "url" is set. The record is closed; the
// three defaulted keys are neither required nor nullable.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qv_json_schema/declare.hpp"

namespace qv_config_types::llm_proxy {

enum class UnservedAgents : std::uint8_t { Fail, Direct };

constexpr auto schema_enum(UnservedAgents) {
  return qv_json_schema::enumeration(
      "qv_config_types::llm_proxy::UnservedAgents",
      R"(`llm-proxy.unserved-agents`: what a remote-mode launch does when the proxy serves no
      account of the agent.)",
      {{"fail", "The launch fails, as for every other refusal. The default."},
       {"direct", R"(The launch falls back to a direct launch with the device's own login,
          announced on the standard error stream.)"}});
}

struct LlmProxyConfig {
  std::optional<std::string> url;
  std::optional<std::string> server;
  std::optional<std::string> ca_sha256;
  bool allow_plain_http = false;
  std::vector<std::string> direct_agents;
  UnservedAgents unserved_agents = UnservedAgents::Fail;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::llm_proxy::LlmProxyConfig", "The `[llm-proxy]` section.");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("url", &LlmProxyConfig::url,
                            R"(The remote LLM proxy's `https://` origin, on which it serves
         remote devices. Setting it turns remote mode on for agent launches. Default: unset
         (remote mode off).

         Key: `llm-proxy.url`)"),
      qv_json_schema::field("server", &LlmProxyConfig::server,
                            R"(The Quorvel server that issues this device's proxy token and
         vouches for the proxy's CA fingerprint: a `[servers.<name>]` catalog name or a server
         URL. Default: the server that `qv login` resolves.

         Key: `llm-proxy.server`)"),
      qv_json_schema::field("ca-sha256", &LlmProxyConfig::ca_sha256,
                            R"(Optional pin of the proxy CA certificate's fingerprint: the
         hexadecimal SHA-256 digest of its DER encoding. It must agree with the fingerprint the
         server reports; any disagreement fails the launch. Default: unset (no pin).

         Key: `llm-proxy.ca-sha256`)"),
      qv_json_schema::field("allow-plain-http", &LlmProxyConfig::allow_plain_http,
                            R"(Allow requesting a device or service proxy token from a server
         whose URL is plain `http://` to a host that is not a loopback address. The issue
         response carries the token, so this is only for a network that protects the traffic
         itself. Setting it alone does not turn remote mode on. Default: false.

         Key: `llm-proxy.allow-plain-http`)",
                            qv_json_schema::Presence::defaulted),
      qv_json_schema::field("direct-agents", &LlmProxyConfig::direct_agents,
                            R"(Agents that launch directly, with the device's own login and the
         local capture proxy, even when remote mode is on: names as the launch command's
         `--agent` option takes them (such as "agy" and "cursor-cli"), stored in their canonical
         form. A name the launch command does not recognise is refused. Setting the key alone
         does not turn remote mode on. Default: none.

         Key: `llm-proxy.direct-agents`)",
                            qv_json_schema::Presence::defaulted),
      qv_json_schema::field("unserved-agents", &LlmProxyConfig::unserved_agents,
                            R"(What a remote-mode launch without `--account` does when the
         proxy answers that it has no account for the agent (the refusal
         `remote_proxy_no_account`): fail (`fail`), or launch directly (`direct`). No other refusal
         is affected.
         Default: `fail`.

         Key: `llm-proxy.unserved-agents`)",
                            qv_json_schema::Presence::defaulted)};
};

}  // namespace qv_config_types::llm_proxy
