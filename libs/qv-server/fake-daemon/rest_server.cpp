/*
 * Parses the scripted answers for each request target, binds an HTTP server to a free loopback
 * port and serves them from a detached thread. start_rest_server reads the script first, so an
 * error found there is returned before a socket is opened. The parsed script lives in a shared
 * RestScript that the handler keeps alive. Its mutex covers the request counts and the journal,
 * because httplib runs handlers on several threads.
 */
#include "rest_server.hpp"

#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "qv_json/write.hpp"

namespace qv_server::fake_daemon {
namespace {

struct Answer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Set, even to an empty list, this selects chunked coding and `body` is ignored.
  std::optional<std::vector<std::string>> chunks;
};

struct RestScript {
  std::mutex mutex;
  std::map<std::string, std::vector<Answer>, std::less<>> answers;
  std::map<std::string, std::size_t, std::less<>> served;
};

std::expected<Answer, qv_base::ErrorChain> parse_answer(const std::string& target,
                                                        const qv_json::Value& value) {
  if (!value.is_object())
    return std::unexpected(qv_base::ErrorChain("an answer for " + target + " is not an object"));
  Answer answer;
  if (const auto* status = value.find("status"))
    answer.status = static_cast<int>(status->as_unsigned());
  if (const auto* type = value.find("content_type"))
    answer.content_type = type->as_string();
  if (const auto* body = value.find("body"))
    answer.body = body->as_string();
  if (const auto* chunks = value.find("chunks")) {
    answer.chunks.emplace();
    for (const auto& chunk : chunks->as_array())
      answer.chunks->push_back(chunk.as_string());
  }
  return answer;
}

void journal(const httplib::Request& request) {
  const char* path = std::getenv("QV_FAKE_DAEMON_REST_JOURNAL");
  if (path == nullptr)
    return;
  qv_json::Value line = qv_json::Value::object();
  line.push("target", request.target);
  line.push("accept", request.get_header_value("Accept"));
  // The temporary stream closes at the end of the statement, so the line is in the file before the
  // response goes out. The caller holds the script's mutex, which keeps lines of concurrent
  // requests apart.
  std::ofstream(path, std::ios::app) << qv_json::to_compact(line) << '\n';
}

void answer(RestScript& script, const httplib::Request& request, httplib::Response& response) {
  std::optional<Answer> chosen;
  {
    const std::scoped_lock lock(script.mutex);
    journal(request);
    const auto found = script.answers.find(request.target);
    if (found != script.answers.end() && !found->second.empty()) {
      std::size_t& served = script.served[request.target];
      // With two answers, requests one, two and three see `served` at 0, 1 and 2 and get indexes
      // 0, 1 and 1. The check for an empty list above keeps `size() - 1` from wrapping.
      chosen = found->second[std::min(served, found->second.size() - 1)];
      ++served;
    }
  }
  if (!chosen) {
    response.status = 404;
    response.set_content("no script for " + request.target, "text/plain");
    return;
  }
  response.status = chosen->status;
  if (!chosen->chunks) {
    response.set_content(chosen->body, chosen->content_type);
    return;
  }
  // httplib calls the provider after this function has returned, so the lambda owns a copy of the
  // chunks. One call writes them all, and done() ends the body.
  response.set_chunked_content_provider(
      chosen->content_type, [chunks = *chosen->chunks](std::size_t, httplib::DataSink& sink) {
        for (const std::string& chunk : chunks)
          sink.write(chunk.data(), chunk.size());
        sink.done();
        return true;
      });
}

}  // namespace

std::expected<std::uint16_t, qv_base::ErrorChain> start_rest_server(
    const qv_json::Value& script_value) {
  if (!script_value.is_object())
    return std::unexpected(qv_base::ErrorChain("the rest script is not an object"));
  auto script = std::make_shared<RestScript>();
  for (const auto& member : script_value.as_object()) {
    std::vector<Answer> answers;
    for (const auto& value : member.value.as_array()) {
      auto parsed = parse_answer(member.key, value);
      if (!parsed)
        return std::unexpected(parsed.error());
      answers.push_back(*std::move(parsed));
    }
    script->answers.emplace(member.key, std::move(answers));
  }
  auto server = std::make_shared<httplib::Server>();
  const auto handler = [script](const httplib::Request& request, httplib::Response& response) {
    answer(*script, request, response);
  };
  server->Get(".*", handler);
  const int port = server->bind_to_any_port("127.0.0.1");
  if (port <= 0)
    return std::unexpected(qv_base::ErrorChain("cannot bind the REST endpoint on 127.0.0.1"));
  // The thread shares ownership of the server, and through its handler of the script, so both
  // outlive this call.
  std::thread([server] { server->listen_after_bind(); }).detach();
  return static_cast<std::uint16_t>(port);
}

}  // namespace qv_server::fake_daemon
