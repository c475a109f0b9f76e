// DDS files: the magic, one 124-byte header describing the first layer, the
// palette of palette formats, then the raw rows of every image of the chain
// (each face with all its levels, each level slice by slice) in the layer's
// own format. Row padding and everything outside each box are left out.
#include "formats/dds_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/writers.h"
#include "image/image_layer.h"
#include "image/output_stream.h"
#include "image/pixel_format.h"

namespace z3az {
namespace {

// Written with PutLe32, so the four bytes land in the file in character order whatever the host's
// byte order; the reader compares the same value read little-endian.
constexpr uint32_t kMagic = 0x20534444;  // "DDS "
// Stored as the header's first field; the reader refuses a file whose value differs.
constexpr uint32_t kHeaderSize = 124;

// MAKEFOURCC puts the first character in the lowest byte, so the reader's DescribeFourCc, which
// takes byte i as character i, prints the text back in order.
constexpr uint32_t FourCc(const char (&s)[5]) { return MAKEFOURCC(s[0], s[1], s[2], s[3]); }

}  // namespace

// Order counts: FindDdsFormat and the reader's MatchFourCc take the first row that fits, and the
// reader's MatchMasks takes the first non-FOURCC row of the same pixel class and bit count with
// equal masks, or for palette rows the bit count alone, which keeps P8 (8 bits) and A8P8 (16 bits)
// apart. The row of format 0 ends every scan.
const DdsFormatRow DdsFormatTable[] = {
    {D3DFMT_R8G8B8, {32, DDPF_RGB, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0}},
    {D3DFMT_A8R8G8B8, {32, DDPF_ALPHAPIXELS | DDPF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
    {D3DFMT_X8R8G8B8, {32, DDPF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0}},
    {D3DFMT_R5G6B5, {32, DDPF_RGB, 0, 16, 0xF800, 0x7E0, 0x1F, 0}},
    {D3DFMT_X1R5G5B5, {32, DDPF_RGB, 0, 16, 0x7C00, 0x3E0, 0x1F, 0}},
    {D3DFMT_A1R5G5B5, {32, DDPF_ALPHAPIXELS | DDPF_RGB, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000}},
    {D3DFMT_A4R4G4B4, {32, DDPF_ALPHAPIXELS | DDPF_RGB, 0, 16, 0xF00, 0xF0, 0xF, 0xF000}},
    {D3DFMT_R3G3B2, {32, DDPF_RGB, 0, 8, 0xE0, 0x1C, 0x3, 0}},
    {D3DFMT_A8, {32, DDPF_ALPHA, 0, 8, 0, 0, 0, 0xFF}},
    {D3DFMT_A8R3G3B2, {32, DDPF_ALPHAPIXELS | DDPF_RGB, 0, 16, 0xE0, 0x1C, 0x3, 0xFF00}},
    {D3DFMT_X4R4G4B4, {32, DDPF_RGB, 0, 16, 0xF00, 0xF0, 0xF, 0}},
    {D3DFMT_A2B10G10R10, {32, DDPF_ALPHAPIXELS | DDPF_RGB, 0, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}},
    {D3DFMT_A8B8G8R8, {32, DDPF_ALPHAPIXELS | DDPF_RGB, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
    {D3DFMT_X8B8G8R8, {32, DDPF_RGB, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0}},
    {D3DFMT_G16R16, {32, DDPF_RGB, 0, 32, 0xFFFF, 0xFFFF0000, 0, 0}},
    {D3DFMT_A2R10G10B10, {32, DDPF_ALPHAPIXELS | DDPF_RGB, 0, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000}},
    {D3DFMT_A8P8, {32, DDPF_ALPHAPIXELS | DDPF_PALETTEINDEXED8, 0, 16, 0, 0, 0, 0xFF00}},
    {D3DFMT_P8, {32, DDPF_PALETTEINDEXED8, 0, 8, 0, 0, 0, 0}},
    {D3DFMT_L8, {32, DDPF_LUMINANCE, 0, 8, 0xFF, 0, 0, 0}},
    {D3DFMT_A8L8, {32, DDPF_ALPHAPIXELS | DDPF_LUMINANCE, 0, 16, 0xFF, 0, 0, 0xFF00}},
    {D3DFMT_A4L4, {32, DDPF_ALPHAPIXELS | DDPF_LUMINANCE, 0, 8, 0xF, 0, 0, 0xF0}},
    {D3DFMT_L16, {32, DDPF_LUMINANCE, 0, 16, 0xFFFF, 0, 0, 0}},
    {D3DFMT_V8U8, {32, DDPF_BUMPDUDV, 0, 16, 0xFF, 0xFF00, 0, 0}},
    {D3DFMT_L6V5U5, {32, DDPF_BUMPLUMINANCE, 0, 16, 0x1F, 0x3E0, 0xFC00, 0}},
    {D3DFMT_X8L8V8U8, {32, DDPF_BUMPLUMINANCE, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0}},
    {D3DFMT_Q8W8V8U8, {32, DDPF_BUMPDUDV, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
    {D3DFMT_V16U16, {32, DDPF_BUMPDUDV, 0, 32, 0xFFFF, 0xFFFF0000, 0, 0}},
    {D3DFMT_A2W10V10U10, {32, DDPF_ALPHAPIXELS | DDPF_BUMPDUDV, 0, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}},
    {D3DFMT_UYVY, {32, DDPF_FOURCC, FourCc("UYVY"), 0, 0, 0, 0, 0}},
    {D3DFMT_R8G8_B8G8, {32, DDPF_FOURCC, FourCc("RGBG"), 0, 0, 0, 0, 0}},
    {D3DFMT_YUY2, {32, DDPF_FOURCC, FourCc("YUY2"), 0, 0, 0, 0, 0}},
    {D3DFMT_G8R8_G8B8, {32, DDPF_FOURCC, FourCc("GRGB"), 0, 0, 0, 0, 0}},
    {D3DFMT_DXT1, {32, DDPF_FOURCC, FourCc("DXT1"), 0, 0, 0, 0, 0}},
    {D3DFMT_DXT2, {32, DDPF_FOURCC, FourCc("DXT2"), 0, 0, 0, 0, 0}},
    {D3DFMT_DXT3, {32, DDPF_FOURCC, FourCc("DXT3"), 0, 0, 0, 0, 0}},
    {D3DFMT_DXT4, {32, DDPF_FOURCC, FourCc("DXT4"), 0, 0, 0, 0, 0}},
    {D3DFMT_DXT5, {32, DDPF_FOURCC, FourCc("DXT5"), 0, 0, 0, 0, 0}},
    // Z-buffer bit depth, stencil bit depth and Z mask in the places of the
    // bit count and the red and green masks.
    {D3DFMT_D16_LOCKABLE, {32, DDPF_ZBUFFER, 0, 16, 0, 0xFFFF, 0, 0}},
    // The formats without a FOURCC of their own carry their format code.
    {D3DFMT_D32F_LOCKABLE, {32, DDPF_FOURCC, 82, 0, 0, 0, 0, 0}},
    {D3DFMT_A16B16G16R16, {32, DDPF_FOURCC, 36, 0, 0, 0, 0, 0}},
    {D3DFMT_Q16W16V16U16, {32, DDPF_FOURCC, 110, 0, 0, 0, 0, 0}},
    {D3DFMT_R16F, {32, DDPF_FOURCC, 111, 0, 0, 0, 0, 0}},
    {D3DFMT_G16R16F, {32, DDPF_FOURCC, 112, 0, 0, 0, 0, 0}},
    {D3DFMT_A16B16G16R16F, {32, DDPF_FOURCC, 113, 0, 0, 0, 0, 0}},
    {D3DFMT_R32F, {32, DDPF_FOURCC, 114, 0, 0, 0, 0, 0}},
    {D3DFMT_G32R32F, {32, DDPF_FOURCC, 115, 0, 0, 0, 0, 0}},
    {D3DFMT_A32B32G32R32F, {32, DDPF_FOURCC, 116, 0, 0, 0, 0, 0}},
    {D3DFMT_CxV8U8, {32, DDPF_FOURCC, 117, 0, 0, 0, 0, 0}},
    {0, {0, 0, 0, 0, 0, 0, 0, 0}},
};

// A null result makes WriteDds return E_FAIL before any byte is written.
const DdsFormatRow* FindDdsFormat(uint32_t format) {
    for (const DdsFormatRow* row = DdsFormatTable; row->format != 0; ++row)
        if (row->format == format) return row;
    return nullptr;
}

namespace {

// How a stored row is cut: 4x4 blocks of 8 or 16 bytes, two pixels in 4 bytes, or whole bytes per
// pixel.
enum class RowKind { Block8, Block16, Pair, Plain };

// Must group the formats as the reader's LevelBytes does, or the bytes written and the bytes read
// back would differ in count; DXT2 and DXT4 share the 16-byte block of DXT3 and DXT5.
RowKind RowKindOf(uint32_t format) {
    switch (format) {
        case D3DFMT_DXT1:
            return RowKind::Block8;
        case D3DFMT_DXT2:
        case D3DFMT_DXT3:
        case D3DFMT_DXT4:
        case D3DFMT_DXT5:
            return RowKind::Block16;
        case D3DFMT_YUY2:
        case D3DFMT_UYVY:
        case D3DFMT_R8G8_B8G8:
        case D3DFMT_G8R8_G8B8:
            return RowKind::Pair;
        default:
            return RowKind::Plain;
    }
}

void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Success is judged by the stream's HRESULT alone; the count of bytes written is not looked at.
bool Put(OutputStream& stream, const void* data, uint32_t length) {
    uint32_t written = 0;
    return SUCCEEDED(stream.Write(data, length, &written));
}

// Writes every row of every slice of one level. Offsets are formed in
// 64 bits so that large levels do not wrap.
bool PutLevel(OutputStream& stream, const ImageLayer& level, RowKind kind, uint32_t bpp) {
    // One output row: a row of blocks for DXT, else a row of pixels. For DXT1 of width 10, (10 +
    // 3) / 4 = 3 blocks of 8 bytes, 24 bytes.
    uint64_t rowBytes = 0;
    uint32_t rowStep = 1;
    // Byte offset of the box's left edge inside a stored row; for blocks the edge is rounded down
    // to its block, so box.left 8 in DXT5 gives 2 blocks, 32 bytes.
    uint64_t left = 0;
    uint32_t topRow = level.box.top;
    switch (kind) {
        case RowKind::Block8:
        case RowKind::Block16: {
            const uint64_t block = kind == RowKind::Block8 ? 8 : 16;
            rowBytes = ((static_cast<uint64_t>(level.width) + 3) / 4) * block;
            left = (level.box.left / 4) * block;
            // A block row covers four pixel rows, so y advances by four and each step writes one
            // row of blocks.
            rowStep = 4;
            break;
        }
        case RowKind::Pair:
            // Pixels go in pairs: width 5 makes 3 pairs, 12 bytes, the last pair half used.
            rowBytes = ((static_cast<uint64_t>(level.width) + 1) / 2) * 4;
            left = static_cast<uint64_t>(level.box.left) * bpp;
            break;
        case RowKind::Plain:
            rowBytes = static_cast<uint64_t>(level.width) * bpp;
            left = static_cast<uint64_t>(level.box.left) * bpp;
            break;
    }
    // Put takes a 32-bit length, so a row too wide for it fails the level instead of being cut
    // short.
    if (rowBytes > UINT32_MAX) return false;
    const uint8_t* bits = static_cast<const uint8_t*>(level.bits);
    for (uint32_t z = 0; z < level.depth; ++z) {
        // The box's front slice plus z, then the left edge, with the product formed in 64 bits.
        const uint8_t* slice =
            bits + (static_cast<uint64_t>(level.box.front) + z) * level.slicePitch + left;
        for (uint32_t y = 0; y < level.height; y += rowStep) {
            // rowPitch counts block rows for DXT, so the pixel row is divided by four. With top 0
            // and height 10, y takes 0, 4 and 8, block rows 0, 1 and 2: the (10 + 3) / 4 = 3 rows
            // the reader expects.
            const uint64_t rowIndex = kind == RowKind::Block8 || kind == RowKind::Block16
                                          ? (static_cast<uint64_t>(topRow) + y) / 4
                                          : static_cast<uint64_t>(topRow) + y;
            // A zero row length, as with width 0 or a Plain format under 8 bits a pixel where bpp
            // is 0, writes nothing for that row.
            if (rowBytes && !Put(stream, slice + rowIndex * level.rowPitch,
                                 static_cast<uint32_t>(rowBytes)))
                return false;
            // Stopping here rather than in the loop test also keeps y from wrapping when height is
            // near 2^32; with height 3 and step 1, rows 0, 1 and 2 are written.
            if (level.height - y <= rowStep) break;  // y + rowStep would pass the end
        }
    }
    return true;
}

}  // namespace

// The header is built from the first layer only; levels counts that layer's own chain, while each
// face's chain is written as it stands.
HRESULT WriteDds(const ImageLayer& layer, OutputStream& stream) {
    uint32_t levels = 0;
    for (const ImageLayer* l = &layer; l; l = l->nextLevel) ++levels;

    const DdsFormatRow* row = FindDdsFormat(layer.format);
    if (!row) return E_FAIL;
    const PixelFormatInfo& info = FindPixelFormat(layer.format);
    const uint32_t bpp = info.bitsPerPixel / 8;

    const bool hasLevels = layer.nextLevel != nullptr;
    const bool hasFaces = layer.nextFace != nullptr;
    const bool isVolume = layer.depth > 1;

    uint32_t flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    // The reader takes mipMapCount only when this flag or DDSCAPS_MIPMAP is set, so a single level
    // leaves both out and writes a count of 0.
    if (hasLevels) flags |= DDSD_MIPMAPCOUNT;
    if (isVolume) flags |= DDSD_DEPTH;
    uint32_t caps = DDSCAPS_TEXTURE;
    if (row->pixelFormat.flags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)) caps |= DDSCAPS_ALPHA;
    if (row->pixelFormat.flags & DDPF_PALETTEINDEXED8) caps |= DDSCAPS_PALETTE;
    if (hasLevels) caps |= DDSCAPS_COMPLEX | DDSCAPS_MIPMAP;
    if (hasFaces) caps |= DDSCAPS_COMPLEX;
    uint32_t caps2 = 0;
    // DDSCAPS2_CUBEMAP_ALLFACES (0xFE00) holds DDSCAPS2_CUBEMAP as well as the six face bits: the
    // reader shifts 0xFE00 right by 10 and gets 0x3F, all six faces, so any second face in the
    // chain makes the file claim a full cube.
    if (hasFaces) caps2 |= DDSCAPS2_CUBEMAP_ALLFACES;
    if (isVolume) caps2 |= DDSCAPS2_VOLUME;

    // Zero-filled, so the fields not set below, the pitch at offset 16 among them, stay 0; the
    // reader does not read the pitch.
    uint8_t header[4 + kHeaderSize] = {};
    uint8_t* h = header + 4;
    PutLe32(header, kMagic);
    PutLe32(h + 0, kHeaderSize);
    PutLe32(h + 4, flags);
    PutLe32(h + 8, layer.height);
    PutLe32(h + 12, layer.width);
    PutLe32(h + 20, isVolume ? layer.depth : 0);
    PutLe32(h + 24, hasLevels ? levels : 0);
    const DdsPixelFormat& pf = row->pixelFormat;
    // In the order of DDS_PIXELFORMAT, written at offsets 72 to 100 where the reader reads them
    // back field by field.
    const uint32_t pfFields[8] = {pf.size, pf.flags, pf.fourCC, pf.rgbBitCount,
                                  pf.rBitMask, pf.gBitMask, pf.bBitMask, pf.aBitMask};
    for (int i = 0; i < 8; ++i) PutLe32(h + 72 + 4 * i, pfFields[i]);
    PutLe32(h + 104, caps);
    PutLe32(h + 108, caps2);

    if (!Put(stream, header, 4) || !Put(stream, h, kHeaderSize)) return E_FAIL;

    // 256 PALETTEENTRY records of 4 bytes, the 1024 bytes the reader takes after the header.
    if (info.kind == Palette) {
        // A layer without a palette reads as opaque white everywhere; the
        // file says so rather than reading a palette that is not there.
        PALETTEENTRY white[256];
        std::memset(white, 0xFF, sizeof(white));
        const PALETTEENTRY* palette = layer.palette ? layer.palette : white;
        if (!Put(stream, palette, 256 * sizeof(PALETTEENTRY))) return E_FAIL;
    }

    // Every layer is written with the first layer's row kind and bpp.
    const RowKind kind = RowKindOf(layer.format);
    // Face by face, each face with all its levels: the order in which the reader's loops take the
    // data back.
    for (const ImageLayer* face = &layer; face; face = face->nextFace)
        for (const ImageLayer* level = face; level; level = level->nextLevel)
            if (!PutLevel(stream, *level, kind, bpp)) return E_FAIL;
    return S_OK;
}

}  // namespace z3az
