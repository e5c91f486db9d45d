#!/usr/bin/env python3
"""Generates the code page 932 tables of the kanji converter.

  src/kanji/cp932_tables.cpp          the tables of the Shift-JIS <-> EUC-JP conversion
  src/kanji/cp932_unicode_tables.cpp  the whole code page, both ways, for UTF-8 (--unicode)

Source: the WINDOWS-31J character map of glibc (Debian package `locales`), the published
code page 932 mapping. Rules applied on top of it:

  * forward table (Shift-JIS code -> Unicode): the single-byte row 0xA0-0xDF, where 0xA0
    maps to U+F8F0 (the map leaves it out; Windows maps it there) and 0xA1-0xDF to the
    half-width katakana; double-byte rows only for the lead bytes 0x81-0x84, 0x87-0x9F and
    0xE0-0xEA. Bytes below 0x80 need no table.
  * reverse table (Unicode -> code): the inverse of the mapping for every character of
    U+0080 and above that the map marks reversible, plus U+F8F0 -> 0xA0. A character held
    twice takes its JIS X 0208 code. U+2016, U+2212 and U+301C get no entry (the converter
    remaps them itself).
  * every row is the first low byte it covers and a run of 16-bit values (0: no mapping);
    rows are found through per-range arrays indexed by the high byte. The ranges must come
    out exactly as the converter expects them, or the generator stops.

The Unicode tables (--unicode) hold the whole code page, not narrowed to JIS X 0208:

  * decode table (Shift-JIS code -> Unicode): every entry of the map, including the
    irreversible ones (NEC row 13, the IBM extensions in both places, the user-defined
    area), plus 0xA0 -> U+F8F0. Bytes 0x80 and 0xFD-0xFF and lead bytes without a
    trail byte in the map decode to nothing.
  * encode table (Unicode -> Shift-JIS code): the map's reversible entries, plus
    U+F8F0 -> 0xA0 and the JIS forms that Unicode converters for EUC-JP give to six
    JIS X 0208 symbols (ENCODE_ALSO below), so that text which went through such a
    converter still finds its Shift-JIS code. U+00A5 and U+203E get no entry: they are
    not the ASCII bytes 0x5C and 0x7E.

Usage:
  tools/gen_cp932_tables.py [/usr/share/i18n/charmaps/WINDOWS-31J.gz] > src/kanji/cp932_tables.cpp
  tools/gen_cp932_tables.py --unicode [/usr/share/i18n/charmaps/WINDOWS-31J.gz] > src/kanji/cp932_unicode_tables.cpp
"""

import gzip
import re
import sys

DEFAULT_CHARMAP = "/usr/share/i18n/charmaps/WINDOWS-31J.gz"

# Lead byte ranges of the forward table and high byte ranges of the reverse table.
FORWARD_RANGES = [(0x81, 0x84), (0x87, 0x9F), (0xE0, 0xEA)]
REVERSE_RANGES = [(0x03, 0x04), (0x20, 0x26), (0x30, 0x30), (0x32, 0x33), (0x4E, 0x9F),
                  (0xE0, 0xE7), (0xF8, 0xFA), (0xFF, 0xFF)]
REVERSE_LATIN = (0xA7, 0xF7)  # the row of high byte 0x00
NO_REVERSE_ENTRY = {0x2016, 0x2212, 0x301C}

# Unicode tables: Shift-JIS lead bytes, trail bytes, and the extra encode entries (the
# JIS standards' Unicode forms of symbols that code page 932 maps to compatibility forms).
SJIS_LEADS = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
TRAIL_FIRST, TRAIL_LAST = 0x40, 0xFC
ENCODE_ALSO = {0x00A2: 0x8191, 0x00A3: 0x8192, 0x00AC: 0x81CA, 0x2016: 0x8161, 0x2212: 0x817C,
               0x301C: 0x8160}

