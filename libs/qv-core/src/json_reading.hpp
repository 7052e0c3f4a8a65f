#pragma once
// Shared steps of the payload readers: reading a whole text, result
// envelopes, and records described as qv_json field tables.

#include <qv_base/error_chain.hpp>
#include <qv_json/read.hpp>

#include <expected>
#include <string>
#include <string_view>

#include <qv_json/external_enum.hpp>

namespace qv_core::detail {

// Parses `text` and reads one value with `read(reader, value, out)`; errors
// carry the line and column where reading stopped.
template <class T, class Read>
qv_json::Result<T> read_whole_text(std::string_view text, Read&& read) {
  auto document = qv_json::parse(text);
  if (!document)
    return std::unexpected(std::move(document).error());
  T out{};
  if (auto done = read(qv_json::Reader::from_text(text), *document, out); !done) {
    return std::unexpected(std::move(done).error().located_in(text));
  }
  return out;
}

// The same through T's qv_json::Codec.
template <class T>
qv_json::Result<T> read_whole_text(std::string_view text) {
  return read_whole_text<T>(text,
                            [](const qv_json::Reader& reader, const qv_json::Value& value, T& out) {
                              return qv_json::Codec<T>::read(reader, value, out);
                            });
}

inline constexpr qv_json::ExternalVariant kEnvelopeVariants[] = {{"Ok", "newtype variant"},
                                                                 {"Err", "newtype variant"}};

// `{"Ok": T}` or `{"Err": text}`, T read by `read_ok(reader, value, T&)`;
// the text becomes a one-message chain.
template <class T, class ReadOk>
qv_json::Result<void> read_envelope(const qv_json::Reader& reader, const qv_json::Value& value,
                                    std::expected<T, qv_base::ErrorChain>& out, ReadOk&& read_ok) {
  std::expected<T, qv_base::ErrorChain> result;
  QV_TRY(read_external_enum(
      reader, value, kEnvelopeVariants,
      [&](std::size_t index, const qv_json::Value& content) -> qv_json::Result<void> {
        if (index == 1) {
          std::string refusal;
          QV_TRY(qv_json::Codec<std::string>::read(reader, content, refusal));
          result = std::unexpected(qv_base::ErrorChain(std::move(refusal)));
          return {};
        }
        if constexpr (std::is_void_v<T>) {
          if (!content.is_null()) {
            return std::unexpected(reader.invalid_type(content, "unit"));
          }
          result = {};
        } else {
          T value_read{};
          QV_TRY(read_ok(reader, content, value_read));
          result = std::move(value_read);
        }
        return {};
      }));
  out = std::move(result);
  return {};
}

}  // namespace qv_core::detail
