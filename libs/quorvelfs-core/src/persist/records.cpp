/*
 * Converts nodes, branches and snapshots to compact JSON text and back. Encoding builds a qv_json
 * Value tree and stops at the first text that is not UTF-8, so a caller gets a full record or an
 * error. Decoding parses the text and then follows a constexpr table of fields for the record
 * type, where each entry ties a key to the member it fills. Ids of nodes and branches are not in
 * the JSON, so the caller supplies them when decoding. Keys and variant names stand both in an
 * encoder and in the reading tables, and the two sides must change together.
 */
#include "quorvelfs_core/persist/records.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "quorvelfs_core/persist/errors.hpp"
#include "quorvelfs_core/persist/scope_key.hpp"
#include "qv_base/utf8.hpp"
#include "qv_json/external_enum.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/read.hpp"
#include "qv_json/value.hpp"
#include "qv_json/write.hpp"

namespace quorvelfs_core::persist {

using qv_json::ExternalVariant;
using qv_json::Reader;
using qv_json::Result;
using qv_json::Value;

// ---- Writing ---------------------------------------------------------------

namespace {

// What a text that is not UTF-8 is called in the refusal.
enum class TextRole : std::uint8_t { Path, Name, LinkTarget, StreamName, EntryName, XattrName };

// Indexed by the numeric value of TextRole, so the order must follow the enum, and a new role
// needs its entry at the same position.
constexpr std::array<std::string_view, 6> kTextRoleNames = {
    "path", "name", "link target", "stream name", "directory entry name", "attribute name"};

// A JSON string; JSON holds only Unicode, and a record its reader would
// refuse must never reach the store.
FsResult<Value> text_value(std::string_view text, TextRole role) {
  if (!qv_base::is_valid_utf8(text)) {
    return std::unexpected(json_err(std::string(kTextRoleNames[static_cast<std::size_t>(role)]) +
                                    " contains invalid UTF-8 characters"));
  }
  return Value(text);
}

// An absent text becomes null, which keeps it apart from a text that is present but empty.
FsResult<Value> optional_text_value(const std::optional<std::string>& text, TextRole role) {
  if (!text)
    return Value();
  return text_value(*text, role);
}

// Zero is a real value and is written as 0; only an absent number becomes null.
Value optional_number(const std::optional<std::uint64_t>& number) {
  return number ? Value(*number) : Value();
}

// Raw bytes need not be UTF-8, so they are stored as an array of numbers from 0 to 255: the bytes
// 0x41 0xff become [65,255]. The step through unsigned char matters because a plain char may be
// signed, and 0xff would then widen to 4294967295.
Value bytes_value(std::string_view bytes) {
  Value array = Value::array();
  for (const char byte : bytes)
    array.push(Value(static_cast<unsigned>(static_cast<unsigned char>(byte))));
  return array;
}

// Works for a container of strings that can be iterated and keeps its order, so a std::set comes
// out sorted by bytes. One bad path fails the whole list.
template <class Texts>
FsResult<Value> paths_value(const Texts& paths) {
  Value array = Value::array();
  for (const std::string& path : paths)
    array.push(QV_TRY(text_value(path, TextRole::Path)));
  return array;
}

// The length is part of the type, and read_fixed_array demands the same length when the record is
// read back.
template <class Number, std::size_t N>
Value numbers_value(const std::array<Number, N>& numbers) {
  Value array = Value::array();
  for (const Number number : numbers)
    array.push(Value(number));
  return array;
}

// Gives an object with exactly one member, whose key names the variant: File holds an array of
// streams, Dir an object from entry name to child id, Link an object with target and kind.
// read_kind expects this same shape.
FsResult<Value> kind_value(const Node::Kind& kind) {
  Value wrapper = Value::object();
  if (const auto* file = std::get_if<Node::File>(&kind)) {
    Value streams = Value::array();
    for (const auto& [name, stream] : file->streams) {
      Value record = Value::object();
      // The flag is stored inverted: a private stream is written with shared false, and read_kind
      // negates it again.
      record.push("name", QV_TRY(text_value(name, TextRole::StreamName)))
          .push("blob", Value(stream.blob))
          .push("size", Value(stream.size))
          .push("shared", Value(!stream.is_private));
      streams.push(std::move(record));
    }
    wrapper.push("File", std::move(streams));
  } else if (const auto* dir = std::get_if<Node::Dir>(&kind)) {
    Value children = Value::object();
    // text_value is called here for its UTF-8 check; the string is then taken back out of the
    // Value to serve as the member's key.
    for (const auto& [name, child] : dir->children)  // std::map: byte order
      children.push(QV_TRY(text_value(name, TextRole::EntryName)).as_string(), Value(child));
    wrapper.push("Dir", std::move(children));
  } else {
    // Anything that is neither File nor Dir is taken to be a Link. std::get throws for another
    // alternative, so a fourth kind would need its own branch above.
    const auto& link = std::get<Node::Link>(kind);
    Value record = Value::object();
    record.push("target", QV_TRY(text_value(link.target, TextRole::LinkTarget)))
        .push("kind", Value(unsigned{link.kind}));
    wrapper.push("Link", std::move(record));
  }
  return wrapper;
}

// Fifo and Socket are bare strings, while Char and Block wrap the device number in an object with
// one member, such as {"Block":2049}. The device of a Fifo or Socket is not written.
Value special_value(const std::optional<Special>& special) {
  if (!special)
    return Value();
  switch (special->kind) {
    case Special::Kind::Fifo:
      return Value("Fifo");
    case Special::Kind::Socket:
      return Value("Socket");
    case Special::Kind::Char:
      return Value::object().push("Char", Value(special->device));
    case Special::Kind::Block:
      return Value::object().push("Block", Value(special->device));
  }
  // Reached only when kind holds a number outside the enumerators above; the result is then null,
  // the same as for no special at all.
  return Value();
}

// The position links name and enum: the mode is cast to an index into this table when written, and
// the index is cast back when read. The order must therefore match MaterializationMode.
constexpr std::array<std::string_view, 2> kMaterializationNames = {"Lazy", "Eager"};
// The policy number is itself the index: 0 is written as "ReadOnly" and 1 as "Deny".
constexpr std::array<std::string_view, 2> kOutsidePolicyNames = {"ReadOnly", "Deny"};

FsResult<Value> policy_value(const std::optional<PathPolicyConfig>& policy) {
  if (!policy)
    return Value();
  // The policy is a plain number and may lie outside the table. It has to be checked before it
  // serves as an index further down, so 2 and above are refused here.
  if (policy->default_outside_policy >= kOutsidePolicyNames.size()) {
    return std::unexpected(json_err("unknown default outside policy " +
                                    std::to_string(policy->default_outside_policy)));
  }
  Value record = Value::object();
  record.push("workspace_roots", QV_TRY(paths_value(policy->workspace_roots)))
      .push("writable_carveouts", QV_TRY(paths_value(policy->writable_carveouts)))
      .push("overlay_paths", QV_TRY(paths_value(policy->overlay_paths)))
      .push("blacklisted_paths", QV_TRY(paths_value(policy->blacklisted_paths)))
      .push("default_outside_policy", Value(kOutsidePolicyNames[policy->default_outside_policy]));
  return record;
}

}  // namespace

FsResult<std::string> encode_node(const Node& node) {
  // Attribute names become JSON keys and so must be UTF-8; the values may be arbitrary bytes and
  // go through bytes_value.
  Value xattrs = Value::object();
  for (const auto& [name, value] : node.xattrs)
    xattrs.push(QV_TRY(text_value(name, TextRole::XattrName)).as_string(), bytes_value(value));
  // JSON keys are text, so number 10 is stored under "10". It follows "9" here, although sorting
  // the keys as text would put it first.
  Value acls = Value::object();
  for (const auto& [number, value] : node.acls)  // std::map: numeric order
    acls.push(std::to_string(number), bytes_value(value));

  Value record = Value::object();
  record.push("kind", QV_TRY(kind_value(node.kind)))
      .push("times", numbers_value(node.times))
      .push("nsecs", numbers_value(node.nsecs))
      .push("mode", Value(node.mode))
      .push("uid", Value(node.uid))
      .push("gid", Value(node.gid))
      .push("special", special_value(node.special))
      .push("xattrs", std::move(xattrs))
      .push("acls", std::move(acls))
      .push("flags", Value(node.flags))
      .push("nlink", Value(node.nlink))
      .push("stable_ino", optional_number(node.stable_ino))
      .push("host_identity", optional_number(node.host_identity));
  return qv_json::to_compact(record);
}

// The parent snapshot is stored as the bare text of its id, without the scope prefix;
// decode_branch puts "s:" in front again to parse it.
FsResult<std::string> encode_branch(const Branch& branch) {
  Value record = Value::object();
  record.push("root", Value(branch.root))
      .push("parent_snapshot",
            branch.parent_snapshot ? Value(branch.parent_snapshot->to_string()) : Value())
      .push("name", QV_TRY(optional_text_value(branch.name, TextRole::Name)))
      .push("materialization_mode",
            Value(kMaterializationNames[static_cast<std::size_t>(branch.materialization_mode)]))
      .push("sealed_from_lower", Value(branch.sealed_from_lower))
      .push("whiteouts", QV_TRY(paths_value(branch.whiteouts)))
      .push("opaque_dirs", QV_TRY(paths_value(branch.opaque_dirs)))
      .push("workspace_prefix",
            QV_TRY(optional_text_value(branch.workspace_prefix, TextRole::Path)))
      .push("path_policy", QV_TRY(policy_value(branch.path_policy)));
  return qv_json::to_compact(record);
}

// The record carries no id, and decode_snapshot returns none either, so whoever reads the row must
// pair the record with its id.
FsResult<std::string> encode_snapshot(const Snapshot& snapshot) {
  Value record = Value::object();
  record.push("root", Value(snapshot.root))
      .push("name", QV_TRY(optional_text_value(snapshot.name, TextRole::Name)))
      .push("created_at_unix_ms", Value(snapshot.created_at_unix_ms))
      .push("whiteouts", QV_TRY(paths_value(snapshot.whiteouts)))
      .push("opaque_dirs", QV_TRY(paths_value(snapshot.opaque_dirs)))
      .push("sealed_from_lower", Value(snapshot.sealed_from_lower))
      .push("implicit", Value(snapshot.implicit));
  return qv_json::to_compact(record);
}

// ---- Reading ---------------------------------------------------------------

namespace {

// Exactly N numbers.
template <class Number, std::size_t N>
Result<void> read_fixed_array(const Reader& reader, const Value& value,
                              std::array<Number, N>& out) {
  // Static in a template, so the text is built once for each combination of Number and N.
  static const std::string kExpected = "an array of length " + std::to_string(N);
  if (!value.is_array())
    return std::unexpected(reader.invalid_type(value, kExpected));
  const auto& elements = value.as_array();
  if (elements.size() != N)
    return std::unexpected(reader.invalid_length(elements.size(), kExpected, value));
  // Numbers are gathered aside and copied over only when all N were read, so a bad element leaves
  // out as it was.
  std::array<Number, N> numbers{};
  for (std::size_t i = 0; i < N; ++i)
    QV_TRY(qv_json::Codec<Number>::read(reader, elements[i], numbers[i]));
  out = numbers;
  return {};
}

// Reads the array that bytes_value writes. The string is a plain holder of bytes and may contain
// zeros or text that is not UTF-8.
Result<void> read_bytes(const Reader& reader, const Value& value, std::string& out) {
  std::vector<std::uint8_t> bytes;
  QV_TRY(qv_json::Codec<std::vector<std::uint8_t>>::read(reader, value, bytes));
  out.assign(bytes.begin(), bytes.end());
  return {};
}

Result<void> read_xattrs(const Reader& reader, const Value& value,
                         std::map<std::string, std::string>& out) {
  if (!value.is_object())
    return std::unexpected(reader.invalid_type(value, "a map"));
  std::map<std::string, std::string> xattrs;
  // The index operator creates an empty entry before its value is read. If reading fails, the
  // half-filled local map is dropped and out keeps its old content.
  for (const auto& member : value.as_object())
    QV_TRY(read_bytes(reader, member.value, xattrs[member.key]));
  out = std::move(xattrs);
  return {};
}

// Keys are decimal numbers in quotes, as JSON allows only text keys.
Result<void> read_acls(const Reader& reader, const Value& value,
                       std::map<std::uint32_t, std::string>& out) {
  if (!value.is_object())
    return std::unexpected(reader.invalid_type(value, "a map"));
  std::map<std::uint32_t, std::string> acls;
  for (const auto& member : value.as_object()) {
    const std::string& key = member.key;
    std::uint32_t number = 0;
    // from_chars accepts no plus sign, space or base prefix and reports a number that does not
    // fit, such as 4294967296. It stops quietly at the first character that is not a digit, so the
    // comparison of end below is what refuses "12x".
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), number);
    if (key.empty() || error != std::errc() || end != key.data() + key.size())
      return std::unexpected(reader.invalid_value(Value(key), "a u32 key"));
    // Different keys can name one number, as "7" and "07" do; the later one then replaces the
    // earlier.
    QV_TRY(read_bytes(reader, member.value, acls[number]));
  }
  out = std::move(acls);
  return {};
}

