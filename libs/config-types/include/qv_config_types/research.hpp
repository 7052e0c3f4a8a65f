/*
 * Holds the typed form of the research defaults together with the data their JSON schema is built
 * from. An enumeration limits chat services to four spellings, and the record ties each hyphenated
 * key to an optional member, so that a reader can tell an unset key from a set one. The fallback
 * values appear only in the description texts; no code here applies them, so whoever reads an
 * empty member must supply the fallback.
 */
#pragma once
// The [research] table: the defaults of `qv agent ask-expert`. Command-line
// arguments and environment variables take precedence over every key; the
// command itself lives outside this program. The table accepts keys it does
// not list, and every key may be absent or null.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qv_config_types/ask.hpp"
#include "qv_json_schema/declare.hpp"

namespace qv_config_types::research {

// Shared by the single default and the preference list, so a service added here becomes acceptable
// in both.
enum class ResearchService : std::uint8_t { Chatgpt, Claude, Gemini, Grok };

// The argument is unnamed because only its type matters: it selects the overload for this
// enumeration. The entries name no enumerator, so position is what pairs them: Gemini has the
// value 2 and "gemini" stands at index 2. Adding, removing or reordering a service has to be done
// in both lists alike.
constexpr auto schema_enum(ResearchService) {
  return qv_json_schema::enumeration(
      "qv_config_types::research::ResearchService",
      R"(The default chat service of the ask-expert command: one of the chat services it
         drives.)",
      {{"chatgpt", "ChatGPT, by OpenAI."},
       {"claude", "Claude, by Anthropic."},
       {"gemini", "Gemini, by Google."},
       {"grok", "Grok."}});
}

// The members have no initial values, so a default-constructed object has every one unset. That
// differs from holding the fallback: a file with `timeout = 300` sets the member, while a file
// without the key leaves it empty, although both lead to 300 seconds.
struct ResearchConfig {
  std::optional<ResearchService> service;
  std::optional<std::string> browser_profile;
  // Whole seconds, unsigned, so a negative or fractional timeout has no representation. A written
  // 0 is a set value and does not mean unset.
  std::optional<std::uint64_t> timeout;
  std::optional<bool> stream;
  std::optional<std::string> browser_executable;
  std::optional<bool> deep_research;
  // Elements are limited to the four services, but the vector itself rules out neither duplicates
  // nor an empty list, and an empty list is distinct from an unset one.
  std::optional<std::vector<ResearchService>> service_preference;
  // Plain strings, unlike the service list above, so an unknown tool name is not caught by the
  // type.
  std::optional<std::vector<std::string>> agent_preference;
  std::optional<std::string> output_dir;
  // With the fallback template, a topic of "solar" and a provider of "grok" give "solar-grok.md".
  std::optional<std::string> filename_template;
  std::optional<bool> allow_login;
  // Uses the enumeration from the ask header, so a change to the levels there also changes what
  // this key accepts.
  std::optional<ask::ThinkingLevel> thinking_level;

  // Being open, the record lets a misspelt key through: `time-out = 600` loads, `timeout` stays
  // unset and the fallback of 300 applies.
  static constexpr auto schema_record =
      qv_json_schema::open_record("qv_config_types::research::ResearchConfig",
                                  R"(Configuration of the research (ask-expert) function: the
         defaults of `qv agent ask-expert`. Command-line arguments and environment variables
         take precedence.

         Example: `[research]` with `service = "claude"`, `browser-profile = "research-agent"`,
         `timeout = 600` and `stream = true`.

         Environment variables: `AGENT_RESEARCH_SERVICE` (the default chat service),
         `AGENT_RESEARCH_PROFILE` (the browser profile; falls back to `AGENT_BROWSER_PROFILE`),
         `AGENT_RESEARCH_TIMEOUT` (the timeout in seconds), `AGENT_RESEARCH_STREAM` ("true" or
         "false"), `QV_AGENT_BROWSER_EXECUTABLE` (deprecated and ignored).)");
  // Each entry joins a key as the file spells it to its member, "browser-profile" to
  // browser_profile. A new setting needs both a member and an entry here; with the member alone,
  // the key would pass as an unlisted one and its value would not reach the member.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("service", &ResearchConfig::service,
                            R"(Default chat service: `chatgpt`, `claude`, `gemini` or `grok`.
         Unset: `chatgpt`.)"),
      qv_json_schema::field("browser-profile", &ResearchConfig::browser_profile,
                            R"(Default browser profile name used for authentication. Unset: the
         top-level `browser-profile`, else `AGENT_BROWSER_PROFILE`.)"),
      qv_json_schema::field("timeout", &ResearchConfig::timeout,
                            "Default timeout of a research request, in seconds. Unset: 300."),
      qv_json_schema::field("stream", &ResearchConfig::stream,
                            R"(Stream the response text to standard error as it arrives. Unset:
         false.)"),
      qv_json_schema::field("browser-executable", &ResearchConfig::browser_executable,
                            R"(Deprecated and ignored: browser automation uses the browser of
         the Electron desktop application.)"),
      qv_json_schema::field("deep-research", &ResearchConfig::deep_research,
                            R"(Deep research mode for the services that support it (ChatGPT and
         Gemini): the service researches more thoroughly, with multi-step web searches, before it
         answers, which takes much longer than a normal query. Unset: false.)"),
      qv_json_schema::field("service-preference", &ResearchConfig::service_preference,
                            R"(Preferred order of chat services for research. Unset: `chatgpt`,
         `gemini`, `claude`, `grok`.)"),
      qv_json_schema::field("agent-preference", &ResearchConfig::agent_preference,
                            R"(Preferred order of the local agent command-line tools used for
         research.)"),
      qv_json_schema::field("output-dir", &ResearchConfig::output_dir,
                            R"(Default output directory of research documents. Unset: the
         current directory.)"),
      qv_json_schema::field("filename-template", &ResearchConfig::filename_template,
                            R"(Template of generated file names, with the placeholders
         `{topic}`, `{provider}`, `{model}`, `{date}` and `{timestamp}`. Unset:
         "{topic}-{provider}.md".)"),
      qv_json_schema::field("allow-login", &ResearchConfig::allow_login,
                            R"(Allow services to be used without an authenticated browser
         profile. Unset: false.)"),
      qv_json_schema::field("thinking-level", &ResearchConfig::thinking_level,
                            "Default thinking level of research queries. Unset: `deep-think`.")};
};

}  // namespace qv_config_types::research
