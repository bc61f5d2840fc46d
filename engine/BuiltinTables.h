#pragma once
// Built-in tables of the engine: the typical Huffman tables of ITU-T T.81 Annex K as one DHT
// segment body, the Huffman repair templates, and the catalogue of known quantisation tables.

#include <array>
#include <cstdint>
#include <span>

namespace vantrel {

// Length field 0x01A2, then Tables K.3 (class/id 0x00, from offset 2), K.5 (0x10, from 31),
// K.4 (0x01, from 210) and K.6 (0x11, from 239), each as class/id, 16 counts and symbols.
inline constexpr int kDefaultHuffmanSegmentSize = 418;
extern const std::array<std::uint8_t, kDefaultHuffmanSegmentSize> DefaultHuffmanSegment;

// DHT segment bodies, length field first, tried in this order by the Huffman repair: the default
// segment, K.3, K.5, K.4 and K.6 alone, and the four tables of one particular encoder.
inline constexpr int kHuffmanTemplateCount = 6;
extern const std::array<std::span<const std::uint8_t>, kHuffmanTemplateCount>
    HuffmanRepairTemplates;

// Known quantisation tables of encoders and cameras, numbered 1 to kQuantCatalogueSize; table
// number n is QuantCatalogue[n - 1], its 64 values in zig-zag order as a DQT segment lists them.
// The numbers are fixed: repair parameters name tables by number.
inline constexpr int kQuantCatalogueSize = 233;
using TQuantTable = std::array<std::uint8_t, 64>;
extern const std::array<TQuantTable, kQuantCatalogueSize> QuantCatalogue;

}  // namespace vantrel
