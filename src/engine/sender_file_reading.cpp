// Blocks of the file being sent: raw, or as text with its line ends normalised.
#include "engine/engine.h"
#include "engine/sender.h"

#include <string>

namespace kestrel {

bool Sender::seekFile(uint32_t position) {
  if (position > fileLength_) {
    // A receiver that holds more than there is has another file, not part of this one.
    fileFailed("was asked for from byte " + std::to_string(position) + ", past its end (" +
               std::to_string(fileLength_) + " bytes)");
    return false;
  }
  if (!file_ || !file_->seek(position)) {
    fileFailed("cannot be read");
    return false;
  }
  return true;
}

int Sender::readBlock(uint8_t* out, int length) {
  readProblem_ = "cannot be read";
  if (!file_) return -1;
  // What was announced is what goes: a file that has grown meanwhile is cut at its
  // announced length (its time tells the end of the file that it changed), one that
  // has shrunk fails here.
  const uint64_t at = file_->position();
  const uint64_t left = at < fileLength_ ? fileLength_ - at : 0;
  if (uint64_t(length) > left) length = static_cast<int>(left);
  int n = readRaw_ ? readRawBlock(out, length) : readTextBlock(out, length);
  if (n < 0) return -1;
  if (n < length) {
    readProblem_ = "ended at byte " + std::to_string(at + uint64_t(n)) + " of the " +
                   std::to_string(fileLength_) + " announced: it changed while it was being sent";
    return -1;
  }
  return n;
}

int Sender::readRawBlock(uint8_t* out, int length) {
  int got = 0;
  // A short read that is not the end of the file is read on.
  while (got < length) {
    int n = file_->read(out + got, length - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += n;
  }
  return got;
}

// Text type: the first line end decides the file's style; CR-only files go with LF in
// place of each CR, so that the receiver's line-end conversion sees LF. Positions stay
// equal to file offsets: one byte out for every byte read.
int Sender::readTextBlock(uint8_t* out, int length) {
  int n = 0;
  while (n < length) {
    int c = file_->readByte();
    if (c < 0) {
      if (file_->failed()) return -1;
      break;
    }
    if (lineEndStyle_ == LineEndStyle::Unknown) {
      if (c == '\r') {
        uint64_t here = file_->position();
        int next = file_->readByte();
        if (!file_->seek(here)) return -1;
        if (next == '\n') {
          lineEndStyle_ = LineEndStyle::CrLf;
        } else {
          lineEndStyle_ = LineEndStyle::Cr;
          c = '\n';
        }
      } else if (c == '\n') {
        lineEndStyle_ = LineEndStyle::Lf;
      }
    } else if (lineEndStyle_ == LineEndStyle::Cr && c == '\r') {
      c = '\n';
    }
    out[n++] = static_cast<uint8_t>(c);
  }
  return n;
}

}  // namespace kestrel
