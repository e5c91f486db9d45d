#include "engine/receiver.h"

namespace kestrel {

void Receiver::RunReceiver() { outcome_ = TransferOutcome::Failed; }

}  // namespace kestrel