// The array may be unsorted or hold duplicates. The set orders and merges them, so a record that
// is read and written again can differ from its first text.
Result<void> read_path_set(const Reader& reader, const Value& value, std::set<std::string>& out) {
  std::vector<std::string> paths;
  QV_TRY(qv_json::Codec<std::vector<std::string>>::read(reader, value, paths));
  out = std::set<std::string>(paths.begin(), paths.end());
  return {};
}

// read_unit_variant gives the position of the matching name, and the cast turns it into the enum
// or number: "Deny" in kOutsidePolicyNames gives 1. Names is passed as a reference in a template
// argument, so the table needs static storage.
template <class Enum, const auto& Names>
Result<void> read_unit_enum(const Reader& reader, const Value& value, Enum& out) {
  out = static_cast<Enum>(QV_TRY(qv_json::read_unit_variant(reader, value, Names)));
  return {};
}

// One stream as it stands in the JSON. It cannot be read straight into Node::Stream, because the
// name is the map key in Node::File and shared is the opposite of is_private.
struct StreamRecord {
  std::string name;
  std::uint64_t blob = 0;
  std::uint64_t size = 0;
  bool shared = false;
};

// The keys must match those that kind_value writes for a stream.
constexpr qv_json::FieldSpec<StreamRecord> kStreamFields[] = {
    qv_json::field<&StreamRecord::name>("name"), qv_json::field<&StreamRecord::blob>("blob"),
    qv_json::field<&StreamRecord::size>("size"), qv_json::field<&StreamRecord::shared>("shared")};