# JIS X 0208-1990 cells per row, as the converter's validity test has them.
ROW_CELLS = {
    1: [(1, 94)],
    2: [(1, 14), (26, 33), (42, 48), (60, 74), (82, 89), (94, 94)],
    3: [(16, 25), (33, 58), (64, 90)],
    4: [(1, 83)],
    5: [(1, 86)],
    6: [(1, 24), (33, 56)],
    7: [(1, 33), (49, 91)],
    8: [(1, 32)],
    47: [(1, 51)],
    84: [(1, 6)],
}


def is_jis0208(jis):
    row = (jis >> 8 & 0x7F) - 0x20
    cell = (jis & 0x7F) - 0x20
    if not (1 <= row <= 94 and 1 <= cell <= 94):
        return False
    if row in ROW_CELLS:
        return any(lo <= cell <= hi for lo, hi in ROW_CELLS[row])
    return 16 <= row <= 46 or 48 <= row <= 83


def sjis_to_jis(code):
    if not 0x8140 <= code <= 0xEFFC:
        return 0
    lead, trail = code >> 8, code & 0xFF
    if 0xA0 <= lead <= 0xDF or trail < 0x40 or trail == 0x7F or trail > 0xFC:
        return 0
    adjust = 1 if trail < 0x9F else 0
    base = 0x70 if lead < 0xA0 else 0xB0
    sub = 0x7E if trail >= 0x9F else (0x20 if trail >= 0x80 else 0x1F)
    jis = ((lead - base) * 2 - adjust) * 256 + trail - sub
    return jis if 0 < jis <= 0xFFFF and is_jis0208(jis) else 0


def read_charmap(path):
    """[(code, unicode, reversible)] of the CHARMAP section."""
    line_re = re.compile(r"^(%IRREVERSIBLE%)?<U([0-9A-Fa-f]{4,})>\s+((?:/x[0-9a-fA-F]{2})+)\s")
    opener = gzip.open if path.endswith(".gz") else open
    entries = []
    in_map = False
    with opener(path, "rt", encoding="ascii", errors="replace") as f:
        for line in f:
            if line.startswith("CHARMAP"):
                in_map = True
                continue
            if line.startswith("END CHARMAP"):
                break
            if not in_map:
                continue
            m = line_re.match(line)
            if not m:
                continue
            u = int(m.group(2), 16)
            raw = bytes(int(x, 16) for x in m.group(3).split("/x")[1:])
            code = raw[0] if len(raw) == 1 else raw[0] << 8 | raw[1]
            entries.append((code, u, m.group(1) is None))
    if len(entries) < 7000:
        sys.exit(f"gen_cp932_tables: {path} does not look like the code page 932 map")
    return entries


def build_forward(entries):
    single = {code: u for code, u, _ in entries if 0xA1 <= code <= 0xDF}
    if sorted(single) != list(range(0xA1, 0xE0)) or any(single[c] != c - 0xA1 + 0xFF61 for c in single):
        sys.exit("gen_cp932_tables: half-width katakana row is not U+FF61-U+FF9F")
    single[0xA0] = 0xF8F0
    double = {}
    for code, u, _ in entries:
        if code < 0x100:
            continue
        lead = code >> 8
        if any(lo <= lead <= hi for lo, hi in FORWARD_RANGES):
            if code in double:
                sys.exit(f"gen_cp932_tables: code {code:#06x} mapped twice")
            double[code] = u
    return single, double


def build_reverse(entries):
    candidates = {}
    for code, u, reversible in entries:
        if reversible and u >= 0x80 and u not in NO_REVERSE_ENTRY:
            candidates.setdefault(u, []).append(code)
    candidates.setdefault(0xF8F0, []).append(0xA0)
    reverse = {}
    for u, codes in candidates.items():
        if len(codes) > 1:
            jis = [c for c in codes if c >= 0x100 and sjis_to_jis(c)]
            if len(jis) != 1:
                sys.exit(f"gen_cp932_tables: U+{u:04X} held by {codes} without one JIS X 0208 code")
            codes = jis
        reverse[u] = codes[0]
    return reverse


