// DDS files in: the magic, the 124-byte header, the DX10 extended header
// when the FOURCC says "DX10", the palette of palette formats, then the
// packed rows of every image, face by face, each face with all its levels,
// each level slice by slice. The pixels are kept in the format the file
// stores (DXT as blocks, two-pixel formats as pairs), so that a file the
// writer made reads back as the layers it was made from.
//
// The format is found the way the writer labels it, through the writer's own
// table: by FOURCC (which holds the format's code for the formats without
// four letters of their own) or, without one, by the kind of pixel the
// flags name, the bit count and the masks. The header's pitch field is not
// used: other programs leave it out, or put 0 or a wrong value there, and
// the rows of a DDS file are always packed.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "formats/dds_writer.h"
#include "formats/readers.h"
#include "image/image_layer.h"
#include "image/pixel_format.h"
#include "platform/heap.h"
#include "z3az/d3dformat.h"

namespace z3az {
namespace {

constexpr uint32_t kMagic = 0x20534444;  // "DDS "
constexpr uint32_t kHeaderSize = 124;
constexpr size_t kDataOffset = 4 + kHeaderSize;
constexpr size_t kDx10Size = 20;
constexpr uint32_t kPaletteBytes = 256 * 4;

constexpr uint32_t FourCc(const char (&s)[5]) { return MAKEFOURCC(s[0], s[1], s[2], s[3]); }

uint32_t Le32(const uint8_t* p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// DX10 header: resource dimensions and the flag of a cube map.
constexpr uint32_t kDimensionTexture1D = 2;
constexpr uint32_t kDimensionTexture2D = 3;
constexpr uint32_t kDimensionTexture3D = 4;
constexpr uint32_t kMiscTextureCube = 0x4;

// The DXGI formats with a catalogued equivalent. Numbers are those of the
// DXGI_FORMAT enumeration.
struct DxgiRow {
    uint32_t dxgi;
    uint32_t format;
    uint32_t srgb;
};
const DxgiRow kDxgiFormats[] = {
    {2, D3DFMT_A32B32G32R32F, 0},   // R32G32B32A32_FLOAT
    {10, D3DFMT_A16B16G16R16F, 0},  // R16G16B16A16_FLOAT
    {11, D3DFMT_A16B16G16R16, 0},   // R16G16B16A16_UNORM
    {13, D3DFMT_Q16W16V16U16, 0},   // R16G16B16A16_SNORM
    {16, D3DFMT_G32R32F, 0},        // R32G32_FLOAT
    {24, D3DFMT_A2B10G10R10, 0},    // R10G10B10A2_UNORM: red in the low bits
    {28, D3DFMT_A8B8G8R8, 0},       // R8G8B8A8_UNORM
    {29, D3DFMT_A8B8G8R8, 1},       // R8G8B8A8_UNORM_SRGB
    {31, D3DFMT_Q8W8V8U8, 0},       // R8G8B8A8_SNORM
    {34, D3DFMT_G16R16F, 0},        // R16G16_FLOAT
    {35, D3DFMT_G16R16, 0},         // R16G16_UNORM
    {37, D3DFMT_V16U16, 0},         // R16G16_SNORM
    {41, D3DFMT_R32F, 0},           // R32_FLOAT
    {51, D3DFMT_V8U8, 0},           // R8G8_SNORM
    {54, D3DFMT_R16F, 0},           // R16_FLOAT
    {56, D3DFMT_L16, 0},            // R16_UNORM: one 16-bit channel, as luminance
    {61, D3DFMT_L8, 0},             // R8_UNORM: one 8-bit channel, as luminance
    {65, D3DFMT_A8, 0},             // A8_UNORM
    {71, D3DFMT_DXT1, 0},           // BC1_UNORM
    {72, D3DFMT_DXT1, 1},           // BC1_UNORM_SRGB
    {74, D3DFMT_DXT3, 0},           // BC2_UNORM
    {75, D3DFMT_DXT3, 1},           // BC2_UNORM_SRGB
    {77, D3DFMT_DXT5, 0},           // BC3_UNORM
    {78, D3DFMT_DXT5, 1},           // BC3_UNORM_SRGB
    {85, D3DFMT_R5G6B5, 0},         // B5G6R5_UNORM
    {86, D3DFMT_A1R5G5B5, 0},       // B5G5R5A1_UNORM
    {87, D3DFMT_A8R8G8B8, 0},       // B8G8R8A8_UNORM
    {88, D3DFMT_X8R8G8B8, 0},       // B8G8R8X8_UNORM
    {91, D3DFMT_A8R8G8B8, 1},       // B8G8R8A8_UNORM_SRGB
    {93, D3DFMT_X8R8G8B8, 1},       // B8G8R8X8_UNORM_SRGB
    {115, D3DFMT_A4R4G4B4, 0},      // B4G4R4A4_UNORM
};

// Names of the DXGI formats, for the message that refuses one.
const char* const kDxgiNames[] = {
    "UNKNOWN", "R32G32B32A32_TYPELESS", "R32G32B32A32_FLOAT", "R32G32B32A32_UINT", "R32G32B32A32_SINT",
    "R32G32B32_TYPELESS", "R32G32B32_FLOAT", "R32G32B32_UINT", "R32G32B32_SINT", "R16G16B16A16_TYPELESS",
    "R16G16B16A16_FLOAT", "R16G16B16A16_UNORM", "R16G16B16A16_UINT", "R16G16B16A16_SNORM",
    "R16G16B16A16_SINT", "R32G32_TYPELESS", "R32G32_FLOAT", "R32G32_UINT", "R32G32_SINT",
    "R32G8X24_TYPELESS", "D32_FLOAT_S8X24_UINT", "R32_FLOAT_X8X24_TYPELESS", "X32_TYPELESS_G8X24_UINT",
    "R10G10B10A2_TYPELESS", "R10G10B10A2_UNORM", "R10G10B10A2_UINT", "R11G11B10_FLOAT",
    "R8G8B8A8_TYPELESS", "R8G8B8A8_UNORM", "R8G8B8A8_UNORM_SRGB", "R8G8B8A8_UINT", "R8G8B8A8_SNORM",
    "R8G8B8A8_SINT", "R16G16_TYPELESS", "R16G16_FLOAT", "R16G16_UNORM", "R16G16_UINT", "R16G16_SNORM",
    "R16G16_SINT", "R32_TYPELESS", "D32_FLOAT", "R32_FLOAT", "R32_UINT", "R32_SINT", "R24G8_TYPELESS",
    "D24_UNORM_S8_UINT", "R24_UNORM_X8_TYPELESS", "X24_TYPELESS_G8_UINT", "R8G8_TYPELESS", "R8G8_UNORM",
    "R8G8_UINT", "R8G8_SNORM", "R8G8_SINT", "R16_TYPELESS", "R16_FLOAT", "D16_UNORM", "R16_UNORM",
    "R16_UINT", "R16_SNORM", "R16_SINT", "R8_TYPELESS", "R8_UNORM", "R8_UINT", "R8_SNORM", "R8_SINT",
    "A8_UNORM", "R1_UNORM", "R9G9B9E5_SHAREDEXP", "R8G8_B8G8_UNORM", "G8R8_G8B8_UNORM", "BC1_TYPELESS",
    "BC1_UNORM", "BC1_UNORM_SRGB", "BC2_TYPELESS", "BC2_UNORM", "BC2_UNORM_SRGB", "BC3_TYPELESS",
    "BC3_UNORM", "BC3_UNORM_SRGB", "BC4_TYPELESS", "BC4_UNORM", "BC4_SNORM", "BC5_TYPELESS", "BC5_UNORM",
    "BC5_SNORM", "B5G6R5_UNORM", "B5G5R5A1_UNORM", "B8G8R8A8_UNORM", "B8G8R8X8_UNORM",
    "R10G10B10_XR_BIAS_A2_UNORM", "B8G8R8A8_TYPELESS", "B8G8R8A8_UNORM_SRGB", "B8G8R8X8_TYPELESS",
    "B8G8R8X8_UNORM_SRGB", "BC6H_TYPELESS", "BC6H_UF16", "BC6H_SF16", "BC7_TYPELESS", "BC7_UNORM",
    "BC7_UNORM_SRGB", "AYUV", "Y410", "Y416", "NV12", "P010", "P016", "420_OPAQUE", "YUY2", "Y210", "Y216",
    "NV11", "AI44", "IA44", "P8", "A8P8", "B4G4R4A4_UNORM",
};
constexpr uint32_t kDxgiNameCount = sizeof kDxgiNames / sizeof kDxgiNames[0];

const char* DxgiName(uint32_t dxgi) {
    if (dxgi < kDxgiNameCount) return kDxgiNames[dxgi];
    switch (dxgi) {
        case 130: return "P208";
        case 131: return "V208";
        case 132: return "V408";
        case 189: return "SAMPLER_FEEDBACK_MIN_MIP_OPAQUE";
        case 190: return "SAMPLER_FEEDBACK_MIP_REGION_USED_OPAQUE";
        default: return nullptr;
    }
}

// The kind of pixel the pixel format flags name, one flag decisive; 0 when
// they name none.
uint32_t PixelClass(uint32_t flags, uint32_t rgbMasks) {
    const uint32_t order[] = {DDPF_PALETTEINDEXED8, DDPF_ZBUFFER, DDPF_BUMPDUDV, DDPF_BUMPLUMINANCE,
                              DDPF_LUMINANCE, DDPF_RGB, DDPF_ALPHA};
    for (uint32_t c : order)
        if (flags & c) return c;
    // Alpha-only files that say so with DDPF_ALPHAPIXELS alone.
    if ((flags & DDPF_ALPHAPIXELS) && rgbMasks == 0) return DDPF_ALPHA;
    return 0;
}

// The alpha mask that counts: only where the flags say there is alpha.
uint32_t AlphaMask(const DdsPixelFormat& pf, uint32_t pixelClass) {
    return (pf.flags & DDPF_ALPHAPIXELS) || pixelClass == DDPF_ALPHA ? pf.aBitMask : 0;
}

// The table row whose bit layout the header's pixel format describes.
uint32_t MatchMasks(const DdsPixelFormat& pf) {
    const uint32_t pixelClass = PixelClass(pf.flags, pf.rBitMask | pf.gBitMask | pf.bBitMask);
    if (!pixelClass) return 0;
    const uint32_t alpha = AlphaMask(pf, pixelClass);
    for (const DdsFormatRow* row = DdsFormatTable; row->format; ++row) {
        const DdsPixelFormat& r = row->pixelFormat;
        if (r.flags & DDPF_FOURCC) continue;
        const uint32_t rowClass = PixelClass(r.flags, r.rBitMask | r.gBitMask | r.bBitMask);
        if (rowClass != pixelClass || r.rgbBitCount != pf.rgbBitCount) continue;
        if (pixelClass == DDPF_PALETTEINDEXED8) return row->format;  // the bit count decides
        if (r.rBitMask == pf.rBitMask && r.gBitMask == pf.gBitMask && r.bBitMask == pf.bBitMask &&
            AlphaMask(r, rowClass) == alpha)
            return row->format;
    }
    return 0;
}

uint32_t MatchFourCc(uint32_t fourCC) {
    for (const DdsFormatRow* row = DdsFormatTable; row->format; ++row)
        if ((row->pixelFormat.flags & DDPF_FOURCC) && row->pixelFormat.fourCC == fourCC) return row->format;
    return 0;
}

// The FOURCC as text when it is four printable characters, else its number.
void DescribeFourCc(uint32_t fourCC, char (&out)[24]) {
    bool printable = true;
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = uint8_t(fourCC >> (8 * i));
        if (c < 0x20 || c > 0x7E) printable = false;
    }
    if (printable) {
        out[0] = '"';
        for (int i = 0; i < 4; ++i) out[1 + i] = char(fourCC >> (8 * i));
        out[5] = '"';
        out[6] = 0;
    } else {
        std::snprintf(out, sizeof out, "%u", fourCC);
    }
}

// Packed bytes of one row (of 4x4 blocks for DXT) and the number of rows of
// a level, as the writer stores them; false when the row overflows.
bool LevelBytes(uint32_t format, uint32_t width, uint32_t height, uint32_t depth, uint64_t* bytes) {
    uint64_t row, rows;
    switch (format) {
        case D3DFMT_DXT1:
        case D3DFMT_DXT2:
        case D3DFMT_DXT3:
        case D3DFMT_DXT4:
        case D3DFMT_DXT5:
            row = (uint64_t(width) + 3) / 4 * (format == D3DFMT_DXT1 ? 8 : 16);
            rows = (uint64_t(height) + 3) / 4;
            break;
        case D3DFMT_UYVY:
        case D3DFMT_YUY2:
        case D3DFMT_R8G8_B8G8:
        case D3DFMT_G8R8_G8B8:
            row = (uint64_t(width) + 1) / 2 * 4;
            rows = height;
            break;
        default:
            row = uint64_t(width) * (FindPixelFormat(format).bitsPerPixel / 8);
            rows = height;
            break;
    }
    // width < 2^32 and at most 16 bytes a pixel: row < 2^36, and the slice
    // and volume products are checked.
    uint64_t slice;
    if (__builtin_mul_overflow(row, rows, &slice) || __builtin_mul_overflow(slice, uint64_t(depth), bytes))
        return false;
    return true;
}

uint32_t Half(uint32_t size, uint32_t level) { return level >= 32 ? 1 : (size >> level ? size >> level : 1); }

const char* const kFaceNames[6] = {"+X", "-X", "+Y", "-Y", "+Z", "-Z"};

}  // namespace

HRESULT ReadDds(const uint8_t* data, size_t size, ReadContext& context, ImageLayer** image) {
    if (!image) return context.Fail(D3DERR_INVALIDCALL, "no place for the image");
    *image = nullptr;
    if (!data || size < 4 || Le32(data) != kMagic) return context.Fail(IMAGEERR_INVALIDDATA, "not a DDS file");
    if (size < kDataOffset)
        return context.Fail(IMAGEERR_INVALIDDATA, "truncated: the header needs %u bytes, the file has %zu",
                            unsigned(kDataOffset), size);
    const uint8_t* h = data + 4;
    if (Le32(h) != kHeaderSize)
        return context.Fail(IMAGEERR_INVALIDDATA, "header size %u, not 124", Le32(h));
    const uint32_t flags = Le32(h + 4);
    const uint32_t height = Le32(h + 8);
    const uint32_t width = Le32(h + 12);
    const uint32_t headerDepth = Le32(h + 20);
    const uint32_t mipMapCount = Le32(h + 24);
    DdsPixelFormat pf;
    pf.size = Le32(h + 72);
    pf.flags = Le32(h + 76);
    pf.fourCC = Le32(h + 80);
    pf.rgbBitCount = Le32(h + 84);
    pf.rBitMask = Le32(h + 88);
    pf.gBitMask = Le32(h + 92);
    pf.bBitMask = Le32(h + 96);
    pf.aBitMask = Le32(h + 100);
    const uint32_t caps = Le32(h + 104);
    const uint32_t caps2 = Le32(h + 108);
    context.ddsFlags = flags;
    context.ddsCaps = caps;
    context.ddsCaps2 = caps2;
    context.srgb = 0;

    if (width == 0 || height == 0)
        return context.Fail(IMAGEERR_INVALIDDATA, "empty image: %u x %u", width, height);

    size_t offset = kDataOffset;
    uint32_t format = 0;
    uint32_t faces = 1;
    uint32_t depth = 1;
    // A volume says so in dwCaps2 or by DDSD_DEPTH; dwDepth alone (some
    // programs write 1 there for any texture) does not make one.
    bool volume = (caps2 & DDSCAPS2_VOLUME) || (flags & DDSD_DEPTH);
    const bool dx10 = (pf.flags & DDPF_FOURCC) && pf.fourCC == FourCc("DX10");

    if (dx10) {
        if (size < kDataOffset + kDx10Size)
            return context.Fail(IMAGEERR_INVALIDDATA, "truncated: the DX10 header needs %zu bytes, the file has %zu",
                                kDataOffset + kDx10Size, size);
        const uint8_t* x = data + kDataOffset;
        const uint32_t dxgi = Le32(x);
        const uint32_t dimension = Le32(x + 4);
        const uint32_t misc = Le32(x + 8);
        const uint32_t arraySize = Le32(x + 12);
        offset += kDx10Size;
        if (arraySize > 1)
            return context.Fail(IMAGEERR_UNSUPPORTED, "texture array of %u textures: only single textures are read",
                                arraySize);
        if (dimension != kDimensionTexture1D && dimension != kDimensionTexture2D &&
            dimension != kDimensionTexture3D)
            return context.Fail(IMAGEERR_INVALIDDATA, "DX10 resource dimension %u is not a texture", dimension);
        for (const DxgiRow& row : kDxgiFormats)
            if (row.dxgi == dxgi) {
                format = row.format;
                context.srgb = row.srgb;
            }
        if (!format) {
            const char* name = DxgiName(dxgi);
            if (name)
                return context.Fail(IMAGEERR_UNSUPPORTED, "DXGI format %u (DXGI_FORMAT_%s) has no catalogued equivalent",
                                    dxgi, name);
            return context.Fail(IMAGEERR_UNSUPPORTED, "DXGI format %u is not a known DXGI format", dxgi);
        }
        volume = dimension == kDimensionTexture3D;
        if ((misc & kMiscTextureCube) && dimension == kDimensionTexture2D) faces = 6;
        if (volume && (misc & kMiscTextureCube))
            return context.Fail(IMAGEERR_INVALIDDATA, "a volume marked as a cube map");
    } else if (pf.flags & DDPF_FOURCC) {
        format = MatchFourCc(pf.fourCC);
        if (!format) {
            char text[24];
            DescribeFourCc(pf.fourCC, text);
            return context.Fail(IMAGEERR_UNSUPPORTED, "FOURCC %s names no format that is read", text);
        }
    } else {
        format = MatchMasks(pf);
        if (!format)
            return context.Fail(IMAGEERR_UNSUPPORTED,
                                "pixel format flags 0x%X, %u bits, masks R 0x%X G 0x%X B 0x%X A 0x%X match no format",
                                pf.flags, pf.rgbBitCount, pf.rBitMask, pf.gBitMask, pf.bBitMask, pf.aBitMask);
    }

    // Cube maps: only complete ones.
    if (!dx10 && (caps2 & DDSCAPS2_CUBEMAP)) {
        const uint32_t present = (caps2 & DDSCAPS2_CUBEMAP_ALLFACES) >> 10;
        if (present != 0x3F) {
            char names[32] = "";
            size_t used = 0;
            for (int f = 0; f < 6; ++f)
                if (present & (1u << f))
                    used += std::snprintf(names + used, sizeof names - used, "%s%s", used ? " " : "", kFaceNames[f]);
            return context.Fail(IMAGEERR_UNSUPPORTED, "cube map with faces %s only: all six are needed",
                                used ? names : "(none)");
        }
        faces = 6;
    }
    if (faces == 6 && volume) return context.Fail(IMAGEERR_INVALIDDATA, "a volume marked as a cube map");
    if (faces == 6 && width != height)
        return context.Fail(IMAGEERR_INVALIDDATA, "cube map of %u x %u: the faces of a cube map are square", width,
                            height);
    if (volume) depth = headerDepth ? headerDepth : 1;

    uint64_t pixels;
    if (__builtin_mul_overflow(uint64_t(width) * height, uint64_t(depth), &pixels) || pixels > context.maxPixels)
        return context.Fail(IMAGEERR_TOOLARGE, "%u x %u x %u pixels: more than the limit of %llu", width, height,
                            depth, static_cast<unsigned long long>(context.maxPixels));

    // Levels: the count when the header gives one, at most what the size allows.
    uint32_t levels = 1;
    if ((flags & DDSD_MIPMAPCOUNT) || (caps & DDSCAPS_MIPMAP)) levels = mipMapCount ? mipMapCount : 1;
    uint32_t largest = width > height ? width : height;
    if (depth > largest) largest = depth;
    uint32_t possible = 1;
    while (largest >>= 1) ++possible;
    if (levels > possible)
        return context.Fail(IMAGEERR_INVALIDDATA, "%u mip levels, but a %u x %u x %u texture has only %u", levels,
                            width, height, depth, possible);

    const bool palette = format == D3DFMT_P8 || format == D3DFMT_A8P8;
    const uint8_t* paletteBytes = nullptr;
    if (palette) {
        if (size - offset < kPaletteBytes)
            return context.Fail(IMAGEERR_INVALIDDATA, "truncated: the palette ends past the data");
        paletteBytes = data + offset;
        offset += kPaletteBytes;
    }

    // Every image must lie inside the data before anything is allocated.
    uint64_t needed = 0;
    for (uint32_t face = 0; face < faces; ++face)
        for (uint32_t level = 0; level < levels; ++level) {
            uint64_t bytes;
            if (!LevelBytes(format, Half(width, level), Half(height, level), Half(depth, level), &bytes) ||
                __builtin_add_overflow(needed, bytes, &needed) || needed > size - offset) {
                if (faces > 1)
                    return context.Fail(IMAGEERR_INVALIDDATA, "truncated: face %s level %u ends past the data",
                                        kFaceNames[face], level);
                return context.Fail(IMAGEERR_INVALIDDATA, "truncated: level %u of %u ends past the data", level,
                                    levels);
            }
        }

    ImageLayer* first = nullptr;
    ImageLayer* faceTail = nullptr;
    const uint8_t* source = data + offset;
    for (uint32_t face = 0; face < faces; ++face) {
        ImageLayer* levelTail = nullptr;
        for (uint32_t level = 0; level < levels; ++level) {
            const uint32_t w = Half(width, level), hgt = Half(height, level), d = Half(depth, level);
            ImageLayer* layer = NewReadLayer(format, w, hgt, d, palette);
            if (!layer) {
                Delete(first);
                return context.Fail(E_OUTOFMEMORY, "out of memory for a %u x %u x %u level", w, hgt, d);
            }
            if (!first) first = layer;
            if (levelTail) levelTail->nextLevel = layer;
            else if (faceTail) faceTail->nextFace = layer;
            if (!levelTail) faceTail = layer;
            levelTail = layer;
            const size_t bytes = size_t(layer->slicePitch) * d;
            std::memcpy(layer->bits, source, bytes);
            source += bytes;
            if (palette) std::memcpy(layer->palette, paletteBytes, kPaletteBytes);
        }
    }
    *image = first;
    return S_OK;
}

}  // namespace z3az
