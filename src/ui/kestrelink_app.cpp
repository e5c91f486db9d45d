#include "ui/kestrelink_app.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "dialogs/option_dialogs.h"
#include "engine/engine.h"
#include "platform/file_system.h"
#include "platform/user_folders.h"
#include "port_setup/port_setup.h"
#include "ui/gui_front_end.h"
#include "ui/main_window.h"

namespace kestrel::ui {
namespace {

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

KestrelinkApp::KestrelinkApp(const AppArguments& args)
    : choosePort(choosePortAfterFailure), args_(args), frontEnd_(std::make_unique<GuiFrontEnd>()) {
  root_ = ChooseRootFolder(args.root, std::getenv("KESTRELINK_ROOT"), HomeFolder().c_str());
  if (!isFolder(root_)) rootProblem_ = "the root folder '" + root_ + "' is not a folder";
}

KestrelinkApp::~KestrelinkApp() {
  window_.reset();
  port_.reset();  // stops the reader thread before the port goes
}

bool KestrelinkApp::initInstance() {
  portReady_ = false;
  if (!rootProblem_.empty()) return false;

  QScreen* screen = QGuiApplication::primaryScreen();
  const bool small = ChooseSmallScreen(screen ? screen->geometry().width() : 640, args_.layout);

  fs_ = std::make_unique<FileSystem>(root_);
  engine_ = std::make_unique<Engine>(*fs_);
  engine_->session().setFrontEnd(frontEnd_.get());
  port_ = std::make_unique<PortSetup>(*engine_);
  port_->setReport(frontEnd_.get());
  if (!args_.port.empty()) port_->setPortOverride(args_.port);
  // The device chooser's box says why the open failed: one box, not two.
  port_->reportOpenFailure = !choosePort;

  window_ = std::make_unique<MainWindow>(*engine_, *fs_, *frontEnd_, small, port_.get());

  // The desktop item stands for the desktop folder when it lies below the root.
  std::error_code outside;
  std::filesystem::path desktop = fs_->below(DesktopFolder(), outside);
  if (!isFolder(DesktopFolder()) || desktop == fs_->root()) desktop.clear();
  const FileSystem& fs = *fs_;
  window_->initialUpdate([&fs] { return PersonalFolderPath(fs); }, desktop);
  window_->show();
  window_->showRoot();

  while (!port_->initSerialPort()) {
    frontEnd_->showSettingsWarnings();
    if (!choosePort || !choosePort(*port_, window_.get())) return false;
    // The device just chosen is what the user wants now, ahead of --port and
    // KESTRELINK_PORT.
    port_->setPortOverride(engine_->options().port);
  }
  if (!port_->partnerPath().empty()) {
    // A virtual null-modem: the partner needs to know where to connect.
    const QString line =
        QCoreApplication::translate("kestrel::ui::KestrelinkApp", "kestrelink: partner device: %1")
            .arg(QString::fromStdString(port_->partnerPath()));
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    window_->setWindowTitle(
        QString("Kestrelink - %1").arg(QString::fromStdString(port_->partnerPath())));
  }
  frontEnd_->showSettingsWarnings();
  portReady_ = true;
  window_->updateStatusBar();  // the options and the port are known now
  return true;
}

void KestrelinkApp::exitInstance() {
  if (!portReady_) return;
  if (window_) window_->stopLineWatch();
  // The window is going: a settings file that cannot be written is said on the terminal
  // (the old file, if any, is untouched).
  if (const std::error_code e = port_->saveOptions())
    std::fprintf(
        stderr, "%s\n",
        QCoreApplication::translate("kestrel::ui::KestrelinkApp",
                                    "kestrelink: the settings could not be saved to %1: %2")
            .arg(QString::fromStdString(port_->optionStorePath()),
                 QString::fromStdString(e.message()))
            .toUtf8()
            .constData());
}

}  // namespace kestrel::ui
