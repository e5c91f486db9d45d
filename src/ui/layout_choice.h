// Which of the two window layouts to use, and the window application's command line.
// Pure functions, no toolkit.
#pragma once

#include <string>
#include <vector>

namespace kestrel::ui {

enum class LayoutOverride { Auto, Small, Large };

// Small (command row, tree and list stacked) for screens at most 400 pixels wide.
bool ChooseSmallScreen(int screenWidth, LayoutOverride override);

struct AppArguments {
  LayoutOverride layout = LayoutOverride::Auto;
  std::string root;        // --root: the host folder that stands for "\"
  std::string port;        // --port: the serial device
  std::string screenshot;  // --screenshot FILE: save the main window as an image and quit
  // --screenshot-transfer FILE: the window with the first transfer's progress dialog,
  // once a third of its first file has gone; --screenshot-log FILE: the window after
  // that transfer, then quit.
  std::string screenshotTransfer;
  std::string screenshotLog;
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name (Qt's own options already removed).
// false with a message in error on a usage error.
bool ParseAppArguments(const std::vector<std::string>& args, AppArguments& out, std::string& error);

// --help (or -h) and --version answer without a display; the first of them on the
// command line wins. None when neither is there, whatever else is.
enum class TextOnlyAnswer { None, Help, Version };
TextOnlyAnswer TextOnlyRequest(const std::vector<std::string>& args);

// The root folder: --root, else KESTRELINK_ROOT, else the home folder, else "/".
std::string ChooseRootFolder(const std::string& option, const char* envRoot, const char* home);

extern const char* const kAppUsage;

}  // namespace kestrel::ui
