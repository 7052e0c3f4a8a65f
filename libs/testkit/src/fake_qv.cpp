#include "qv_testkit/fake_qv.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "qv_json/read.hpp"
#include "qv_json/write.hpp"

namespace qv_testkit {

qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   FakeQvCall& out);

namespace {

constexpr qv_json::FieldSpec<FakeQvCall> kCallFields[] = {
    qv_json::field<&FakeQvCall::arguments>("argv"), qv_json::field<&FakeQvCall::samples>("samples"),
    qv_json::field<&FakeQvCall::peak>("peak"), qv_json::field<&FakeQvCall::unix_ms>("unix_ms")};
constexpr qv_json::RecordSpec<FakeQvCall> kCall{"struct FakeQvCall", kCallFields};

std::string script_of(std::initializer_list<FakeQvAnswer> answers) {
  qv_json::Array entries;
  for (const FakeQvAnswer& answer : answers) {
    qv_json::Object entry;
    // An unset limit leaves the key out, which keeps it distinct from a limit of 0.
    if (answer.up_to_samples)
      entry.push_back({"up_to_samples", qv_json::Value(*answer.up_to_samples)});
    entry.push_back({"transcript", qv_json::Value(answer.transcript)});
    entry.push_back({"status", qv_json::Value(answer.status)});
    entry.push_back({"stderr", qv_json::Value(answer.standard_error)});
    entry.push_back({"delay_ms", qv_json::Value(answer.delay_ms)});
    entry.push_back({"signal", qv_json::Value(answer.signal)});
    entries.emplace_back(std::move(entry));
  }
  qv_json::Object script;
  script.push_back({"answers", qv_json::Value(std::move(entries))});
  return qv_json::to_compact(qv_json::Value(std::move(script)));
}

// A single-quoted shell word; the scratch paths never hold a quote.
std::string shell_word(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

}  // namespace

qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   FakeQvCall& out) {
  return qv_json::read_record(reader, value, kCall, out);
}

FakeQv::FakeQv(std::initializer_list<FakeQvAnswer> answers) {
  const std::filesystem::path bin = dir_.path() / "bin";
  std::filesystem::create_directory(bin);
  std::ofstream(dir_.path() / "script.json") << script_of(answers);
  program_ = bin / "qv";
  // exec puts the program in the shell's place, so its process id, exit status and death by signal
  // are what the caller sees; "$@" passes each argument on unsplit.
  std::ofstream(program_) << "#!/bin/sh\n"
                          << "QV_FAKE_QV_SCRIPT=" << shell_word(dir_.path() / "script.json")
                          << " QV_FAKE_QV_JOURNAL=" << shell_word(dir_.path() / "journal.jsonl")
                          << " exec " << shell_word(QV_FAKE_QV_PROGRAM) << " \"$@\"\n";
  // The stream above is a temporary, closed at the end of its statement; the owner's execute bit
  // is what lets the wrapper be started by path.
  std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
}

std::vector<FakeQvCall> FakeQv::calls() const {
  std::vector<FakeQvCall> calls;
  // With no journal there yet the stream fails to open, the loop never runs and the result is
  // empty.
  std::ifstream journal(dir_.path() / "journal.jsonl");
  for (std::string line; std::getline(journal, line);) {
    auto call = qv_json::read_text<FakeQvCall>(line);
    if (!call)
      throw std::runtime_error("unreadable fake qv journal line: " + call.error().to_string());
    calls.push_back(std::move(*call));
  }
  return calls;
}

}  // namespace qv_testkit
