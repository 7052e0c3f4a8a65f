// The snapshots daemon passes every formatted log record through
// redact_secret_tokens. Each benchmark redacts a stream of realistic records
// one by one, as the log writer does, and reports its throughput and
// `x_memcpy`: how many times longer it takes than copying the same records
// with memcpy, measured in the same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qv_rest_api_contract/redaction.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i)
    out += unit;
  return out;
}

// Records shaped like the daemon's own: timestamps, levels, targets, paths,
// dataset names, JSON fragments. With `secrets`, one record in ten carries a
// credential of one of the recognised forms.
std::vector<std::string> log_records(bool secrets) {
  const std::vector<std::string> credentials = {
      "sk-ant-" + repeat("Ab1", 10),
      "ghp_" + repeat("a1B", 12),
      "AKIA" + repeat("Q7", 8),
      "eyJ" + repeat("h", 20) + ".eyJ" + repeat("p", 30) + "." + repeat("s", 43),
      "qvat_" + repeat("k3y", 10),
      "xoxb-" + repeat("12-ab", 6),
  };
  std::mt19937 rng(7);
  std::vector<std::string> records;
  for (int i = 0; i < 2000; ++i) {
    std::string record = "2026-12-13T07:" + std::to_string(10 + i % 50) + ":" +
                         std::to_string(10 + i % 49) + ".123456Z  INFO qv_fs_snapshots_daemon::";
    switch (i % 4) {
      case 0:
        record += "server: request received peer_uid=501 kind=\"ZfsSnapshot\" dataset=\"pool/qv/" +
                  std::to_string(rng() % 1000) + "\"";
        break;
      case 1:
        record += "fuse: mounted host path=\"/Users/dev/src/project-" + std::to_string(i) +
                  "\" mountpoint=\"/tmp/quorvelfs-fuse/m" + std::to_string(i) + "\"";
        break;
      case 2:
        record += "sandbox: launch argv=[\"/usr/bin/env\", \"bash\", \"-lc\", \"make test\"] " +
                  std::string("env_count=42 session_socket=\"/tmp/qv/s-") + std::to_string(i) +
                  ".sock\"";
        break;
      default:
        record += "elevated: run finished exit_code=0 duration=0.5s stdout_bytes=" +
                  std::to_string(rng() % 100000);
        break;
    }
    if (secrets && i % 10 == 0) {
      record += " token=" + credentials[static_cast<std::size_t>(i / 10) % credentials.size()];
    }
    record += '\n';
    records.push_back(std::move(record));
  }
  return records;
}

// Seconds of one pass over `records` with memcpy into a reused buffer.
double memcpy_pass_seconds(const std::vector<std::string>& records, std::vector<char>& buffer) {
  const auto start = Clock::now();
  for (const std::string& record : records) {
    if (record.size() > buffer.size())
      buffer.resize(record.size());
    std::memcpy(buffer.data(), record.data(), record.size());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each iteration times one memcpy pass and one redaction pass back to back, so
// both sides see the same caches, frequency and neighbours; the reported time is
// the redaction pass alone.
void redact_stream(benchmark::State& state, bool secrets) {
  const std::vector<std::string> records = log_records(secrets);
  std::size_t bytes = 0;
  for (const std::string& record : records)
    bytes += record.size();
  std::vector<char> buffer(4096);

  std::size_t redacted = 0;
  double memcpy_seconds = 0;
  double redact_seconds = 0;
  for (auto _ : state) {
    memcpy_seconds += memcpy_pass_seconds(records, buffer);
    const auto start = Clock::now();
    for (const std::string& record : records) {
      auto result = qv_rest_api_contract::redaction::redact_secret_tokens(record);
      redacted += result.has_value();
      benchmark::DoNotOptimize(result);
    }
    const double pass = std::chrono::duration<double>(Clock::now() - start).count();
    redact_seconds += pass;
    state.SetIterationTime(pass);
  }

  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["records_redacted"] =
      static_cast<double>(redacted) / static_cast<double>(state.iterations());
  state.counters["x_memcpy"] = redact_seconds / memcpy_seconds;
}

void BM_RedactCleanRecords(benchmark::State& state) {
  redact_stream(state, false);
}
void BM_RedactRecordsWithSecrets(benchmark::State& state) {
  redact_stream(state, true);
}

BENCHMARK(BM_RedactCleanRecords)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedactRecordsWithSecrets)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
