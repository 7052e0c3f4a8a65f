// The control server: snapshot and branch operations through encoded
// requests, refusals for everything else, and engine failures inside the
// response. Every response is decoded back with the protocol's codec.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ffi_test_support.hpp"
#include "quorvelfs_ffi/control_error_codes.hpp"
#include "quorvelfs_proto/request.hpp"
#include "quorvelfs_proto/response.hpp"

namespace quorvelfs_ffi::testing {
namespace {

namespace messages = quorvelfs_proto::messages;
namespace request = messages::request;
namespace response = messages::response;
using messages::Bytes;
using messages::Request;
using messages::Response;
using quorvelfs_core::BranchId;
using quorvelfs_core::FsErrorKind;

// Must hold the longest list a test asks for, which is the 41 branches of the last request test.
constexpr std::uint64_t kResponseCapacity = 4096;

std::string text_of(const Bytes& bytes) {
  return std::string(qv_ssz::as_text(bytes));
}

// Keeps an absent text apart from an empty one: nullopt leaves the field out, while "" is sent as
// present with no bytes.
std::optional<Bytes> optional_bytes(std::optional<std::string_view> text) {
  return text ? std::optional(qv_ssz::bytes_of(*text)) : std::nullopt;
}

// Alternative cannot be deduced and is named by the caller; Payload follows from the argument. The
// result converts to Request on return, with the same "client" tag for each request.
template <class Alternative, class Payload>
Request tagged(Payload payload) {
  return Alternative{{.tag = qv_ssz::bytes_of("client"), .payload = std::move(payload)}};
}

Request snapshot_create(std::optional<std::string_view> name,
                        std::optional<std::string_view> branch = std::nullopt) {
  return tagged<request::SnapshotCreate>(messages::SnapshotCreateRequest{
      .name = optional_bytes(name), .branch_id = optional_bytes(branch)});
}

Request branch_create(std::string_view snapshot, std::optional<std::string_view> name) {
  return tagged<request::BranchCreate>(messages::BranchCreateRequest{
      .snapshot_id = qv_ssz::bytes_of(snapshot), .name = optional_bytes(name)});
}

// The message's fields have generic names: text_a carries the branch id and flag the force option.
Request branch_delete(std::string_view branch, bool force = false) {
  return tagged<request::BranchDelete>(
      messages::BranchDeleteRequest{.text_a = qv_ssz::bytes_of(branch), .flag = force});
}

// The error a response carries, as (message, code).
std::optional<std::pair<std::string, std::uint32_t>> error_of(const Response& answer) {
  // A response that is no error gives nullopt, so a test can compare success and failure with one
  // expression. An error without a code reads as code 0.
  const auto* error = answer.get_if<response::Error>();
  if (error == nullptr)
    return std::nullopt;
  return std::pair(text_of(error->value.message), error->value.code.value_or(0));
}

using Error = std::pair<std::string, std::uint32_t>;

// Drives the control call as a client would: a Request is encoded, passed through the C function,
// and its answer decoded into a Response. The helpers report failures without stopping the test,
// so each returns an empty value that the caller's own checks then reject.
class ControlRequestTest : public EngineTest {
 protected:
  // Sends the bytes and decodes the answer; every answer must decode and
  // encode back to the same bytes.
  Response send_bytes(std::uint64_t handle, const Bytes& bytes) {
    std::vector<std::uint8_t> buffer(kResponseCapacity);
    std::uint64_t length = 0;
    // An empty request still comes with a pointer.
    const std::uint8_t* request = bytes.empty() ? buffer.data() : bytes.data();
    // The call's result is 0 even when the operation is refused, because refusals travel inside
    // the response. Only a call that cannot deliver a response returns something else, and those
    // tests call the C function directly.
    EXPECT_EQ(
        qf_control_request(handle, request, bytes.size(), buffer.data(), buffer.size(), &length),
        0);
    // Cut to the reported length first: the decoder must see the response alone, and the
    // comparison below would otherwise fail on the unused tail.
    buffer.resize(length);
    auto decoded = qv_ssz::decode<Response>(buffer);
    if (!decoded) {
      // ASSERT macros return without a value and cannot be used in a function that returns a
      // Response, hence the recorded failure and an empty error.
      ADD_FAILURE() << "the response does not decode";
      return response::Error{};
    }
    EXPECT_EQ(qv_ssz::encode(*decoded), buffer);
    return std::move(*decoded);
  }
  Response send(const Request& asked) { return send_bytes(handle_, qv_ssz::encode(asked)); }

