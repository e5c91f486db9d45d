#include "ui/resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initKestrelinkResources() { Q_INIT_RESOURCE(kestrelink); }

namespace kestrel::ui {
void InitResources() { initKestrelinkResources(); }
}  // namespace kestrel::ui
