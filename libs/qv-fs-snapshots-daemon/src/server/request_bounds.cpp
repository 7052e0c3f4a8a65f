#include "request_bounds.hpp"

#include <array>
#include <cstdint>
#include <expected>

#include "argument_sizes.hpp"
#include "exec_bounds.hpp"
#include "list_bounds.hpp"
#include "path_list_bounds.hpp"
#include "qv_fs_snapshots_daemon/request.hpp"
#include "qv_fs_snapshots_daemon/zfs_records.hpp"
#include "qv_ssz/views.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

using qv_ssz::RecordView;
using qv_ssz::VariableListView;

// The sizes of an argv and an environment still in a request's bytes. Each
// environment entry is split again when asked for; `of` has checked that
// every one splits.
class FramedArgumentSizes final : public ArgumentSizes {
 public:
  static std::optional<FramedArgumentSizes> of(qv_ssz::ByteView argv, qv_ssz::ByteView env) {
    auto argv_items = VariableListView::of(argv);
    auto env_items = VariableListView::of(env);
    if (!argv_items || !env_items)
      return std::nullopt;
    for (std::size_t index = 0; index < env_items->size(); ++index)
      if (!RecordView<types::EnvEntry>::of((*env_items)[index]))
        return std::nullopt;
    return FramedArgumentSizes(*argv_items, *env_items);
  }

  [[nodiscard]] std::size_t argv_count() const override { return argv_.size(); }
  [[nodiscard]] std::size_t argv_bytes(std::size_t index) const override {
    return argv_[index].size();
  }
  [[nodiscard]] std::size_t env_count() const override { return env_.size(); }
  [[nodiscard]] EnvEntrySize env_entry(std::size_t index) const override {
    const auto entry = RecordView<types::EnvEntry>::of(env_[index]);
    return {.name = entry->field(&types::EnvEntry::name),
            .value_bytes = entry->field(&types::EnvEntry::value).size()};
  }

 private:
  FramedArgumentSizes(VariableListView argv, VariableListView env) : argv_(argv), env_(env) {}

  VariableListView argv_;
  VariableListView env_;
};

// The argv and environment sizes of a launch record of type `Launch` in
// `payload`, when its offsets hold.
template <class Launch>
std::optional<FramedArgumentSizes> framed_sizes(qv_ssz::ByteView payload) {
  const auto launch = RecordView<Launch>::of(payload);
  if (!launch)
    return std::nullopt;
  return FramedArgumentSizes::of(launch->field(&Launch::argv), launch->field(&Launch::env));
}

// A list of byte strings a peer may send, as it lies in a request's bytes:
// the request's selector, the list's bound, and where its encoded bytes are
// in the request's payload (nothing when the record's offsets do not hold).
struct FramedList {
  std::uint8_t selector = 0;
  ListBound bound;
  std::optional<qv_ssz::ByteView> (*encoded)(qv_ssz::ByteView payload) = nullptr;
};

template <class Record, auto member>
std::optional<qv_ssz::ByteView> encoded_field(qv_ssz::ByteView payload) {
  const auto record = RecordView<Record>::of(payload);
  if (!record)
    return std::nullopt;
  return record->field(member);
}

template <auto member>
constexpr FramedList launch_path_list(std::string_view name) {
  return {.selector = types::request::LaunchQuorvelFsSandbox::ssz_selector,
          .bound = launch_path_list_bound(name),
          .encoded = &encoded_field<types::MacosLaunchRequest, member>};
}

using Launch = types::MacosLaunchRequest;

// Every variable list of items a peer may send, but a launch's argv and
// environment, which exec's own bounds judge. The other requests carry
// byte strings and records of fixed shape, whose decode costs no more than
// their bytes. A request's lists are judged in this order.
constexpr std::array kFramedLists{
    launch_path_list<&Launch::allow_read>("allow_read"),
    launch_path_list<&Launch::allow_write>("allow_write"),
    launch_path_list<&Launch::allow_exec>("allow_exec"),
    launch_path_list<&Launch::deny_read>("deny_read"),
    launch_path_list<&Launch::allow_unix_sockets>("allow_unix_sockets"),
    launch_path_list<&Launch::mmap_exec_allowlist>("mmap_exec_allowlist"),
    FramedList{
        .selector = types::request::RenewZfsLease::ssz_selector,
        .bound = kRenewZfsLeaseTargets,
        .encoded =
            &encoded_field<types::ZfsLeaseRenewalRequest, &types::ZfsLeaseRenewalRequest::targets>},
};

// The first of the lists of the request `selector` in `payload` that is too
// long; their bytes come from their encoded size less their offsets, so no
// item is visited. Nothing when the offsets do not hold.
std::optional<std::string> oversize_framed_lists(std::uint8_t selector, qv_ssz::ByteView payload) {
  for (const FramedList& list : kFramedLists) {
    if (list.selector != selector)
      continue;
    const auto field = list.encoded(payload);
    if (!field)
      return std::nullopt;
    const auto items = VariableListView::of(*field);
    if (!items)
      return std::nullopt;
    const std::size_t offsets = items->size() * qv_ssz::offset_size;
    if (auto refusal = oversize_list(list.bound, items->size(), field->size() - offsets))
      return refusal;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> refusal_before_decoding(qv_ssz::ByteView body,
                                                   qv_platform::ExecLimits limits) {
  if (body.empty())
    return std::nullopt;
  const qv_ssz::ByteView payload = body.subspan(1);
  switch (body.front()) {
    case types::request::LaunchQuorvelFsSandbox::ssz_selector: {
      const auto sizes = framed_sizes<types::MacosLaunchRequest>(payload);
      if (!sizes)
        return std::nullopt;
      if (auto refusal = oversize_launch_environment(*sizes))
        return refusal;
      if (auto refusal = oversize_arguments("LaunchQuorvelFsSandbox", *sizes, limits))
        return refusal;
      break;
    }
    case types::request::RunElevated::ssz_selector: {
      const auto sizes = framed_sizes<types::RunElevatedRequest>(payload);
      if (!sizes)
        return std::nullopt;
      return oversize_arguments("RunElevated", *sizes, limits);
    }
    default:
      break;
  }
  return oversize_framed_lists(body.front(), payload);
}

}  // namespace qv_fs_snapshots_daemon::server
