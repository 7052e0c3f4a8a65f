#pragma once
// The bytes of one in-memory content, kept in pages that exist only where
// bytes were written: a hole (a truncation or write far past the end) costs
// no memory and reads as zeros. What the pages hold is the content's
// storage, the count a capacity is charged.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <string_view>

namespace quorvelfs_core::storage {

class SparseBytes {
 public:
  SparseBytes() = default;
  explicit SparseBytes(std::string_view bytes) { write(0, bytes); }

  [[nodiscard]] std::uint64_t size() const { return size_; }
  // The bytes the pages hold: the written ones, zeros between them on one
  // page, and the ones `allocate` set aside; never a hole.
  [[nodiscard]] std::uint64_t stored() const { return stored_; }
  // How much `stored()` would grow if [offset, end) were written or
  // allocated.
  [[nodiscard]] std::uint64_t storage_growth(std::uint64_t offset, std::uint64_t end) const;

  // Copies the bytes from `offset` into `buffer`, zeros for holes; the count
  // stops at the end.
  std::size_t read(std::uint64_t offset, std::span<char> buffer) const;
  // Stores `bytes` at `offset`, extending the length to cover them. Throws
  // std::bad_alloc when memory runs out, with the bytes unchanged.
  void write(std::uint64_t offset, std::string_view bytes);
  // Gives every byte of [offset, end) storage, zeros where it was a hole,
  // and extends the length to `end`; the bytes already there stay. Throws
  // std::bad_alloc as `write` does.
  void allocate(std::uint64_t offset, std::uint64_t end);
  // Sets the length: growth is a hole, shrinking drops what lies past it.
  void resize(std::uint64_t size);
  // Turns [offset, end) into a hole; the length is unchanged.
  void zero(std::uint64_t offset, std::uint64_t end);

 private:
  static constexpr std::uint64_t kPageBytes = 64 * 1024;

  // The bytes of one page: the first `size()` are the content, the room
  // past them is kept so that a page written in order grows in place (or
  // moves seldom) rather than on every write, and holds nothing a read sees.
  class Page {
   public:
    Page() = default;
    Page(const Page& other);
    Page& operator=(const Page& other);
    Page(Page&&) noexcept = default;
    Page& operator=(Page&&) noexcept = default;
    ~Page() = default;

    [[nodiscard]] std::uint64_t size() const { return size_; }
    [[nodiscard]] const char* data() const { return bytes_.get(); }
    [[nodiscard]] char* data() { return bytes_.get(); }

    // Makes room for `needed` bytes; throws std::bad_alloc with the page
    // unchanged.
    void reserve(std::uint64_t needed);
    // Sets the size within the room; bytes it adds are left as they are,
    // for the caller to fill.
    void set_size(std::uint64_t size) { size_ = static_cast<std::uint32_t>(size); }

   private:
    struct Free {
      void operator()(char* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<char, Free> bytes_;
    std::uint32_t size_ = 0;
    std::uint32_t room_ = 0;
  };

  // Gives every page of [offset, end) room up to `end`, the first step of a
  // write and of an allocation: only this step can throw, and it leaves what
  // any read sees unchanged.
  void reserve_pages(std::uint64_t offset, std::uint64_t end);
  // Makes every page of [offset, end) hold at least up to `end`, with zeros
  // where it held less, except in [keep_from, end), which the caller fills.
  // The room must be there (reserve_pages).
  void extend_pages(std::uint64_t offset, std::uint64_t end, std::uint64_t keep_from);

  // Page index to its bytes; a page holds no more than it was written up
  // to, so its missing tail, like a missing page, reads as zeros.
  std::map<std::uint64_t, Page> pages_;
  std::uint64_t size_ = 0;
  std::uint64_t stored_ = 0;  // the sum of the pages' sizes
};

}  // namespace quorvelfs_core::storage
