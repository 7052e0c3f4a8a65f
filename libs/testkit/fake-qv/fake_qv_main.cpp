// A stand-in for the `qv` command-line tool in tests of the voice hand-off
// and of the daemon start:
//
//   qv task create --voice-prompt-file P [--voice-required-leader L] [--print-voice-prompt]
//   qv --log-file L daemon serve --daemon-child
//
// The second is journaled and then becomes the fake unified daemon
// (qv_fake_unified_daemon, whose environment knobs apply) with the same
// arguments, in the same process, as the real tool becomes the daemon.
//
// It insists on what the real tool is promised: standard input on the null
// device and P a 16 kHz mono 16-bit WAV file; anything else is "Error: ..."
// on standard error and status 2. It then answers from the JSON script named
// by $QV_FAKE_QV_SCRIPT, by P's length in samples (the first answer whose
// "up_to_samples" is absent or not below it):
//
//   {"answers": [{"up_to_samples": 8000, "transcript": "open the launcher",
//                 "status": 0, "stderr": "", "delay_ms": 0, "signal": 0}]}
//
// after "delay_ms" it writes "stderr", prints the transcript when asked to,
// kills itself with "signal" if one is given, and exits with "status"; with
// a leader phrase, a transcript that does not start with it turns status 0
// into 1. Each call is journaled, as one JSON line appended to the file named
// by $QV_FAKE_QV_JOURNAL: its arguments, P's length and peak, and the time.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv_json/read.hpp"
#include "qv_json/write.hpp"
#include "qv_platform/wav_reader.hpp"

namespace {

constexpr int kUsageStatus = 2;

struct Answer {
  std::optional<std::uint64_t> up_to_samples;
  std::string transcript;
  int status = 0;
  std::string standard_error;
  std::uint64_t delay_ms = 0;
  int signal = 0;
};

struct Script {
  std::vector<Answer> answers;
};

constexpr qv_json::FieldSpec<Answer> kAnswerFields[] = {
    qv_json::field<&Answer::up_to_samples>("up_to_samples"),
    qv_json::defaulted_field<&Answer::transcript>("transcript"),
    qv_json::defaulted_field<&Answer::status>("status"),
    qv_json::defaulted_field<&Answer::standard_error>("stderr"),
    qv_json::defaulted_field<&Answer::delay_ms>("delay_ms"),
    qv_json::defaulted_field<&Answer::signal>("signal")};
constexpr qv_json::RecordSpec<Answer> kAnswer{"struct Answer", kAnswerFields};

qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   Answer& out) {
  return qv_json::read_record(reader, value, kAnswer, out);
}

constexpr qv_json::FieldSpec<Script> kScriptFields[] = {
    qv_json::defaulted_field<&Script::answers>("answers")};
constexpr qv_json::RecordSpec<Script> kScript{"struct Script", kScriptFields};

qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   Script& out) {
  return qv_json::read_record(reader, value, kScript, out);
}

