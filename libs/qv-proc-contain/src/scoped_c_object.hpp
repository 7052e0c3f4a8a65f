#pragma once
// A C library object with an init/destroy pair (posix_spawn file actions and
// attributes, pthread attributes): initialised on construction, destroyed on
// scope exit, never copied.

namespace qv_proc_contain {

template <class Object, auto Init, auto Destroy>
class ScopedCObject {
 public:
  ScopedCObject() { Init(&object_); }
  ScopedCObject(const ScopedCObject&) = delete;
  ScopedCObject& operator=(const ScopedCObject&) = delete;
  ~ScopedCObject() { Destroy(&object_); }

  Object* get() { return &object_; }

 private:
  Object object_;
};

}  // namespace qv_proc_contain
