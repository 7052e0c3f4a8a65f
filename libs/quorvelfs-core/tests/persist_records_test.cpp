/*
 * Pins the JSON text in which nodes, branches and snapshots are stored, and how far the readers
 * may depart from it. Golden tests encode a value, compare the whole text, and for most values
 * decode it again and compare the result. Other tests feed the readers hand-built records, some
 * refused with a named fault and some accepted in looser forms. Node and branch ids are not part
 * of the text, so the caller passes them to the decoder.
 */
#include "quorvelfs_core/persist/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "store_test_support.hpp"

namespace quorvelfs_core::persist {
namespace {

using testing::error_text;

// The golden texts spell these values out again, partly in kCommonTail, so both must change
// together. Fields not set here keep their defaults until a test fills them.
Node base_node(Node::Kind kind) {
  Node node;
  node.kind = std::move(kind);
  node.times = {-1, 2, 3, 4};
  node.nsecs = {5, 6, 7, 999999999};
  node.mode = 0100644;
  node.uid = 501;
  node.gid = 20;
  node.flags = 2;
  node.nlink = 1;
  return node;
}

// The part of a record between kind and special, matching base_node. Octal 0100644 appears as
// decimal 33188. It ends in a comma, so the text appended next must start with a field.
constexpr std::string_view kCommonTail =
    R"("times":[-1,2,3,4],"nsecs":[5,6,7,999999999],"mode":33188,"uid":501,"gid":20,)";

TEST(PersistRecords, EachNodeKindWritesItsGoldenText) {
  // The third value of a stream is the opposite of the stored shared field: {11, 5, true} is
  // written with "shared":false, and {12, 0, false} with "shared":true.
  Node file = base_node(Node::File{{{"", {11, 5, true}}, {"rsrc", {12, 0, false}}}});
  // The length 2 is needed because a string built from the literal alone would stop at its zero
  // byte. Attribute values are written as byte numbers, here [255,0], so they need not be UTF-8.
  file.xattrs = {{"user.b", "\x01"}, {"user.a", std::string("\xff\x00", 2)}};
  // Keys are written as strings but ordered as numbers: 5 comes before 10, while text order would
  // put "10" first. The values become bytes, "y" giving [121] and "x" giving [120].
  file.acls = {{10, "x"}, {5, "y"}};
  file.stable_ino = 77;
  file.host_identity = 88;
  file.id = 40;  // never written: the row's key holds it

  Node dir = base_node(Node::Dir{{{"b", 7}, {"a", 6}}});
  dir.special = Special{Special::Kind::Block, 9};

  Node link = base_node(Node::Link{"../t\"x", 1});
  link.special = Special{Special::Kind::Fifo, 0};

  const struct {
    const Node& node;
    std::string golden;
  } cases[] = {
      {file,
       R"({"kind":{"File":[{"name":"","blob":11,"size":5,"shared":false},)"
       R"({"name":"rsrc","blob":12,"size":0,"shared":true}]},)" +
           std::string(kCommonTail) +
           R"("special":null,"xattrs":{"user.a":[255,0],"user.b":[1]},)"
           R"("acls":{"5":[121],"10":[120]},"flags":2,"nlink":1,"stable_ino":77,"host_identity":88})"},
      {dir, R"({"kind":{"Dir":{"a":6,"b":7}},)" + std::string(kCommonTail) +
                R"("special":{"Block":9},"xattrs":{},"acls":{},"flags":2,"nlink":1,)"
                R"("stable_ino":null,"host_identity":null})"},
      {link, R"({"kind":{"Link":{"target":"../t\"x","kind":1}},)" + std::string(kCommonTail) +
                 R"("special":"Fifo","xattrs":{},"acls":{},"flags":2,"nlink":1,)"
                 R"("stable_ino":null,"host_identity":null})"},
  };
  for (const auto& [node, golden] : cases) {
    const auto text = encode_node(node);
    ASSERT_TRUE(text) << error_text(text.error());
    EXPECT_EQ(*text, golden);
    const auto back = decode_node(40, *text);
    ASSERT_TRUE(back) << error_text(back.error());
    // dir and link were built without an id, and the decoder takes it from its argument, so the
    // copy gets the same 40 before the comparison.
    Node expected = node;
    expected.id = 40;
    EXPECT_EQ(*back, expected);
  }
}

