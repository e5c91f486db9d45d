// The application object: owns everything the window application runs on (the device
// file system, the engine, the front end, the port setup and the main window) and
// carries out start-up and shut-down in their order.
//
// Start-up: layout from the screen width (or the command line), the main window shown
// with the tree's root expanded and selected, then the port start-up; when the port
// cannot be opened the user may pick another device, else the application ends.
// Shut-down: the options are saved only after a good start-up.
//
// Lives on the main thread for the whole run.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/layout_choice.h"

namespace kestrel {
class Engine;
class FileSystem;
class PortSetup;
}  // namespace kestrel

namespace kestrel::ui {

class GuiFrontEnd;
class MainWindow;

}  // namespace kestrel::ui

class QWidget;

namespace kestrel::ui {

class KestrelinkApp {
 public:
  // The QApplication must exist.
  explicit KestrelinkApp(const AppArguments& args);
  ~KestrelinkApp();

  // Start-up; false when the application must end (its reason already shown).
  bool initInstance();
  // Shut-down after the event loop.
  void exitInstance();

  // Asked after a failed port start-up: true when the user chose another device (kept
  // by the PortSetup as its stored port), which start-up then tries. The settings
  // dialogs' device chooser unless replaced (tests).
  std::function<bool(PortSetup&, QWidget*)> choosePort;

  GuiFrontEnd& frontEnd() { return *frontEnd_; }
  PortSetup* portSetup() const { return port_.get(); }
  Engine* engine() const { return engine_.get(); }
  bool portReady() const { return portReady_; }
  MainWindow* mainWindow() const { return window_.get(); }
  const std::string& deviceRoot() const { return root_; }
  // The root folder could not be used: the message for the user; empty when fine.
  const std::string& rootProblem() const { return rootProblem_; }

 private:
  AppArguments args_;
  std::string root_;
  std::string rootProblem_;
  bool portReady_ = false;
  // Declared in the order of their lifetimes: the window goes first, the engine last.
  std::unique_ptr<GuiFrontEnd> frontEnd_;
  std::unique_ptr<FileSystem> fs_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<PortSetup> port_;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace kestrel::ui
