/*
 * Describes fixed-size records to the SSZ codec and checks their encoded sizes at compile time. A
 * record pairs zero-initialised members with an ssz_fields tuple of names and member pointers, and
 * the order of that tuple is the wire order. Small records nest inside larger ones, as Timestamp
 * does in TimePair, and Tagged puts a client tag in front of whatever payload it is instantiated
 * with. The size checks follow the records because they need complete types.
 */
#pragma once
// Fixed-size records of the control protocol, the client-tag wrapper of tagged
// requests, and the size helper the layout checks use.

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include <qv_ssz/ssz.hpp>

namespace quorvelfs_proto::messages {

using qv_ssz::Bytes;
using qv_ssz::ByteView;
using qv_ssz::FixedName;

// Bytes a record takes before its variable parts: its whole size when it is fixed.
template <class T>
inline constexpr std::size_t fixed_part_size = qv_ssz::Codec<T>::fixed_part_bytes;

// ---- Fixed-size records --------------------------------------------------------

struct Timestamp {
  // Encoded as 8 + 4 = 12 bytes, while sizeof is 16 on common 64-bit platforms because of tail
  // padding. Copying the struct's memory would therefore not give the wire form.
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  static constexpr std::string_view debug_name = "Timestamp";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("seconds", &Timestamp::seconds),
                 qv_ssz::field("nanoseconds", &Timestamp::nanoseconds)};
  // Compares member by member, so padding bytes play no part. A newly added member joins this
  // comparison by itself, but it is not encoded until it is also listed in ssz_fields.
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// Nested fixed-size records are laid inline without offsets: atime takes bytes 0 to 11 and mtime
// bytes 12 to 23.
struct TimePair {
  Timestamp atime;
  Timestamp mtime;

  static constexpr std::string_view debug_name = "TimePair";
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("atime", &TimePair::atime),
                                                qv_ssz::field("mtime", &TimePair::mtime)};
  friend bool operator==(const TimePair&, const TimePair&) = default;
};

// The POSIX stat fields; times as seconds and nanoseconds.
struct StatData {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint32_t mode = 0;
  std::uint32_t nlink = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint64_t rdev = 0;
  std::uint64_t size = 0;
  // A 32-bit field between 64-bit ones puts blocks at byte 52, which is not a multiple of 8, so
  // the encoded bytes cannot be read by casting them to this struct.
  std::uint32_t blksize = 0;
  std::uint64_t blocks = 0;
  // Each time is two plain fields rather than a Timestamp, with the same bytes either way. atime
  // starts at byte 60, mtime at 72 and ctime at 84, and 84 + 12 gives 96.
  std::uint64_t atime = 0;
  std::uint32_t atime_nsec = 0;
  std::uint64_t mtime = 0;
  std::uint32_t mtime_nsec = 0;
  std::uint64_t ctime = 0;
  std::uint32_t ctime_nsec = 0;

  static constexpr std::string_view debug_name = "StatData";
  // Swapping two entries of equal width, such as uid and gid, keeps the size at 96, so the size
  // check would still pass while the peer read one value as the other.
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("dev", &StatData::dev),
                                                qv_ssz::field("ino", &StatData::ino),
                                                qv_ssz::field("mode", &StatData::mode),
                                                qv_ssz::field("nlink", &StatData::nlink),
                                                qv_ssz::field("uid", &StatData::uid),
                                                qv_ssz::field("gid", &StatData::gid),
                                                qv_ssz::field("rdev", &StatData::rdev),
                                                qv_ssz::field("size", &StatData::size),
                                                qv_ssz::field("blksize", &StatData::blksize),
                                                qv_ssz::field("blocks", &StatData::blocks),
                                                qv_ssz::field("atime", &StatData::atime),
                                                qv_ssz::field("atime_nsec", &StatData::atime_nsec),
                                                qv_ssz::field("mtime", &StatData::mtime),
                                                qv_ssz::field("mtime_nsec", &StatData::mtime_nsec),
                                                qv_ssz::field("ctime", &StatData::ctime),
                                                qv_ssz::field("ctime_nsec", &StatData::ctime_nsec)};
  friend bool operator==(const StatData&, const StatData&) = default;
};

// The POSIX statvfs fields.
struct StatfsData {
  std::uint32_t bsize = 0;
  std::uint32_t frsize = 0;
  std::uint64_t blocks = 0;
  std::uint64_t bfree = 0;
  std::uint64_t bavail = 0;
  std::uint64_t files = 0;
  std::uint64_t ffree = 0;
  std::uint64_t favail = 0;
  // Four bytes wide, whereas statvfs declares f_fsid as unsigned long on common platforms, so
  // whoever fills this has to narrow the value.
  std::uint32_t fsid = 0;
  std::uint64_t flag = 0;
  std::uint32_t namemax = 0;

  static constexpr std::string_view debug_name = "StatfsData";
  static constexpr auto ssz_fields = std::tuple{
      qv_ssz::field("bsize", &StatfsData::bsize),    qv_ssz::field("frsize", &StatfsData::frsize),
      qv_ssz::field("blocks", &StatfsData::blocks),  qv_ssz::field("bfree", &StatfsData::bfree),
      qv_ssz::field("bavail", &StatfsData::bavail),  qv_ssz::field("files", &StatfsData::files),
      qv_ssz::field("ffree", &StatfsData::ffree),    qv_ssz::field("favail", &StatfsData::favail),
      qv_ssz::field("fsid", &StatfsData::fsid),      qv_ssz::field("flag", &StatfsData::flag),
      qv_ssz::field("namemax", &StatfsData::namemax)};
  friend bool operator==(const StatfsData&, const StatfsData&) = default;
};

