#pragma once
// The dependency graph behind properties, models, watchers and animations.
// Component code does not use it directly.
//
// A DependencySource is something a binding can read; a DependencyTracker is
// something whose value comes from an evaluation that reads sources. While a
// tracker evaluates, every source read on the same thread is recorded as an
// edge; when a source changes, each tracker that read it is told through
// mark_dirty(), which only flags and propagates, never evaluates. Values are
// recomputed when next read, so a change costs nothing until someone looks.
//
// Everything here belongs to one thread (the UI thread).

#include <utility>

namespace qv_platform::ui::detail {

class DependencyTracker;
struct DependencyEdge;
struct DependencyLists;

class DependencySource {
 public:
  DependencySource() = default;
  DependencySource(const DependencySource&) = delete;
  DependencySource& operator=(const DependencySource&) = delete;
  // Trackers that read this source are marked dirty, as after a change.
  ~DependencySource();

  // Records that the evaluation running on this thread, if any, read this.
  void track() const;
  // Marks every tracker that read this source as out of date.
  void notify_dependents() const;
  [[nodiscard]] bool has_dependents() const noexcept { return dependents_ != nullptr; }

  // Hands every tracker that read this source over to `other`, marking
  // them dirty (used when two properties merge into one value).
  void move_dependents_to(const DependencySource& other);

 private:
  friend struct DependencyLists;
  mutable DependencyEdge* dependents_ = nullptr;
};

class DependencyTracker {
 public:
  DependencyTracker() = default;
  DependencyTracker(const DependencyTracker&) = delete;
  DependencyTracker& operator=(const DependencyTracker&) = delete;

  // A source read by the last evaluation changed. Must not run user code.
  virtual void mark_dirty() = 0;

  // Whether this tracker is evaluating right now (on this thread).
  [[nodiscard]] bool evaluating() const noexcept { return evaluating_; }

 protected:
  ~DependencyTracker() { drop_sources(); }

  // Runs `body` with this tracker current: the sources it reads become this
  // tracker's sources, replacing those of the previous evaluation. Edges read
  // again in the same order are reused, so a steady re-evaluation allocates
  // nothing.
  template <class Body>
  decltype(auto) evaluate(Body&& body) {
    const EvaluationScope scope(*this);
    return std::forward<Body>(body)();
  }

  // Forgets every source (after a binding is removed).
  void drop_sources();

 private:
  friend struct DependencyLists;

  class EvaluationScope {
   public:
    explicit EvaluationScope(DependencyTracker& tracker);
    ~EvaluationScope();
    EvaluationScope(const EvaluationScope&) = delete;
    EvaluationScope& operator=(const EvaluationScope&) = delete;

   private:
    DependencyTracker& tracker_;
    DependencyTracker* outer_;
  };

  DependencyEdge* sources_ = nullptr;  // in order of reading
  DependencyEdge** sources_end_ = &sources_;
  DependencyEdge* unconfirmed_ = nullptr;  // during evaluation: edges not read again yet
  bool evaluating_ = false;
};

// Reads inside this scope are not recorded by the enclosing evaluation.
class UntrackedScope {
 public:
  UntrackedScope();
  ~UntrackedScope();
  UntrackedScope(const UntrackedScope&) = delete;
  UntrackedScope& operator=(const UntrackedScope&) = delete;

 private:
  DependencyTracker* outer_;
};

}  // namespace qv_platform::ui::detail
