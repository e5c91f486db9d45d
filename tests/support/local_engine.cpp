/*
 * Runs an Engine on a file system rooted at hostRoot and talks over the given port. The
 * constructor attaches the port, installs the recording front end and, unless told otherwise,
 * starts the line's reader thread. Each transfer builds its request from the public fields at the
 * moment of the call. send() and receive() block the caller, while startReceive() runs the receive
 * on worker_ until join() or stop(). stop() cancels and joins that worker before stopping the
 * reader, and it may run twice (explicitly, then from the destructor).
 */
#include "support/local_engine.h"

namespace kestrel::test {

LocalEngine::LocalEngine(const std::string& hostRoot, SerialPort& port, LocalEngineOptions options)
    : fs(hostRoot),
      engine(fs, options.clock ? *options.clock : SystemClock::instance()),
      readerThread_(options.readerThread) {
  engine.line().attachPort(&port);
  engine.session().setFrontEnd(&frontEnd);
  if (readerThread_) engine.line().Start();
}

LocalEngine::~LocalEngine() { stop(); }

void LocalEngine::stop() {
  if (worker_.joinable()) {
    // Only startReceive() ever starts worker_, and it always receives, so cancelling the Receiving
    // role is what ends that thread.
    engine.requestCancel(TransferRole::Receiving);
    worker_.join();
  }
  if (readerThread_) engine.line().Stop();
  // Cleared so the destructor's second call to stop() does not stop the line again.
  readerThread_ = false;
}

void LocalEngine::queue(const std::string& name) {
  FileEntry entry;
  entry.name = name;
  entry.path = fs.root() / name;
  sendList.push_back(entry);
}

ReceiveRequest LocalEngine::receiveRequest() const {
  ReceiveRequest request;
  request.folder = folder;
  request.fileType = fileType;
  request.settings = TransferSettings::From(engine.options());
  request.existingFiles = existingFiles;
  request.senderWaitSeconds = senderWaitSeconds;
  request.logPath = logPath;
  request.outputName = outputName;
  return request;
}

SendRequest LocalEngine::sendRequest() const {
  SendRequest request;
  request.files = sendList;
  request.fileType = fileType;
  request.settings = TransferSettings::From(engine.options());
  request.scratchFolder = scratchFolder;
  return request;
}

TransferOutcome LocalEngine::send() {
  // Clears any cancel left for this role before starting, so a cancel requested earlier does not
  // end this transfer.
  engine.clearCancel(TransferRole::Sending);
  result = engine.send(sendRequest(), display);
  return result.outcome;
}

TransferOutcome LocalEngine::receive(const std::string& log) {
  engine.clearCancel(TransferRole::Receiving);
  if (!log.empty()) logPath = log;
  result = engine.receive(receiveRequest(), display);
  return result.outcome;
}

void LocalEngine::startReceive(const std::string& log) {
  engine.clearCancel(TransferRole::Receiving);
  if (!log.empty()) logPath = log;
  // The request is built here on the caller's thread and captured by value, so fields changed
  // after this call do not affect the running receive; result is written by the worker and should
  // be read only after join().
  worker_ = std::thread(
      [this, request = receiveRequest()] { result = engine.receive(request, display); });
}

TransferOutcome LocalEngine::join() {
  if (worker_.joinable()) worker_.join();
  return result.outcome;
}

}  // namespace kestrel::test
