#pragma once
// Named LLM provider presets for agent execution, one [[llm-provider]] block
// each: a base URL, where the API key comes from, the API style and an
// optional default model. A user saves presets under a name and picks one in
// the terminal UI's Advanced Launch Options dialog.
//
// Unlike a custom provider (custom_llm_providers.hpp) a preset is an open
// record, and its API style is free text: "openai" or "anthropic" by its
// description, any string by the schema, which carries its default.

#include <optional>
#include <string>
#include <tuple>

#include "qv_json_schema/declare.hpp"

namespace qv_config_types::llm_provider {

struct LlmProviderPreset {
  std::string name;
  std::string base_url;
  std::optional<std::string> api_key_file;
  std::optional<std::string> api_key_env;
  std::optional<std::string> api_key;
  std::string api_style = "openai";
  std::optional<std::string> model;

  static constexpr auto schema_record =
      qv_json_schema::open_record("qv_config_types::llm_provider::LlmProviderPreset",
                                  R"(Pre-configured LLM provider settings for agent execution.

         Presets can define base URL, API key source, and optional model defaults. These are
         stored in the configuration file as `[[llm-provider]]` blocks.)");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("name", &LlmProviderPreset::name,
                            R"(Preset name for reference in UI and configuration: the name by
         which the terminal UI's Advanced Launch Options dialog selects the preset.)"),
      qv_json_schema::field("base-url", &LlmProviderPreset::base_url,
                            R"(LLM API base URL, for example
         "https://openrouter.ai/api/v1" for a hosted gateway, "http://localhost:11434/v1" for a
         local server, or "https://api.anthropic.com" for the hosted Anthropic API.)"),
      qv_json_schema::field("api-key-file", &LlmProviderPreset::api_key_file,
                            R"(Path to a file containing the API key (recommended); "~" is
         expanded. The file holds only the key, optionally followed by white space, and should
         have restricted permissions (`chmod 600`).)"),
      qv_json_schema::field("api-key-env", &LlmProviderPreset::api_key_env,
                            R"(Name of the environment variable that holds the API key, read at
         run time (such as "OPENROUTER_API_KEY"): the alternative to `api-key-file`.)"),
      qv_json_schema::field("api-key", &LlmProviderPreset::api_key,
                            R"(The API key itself. Not recommended: `api-key-file` keeps the
         secret out of configuration files that might be committed to version control.)"),
      qv_json_schema::field("api-style", &LlmProviderPreset::api_style,
                            R"(API style: the API format and protocol used to talk to the
         provider, "openai" or "anthropic".)",
                            qv_json_schema::Presence::defaulted_in_schema),
      qv_json_schema::field("model", &LlmProviderPreset::model,
                            R"(Optional default model for this preset (such as
         "claude-3-opus-20240229"): selected by default when the preset is used, and overridable
         per task.)")};
};

}  // namespace qv_config_types::llm_provider
