// The ZMODEM sending side with its YMODEM batch fallback. Runs on the send worker thread.
#pragma once

#include "engine/transfer_outcome.h"

namespace kestrel {

class Engine;

class Sender {
 public:
  explicit Sender(Engine& engine) : engine_(engine) {}
  // Sends session.SendList; the outcome is kept in outcome().
  void RunSendSession();
  TransferOutcome outcome() const { return outcome_; }

 private:
  Engine& engine_;
  TransferOutcome outcome_ = TransferOutcome::None;
};

}  // namespace kestrel
