// The kanji options in the option store.
//
// "KanjiConv" (REG_BINARY, 8 bytes: two little-endian int32) holds the two flags every
// settings file has: the partner's names are EUC-JP, and text contents are converted.
// Three REG_DWORD values hold the codes beside it, each as its KanjiCode number
// (0 shift-jis, 2 euc-jp, 3 utf-8): "PartnerNameCode", "PartnerTextCode" and
// "LocalTextCode". A file written before these existed has KanjiConv only and keeps its
// meaning: names EUC-JP or unconverted, contents between EUC-JP and this machine's UTF-8.
//
// The names flag stays the word on EUC-JP: PartnerNameCode only chooses between utf-8 and
// shift-jis when the flag is clear, so a file whose flag was changed by a program that
// knows KanjiConv only is read the way that program left it.
#pragma once

#include "settings/option_store.h"
#include "settings/transfer_options.h"

namespace kestrel {

// Reads KanjiConv and the codes into o. false (o unchanged) when KanjiConv is missing or
// not 8 bytes of REG_BINARY; a code value that is missing, of another type or size, or
// not a code its option takes leaves that option at the meaning KanjiConv gives it.
bool LoadKanjiOptions(const OptionStore& store, TransferOptions& o);
// Sets KanjiConv and the three codes in store (committed by the caller).
void SaveKanjiOptions(OptionStore& store, const TransferOptions& o);

}  // namespace kestrel
