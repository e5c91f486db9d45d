#include "support/local_engine.h"

namespace kestrel::test {

void MessageBoxRecorder::MessageBox(const std::string& text, const std::string& caption, MessageIcon) {
  std::lock_guard<std::mutex> lock(mutex_);
  boxes_.push_back(caption + "|" + text);
}

std::vector<std::string> MessageBoxRecorder::boxes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return boxes_;
}

LocalEngine::LocalEngine(const std::string& hostRoot, SerialPort& port) : fs(hostRoot), engine(fs) {
  engine.line.attachPort(&port);
  engine.session.frontEnd = &frontEnd;
  engine.session.PersonalFolder = "\\";
  engine.session.CurrentFolder = "\\";
  engine.line.Start();
}

LocalEngine::~LocalEngine() { engine.line.Stop(); }

void LocalEngine::queue(const std::string& name) {
  FileEntry entry;
  entry.name = name;
  entry.path = "\\" + name;
  engine.session.SendList.push_back(entry);
}

TransferOutcome LocalEngine::send() {
  engine.session.sendCancel = false;
  engine.sender.RunSendSession();
  return engine.sender.outcome();
}

TransferOutcome LocalEngine::receive(const std::string& logPath) {
  engine.session.receiveCancel = false;
  engine.receiver.logPath = logPath;
  engine.receiver.RunReceiver();
  return engine.receiver.outcome();
}

}  // namespace kestrel::test
