// The kanji options in the option store: KanjiConv as every settings file has it, the
// three code values beside it, and what a file holds when some of them are missing,
// malformed or left behind by a program that knows KanjiConv only.
#include "settings/kanji_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace kestrel {
namespace {

// Builds the eight-byte KanjiConv value: byte 0 is the EUC-JP names flag and byte 4 the contents
// value, as the round-trip test below reads them back; the other six bytes stay zero.
void putFlags(OptionStore& s, uint8_t namesEuc, uint8_t convert) {
  const uint8_t flags[8] = {namesEuc, 0, 0, 0, convert, 0, 0, 0};
  s.set("KanjiConv", RegBinary, flags, sizeof flags);
}

// Each case fills a fresh store, then loads it into options that start from fixed values. A case
// with loaded false expects those same values back, so a failed load must leave every field
// untouched.
TEST(KanjiOptions, StoredValuesAndWhatTheyMean) {
  struct Case {
    const char* what;
    std::function<void(OptionStore&)> fill;
    bool loaded;
    NameCode names;
    int32_t convert;
    TextCode partnerText, localText;
  };
  // Where KanjiConv is present but a code is missing or refused, that field falls back to what
  // KanjiConv alone gives: UTF-8 or EUC-JP names from byte 0, EUC-JP partner text and UTF-8 local
  // text.
  const Case cases[] = {
      {"nothing stored", [](OptionStore&) {}, false, NameCode::ShiftJis, 7, TextCode::Utf8,
       TextCode::ShiftJis},
      {"KanjiConv only, flags off", [](OptionStore& s) { putFlags(s, 0, 0); }, true, NameCode::Utf8,
       0, TextCode::EucJp, TextCode::Utf8},
      {"KanjiConv only, flags on", [](OptionStore& s) { putFlags(s, 1, 1); }, true, NameCode::EucJp,
       1, TextCode::EucJp, TextCode::Utf8},
      {"codes without KanjiConv are not read",
       [](OptionStore& s) {
         // Without KanjiConv the load reports false and the stored codes are ignored, even valid
         // ones.
         s.setDword("PartnerNameCode", ShiftJis);
         s.setDword("LocalTextCode", ShiftJis);
       },
       false, NameCode::ShiftJis, 7, TextCode::Utf8, TextCode::ShiftJis},
      {"all codes",
       [](OptionStore& s) {
         putFlags(s, 0, 1);
         s.setDword("PartnerNameCode", ShiftJis);
         s.setDword("PartnerTextCode", Utf8);
         s.setDword("LocalTextCode", ShiftJis);
       },
       true, NameCode::ShiftJis, 1, TextCode::Utf8, TextCode::ShiftJis},
      // An older program turned the EUC-JP names flag on over a Shift-JIS code: EUC-JP.
      {"names flag set over another code",
       [](OptionStore& s) {
         // Taken with the "all codes" case, this gives the rule. A set names flag means EUC-JP
         // whatever is stored, while a clear flag keeps a stored Shift-JIS but turns a stored
         // EUC-JP into UTF-8.
         putFlags(s, 1, 0);
         s.setDword("PartnerNameCode", ShiftJis);
       },
       true, NameCode::EucJp, 0, TextCode::EucJp, TextCode::Utf8},
      // ... or turned it off over EUC-JP: no conversion, as that program meant.
      {"names flag cleared over euc-jp",
       [](OptionStore& s) {
         putFlags(s, 0, 0);
         s.setDword("PartnerNameCode", EucJp);
       },
       true, NameCode::Utf8, 0, TextCode::EucJp, TextCode::Utf8},
      {"codes out of range, of the wrong type or not for this side",
       [](OptionStore& s) {
         putFlags(s, 0, 1);
         // Each bad value is refused on its own and its field falls back, while the KanjiConv
         // flags still load; EUC-JP is not accepted as this machine's text code.
         s.setDword("PartnerNameCode", 1);
         s.setString("PartnerTextCode", "utf-8");
         s.setDword("LocalTextCode", EucJp);
       },
       true, NameCode::Utf8, 1, TextCode::EucJp, TextCode::Utf8},
      {"KanjiConv of the wrong size",
       [](OptionStore& s) {
         // A KanjiConv of four bytes counts as no KanjiConv at all: the load fails and the valid
         // PartnerNameCode is not read either.
         const uint8_t four[4] = {1, 0, 0, 0};
         s.set("KanjiConv", RegBinary, four, 4);
         s.setDword("PartnerNameCode", Utf8);
       },
       false, NameCode::ShiftJis, 7, TextCode::Utf8, TextCode::ShiftJis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    OptionStore store(dir.file("Options"));
    ASSERT_TRUE(store.open());
    c.fill(store);
    // Start from values no case gives when it loads, to see what loading changed.
    TransferOptions o;
    o.partnerNames = NameCode::ShiftJis;
    o.convertContents = 7;
    o.partnerText = TextCode::Utf8;
    o.localText = TextCode::ShiftJis;
    EXPECT_EQ(LoadKanjiOptions(store, o), c.loaded);
    EXPECT_EQ(o.partnerNames, c.names);
    EXPECT_EQ(o.convertContents, c.convert);
    EXPECT_EQ(o.partnerText, c.partnerText);
    EXPECT_EQ(o.localText, c.localText);
  }
}

TEST(KanjiOptions, EveryCombinationComesBackAndKanjiConvSaysEucJpNames) {
  // One directory serves all 18 combinations, so each save goes over the previous combination's
  // file. A value the save failed to write would come back as the one before.
  test::TempDir dir;
  for (NameCode names : {NameCode::Utf8, NameCode::ShiftJis, NameCode::EucJp}) {
    for (TextCode partner : {TextCode::Utf8, TextCode::ShiftJis, TextCode::EucJp}) {
      for (TextCode local : {TextCode::Utf8, TextCode::ShiftJis}) {
        TransferOptions saved;
        saved.partnerNames = names;
        // Contents conversion is 1 for one partner code and 0 for the others, so both values of
        // byte 4 are checked.
        saved.convertContents = partner == TextCode::ShiftJis ? 1 : 0;
        saved.partnerText = partner;
        saved.localText = local;
        {
          // The saving store lives in its own block and commits before it goes, so the reload
          // works from a second store opened on the same file.
          OptionStore store(dir.file("Options"));
          ASSERT_TRUE(store.open());
          SaveKanjiOptions(store, saved);
          ASSERT_TRUE(store.commit());
        }
        OptionStore store(dir.file("Options"));
        ASSERT_TRUE(store.open());
        TransferOptions loaded;
        ASSERT_TRUE(LoadKanjiOptions(store, loaded));
        const std::string what = std::string(nameCodeName(names)) + " " + textCodeName(partner) +
                                 " " + textCodeName(local);
        EXPECT_EQ(loaded.partnerNames, names) << what;
        EXPECT_EQ(loaded.convertContents, saved.convertContents) << what;
        EXPECT_EQ(loaded.partnerText, partner) << what;
        EXPECT_EQ(loaded.localText, local) << what;
        // What a program that reads KanjiConv only finds.
        uint8_t flags[8];
        // Byte 0 must be 1 exactly when names are EUC-JP, so Shift-JIS names read as a clear flag
        // to a program that knows KanjiConv only.
        ASSERT_TRUE(store.read("KanjiConv", RegBinary, flags, 8));
        EXPECT_EQ(flags[0], names == NameCode::EucJp ? 1 : 0) << what;
        EXPECT_EQ(flags[4], saved.convertContents) << what;
      }
    }
  }
}

}  // namespace
}  // namespace kestrel