[[noreturn]] void refuse(const std::string& reason) {
  std::cerr << "Error: " << reason << '\n';
  std::exit(kUsageStatus);
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool stdin_is_the_null_device() {
  struct stat in {};
  struct stat null {};
  return ::fstat(STDIN_FILENO, &in) == 0 && ::stat("/dev/null", &null) == 0 &&
         S_ISCHR(in.st_mode) && in.st_rdev == null.st_rdev;
}

struct Recording {
  std::uint64_t samples = 0;
  int peak = 0;
};

std::expected<Recording, std::string> read_recording(const std::string& path) {
  const auto text = read_file(path);
  if (!text)
    return std::unexpected("cannot read the voice prompt file " + path);
  const std::vector<std::uint8_t> bytes(text->begin(), text->end());
  const auto header = qv_platform::wav::read_header(bytes);
  if (!header || header->sample_type != qv_platform::wav::SampleType::Integer ||
      header->sample_rate != 16000 || header->channels != 1 || header->bits_per_sample != 16) {
    return std::unexpected(path + " is not a 16 kHz mono 16-bit WAV file");
  }
  const auto samples = qv_platform::wav::read_i16_samples(bytes, *header);
  if (!samples)
    return std::unexpected(path + " cannot be read: " + samples.error().text());
  Recording recording{samples->size(), 0};
  for (const std::int16_t sample : *samples)
    recording.peak = std::max(recording.peak, std::abs(int{sample}));
  return recording;
}

void journal(const std::vector<std::string>& argv, const std::optional<Recording>& recording) {
  const char* path = std::getenv("QV_FAKE_QV_JOURNAL");
  if (path == nullptr)
    return;
  qv_json::Array arguments;
  for (const std::string& argument : argv)
    arguments.emplace_back(argument);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  qv_json::Object entry;
  entry.push_back({"argv", std::move(arguments)});
  entry.push_back({"samples", recording ? qv_json::Value(recording->samples) : qv_json::Value()});
  entry.push_back({"peak", recording ? qv_json::Value(recording->peak) : qv_json::Value()});
  entry.push_back(
      {"unix_ms", qv_json::Value(static_cast<std::int64_t>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(now).count()))});
  std::ofstream(path, std::ios::app)
      << qv_json::to_compact(qv_json::Value(std::move(entry))) << '\n';
}

bool is_daemon_command_line(const std::vector<std::string>& arguments) {
  return arguments.size() == 5 && arguments[0] == "--log-file" && arguments[2] == "daemon" &&
         arguments[3] == "serve" && arguments[4] == "--daemon-child";
}

[[noreturn]] void become_the_daemon(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string program = QV_FAKE_UNIFIED_DAEMON;
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  refuse("cannot run the fake unified daemon " + program + ": " + std::strerror(errno));
}

Answer answer_for(std::uint64_t samples) {
  const char* path = std::getenv("QV_FAKE_QV_SCRIPT");
  if (path == nullptr)
    return {};
  const auto text = read_file(path);
  if (!text)
    refuse(std::string("cannot read the script ") + path);
  const auto script = qv_json::read_text<Script>(*text);
  if (!script)
    refuse(std::string("bad script ") + path + ": " + script.error().to_string());
  for (const Answer& answer : script->answers) {
    if (!answer.up_to_samples || *answer.up_to_samples >= samples)
      return answer;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::optional<std::string> prompt_file;
  std::optional<std::string> leader;
  bool print_prompt = false;
  if (is_daemon_command_line(arguments)) {
    journal(arguments, std::nullopt);
    become_the_daemon(arguments);
  }
  if (arguments.size() < 4 || arguments[0] != "task" || arguments[1] != "create" ||
      arguments[2] != "--voice-prompt-file") {
    journal(arguments, std::nullopt);
    refuse(
        "usage: qv task create --voice-prompt-file <wav> [--voice-required-leader <phrase>] "
        "[--print-voice-prompt]");
  }
  prompt_file = arguments[3];
  for (std::size_t at = 4; at < arguments.size(); ++at) {
    if (arguments[at] == "--print-voice-prompt") {
      print_prompt = true;
    } else if (arguments[at] == "--voice-required-leader" && at + 1 < arguments.size()) {
      leader = arguments[++at];
    } else {
      journal(arguments, std::nullopt);
      refuse("unexpected argument " + arguments[at]);
    }
  }
  if (!stdin_is_the_null_device()) {
    journal(arguments, std::nullopt);
    refuse("standard input is not the null device");
  }

  const auto recording = read_recording(*prompt_file);
  journal(arguments, recording ? std::optional(*recording) : std::nullopt);
  if (!recording)
    refuse(recording.error());
  const Answer answer = answer_for(recording->samples);

  std::this_thread::sleep_for(std::chrono::milliseconds(answer.delay_ms));
  std::cerr << answer.standard_error << std::flush;
  if (print_prompt)
    std::cout << answer.transcript << std::flush;
  if (answer.signal != 0) {
    std::signal(answer.signal, SIG_DFL);
    std::raise(answer.signal);
  }
  if (answer.status != 0)
    return answer.status;
  if (leader && !answer.transcript.starts_with(*leader))
    return 1;
  return 0;
}