// Six values whose meaning belongs to the peer that fills them.
struct WindowsMetadata {
  std::uint64_t number_a = 0;
  std::uint64_t number_b = 0;
  std::uint64_t number_c = 0;
  std::uint64_t number_d = 0;
  std::uint64_t number_e = 0;
  std::uint64_t number_f = 0;

  static constexpr std::string_view debug_name = "WindowsMetadata";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &WindowsMetadata::number_a),
                 qv_ssz::field("number_b", &WindowsMetadata::number_b),
                 qv_ssz::field("number_c", &WindowsMetadata::number_c),
                 qv_ssz::field("number_d", &WindowsMetadata::number_d),
                 qv_ssz::field("number_e", &WindowsMetadata::number_e),
                 qv_ssz::field("number_f", &WindowsMetadata::number_f)};
  friend bool operator==(const WindowsMetadata&, const WindowsMetadata&) = default;
};

// The fields of a kernel event record.
struct SynthesizedKevent {
  std::uint64_t ident = 0;
  // Kernel filters are negative numbers, held here as their unsigned 16-bit pattern: EVFILT_READ,
  // which is -1, becomes 65535. Convert back to a signed 16-bit type before comparing with the
  // system constants.
  std::uint16_t filter = 0;
  std::uint16_t flags = 0;
  std::uint32_t fflags = 0;
  // The kernel's data field is signed, so a negative value shows up here as a very large number.
  std::uint64_t data = 0;
  std::uint64_t udata = 0;

  static constexpr std::string_view debug_name = "SynthesizedKevent";
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("ident", &SynthesizedKevent::ident),
                                                qv_ssz::field("filter", &SynthesizedKevent::filter),
                                                qv_ssz::field("flags", &SynthesizedKevent::flags),
                                                qv_ssz::field("fflags", &SynthesizedKevent::fflags),
                                                qv_ssz::field("data", &SynthesizedKevent::data),
                                                qv_ssz::field("udata", &SynthesizedKevent::udata)};
  friend bool operator==(const SynthesizedKevent&, const SynthesizedKevent&) = default;
};

struct PassedHandleIdentity {
  std::uint64_t number_a = 0;
  std::uint32_t number_b = 0;
  std::uint32_t number_c = 0;
  std::uint64_t number_d = 0;

  static constexpr std::string_view debug_name = "PassedHandleIdentity";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &PassedHandleIdentity::number_a),
                 qv_ssz::field("number_b", &PassedHandleIdentity::number_b),
                 qv_ssz::field("number_c", &PassedHandleIdentity::number_c),
                 qv_ssz::field("number_d", &PassedHandleIdentity::number_d)};
  friend bool operator==(const PassedHandleIdentity&, const PassedHandleIdentity&) = default;
};

struct PassedHandleShare {
  std::uint64_t number_a = 0;
  std::uint64_t number_b = 0;
  // One byte on the wire, which makes the record 8 + 8 + 1 = 17 bytes although alignment makes the
  // struct larger in memory.
  bool flag = false;

  static constexpr std::string_view debug_name = "PassedHandleShare";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &PassedHandleShare::number_a),
                 qv_ssz::field("number_b", &PassedHandleShare::number_b),
                 qv_ssz::field("flag", &PassedHandleShare::flag)};
  friend bool operator==(const PassedHandleShare&, const PassedHandleShare&) = default;
};

// These numbers are part of the protocol. A failure means that the encoded form changed and that
// peers built with the old layout would no longer agree, so adjust a number only together with
// both ends.
static_assert(qv_ssz::Codec<Timestamp>::fixed_size == 12);
static_assert(qv_ssz::Codec<TimePair>::fixed_size == 24);
static_assert(qv_ssz::Codec<StatData>::fixed_size == 96);
// 4 + 4 for the block sizes, 6 x 8 for the counts, then 4 + 8 + 4 for fsid, flag and namemax.
static_assert(qv_ssz::Codec<StatfsData>::fixed_size == 72);
static_assert(qv_ssz::Codec<WindowsMetadata>::fixed_size == 48);
static_assert(qv_ssz::Codec<SynthesizedKevent>::fixed_size == 32);
static_assert(qv_ssz::Codec<PassedHandleIdentity>::fixed_size == 24);
static_assert(qv_ssz::Codec<PassedHandleShare>::fixed_size == 17);

// ---- The client tag ------------------------------------------------------------

// The body of a tagged request: the client's tag, then the payload. Servers decode
// the tag and ignore it.
template <class Payload>
struct Tagged {
  // Variable in length, so the fixed part holds only a four-byte offset to it. An empty tag is a
  // valid value.
  Bytes tag;
  // A fixed-size payload lies inline after the tag's offset: with a 12-byte payload the fixed part
  // is 4 + 12 = 16. A variable-size payload gets an offset of its own instead.
  Payload payload{};

  static constexpr std::string_view debug_name = "Tagged";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("tag", &Tagged::tag), qv_ssz::field("payload", &Tagged::payload)};
  // The tag takes part, so two requests with equal payloads and different tags compare unequal
  // even though servers treat them alike.
  friend bool operator==(const Tagged&, const Tagged&) = default;
};

}  // namespace quorvelfs_proto::messages
