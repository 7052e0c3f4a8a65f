/*
 * Reads the fake daemon's start journal back into DaemonStart records and answers lookups in a
 * record's environment. Each line is parsed as JSON and then checked part by part by start_of; a
 * line that fails either step fails the whole read, so a caller gets the complete list or an
 * error. The lookups work on the environment as a plain ordered list, so a variable passed twice
 * stays visible as two values.
 */
#include "daemon_starts.hpp"

#include <fstream>

#include "qv_json/parse.hpp"
#include "qv_json/value.hpp"

namespace qv_server::fake_daemon {

std::vector<std::string> DaemonStart::values_of(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : env) {
    if (key == name)
      values.push_back(value);
  }
  return values;
}

std::optional<std::string> DaemonStart::env_value(std::string_view name) const {
  std::vector<std::string> values = values_of(name);
  if (values.empty())
    return std::nullopt;
  // The list is a local copy, so moving its first element out leaves env as it was.
  return std::move(values.front());
}

namespace {

bool is_count(const qv_json::Value* value) {
  return value != nullptr && value->kind() == qv_json::Kind::unsigned_integer;
}

// The size is tested before elements 0 and 1 are read, so a short array such as ["PATH"] is
// refused, not indexed past its end.
bool is_text_pair(const qv_json::Value& pair) {
  return pair.is_array() && pair.as_array().size() == 2 && pair.as_array()[0].is_string() &&
         pair.as_array()[1].is_string();
}

std::optional<DaemonStart> start_of(const qv_json::Value& line) {
  const qv_json::Value* pid = line.find("pid");
  const qv_json::Value* sid = line.find("sid");
  const qv_json::Value* args = line.find("args");
  const qv_json::Value* env = line.find("env");
  if (!is_count(pid) || !is_count(sid) || args == nullptr || !args->is_array() || env == nullptr ||
      !env->is_array())
    return std::nullopt;
  DaemonStart start{.pid = static_cast<pid_t>(pid->as_unsigned()),
                    .sid = static_cast<pid_t>(sid->as_unsigned())};
  for (const qv_json::Value& arg : args->as_array()) {
    if (!arg.is_string())
      return std::nullopt;
    start.args.push_back(arg.as_string());
  }
  for (const qv_json::Value& pair : env->as_array()) {
    if (!is_text_pair(pair))
      return std::nullopt;
    start.env.emplace_back(pair.as_array()[0].as_string(), pair.as_array()[1].as_string());
  }
  return start;
}

}  // namespace

std::expected<std::vector<DaemonStart>, qv_base::ErrorChain> read_daemon_starts(
    const std::filesystem::path& journal) {
  std::vector<DaemonStart> starts;
  // A file that cannot be opened leaves the stream failed, so the first getline ends the loop and
  // the result is an empty list, not an error.
  std::ifstream in(journal);
  for (std::string line; std::getline(in, line);) {
    const auto value = qv_json::parse(line);
    std::optional<DaemonStart> start = value ? start_of(*value) : std::nullopt;
    if (!start)
      return std::unexpected(
          qv_base::ErrorChain("a line of " + journal.string() + " is not a daemon start: " + line));
    starts.push_back(std::move(*start));
  }
  return starts;
}

}  // namespace qv_server::fake_daemon
