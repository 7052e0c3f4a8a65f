#include "qv_platform/ui/detail/dependency.hpp"

namespace qv_platform::ui::detail {

// One "tracker read source" fact. It sits in two lists: the source's doubly
// linked list of dependents (so a tracker can leave in O(1)) and the
// tracker's singly linked list of sources, in reading order (which it always
// walks whole).
struct DependencyEdge {
  const DependencySource* source;  // null once the source is gone
  DependencyTracker* tracker;
  DependencyEdge* previous_dependent = nullptr;
  DependencyEdge* next_dependent = nullptr;
  DependencyEdge* next_source = nullptr;
};

namespace {

// The tracker whose evaluation is running on this thread. Bindings are
// evaluated on the thread that reads them, so the state is per thread.
thread_local DependencyTracker* current_tracker = nullptr;

}  // namespace

// The list surgery, in one place with access to both sides.
struct DependencyLists {
  static void link_into_source(DependencyEdge* edge) {
    const DependencySource& source = *edge->source;
    edge->previous_dependent = nullptr;
    edge->next_dependent = source.dependents_;
    if (edge->next_dependent != nullptr)
      edge->next_dependent->previous_dependent = edge;
    source.dependents_ = edge;
  }

  static void unlink_from_source(DependencyEdge* edge) {
    if (edge->source == nullptr)
      return;
    if (edge->previous_dependent != nullptr)
      edge->previous_dependent->next_dependent = edge->next_dependent;
    else
      edge->source->dependents_ = edge->next_dependent;
    if (edge->next_dependent != nullptr)
      edge->next_dependent->previous_dependent = edge->previous_dependent;
    edge->source = nullptr;
  }

  // Frees a chain of edges linked through next_source.
  static void free_chain(DependencyEdge* edge) {
    while (edge != nullptr) {
      DependencyEdge* next = edge->next_source;
      unlink_from_source(edge);
      delete edge;
      edge = next;
    }
  }

  static void append_source(DependencyTracker& tracker, DependencyEdge* edge) {
    edge->next_source = nullptr;
    *tracker.sources_end_ = edge;
    tracker.sources_end_ = &edge->next_source;
  }

  static void record(DependencyTracker& tracker, const DependencySource& source) {
    DependencyEdge* candidate = tracker.unconfirmed_;
    if (candidate != nullptr && candidate->source == &source) {
      tracker.unconfirmed_ = candidate->next_source;
      append_source(tracker, candidate);
      return;
    }
    auto* edge = new DependencyEdge{&source, &tracker};
    link_into_source(edge);
    append_source(tracker, edge);
  }

  static void begin(DependencyTracker& tracker) {
    tracker.evaluating_ = true;
    tracker.unconfirmed_ = tracker.sources_;
    tracker.sources_ = nullptr;
    tracker.sources_end_ = &tracker.sources_;
  }

  static void end(DependencyTracker& tracker) {
    free_chain(tracker.unconfirmed_);
    tracker.unconfirmed_ = nullptr;
    tracker.evaluating_ = false;
  }
};

DependencySource::~DependencySource() {
  DependencyEdge* edge = dependents_;
  dependents_ = nullptr;
  while (edge != nullptr) {
    DependencyEdge* next = edge->next_dependent;
    // The edge stays in the tracker's list until its next evaluation.
    edge->source = nullptr;
    edge->previous_dependent = edge->next_dependent = nullptr;
    edge->tracker->mark_dirty();
    edge = next;
  }
}

void DependencySource::track() const {
  DependencyTracker* tracker = current_tracker;
  if (tracker != nullptr)
    DependencyLists::record(*tracker, *this);
}

void DependencySource::notify_dependents() const {
  for (DependencyEdge* edge = dependents_; edge != nullptr; edge = edge->next_dependent)
    edge->tracker->mark_dirty();
}

void DependencySource::move_dependents_to(const DependencySource& other) {
  if (&other == this)
    return;
  DependencyEdge* edge = dependents_;
  dependents_ = nullptr;
  while (edge != nullptr) {
    DependencyEdge* next = edge->next_dependent;
    edge->source = &other;
    DependencyLists::link_into_source(edge);
    edge->tracker->mark_dirty();
    edge = next;
  }
}

void DependencyTracker::drop_sources() {
  DependencyLists::free_chain(sources_);
  sources_ = nullptr;
  sources_end_ = &sources_;
}

DependencyTracker::EvaluationScope::EvaluationScope(DependencyTracker& tracker)
    : tracker_(tracker), outer_(current_tracker) {
  DependencyLists::begin(tracker_);
  current_tracker = &tracker_;
}

DependencyTracker::EvaluationScope::~EvaluationScope() {
  current_tracker = outer_;
  DependencyLists::end(tracker_);
}

UntrackedScope::UntrackedScope() : outer_(current_tracker) {
  current_tracker = nullptr;
}

UntrackedScope::~UntrackedScope() {
  current_tracker = outer_;
}

}  // namespace qv_platform::ui::detail
