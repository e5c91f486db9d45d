// Comparing and printing the frame layer's typed read results in test assertions.
//
// A header read compares equal to the frame type it read (a cancel reads as ZCAN) or to
// the status of a failed read; a subpacket read to its frame end or failure status.
#pragma once

#include <ostream>

#include "engine/frame_layer.h"

namespace kestrel::zm {

// What a read is expected to give: a frame type / frame end, or a failure status.
struct ExpectedHeader {
  ReadStatus status;
  FrameType type = ZRQINIT;
  ExpectedHeader(FrameType t) : status(ReadStatus::Ok), type(t) {}
  ExpectedHeader(ReadStatus s) : status(s) {}
};

struct ExpectedSubpacket {
  ReadStatus status;
  FrameEnd end = FrameEnd::CrcE;
  ExpectedSubpacket(FrameEnd e) : status(ReadStatus::Ok), end(e) {}
  ExpectedSubpacket(ReadStatus s) : status(s) {}
};

inline bool operator==(const HeaderRead& r, const ExpectedHeader& e) {
  if (e.status != ReadStatus::Ok) return r.status == e.status;
  return e.type == ZCAN ? r.cancelled() : r.is(e.type);
}
inline bool operator==(const HeaderRead& r, FrameType t) { return r == ExpectedHeader(t); }
inline bool operator==(const HeaderRead& r, ReadStatus s) { return r == ExpectedHeader(s); }

inline bool operator==(const SubpacketRead& r, const ExpectedSubpacket& e) {
  return e.status != ReadStatus::Ok ? r.status == e.status : r.is(e.end);
}
inline bool operator==(const SubpacketRead& r, FrameEnd e) { return r == ExpectedSubpacket(e); }
inline bool operator==(const SubpacketRead& r, ReadStatus s) { return r == ExpectedSubpacket(s); }

inline const char* StatusName(ReadStatus s) {
  switch (s) {
    case ReadStatus::Ok: return "Ok";
    case ReadStatus::Error: return "Error";
    case ReadStatus::Timeout: return "Timeout";
    case ReadStatus::Cancelled: return "Cancelled";
  }
  return "?";
}

inline std::ostream& operator<<(std::ostream& os, FrameType t) {
  return os << FrameLayer::FrameTypeName(t);
}
inline std::ostream& operator<<(std::ostream& os, ReadStatus s) { return os << StatusName(s); }
inline std::ostream& operator<<(std::ostream& os, FrameEnd e) {
  static const char* names[] = {"ZCRCE", "ZCRCG", "ZCRCQ", "ZCRCW"};
  int i = static_cast<int>(e) - ZCRCE;
  return os << (i >= 0 && i < 4 ? names[i] : "?");
}
inline std::ostream& operator<<(std::ostream& os, const HeaderRead& r) {
  if (r.status != ReadStatus::Ok) return os << r.status;
  return os << r.type << " " << r.position();
}
inline std::ostream& operator<<(std::ostream& os, const SubpacketRead& r) {
  if (r.status != ReadStatus::Ok) return os << r.status;
  return os << r.count << " " << r.end;
}
inline std::ostream& operator<<(std::ostream& os, const ExpectedHeader& e) {
  return e.status == ReadStatus::Ok ? os << e.type : os << e.status;
}
inline std::ostream& operator<<(std::ostream& os, const ExpectedSubpacket& e) {
  return e.status == ReadStatus::Ok ? os << e.end : os << e.status;
}

}  // namespace kestrel::zm
