// PortSetup: the serial port "COM1:" and the option store around it.
//
// Start-up (initSerialPort) probes the device, gives the options their defaults, loads
// the stored ones, opens and configures the port, sets the line channel's flags, starts
// its reader thread and finally the front end's line watch. At exit the front end calls
// saveOptions (only after a successful start-up). The settings dialogs use
// applyOptionsToPort, portProperties and listSerialDevices.
//
// "COM1:" resolves to a host device, first match wins: setPortOverride (the --port
// option), $KESTRELINK_PORT, the stored "Port" value, "/dev/ttyS0". Two names are
// special: "-" is the program's own standard input and output, "pty" a new
// pseudo-terminal (a virtual null-modem) whose other end, partnerPath(), the partner
// opens. A caller may also hand in a port it opened itself (adoptPort: tests, the
// command-line tool).
//
// Ownership: the front end owns the PortSetup; the PortSetup owns the open port
// (portHandle) for as long as it lives, and the Engine's line channel points at it. The
// reader thread is stopped before the port is released (in the destructor). Every
// member is for the user-interface thread (the CLI's main thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/line_settings.h"
#include "platform/open_failure.h"
#include "platform/serial_port.h"
#include "settings/serial_setting_rules.h"
#include "settings/settings_file.h"
#include "settings/transfer_options.h"

namespace kestrel {

class Engine;

// What start-up has to tell the user, typed: each front end says it in the user's
// language (the command-line tool on standard error, the window in message boxes).
// Called on the thread that runs initSerialPort.
class StartupReport {
 public:
  virtual ~StartupReport() = default;
  // The device could not be opened (only while reportOpenFailure is on).
  virtual void openFailed(const OpenFailure& failure) = 0;
  // A value of the settings file could not be used, or the file as a whole; file: the
  // file the settings came from.
  virtual void settingsWarning(const std::string& file, const SettingsWarning& warning) = 0;
  // The device did not take every line setting.
  virtual void settingsRefused(const LineApplyResult& refusal) = 0;
};

// The device $KESTRELINK_PORT names, or "" when it is unset or empty.
std::string PortFromEnvironment();

class PortSetup {
 public:
  // optionStorePath: the settings file (SettingsFile::defaultPath() when empty); an old
  // option store beside it is carried over while the settings file does not exist.
  explicit PortSetup(Engine& engine, std::string optionStorePath = "");
  ~PortSetup();
  PortSetup(const PortSetup&) = delete;
  PortSetup& operator=(const PortSetup&) = delete;

  Engine& engine;
  std::unique_ptr<SerialPort> portHandle;  // the open port; null until openPort succeeds
  std::string portName;                    // the host device last probed or opened

  // Device resolution.
  void setPortOverride(const std::string& device) { override_ = device; }
  std::string resolveDevice() const;
  // Why the last device open failed; reason None after a successful open.
  const OpenFailure& openFailure() const { return openFailure_; }
  // Whether start-up reports a failed open (StartupReport::openFailed); a front end that
  // shows the failure together with a device chooser turns it off.
  bool reportOpenFailure = true;
  // Where start-up reports what the user must know; null: nowhere (the typed results
  // stay readable here: openFailure, startupRefusal, lockWarning).
  void setReport(StartupReport* report) { report_ = report; }
  // When the device's lock file could not be made (the device is used all the same):
  // what to warn the user about; else empty.
  const LockWarning& lockWarning() const { return lockWarning_; }
  // Test seam: where device lock files go (default /run/lock, else /var/lock).
  void setLockDirectory(std::string dir) { lockDir_ = std::move(dir); }
  // For "pty": the path the partner opens (empty otherwise).
  const std::string& partnerPath() const { return partnerPath_; }
  // A port opened by the caller: probe and open use it instead of opening a device.
  void adoptPort(std::unique_ptr<SerialPort> port);

  // The steps of start-up. An empty name means "COM1:", that is resolveDevice().
  // probePortDefaults opens the device and gives line the defaults (kDefaultLineSpeed,
  // 8 data bits, no parity, 1 stop bit, no handshake): a line is never left at whatever
  // speed an earlier program set.
  bool probePortDefaults(const std::string& name, LineSettings& line);
  bool openPort(const std::string& name);
  // Applies line to the open port and reads back into line what the device holds: a
  // refused setting is in the result and line shows the device's own value for it.
  LineApplyResult configurePort(LineSettings& line);
  static void applyHandshake(int32_t handshakeType, LineSettings& line) {
    kestrel::applyHandshake(handshakeType, line);
  }
  void resetZmodemOptions();
  static int32_t maxRecvAckInterval();
  // Reads the settings file into the options (defaults for everything it lacks); what
  // could not be used is in the result's warnings, each with key and line.
  SettingsLoadResult loadOptions();
  // Writes the options to the settings file atomically; the error says why it could not
  // be (nothing is half-written then).
  std::error_code saveOptions();
  bool initSerialPort();
  // After the device went away: the options kept so far are saved, the old port is let
  // go (reader thread stopped, lock released) and start-up runs again for the device
  // now named (setPortOverride). As initSerialPort.
  bool reopenPort();
  bool started() const { return started_; }

  // Command-line overrides for this run only: applied to the options after loading and
  // before the port is configured (never saved: the CLI does not call saveOptions).
  // Each is called with the loaded options and may change them.
  void setOverrides(std::function<void(TransferOptions&)> apply) { overrides_ = std::move(apply); }
  // Whether start-up fails when the device refuses a line setting (the command-line tool:
  // the user asked for this run's settings). Otherwise (the window) the refusal is shown
  // and start-up goes on with what the device took.
  void setRefusedSettingsFail(bool fail) { refusedSettingsFail_ = fail; }
  // What the device refused at the last start-up; empty when everything took.
  const LineApplyResult& startupRefusal() const { return startupRefusal_; }

  // What the serial settings dialog needs.
  bool portProperties(CommProperties& props);
  // Applies line settings to the open port at once and reads back into line what the
  // device took; every refused setting is in the result. Without a port the result
  // names that.
  LineApplyResult applyLineSettings(LineSettings& line);
  // What a settings dialog does on OK once it has written the options:
  // applyLineSettings on options.line, then the line channel's noHandshake from
  // options.handshakeType, and the line channel told that the settings changed (every
  // later transfer takes them anew). The result names what the device refused.
  LineApplyResult applyOptionsToPort();
  // The serial devices present, for the device chooser: /dev/ttyS*, /dev/ttyUSB*,
  // /dev/ttyACM*, /dev/serial/by-id/*, sorted (ttyS* only when the driver reports a
  // real port behind it).
  static std::vector<std::string> listSerialDevices();

  // Keeps a device as the stored "Port" value at once (the window application's device
  // chooser after a failed start-up) and in options.port. false when it cannot be saved.
  bool storePort(const std::string& device);

  const std::string& optionStorePath() const { return storePath_; }

 private:
  std::unique_ptr<SerialPort> openDevice(const std::string& device);
  std::unique_ptr<SerialPort> openLockedDevice(const std::string& device);
  std::string storedPort() const;

  std::string storePath_;
  std::string override_;
  std::string partnerPath_;
  OpenFailure openFailure_;
  LockWarning lockWarning_;
  StartupReport* report_ = nullptr;
  std::string lockDir_;
  std::unique_ptr<SerialPort> pending_;  // probed or adopted, waiting for openPort
  std::function<void(TransferOptions&)> overrides_;
  bool started_ = false;
  bool refusedSettingsFail_ = false;
  LineApplyResult startupRefusal_;
};

}  // namespace kestrel