TEST(PersistRecords, BranchAndSnapshotWriteTheirGoldenTexts) {
  Branch branch;
  branch.id = BranchId{0xab};
  branch.root = 3;
  // The high half is written first, each half as 16 hex digits: 0x0102 gives 0000000000000102 and
  // 0xfffe gives 000000000000fffe.
  branch.parent_snapshot = SnapshotId::from_parts(0x0102, 0xfffe);
  branch.name = "feature";
  branch.materialization_mode = MaterializationMode::Eager;
  branch.sealed_from_lower = true;
  branch.whiteouts = {"/b", "/a"};
  branch.workspace_prefix = "/ws";
  // The policy's lists keep the order given here, so "/w/tmp" stays ahead of "/w/out", while the
  // whiteouts above come out sorted. The final 1 is written as the name "Deny".
  branch.path_policy = PathPolicyConfig{{"/w"}, {"/w/tmp", "/w/out"}, {}, {"/etc"}, 1};
  const std::string branch_golden =
      R"({"root":3,"parent_snapshot":"0000000000000102000000000000fffe","name":"feature",)"
      R"("materialization_mode":"Eager","sealed_from_lower":true,"whiteouts":["/a","/b"],)"
      R"("opaque_dirs":[],"workspace_prefix":"/ws","path_policy":{"workspace_roots":["/w"],)"
      R"("writable_carveouts":["/w/tmp","/w/out"],"overlay_paths":[],)"
      R"("blacklisted_paths":["/etc"],"default_outside_policy":"Deny"}})";
  ASSERT_EQ(encode_branch(branch).value(), branch_golden);
  EXPECT_EQ(decode_branch(BranchId{0xab}, branch_golden).value(), branch);

  // An unset optional is written as null and an empty list as [], so a default branch has the same
  // fields in its text as the filled one.
  Branch plain;
  plain.root = 3;
  EXPECT_EQ(encode_branch(plain).value(),
            R"({"root":3,"parent_snapshot":null,"name":null,"materialization_mode":"Lazy",)"
            R"("sealed_from_lower":false,"whiteouts":[],"opaque_dirs":[],)"
            R"("workspace_prefix":null,"path_policy":null})");

  Snapshot snapshot;
  snapshot.root = 9;
  snapshot.name = "before";
  snapshot.created_at_unix_ms = 1700000000123;
  snapshot.opaque_dirs = {"/o"};
  snapshot.implicit = true;
  const std::string snapshot_golden =
      R"({"root":9,"name":"before","created_at_unix_ms":1700000000123,"whiteouts":[],)"
      R"("opaque_dirs":["/o"],"sealed_from_lower":false,"implicit":true})";
  ASSERT_EQ(encode_snapshot(snapshot).value(), snapshot_golden);
  EXPECT_EQ(decode_snapshot(snapshot_golden).value(), snapshot);
}

// The mandatory fields of a directory node, to which a case adds its own.
constexpr std::string_view kDirHead =
    R"({"kind":{"Dir":{}},"times":[0,0,0,0],"nsecs":[0,0,0,0],"mode":0,"uid":0,"gid":0,)"
    R"("xattrs":{},"acls":{},"flags":0,"nlink":2)";

// extra must be empty or start with a comma, because the head stops after its last field with the
// object still open.
std::string dir_record(std::string_view extra) {
  return std::string(kDirHead) + std::string(extra) + "}";
}

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // from must occur in text: a failed find gives npos, and replace then throws std::out_of_range.
  return text.replace(text.find(from), from.size(), to);
}

std::string record_with_kind(std::string_view kind) {
  return R"({"kind":)" + std::string(kind) +
         R"(,"times":[0,0,0,0],"nsecs":[0,0,0,0],"mode":0,"uid":0,"gid":0,)"
         R"("xattrs":{},"acls":{},"flags":0,"nlink":1})";
}

