// The window application's images are compiled into its library; the program and the
// tests call this once before the first window is made.
#pragma once

namespace kestrel::ui {
void InitResources();
}