def rows_of(mapping):
    """{high: (first_low, [values])} with zeros for the gaps inside a row."""
    by_high = {}
    for key, value in mapping.items():
        by_high.setdefault(key >> 8, {})[key & 0xFF] = value
    rows = {}
    for high, cells in by_high.items():
        first, last = min(cells), max(cells)
        rows[high] = (first, [cells.get(low, 0) for low in range(first, last + 1)])
    return rows


def check_ranges(what, highs, ranges):
    expected = {h for lo, hi in ranges for h in range(lo, hi + 1)}
    # A range may hold high bytes without a row only inside it, never rows outside it.
    outside = sorted(set(highs) - expected)
    if outside:
        sys.exit(f"gen_cp932_tables: {what} has rows outside its ranges: {[hex(h) for h in outside]}")
    for lo, hi in ranges:
        if lo not in highs or hi not in highs:
            sys.exit(f"gen_cp932_tables: {what} range {lo:#04x}-{hi:#04x} does not start and end with a row")


def emit_run(out, name, first, values):
    out.append(f"// first low byte {first:#04x}, {len(values)} values")
    out.append(f"const uint16_t {name}[{len(values)}] = {{")
    for i in range(0, len(values), 12):
        out.append("    " + ", ".join(f"0x{v:04X}" for v in values[i:i + 12]) + ",")
    out.append("};")


def emit_ranges(out, prefix, rows, ranges):
    for high in sorted(rows):
        first, values = rows[high]
        emit_run(out, f"{prefix}Run{high:02X}", first, values)
    names = []
    for lo, hi in ranges:
        name = f"{prefix}Rows{lo:02X}To{hi:02X}"
        names.append((name, lo, hi))
        out.append(f"const Cp932Row {name}[{hi - lo + 1}] = {{")
        for high in range(lo, hi + 1):
            if high in rows:
                first, values = rows[high]
                out.append(f"    {{{first:#04x}, {len(values)}, {prefix}Run{high:02X}}},  // {high:#04x}")
            else:
                out.append(f"    {{0, 0, nullptr}},  // {high:#04x}: none")
        out.append("};")
    return names


def emit_values(out, values):
    for i in range(0, len(values), 12):
        out.append("    " + ", ".join(f"0x{v:04X}" for v in values[i:i + 12]) + ",")


def build_unicode_tables(entries):
    decode = {code: u for code, u, _ in entries}
    decode[0xA0] = 0xF8F0
    encode = {}
    for code, u, reversible in entries:
        if reversible and u >= 0x80:
            if u in encode:
                sys.exit(f"gen_cp932_tables: U+{u:04X} reversible twice")
            encode[u] = code
    for u, code in list(ENCODE_ALSO.items()) + [(0xF8F0, 0xA0)]:
        if u in encode or decode.get(code) is None:
            sys.exit(f"gen_cp932_tables: extra entry U+{u:04X} clashes with the map")
        encode[u] = code
    for u, code in encode.items():
        if code >= 0x100 and not (code >> 8 in SJIS_LEADS and TRAIL_FIRST <= code & 0xFF <= TRAIL_LAST):
            sys.exit(f"gen_cp932_tables: code {code:#06x} is not a Shift-JIS double-byte code")
        if u > 0xFFFF:
            sys.exit(f"gen_cp932_tables: U+{u:04X} is outside the Basic Multilingual Plane")
    return decode, encode


