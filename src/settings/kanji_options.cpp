/*
 * Loads and saves the kanji options as the option store keeps them. The 8-byte KanjiConv binary
 * value is decided first. Three dword code values beside it are consulted on load only where
 * KanjiConv leaves a choice, and are always written on save.
 */
#include "settings/kanji_options.h"

#include <cstdint>

namespace kestrel {

namespace {

constexpr char kFlagsValue[] = "KanjiConv";
constexpr char kNameCodeValue[] = "PartnerNameCode";
constexpr char kPartnerTextValue[] = "PartnerTextCode";
constexpr char kLocalTextValue[] = "LocalTextCode";

int32_t le32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                 (uint32_t(p[3]) << 24));
}

// A stored code number as the scoped code, when it is one of the three.
template <class Code>
bool readCode(const OptionStore& store, const char* name, Code& code) {
  // code is assigned only on success, so a missing, mistyped or unknown number leaves the caller's
  // default in place.
  int32_t number;
  if (!store.readDword(name, number)) return false;
  switch (number) {
    case ShiftJis: code = Code::ShiftJis; return true;
    case EucJp: code = Code::EucJp; return true;
    case Utf8: code = Code::Utf8; return true;
    default: return false;
  }
}

}  // namespace

bool LoadKanjiOptions(const OptionStore& store, TransferOptions& o) {
  uint8_t flags[8];
  if (!store.read(kFlagsValue, RegBinary, flags, sizeof flags)) return false;
  const bool namesEuc = le32(flags) != 0;
  o.convertContents = le32(flags + 4);

  NameCode names = NameCode::Utf8;
  // With the flag clear, a stored euc-jp name code would contradict the flag, so it reads as
  // utf-8.
  if (namesEuc) names = NameCode::EucJp;
  else if (readCode(store, kNameCodeValue, names) && names == NameCode::EucJp)
    names = NameCode::Utf8;
  o.partnerNames = names;

  TextCode partner = TextCode::EucJp;
  if (!readCode(store, kPartnerTextValue, partner)) partner = TextCode::EucJp;
  o.partnerText = partner;

  TextCode local = TextCode::Utf8;
  // A code that isLocalTextCode rejects also falls back to utf-8.
  if (!readCode(store, kLocalTextValue, local) || !isLocalTextCode(local)) local = TextCode::Utf8;
  o.localText = local;
  return true;
}

void SaveKanjiOptions(OptionStore& store, const TransferOptions& o) {
  uint8_t flags[8];
  // The names flag is 1 only for EUC-JP, so a reader that knows KanjiConv alone sees the same
  // names code.
  const uint32_t namesEuc = o.partnerNames == NameCode::EucJp ? 1 : 0;
  for (int i = 0; i < 4; ++i) {
    flags[i] = uint8_t(namesEuc >> (8 * i));
    flags[4 + i] = uint8_t(uint32_t(o.convertContents) >> (8 * i));
  }
  store.set(kFlagsValue, RegBinary, flags, sizeof flags);
  store.setDword(kNameCodeValue, kanjiCodeOf(o.partnerNames));
  store.setDword(kPartnerTextValue, kanjiCodeOf(o.partnerText));
  store.setDword(kLocalTextValue, kanjiCodeOf(o.localText));
}

}  // namespace kestrel
