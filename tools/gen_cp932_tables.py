#!/usr/bin/env python3
"""Generates src/kanji/cp932_unicode_tables.cpp, the code page 932 tables of the kanji
converter: the whole code page, both ways, between Shift-JIS codes and Unicode.

Source: the WINDOWS-31J character map of glibc (Debian package `locales`), the published
code page 932 mapping. Rules applied on top of it:

  * decode table (Shift-JIS code -> Unicode): every entry of the map, including the
    irreversible ones (NEC row 13, the IBM extensions in both places, the user-defined
    area), plus 0xA0 -> U+F8F0 (the map leaves it out; Windows maps it there). Bytes
    0x80 and 0xFD-0xFF and lead bytes without a trail byte in the map decode to nothing.
  * encode table (Unicode -> Shift-JIS code): the map's reversible entries, plus
    U+F8F0 -> 0xA0 and the JIS forms that Unicode converters for EUC-JP give to six
    JIS X 0208 symbols (ENCODE_ALSO below), so that text which went through such a
    converter still finds its Shift-JIS code. U+00A5 and U+203E get no entry: they are
    not the ASCII bytes 0x5C and 0x7E.

The conversion between Shift-JIS and EUC-JP narrows these tables to the JIS X 0208 rows
in code (src/kanji/kanji_mapping_inline.h); it needs no table of its own.

Usage:
  tools/gen_cp932_tables.py [-o OUTPUT] [CHARMAP]

CHARMAP defaults to /usr/share/i18n/charmaps/WINDOWS-31J.gz; OUTPUT to standard output.
The checked-in file is made with
  tools/gen_cp932_tables.py -o src/kanji/cp932_unicode_tables.cpp
and the test cp932_tables_generated regenerates it and compares.
"""

import argparse
import gzip
import re
import sys

DEFAULT_CHARMAP = "/usr/share/i18n/charmaps/WINDOWS-31J.gz"
COMMAND = "tools/gen_cp932_tables.py -o src/kanji/cp932_unicode_tables.cpp"

# Shift-JIS lead bytes, trail bytes, and the extra encode entries (the JIS standards'
# Unicode forms of symbols that code page 932 maps to compatibility forms).
SJIS_LEADS = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
TRAIL_FIRST, TRAIL_LAST = 0x40, 0xFC
ENCODE_ALSO = {0x00A2: 0x8191, 0x00A3: 0x8192, 0x00AC: 0x81CA, 0x2016: 0x8161, 0x2212: 0x817C,
               0x301C: 0x8160}


def fail(message):
    sys.exit(f"gen_cp932_tables: {message}")


def read_charmap(path):
    """[(code, unicode, reversible)] of the CHARMAP section."""
    line_re = re.compile(r"^(%IRREVERSIBLE%)?<U([0-9A-Fa-f]{4,})>\s+((?:/x[0-9a-fA-F]{2})+)\s")
    opener = gzip.open if path.endswith(".gz") else open
    entries = []
    in_map = False
    try:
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
    except OSError as e:
        fail(f"cannot read {path}: {e.strerror or e}")
    if len(entries) < 7000:
        fail(f"{path} does not look like the code page 932 map")
    return entries


def build_tables(entries):
    decode = {code: u for code, u, _ in entries}
    decode[0xA0] = 0xF8F0
    encode = {}
    for code, u, reversible in entries:
        if reversible and u >= 0x80:
            if u in encode:
                fail(f"U+{u:04X} reversible twice")
            encode[u] = code
    for u, code in list(ENCODE_ALSO.items()) + [(0xF8F0, 0xA0)]:
        if u in encode or decode.get(code) is None:
            fail(f"extra entry U+{u:04X} clashes with the map")
        encode[u] = code
    for u, code in encode.items():
        if code >= 0x100 and not (code >> 8 in SJIS_LEADS and TRAIL_FIRST <= code & 0xFF <= TRAIL_LAST):
            fail(f"code {code:#06x} is not a Shift-JIS double-byte code")
        if u > 0xFFFF:
            fail(f"U+{u:04X} is outside the Basic Multilingual Plane")
    return decode, encode


def emit_values(out, values):
    for i in range(0, len(values), 12):
        out.append("    " + ", ".join(f"0x{v:04X}" for v in values[i:i + 12]) + ",")


def render(decode, encode):
    single = [decode.get(b, 0) if b >= 0x80 else b for b in range(256)]
    out = [
        "// GENERATED FILE, do not edit. Regenerate with:",
        f"//   {COMMAND}",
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
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description="Generates the code page 932 tables.")
    parser.add_argument("-o", "--output", help="file to write (default: standard output)")
    parser.add_argument("charmap", nargs="?", default=DEFAULT_CHARMAP)
    args = parser.parse_args()
    text = render(*build_tables(read_charmap(args.charmap)))
    if args.output:
        try:
            with open(args.output, "w", encoding="ascii", newline="\n") as f:
                f.write(text)
        except OSError as e:
            fail(f"cannot write {args.output}: {e.strerror or e}")
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
