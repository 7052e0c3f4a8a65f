/*
 * Pins down the exact text of built sandbox profiles, line by line and in order. Each
 * parameterised case pairs a set of options with its expected lines, which are put together from a
 * common preamble, the case's own rules and, where the network is open, the service rules. The
 * remaining tests take on what whole profiles show less directly: repeated calls, refused
 * characters, and the two helpers that work out port rules and reopened paths.
 */
#include "qv_sandbox_macos/sbpl_builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_base/quoted.hpp"

namespace {

using qv_sandbox_macos::loopback_port_deny_rules;
using qv_sandbox_macos::write_subpaths_reopened_after_denies;
using qv_sandbox_macos::macos::SbplBuilder;

// Splits the built profile at line feeds. The loop takes the pieces that end in one, and the last
// piece is added after it, so "a\nb" gives "a" and "b". A trailing line feed would show up as an
// extra empty line.
std::vector<std::string> lines_of(const SbplBuilder& options) {
  const auto profile = options.build();
  EXPECT_TRUE(profile.has_value()) << profile.error().display();
  EXPECT_FALSE(profile->ends_with('\n')) << "no line feed after the last rule";
  std::vector<std::string> lines;
  std::string_view rest = *profile;
  for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    lines.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  lines.emplace_back(rest);
  return lines;
}

const std::vector<std::string> kPreamble{"(version 1)", "(deny default)", "(deny file-write*)",
                                         "(deny process-exec)"};
// In the order allow_network appends them; the positions checked in the test of repeated calls
// rely on this order and on there being five.
const std::vector<std::string> kNetworkServices{
    "(allow mach-lookup (global-name \"com.apple.mDNSResponder\"))",
    "(allow mach-lookup (global-name \"com.apple.trustd\"))",
    "(allow mach-lookup (global-name \"com.apple.trustd.agent\"))",
    "(allow mach-lookup (global-name \"com.apple.SecurityServer\"))",
    "(allow mach-lookup (global-name \"com.apple.ocspd\"))"};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The name becomes part of the test's name, so it must be unique among the cases and hold only
// letters, digits and underscores.
struct ProfileCase {
  std::string name;
  SbplBuilder options;
  std::vector<std::string> lines;
};

class Profiles : public ::testing::TestWithParam<ProfileCase> {};

// Comparing whole vectors makes a missing, extra or misplaced rule fail alike. Order matters
// because a later rule can override an earlier one.
TEST_P(Profiles, ListTheirRulesInTheFixedOrder) {
  EXPECT_EQ(lines_of(GetParam().options), GetParam().lines);
}

SbplBuilder with(auto change) {
  SbplBuilder options;
  change(options);
  return options;
}

INSTANTIATE_TEST_SUITE_P(
    SbplBuilder, Profiles,
    ::testing::Values(
        ProfileCase{"defaults", SbplBuilder{},
                    joined({kPreamble, {"(deny network*)", "(allow sysctl-read)"}})},
        ProfileCase{
            "read_write_network_fork", with([](SbplBuilder& options) {
              options.read_subpaths = {"/r"};
              options.write_subpaths = {"/w"};
              options.allow_process_fork = true;
              // Opening the network changes two places in the profile: "(allow network*)" replaces
              // "(deny network*)", and the service rules follow it. The write path "/w" also gets
              // a read rule without being listed for reading.
              options = std::move(options).allow_network();
            }),
            joined({kPreamble,
                    {"(allow file-read* (subpath \"/r\"))", "(allow file-write* (subpath \"/w\"))",
                     "(allow file-read* (subpath \"/w\"))", "(allow network*)"},
                    kNetworkServices,
                    {"(allow process-fork)", "(allow sysctl-read)"}})},
        ProfileCase{
            "every_switch_and_list", with([](SbplBuilder& options) {
              // One option can yield several rules: an exec or map-exec path also becomes
              // readable, and a socket path gets an outbound, a read and a write rule. The network
              // stays denied here, yet the socket keeps its own allow rule.
              options.exec_subpaths = {"/x"};
              options.allow_file_map_executable = true;
              options.file_map_exec_subpaths = {"/m"};
              options.unix_socket_paths = {"/s.sock"};
              options.deny_read_subpaths = {"/secret"};
              options.harden_process_info = true;
              options.harden_signals = true;
              options.deny_apple_events = true;
              options.deny_mach_lookup = true;
              // The listed service is allowed after the general mach-lookup deny, so it remains
              // reachable.
              options.mach_lookup_services = {"com.example.one"};
              options.allow_sysctl_read = false;
            }),
            joined({kPreamble,
                    {"(allow process-exec (subpath \"/x\"))", "(allow file-read* (subpath \"/x\"))",
                     "(allow file-map-executable)", "(allow file-map-executable (subpath \"/m\"))",
                     "(allow file-read* (subpath \"/m\"))",
                     "(allow network-outbound (remote unix-socket (path \"/s.sock\")))",
                     "(allow file-read* (literal \"/s.sock\"))",
                     "(allow file-write* (literal \"/s.sock\"))",
                     "(deny file-read* (subpath \"/secret\"))", "(deny network*)",
                     "(deny process-info*)", "(allow process-info-pidinfo (target self))",
                     "(allow process-info-setcontrol (target self))",
                     "(allow signal (target self))", "(allow signal (target same-group))",
                     "(deny signal (target others))", "(deny appleevent-send)",
                     "(deny mach-lookup)",
                     "(allow mach-lookup (global-name \"com.example.one\"))"}})},
        ProfileCase{
            "loopback_ports_with_the_network_open", with([](SbplBuilder& options) {
              // Port 0 is dropped, the two 8080 entries become one and 22 sorts first, leaving two
              // rules. They come after "(allow network*)" because they carve exceptions out of it.
              options.loopback_deny_ports = {0, 8080, 22, 8080};
              options = std::move(options).allow_network();
            }),
            joined({kPreamble,
                    {"(allow network*)", "(deny network-outbound (remote ip \"localhost:22\"))",
                     "(deny network-outbound (remote ip \"localhost:8080\"))"},
                    kNetworkServices,
                    {"(allow sysctl-read)"}})},
        ProfileCase{"loopback_ports_with_the_network_closed", with([](SbplBuilder& options) {
                      // No port rules are expected, since "(deny network*)" already covers both
                      // ports.
                      options.loopback_deny_ports = {22, 8080};
                    }),
                    joined({kPreamble, {"(deny network*)", "(allow sysctl-read)"}})},
        ProfileCase{"write_tree_nested_in_a_denied_tree_is_reopened",
                    with([](SbplBuilder& options) {
                      // The write tree lies inside the denied one, so the deny on "/data" would
                      // also take away reading "/data/out". Its two allow rules are therefore
                      // repeated after the deny, this time with read before write.
                      options.write_subpaths = {"/data/out"};
                      options.deny_read_subpaths = {"/data"};
                    }),
                    joined({kPreamble,
                            {"(allow file-write* (subpath \"/data/out\"))",
                             "(allow file-read* (subpath \"/data/out\"))",
                             "(deny file-read* (subpath \"/data\"))",
                             "(allow file-read* (subpath \"/data/out\"))",
                             "(allow file-write* (subpath \"/data/out\"))", "(deny network*)",
                             "(allow sysctl-read)"}})},
        ProfileCase{"quote_and_backslash_are_escaped",
                    with([](SbplBuilder& options) { options.read_subpaths = {R"(/a"b\c)"}; }),
                    joined({kPreamble,
                            {R"((allow file-read* (subpath "/a\"b\\c")))", "(deny network*)",
                             "(allow sysctl-read)"}})}),
    [](const auto& info) { return info.param.name; });