  std::string create_snapshot(std::optional<std::string_view> name = std::nullopt) {
    const Response answer = send(snapshot_create(name));
    const auto* created = answer.get_if<response::SnapshotCreate>();
    EXPECT_NE(created, nullptr) << answer.name();
    return created ? text_of(created->value.snapshot.id) : std::string();
  }

  std::vector<messages::BranchEntry> list_branches() {
    const Response answer = send(Request(request::BranchList{}));
    const auto* listed = answer.get_if<response::BranchList>();
    EXPECT_NE(listed, nullptr) << answer.name();
    return listed ? listed->value.branches : std::vector<messages::BranchEntry>{};
  }
};

// Every request at its defaults: empty texts, absent options.
template <std::size_t... Index>
std::vector<Request> default_requests(std::index_sequence<Index...>) {
  // The pack expands to one default-built request per alternative, so an alternative added to the
  // protocol joins the test below by itself.
  return {Request(messages::RequestAlternatives::at<Index>{})...};
}

// Starts from the expectation that a request is unsupported, and the switch lists the exceptions.
// The fixed count makes a change to the protocol's set of requests show up here, so that someone
// decides whether the new one is served.
TEST_F(ControlRequestTest, EverySelectorIsServedOrRefused) {
  const std::vector<Request> requests =
      default_requests(std::make_index_sequence<messages::RequestAlternatives::count>());
  ASSERT_EQ(requests.size(), 114u);
  const Error unsupported{"Unsupported control operation", 95};
  for (const Request& asked : requests) {
    SCOPED_TRACE(asked.name());
    const Response answer = send(asked);
    std::optional<Error> expected_error = unsupported;
    std::uint8_t expected_selector = response::Error::ssz_selector;
    switch (asked.selector()) {
      case request::SnapshotCreate::ssz_selector:
      case request::SnapshotList::ssz_selector:
      case request::BranchList::ssz_selector:
        // Served even at their defaults: the two lists take no argument, and a snapshot needs
        // neither a name nor a branch.
        expected_error.reset();
        expected_selector = asked.selector();
        break;
      case request::SnapshotExport::ssz_selector:
        expected_error = Error{"Snapshot export not supported via FFI control", 95};
        break;
      case request::SnapshotExportRelease::ssz_selector:
        expected_error = Error{"Snapshot export release not supported via FFI control", 95};
        break;
      case request::BranchBind::ssz_selector:
        expected_error =
            Error{"BranchBind not supported in FSKit mode. Use branch directories instead.", 95};
        break;
      case request::BranchCreate::ssz_selector:
        // Creation and deletion of branches are supported, but a default request carries an empty
        // id, which fails to parse. The message, with 22 instead of 95, tells that apart from an
        // unsupported operation.
        expected_error = Error{"Invalid snapshot ID", 22};
        break;
      case request::BranchDelete::ssz_selector:
        expected_error = Error{"Invalid branch ID", 22};
        break;
      default:
        break;
    }
    EXPECT_EQ(answer.selector(), expected_selector);
    // For the served requests both sides are nullopt, so this also checks that no error came back.
    EXPECT_EQ(error_of(answer), expected_error);
  }
}

TEST_F(ControlRequestTest, ASnapshotAnswersWithItsIdAndTheNameTheEngineKeeps) {
  const Response answer = send(snapshot_create("before"));
  const auto* created = answer.get_if<response::SnapshotCreate>();
  ASSERT_NE(created, nullptr) << answer.name();
  const std::string id = text_of(created->value.snapshot.id);
  EXPECT_TRUE(quorvelfs_core::SnapshotId::parse(id).has_value()) << id;
  EXPECT_EQ(created->value.snapshot.name, optional_bytes("before"));

  // Names are read leniently: invalid UTF-8 becomes U+FFFD.
  const Response lenient = send(snapshot_create("n\xff"));
  ASSERT_NE(lenient.get_if<response::SnapshotCreate>(), nullptr);
  EXPECT_EQ(lenient.get_if<response::SnapshotCreate>()->value.snapshot.name,
            optional_bytes("n\uFFFD"));
  // An unnamed snapshot is made for the list below; its id is 32 characters long, as text.
  EXPECT_EQ(create_snapshot(std::nullopt).size(), 32u);

  const Response listed = send(Request(request::SnapshotList{}));
  const auto* list = listed.get_if<response::SnapshotList>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->value.snapshots.size(), 3u);
  const messages::SnapshotEntry first{qv_ssz::bytes_of(id), optional_bytes("before")};
  // Entries are counted rather than indexed, so the test does not depend on the list's order. The
  // three are "before", the repaired name and the unnamed one.
  EXPECT_EQ(std::ranges::count(list->value.snapshots, first), 1);
  EXPECT_EQ(std::ranges::count_if(list->value.snapshots,
                                  [](const messages::SnapshotEntry& entry) { return !entry.name; }),
            1);
}

// The directory exists only in the branch. Finding it in a copy made from the snapshot, and
// getting 2 for it at the volume's root, proves that the snapshot was taken of the branch and not
// of the default tree.
TEST_F(ControlRequestTest, ASnapshotOfANamedBranchFreezesThatBranch) {
  const BranchId branch = make_branch();
  ASSERT_EQ(qf_mkdir(handle_, kPid, branch_path(branch, "/only-in-branch").c_str(), 0755), 0);
  const Response answer = send(snapshot_create(std::nullopt, branch.to_string()));
  const auto* created = answer.get_if<response::SnapshotCreate>();
  ASSERT_NE(created, nullptr) << answer.name();

  const Response made = send(branch_create(text_of(created->value.snapshot.id), "copy"));
  const auto* branched = made.get_if<response::BranchCreate>();
  ASSERT_NE(branched, nullptr) << made.name();
  const auto copy = BranchId::parse(text_of(branched->value.branch.id));
  ASSERT_TRUE(copy.has_value());
  Record record;
  EXPECT_EQ(getattr(branch_path(*copy, "/only-in-branch"), record), 0);
  EXPECT_EQ(getattr("/only-in-branch", record), 2);
}

// The bad ids are too short, written with a capital, and followed by a byte that is not UTF-8.
// BranchId{0x77} is well formed but names no branch, so it gets NotFound instead of
// InvalidArgument.
TEST_F(ControlRequestTest, ABadBranchIdCreatesNoSnapshot) {
  const auto snapshots = engine()->snapshot_list().size();
  for (const std::string_view bad : {"zz", "000000000000000A", "0000000000000000\xff"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(error_of(send(snapshot_create("x", bad))), (Error{"InvalidArgument", 22}));
  }
  EXPECT_EQ(engine()->snapshot_list().size(), snapshots);
  EXPECT_EQ(error_of(send(snapshot_create("x", BranchId{0x77}.to_string()))),
            (Error{"NotFound", 2}));
}

// Both sides of the limit are tried: 255 bytes pass, 256 are refused. The counts taken afterwards
// show that a refused name leaves no snapshot or branch behind, the one remaining branch being the
// default.
TEST_F(ControlRequestTest, ANameLongerThanAFileNameIsRefusedBeforeAnythingIsMade) {
  const std::string snapshot = create_snapshot(std::string(255, 's'));
  EXPECT_EQ(snapshot.size(), 32u);
  const auto snapshots = engine()->snapshot_list().size();
  const std::string long_name(5000, 'n');
  EXPECT_EQ(error_of(send(snapshot_create(long_name))),
            (Error{"snapshot name is 5000 bytes long; a name holds at most 255 bytes", 22}));
  EXPECT_EQ(engine()->snapshot_list().size(), snapshots);
  EXPECT_EQ(error_of(send(branch_create(snapshot, std::string(256, 'b')))),
            (Error{"branch name is 256 bytes long; a name holds at most 255 bytes", 22}));
  EXPECT_EQ(list_branches().size(), 1u);
}

TEST_F(ControlRequestTest, ABranchAnswersWithItsEntryBuiltFromTheList) {
  const std::string snapshot = create_snapshot();
  const Response made = send(branch_create(snapshot, "feature"));
  const auto* branched = made.get_if<response::BranchCreate>();
  ASSERT_NE(branched, nullptr) << made.name();
  EXPECT_EQ(text_of(branched->value.branch.id).size(), 16u);
  EXPECT_EQ(branched->value.branch.name, optional_bytes("feature"));
  EXPECT_EQ(text_of(branched->value.branch.parent_snapshot), snapshot);
  EXPECT_EQ(branched->value.text_a, std::nullopt);

  const auto branches = list_branches();
  ASSERT_EQ(branches.size(), 2u);
  // The whole entry is compared, so the creation's answer and the list must agree in each field.
  // The new branch is expected last and the default one first.
  EXPECT_EQ(branches.back(), branched->value.branch);
  // The default branch has no parent snapshot: empty, never absent.
  EXPECT_EQ(text_of(branches.front().id), "0000000000000000");
  EXPECT_EQ(branches.front().parent_snapshot, Bytes{});
}

TEST_F(ControlRequestTest, ABadOrUnknownSnapshotIdCreatesNoBranch) {
  const std::string snapshot = create_snapshot();
  // A 32-digit id is tried with 31 digits, with 33, and empty; each fails on its form, before any
  // lookup.
  for (const std::string& bad : {snapshot.substr(1), snapshot + "0", std::string("")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(error_of(send(branch_create(bad, std::nullopt))), (Error{"Invalid snapshot ID", 22}));
  }
  std::string unknown = snapshot;
  // Changing the last digit keeps the id well formed while making it differ from the only snapshot
  // there is, so the lookup fails and not the parsing.
  unknown.back() = unknown.back() == '0' ? '1' : '0';
  EXPECT_EQ(error_of(send(branch_create(unknown, std::nullopt))), (Error{"NotFound", 2}));
  EXPECT_EQ(list_branches().size(), 1u);
}

TEST_F(ControlRequestTest, DeletionEchoesTheRequestsIdBytes) {
  // Ids are random: make branches until one has a leading zero digit,
  // which a numeric echo would lose. The others go at once, so the branch
  // list below stays within the response buffer however long that takes.
  std::string id;
  // One id in 16 is expected to start with 0, so 500 attempts fail with a chance of (15/16)^500,
  // about 1 in 10^14. The loop ends with id naming the one branch that was kept.
  for (int attempt = 0; attempt < 500 && !id.starts_with('0'); ++attempt) {
    const BranchId made = make_branch();
    id = made.to_string();
    if (!id.starts_with('0')) {
      ASSERT_TRUE(engine()->branch_delete(made, false));
    }
  }
  ASSERT_TRUE(id.starts_with('0')) << id;
  const std::size_t branches = list_branches().size();
  const Response answer = send(branch_delete(id));
  const auto* deleted = answer.get_if<response::BranchDelete>();
  ASSERT_NE(deleted, nullptr) << answer.name();
  // Compared as bytes with the id that was sent, leading zero included.
  EXPECT_EQ(deleted->value.branch_id, qv_ssz::bytes_of(id));
  EXPECT_EQ(list_branches().size(), branches - 1);
  // A second deletion of the same id parses but finds nothing, which confirms that the branch is
  // gone.
  EXPECT_EQ(error_of(send(branch_delete(id))), (Error{"NotFound", 2}));
}

TEST_F(ControlRequestTest, DeletionFailuresCarryTheEnginesRefusal) {
  // 0xabc is written as 0000000000000abc, and the last digit becomes a capital C. The length is
  // right, so only the letter case can cause the refusal.
  std::string upper = BranchId{0xabc}.to_string();
  upper.back() = 'C';
  for (const std::string& bad : {std::string(15, '0'), std::string(17, '0'), upper}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(error_of(send(branch_delete(bad))), (Error{"Invalid branch ID", 22}));
  }
  EXPECT_EQ(error_of(send(branch_delete(BranchId::default_branch().to_string()))),
            (Error{"OperationNotPermitted", 1}));

  const BranchId branch = make_branch();
  // Stays in scope to the end of the test, so the process is bound to the branch when the unforced
  // deletion is refused as Busy and when the forced one succeeds.
  const quorvelfs_core::vfs::TemporaryBranchBinding bound(engine()->processes(), kPid, branch);
  EXPECT_EQ(error_of(send(branch_delete(branch.to_string()))), (Error{"Busy", 16}));
  EXPECT_NE(send(branch_delete(branch.to_string(), true)).get_if<response::BranchDelete>(), nullptr)
      << "forced, the bound processes are let go";
}

// Both failures carry code 22, so only the message shows which check refused. Undecodable bytes
// with an unknown handle must give the decode error, and the handle is reported only once the
// request decodes.
TEST_F(ControlRequestTest, UndecodableRequestsAndUnknownHandles) {
  const Error decode_error{"SSZ decode error", 22};
  EXPECT_EQ(error_of(send_bytes(handle_, Bytes{})), decode_error);
  EXPECT_EQ(error_of(send_bytes(handle_, Bytes{200})), decode_error);
  EXPECT_EQ(error_of(send_bytes(handle_ + 1000, Bytes{0, 1})), decode_error)
      << "decoded before the handle is looked up";
  EXPECT_EQ(error_of(send_bytes(handle_ + 1000, qv_ssz::encode(Request(request::BranchList{})))),
            (Error{"Invalid filesystem handle", 22}));
}

TEST_F(ControlRequestTest, NothingIsWrittenWithoutRoomOrPointers) {
  // With the default branch that makes 41 entries. Their 16-character ids alone take 41 * 16 = 656
  // bytes, more than the 512 offered below.
  for (int i = 0; i < 40; ++i)
    static_cast<void>(make_branch());
  const Bytes asked = qv_ssz::encode(Request(request::BranchList{}));
  std::vector<std::uint8_t> small(512, 0xEE);
  std::uint64_t length = 7;
  EXPECT_EQ(
      qf_control_request(handle_, asked.data(), asked.size(), small.data(), small.size(), &length),
      22);
  EXPECT_EQ(length, 7u);
  // The 0xEE fill would reveal even a partly written response.
  EXPECT_EQ(small, std::vector<std::uint8_t>(512, 0xEE));
  EXPECT_EQ(list_branches().size(), 41u) << "the same call with room enough";

  // Each call passes exactly one null pointer. The request's size is 0 throughout, so a null
  // request is refused even when there is nothing to read from it; &byte stands for an empty but
  // valid one.
  std::uint8_t byte = 0;
  EXPECT_EQ(qf_control_request(handle_, nullptr, 0, small.data(), small.size(), &length), 22);
  EXPECT_EQ(qf_control_request(handle_, &byte, 0, nullptr, small.size(), &length), 22);
  EXPECT_EQ(qf_control_request(handle_, &byte, 0, small.data(), small.size(), nullptr), 22);
  EXPECT_EQ(length, 7u);
}

// This mapping is separate from the one behind the C functions' results: InvalidName is 22 there
// and 5 here, NotADirectory 20 there and 5 here. Changing one table does not change the other.
TEST(ControlErrorCodeTest, EngineFailuresWithoutACodeOfTheirOwnAreFive) {
  const std::pair<FsErrorKind, std::uint32_t> table[] = {
      {FsErrorKind::NotFound, 2},
      {FsErrorKind::AlreadyExists, 17},
      {FsErrorKind::AccessDenied, 13},
      {FsErrorKind::OperationNotPermitted, 1},
      {FsErrorKind::InvalidArgument, 22},
      {FsErrorKind::InvalidName, 5},
      {FsErrorKind::NotADirectory, 5},
      {FsErrorKind::IsADirectory, 5},
      {FsErrorKind::Busy, 16},
      {FsErrorKind::DirectoryNotEmpty, 5},
      {FsErrorKind::TooManyOpenFiles, 5},
      {FsErrorKind::BadFileDescriptor, 5},
      {FsErrorKind::NoSpace, 28},
      {FsErrorKind::Io, 5},
      {FsErrorKind::Unsupported, 95},
      {FsErrorKind::NotImplemented, 5},
      {FsErrorKind::PathOutsideWorkspace, 5},
      {FsErrorKind::ReadOnlyFilesystem, 5},
      {FsErrorKind::TooManySymlinks, 5},
      {FsErrorKind::NameTooLong, 5},
      {FsErrorKind::CrossDeviceLink, 5},
      {FsErrorKind::ForwardingUnavailable, 5},
      {FsErrorKind::FileTooLarge, 5},
  };
  // Stops the build when FsErrorKind gains a kind without a row here.
  static_assert(std::size(table) == quorvelfs_core::kFsErrorKindCount);
  for (const auto& [kind, code] : table)
    EXPECT_EQ(fs_error_to_control_code(kind), code) << quorvelfs_core::kind_name(kind);
}

}  // namespace
}  // namespace quorvelfs_ffi::testing
