/*
 * Writes an SbplBuilder out as profile text, one rule at a time. build() appends groups of rules
 * to a ProfileText, which escapes each path or service name and refuses those with control
 * characters; the first refusal abandons the whole text. The order of the groups carries meaning,
 * because a later matching rule wins: moving a group can open or close access without any rule
 * changing. The two free functions work out the loopback denials and the trees to open again.
 */
#include "qv_sandbox_macos/sbpl_builder.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

namespace qv_sandbox_macos {
namespace {

// A rule that names one path or service: the text around the literal.
struct RuleShape {
  std::string_view before;
  std::string_view after;
};

constexpr RuleShape kRead{"(allow file-read* (subpath \"", "\"))"};
constexpr RuleShape kWrite{"(allow file-write* (subpath \"", "\"))"};
constexpr RuleShape kExec{"(allow process-exec (subpath \"", "\"))"};
constexpr RuleShape kMap{"(allow file-map-executable (subpath \"", "\"))"};
constexpr RuleShape kSocket{"(allow network-outbound (remote unix-socket (path \"", "\")))"};
constexpr RuleShape kReadLiteral{"(allow file-read* (literal \"", "\"))"};
constexpr RuleShape kWriteLiteral{"(allow file-write* (literal \"", "\"))"};
constexpr RuleShape kDenyRead{"(deny file-read* (subpath \"", "\"))"};
constexpr RuleShape kMach{"(allow mach-lookup (global-name \"", "\"))"};
// Filled with a port number directly, without the escaping step, since decimal digits need none.
constexpr RuleShape kLoopback{"(deny network-outbound (remote ip \"localhost:", "\"))"};

constexpr std::array<std::string_view, 4> kPreamble{"(version 1)", "(deny default)",
                                                    "(deny file-write*)", "(deny process-exec)"};
// The broad denial has to come first; placed after the two self rules, it would override them.
constexpr std::array<std::string_view, 3> kHardenProcessInfo{
    "(deny process-info*)", "(allow process-info-pidinfo (target self))",
    "(allow process-info-setcontrol (target self))"};
constexpr std::array<std::string_view, 3> kHardenSignals{"(allow signal (target self))",
                                                         "(allow signal (target same-group))",
                                                         "(deny signal (target others))"};
constexpr std::array<std::string_view, 5> kNetworkServices{
    "com.apple.mDNSResponder", "com.apple.trustd", "com.apple.trustd.agent",
    "com.apple.SecurityServer", "com.apple.ocspd"};

// The cast matters where char is signed: the bytes of a non-ASCII UTF-8 name would be negative
// there, compare below 0x20 and be refused as control characters.
bool is_control(char character) {
  const auto byte = static_cast<unsigned char>(character);
  return byte < 0x20 || byte == 0x7f;
}

class ProfileText {
 public:
  void rule(std::string_view text) {
    // The line feed goes before every rule but the first, so the text never ends in one.
    if (!text_.empty())
      text_ += '\n';
    text_ += text;
  }

  template <std::size_t N>
  void rules(const std::array<std::string_view, N>& texts) {
    for (const auto text : texts)
      rule(text);
  }

  // One rule around `literal`, escaped as an SBPL string.
  std::expected<void, macos::Error> rule(const RuleShape& shape, std::string_view literal) {
    // Built apart from text_, so a refused literal leaves no half-written rule behind. For
    // example, the path /a"b under kRead becomes (allow file-read* (subpath "/a\"b")).
    std::string text(shape.before);
    for (const char character : literal) {
      if (is_control(character))
        return std::unexpected(macos::Error::invalid_path(std::string(literal)));
      if (character == '"' || character == '\\')
        text += '\\';
      text += character;
    }
    text += shape.after;
    rule(text);
    return {};
  }

  // One rule per shape for each path, the shapes in the order given.
  std::expected<void, macos::Error> for_each(std::span<const std::string> paths,
                                             std::initializer_list<RuleShape> shapes) {
    // Stops at the first refused path. Rules for the paths before it are already in the text, so a
    // caller that gets an error must drop the whole profile.
    for (const std::string& path : paths) {
      for (const RuleShape& shape : shapes) {
        if (auto written = rule(shape, path); !written)
          return written;
      }
    }
    return {};
  }

  [[nodiscard]] std::string take() && { return std::move(text_); }

