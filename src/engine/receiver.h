// The ZMODEM receiving side. Runs on the receive worker thread.
#pragma once

#include "engine/transfer_outcome.h"

namespace kestrel {

class Engine;

class Receiver {
 public:
  explicit Receiver(Engine& engine) : engine_(engine) {}
  // Receives a batch into session.CurrentFolder; the outcome is kept in outcome().
  void RunReceiver();
  TransferOutcome outcome() const { return outcome_; }

 private:
  Engine& engine_;
  TransferOutcome outcome_ = TransferOutcome::None;
};

}  // namespace kestrel