// Pairs each record with a part of the error it must give. Some records also lack later mandatory
// fields, yet the earlier fault is reported: "three times" has no mode, and the message is about
// the length 3. Numbers are judged by their form as well as their value: 1e3 is refused for a u32
// as the floating point 1000.0, and 4294967296 is one more than a u32 can hold.
TEST(PersistRecords, NodeReaderRefusesWhatDoesNotFitAndNamesTheFault) {
  const struct {
    std::string name;
    std::string text;
    std::string error_part;
  } cases[] = {
      {"three times", R"({"kind":{"Dir":{}},"times":[0,0,0],"nsecs":[0,0,0,0]})",
       "invalid length 3"},
      {"five times", R"({"kind":{"Dir":{}},"times":[0,0,0,0,0],"nsecs":[0,0,0,0]})",
       "invalid length 5"},
      {"fractional time", R"({"kind":{"Dir":{}},"times":[0,1.5,0,0]})", "floating point `1.5`"},
      {"exponent", replaced(dir_record(""), R"("mode":0)", R"("mode":1e3)"),
       "floating point `1000.0`, expected u32"},
      {"negative mode", R"({"kind":{"Dir":{}},"times":[0,0,0,0],"nsecs":[0,0,0,0],"mode":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"nsecs past u32", R"({"kind":{"Dir":{}},"times":[0,0,0,0],"nsecs":[0,0,0,4294967296]})",
       "expected u32"},
      {"link without kind", record_with_kind(R"({"Link":{"target":"t"}})"), "missing field `kind`"},
      {"link kind 256", record_with_kind(R"({"Link":{"target":"t","kind":256}})"),
       "integer `256`, expected u8"},
      {"bare variant name", record_with_kind(R"("File")"),
       "invalid type: unit variant, expected newtype variant"},
      {"unknown kind", record_with_kind(R"({"Pipe":[]})"),
       "unknown variant `Pipe`, expected one of `File`, `Dir`, `Link`"},
      {"stream missing shared", record_with_kind(R"({"File":[{"name":"","blob":1,"size":0}]})"),
       "missing field `shared`"},
      {"unknown special", dir_record(R"(,"special":"Door")"),
       "unknown variant `Door`, expected one of `Fifo`, `Char`, `Block`, `Socket`"},
      {"char without device", dir_record(R"(,"special":"Char")"), "invalid type: unit variant"},
      {"duplicate field", dir_record(R"(,"mode":1)"), "duplicate field `mode`"},
      {"missing nlink",
       R"({"kind":{"Dir":{}},"times":[0,0,0,0],"nsecs":[0,0,0,0],"mode":0,)"
       R"("uid":0,"gid":0,"xattrs":{},"acls":{},"flags":0})",
       "missing field `nlink`"},
      {"acl key not a number", replaced(dir_record(""), R"("acls":{})", R"("acls":{"+5":[1]})"),
       "expected a u32 key"},
      {"byte above 255", replaced(dir_record(""), R"("xattrs":{})", R"("xattrs":{"a":[256]})"),
       "expected u8"},
      {"short array form", "[{\"Dir\":{}},[0,0,0,0]]", "invalid length 2"},
      {"trailing text", dir_record("") + " x", "trailing characters"},
  };
  for (const auto& [name, text, error_part] : cases) {
    const auto node = decode_node(4, text);
    ASSERT_FALSE(node) << name;
    const std::string message = error_text(node.error());
    EXPECT_TRUE(message.starts_with("QuorvelFS store record: ")) << name << ": " << message;
    EXPECT_NE(message.find(error_part), std::string::npos) << name << ": " << message;
  }
}

