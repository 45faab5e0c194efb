#pragma once
// Each feature keeps its own records of a connection or a tab on it, by
// type: the connection and the tab hold them without knowing the types, and
// each feature reaches its own through its own accessor. Read and changed on
// the UI thread only, as the connection and the tab are.

#include <memory>
#include <vector>

namespace bexlune::app {

struct Tab;

// A feature's record of a connection or a tab. What the connection's or the
// tab's own questions need of a feature is a capability of its own (an
// abstract class the record also derives from), found with Find.
struct FeaturePart {
  virtual ~FeaturePart() = default;
};

// A feature's record of a tab that runs work of its own, which stops with
// the tab's (a count of its rows, a run of its statements).
struct TabWork {
  virtual ~TabWork() = default;
  // Cancels the feature's work for the tab, when there is any.
  virtual void Stop(Tab& tab) = 0;
  // Whether that work is running.
  virtual bool Busy(const Tab&) const { return false; }
};

// A feature's record of a tab that knows whether the tab's text was edited
// since it was saved where it came from (a snippet).
struct TabText {
  virtual ~TabText() = default;
  virtual bool Unsaved(const Tab& tab) const = 0;
};

class Parts {
 public:
  // The record of type T, made on first use: never missing.
  template <class T>
  T& Part() const {
    return *static_cast<T*>(slotOf<T>().typed);
  }
  // The same record, shared with work that outlives the call.
  template <class T>
  std::shared_ptr<T> SharedPart() const {
    const Slot& s = slotOf<T>();
    return std::shared_ptr<T>(s.part, static_cast<T*>(s.typed));
  }
  // Calls f with each record made so far that offers capability C.
  template <class C, class F>
  void Each(F&& f) const {
    for (const auto& s : slots_)
      if (auto* c = dynamic_cast<C*>(s.part.get())) f(*c);
  }
  // The first record made so far that offers capability C, or null.
  template <class C>
  C* Find() const {
    for (const auto& s : slots_)
      if (auto* c = dynamic_cast<C*>(s.part.get())) return c;
    return nullptr;
  }

 private:
  template <class T>
  static inline const char key = 0;
  struct Slot {
    const void* key = nullptr;
    std::shared_ptr<FeaturePart> part;
    void* typed = nullptr;  // part, as the type it was made as
  };
  template <class T>
  const Slot& slotOf() const {
    for (const auto& s : slots_)
      if (s.key == &key<T>) return s;
    auto p = std::make_shared<T>();
    void* typed = p.get();
    return slots_.emplace_back(Slot{&key<T>, std::move(p), typed});
  }
  mutable std::vector<Slot> slots_;
};

}  // namespace bexlune::app