constexpr qv_json::RecordSpec<StreamRecord> kStream{"struct PStream", kStreamFields};

constexpr qv_json::FieldSpec<Node::Link> kLinkFields[] = {
    qv_json::field<&Node::Link::target>("target"), qv_json::field<&Node::Link::kind>("kind")};
constexpr qv_json::RecordSpec<Node::Link> kLink{"struct variant PKind::Link", kLinkFields};

// A later stream or child of the same name replaces an earlier one.
Result<void> read_kind(const Reader& reader, const Value& value, Node::Kind& out) {
  // The callback receives the position in this table: 0 for File, 1 for Dir, 2 for Link.
  // Reordering the entries without the branches below would load one kind as another.
  static constexpr ExternalVariant kVariants[] = {
      {"File", "newtype variant"}, {"Dir", "newtype variant"}, {"Link", kLink.description}};
  QV_TRY(qv_json::read_external_enum(
      reader, value, kVariants, [&](std::size_t index, const Value& content) -> Result<void> {
        if (index == 0) {
          if (!content.is_array())
            return std::unexpected(reader.invalid_type(content, "a sequence"));
          Node::File file;
          for (const Value& element : content.as_array()) {
            StreamRecord stream;
            QV_TRY(qv_json::read_record(reader, element, kStream, stream));
            file.streams.insert_or_assign(std::move(stream.name),
                                          Node::Stream{stream.blob, stream.size, !stream.shared});
          }
          // Set once, after the whole list was read, so a bad stream leaves the previous kind in
          // place.
          out = std::move(file);
        } else if (index == 1) {
          std::map<std::string, std::uint64_t, std::less<>> children;
          QV_TRY(qv_json::Codec<decltype(children)>::read(reader, content, children));
          out = Node::Dir{{children.begin(), children.end()}};
        } else {
          Node::Link link;
          QV_TRY(qv_json::read_record(reader, content, kLink, link));
          out = std::move(link);
        }
        return {};
      }));
  return {};
}

