// The one call per side: the role, the observer and the busy line for the length of the
// transfer, and what only the engine as a whole can tell of its end (a port that went
// away).
#include "engine/engine.h"

namespace kestrel {
namespace {

// Sets the running side up for the length of one call, whatever way it ends.
class RunningTransfer {
 public:
  RunningTransfer(SessionContext& session, TransferRole role, TransferObserver& observer)
      : session_(session) {
    session_.setRole(role);
    session_.setObserver(&observer);
    session_.setLineBusy(true);
  }
  ~RunningTransfer() {
    session_.setObserver(nullptr);
    session_.setLineBusy(false);
  }
  RunningTransfer(const RunningTransfer&) = delete;
  RunningTransfer& operator=(const RunningTransfer&) = delete;

 private:
  SessionContext& session_;
};

}  // namespace

TransferResult Engine::receive(const ReceiveRequest& request, TransferObserver& observer) {
  TransferResult result;
  {
    RunningTransfer running(session_, TransferRole::Receiving, observer);
    result = receiver_.run(request);
  }
  noteLostPort(result);
  return result;
}

TransferResult Engine::send(const SendRequest& request, TransferObserver& observer) {
  TransferResult result;
  {
    RunningTransfer running(session_, TransferRole::Sending, observer);
    result = sender_.run(request);
  }
  noteLostPort(result);
  return result;
}

void Engine::noteLostPort(TransferResult& result) const {
  // A device that went away (an adapter pulled out) ends the transfer through its abort
  // path; that is a failure, not the user's cancel.
  if (result.outcome == TransferOutcome::Success || !line_.port() || !line_.port()->lost()) return;
  result.outcome = TransferOutcome::Failed;
  result.failure.kind = TransferFailure::Kind::PortLost;
}

}  // namespace kestrel