// Appending doesn't look for duplicates: one listed service plus two rounds of five makes 11. The
// rounds start at indexes 1 and 6, and the last entry is at 10.
TEST(SbplBuilder, AllowNetworkAppendsItsServicesAfterListedOnesEveryTime) {
  SbplBuilder options;
  options.mach_lookup_services = {"com.example.first"};
  options = std::move(options).allow_network().allow_network();
  ASSERT_EQ(options.mach_lookup_services.size(), 11u);
  EXPECT_EQ(options.mach_lookup_services[0], "com.example.first");
  EXPECT_EQ(options.mach_lookup_services[1], "com.apple.mDNSResponder");
  EXPECT_EQ(options.mach_lookup_services[6], "com.apple.mDNSResponder");
  EXPECT_EQ(options.mach_lookup_services[10], "com.apple.ocspd");
  EXPECT_FALSE(options.deny_network);
}

TEST(SbplBuilder, ControlCharactersRefuseTheProfileNamingThePath) {
  // Covers line feed, NUL, carriage return and DEL (0x7f). The NUL case passes its length of 4, as
  // the string would otherwise end after "/a".
  for (const std::string& path : {std::string("/a\nb"), std::string("/a\0b", 4),
                                  std::string("/a\rb"), std::string("/a\x7f")}) {
    SbplBuilder options;
    // The bad path comes second, which shows that checking goes beyond the first entry and that
    // the error names the offending path, not the list's first.
    options.deny_read_subpaths = {"/ok", path};
    const auto profile = options.build();
    ASSERT_FALSE(profile.has_value()) << qv_base::quoted(path);
    EXPECT_EQ(profile.error().display(), "invalid sandbox path: " + qv_base::quoted(path));
  }
  SbplBuilder service;
  service.mach_lookup_services = {"com.example\n(allow default)"};
  EXPECT_FALSE(service.build().has_value()) << "a service name could inject a rule as well";
}

