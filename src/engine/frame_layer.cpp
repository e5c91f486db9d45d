#include "engine/frame_layer.h"

namespace kestrel {

FrameLayer::FrameLayer(ZmodemState& state, LineChannel& line, SessionContext& session)
    : st_(state), line_(line), session_(session) {}

}  // namespace kestrel
