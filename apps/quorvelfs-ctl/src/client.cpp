#include "quorvelfs_ctl/client.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "quorvelfs_ctl/command_line.hpp"
#include "quorvelfs_ctl/control_channel.hpp"
#include "quorvelfs_proto/request.hpp"
#include "quorvelfs_proto/response.hpp"

namespace quorvelfs_ctl {
namespace {

namespace messages = quorvelfs_proto::messages;
namespace request = messages::request;
namespace response = messages::response;

constexpr std::string_view kProgram = "quorvelfs-ctl";
// The client tag of every request; the volume reads it and ignores it.
constexpr std::string_view kClientTag = "quorvelfs-ctl";

qv_ssz::Bytes bytes(std::string_view text) {
  return qv_ssz::bytes_of(text);
}

std::optional<qv_ssz::Bytes> optional_bytes(const std::optional<std::string>& text) {
  return text ? std::optional(bytes(std::string_view(*text))) : std::nullopt;
}

std::string text(const qv_ssz::Bytes& value) {
  return std::string(qv_ssz::as_text(value));
}

std::string text_or_dash(const std::optional<qv_ssz::Bytes>& value) {
  return value && !value->empty() ? text(*value) : "-";
}

messages::Request request_for(const Command& command) {
  struct Build {
    messages::Request operator()(const SnapshotCreate& c) const {
      return request::SnapshotCreate{
          {.tag = bytes(kClientTag),
           .payload = {.name = optional_bytes(c.name), .branch_id = optional_bytes(c.branch)}}};
    }
    messages::Request operator()(const SnapshotList&) const {
      return request::SnapshotList{bytes(kClientTag)};
    }
    messages::Request operator()(const BranchCreate& c) const {
      return request::BranchCreate{{.tag = bytes(kClientTag),
                                    .payload = {.snapshot_id = bytes(std::string_view(c.snapshot)),
                                                .name = optional_bytes(c.name)}}};
    }
    messages::Request operator()(const BranchList&) const {
      return request::BranchList{bytes(kClientTag)};
    }
    messages::Request operator()(const BranchDelete& c) const {
      return request::BranchDelete{
          {.tag = bytes(kClientTag),
           .payload = {.text_a = bytes(std::string_view(c.branch)), .flag = c.force}}};
    }
  };
  return std::visit(Build{}, command);
}

// Prints the records of a successful answer; false for an answer of another
// kind.
bool print_answer(const messages::Response& answer, std::ostream& out) {
  if (const auto* created = answer.get_if<response::SnapshotCreate>()) {
    out << text(created->value.snapshot.id) << '\t' << text_or_dash(created->value.snapshot.name)
        << '\n';
  } else if (const auto* snapshots = answer.get_if<response::SnapshotList>()) {
    for (const messages::SnapshotEntry& snapshot : snapshots->value.snapshots)
      out << text(snapshot.id) << '\t' << text_or_dash(snapshot.name) << '\n';
  } else if (const auto* branch = answer.get_if<response::BranchCreate>()) {
    out << text(branch->value.branch.id) << '\t' << text_or_dash(branch->value.branch.name) << '\n';
  } else if (const auto* branches = answer.get_if<response::BranchList>()) {
    for (const messages::BranchEntry& entry : branches->value.branches)
      out << text(entry.id) << '\t' << text_or_dash(entry.name) << '\t'
          << text_or_dash(entry.parent_snapshot) << '\n';
  } else if (const auto* deleted = answer.get_if<response::BranchDelete>()) {
    out << text(deleted->value.branch_id) << '\t' << deleted->value.reclaimed_bytes
        << " bytes reclaimed\n";
  } else {
    return false;
  }
  return true;
}

}  // namespace

int run(int argc, char** argv, std::ostream& out, std::ostream& err, qv_platform::HostCalls& host) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  for (const std::string_view argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      out << usage();
      return 0;
    }
  }
  const auto invocation = parse_command_line(arguments);
  if (!invocation) {
    err << kProgram << ": " << invocation.error().with_causes() << '\n' << usage();
    return 2;
  }
  const messages::Request asked = request_for(invocation->command);
  const qv_ssz::Bytes encoded = qv_ssz::encode(asked);
  const auto answered =
      exchange(host, invocation->mount, invocation->channel,
               std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
  if (!answered) {
    err << kProgram << ": " << answered.error().with_causes() << '\n';
    return 1;
  }
  const qv_ssz::Bytes answer_bytes(answered->begin(), answered->end());
  const auto answer = qv_ssz::decode<messages::Response>(answer_bytes);
  if (!answer) {
    err << kProgram << ": the volume's response does not decode: " << answer.error() << '\n';
    return 1;
  }
  if (const auto* refused = answer->get_if<response::Error>()) {
    err << kProgram << ": " << text(refused->value.message);
    if (refused->value.code)
      err << " (code " << *refused->value.code << ")";
    err << '\n';
    return 1;
  }
  // Each of these requests is answered by the response of its own selector.
  if (answer->selector() != asked.selector() || !print_answer(*answer, out)) {
    err << kProgram << ": the volume answered " << answer->name() << " to this request\n";
    return 1;
  }
  return 0;
}

}  // namespace quorvelfs_ctl
