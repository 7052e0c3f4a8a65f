#pragma once
// Owns one started child and makes sure it is reaped once it exits, without
// ever blocking the owner and without killing the child.
//
// When the holder goes away, a child that has already exited is reaped at
// once; a child still running is handed to a detached thread named
// "qv-reap-<pid>" that closes the child's standard input and waits for it.
//
//   ReapOnDrop daemon(*Command(program).spawn());
//   const pid_t pid = daemon.child().pid();
//   // ... the holder may go out of scope while the daemon keeps running.

#include "qv_proc_contain/child.hpp"

#include <optional>

namespace qv_proc_contain::reap_on_drop {

class ReapOnDrop {
 public:
  explicit ReapOnDrop(Child child) noexcept;
  ReapOnDrop(ReapOnDrop&& other) noexcept;
  // Reaps the child held so far (as on drop), then takes over `other`'s.
  ReapOnDrop& operator=(ReapOnDrop&& other) noexcept;
  ReapOnDrop(const ReapOnDrop&) = delete;
  ReapOnDrop& operator=(const ReapOnDrop&) = delete;
  ~ReapOnDrop();

  // The held child. The holder keeps it until it is destroyed; calling this on
  // a moved-from holder is a programming error that ends the process with
  // "ReapOnDrop holds its child until dropped".
  [[nodiscard]] Child& child();
  [[nodiscard]] const Child& child() const;

 private:
  void reap() noexcept;

  std::optional<Child> child_;
};

}  // namespace qv_proc_contain::reap_on_drop
