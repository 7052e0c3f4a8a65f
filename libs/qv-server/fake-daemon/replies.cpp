// The fake daemon's replies: each request's own reply variant with a
// well-formed default body, and replies built from a script's variant names
// and fields.

#include <array>
#include <concepts>
#include <limits>
#include <tuple>
#include <utility>
#include <variant>

#include "fake_daemon.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_json/write.hpp"

namespace qv_server::fake_daemon {
namespace {

using qv_json::Value;

// One row of the default reply table. A reply with fewer than two default fields leaves the
// remaining slots with empty names, which response_named skips. The views point at string
// literals, so rows can be handed out by pointer for the program's whole life.
struct DefaultReply {
  std::string_view request;
  std::string_view reply;
  // Fields of the reply's body beside its request id, as JSON texts.
  std::array<std::pair<std::string_view, std::string_view>, 2> fields{};
};

// Every request this program's client sends, and Ping.
constexpr std::array kDefaultReplies{
    DefaultReply{"LaunchTask",
                 "LaunchTask",
                 {{{"result_json", R"({"Success":{"session_ids":[],"working_dirs":[]}})"}}}},
    DefaultReply{
        "GetInitialTasks", "GetInitialTasks", {{{"drafts_json", "[]"}, {"executions_json", "[]"}}}},
    DefaultReply{"SaveDraftTask", "SaveDraftTask", {{{"result_json", R"("Success")"}}}},
    DefaultReply{"StopTask", "StopTask", {{{"result_json", R"("Success")"}}}},
    DefaultReply{"ClearTask", "ClearTask", {{{"result_json", R"("Success")"}}}},
    DefaultReply{"SetMcpConfigPath", "SetMcpConfigPath"},
    DefaultReply{"SubscribeTaskEvents", "SubscribeTaskEventsAck"},
    DefaultReply{"Ping", "Pong"},
    DefaultReply{"RegisterExternalSession", "RegisterExternalSession"},
    DefaultReply{
        "PrepareSession",
        "PrepareSession",
        {{{"result_json",
           R"({"Ok":{"session_id":"fake-session","recorder_socket_path":"/tmp/fake-recorder.sock",)"
           R"("agent_argv":[{"Unix":[116,114,117,101]}],"env":[["QV_SESSION_ID","fake-session"]],)"
           R"("working_dir":"/tmp","workspace_path":null}})"}}}},
    DefaultReply{
        "CleanupArenaWorkspace", "CleanupArenaWorkspace", {{{"result_json", R"({"Ok":null})"}}}},
    DefaultReply{"LaunchCommands", "LaunchCommands", {{{"commands_json", "[]"}}}},
    DefaultReply{
        "PrepareWorkspace",
        "PrepareWorkspace",
        {{{"result_json",
           R"({"Ok":{"path":"/tmp","snapshot_ref":null,"cleanup_token":null,"host_handle":"Local"}})"}}}},
    DefaultReply{"CleanupWorkspace", "CleanupWorkspace", {{{"result_json", R"({"Ok":null})"}}}},
    DefaultReply{"SendPrompt", "SendPrompt", {{{"result_json", R"({"Ok":null})"}}}},
    DefaultReply{"GetFleetTargets", "GetFleetTargets", {{{"result_json", R"({"Ok":[]})"}}}},
};

// Used to choose the reply variant when a rule names none. Null means the request has no row, and
// reply_to then insists on a variant from the script.
const DefaultReply* default_reply_of_request(std::string_view request) {
  for (const auto& entry : kDefaultReplies) {
    if (entry.request == request)
      return &entry;
  }
  return nullptr;
}

// Searches by the reply's name, because a script can name a variant directly:
// "SubscribeTaskEventsAck" is found in the row of the request SubscribeTaskEvents. Null is no
// error here; the body then keeps its initial values apart from what the request id and the script
// set.
const DefaultReply* default_reply_of_variant(std::string_view reply) {
  for (const auto& entry : kDefaultReplies) {
    if (entry.reply == reply)
      return &entry;
  }
  return nullptr;
}

// A response of the variant named `name`, with an empty body.
template <std::size_t... I>
std::optional<ControlResponse> empty_response(std::string_view name, std::index_sequence<I...>) {
  using Union = ControlResponse::Union;
  // The fold below stops at the first alternative whose name matches, after emplacing it. A name
  // that matches none leaves this empty, which response_named reports.
  std::optional<ControlResponse> response;
  (void)((std::variant_alternative_t<I, Union>::ssz_name == name &&
          (response.emplace(ControlResponse{Union{std::in_place_index<I>}}), true)) ||
         ...);
  return response;
}

// Converts a script value to the field's own type, chosen at compile time. Each branch checks the
// value before it writes to `out`, so a refused value leaves the field unchanged.
template <class T>
std::expected<void, qv_base::ErrorChain> assign(T& out, const Value& value, std::string_view name) {
  const auto refuse = [&](std::string_view expected) {
    return std::unexpected(
        qv_base::ErrorChain("field \"" + std::string(name) + "\" takes " + std::string(expected)));
  };
  // bool has to be tested first, since std::unsigned_integral also holds for bool and the next
  // branch would then take numbers for it.
  if constexpr (std::same_as<T, bool>) {
    if (!value.is_bool())
      return refuse("true or false");
    out = value.as_bool();
  } else if constexpr (std::unsigned_integral<T>) {
    // The range check comes before the narrowing cast: 256 for an 8-bit field is refused, where
    // the cast alone would store 0.
    if (value.kind() != qv_json::Kind::unsigned_integer ||
        value.as_unsigned() > std::numeric_limits<T>::max()) {
      return refuse("an unsigned number in its range");
    }
    out = static_cast<T>(value.as_unsigned());
  } else if constexpr (std::same_as<T, Bytes> || std::same_as<T, std::string>) {
    if (value.is_string()) {
      out.assign(value.as_string().begin(), value.as_string().end());
      return {};
    }
    if (!value.is_array())
      return refuse("a string or an array of byte values");
    // The bytes are gathered aside so that a bad element in the middle does not leave the field
    // half written. [98, 255] gives two bytes; [98, 256] is refused.
    T bytes;
    for (const auto& element : value.as_array()) {
      if (element.kind() != qv_json::Kind::unsigned_integer || element.as_unsigned() > 255)
        return refuse("a string or an array of byte values");
      bytes.push_back(static_cast<typename T::value_type>(element.as_unsigned()));
    }
    out = std::move(bytes);
  } else {
    // Refusing other field types at run time lets this template compile for every field of every
    // reply variant, including those a script cannot set.
    return refuse("no value a script can give");
  }
  return {};
}

// Sets the field `name` of a response body from a script value.
template <class Body>
std::expected<void, qv_base::ErrorChain> set_field(Body& body, std::string_view name,
                                                   const Value& value) {
  // The outer optional tells whether a field of that name exists, the inner expected whether it
  // took the value. A matching field ends the fold even when assign refuses, so its error is
  // returned and not the one for an unknown name.
  std::optional<std::expected<void, qv_base::ErrorChain>> done;
  std::apply(
      [&](const auto&... field) {
        (void)((field.name == name && (done = assign(body.*(field.member), value, name), true)) ||
               ...);
      },
      Body::ssz_fields);
  if (!done)
    return std::unexpected(
        qv_base::ErrorChain("the reply has no field \"" + std::string(name) + "\""));
  return *done;
}

// Sets the field `name` of a reply's payload: a record's field, or the
// request id that is a bare number's only field (Pong).
template <class Payload>
std::expected<void, qv_base::ErrorChain> set_payload_field(Payload& payload, std::string_view name,
                                                           const Value& value) {
  if constexpr (qv_ssz::Record<Payload>) {
    return set_field(payload, name, value);
  } else {
    if (name != "request_id")
      return std::unexpected(
          qv_base::ErrorChain("the reply has no field \"" + std::string(name) + "\""));
    return assign(payload, value, name);
  }
}

std::expected<void, qv_base::ErrorChain> set_fields(ControlResponse& response,
                                                    const Value& fields) {
  return std::visit(
      [&](auto& variant) -> std::expected<void, qv_base::ErrorChain> {
        // The first refused field ends the loop, with the fields before it already set;
        // response_named passes the error on and drops the half-filled response.
        for (const auto& member : fields.as_object())
          QV_TRY(set_payload_field(variant.value, member.key, member.value));
        return {};
      },
      response.value);
}

// The variant's default body, then `fields` over it.
std::expected<ControlResponse, qv_base::ErrorChain> response_named(
    std::string_view variant, const Value& fields, std::optional<std::uint64_t> request_id) {
  // The body is filled in three layers, each overwriting the one before: identifiers, table
  // defaults, then the script's fields. For request 7, SubscribeTaskEventsAck starts with
  // request_id 7 and subscription_id 7, and a rule with "subscription_id": 9 changes only the
  // latter.
  auto response = empty_response(
      variant, std::make_index_sequence<std::variant_size_v<ControlResponse::Union>>{});
  if (!response)
    return std::unexpected(
        qv_base::ErrorChain("no reply variant is named \"" + std::string(variant) + "\""));
  // Only replies come with an id. A variant without a request_id field therefore fails here when a
  // rule names it as the reply, but can still be built through response_of.
  if (request_id) {
    Value identifiers = Value::object();
    identifiers.push("request_id", *request_id);
    // Reusing the request id gives subscriptions different ids as long as their requests have
    // different ids.
    if (variant == "SubscribeTaskEventsAck")
      identifiers.push("subscription_id", *request_id);
    QV_TRY(set_fields(*response, identifiers));
  }
  if (const auto* defaults = default_reply_of_variant(variant)) {
    Value default_fields = Value::object();
    for (const auto& [name, text] : defaults->fields) {
      // Unused slots of the fixed-size array have empty names, and set_fields would refuse them as
      // unknown fields. The text goes in as a string, not as parsed JSON: drafts_json receives the
      // two characters [].
      if (!name.empty())
        default_fields.push(std::string(name), std::string(text));
    }
    QV_TRY(set_fields(*response, default_fields));
  }
  QV_TRY(set_fields(*response, fields));
  return *std::move(response);
}

// Turns a request field of any type into JSON. Anything that is neither a number, a bool nor bytes
// is taken as a sequence and converted element by element through this same function, so nested
// lists become nested arrays and an empty list becomes [].
Value journal_value(const auto& field) {
  using T = std::remove_cvref_t<decltype(field)>;
  if constexpr (std::same_as<T, bool> || std::unsigned_integral<T>) {
    return Value(field);
  } else if constexpr (std::same_as<T, std::string> || std::same_as<T, Bytes>) {
    const std::string_view text(reinterpret_cast<const char*>(field.data()), field.size());
    if (qv_base::is_valid_utf8(text))
      return Value(text);
    Value bytes = Value::array();
    // The cast through std::uint8_t matters where char is signed: the byte 0xFF is then -1, and
    // converting that straight to unsigned would journal 4294967295 instead of 255.
    for (const auto byte : field)
      bytes.push(Value(static_cast<unsigned>(static_cast<std::uint8_t>(byte))));
    return bytes;
  } else {
    Value items = Value::array();
    for (const auto& item : field)
      items.push(journal_value(item));
    return items;
  }
}

}  // namespace

// Compares the name exactly with each alternative of the request union, so a variant added to the
// union is recognised without a change here.
bool is_request_variant(std::string_view name) {
  return []<std::size_t... I>(std::string_view wanted, std::index_sequence<I...>) {
    return ((std::variant_alternative_t<I, ControlRequest::Union>::ssz_name == wanted) || ...);
  }
  (name, std::make_index_sequence<std::variant_size_v<ControlRequest::Union>>{});
}

std::expected<ControlResponse, qv_base::ErrorChain> reply_to(const ControlRequest& request,
                                                             const Rule& rule) {
  const auto* defaults = default_reply_of_request(request.variant_name());
  // A rule that names a variant works even for a request without a table row. Only when both are
  // absent is there nothing to send, and this check is what allows `defaults` to be dereferenced
  // below.
  if (!rule.variant && defaults == nullptr) {
    return std::unexpected(qv_base::ErrorChain("no default reply to " +
                                               std::string(request.variant_name()) +
                                               "; the script must name one"));
  }
  const std::string_view variant = rule.variant ? *rule.variant : defaults->reply;
  return response_named(variant, rule.fields, request.request_id());
}

std::expected<ControlResponse, qv_base::ErrorChain> response_of(const FrameSpec& spec) {
  // No request id is passed, so a request_id field keeps its initial value unless the spec's
  // fields set it.
  return response_named(spec.variant, spec.fields, std::nullopt);
}

std::string journal_line(const ControlRequest& request) {
  Value fields = Value::object();
  std::visit(
      [&](const auto& variant) {
        qv_ssz::for_each_field(variant.value, [&](std::string_view name, const auto& value) {
          // The request id is left out because it has its own place in the line, beside "fields".
          if (name != "request_id")
            fields.push(std::string(name), journal_value(value));
        });
      },
      request.value);
  Value line = Value::object();
  line.push("variant", request.variant_name());
  line.push("request_id", request.request_id());
  line.push("fields", std::move(fields));
  return qv_json::to_compact(line);
}

}  // namespace qv_server::fake_daemon
