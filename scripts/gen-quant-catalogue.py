#!/usr/bin/env python3
"""Writes engine/QuantCatalogue.cpp, the engine's catalogue of 233 known quantisation tables.

The catalogue is filled in three steps:
  1. fixed numbers: the Annex K tables (ITU-T T.81, Tables K.1 and K.2) scaled by the IJG
     quality formula at the numbers the engine has always used for them, a Canon table at
     number 1 and a camera chrominance table at number 233;
  2. every distinct 8-bit table of the DQT segments of the JPEG streams in the photo corpus
     (main images and embedded images), in path order, skipping tables already present;
  3. scaled Annex K tables at the qualities not yet present, highest quality first, until the
     catalogue is full.

Run from the repository root:  scripts/gen-quant-catalogue.py [CORPUS_DIR]
(CORPUS_DIR defaults to ../shared/corpus). The output is deterministic for a given corpus.
"""

import os
import struct
import sys

CATALOGUE_SIZE = 233
OUTPUT = os.path.join("engine", "QuantCatalogue.cpp")

# Natural (row-major) index of each zig-zag position.
ZIGZAG = [
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
]

# ITU-T T.81 Table K.1 (luminance) and Table K.2 (chrominance), natural order.
ANNEX_K = {
    "L": [
        16, 11, 10, 16, 24, 40, 51, 61,
        12, 12, 14, 19, 26, 58, 60, 55,
        14, 13, 16, 24, 40, 57, 69, 56,
        14, 17, 22, 29, 51, 87, 80, 62,
        18, 22, 37, 56, 68, 109, 103, 77,
        24, 35, 55, 64, 81, 104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101,
        72, 92, 95, 98, 112, 100, 103, 99,
    ],
    "C": [
        17, 18, 24, 47, 99, 99, 99, 99,
        18, 21, 26, 66, 99, 99, 99, 99,
        24, 26, 56, 99, 99, 99, 99, 99,
        47, 66, 99, 99, 99, 99, 99, 99,
    ] + [99] * 32,
}

# Number, component (L luminance, C chrominance) and IJG quality of the fixed scaled tables.
FIXED_SCALED = [
    (4, "C", 97), (7, "L", 96), (10, "L", 98), (13, "C", 96), (15, "L", 100), (16, "C", 98),
    (21, "C", 100), (23, "C", 99), (27, "L", 95), (31, "C", 95), (36, "L", 91), (43, "C", 91),
    (45, "C", 85), (52, "L", 99), (59, "L", 88), (63, "C", 88), (68, "L", 93), (71, "L", 75),
    (73, "L", 80), (75, "C", 75), (77, "C", 80), (80, "C", 93), (83, "L", 97), (84, "L", 85),
    (178, "L", 90), (179, "C", 90), (180, "L", 40), (181, "C", 40), (182, "L", 50),
    (183, "C", 50), (184, "L", 60), (185, "C", 60), (186, "L", 70), (187, "C", 70),
    (188, "L", 90), (189, "C", 90), (196, "C", 94), (199, "C", 92), (204, "L", 86),
    (205, "C", 86), (209, "C", 87),
]

CANON_FINE = (
    1, 1, 1, 2, 1, 1, 2, 2, 2, 2, 3, 2, 2, 3, 3, 6, 4, 3, 3, 3, 3, 7, 5, 8, 4, 6, 8, 8, 10, 9, 8,
    7, 11, 8, 10, 14, 13, 11, 10, 10, 12, 10, 8, 8, 11, 16, 12, 12, 13, 15, 15, 15, 15, 9, 11,
    16, 17, 15, 14, 17, 13, 14, 14, 14,
)
CAMERA_CHROMA_233 = (4, 4, 4, 6, 5, 6, 12, 6, 6, 12, 25, 17, 14, 17, 25) + (25,) * 49

NAMES = {"L": "luminance", "C": "chrominance"}


