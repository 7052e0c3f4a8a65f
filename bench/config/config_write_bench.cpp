// Saving the always-on voice choice sets one boolean in the user's commented
// configuration file. The benchmark runs `write_config_key` on a 200-line
// file and reports `x_plain_replace`: how many times longer it takes than
// writing the same bytes to a temporary file, flushing it, renaming it over
// the file and flushing the directory, measured in the same run. Both pay
// the same two flushes, so the ratio is the cost of the lock, the edit and
// the compare-and-swap.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <toml++/toml.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "config_core/writer/write_key.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string commented_file() {
  std::string text = "# Quorvel user configuration\n\n[background]\n";
  text += "# Listen for the wake word without a shortcut.\nalways-on-voice = false\n";
  for (int line = 0; text.size() < 200 * 28; ++line) {
    if (line % 20 == 0)
      text += "\n[section" + std::to_string(line) + "]  # a section of its own\n";
    text += "key" + std::to_string(line) + " = \"value " + std::to_string(line) + "\"  # note\n";
  }
  return text;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void plain_replace(const std::filesystem::path& directory, const std::filesystem::path& target,
                   const std::string& bytes) {
  const std::filesystem::path temporary = directory / ".plain.tmp";
  const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (::write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    std::abort();
  ::fsync(file);
  ::close(file);
  ::rename(temporary.c_str(), target.c_str());
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(dir);
  ::close(dir);
}

void BM_WriteOneBooleanIntoCommentedFile(benchmark::State& state) {
  qv_testkit::TempDir dir("qv-config-write-bench");
  const std::filesystem::path config = dir.path() / "config.toml";
  const std::filesystem::path plain = dir.path() / "plain.toml";
  std::ofstream(config) << commented_file();
  bool voice = false;
  double plain_seconds = 0;
  double write_seconds = 0;
  for (auto _ : state) {
    voice = !voice;
    const auto write_start = Clock::now();
    const auto written = config_core::writer::write_config_key(config, "background.always-on-voice",
                                                               toml::value<bool>(voice));
    const double pass = std::chrono::duration<double>(Clock::now() - write_start).count();
    if (!written) {
      state.SkipWithError(written.error().c_str());
      return;
    }
    write_seconds += pass;
    state.SetIterationTime(pass);

    state.PauseTiming();
    const std::string bytes = read_file(config);
    state.ResumeTiming();
    const auto plain_start = Clock::now();
    plain_replace(dir.path(), plain, bytes);
    plain_seconds += std::chrono::duration<double>(Clock::now() - plain_start).count();
  }
  state.counters["x_plain_replace"] = write_seconds / plain_seconds;
}

BENCHMARK(BM_WriteOneBooleanIntoCommentedFile)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
