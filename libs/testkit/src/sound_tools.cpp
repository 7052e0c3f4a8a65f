/*
 * Runs command-line sound tools for tests and brings their output and files into memory. A spoken
 * phrase is synthesised once into phrase.wav when its object is built, and sox then derives each
 * requested variant from that file. A tool that fails is recorded as a failure of the running test
 * instead of being thrown, so the caller carries on and may get empty data.
 */
#include "qv_testkit/sound_tools.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "qv_base/read_all.hpp"
#include "qv_proc_contain/command.hpp"
#include "qv_testkit/skip.hpp"

namespace qv_testkit {

std::optional<std::string> missing_sound_tools() {
  for (const char* tool : {"sox", "espeak-ng"}) {
    if (!find_program(tool))
      return std::string(tool) + " is not installed (scripts/setup-deps.sh installs it)";
  }
  return std::nullopt;
}

// argv[0] names the program and the rest are its arguments; an empty argv makes at(0) throw.
std::optional<std::string> run_tool(const std::vector<std::string>& argv) {
  qv_proc_contain::Command command(argv.at(0));
  command.args({argv.begin() + 1, argv.end()})
      .set_stdin(qv_proc_contain::Stdio::Null)
      .set_stdout(qv_proc_contain::Stdio::Piped);
  auto child = command.spawn();
  if (!child) {
    ADD_FAILURE() << argv[0] << " did not start: " << child.error().message();
    return std::nullopt;
  }
  // Read to the end before waiting: a child that fills the pipe blocks until someone reads, and
  // would then never exit.
  const std::string out = qv_base::read_all(child->stdout_pipe().get()).value_or("");
  const auto status = child->wait();
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    ADD_FAILURE() << argv[0] << " failed; its output: " << out;
    return std::nullopt;
  }
  return out;
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<float> floats_of_raw(std::span<const std::uint8_t> raw) {
  // The division rounds down, so 10 bytes give 2 floats and the last 2 bytes are dropped. The
  // bytes are copied because `raw` need not be aligned for float.
  std::vector<float> values(raw.size() / sizeof(float));
  std::memcpy(values.data(), raw.data(), values.size() * sizeof(float));
  return values;
}

SpokenPhrase::SpokenPhrase() {
  (void)run_tool({"espeak-ng", "-w", (dir() / "phrase.wav").string(), "open the launcher"});
}

// sox takes format options just before the file they describe and effects after the output file,
// which fixes the order in which argv is built.
std::vector<std::uint8_t> SpokenPhrase::shaped(const std::string& name,
                                               const std::vector<std::string>& format,
                                               const std::vector<std::string>& effects) {
  std::vector<std::string> argv = {"sox", (dir() / "phrase.wav").string()};
  argv.insert(argv.end(), format.begin(), format.end());
  argv.push_back((dir() / name).string());
  argv.insert(argv.end(), effects.begin(), effects.end());
  (void)run_tool(argv);
  return read_bytes(dir() / name);
}

}  // namespace qv_testkit