// Null is a valid value and means that the node has no special.
Result<void> read_special(const Reader& reader, const Value& value, std::optional<Special>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  // Ordered as Special::Kind.
  static constexpr ExternalVariant kVariants[] = {
      {"Fifo", ""}, {"Char", "newtype variant"}, {"Block", "newtype variant"}, {"Socket", ""}};
  Special special;
  // The callback fills only the device number; which variant it was comes back as the index. For
  // {"Block":2049} the device is 2049 and the index 2, which the cast below turns into
  // Special::Kind::Block.
  const std::size_t index = QV_TRY(qv_json::read_external_enum(
      reader, value, kVariants, [&](std::size_t, const Value& content) -> Result<void> {
        return qv_json::Codec<std::uint64_t>::read(reader, content, special.device);
      }));
  special.kind = static_cast<Special::Kind>(index);
  out = special;
  return {};
}

// Plain field leaves a member to the codec of its type, while field_with names a reader for a
// member whose JSON shape needs its own code. The id is not listed, since decode_node sets it. A
// key added here must also be written by encode_node.
constexpr qv_json::FieldSpec<Node> kNodeFields[] = {
    qv_json::field_with<&Node::kind, &read_kind>("kind"),
    qv_json::field_with<&Node::times, &read_fixed_array<std::int64_t, 4>>("times"),
    qv_json::field_with<&Node::nsecs, &read_fixed_array<std::uint32_t, 4>>("nsecs"),
    qv_json::field<&Node::mode>("mode"),
    qv_json::field<&Node::uid>("uid"),
    qv_json::field<&Node::gid>("gid"),
    qv_json::field_with<&Node::special, &read_special>("special"),
    qv_json::field_with<&Node::xattrs, &read_xattrs>("xattrs"),
    qv_json::field_with<&Node::acls, &read_acls>("acls"),
    qv_json::field<&Node::flags>("flags"),
    qv_json::field<&Node::nlink>("nlink"),
    qv_json::field<&Node::stable_ino>("stable_ino"),
    qv_json::field<&Node::host_identity>("host_identity")};
