#pragma once
// A name as one field of a tab-separated listing line. A name is any bytes
// the volume keeps, so a tab or a line feed in it would split its record,
// and an empty name would read like none at all:
//
//   name_field(std::nullopt)   == "-"            no name
//   name_field("work")         == "work"         as it is, the usual case
//   name_field("")             == "\"\""         empty, apart from none
//   name_field("-")            == "\"-\""        apart from none
//   name_field("a\tb")         == "\"a\\tb\""    quoted, escaped
//
// A name is written as it is unless it is empty, is "-", starts with a
// double quote or holds a control character (below U+0020, or DEL); then it
// is written in double quotes with \", \\, \t, \n, \r and \xHH for the other
// control bytes, so the stored bytes can be read back from the listing.

#include <optional>
#include <string>
#include <string_view>

namespace quorvelfs_ctl {

[[nodiscard]] std::string name_field(std::optional<std::string_view> name);

}  // namespace quorvelfs_ctl
