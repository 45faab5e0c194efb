#pragma once
// Background work: Do runs blocking work in a task of its own and hands its
// value and error to a completion that runs on the UI thread through the
// Poster. A fault (an exception) escaping the work never ends the program:
// it becomes the error "app: background work panicked: <what>\n<stack>".

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/hub/poster.h"
#include "base/context.h"
#include "base/error.h"
#include "base/task.h"

namespace bexlune::app {

// What a work gives back: a value and an error, either or both set.
template <typename T>
struct Outcome {
  T Value{};
  std::optional<Error> Err;

  Outcome() = default;
  Outcome(T v) : Value(std::move(v)) {}                                // NOLINT: implicit on purpose
  Outcome(Error e) : Err(std::move(e)) {}                              // NOLINT
  Outcome(std::unexpected<Error> e) : Err(std::move(e).error()) {}     // NOLINT
  Outcome(T v, std::optional<Error> e) : Value(std::move(v)), Err(std::move(e)) {}
  Outcome(Result<T> r) {                                               // NOLINT
    if (r) Value = std::move(*r);
    else Err = std::move(r).error();
  }
};

// The value type of work that has none.
struct None {};

template <>
struct Outcome<None> {
  None Value{};
  std::optional<Error> Err;
  Outcome() = default;
  Outcome(None) {}                                                     // NOLINT
  Outcome(Error e) : Err(std::move(e)) {}                              // NOLINT
  Outcome(std::unexpected<Error> e) : Err(std::move(e).error()) {}     // NOLINT
  Outcome(Status s) {                                                  // NOLINT
    if (!s) Err = std::move(s).error();
  }
};

template <typename T>
using Work = std::function<Outcome<T>(const Context&)>;
template <typename T>
using DoneFunc = std::function<void(T, std::optional<Error>)>;

// The stack of the calling thread, one frame a line.
std::string StackTrace();
// The text of the exception being handled (call inside a catch block).
std::string CurrentFault();
// "<prefix> panicked: <what>\n<stack>" for the exception being handled.
Error PanicError(std::string_view prefix);

// Calls work(ctx); a fault escaping it gives the zero value and the error
// "app: background work panicked: %v\n%s".
template <typename T>
Outcome<T> run(const Context& ctx, const Work<T>& work) {
  try {
    return work(ctx);
  } catch (...) {
    return Outcome<T>(PanicError("app: background work"));
  }
}

// Starts work in a new task of group and returns at once; done(value, err)
// then runs on the UI thread through win, exactly once (unless the UI loop
// has stopped). ctx is handed to the work unchanged. When the group is
// already stopping, nothing runs.
template <typename T>
bool Do(TaskGroup& group, const Context& ctx, Poster& win, Work<T> work, DoneFunc<T> done) {
  return group.Go([ctx, &win, work = std::move(work), done = std::move(done)](const Context&) mutable {
    auto out = std::make_shared<Outcome<T>>(run<T>(ctx, work));
    win.Update([out, done = std::move(done)]() mutable {
      if (done) done(std::move(out->Value), std::move(out->Err));
    });
  });
}

}  // namespace bexlune::app
