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
    session_.tellHeld();
    session_.setObserver(nullptr);
    session_.setLineBusy(false);
  }
  RunningTransfer(const RunningTransfer&) = delete;
  RunningTransfer& operator=(const RunningTransfer&) = delete;

 private:
  SessionContext& session_;
};

}  // namespace

template <class Side, class Request>
TransferResult Engine::runSide(TransferRole role, Side& side, const Request& request,
                               TransferObserver& observer) {
  TransferResult result;
  {
    RunningTransfer running(session_, role, observer);
    line_.MarkPartner();
    result = side.run(request);
  }
  noteLostPort(result, role);
  line_.MarkPartner();  // a close after the transfer is the next one's business
  return result;
}

TransferResult Engine::receive(const ReceiveRequest& request, TransferObserver& observer) {
  return runSide(TransferRole::Receiving, receiver_, request, observer);
}

TransferResult Engine::send(const SendRequest& request, TransferObserver& observer) {
  return runSide(TransferRole::Sending, sender_, request, observer);
}

void Engine::noteLostPort(TransferResult& result, TransferRole side) {
  // A device that went away (an adapter pulled out) ends the transfer through its abort
  // path; that is a failure, not the user's cancel.
  // A partner that closed its end of a pseudo-terminal is said as such; the position
  // the side gave (the last byte the partner confirmed) is kept.
  if (result.outcome == TransferOutcome::Success || !line_.port()) return;
  if (line_.port()->lost()) {
    result.outcome = TransferOutcome::Failed;
    result.failure.kind = TransferFailure::Kind::PortLost;
  } else if (line_.partnerClosed() && !session_.cancelRequested(side) &&
             result.failure.kind != TransferFailure::Kind::PartnerCancelled) {
    result.outcome = TransferOutcome::Failed;
    result.failure.kind = TransferFailure::Kind::PartnerClosed;
    const bool sending = side == TransferRole::Sending;
    std::string what = sending ? "the receiver closed the line" : "the sender closed the line";
    if (result.failure.position >= 0 && !result.failure.file.empty()) {
      const std::string name = "'" + result.failure.file.filename().string() + "'";
      const std::string bytes = std::to_string(result.failure.position);
      what += sending ? "; it had confirmed " + bytes + " bytes of " + name
                      : " after " + bytes + " bytes of " + name;
    }
    result.failure.detail = what;
  }
}

}  // namespace kestrel
