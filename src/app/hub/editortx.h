#pragma once
// What the connection asks of the editor's transaction, which the feature
// that runs the editor keeps.

#include <chrono>
#include <optional>

#include "base/error.h"
#include "core/driver/driver.h"

namespace bexlune::app {

// The editor's transaction on the "Work" session as the connection's own
// questions and connecting see it.
struct EditorTxView {
  driver::TxStatus Status = driver::TxStatus::Idle;
  std::chrono::system_clock::time_point Since{};
  int Writes = 0;
  // Its end got no answer: whether it ended is unknown.
  bool Unknown = false;
  // The end in flight is a COMMIT.
  bool EndingCommit = false;
  // The commit mode the user chose, when they chose one.
  std::optional<bool> Manual;
  // What ended it, when its end got no answer.
  std::optional<Error> UnknownErr;
};

// The record of the feature that runs the editor's transaction offers it
// to the connection through this capability.
struct EditorTxPart {
  virtual ~EditorTxPart() = default;
  virtual EditorTxView TxView() const = 0;
  // Forgets the transaction: its session was replaced.
  virtual void ForgetTx() = 0;
  // Shows err as what ended the transaction.
  virtual void ShowTxErr(Error err) = 0;
};

}  // namespace bexlune::app
