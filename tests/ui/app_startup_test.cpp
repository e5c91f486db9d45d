/*
 * Tests start-up and shut-down of KestrelinkApp. The fixture points HOME and the XDG folders at a
 * TempDir, clears KESTRELINK_ROOT and KESTRELINK_PORT, and restores every saved value in TearDown.
 * makeApp fixes the Large layout and routes message boxes into messages, so no test waits on a
 * modal box. The tests cover a declined device choice, a chooser that stores a pseudo-terminal,
 * the idle line answering modem commands, argument parsing, and recovery from a device that goes
 * away.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "engine/engine.h"
#include "platform/user_folders.h"
#include "port_setup/port_setup.h"
#include "settings/settings_file.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "ui/folder_tree.h"
#include "ui/gui_front_end.h"
#include "ui/kestrelink_app.h"
#include "ui/main_window.h"

namespace kestrel::ui {
namespace {

using test::TempDir;

// The application over a temporary home (root, settings, state), its message boxes
// recorded, the device chooser replaced by a script.
class AppStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before anything changes; nullopt records an unset name, so TearDown unsets it rather
    // than setting it empty.
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "KESTRELINK_ROOT", "KESTRELINK_PORT"}) {
      const char* v = std::getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
    setenv("XDG_STATE_HOME", home.file("state").c_str(), 1);
    unsetenv("KESTRELINK_ROOT");
    unsetenv("KESTRELINK_PORT");
  }
  void TearDown() override {
    for (auto& [name, v] : saved_) {
      if (v) setenv(name.c_str(), v->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

  std::unique_ptr<KestrelinkApp> makeApp(const std::string& port) {
    AppArguments args;
    args.port = port;
    // A fixed layout keeps the results independent of the screen the tests run on.
    args.layout = LayoutOverride::Large;
    auto app = std::make_unique<KestrelinkApp>(args);
    app->frontEnd().setMessageHook(
        [this](const std::string& text, const std::string& caption, MessageIcon) {
          messages.push_back(caption + ": " + text);
        });
    return app;
  }

  bool optionsSaved() const {
    // Success only means the settings file exists at its default path.
    struct stat st {};
    return ::stat(SettingsFile::defaultPath().c_str(), &st) == 0;
  }

  // Constructed before SetUp runs, so its path is ready for the environment.
  TempDir home;
  std::vector<std::string> messages;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(AppStartup, UnusablePortEndsTheApplicationWithoutSaving) {
  auto app = makeApp(home.file("no-such-tty"));
  int asked = 0;
  // The comma expression counts the call and then answers false, as a user who gave up would.
  app->choosePort = [&](PortSetup&, QWidget*) { return ++asked, false; };
  EXPECT_FALSE(app->initInstance());
  // The chooser's box is the only one: it says why itself.
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(messages.empty()) << messages[0];
  EXPECT_FALSE(app->portReady());
  app->exitInstance();
  EXPECT_FALSE(optionsSaved());
}

TEST_F(AppStartup, ChosenDeviceIsTriedAndStartUpCompletes) {
  auto app = makeApp(home.file("no-such-tty"));
  // The given path does not exist, so start-up falls back to this chooser, which stores "pty".
  app->choosePort = [](PortSetup& port, QWidget*) { return port.storePort("pty"); };
  ASSERT_TRUE(app->initInstance()) << (messages.empty() ? "" : messages.back());
  EXPECT_TRUE(app->portReady());
  EXPECT_FALSE(app->portSetup()->partnerPath().empty());
  MainWindow* w = app->mainWindow();
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->lineWatchRunning());
  // The home folder is the root; start-up selected it.
  EXPECT_EQ(w->tree()->currentItem(), w->tree()->rootItem());
  EXPECT_EQ(w->browseState().currentFolder, app->engine()->fs().root());
  EXPECT_EQ(app->deviceRoot(), home.path());
  // The chooser stored the device; what exit writes is seen afresh.
  ::unlink(SettingsFile::defaultPath().c_str());
  app->exitInstance();
  EXPECT_TRUE(optionsSaved());
}

// The idle line watch answers a terminal's modem commands on the real port.
TEST_F(AppStartup, IdleLineAnswersAtOverVirtualNullModem) {
  auto app = makeApp("pty");
  ASSERT_TRUE(app->initInstance());
  // O_NOCTTY keeps the test process from taking the terminal as its controlling one.
  int fd = ::open(app->portSetup()->partnerPath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  // The virtual null-modem is raw on both ends from the start.
  ASSERT_EQ(::write(fd, "ATDT5551234\r", 12), 12);
  std::string answer;
  // Up to 300 rounds of a 10 ms poll, about 3 s; processEvents lets the app's line watch run on
  // this thread.
  for (int i = 0; i < 300 && answer.find("\r\n") == std::string::npos; ++i) {
    QApplication::processEvents();
    pollfd p{fd, POLLIN, 0};
    char buf[64];
    if (::poll(&p, 1, 10) > 0) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) answer.append(buf, size_t(n));
    }
  }
  ::close(fd);
  EXPECT_EQ(answer, "CONNECT\r\n");
  app->exitInstance();
}

TEST(AppArguments, Parsing) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    LayoutOverride layout;
    std::string root, port;
  };
  const Case cases[] = {
      {{}, true, LayoutOverride::Auto, "", ""},
      {{"--small-screen", "--root", "/srv/dev"}, true, LayoutOverride::Small, "/srv/dev", ""},
      {{"--large-screen", "--port", "pty"}, true, LayoutOverride::Large, "", "pty"},
      {{"--port"}, false, LayoutOverride::Auto, "", ""},
      {{"--root", ""}, false, LayoutOverride::Auto, "", ""},
      {{"--bogus"}, false, LayoutOverride::Auto, "", ""},
  };
  for (const Case& c : cases) {
    AppArguments a;
    std::string error;
    // The argument list is printed on failure, so the failing case can be seen.
    ASSERT_EQ(ParseAppArguments(c.args, a, error), c.ok) << ::testing::PrintToString(c.args);
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(a.layout, c.layout);
    EXPECT_EQ(a.root, c.root);
    EXPECT_EQ(a.port, c.port);
  }
  struct Early {
    std::vector<std::string> args;
    TextOnlyAnswer answer;
  };
  // The first of --help or --version wins, the value after --root is not an option, and
  // "-platform" takes "offscreen" with it.
  const Early early[] = {
      {{}, TextOnlyAnswer::None},
      {{"--port", "pty", "--help"}, TextOnlyAnswer::Help},
      {{"-h"}, TextOnlyAnswer::Help},
      {{"--small-screen", "--version", "--help"}, TextOnlyAnswer::Version},
      {{"--root", "--help"}, TextOnlyAnswer::None},  // a folder named --help
      {{"-platform", "offscreen", "--version"}, TextOnlyAnswer::Version},
  };
  for (const Early& e : early)
    EXPECT_EQ(TextOnlyRequest(e.args), e.answer) << ::testing::PrintToString(e.args);
  // The first non-empty choice wins; nullptr counts as empty, and with all three empty the answer
  // is "/".
  EXPECT_EQ(ChooseRootFolder("/a", "/b", "/c"), "/a");
  EXPECT_EQ(ChooseRootFolder("", "/b", "/c"), "/b");
  EXPECT_EQ(ChooseRootFolder("", "", "/c"), "/c");
  EXPECT_EQ(ChooseRootFolder("", nullptr, nullptr), "/");
}

TEST_F(AppStartup, DeviceThatGoesAwayIsReportedAndAnotherOneIsOpened) {
  // The device is the slave side of a pseudo-terminal whose master we close, as a USB
  // adapter pulled out leaves its device hung up.
  test::Pty pty;
  ASSERT_FALSE(pty.slave().empty());
  const std::string slave = pty.slave();
  auto app = makeApp(slave);
  ASSERT_TRUE(app->initInstance()) << (messages.empty() ? "" : messages.back());
  MainWindow* w = app->mainWindow();
  // False while the device is still there.
  EXPECT_FALSE(w->handleLostPort());
  int asked = 0;
  w->choosePort = [&](PortSetup& port, QWidget*) {
    ++asked;
    // Returning true after the override makes the reopen use a new pseudo-terminal.
    port.setPortOverride("pty");
    return true;
  };
  // Closing the master hangs up the slave the app has open.
  pty.close();
  const std::string said = "The serial device " + slave + " went away";
  auto told = [&] {
    for (const std::string& m : messages)
      if (m.find(said) != std::string::npos) return true;
    return false;
  };
  // Up to 1000 rounds of 10 ms, about 10 s, for the line watch to notice and report.
  for (int i = 0; i < 1000 && !told(); ++i) {  // the line watch notices it
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(told()) << (messages.empty() ? "" : messages.back());
  // The chooser runs exactly once for one lost device.
  EXPECT_EQ(asked, 1);
  ASSERT_TRUE(app->portSetup()->portHandle);
  EXPECT_FALSE(app->portSetup()->portHandle->lost());
  EXPECT_FALSE(app->portSetup()->partnerPath().empty());  // the new device is in use
  EXPECT_TRUE(w->lineWatchRunning());
  EXPECT_TRUE(w->isVisible());
}

}  // namespace
}  // namespace kestrel::ui