 private:
  std::string text_;
};

// The path's names, ignoring empty ones (a trailing or doubled "/").
std::vector<std::string> components(std::string_view path) {
  // Iterating "/a/b/" gives "/", "a", "b" and an empty last name, which is skipped. The root
  // counts as a name, so an absolute path never matches a relative one. Names are taken as
  // written, without looking at the disk.
  std::vector<std::string> names;
  for (const auto& name : std::filesystem::path(path)) {
    if (!name.empty())
      names.push_back(name.string());
  }
  return names;
}

// The size test excludes equal paths and also keeps std::equal from reading past the end of
// `inner`. /a/b/c lies inside /a/b, whereas /a/bc differs at the second name below the root.
bool strictly_inside(const std::vector<std::string>& inner, const std::vector<std::string>& outer) {
  return inner.size() > outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace

std::vector<std::string> loopback_port_deny_rules(std::span<const std::uint16_t> ports) {
  std::vector<std::uint16_t> sorted;
  // The port itself is the predicate, so 0 is dropped. Sorting must precede unique, which removes
  // only adjacent repeats: 8080, 0, 443, 8080 becomes 443, 8080.
  std::ranges::copy_if(ports, std::back_inserter(sorted), [](std::uint16_t port) { return port; });
  std::ranges::sort(sorted);
  const auto duplicates = std::ranges::unique(sorted);
  sorted.erase(duplicates.begin(), duplicates.end());
  std::vector<std::string> rules;
  for (const std::uint16_t port : sorted) {
    rules.push_back(std::string(kLoopback.before) + std::to_string(port) +
                    std::string(kLoopback.after));
  }
  return rules;
}

std::vector<std::string> write_subpaths_reopened_after_denies(std::span<const std::string> write,
                                                              std::span<const std::string> denied) {
  std::vector<std::vector<std::string>> denied_components;
  for (const std::string& tree : denied)
    denied_components.push_back(components(tree));
  std::vector<std::string> reopened;
  // With /d denied, the write trees /w, /d/out, /d/out and /d give just /d/out: /w lies elsewhere,
  // the repeat is already listed, and /d is not inside itself.
  for (const std::string& tree : write) {
    const auto names = components(tree);
    const bool nested = std::ranges::any_of(
        denied_components, [&](const auto& outer) { return strictly_inside(names, outer); });
    if (nested && std::ranges::find(reopened, tree) == reopened.end())
      reopened.push_back(tree);
  }
  return reopened;
}

namespace macos {

SbplBuilder SbplBuilder::allow_network() && {
  // Clearing this flag also brings loopback_deny_ports into effect, as build() writes those rules
  // only for an open network.
  deny_network = false;
  mach_lookup_services.insert(mach_lookup_services.end(), kNetworkServices.begin(),
                              kNetworkServices.end());
  return std::move(*this);
}

std::expected<std::string, Error> SbplBuilder::build() const {
  ProfileText profile;
  profile.rules(kPreamble);
  // Called on the spot; the lambda lets any grant leave the group early with its error, which is
  // then converted once below.
  const auto granted = [&]() -> std::expected<void, Error> {
    if (auto written = profile.for_each(read_subpaths, {kRead}); !written)
      return written;
    if (auto written = profile.for_each(write_subpaths, {kWrite, kRead}); !written)
      return written;
    if (auto written = profile.for_each(exec_subpaths, {kExec, kRead}); !written)
      return written;
    if (allow_file_map_executable)
      profile.rule("(allow file-map-executable)");
    // Still written when the blanket rule above is present, because these trees also get their
    // read grant here.
    if (auto written = profile.for_each(file_map_exec_subpaths, {kMap, kRead}); !written)
      return written;
    // Besides the connection, each socket gets read and write access to its own file; `literal`
    // matches that one path and nothing beneath it.
    return profile.for_each(unix_socket_paths, {kSocket, kReadLiteral, kWriteLiteral});
  }();
  if (!granted)
    return std::unexpected(granted.error());
  if (!deny_network) {
    profile.rule("(allow network*)");
    // These must follow the blanket network rule, which would otherwise win over them.
    for (const std::string& rule : loopback_port_deny_rules(loopback_deny_ports))
      profile.rule(rule);
  }
  // Has to come after every group that grants reads, including the exec and map trees. With /home
  // readable and /home/s denied, /home/s stays closed only because its rule is later.
  if (auto written = profile.for_each(deny_read_subpaths, {kDenyRead}); !written)
    return std::unexpected(written.error());
  const auto reopened = write_subpaths_reopened_after_denies(write_subpaths, deny_read_subpaths);
  if (auto written = profile.for_each(reopened, {kRead, kWrite}); !written)
    return std::unexpected(written.error());
  if (deny_network)
    profile.rule("(deny network*)");
  if (harden_process_info)
    profile.rules(kHardenProcessInfo);
  if (harden_signals)
    profile.rules(kHardenSignals);
  if (deny_apple_events)
    profile.rule("(deny appleevent-send)");
  // Written before the listed services, so that those named explicitly can still be looked up
  // while all others are denied.
  if (deny_mach_lookup)
    profile.rule("(deny mach-lookup)");
  if (auto written = profile.for_each(mach_lookup_services, {kMach}); !written)
    return std::unexpected(written.error());
  // A false flag needs no rule of its own, here or for sysctl-read: (deny default) from the
  // preamble already covers it.
  if (allow_process_fork)
    profile.rule("(allow process-fork)");
  if (allow_sysctl_read)
    profile.rule("(allow sysctl-read)");
  return std::move(profile).take();
}

}  // namespace macos
}  // namespace qv_sandbox_macos