def scaled(component, quality):
    """Annex K table scaled as IJG's jpeg_set_quality does (baseline clamp), zig-zag order."""
    scale = 5000 // quality if quality < 50 else 200 - 2 * quality
    base = ANNEX_K[component]
    return tuple(min(255, max(1, (base[n] * scale + 50) // 100)) for n in ZIGZAG)


def header_dqt_segments(data, start):
    """DQT segment bodies (from the length field) of the stream whose SOI is at start,
    walking the marker segments up to the first SOS or EOI."""
    p = start + 2
    while p + 4 <= len(data) and data[p] == 0xFF:
        marker = data[p + 1]
        if marker == 0xFF:
            p += 1
            continue
        if marker == 0x01 or 0xD0 <= marker <= 0xD8:
            p += 2
            continue
        if marker in (0xD9, 0xDA):
            return
        length = struct.unpack(">H", data[p + 2:p + 4])[0]
        if length < 2:
            return
        if marker == 0xDB:
            yield data[p + 2:p + 2 + length]
        p += 2 + length


def dqt_tables(segment):
    """(table number, values) of every 8-bit table of one DQT segment."""
    q = 2
    while q < len(segment):
        precision, number = segment[q] >> 4, segment[q] & 15
        size = 64 * (precision + 1)
        if precision > 1 or q + 1 + size > len(segment):
            return
        if precision == 0:
            yield number, tuple(segment[q + 1:q + 1 + size])
        q += 1 + size


def corpus_tables(corpus):
    """(values, provenance) of every table in the corpus, in path order, with repeats."""
    for folder, dirs, files in os.walk(corpus):
        dirs.sort()
        for name in sorted(files):
            if not name.lower().endswith((".jpg", ".jpeg")):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, corpus)
            with open(path, "rb") as f:
                data = f.read()
            start = data.find(b"\xff\xd8\xff")
            while start >= 0:
                where = "main image" if start == 0 else f"image at offset {start}"
                for segment in header_dqt_segments(data, start):
                    for number, values in dqt_tables(segment):
                        yield values, f"{rel}, {where}, table {number}"
                start = data.find(b"\xff\xd8\xff", start + 1)


def ijg_name(values):
    for quality in range(100, 0, -1):
        for component in "LC":
            if scaled(component, quality) == values:
                return f"IJG {NAMES[component]} quality {quality}"
    return None


def build(corpus):
    slots = [None] * CATALOGUE_SIZE
    slots[0] = (CANON_FINE, "Canon camera luminance table; also in exif-samples/jpg/exif-org/"
                            "canon-ixus.jpg, main image, table 0")
    slots[232] = (CAMERA_CHROMA_233, "camera chrominance table, kept at the last number")
    for number, component, quality in FIXED_SCALED:
        slots[number - 1] = (scaled(component, quality),
                             f"Annex K {NAMES[component]} table, IJG quality {quality}")
    present = {values for values, _ in filter(None, slots)}
    free = (i for i in range(CATALOGUE_SIZE) if slots[i] is None)

    def place(values, provenance):
        if values in present:
            return True
        index = next(free, None)
        if index is None:
            return False
        slots[index] = (values, provenance)
        present.add(values)
        return True

    for values, provenance in corpus_tables(corpus):
        also = ijg_name(values)
        if not place(values, provenance + (f" (= {also})" if also else "")):
            break
    for quality in range(100, 0, -1):
        for component in "LC":
            place(scaled(component, quality),
                  f"Annex K {NAMES[component]} table, IJG quality {quality}")
    if any(slot is None for slot in slots):
        sys.exit("catalogue not full")
    return slots


def render(slots):
    out = [
        "// Generated by scripts/gen-quant-catalogue.py from the photo corpus; regenerate rather",
        "// than edit. Each entry: its number, where the table comes from, its 64 values in",
        "// zig-zag order.",
        "",
        '#include "BuiltinTables.h"',
        "",
        "namespace vantrel {",
        "",
        "// clang-format off",
        "const std::array<TQuantTable, kQuantCatalogueSize> QuantCatalogue = {{",
    ]
    for number, (values, provenance) in enumerate(slots, start=1):
        out.append(f"    // {number}: {provenance}")
        rows = [", ".join(f"{v:3d}" for v in values[r:r + 16]) for r in range(0, 64, 16)]
        out.append("    {{" + rows[0] + ",")
        out.extend("      " + row + ("," if i < 2 else "}},") for i, row in enumerate(rows[1:]))
    out += ["}};", "// clang-format on", "", "}  // namespace vantrel", ""]
    return "\n".join(out)


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join("..", "shared", "corpus")
    with open(OUTPUT, "w") as f:
        f.write(render(build(corpus)))


if __name__ == "__main__":
    main()
