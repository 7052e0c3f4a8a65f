/*
 * Models the inbound mail section as one root record, InboundEmailConfig, with two kinds of nested
 * record: an optional IMAP source held by pointer and a list of login sender profiles held by
 * value. Each record joins its members to keys through schema_fields, and the nested ones are
 * reached through the root's own fields. The data members carry no fallback values, so an empty
 * optional or null pointer reaches the server as "not set". Rules that span several keys, such as
 * the choice between a domain and a template, are stated only in the texts.
 */
#pragma once
// The [inbound-email] table: how the deployment's inbound mail reaches agent
// mailboxes (a mail domain or an address template), the limits of the
// server's inbound message API, an optional IMAP catch-all mailbox and the
// deployment's own login sender profiles.
//
// The server that consumes the section applies every bound and every unset
// value; the schema carries none of them, so each integer is bounded only by
// its width. Each key's text ends with its dotted path, since the section
// travels inside the server's own configuration where it is read key by key.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qv_json_schema/declare.hpp"

namespace qv_config_types::inbound_email {

// DeliveredTo comes first and so is what a value-initialised object holds, the same choice as the
// default in the text. The spellings in schema_enum follow this order, so both lists have to
// change together.
enum class ImapRecipientHeader : std::uint8_t {
  DeliveredTo,
  XOriginalTo,
  EnvelopeTo,
  XForwardedTo
};

// Chosen by the type of the argument alone; the value passed in plays no part.
constexpr auto schema_enum(ImapRecipientHeader) {
  return qv_json_schema::enumeration(
      "qv_config_types::inbound_email::ImapRecipientHeader",
      R"(The header of a message fetched from the IMAP catch-all mailbox that names its original
         envelope recipient, the routing key of the IMAP source. Only the topmost occurrence is
         read, the one the receiving provider's final delivery agent prepended last; `To:` and
         `Cc:` are never used.)",
      {{"delivered-to", R"(`Delivered-To:` (RFC 9228), stamped by Gmail and Google Workspace and
          by most local delivery agents; the default.)"},
       {"x-original-to", R"(`X-Original-To:`, stamped by Postfix with the recipient as it was
          before alias or catch-all rewriting; the choice when `Delivered-To` names the catch-all
          mailbox itself.)"},
       {"envelope-to", "`Envelope-To:`, stamped by Exim."},
       {"x-forwarded-to", "`X-Forwarded-To:`, stamped by some forwarding services."}});
}

// [inbound-email.imap]. The mailbox password has no key here: it is a secret
// and stays out of configuration files.
struct InboundEmailImapConfig {
  // Plain strings, here and for username, mark the two values that the table cannot do without.
  // They are needed only once the table itself is present, since the root record may leave it out.
  std::string host;
  // The fallback depends on tls, so tls has to be settled first: with both unset, TLS is on and
  // the port is 993; with tls false and no port, it is 143.
  std::optional<std::uint16_t> port;
  // Empty means true, so a reader that takes an empty optional for false would send the password
  // in plaintext.
  std::optional<bool> tls;
  std::string username;
  std::optional<std::string> mailbox;
  // The choice has to match what the receiving mail system stamps: if the header names the
  // catch-all mailbox for every message, they all get the same routing key and the real recipient
  // is lost.
  std::optional<ImapRecipientHeader> recipient_header;
  // The type admits 0 and very large values; the server's bounds apply when the value is read.
  std::optional<std::uint64_t> poll_interval_seconds;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::inbound_email::InboundEmailImapConfig",
      R"(The `[inbound-email.imap]` table: a dedicated catch-all mailbox on the deployment's mail
         domain that the server polls over IMAP. Every message fetched goes through the same
         sender verification and purpose dispatch as one arriving through the inbound message
         API.)");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("host", &InboundEmailImapConfig::host, R"(The IMAP server's host name.

         Key: `inbound-email.imap.host`)"),
      qv_json_schema::field("port", &InboundEmailImapConfig::port,
                            R"(The IMAP server's port. Unset: 993 with TLS, 143 without.

         Key: `inbound-email.imap.port`)"),
      qv_json_schema::field("tls", &InboundEmailImapConfig::tls,
                            R"(Connect with implicit TLS (IMAPS). Unset: true. Plaintext is only
         for a server on the same host or behind a TLS-terminating local proxy, since the
         password and every message cross the connection.

         Key: `inbound-email.imap.tls`)"),
      qv_json_schema::field("username", &InboundEmailImapConfig::username,
                            R"(The login user name of the catch-all mailbox.

         Key: `inbound-email.imap.username`)"),
      qv_json_schema::field("mailbox", &InboundEmailImapConfig::mailbox,
                            R"(The folder to poll. Unset: `INBOX`.

         Key: `inbound-email.imap.mailbox`)"),
      qv_json_schema::field("recipient-header", &InboundEmailImapConfig::recipient_header,
                            R"(The header that names each message's original envelope
         recipient. Unset: `delivered-to`.

         Key: `inbound-email.imap.recipient-header`)"),
      qv_json_schema::field("poll-interval-seconds", &InboundEmailImapConfig::poll_interval_seconds,
                            R"(Seconds between polls, within the server's bounds; unset, the
         server's default.

         Key: `inbound-email.imap.poll-interval-seconds`)")};
};

