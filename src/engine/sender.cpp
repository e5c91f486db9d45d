#include "engine/sender.h"

namespace kestrel {

void Sender::RunSendSession() { outcome_ = TransferOutcome::Failed; }

}  // namespace kestrel
