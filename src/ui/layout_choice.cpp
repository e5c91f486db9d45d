/*
 * Decides the window layout and reads the command line, as pure functions with no shared state.
 * ChooseSmallScreen lets a layout flag win over the screen width; ParseAppArguments fills an
 * AppArguments; TextOnlyRequest finds --help or --version without a full parse; ChooseRootFolder
 * picks the tree's root. main calls TextOnlyRequest before the toolkit starts and
 * ParseAppArguments after it.
 */
#include "ui/layout_choice.h"

#include "ui/ids.h"

namespace kestrel::ui {

const char* const kAppUsage =
    "Usage: kestrelink [options]\n"
    "  --port DEV        serial device; '-' is standard input/output, 'pty' makes a\n"
    "                    virtual null-modem and shows the path the partner opens\n"
    "  --root DIR        the folder shown as the tree's root (default: KESTRELINK_ROOT,\n"
    "                    else the home folder)\n"
    "  --small-screen    the stacked layout of screens at most 400 pixels wide\n"
    "  --large-screen    the side-by-side layout with the command bar\n"
    "  --screenshot FILE save the main window as an image once started, then quit\n"
    "  --screenshot-transfer FILE, --screenshot-log FILE\n"
    "                    the window during the first transfer, and after it (then quit)\n"
    "  --help, --version\n";

// With Auto the width alone decides: 400 gives the small layout, 401 the large one.
bool ChooseSmallScreen(int screenWidth, LayoutOverride override) {
  switch (override) {
    case LayoutOverride::Small: return true;
    case LayoutOverride::Large: return false;
    case LayoutOverride::Auto: break;
  }
  return screenWidth <= kSmallScreenMaxWidth;
}

bool ParseAppArguments(const std::vector<std::string>& args, AppArguments& out,
                       std::string& error) {
  // Reset first, so nothing from an earlier parse survives a partial or failed one.
  out = AppArguments{};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as this option's value and moves i past it. A missing or empty next
    // argument is a usage error: "--root" at the end gives "option --root needs a value". A next
    // argument that starts with "--" is still taken as the value.
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        error = "option " + a + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    // When an option is repeated, the last one wins.
    if (a == "--small-screen") {
      out.layout = LayoutOverride::Small;
    } else if (a == "--large-screen") {
      out.layout = LayoutOverride::Large;
    } else if (a == "--root") {
      if (!value(out.root)) return false;
    } else if (a == "--port") {
      if (!value(out.port)) return false;
    } else if (a == "--screenshot") {
      if (!value(out.screenshot)) return false;
    } else if (a == "--screenshot-transfer") {
      if (!value(out.screenshotTransfer)) return false;
    } else if (a == "--screenshot-log") {
      if (!value(out.screenshotLog)) return false;
    } else if (a == "--help" || a == "-h") {
      out.help = true;
    } else if (a == "--version") {
      out.version = true;
    } else {
      // The first unknown argument ends the parse.
      error = "unknown argument '" + a + "'";
      return false;
    }
  }
  return true;
}

TextOnlyAnswer TextOnlyRequest(const std::vector<std::string>& args) {
  // Unknown arguments are skipped here, so "--bogus --help" still answers Help.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") return TextOnlyAnswer::Help;
    if (a == "--version") return TextOnlyAnswer::Version;
    // A value is never an option: "--root --help" names a folder.
    if (a == "--root" || a == "--port" || a == "--screenshot" || a == "--screenshot-transfer" ||
        a == "--screenshot-log")
      ++i;
  }
  return TextOnlyAnswer::None;
}

std::string ChooseRootFolder(const std::string& option, const char* envRoot, const char* home) {
  // An empty string counts as absent at each step: option "", envRoot "" and home "/home/u" give
  // "/home/u".
  if (!option.empty()) return option;
  if (envRoot && *envRoot) return envRoot;
  if (home && *home) return home;
  return "/";
}

}  // namespace kestrel::ui