// One [[inbound-email.login-sender-profiles]] entry.
struct LoginSenderProfileConfig {
  // A text such as "acme-2" has the permitted form, while "Acme", "acme--2" and "-acme" do not.
  // The member accepts them all, and the server judges the form as well as a clash with a built-in
  // name.
  std::string name;
  // Matching is exact, so a listed domain does not cover its subdomains; each signing domain needs
  // its own entry.
  std::vector<std::string> sender_domains;
  // Narrows the profile further when set; when empty, the sender domain alone decides.
  std::optional<std::string> subject_contains;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::inbound_email::LoginSenderProfileConfig",
      R"(One `[[inbound-email.login-sender-profiles]]` entry: a deployment-defined login sender
         profile. A pending login on a login mailbox names a profile, never raw sender domains.
         The built-in profiles `claude`, `openai`, `cursor`, `google-forwarding-confirmation`,
         `yahoo-forwarding-confirmation` and `proton-forwarding-confirmation` cannot be
         redefined; the server validates the entries.)");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("name", &LoginSenderProfileConfig::name,
                            R"(The profile name: lowercase, runs of `[a-z0-9]` joined by single
         hyphens.

         Key: `inbound-email.login-sender-profiles[].name`)"),
      qv_json_schema::field("sender-domains", &LoginSenderProfileConfig::sender_domains,
                            R"(The authenticated (DKIM-signing) sender domains the profile
         accepts, matched exactly.

         Key: `inbound-email.login-sender-profiles[].sender-domains`)"),
      qv_json_schema::field("subject-contains", &LoginSenderProfileConfig::subject_contains,
                            R"(A text that the login mail's subject must contain.

         Key: `inbound-email.login-sender-profiles[].subject-contains`)")};
};

// The unique_ptr member makes this record movable but not copyable, so code that passes the
// section on has to move it or refer to it. A null pointer means that no IMAP table was given.
struct InboundEmailConfig {
  // Two independent optionals, this one and address_template, can both be set as far as the type
  // goes; that they exclude each other is a rule for whoever reads the section.
  std::optional<std::string> mail_domain;
  std::optional<std::string> address_template;
  // The limit is inclusive: with 1000, a message of 1000 bytes is accepted and one of 1001 bytes
  // is answered with 413.
  std::optional<std::uint64_t> max_message_bytes;
  // Applies in both directions, so the accepted span is twice the value: 300 admits timestamps
  // from 300 seconds behind the server's clock to 300 seconds ahead of it, 600 seconds in all.
  std::optional<std::uint64_t> signature_window_seconds;
  // Counted for each key separately: at 60, two adapter keys may together send 120 requests in a
  // minute.
  std::optional<std::uint32_t> adapter_requests_per_minute;
  // Behind a pointer: the section is carried by value inside the server's
  // configuration, and the IMAP table is rarely set.
  std::unique_ptr<InboundEmailImapConfig> imap;
  // The list adds to the built-in profiles and does not replace them, so an empty list and an
  // unset key lead to the same set of profiles.
  std::optional<std::vector<LoginSenderProfileConfig>> login_sender_profiles;
  std::optional<std::uint64_t> max_login_mailboxes_per_user;

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::inbound_email::InboundEmailConfig",
                                    "The `[inbound-email]` configuration section.");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("mail-domain", &InboundEmailConfig::mail_domain,
                            R"(The deployment's dedicated inbound mail domain, a bare domain name:
         shorthand for the address template `{slug}.{purpose}@<mail-domain>`. Not together with
         `address-template`.

         Key: `inbound-email.mail-domain`)"),
      qv_json_schema::field("address-template", &InboundEmailConfig::address_template,
                            R"(A full inbound address template for self-hosted deployments: an
         e-mail address holding the `{slug}` and `{purpose}` placeholders. Not together with
         `mail-domain`.

         Key: `inbound-email.address-template`)"),
      qv_json_schema::field("max-message-bytes", &InboundEmailConfig::max_message_bytes,
                            R"(The largest raw message, in bytes, that the inbound message API
         accepts; a larger request is answered with status 413. Within the server's bounds;
         unset, the server's default.

         Key: `inbound-email.max-message-bytes`)"),
      qv_json_schema::field("signature-window-seconds",
                            &InboundEmailConfig::signature_window_seconds,
                            R"(How many seconds the timestamp of an inbound message API signature
         may differ from the server's clock, either way. Within the server's bounds; unset, the
         server's default.

         Key: `inbound-email.signature-window-seconds`)"),
      qv_json_schema::field("adapter-requests-per-minute",
                            &InboundEmailConfig::adapter_requests_per_minute,
                            R"(Requests per minute that the server's front door admits to the
         inbound message API for each adapter key. A request counts against a key when its
         signature header names a configured, unrevoked key and carries a fresh timestamp.
         Within the server's bounds; unset, the server's default.

         Key: `inbound-email.adapter-requests-per-minute`)"),
      qv_json_schema::field("imap", &InboundEmailConfig::imap,
                            R"(A catch-all mailbox that the server polls over IMAP, for
         self-hosted deployments.

         Key: `inbound-email.imap`)"),
      qv_json_schema::field("login-sender-profiles", &InboundEmailConfig::login_sender_profiles,
                            R"(Deployment-defined login sender profiles, added to the built-in
         ones, which cannot be redefined. Unset: none.

         Key: `inbound-email.login-sender-profiles`)"),
      qv_json_schema::field("max-login-mailboxes-per-user",
                            &InboundEmailConfig::max_login_mailboxes_per_user,
                            R"(How many login mailboxes one user may set up through the server's
         `/api/v1/login-mailboxes` endpoint. Within the server's bounds; unset, the server's
         default.

         Key: `inbound-email.max-login-mailboxes-per-user`)")};
};

}  // namespace qv_config_types::inbound_email
