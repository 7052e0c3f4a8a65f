/*
 * Defines nested records that describe their own wire layout, and a generator that fills them with
 * reproducible pseudo-random values. Each record lists its members in ssz_fields, and the codec
 * writes them in that order, so reordering the list changes the encoding. Outer ties the other
 * types together, and Generator::outer builds one by calling the smaller makers. These share a
 * single random engine, so a value depends on the seed and on all draws made before it.
 */
#pragma once
// A small schema that uses every kind the codec offers (nested containers, options,
// shared options, lists of fixed and of variable items, enumerations, byte arrays
// and a union whose selectors share payload types), with a random generator.
// Shared by the round-trip tests and the fuzz target.

#include <qv_ssz/ssz.hpp>

#include <random>

namespace qv_ssz_samples {

using qv_ssz::Alt;
using qv_ssz::Bytes;

enum class Level : std::uint8_t { error, warn, info, debug };
// Has to match the number of enumerators and the bound in Generator::outer. A lower count would
// make decoding refuse levels that the generator produces.
constexpr std::size_t ssz_enum_count(Level) {
  return 4;
}

// Both members have a fixed size, so a list of pairs is plain 10-byte items with no offset table.
struct FixedPair {
  std::uint16_t small = 0;
  std::uint64_t large = 0;
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("small", &FixedPair::small),
                                                qv_ssz::field("large", &FixedPair::large)};
  friend bool operator==(const FixedPair&, const FixedPair&) = default;
};

struct Inner {
  Bytes name;
  std::optional<std::uint32_t> count;
  bool flag = false;
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("name", &Inner::name), qv_ssz::field("count", &Inner::count),
                 qv_ssz::field("flag", &Inner::flag)};
  friend bool operator==(const Inner&, const Inner&) = default;
};

// A union alternative declared as a named record.
struct Ping {
  // Takes the place of an Alt wrapper: the record is itself the variant alternative. The number
  // must differ from the other selectors in Event.
  static constexpr std::uint8_t ssz_selector = 7;
  std::uint64_t request_id = 0;
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("request_id", &Ping::request_id)};
  friend bool operator==(const Ping&, const Ping&) = default;
};

// Selectors 1 and 2 share a payload type; 5 carries nothing.
using Event = std::variant<Alt<0, FixedPair>, Alt<1, Inner>, Alt<2, Inner>, Alt<5>, Ping,
                           Alt<9, std::vector<Inner>>>;

struct Outer {
  std::uint64_t id = 0;
  Level level = Level::error;
  std::string text;
  std::vector<Inner> inners;
  std::vector<FixedPair> pairs;
  std::optional<Inner> maybe;
  std::vector<Bytes> texts;
  std::array<std::uint8_t, 3> tag{};
  // Encoded like an optional, with a null pointer as the absent case.
  std::shared_ptr<const Inner> shared;
  // A default Event holds its first alternative, selector 0 with a zeroed pair.
  Event event;
  std::vector<std::optional<std::uint64_t>> numbers;

  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("id", &Outer::id),          qv_ssz::field("level", &Outer::level),
                 qv_ssz::field("text", &Outer::text),      qv_ssz::field("inners", &Outer::inners),
                 qv_ssz::field("pairs", &Outer::pairs),    qv_ssz::field("maybe", &Outer::maybe),
                 qv_ssz::field("texts", &Outer::texts),    qv_ssz::field("tag", &Outer::tag),
                 qv_ssz::field("shared", &Outer::shared),  qv_ssz::field("event", &Outer::event),
                 qv_ssz::field("numbers", &Outer::numbers)};

  // Shared records compare by content, not by identity.
  friend bool operator==(const Outer& a, const Outer& b) {
    // Requires both pointers to be null or both set, and then dereferences them only when a.shared
    // is set. Comparing the pointers themselves would fail after decoding, which allocates a new
    // record.
    const bool same_shared =
        (a.shared == nullptr) == (b.shared == nullptr) && (!a.shared || *a.shared == *b.shared);
    return same_shared && a.id == b.id && a.level == b.level && a.text == b.text &&
           a.inners == b.inners && a.pairs == b.pairs && a.maybe == b.maybe && a.texts == b.texts &&
           a.tag == b.tag && a.event == b.event && a.numbers == b.numbers;
  }
};

// Random values whose sizes stay small, with empty and absent values common enough
// that every edge of the layout is hit.
class Generator {
 public:
  // Equal seeds give equal sequences as long as the calls come in the same order.
  explicit Generator(std::uint64_t seed) : random_(seed) {}

  Outer outer() {
    Outer value;
    value.id = random_();
    // The bound 4 keeps the level within ssz_enum_count.
    value.level = static_cast<Level>(below(4));
    // Arbitrary bytes, so the text is often not valid UTF-8 and still has to survive a round trip.
    const Bytes text = bytes();
    value.text.assign(text.begin(), text.end());
    value.inners = list([this] { return inner(); });
    value.pairs = list([this] { return pair(); });
    if (chance())
      value.maybe = inner();
    value.texts = list([this] { return bytes(); });
    for (auto& byte : value.tag)
      byte = static_cast<std::uint8_t>(random_());
    if (chance())
      value.shared = std::make_shared<const Inner>(inner());
    value.event = event();
    value.numbers =
        list([this] { return chance() ? std::optional<std::uint64_t>(random_()) : std::nullopt; });
    return value;
  }

  Event event() {
    // One case for each alternative of Event, with the last under default. A new alternative needs
    // a new case and a higher bound, or it is never generated.
    switch (below(6)) {
      case 0:
        return Alt<0, FixedPair>{pair()};
      case 1:
        return Alt<1, Inner>{inner()};
      case 2:
        return Alt<2, Inner>{inner()};
      case 3:
        return Alt<5>{};
      case 4:
        return Ping{.request_id = random_()};
      default:
        return Alt<9, std::vector<Inner>>{list([this] { return inner(); })};
    }
  }

  Inner inner() {
    Inner value;
    value.name = bytes();
    if (chance())
      value.count = static_cast<std::uint32_t>(random_());
    value.flag = chance();
    return value;
  }

  FixedPair pair() {
    // Braced initializers are evaluated left to right, so small takes the first draw and large the
    // second.
    return FixedPair{.small = static_cast<std::uint16_t>(random_()), .large = random_()};
  }

  Bytes bytes() {
    // A third of the draws force an empty result, and below(12) can also give 0, so about 7 in 18
    // are empty. The longest has 11 bytes.
    Bytes value(below(3) == 0 ? 0 : below(12));
    for (auto& byte : value)
      byte = static_cast<std::uint8_t>(random_());
    return value;
  }

 private:
  // The bound must not be zero, because it is the divisor.
  std::size_t below(std::size_t bound) { return random_() % bound; }
  bool chance() { return below(2) == 0; }

  template <class Make>
  std::vector<std::invoke_result_t<Make&>> list(Make make) {
    // Holds 0 to 3 items and is empty about half the time: 1/3 + 2/3 * 1/4. The second draw
    // happens only when the first is not 0, so the number of draws varies.
    std::vector<decltype(make())> items(below(3) == 0 ? 0 : below(4));
    for (auto& item : items)
      item = make();
    return items;
  }

  // Advanced by every maker, so adding or removing a draw changes the values generated after it.
  std::mt19937_64 random_;
};

}  // namespace qv_ssz_samples