constexpr qv_json::RecordSpec<Node> kNode{"struct PNode", kNodeFields};

// All five entries are declared as defaulted, unlike those of the node, branch and snapshot
// tables, although policy_value writes all five keys whenever there is a policy.
constexpr qv_json::FieldSpec<PathPolicyConfig> kPolicyFields[] = {
    qv_json::defaulted_field<&PathPolicyConfig::workspace_roots>("workspace_roots"),
    qv_json::defaulted_field<&PathPolicyConfig::writable_carveouts>("writable_carveouts"),
    qv_json::defaulted_field<&PathPolicyConfig::overlay_paths>("overlay_paths"),
    qv_json::defaulted_field<&PathPolicyConfig::blacklisted_paths>("blacklisted_paths"),
    qv_json::field_with<&PathPolicyConfig::default_outside_policy,
                        &read_unit_enum<std::uint8_t, kOutsidePolicyNames>>(
        "default_outside_policy", /*defaulted=*/true)};
constexpr qv_json::RecordSpec<PathPolicyConfig> kPolicy{"struct PathPolicyConfig", kPolicyFields};

// Null clears out, meaning no policy; otherwise the policy is read into a local and handed over
// only when complete.
Result<void> read_policy(const Reader& reader, const Value& value,
                         std::optional<PathPolicyConfig>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  PathPolicyConfig policy;
  QV_TRY(qv_json::read_record(reader, value, kPolicy, policy));
  out = std::move(policy);
  return {};
}

// The branch as read, before its parent snapshot is checked.
struct BranchRecord {
  Branch branch;
  // Stays text while the JSON is read; decode_branch turns it into a SnapshotId and reports a
  // malformed one as a bad scope key.
  std::optional<std::string> parent_snapshot;
};

// Makes a table entry that fills a member of the nested Branch, which a single pointer to a member
// of BranchRecord cannot reach. The member is a template argument, so the lambda captures nothing
// and the table can stay constexpr.
template <auto BranchMember>
constexpr auto branch_field(std::string_view key) {
  using Member = typename qv_json::detail::MemberPointer<decltype(BranchMember)>::Member;
  return qv_json::FieldSpec<BranchRecord>{
      key, qv_json::detail::kIsOptional<Member>, false,
      [](const Reader& reader, const Value& value, BranchRecord& out) -> Result<void> {
        return qv_json::Codec<Member>::read(reader, value, out.branch.*BranchMember);
      }};
}

