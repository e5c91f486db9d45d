#include "port_setup/port_setup.h"

#include <fcntl.h>
#include <glob.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "platform/device_lock.h"
#include "platform/termios_port.h"
#include "settings/kanji_options.h"
#include "settings/partner_rules.h"

namespace kestrel {

namespace {

constexpr char kDefaultDevice[] = "/dev/ttyS0";
constexpr int32_t kDefaultRecvAckInterval = 0;  // full streaming

}  // namespace

PortSetup::PortSetup(Engine& e, std::string optionStorePath)
    : engine(e),
      storePath_(optionStorePath.empty() ? SettingsFile::defaultPath()
                                         : std::move(optionStorePath)) {}

PortSetup::~PortSetup() {
  // The reader thread uses the port: end it before the port goes.
  engine.line().Stop();
  if (engine.line().port() == portHandle.get()) engine.line().attachPort(nullptr);
}

std::string PortSetup::storedPort() const {
  // Only read: a device named nowhere else is looked up without writing anything.
  TransferOptions stored;
  SettingsFile::load(storePath_, stored);
  return stored.port;
}

std::string PortFromEnvironment() {
  const char* env = std::getenv("KESTRELINK_PORT");
  return env ? env : "";
}

std::string PortSetup::resolveDevice() const {
  if (!override_.empty()) return override_;
  if (std::string env = PortFromEnvironment(); !env.empty()) return env;
  if (!engine.options().port.empty()) return engine.options().port;
  std::string stored = storedPort();
  return stored.empty() ? kDefaultDevice : stored;
}

void PortSetup::adoptPort(std::unique_ptr<SerialPort> port) { pending_ = std::move(port); }

std::unique_ptr<SerialPort> PortSetup::openDevice(const std::string& device) {
  partnerPath_.clear();
  errno = 0;
  lockWarning_ = {};
  openFailure_ = {};
  std::unique_ptr<SerialPort> port;
  if (device == "-") port = TermiosPort::adopt(0, 1, "-", false);
  else if (device == "pty") port = TermiosPort::openPty(partnerPath_);
  else return openLockedDevice(device);
  if (!port) {
    openFailure_.reason = OpenFailureReason::System;
    openFailure_.device = device;
    openFailure_.errorNumber = errno ? errno : EIO;
  }
  return port;
}

std::unique_ptr<SerialPort> PortSetup::openLockedDevice(const std::string& device) {
  // The lock comes first, so that a device another program uses is never opened (an
  // open alone can change its modem lines).
  auto lock = std::make_unique<DeviceLock>(lockDir_);
  auto inUse = [&](HeldBy how, int pid) {
    openFailure_ = {};
    openFailure_.reason = OpenFailureReason::InUse;
    openFailure_.device = device;
    openFailure_.errorNumber = EBUSY;
    openFailure_.heldBy = how;
    if (pid) openFailure_.holder = DescribeProcess(pid);
    if (how == HeldBy::LockFile) openFailure_.lockFile = lock->path();
    return nullptr;
  };
  switch (lock->acquire(device)) {
    case DeviceLock::Result::Busy: return inUse(HeldBy::LockFile, lock->holderPid());
    case DeviceLock::Result::NotWritable:
      lockWarning_ = lock->warning();
      lock.reset();
      break;
    case DeviceLock::Result::Taken: break;
  }
  errno = 0;
  std::unique_ptr<TermiosPort> port = TermiosPort::open(device);
  if (!port) {
    openFailure_ = ClassifyOpenFailure(device, errno ? errno : EIO);
    return nullptr;
  }
  // A program that holds the device with flock rather than a lock file: refused too
  // (the port closes and the lock file goes again).
  if (int holder = 0;
      !LockOpenDevice(port->controlFd() >= 0 ? port->controlFd() : port->readFd(), device, holder))
    return inUse(HeldBy::Flock, holder);
  openFailure_ = {};
  port->setExclusive();  // refused only where it does not matter (not a real driver)
  if (lock) port->keepLock(std::move(lock));
  return port;
}

bool PortSetup::probePortDefaults(const std::string& name, LineSettings& line) {
  std::string device = name.empty() ? resolveDevice() : name;
  portName = device;
  // The probe's open is kept for openPort: a pseudo-terminal or standard input cannot
  // be opened a second time as the same line, and a real device is spared a close
  // (which drops DTR) between probe and use.
  if (!pending_) pending_ = openDevice(device);
  if (!pending_) return false;
  portName = pending_->deviceName();
  LineSettings current;
  if (!pending_->getState(current)) {
    openFailure_ = {};
    openFailure_.reason = OpenFailureReason::System;
    openFailure_.device = portName;
    openFailure_.errorNumber = errno ? errno : EIO;
    pending_.reset();  // a device that cannot report its state is no use later either
    return false;
  }
  // The defaults, not the device's current state: that is whatever an earlier program
  // left behind.
  line = LineSettings{};
  return true;
}

bool PortSetup::openPort(const std::string& name) {
  std::string device = name.empty() ? resolveDevice() : name;
  portName = device;
  if (engine.line().port() == portHandle.get()) engine.line().attachPort(nullptr);
  portHandle = pending_ ? std::move(pending_) : openDevice(device);
  if (!portHandle) return false;
  portName = portHandle->deviceName();
  engine.line().attachPort(portHandle.get());
  return true;
}

LineApplyResult PortSetup::configurePort(LineSettings& line) {
  CommProperties props;
  if (!portHandle || !portHandle->getProperties(props) ||
      !portHandle->setupQueues(props.maxRxQueue, props.maxTxQueue))
    return LineApplyResult::deviceFault(LineDeviceFault::CannotConfigure, 0, portName);
  return applyLineSettings(line);
}

void PortSetup::resetZmodemOptions() {
  engine.options().zmodem = ZmodemOptions{kDefaultRecvAckInterval, 20000, 1, 0};
}

int32_t PortSetup::maxRecvAckInterval() { return kestrel::maxRecvAckInterval; }

SettingsLoadResult PortSetup::loadOptions() {
  return SettingsFile::load(storePath_, engine.options());
}

std::error_code PortSetup::saveOptions() {
  return SettingsFile::save(storePath_, engine.options());
}

bool PortSetup::storePort(const std::string& device) {
  // The file as it is now, with only the device changed: the running options may hold
  // choices the user has not yet had saved.
  TransferOptions stored;
  SettingsFile::load(storePath_, stored);
  stored.port = device;
  if (SettingsFile::save(storePath_, stored)) return false;
  engine.options().port = device;
  return true;
}

bool PortSetup::initSerialPort() {
  TransferOptions& o = engine.options();
  if (!probePortDefaults("", o.line)) {
    if (report_ && reportOpenFailure) report_->openFailed(openFailure_);
    return false;
  }
  o.handshakeType = HandshakeNone;
  resetZmodemOptions();
  const SettingsLoadResult loaded = loadOptions();
  // A bad value or an unreadable file: said, and the defaults stand in for what was lost.
  // One report each, so that a terminal shows every one on its own line.
  if (report_)
    for (const SettingsWarning& warning : loaded.warnings)
      report_->settingsWarning(loaded.path, warning);
  if (overrides_) overrides_(o);
  if (!openPort("")) return false;
  startupRefusal_ = configurePort(o.line);
  if (!startupRefusal_.ok()) {
    if (report_) report_->settingsRefused(startupRefusal_);
    if (refusedSettingsFail_ || startupRefusal_.refusedField(LineField::Device)) {
      engine.line().attachPort(nullptr);
      portHandle.reset();
      return false;
    }
  }
  engine.line().noHandshake = EffectiveHandshake(o) == HandshakeNone;
  engine.line().reapplySettings = false;
  engine.line().Start();
  started_ = true;
  engine.session().StartLineWatch();
  return true;
}

bool PortSetup::reopenPort() {
  if (started_) saveOptions();
  engine.line().Stop();
  if (engine.line().port() == portHandle.get()) engine.line().attachPort(nullptr);
  portHandle.reset();
  pending_.reset();
  started_ = false;
  return initSerialPort();
}

bool PortSetup::portProperties(CommProperties& props) {
  if (!portHandle || !portHandle->getProperties(props)) return false;
  props.higherRates = portHandle->acceptedHigherRates();
  return true;
}

LineApplyResult PortSetup::applyLineSettings(LineSettings& line) {
  if (!portHandle) return LineApplyResult::deviceFault(LineDeviceFault::NoPortOpen);
  LineApplyResult result = portHandle->setState(line);
  // What the device holds from now on, so that nothing refused is shown as applied.
  portHandle->getState(line);
  return result;
}

LineApplyResult PortSetup::applyOptionsToPort() {
  TransferOptions& o = engine.options();
  LineApplyResult result = applyLineSettings(o.line);
  if (result.refusedField(LineField::Device)) return result;
  engine.line().noHandshake = EffectiveHandshake(o) == HandshakeNone;
  engine.line().SettingsChanged();
  return result;
}

std::vector<std::string> PortSetup::listSerialDevices() {
  std::vector<std::string> devices;
  for (const char* pattern :
       {"/dev/ttyS*", "/dev/ttyUSB*", "/dev/ttyACM*", "/dev/serial/by-id/*"}) {
    glob_t g{};
    if (glob(pattern, 0, nullptr, &g) == 0) {
      for (size_t i = 0; i < g.gl_pathc; ++i) {
        std::string path = g.gl_pathv[i];
        if (path.compare(0, 9, "/dev/ttyS") == 0) {
          // Most ttyS nodes have no UART behind them; the driver says which do. One we
          // may not open is listed, so that the user sees it (and the permission error).
          int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) {
            serial_struct info{};
            bool real = ioctl(fd, TIOCGSERIAL, &info) != 0 || info.type != PORT_UNKNOWN;
            ::close(fd);
            if (!real) continue;
          } else if (errno != EACCES && errno != EBUSY) {
            continue;
          }
        }
        devices.push_back(path);
      }
    }
    globfree(&g);
  }
  return devices;
}

}  // namespace kestrel
