#pragma once
// The canonical text of an argument vector: the one string a decision token
// is registered for and an elevated run is matched against. Registrants
// compute the same text on their side, so every detail of the quoting is
// part of the contract.
//
//   canonical_command_from_argv_bytes({"ls", "-la", "/tmp"})  == "ls -la /tmp"
//   canonical_command_from_argv_bytes({"echo", "$HOME"})      == "echo '$HOME'"
//   canonical_command_from_argv_bytes({"it's $5"})            == "\"it's \"'$5'"
//
// Each argument is quoted as one shell word and the words are joined by
// single spaces. A word is cut from left to right into the longest chunks
// that one style can carry:
//   bare           A-Z a-z 0-9 @ + - . / : ] _
//   single-quoted  every byte but ' and backslash
//   double-quoted  every byte but ! $ and backquote; ", $, backslash and
//                  backquote are written with a backslash before them
// A "^" only ever starts a chunk, and that chunk is single-quoted. A chunk is
// written bare when it can be, else single-quoted, else double-quoted; bytes
// from 0x80 up are never bare. The empty word is ''.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/byte_string.hpp"

namespace qv_fs_snapshots_daemon::server {

// One word quoted by the rule above. Fails with "cannot shell-quote string
// containing nul byte".
[[nodiscard]] std::expected<std::string, qv_base::ErrorChain> shell_quote_word(
    std::string_view word);

// Fails with "argv is empty", "invalid argv: {utf-8 error}" for the first
// argument that is not UTF-8, or "failed to canonicalize argv: cannot
// shell-quote string containing nul byte".
[[nodiscard]] std::expected<std::string, qv_base::ErrorChain> canonical_command_from_argv_bytes(
    const std::vector<types::ByteString>& argv);

}  // namespace qv_fs_snapshots_daemon::server