// Like branch_field, but with a reader in place of the codec, for members such as the path sets
// and the mode stored by name.
template <auto BranchMember, auto Read>
constexpr auto branch_field_with(std::string_view key) {
  using Member = typename qv_json::detail::MemberPointer<decltype(BranchMember)>::Member;
  return qv_json::FieldSpec<BranchRecord>{
      key, qv_json::detail::kIsOptional<Member>, false,
      [](const Reader& reader, const Value& value, BranchRecord& out) -> Result<void> {
        return Read(reader, value, out.branch.*BranchMember);
      }};
}

// Only parent_snapshot lands in BranchRecord itself and so uses the library's own field; the other
// entries go through to the nested Branch.
constexpr qv_json::FieldSpec<BranchRecord> kBranchFields[] = {
    branch_field<&Branch::root>("root"),
    qv_json::field<&BranchRecord::parent_snapshot>("parent_snapshot"),
    branch_field<&Branch::name>("name"),
    branch_field_with<&Branch::materialization_mode,
                      &read_unit_enum<MaterializationMode, kMaterializationNames>>(
        "materialization_mode"),
    branch_field<&Branch::sealed_from_lower>("sealed_from_lower"),
    branch_field_with<&Branch::whiteouts, &read_path_set>("whiteouts"),
    branch_field_with<&Branch::opaque_dirs, &read_path_set>("opaque_dirs"),
    branch_field<&Branch::workspace_prefix>("workspace_prefix"),
    branch_field_with<&Branch::path_policy, &read_policy>("path_policy")};
constexpr qv_json::RecordSpec<BranchRecord> kBranch{"struct PBranch", kBranchFields};

constexpr qv_json::FieldSpec<Snapshot> kSnapshotFields[] = {
    qv_json::field<&Snapshot::root>("root"),
    qv_json::field<&Snapshot::name>("name"),
    qv_json::field<&Snapshot::created_at_unix_ms>("created_at_unix_ms"),
    qv_json::field_with<&Snapshot::whiteouts, &read_path_set>("whiteouts"),
    qv_json::field_with<&Snapshot::opaque_dirs, &read_path_set>("opaque_dirs"),
    qv_json::field<&Snapshot::sealed_from_lower>("sealed_from_lower"),
    qv_json::field<&Snapshot::implicit>("implicit")};
constexpr qv_json::RecordSpec<Snapshot> kSnapshot{"struct PSnapshot", kSnapshotFields};

// One record from a whole text, or the record error with where reading stopped.
template <class Record>
FsResult<Record> read_record_text(std::string_view text, const qv_json::RecordSpec<Record>& spec) {
  // Two stages can fail: text that is not JSON is refused here, and a valid document of the wrong
  // shape by read_record below. The second error is given the text again so that it can say where
  // in it the problem lies.
  auto document = qv_json::parse(text);
  if (!document)
    return std::unexpected(json_err(document.error().to_string()));
  Record record{};
  if (auto read = qv_json::read_record(Reader::from_text(text), *document, spec, record); !read)
    return std::unexpected(json_err(std::move(read).error().located_in(text).to_string()));
  return record;
}

}  // namespace

// The id comes from the caller, so the same text decoded under two ids gives nodes that differ
// only in their id.
FsResult<Node> decode_node(NodeId id, std::string_view text) {
  Node node = QV_TRY(read_record_text(text, kNode));
  node.id = id;
  return node;
}

FsResult<Branch> decode_branch(BranchId id, std::string_view text) {
  BranchRecord record = QV_TRY(read_record_text(text, kBranch));
  Branch branch = std::move(record.branch);
  branch.id = id;
  if (record.parent_snapshot) {
    // Reuses the scope key parser for its check of the id: behind "s:" the text must be exactly
    // the hex digits of a snapshot id. A success with this prefix is always a snapshot scope, so
    // snapshot_id() can be dereferenced.
    const Scope parent = QV_TRY(parse_scope_key("s:" + *record.parent_snapshot));
    branch.parent_snapshot = *parent.snapshot_id();
  }
  return branch;
}

FsResult<Snapshot> decode_snapshot(std::string_view text) {
  return read_record_text(text, kSnapshot);
}

}  // namespace quorvelfs_core::persist
