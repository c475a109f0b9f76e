// The formats a DDS file can hold, with the pixel format record its header
// carries for each.
#pragma once

#include <cstdint>

namespace z3az {

// The header's flag words, as the writer sets them and the reader reads them.
// Pixel format flags (DDS_PIXELFORMAT dwFlags).
inline constexpr uint32_t DDPF_ALPHAPIXELS = 0x1;
inline constexpr uint32_t DDPF_ALPHA = 0x2;
inline constexpr uint32_t DDPF_FOURCC = 0x4;
inline constexpr uint32_t DDPF_PALETTEINDEXED8 = 0x20;
inline constexpr uint32_t DDPF_RGB = 0x40;
inline constexpr uint32_t DDPF_ZBUFFER = 0x400;
inline constexpr uint32_t DDPF_LUMINANCE = 0x20000;
inline constexpr uint32_t DDPF_BUMPLUMINANCE = 0x40000;
inline constexpr uint32_t DDPF_BUMPDUDV = 0x80000;

// Header flags (dwFlags), caps (dwCaps) and caps2 (dwCaps2).
inline constexpr uint32_t DDSD_CAPS = 0x1;
inline constexpr uint32_t DDSD_HEIGHT = 0x2;
inline constexpr uint32_t DDSD_WIDTH = 0x4;
inline constexpr uint32_t DDSD_PITCH = 0x8;
inline constexpr uint32_t DDSD_PIXELFORMAT = 0x1000;
inline constexpr uint32_t DDSD_MIPMAPCOUNT = 0x20000;
inline constexpr uint32_t DDSD_LINEARSIZE = 0x80000;
inline constexpr uint32_t DDSD_DEPTH = 0x800000;
inline constexpr uint32_t DDSCAPS_ALPHA = 0x2;
inline constexpr uint32_t DDSCAPS_COMPLEX = 0x8;
inline constexpr uint32_t DDSCAPS_PALETTE = 0x100;
inline constexpr uint32_t DDSCAPS_TEXTURE = 0x1000;
inline constexpr uint32_t DDSCAPS_MIPMAP = 0x400000;
inline constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200;
inline constexpr uint32_t DDSCAPS2_CUBEMAP_POSITIVEX = 0x400;  // then -X, +Y, -Y, +Z, -Z, one bit each
inline constexpr uint32_t DDSCAPS2_CUBEMAP_ALLFACES = 0xFE00;
inline constexpr uint32_t DDSCAPS2_VOLUME = 0x200000;

// DDS_PIXELFORMAT as stored in the header, 32 bytes little-endian.
struct DdsPixelFormat {
    uint32_t size;  // always 32
    uint32_t flags;
    uint32_t fourCC;
    uint32_t rgbBitCount;
    uint32_t rBitMask;
    uint32_t gBitMask;
    uint32_t bBitMask;
    uint32_t aBitMask;
};

struct DdsFormatRow {
    uint32_t format;  // D3DFORMAT code; 0 ends the table
    DdsPixelFormat pixelFormat;
};

// 48 rows in the order of the DDS candidate list, then a row of format 0.
extern const DdsFormatRow DdsFormatTable[49];

// The first row for a format, or null when DDS cannot hold it.
const DdsFormatRow* FindDdsFormat(uint32_t format);

}  // namespace z3az