TEST(PersistRecords, NodeReaderTakesTheLenientForms) {
  // Optional fields missing, an unknown key, children out of order.
  const auto plain = decode_node(9, dir_record(R"(,"future":{"x":[1,2]})")).value();
  EXPECT_EQ(plain.id, 9u);
  EXPECT_FALSE(plain.special || plain.stable_ino || plain.host_identity);
  // Writing the node back gives the full form: the unknown future key is gone, and the three
  // missing optionals appear as null.
  EXPECT_EQ(encode_node(plain).value(),
            R"({"kind":{"Dir":{}},"times":[0,0,0,0],"nsecs":[0,0,0,0],"mode":0,"uid":0,)"
            R"("gid":0,"special":null,"xattrs":{},"acls":{},"flags":0,"nlink":2,)"
            R"("stable_ino":null,"host_identity":null})");

  // A repeated child name is no error, unlike a repeated record field. The last one wins, so b
  // ends up as 9 and not 8.
  const auto dir = decode_node(3, record_with_kind(R"({"Dir":{"b":8,"a":7,"b":9}})")).value();
  EXPECT_EQ(dir.dir()->children, (DirChildren{{"a", 7}, {"b", 9}}));
  EXPECT_NE(encode_node(dir).value().find(R"({"Dir":{"a":7,"b":9}})"), std::string::npos);

  // Streams with the same name also collapse to the last one, whose "shared":false is read as true
  // in the third member.
  const auto file =
      decode_node(3, record_with_kind(R"({"File":[{"name":"s","blob":1,"size":2,"shared":true},)"
                                      R"({"name":"s","blob":3,"size":4,"shared":false}]})"));
  ASSERT_TRUE(file) << error_text(file.error());
  EXPECT_EQ(file->file()->streams, (std::map<std::string, Node::Stream>{{"s", {3, 4, true}}}));

  const auto acl =
      decode_node(3, replaced(dir_record(""), R"("acls":{})", R"("acls":{"5":[1,2]})"));
  ASSERT_TRUE(acl) << error_text(acl.error());
  EXPECT_EQ(acl->acls, (std::map<std::uint32_t, std::string>{{5, "\x01\x02"}}));

  // A record may also be an array with its values in the order the writer puts the fields. Here
  // the null is stable_ino and the 6 after it is host_identity. The link inside has the same form,
  // target first and then kind.
  const auto array_form =
      decode_node(3, R"([{"Link":["t",4]},[1,2,3,4],[0,0,0,0],1,2,3,{"Char":5},{},{},0,1,null,6])");
  ASSERT_TRUE(array_form) << error_text(array_form.error());
  EXPECT_EQ(*array_form->link(), (Node::Link{"t", 4}));
  EXPECT_EQ(array_form->special, (Special{Special::Kind::Char, 5}));
  EXPECT_EQ(array_form->host_identity, 6u);
}

TEST(PersistRecords, BranchReaderDefaultsAndChecksTheParentSnapshot) {
  constexpr std::string_view kHead =
      R"({"root":3,"materialization_mode":"Lazy","sealed_from_lower":false,)"
      R"("whiteouts":["/a","/a"],"opaque_dirs":[])";
  const auto policy = decode_branch(BranchId{5}, std::string(kHead) + R"(,"path_policy":{}})");
  ASSERT_TRUE(policy) << error_text(policy.error());
  EXPECT_EQ(policy->id, BranchId{5});
  EXPECT_EQ(policy->whiteouts, (std::set<std::string>{"/a"}));
  EXPECT_EQ(policy->path_policy, PathPolicyConfig{});

  const auto upper =
      decode_branch(BranchId{5}, std::string(kHead) +
                                     R"(,"parent_snapshot":"0000000000000102000000000000FFFE"})");
  ASSERT_TRUE(upper) << error_text(upper.error());
  EXPECT_EQ(upper->parent_snapshot, SnapshotId::from_parts(0x102, 0xfffe));

  // One digit short of the 32 an id needs. The error is that of a scope key, with "s:" put before
  // the id, and has no store record prefix.
  const std::string short_id(31, 'a');
  const auto refused =
      decode_branch(BranchId{5}, std::string(kHead) + R"(,"parent_snapshot":")" + short_id + "\"}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_text(refused.error()), "bad scope key s:" + short_id);

  const auto bad_mode = decode_branch(
      BranchId{5}, R"({"root":3,"materialization_mode":"Sloppy","sealed_from_lower":false,)"
                   R"("whiteouts":[],"opaque_dirs":[]})");
  ASSERT_FALSE(bad_mode);
  EXPECT_NE(error_text(bad_mode.error()).find("unknown variant `Sloppy`"), std::string::npos);
}

// Paths and entry names are written as JSON strings, so they must be UTF-8, and the error says
// which sort of text was at fault. One bad entry refuses the whole record, "/ok" included.
TEST(PersistRecords, TextThatIsNotUtf8IsRefusedOnWriting) {
  Branch branch;
  branch.whiteouts = {"/ok", "/bad\xff"};
  const auto branch_text = encode_branch(branch);
  ASSERT_FALSE(branch_text);
  EXPECT_EQ(error_text(branch_text.error()),
            "QuorvelFS store record: path contains invalid UTF-8 characters");

  // In UTF-8 the byte 0xe9 opens a three-byte sequence, and here nothing follows it.
  Node dir = base_node(Node::Dir{{{"caf\xe9", 4}}});
  const auto node_text = encode_node(dir);
  ASSERT_FALSE(node_text);
  EXPECT_EQ(error_text(node_text.error()),
            "QuorvelFS store record: directory entry name contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace quorvelfs_core::persist
