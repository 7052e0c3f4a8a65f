// The daemon client reads every pushed event on its reader thread, so the
// strict reader should cost no more than about twice a plain parse of the
// same text. Each iteration reads one realistic mixed stream both ways; the
// counters report events per second and the ratio of the two times.

#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "qv_domain_types/session_event.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The result carries its own JSON quotes, so callers splice it in bare. Starting minutes, seconds
// and fraction at 10, 10 and 100000 keeps their widths fixed without zero padding: i = 57 gives
// 10:17:18.100057.
std::string ts(int i) {
  return "\"2025-03-01T10:" + std::to_string(10 + i % 50) + ":" + std::to_string(10 + i % 49) +
         "." + std::to_string(100000 + i) + "Z\"";
}

// Takes the generator by reference, so each call moves it on and later events get different text.
// A count of zero gives an empty string.
std::string words(std::mt19937& rng, std::size_t count) {
  // Entries are already escaped for JSON, so the joined text can go straight between quotes. The
  // quoted word and the line break make a reader unescape, and the accented one is multi-byte
  // UTF-8.
  static const std::vector<std::string> kWords = {
      "the", "agent",  "reads",          "src/main.cpp", "and",    "updates", "tests",
      "for", "parser", "\\\"quoted\\\"", "line\\n",      "résumé", "build",   "passes"};
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0)
      out.push_back(' ');
    out += kWords[rng() % kWords.size()];
  }
  return out;
}

// A stream shaped like a coding session: mostly messages and tool traffic,
// some command output, token accounting and the occasional nested event.
std::vector<std::string> mixed_stream() {
  // The fixed seed makes every run of the same build read the same stream, so its figures can be
  // compared.
  std::mt19937 rng(42);
  std::vector<std::string> events;
  for (int i = 0; i < 1000; ++i) {
    // The last digit of i picks the kind: 200 agent messages and 100 of each of the other eight.
    switch (i % 10) {
      case 0:
      case 1:
        events.push_back(R"({"type":"agent_message","message_id":"m)" + std::to_string(i) +
                         R"(","content":")" + words(rng, 40) +
                         R"(","is_thinking":false,"pty_byte_offset":)" + std::to_string(i * 97) +
                         R"(,"ts":)" + ts(i) + "}");
        break;
      case 2:
        events.push_back(
            R"({"type":"tool_use","tool_name":"edit_file","tool_args":{"path":"src/)" +
            std::to_string(i) + R"(.cpp","old":")" + words(rng, 12) + R"(","new":")" +
            words(rng, 12) +
            R"(","options":{"dry_run":false,"lines":[1,2,3]}},"tool_execution_id":"x)" +
            std::to_string(i) + R"(","status":"started","ts":)" + ts(i) + "}");
        break;
      case 3:
        events.push_back(R"({"type":"tool_result","tool_name":"edit_file","tool_output":")" +
                         words(rng, 150) + R"(","tool_execution_id":"x)" + std::to_string(i) +
                         R"(","status":"completed","ts":)" + ts(i) + "}");
        break;
      // The braces give data its own scope; without them the later case labels would jump past its
      // initialization, which does not compile.
      case 4: {
        std::string data;
        // Values stay in byte range by wrapping: i = 204 writes 204 to 255, then 0 to 11.
        for (int b = 0; b < 64; ++b)
          data += (b ? "," : "") + std::to_string((i + b) % 256);
        events.push_back(R"({"type":"command_chunk","execution_id":"e)" + std::to_string(i) +
                         R"(","data":[)" + data + R"(],"is_stderr":false,"ts":)" + ts(i) + "}");
        break;
      }
      case 5:
        events.push_back(
            R"({"type":"llm_request","model":"claude-fable-5-1","message_count":12,"response_summary":")" +
            words(rng, 20) +
            R"(","has_tool_calls":true,"usage":{"source":"provider_reported","input_tokens":1200,"output_tokens":340,"total_tokens":1540,"cache_read_input_tokens":800,"modality_details":[{"phase":"input","modality":"text","tokens":1200}],"raw_provider_usage_json":"{\"input_tokens\":1200}"},"serving_credential_account":"work","is_session_tied":false,"ts":)" +
            ts(i) + "}");
        break;
      case 6:
        // The id is present but null, which a reader meets differently from a missing key.
        events.push_back(R"({"type":"log","level":"debug","message":")" + words(rng, 10) +
                         R"(","tool_execution_id":null,"ts":)" + ts(i) + "}");
        break;
      case 7:
        events.push_back(R"({"type":"file_edit","file_path":"src/lib/)" + std::to_string(i) +
                         R"(.rs","lines_added":12,"lines_removed":3,"description":")" +
                         words(rng, 6) + R"(","ts":)" + ts(i) + "}");
        break;
      case 8:
        // The last entry leaves out its priority, so the stream holds both forms.
        events.push_back(
            R"({"type":"plan","entries":[{"content":"read the code","priority":1,"status":"completed"},{"content":"write tests","priority":2,"status":"in_progress"},{"content":"refactor","status":"pending"}],"is_update":true,"ts":)" +
            ts(i) + "}");
        break;
      case 9:
        events.push_back(
            R"({"type":"sub_agent","sub_agent_id":"sa)" + std::to_string(i) +
            R"(","parent_session_id":"s1","event":{"type":"status","status":"running","ts":)" +
            ts(i) + R"(},"ts":)" + ts(i) + "}");
        break;
    }
  }
  return events;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The stream is built once, before timing starts. Both passes run in every iteration, so a slow
// spell on the machine tends to touch both.
void BM_SessionEventStream(benchmark::State& state) {
  const std::vector<std::string> stream = mixed_stream();
  Clock::duration strict{};
  Clock::duration plain{};
  for (auto _ : state) {
    const auto start = Clock::now();
    for (const std::string& text : stream) {
      // The event is destroyed at the end of each turn, so freeing it counts in the strict time,
      // as freeing the document does in the plain time.
      auto event = qv_domain_types::session_event::read_session_event(text);
      // SkipWithError marks the run as failed but does not leave the loop; the current iteration
      // still finishes.
      if (!event)
        state.SkipWithError(event.error().to_string().c_str());
      benchmark::DoNotOptimize(event);
    }
    const auto middle = Clock::now();
    for (const std::string& text : stream) {
      auto document = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(document);
    }
    const auto end = Clock::now();
    strict += middle - start;
    plain += end - middle;
  }
  // Both rates share this count: 10 iterations make 10,000 events, so 0.1 s strict against 0.05 s
  // plain gives 100,000 and 200,000 per second, and a ratio of 2.
  const double events =
      static_cast<double>(stream.size()) * static_cast<double>(state.iterations());
  state.counters["strict_events_per_s"] = events / seconds(strict);
  state.counters["plain_parse_events_per_s"] = events / seconds(plain);
  state.counters["strict_over_plain_time"] = seconds(strict) / seconds(plain);
}
// The reported time per iteration covers both passes together; only the counters tell them apart.
BENCHMARK(BM_SessionEventStream)->Unit(benchmark::kMillisecond);

}  // namespace