TEST(LoopbackPortDenyRules, DropZeroSortAndDeduplicate) {
  EXPECT_EQ(loopback_port_deny_rules(std::vector<std::uint16_t>{0, 8080, 22, 8080}),
            (std::vector<std::string>{"(deny network-outbound (remote ip \"localhost:22\"))",
                                      "(deny network-outbound (remote ip \"localhost:8080\"))"}));
  // When zeros are all there is, nothing remains to deny and the list is empty, just as for no
  // ports at all.
  EXPECT_TRUE(loopback_port_deny_rules(std::vector<std::uint16_t>{0, 0}).empty());
  EXPECT_TRUE(loopback_port_deny_rules({}).empty());
}

struct ReopenCase {
  std::vector<std::string> write;
  std::vector<std::string> denied;
  std::vector<std::string> reopened;
};

TEST(WriteSubpathsReopenedAfterDenies, ComparePathsByComponents) {
  // A write path is reopened when it lies strictly below a denied one. "/data" itself is not below
  // "/data", and "/database" merely shares its leading characters. Trailing slashes don't affect
  // the comparison but stay in the result. Duplicates appear once, in the order of the write list
  // rather than the denied list, so "/data/out" precedes "/tmp/x".
  const std::vector<ReopenCase> cases{
      {{"/data/out"}, {"/data"}, {"/data/out"}},
      {{"/data"}, {"/data"}, {}},
      {{"/database"}, {"/data"}, {}},
      {{"/data/out/"}, {"/data/"}, {"/data/out/"}},
      {{"/data/out", "/tmp/x", "/data/out"}, {"/tmp", "/data"}, {"/data/out", "/tmp/x"}},
      {{"/data/out"}, {}, {}},
  };
  for (const auto& [write, denied, reopened] : cases) {
    EXPECT_EQ(write_subpaths_reopened_after_denies(write, denied), reopened)
        << ::testing::PrintToString(write) << " in " << ::testing::PrintToString(denied);
  }
}

}  // namespace
