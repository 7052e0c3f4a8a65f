#include "quorvelfs_ctl/client.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvelfs_ctl/command_line.hpp"
#include "quorvelfs_ctl/control_channel.hpp"
#include "quorvelfs_ctl/listing_field.hpp"
#include "quorvelfs_proto/request.hpp"
#include "quorvelfs_proto/response.hpp"
#include "qv_base/quoted.hpp"
#include "qv_ssz/decode_error.hpp"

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

// An id the volume made: plain hexadecimal, or "-" where there is none.
std::string id_or_dash(const std::optional<qv_ssz::Bytes>& value) {
  return value && !value->empty() ? text(*value) : "-";
}

std::string name_of(const std::optional<qv_ssz::Bytes>& value) {
  return value ? name_field(qv_ssz::as_text(*value)) : name_field(std::nullopt);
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

// The command as a refusal names it: its word and the id it was given, so
// that "NotFound" says which branch or snapshot was not found.
std::string what_was_asked(const Command& command) {
  struct Describe {
    std::string operator()(const SnapshotCreate& c) const {
      return c.branch ? "snapshot-create --branch " + qv_base::quoted(*c.branch)
                      : "snapshot-create";
    }
    std::string operator()(const SnapshotList&) const { return "snapshot-list"; }
    std::string operator()(const BranchCreate& c) const {
      return "branch-create " + qv_base::quoted(c.snapshot);
    }
    std::string operator()(const BranchList&) const { return "branch-list"; }
    std::string operator()(const BranchDelete& c) const {
      return "branch-delete " + qv_base::quoted(c.branch);
    }
  };
  return std::visit(Describe{}, command);
}

// The volume's codes that say, for a given command, why it was refused;
// its message alone names only the kind of the engine's error.
constexpr std::uint32_t kRefusedNotPermitted = 1;
constexpr std::uint32_t kRefusedNotFound = 2;

constexpr std::uint32_t kRefusedInvalidArgument = 22;

// The two kinds of id the volume reads, and how each is written.
struct IdForm {
  std::string_view kind;
  std::size_t digits;
};
constexpr IdForm kBranchId{"branch ID", 16};
constexpr IdForm kSnapshotId{"snapshot ID", 32};

bool written_as(std::string_view text, IdForm form) {
  return text.size() == form.digits && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Why an id was refused as invalid, when it is not written as one: the
// volume's own text says which kind it wanted (or, for a snapshot's branch,
// only "InvalidArgument"), not what the kind looks like.
std::optional<std::string> malformed(std::string_view text, IdForm form) {
  if (written_as(text, form))
    return std::nullopt;
  return "not a " + std::string(form.kind) + "; one is " + std::to_string(form.digits) +
         " lowercase hexadecimal digits";
}

// Why the volume refused `command` with `code`, in words, where the code
// tells; nothing where it does not. An id the volume did not find was read
// as an id, so it is plain hexadecimal.
std::optional<std::string> refusal_reason(const Command& command, std::uint32_t code) {
  struct Explain {
    std::uint32_t code;
    std::optional<std::string> operator()(const SnapshotCreate& c) const {
      if (code == kRefusedNotFound && c.branch)
        return "no branch " + *c.branch;
      if (code == kRefusedInvalidArgument && c.branch)
        return malformed(*c.branch, kBranchId);
      return std::nullopt;
    }
    std::optional<std::string> operator()(const BranchCreate& c) const {
      if (code == kRefusedNotFound)
        return "no snapshot " + c.snapshot;
      if (code == kRefusedInvalidArgument)
        return malformed(c.snapshot, kSnapshotId);
      return std::nullopt;
    }
    std::optional<std::string> operator()(const BranchDelete& c) const {
      // Every process bound to no branch works in the default one.
      if (code == kRefusedNotPermitted)
        return "the default branch cannot be deleted";
      if (code == kRefusedNotFound)
        return "no branch " + c.branch;
      if (code == kRefusedInvalidArgument)
        return malformed(c.branch, kBranchId);
      return std::nullopt;
    }
    std::optional<std::string> operator()(const SnapshotList&) const { return std::nullopt; }
    std::optional<std::string> operator()(const BranchList&) const { return std::nullopt; }
  };
  return std::visit(Explain{code}, command);
}

// The records of a successful answer; nothing for an answer of another
// kind.
std::optional<std::string> records_of(const messages::Response& answer) {
  std::string out;
  if (const auto* created = answer.get_if<response::SnapshotCreate>()) {
    out += text(created->value.snapshot.id) + '\t' + name_of(created->value.snapshot.name) + '\n';
  } else if (const auto* snapshots = answer.get_if<response::SnapshotList>()) {
    for (const messages::SnapshotEntry& snapshot : snapshots->value.snapshots)
      out += text(snapshot.id) + '\t' + name_of(snapshot.name) + '\n';
  } else if (const auto* branch = answer.get_if<response::BranchCreate>()) {
    out += text(branch->value.branch.id) + '\t' + name_of(branch->value.branch.name) + '\n';
  } else if (const auto* branches = answer.get_if<response::BranchList>()) {
    for (const messages::BranchEntry& entry : branches->value.branches)
      out += text(entry.id) + '\t' + name_of(entry.name) + '\t' +
             id_or_dash(entry.parent_snapshot) + '\n';
  } else if (const auto* deleted = answer.get_if<response::BranchDelete>()) {
    out += text(deleted->value.branch_id) + '\t' + std::to_string(deleted->value.reclaimed_bytes) +
           " bytes reclaimed\n";
  } else {
    return std::nullopt;
  }
  return out;
}

Outcome refusal(int status, std::string_view message) {
  return {.status = status, .out = {}, .err = std::string(kProgram) + ": " + std::string(message)};
}

}  // namespace

Outcome answer(std::span<const std::string_view> arguments, qv_platform::HostCalls& host) {
  for (const std::string_view argument : arguments) {
    if (argument == "--help" || argument == "-h")
      return {.status = 0, .out = usage(), .err = {}};
  }
  const auto invocation = parse_command_line(arguments);
  if (!invocation)
    return refusal(2, invocation.error().with_causes() + '\n' + usage());
  const messages::Request asked = request_for(invocation->command);
  const qv_ssz::Bytes encoded = qv_ssz::encode(asked);
  const auto answered =
      exchange(host, invocation->mount, invocation->channel,
               std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
  if (!answered)
    return refusal(1, answered.error().with_causes() + '\n');
  const qv_ssz::Bytes answer_bytes(answered->begin(), answered->end());
  const auto decoded = qv_ssz::decode<messages::Response>(answer_bytes);
  if (!decoded)
    return refusal(
        1, "the volume's response does not decode: " + qv_ssz::to_string(decoded.error()) + '\n');
  if (const auto* refused = decoded->get_if<response::Error>()) {
    const std::optional<std::uint32_t> code = refused->value.code;
    const std::optional<std::string> reason =
        code ? refusal_reason(invocation->command, *code) : std::nullopt;
    // The volume's own message and code stay, after the reason where there is one.
    std::string message = what_was_asked(invocation->command) + ": ";
    if (reason)
      message +=
          *reason + " (" + text(refused->value.message) + ", code " + std::to_string(*code) + ")";
    else
      message += text(refused->value.message) +
                 (code ? " (code " + std::to_string(*code) + ")" : std::string());
    return refusal(1, message + '\n');
  }
  // Each of these requests is answered by the response of its own selector.
  auto records = decoded->selector() == asked.selector() ? records_of(*decoded) : std::nullopt;
  if (!records)
    return refusal(1, "the volume answered " + std::string(decoded->name()) + " to this request\n");
  return {.status = 0, .out = std::move(*records), .err = {}};
}

int run(int argc, char** argv, qv_platform::HostCalls& host) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Outcome outcome = answer(arguments, host);
  // Nothing is left to tell where the output cannot be written; the status
  // still says whether the volume did it.
  if (!outcome.out.empty())
    (void)host.write_all(STDOUT_FILENO, outcome.out);
  if (!outcome.err.empty())
    (void)host.write_all(STDERR_FILENO, outcome.err);
  return outcome.status;
}

}  // namespace quorvelfs_ctl
