#include "support/local_engine.h"

namespace kestrel::test {

LocalEngine::LocalEngine(const std::string& hostRoot, SerialPort& port, LocalEngineOptions options)
    : fs(hostRoot),
      engine(fs, options.clock ? *options.clock : SystemClock::instance()),
      readerThread_(options.readerThread) {
  engine.line().attachPort(&port);
  engine.session().frontEnd = &frontEnd;
  engine.session().currentSendDialog = &display;
  engine.session().currentReceiveDialog = &display;
  engine.session().PersonalFolder = "\\";
  engine.session().CurrentFolder = "\\";
  if (readerThread_) engine.line().Start();
}

LocalEngine::~LocalEngine() { stop(); }

void LocalEngine::stop() {
  if (worker_.joinable()) {
    engine.session().receiveCancel = true;
    worker_.join();
  }
  if (readerThread_) engine.line().Stop();
  readerThread_ = false;
}

void LocalEngine::queue(const std::string& name) {
  FileEntry entry;
  entry.name = name;
  entry.path = "\\" + name;
  engine.session().SendList.push_back(entry);
}

TransferOutcome LocalEngine::send() {
  engine.session().sendCancel = false;
  engine.sender().RunSendSession();
  return engine.sender().outcome();
}

TransferOutcome LocalEngine::receive(const std::string& logPath) {
  engine.session().receiveCancel = false;
  if (!logPath.empty()) engine.receiver().logPath = logPath;
  engine.receiver().RunReceiver();
  return engine.receiver().outcome();
}

void LocalEngine::startReceive(const std::string& logPath) {
  engine.session().receiveCancel = false;
  if (!logPath.empty()) engine.receiver().logPath = logPath;
  worker_ = std::thread([this] { engine.receiver().RunReceiver(); });
}

TransferOutcome LocalEngine::join() {
  if (worker_.joinable()) worker_.join();
  return engine.receiver().outcome();
}

}  // namespace kestrel::test
