/*
 * Gives every kind of history account one flat record, whose platform member says which of the
 * other members matter. The two enumerations each come with a schema_enum overload that lists
 * their spellings and texts, and HistoryAccountConfig ties its keys to members through
 * schema_fields. Because all members are optional, the types can hold an account without a
 * platform or one with keys of another platform, and such combinations have to be judged by the
 * adapter that reads it.
 */
#pragma once
// The [history-accounts.<name>] tables: the accounts whose history the
// daemon's adapters read into the `messages`, `email` and `forums` sources.
// The schema checks key names and value types only: which keys a platform
// needs, and the defaults of absent keys, are the adapters' business.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qv_json_schema/declare.hpp"

namespace qv_config_types::data_sources::history_accounts {

// The order here matches the order of the spellings in schema_enum below, whose entries name no
// enumerator: Gmail has the value 5 and "gmail" is the sixth entry. Insert a new platform at the
// same position in both lists.
enum class HistoryPlatform : std::uint8_t {
  Slack,
  SlackExport,
  DiscordExport,
  TelegramExport,
  WhatsappExport,
  Gmail,
  Outlook,
  Imap,
  Github,
  Gitlab,
  AppleMessages,
};

// The unnamed parameter only selects the overload by its type; its value is not read, so one call
// describes the whole enumeration.
constexpr auto schema_enum(HistoryPlatform) {
  return qv_json_schema::enumeration(
      "qv_config_types::data_sources::history_accounts::HistoryPlatform",
      "The adapter that reads an account.",
      {{"slack", "Slack's Web API, signed in with a Slack user token."},
       {"slack-export", "A Slack workspace export: the unzipped export directory."},
       {"discord-export", "A Discord data package: its unzipped `messages/` directory."},
       {"telegram-export", "A Telegram Desktop export: its `result.json`."},
       {"whatsapp-export", "The text files of WhatsApp's \"Export chat\"."},
       {"gmail", "The Gmail API, with an OAuth access or refresh token."},
       {"outlook", R"(Outlook and Microsoft 365 mail through Microsoft Graph, with an OAuth access
          or refresh token.)"},
       {"imap", "An IMAP mailbox, over implicit TLS."},
       {"github", "GitHub issues, pull requests with their reviews, and discussions."},
       {"gitlab", R"(GitLab issues and merge requests with their discussions, of the configured
          projects.)"},
       {"apple-messages",
        "The local Apple Messages store (`chat.db`), read by the daemon on the host."}});
}

// Tls comes first, so a value-initialised ImapSecurity is Tls, in line with the default that the
// schema text names.
enum class ImapSecurity : std::uint8_t { Tls, None };

constexpr auto schema_enum(ImapSecurity) {
  return qv_json_schema::enumeration(
      "qv_config_types::data_sources::history_accounts::ImapSecurity", "IMAP transport security.",
      {{"tls", "TLS from the first byte (implicit TLS, RFC 8314); the default."},
       {"none", R"(Plaintext; only for a server on the loopback interface, such as a mail
          provider's desktop bridge.)"}});
}

struct HistoryAccountConfig {
  std::optional<HistoryPlatform> platform;
  std::optional<std::string> credential;
  // The meaning depends on the platform: for a signed-in account it is the identity the credential
  // is held against, for an export or local store merely a name, which has to be given there.
  std::optional<std::string> account;
  std::optional<std::string> api_base;
  std::optional<std::string> host;
  // Sixteen bits span all TCP port numbers, up to 65535. The 993 of the schema text is not stored
  // here, so the reader fills it in when the optional is empty.
  std::optional<std::uint16_t> port;
  std::optional<ImapSecurity> security;
  std::optional<std::string> username;
  // An optional around a vector keeps "not written", which means INBOX alone, apart from a list
  // that was written but is empty.
  std::optional<std::vector<std::string>> mailboxes;
  // An empty optional means different things by platform: for GitHub it widens the reading to
  // everything the user takes part in, for GitLab it is a missing required key.
  std::optional<std::vector<std::string>> repositories;
  std::optional<std::string> path;
  std::optional<std::vector<std::string>> self_names;
  // Bounds one sync and not the account as a whole. A written 0 remains distinct from an unset
  // key, which stands for 20.
  std::optional<std::uint32_t> max_pages;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::data_sources::history_accounts::HistoryAccountConfig",
      "One `[history-accounts.<name>]` table as written in a configuration file.");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("platform", &HistoryAccountConfig::platform,
                            "The adapter that reads this account."),
      qv_json_schema::field("credential", &HistoryAccountConfig::credential,
                            R"(A reference `vault:<name>` to the credential the adapter signs in
         with: an API token, an OAuth token or refresh-token JSON, or an IMAP password.)"),
      qv_json_schema::field("account", &HistoryAccountConfig::account,
                            R"(For a platform the adapter signs in to: the account id the
         credential must sign in as. For an export or a local store: the account's name, and
         there it is required.)"),
      qv_json_schema::field("api-base", &HistoryAccountConfig::api_base,
                            R"(Base URL of the platform's API for a self-hosted instance or a
         local server: HTTPS, or HTTP only for a loopback host. Unset: the platform's own API.)"),
      qv_json_schema::field("host", &HistoryAccountConfig::host,
                            "IMAP accounts: the IMAP server's host name."),
      qv_json_schema::field("port", &HistoryAccountConfig::port,
                            "IMAP accounts: the IMAP server's port. Unset: 993."),
      qv_json_schema::field("security", &HistoryAccountConfig::security,
                            R"(IMAP accounts: transport security, `tls` (also when unset) or
         `none` (loopback only).)"),
      qv_json_schema::field("username", &HistoryAccountConfig::username,
                            "IMAP accounts: the IMAP login name."),
      qv_json_schema::field("mailboxes", &HistoryAccountConfig::mailboxes,
                            "IMAP accounts: the mailboxes to read. Unset: `INBOX` alone."),
      qv_json_schema::field("repositories", &HistoryAccountConfig::repositories,
                            R"(GitHub accounts: the repositories to read, each `owner/name`;
         unset, every issue and pull request the user takes part in. GitLab accounts: the
         projects to read, each `group/name`; required there.)"),
      qv_json_schema::field("path", &HistoryAccountConfig::path,
                            R"(Exports and local stores: the export directory or file, or the
         local store; absolute or starting with `~/`.)"),
      qv_json_schema::field("self-names", &HistoryAccountConfig::self_names,
                            "Exports without account ids: the author names that denote the user."),
      qv_json_schema::field("max-pages", &HistoryAccountConfig::max_pages,
                            "The most pages one sync fetches. Unset: 20.")};
};

}  // namespace qv_config_types::data_sources::history_accounts