def main_unicode(path):
    entries = read_charmap(path)
    decode, encode = build_unicode_tables(entries)
    single = [decode.get(b, 0) if b >= 0x80 else b for b in range(256)]
    out = [
        "// GENERATED FILE, do not edit. Regenerate with:",
        "//   python3 tools/gen_cp932_tables.py --unicode /usr/share/i18n/charmaps/WINDOWS-31J.gz"
        " > src/kanji/cp932_unicode_tables.cpp",
        "// from the WINDOWS-31J character map of glibc (Debian package locales).",
        f"// {len(decode)} decode entries, {len(encode)} encode entries.",
        "",
        '#include "kanji/cp932_unicode_tables.h"',
        "",
        "namespace kestrel::cp932 {",
        "",
        "const uint16_t kDecodeSingle[256] = {",
    ]
    emit_values(out, single)
    out.append("};")
    width = TRAIL_LAST - TRAIL_FIRST + 1
    out.append(f"const uint16_t kDecodeDouble[{len(SJIS_LEADS)} * {width}] = {{")
    for lead in SJIS_LEADS:
        out.append(f"    // lead byte {lead:#04x}")
        emit_values(out, [decode.get(lead << 8 | t, 0) for t in range(TRAIL_FIRST, TRAIL_LAST + 1)])
    out.append("};")
    out += ["", "namespace {", "", "const uint16_t kNoPage[256] = {};"]
    pages = sorted({u >> 8 for u in encode})
    for high in pages:
        out.append(f"const uint16_t kEncodePage{high:02X}[256] = {{")
        emit_values(out, [encode.get(high << 8 | low, 0) for low in range(256)])
        out.append("};")
    out += ["", "}  // namespace", "", "const uint16_t* const kEncodePages[256] = {"]
    for high in range(256):
        out.append(f"    kEncodePage{high:02X}," if high in pages else "    kNoPage,")
    out.append("};")
    out += ["", "}  // namespace kestrel::cp932", ""]
    sys.stdout.write("\n".join(out))


def main():
    args = sys.argv[1:]
    if args and args[0] == "--unicode":
        main_unicode(args[1] if len(args) > 1 else DEFAULT_CHARMAP)
        return
    path = args[0] if args else DEFAULT_CHARMAP
    entries = read_charmap(path)
    single, double = build_forward(entries)
    reverse = build_reverse(entries)

    fwd_rows = rows_of(double)
    check_ranges("forward table", fwd_rows, FORWARD_RANGES)
    latin = {u: c for u, c in reverse.items() if u < 0x100}
    if min(latin) != REVERSE_LATIN[0] or max(latin) != REVERSE_LATIN[1]:
        sys.exit("gen_cp932_tables: reverse row 0x00 is not U+00A7-U+00F7")
    rev_rows = rows_of({u: c for u, c in reverse.items() if u >= 0x100})
    check_ranges("reverse table", rev_rows, REVERSE_RANGES)

    out = [
        "// GENERATED FILE, do not edit. Regenerate with:",
        "//   python3 tools/gen_cp932_tables.py /usr/share/i18n/charmaps/WINDOWS-31J.gz"
        " > src/kanji/cp932_tables.cpp",
        "// from the WINDOWS-31J character map of glibc (Debian package locales).",
        f"// {len(single) + len(double)} forward entries, {len(reverse)} reverse entries.",
        "",
        '#include "kanji/cp932_tables.h"',
        "",
        "namespace kestrel::cp932 {",
        "",
        "namespace {",
        "",
    ]
    emit_run(out, "kSingleByteRun", 0xA0, [single[c] for c in range(0xA0, 0xE0)])
    fwd_names = emit_ranges(out, "kLead", fwd_rows, FORWARD_RANGES)
    first, values = REVERSE_LATIN[0], [latin.get(u, 0) for u in range(REVERSE_LATIN[0], REVERSE_LATIN[1] + 1)]
    emit_run(out, "kLatinRun", first, values)
    rev_names = emit_ranges(out, "kHigh", rev_rows, REVERSE_RANGES)
    out += ["", "}  // namespace", ""]
    out.append("const Cp932Row kSingleByteRow = {0xa0, 64, kSingleByteRun};")
    out.append(f"const Cp932Row kLatinRow = {{{first:#04x}, {len(values)}, kLatinRun}};")
    out.append("")
    out.append(f"const Cp932RowRange kLeadRanges[{len(fwd_names)}] = {{")
    out += [f"    {{{lo:#04x}, {hi:#04x}, {name}}}," for name, lo, hi in fwd_names]
    out.append("};")
    out.append(f"const Cp932RowRange kHighRanges[{len(rev_names)}] = {{")
    out += [f"    {{{lo:#04x}, {hi:#04x}, {name}}}," for name, lo, hi in rev_names]
    out.append("};")
    out += ["", "}  // namespace kestrel::cp932", ""]
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
