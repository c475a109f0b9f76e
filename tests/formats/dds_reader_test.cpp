// Reading DDS files: every format of the writer's table with a mip chain, as
// a cube map and as a volume, through the saver and back; the labels and
// header variations of other programs; the DX10 header; textures made at
// test time by ImageMagick and NVIDIA's texture tools, loaded with the pixels
// OpenImageIO and ImageMagick decode; and a table of bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "formats/dds_writer.h"
#include "formats/readers.h"
#include "image/data_buffer.h"
#include "image/image_layer.h"
#include "image/pixel_format.h"
#include "platform/heap.h"
#include "save/image_saver.h"
#include "support/file_helpers.h"
#include "support/image_readers.h"
#include "z3az/convert.h"
#include "z3az/d3dformat.h"

namespace z3az {
namespace {

using Bytes = std::vector<uint8_t>;

// Header fields by their offset in the file (the magic comes first).
enum : size_t {
    kFlags = 8,
    kHeight = 12,
    kWidth = 16,
    kPitch = 20,
    kDepth = 24,
    kMipCount = 28,
    kPfFlags = 80,
    kFourCc = 84,
    kBitCount = 88,
    kRMask = 92,
    kGMask = 96,
    kBMask = 100,
    kAMask = 104,
    kCaps = 108,
    kCaps2 = 112,
    kData = 128,
};

// Reads a little-endian 32-bit value. The top byte is widened to uint32_t before its shift: a byte
// of 0x80 or more shifted left by 24 as an int would overflow, while the lower three shifts stay
// inside an int.
uint32_t Get32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// Writes v little-endian at offset at. An offset whose four bytes would pass the end records a
// test failure and leaves the bytes unchanged, so a wrong edit offset fails the test rather than
// writing outside the vector.
void Put32(Bytes& b, size_t at, uint32_t v) {
    if (at + 4 > b.size()) {
        ADD_FAILURE() << "edit at " << at << " past the end of " << b.size() << " bytes";
        return;
    }
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Scrambles a 32-bit value so that neighbouring inputs give unrelated bytes. Every pattern in this
// file comes from it, so the same seed always gives the same bytes.
uint32_t Mix(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    v ^= v >> 16;
    return v;
}

// Lets a unique_ptr free a whole layer chain with the library's Delete, so each test gives back
// what a read or MakeChain allocated.
struct LayerDeleter {
    void operator()(ImageLayer* l) const { Delete(l); }
};
using Chain = std::unique_ptr<ImageLayer, LayerDeleter>;

// What a read gave: the code, the chain and the context.
struct Read {
    // Stays E_FAIL until ReadBytes stores what ReadDds returned.
    HRESULT hr = E_FAIL;
    Chain chain;
    ReadContext context;
    // The reader writes its reason for a refusal here through context.message; the bad-input table
    // looks for a part of it.
    char message[256] = "";
};

// Reads from a heap block of exactly the file's size, so that a read past
// the end is caught by the sanitizer build.
std::unique_ptr<Read> ReadBytes(const Bytes& file, uint64_t maxPixels = DefaultMaxPixels) {
    // Read is heap-allocated and handed out by pointer because context.message points into this
    // same object; copying or moving a Read would leave the context pointing at the old buffer.
    auto r = std::make_unique<Read>();
    r->context.maxPixels = maxPixels;
    r->context.message = r->message;
    r->context.messageSize = sizeof r->message;
    // An empty file still gets a one-byte block, so ReadDds is always handed a real pointer
    // together with a size of 0.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[file.size() ? file.size() : 1]);
    if (!file.empty()) std::memcpy(exact.get(), file.data(), file.size());
    // Starts as a non-null sentinel, so that a reader that returns without setting its
    // out-parameter does not look the same as one that set it to null.
    ImageLayer* image = reinterpret_cast<ImageLayer*>(1);
    r->hr = ReadDds(exact.get(), file.size(), r->context, &image);
    r->chain.reset(image);
    return r;
}

// A chain of `faces` faces of `levels` levels each, level 0 of w x h x d
// pixels, made by the readers' own layer helper and filled with a pattern.
Chain MakeChain(uint32_t format, uint32_t w, uint32_t h, uint32_t d, uint32_t levels, uint32_t faces,
                uint32_t seed) {
    // Only the two palette formats get a palette allocated and filled, so CompareChains can check
    // both that a palette is there and what it holds.
    const bool palette = format == D3DFMT_P8 || format == D3DFMT_A8P8;
    ImageLayer* first = nullptr;
    ImageLayer* faceTail = nullptr;
    // Faces are linked by nextFace from each face's level 0, and each face's levels by nextLevel.
    // With 2 faces of 2 levels, the result is F0L0 with nextLevel F0L1 and nextFace F1L0, and F1L0
    // has nextLevel F1L1.
    for (uint32_t f = 0; f < faces; ++f) {
        ImageLayer* levelTail = nullptr;
        for (uint32_t l = 0; l < levels; ++l) {
            // Each level halves every side and stops at 1. The volume shape 6x4x5 gives 6x4x5,
            // then 3x2x2, then 1x1x1.
            ImageLayer* layer = NewReadLayer(format, std::max(1u, w >> l), std::max(1u, h >> l),
                                             std::max(1u, d >> l), palette);
            if (!layer) {
                // Hands back everything linked so far through first, and returns null so that the
                // caller's ASSERT_TRUE(chain) fails.
                Delete(first);
                return nullptr;
            }
            uint8_t* bits = static_cast<uint8_t*>(layer->bits);
            // Fills slicePitch times depth bytes, so any row or slice padding gets pattern bytes
            // too, and CompareChains can memcmp the same span.
            const size_t n = size_t(layer->slicePitch) * layer->depth;
            // The seed is spread by face and by level, so faces and levels of one chain hold
            // different bytes and a read that swaps them gets caught.
            for (size_t i = 0; i < n; ++i) bits[i] = static_cast<uint8_t>(Mix(seed + f * 7919 + l * 104729 + uint32_t(i)));
            if (palette)
                for (int i = 0; i < 256; ++i)
                    layer->palette[i] = {uint8_t(Mix(seed + i)), uint8_t(i), uint8_t(255 - i), uint8_t(Mix(i))};
            // The first layer made is face 0, level 0, and it heads the whole chain.
            if (!first) first = layer;
            // Level 0 of a face after the first hangs off level 0 of the face before it. Any later
            // level hangs off the level made just before it.
            if (levelTail) levelTail->nextLevel = layer;
            else if (faceTail) faceTail->nextFace = layer;
            // faceTail always names level 0 of the newest face, and nextFace links are made only
            // from there.
            if (!levelTail) faceTail = layer;
            levelTail = layer;
        }
    }
    return Chain(first);
}

Bytes SaveToMemory(ImageLayer& chain, HRESULT* hr) {
    // Stays null when the save makes no buffer. Then the returned bytes are empty, and the caller
    // learns why from *hr.
    IDataBuffer* buffer = nullptr;
    *hr = ImageSaver::Save(chain, &buffer, ImageFileDds, Memory);
    Bytes bytes;
    if (buffer) {
        const uint8_t* p = static_cast<const uint8_t*>(buffer->GetPointer());
        bytes.assign(p, p + buffer->GetSize());
        // The bytes were copied into the vector before this Release, so the result does not depend
        // on the buffer.
        buffer->Release();
    }
    return bytes;
}

// Empty when the chains hold the same format, layout, bytes and palettes.
std::string CompareChains(const ImageLayer* want, const ImageLayer* got) {
    uint32_t face = 0;
    // Walks faces and, inside each face, levels in lockstep. It stops at the first difference and
    // says where it is, such as "face 2 level 1: bytes".
    for (; want && got; want = want->nextFace, got = got->nextFace, ++face) {
        const ImageLayer* w = want;
        const ImageLayer* g = got;
        uint32_t level = 0;
        for (; w && g; w = w->nextLevel, g = g->nextLevel, ++level) {
            std::ostringstream where;
            where << "face " << face << " level " << level << ": ";
            if (g->format != w->format) return where.str() + "format " + std::to_string(g->format);
            if (g->width != w->width || g->height != w->height || g->depth != w->depth)
                return where.str() + "size " + std::to_string(g->width) + "x" + std::to_string(g->height) + "x" +
                       std::to_string(g->depth);
            if (g->rowPitch != w->rowPitch || g->slicePitch != w->slicePitch) return where.str() + "pitches";
            // Pitches were found equal on the line above, so slicePitch times depth spans the same
            // bytes in both layers, padding included.
            if (std::memcmp(g->bits, w->bits, size_t(w->slicePitch) * w->depth) != 0) return where.str() + "bytes";
            if (bool(g->palette) != bool(w->palette)) return where.str() + "palette presence";
            // 1024 bytes is 256 palette entries of four bytes each, the size MakeChain fills.
            if (w->palette && std::memcmp(g->palette, w->palette, 1024) != 0) return where.str() + "palette";
        }
        // One chain still had a level left after the other ran out, in this face.
        if (w || g) return "face " + std::to_string(face) + ": level count";
    }
    // Same check for faces: one chain has more faces than the other.
    if (want || got) return "face count";
    return "";
}

std::string FormatName(uint32_t format) {
    static const struct {
        uint32_t format;
        const char* name;
    } kNames[] = {
        {D3DFMT_R8G8B8, "R8G8B8"}, {D3DFMT_A8R8G8B8, "A8R8G8B8"}, {D3DFMT_X8R8G8B8, "X8R8G8B8"},
        {D3DFMT_R5G6B5, "R5G6B5"}, {D3DFMT_X1R5G5B5, "X1R5G5B5"}, {D3DFMT_A1R5G5B5, "A1R5G5B5"},
        {D3DFMT_A4R4G4B4, "A4R4G4B4"}, {D3DFMT_R3G3B2, "R3G3B2"}, {D3DFMT_A8, "A8"},
        {D3DFMT_A8R3G3B2, "A8R3G3B2"}, {D3DFMT_X4R4G4B4, "X4R4G4B4"}, {D3DFMT_A2B10G10R10, "A2B10G10R10"},
        {D3DFMT_A8B8G8R8, "A8B8G8R8"}, {D3DFMT_X8B8G8R8, "X8B8G8R8"}, {D3DFMT_G16R16, "G16R16"},
        {D3DFMT_A2R10G10B10, "A2R10G10B10"}, {D3DFMT_A8P8, "A8P8"}, {D3DFMT_P8, "P8"}, {D3DFMT_L8, "L8"},
        {D3DFMT_A8L8, "A8L8"}, {D3DFMT_A4L4, "A4L4"}, {D3DFMT_L16, "L16"}, {D3DFMT_V8U8, "V8U8"},
        {D3DFMT_L6V5U5, "L6V5U5"}, {D3DFMT_X8L8V8U8, "X8L8V8U8"}, {D3DFMT_Q8W8V8U8, "Q8W8V8U8"},
        {D3DFMT_V16U16, "V16U16"}, {D3DFMT_A2W10V10U10, "A2W10V10U10"}, {D3DFMT_UYVY, "UYVY"},
        {D3DFMT_R8G8_B8G8, "R8G8_B8G8"}, {D3DFMT_YUY2, "YUY2"}, {D3DFMT_G8R8_G8B8, "G8R8_G8B8"},
        {D3DFMT_DXT1, "DXT1"}, {D3DFMT_DXT2, "DXT2"}, {D3DFMT_DXT3, "DXT3"}, {D3DFMT_DXT4, "DXT4"},
        {D3DFMT_DXT5, "DXT5"}, {D3DFMT_D16_LOCKABLE, "D16_LOCKABLE"}, {D3DFMT_D32F_LOCKABLE, "D32F_LOCKABLE"},
        {D3DFMT_A16B16G16R16, "A16B16G16R16"}, {D3DFMT_Q16W16V16U16, "Q16W16V16U16"}, {D3DFMT_R16F, "R16F"},
        {D3DFMT_G16R16F, "G16R16F"}, {D3DFMT_A16B16G16R16F, "A16B16G16R16F"}, {D3DFMT_R32F, "R32F"},
        {D3DFMT_G32R32F, "G32R32F"}, {D3DFMT_A32B32G32R32F, "A32B32G32R32F"}, {D3DFMT_CxV8U8, "CxV8U8"},
    };
    for (const auto& n : kNames)
        if (n.format == format) return n.name;
    // Formats missing from the list print as their decimal number.
    return std::to_string(format);
}

// ---------------------------------------------------------------------------
// Round trip of every format of the writer's table

struct Shape {
    const char* name;
    uint32_t width, height, depth, levels, faces;
    // Compared with the ddsCaps2 the reader reports. A plain chain must report 0.
    uint32_t caps2;  // what the header must say
};
// The cube is square with six faces, as a cube must be. The volume has one face and a depth that
// halves with the other sides.
const Shape kShapes[] = {
    {"chain", 7, 5, 1, 3, 1, 0},
    {"cube", 4, 4, 1, 3, 6, 0xFE00},
    {"volume", 6, 4, 5, 3, 1, 0x200000},  // 6x4x5, 3x2x2, 1x1x1
};

TEST(DdsReaderTest, EveryFormatOfTheTableAsChainCubeAndVolumeReadsBackUnchanged) {
    std::cout << "format | chain | cube | volume\n";
    size_t formats = 0;
    // The writer's table ends at the first row whose format is 0. formats counts the rows and also
    // seeds each format's pattern, so no two formats get the same bytes.
    for (const DdsFormatRow* row = DdsFormatTable; row->format; ++row, ++formats) {
        const std::string name = FormatName(row->format);
        std::string line = name;
        for (const Shape& s : kShapes) {
            SCOPED_TRACE(name + " " + s.name);
            Chain chain = MakeChain(row->format, s.width, s.height, s.depth, s.levels, s.faces, uint32_t(formats));
            ASSERT_TRUE(chain);
            HRESULT saved;
            const Bytes file = SaveToMemory(*chain, &saved);
            ASSERT_EQ(S_OK, saved);
            // Checked so that the saved file really holds the table's format and the round trip
            // tests that format, not one the saver picked instead.
            ASSERT_EQ(row->format, chain->format) << "the saver converted the chain";
            const auto read = ReadBytes(file);
            ASSERT_EQ(S_OK, read->hr) << read->message;
            const std::string difference = CompareChains(chain.get(), read->chain.get());
            EXPECT_EQ("", difference);
            // The reader passes on the header's flags and caps words exactly as they sit in the
            // file.
            EXPECT_EQ(Get32(file, kFlags), read->context.ddsFlags);
            EXPECT_EQ(Get32(file, kCaps), read->context.ddsCaps);
            EXPECT_EQ(s.caps2, read->context.ddsCaps2);
            // A file without the DX10 header has no sRGB flag to report.
            EXPECT_EQ(0u, read->context.srgb);
            // One cell of the printed table: "same", or the first difference that CompareChains
            // found.
            line += std::string(" | ") + (difference.empty() ? "same" : difference);
        }
        std::cout << line << "\n";
    }
    // Fails when the writer's table gains or loses a row without this test being looked at again.
    EXPECT_EQ(48u, formats);
}

// ---------------------------------------------------------------------------
// Labels and header fields of other programs

// A 3-level A8R8G8B8 file and a 3-level DXT1 file of the writer, edited as
// other programs write them: each must read as the unedited file does.
TEST(DdsReaderTest, UsualHeaderVariationsReadAsTheWritersFile) {
    // Each edit rewrites header fields in place, with the same pixels behind them. The reader must
    // give the chain that was saved.
    struct Edit {
        const char* name;
        void (*apply)(Bytes&);
    } edits[] = {
        {"pitch flag with a wrong pitch", [](Bytes& b) { Put32(b, kFlags, Get32(b, kFlags) | DDSD_PITCH); Put32(b, kPitch, 12345); }},
        {"linear size flag with 0", [](Bytes& b) { Put32(b, kFlags, Get32(b, kFlags) | DDSD_LINEARSIZE); Put32(b, kPitch, 0); }},
        {"pitch without its flag", [](Bytes& b) { Put32(b, kPitch, 0xFFFFFFFF); }},
        {"no DDSCAPS_COMPLEX", [](Bytes& b) { Put32(b, kCaps, Get32(b, kCaps) & ~DDSCAPS_COMPLEX); }},
        {"no DDSCAPS_MIPMAP", [](Bytes& b) { Put32(b, kCaps, Get32(b, kCaps) & ~(DDSCAPS_MIPMAP | DDSCAPS_COMPLEX)); }},
        {"count by caps only", [](Bytes& b) { Put32(b, kFlags, Get32(b, kFlags) & ~DDSD_MIPMAPCOUNT); }},
        {"depth 1 with its flag", [](Bytes& b) { Put32(b, kFlags, Get32(b, kFlags) | DDSD_DEPTH); Put32(b, kDepth, 1); }},
        {"pixel format size 0", [](Bytes& b) { Put32(b, 76, 0); }},
    };
    // One uncompressed format, sized by pitch, and one block-compressed format, sized by linear
    // size, so each pitch edit meets both kinds of size field.
    for (uint32_t format : {uint32_t{D3DFMT_A8R8G8B8}, uint32_t{D3DFMT_DXT1}}) {
        Chain chain = MakeChain(format, 8, 8, 1, 3, 1, 5);
        HRESULT saved;
        const Bytes file = SaveToMemory(*chain, &saved);
        ASSERT_EQ(S_OK, saved);
        for (const Edit& e : edits) {
            SCOPED_TRACE(FormatName(format) + ": " + e.name);
            Bytes edited = file;
            e.apply(edited);
            const auto read = ReadBytes(edited);
            ASSERT_EQ(S_OK, read->hr) << read->message;
            EXPECT_EQ("", CompareChains(chain.get(), read->chain.get()));
            // The reported flags are those of the edited file. The reader hands back what the
            // header says even when it reads the pixels the same way.
            EXPECT_EQ(Get32(edited, kFlags), read->context.ddsFlags);
        }
        // A single level with DDSCAPS_COMPLEX and a mip count of 1 (or 0) is one level.
        for (uint32_t count : {0u, 1u}) {
            // A one-level file edited to claim a mip chain with a count of 0 or 1 must still give
            // exactly one level. CompareChains would report "level count" if a second level were
            // read.
            Chain one = MakeChain(format, 8, 8, 1, 1, 1, 9);
            Bytes single = SaveToMemory(*one, &saved);
            Put32(single, kFlags, Get32(single, kFlags) | DDSD_MIPMAPCOUNT);
            Put32(single, kMipCount, count);
            Put32(single, kCaps, Get32(single, kCaps) | DDSCAPS_COMPLEX | DDSCAPS_MIPMAP);
            const auto read = ReadBytes(single);
            ASSERT_EQ(S_OK, read->hr) << read->message;
            EXPECT_EQ("", CompareChains(one.get(), read->chain.get()));
        }
    }
}

// Pixel formats labelled otherwise than the writer labels them, as other
// programs do: the same layout reads as the same format.
TEST(DdsReaderTest, OtherLabelsOfTheSameLayout) {
    struct Case {
        const char* name;
        // The chain is saved in this format, then its pixel format fields are overwritten with the
        // ones that follow.
        uint32_t written;  // the format the writer labels
        uint32_t pfFlags, bitCount, r, g, b, a;
        uint32_t expected;
    } cases[] = {
        {"alpha flag without an alpha mask", D3DFMT_X8R8G8B8, DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF0000, 0xFF00, 0xFF, 0, D3DFMT_X8R8G8B8},
        {"alpha mask without the alpha flag", D3DFMT_A8R8G8B8, DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, D3DFMT_X8R8G8B8},
        {"alpha-only by DDPF_ALPHAPIXELS", D3DFMT_A8, DDPF_ALPHAPIXELS, 8, 0, 0, 0, 0xFF, D3DFMT_A8},
        {"5:5:5 with an alpha bit", D3DFMT_A1R5G5B5, DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, D3DFMT_A1R5G5B5},
        {"the other 10-bit masks", D3DFMT_A2B10G10R10, DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, D3DFMT_A2R10G10B10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain = MakeChain(c.written, 5, 3, 1, 1, 1, 77);
        HRESULT saved;
        Bytes file = SaveToMemory(*chain, &saved);
        ASSERT_EQ(S_OK, saved);
        Put32(file, kPfFlags, c.pfFlags);
        Put32(file, kBitCount, c.bitCount);
        Put32(file, kRMask, c.r);
        Put32(file, kGMask, c.g);
        Put32(file, kBMask, c.b);
        Put32(file, kAMask, c.a);
        const auto read = ReadBytes(file);
        ASSERT_EQ(S_OK, read->hr) << read->message;
        EXPECT_EQ(c.expected, read->chain->format);
        // Only level 0 exists (one level of 5x3), so one slicePitch covers all the pixel bytes.
        EXPECT_EQ(0, std::memcmp(chain->bits, read->chain->bits, chain->slicePitch));
    }
}

// ---------------------------------------------------------------------------
// The DX10 extended header

// A file with the DX10 header: w x h (x depth), `faces` faces of one level,
// the pixel bytes given.
Bytes Dx10File(uint32_t dxgi, uint32_t w, uint32_t h, uint32_t dimension, uint32_t misc, uint32_t arraySize,
               uint32_t depth, const Bytes& pixels) {
    // Header, then the 20-byte extended header at kData, then the pixels.
    Bytes b(kData + 20, 0);
    // The magic at offset 0, the header size 124 at offset 4. The bad-input table edits both of
    // these fields.
    Put32(b, 0, 0x20534444);
    Put32(b, 4, 124);
    // No mip count is written, so every file made here holds one level per face.
    Put32(b, kFlags, 0x1007 | (depth > 1 ? DDSD_DEPTH : 0));
    Put32(b, kHeight, h);
    Put32(b, kWidth, w);
    // Depth stays 0 unless it is above 1, and DDSD_DEPTH is set only then.
    Put32(b, kDepth, depth > 1 ? depth : 0);
    // The pixel-format size at offset 76, here 32.
    Put32(b, 76, 32);
    Put32(b, kPfFlags, DDPF_FOURCC);
    Put32(b, kFourCc, MAKEFOURCC('D', 'X', '1', '0'));
    Put32(b, kCaps, DDSCAPS_TEXTURE);
    // Extended header: the DXGI format number, the resource dimension, the misc flags and the
    // array size, each four bytes.
    Put32(b, kData, dxgi);
    Put32(b, kData + 4, dimension);
    Put32(b, kData + 8, misc);
    Put32(b, kData + 12, arraySize);
    if (!pixels.empty()) {
        b.resize(kData + 20 + pixels.size());
        std::memcpy(b.data() + kData + 20, pixels.data(), pixels.size());
    }
    return b;
}

// The same pattern Mix gives MakeChain, but as free bytes for files built by hand.
Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(Mix(seed + uint32_t(i)));
    return b;
}

TEST(DdsReaderTest, Dx10FormatsWithACataloguedEquivalent) {
    struct Case {
        uint32_t dxgi;
        const char* name;
        uint32_t format;
        uint32_t srgb;
    } cases[] = {
        {87, "B8G8R8A8_UNORM", D3DFMT_A8R8G8B8, 0},      {91, "B8G8R8A8_UNORM_SRGB", D3DFMT_A8R8G8B8, 1},
        {88, "B8G8R8X8_UNORM", D3DFMT_X8R8G8B8, 0},      {93, "B8G8R8X8_UNORM_SRGB", D3DFMT_X8R8G8B8, 1},
        {28, "R8G8B8A8_UNORM", D3DFMT_A8B8G8R8, 0},      {29, "R8G8B8A8_UNORM_SRGB", D3DFMT_A8B8G8R8, 1},
        {24, "R10G10B10A2_UNORM", D3DFMT_A2B10G10R10, 0}, {85, "B5G6R5_UNORM", D3DFMT_R5G6B5, 0},
        {86, "B5G5R5A1_UNORM", D3DFMT_A1R5G5B5, 0},      {11, "R16G16B16A16_UNORM", D3DFMT_A16B16G16R16, 0},
        {13, "R16G16B16A16_SNORM", D3DFMT_Q16W16V16U16, 0}, {10, "R16G16B16A16_FLOAT", D3DFMT_A16B16G16R16F, 0},
        {2, "R32G32B32A32_FLOAT", D3DFMT_A32B32G32R32F, 0}, {35, "R16G16_UNORM", D3DFMT_G16R16, 0},
        {34, "R16G16_FLOAT", D3DFMT_G16R16F, 0},         {16, "R32G32_FLOAT", D3DFMT_G32R32F, 0},
        {54, "R16_FLOAT", D3DFMT_R16F, 0},               {41, "R32_FLOAT", D3DFMT_R32F, 0},
        {61, "R8_UNORM", D3DFMT_L8, 0},                  {65, "A8_UNORM", D3DFMT_A8, 0},
        {51, "R8G8_SNORM", D3DFMT_V8U8, 0},              {31, "R8G8B8A8_SNORM", D3DFMT_Q8W8V8U8, 0},
        {71, "BC1_UNORM", D3DFMT_DXT1, 0},               {72, "BC1_UNORM_SRGB", D3DFMT_DXT1, 1},
        {74, "BC2_UNORM", D3DFMT_DXT3, 0},               {75, "BC2_UNORM_SRGB", D3DFMT_DXT3, 1},
        {77, "BC3_UNORM", D3DFMT_DXT5, 0},               {78, "BC3_UNORM_SRGB", D3DFMT_DXT5, 1},
    };
    // Odd sides check that row pitch and size are rounded the way the reader rounds them. For a
    // DXT format, 6x5 takes 2x2 blocks.
    const uint32_t w = 6, h = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t rowPitch, slicePitch, total;
        // StoredLevelPitches gives the size a level of this format takes in the file, so the
        // pattern is exactly one level long and nothing follows it.
        ASSERT_TRUE(StoredLevelPitches(c.format, w, h, 1, &rowPitch, &slicePitch, &total));
        const Bytes pixels = Pattern(total, c.dxgi);
        // Dimension 3 with no misc flags, one array element and depth 1: a single plain texture.
        const auto read = ReadBytes(Dx10File(c.dxgi, w, h, 3, 0, 1, 1, pixels));
        ASSERT_EQ(S_OK, read->hr) << read->message;
        ASSERT_EQ(c.format, read->chain->format);
        EXPECT_EQ(c.srgb, read->context.srgb);
        EXPECT_EQ(w, read->chain->width);
        EXPECT_EQ(h, read->chain->height);
        EXPECT_EQ(rowPitch, read->chain->rowPitch);
        EXPECT_EQ(nullptr, read->chain->nextLevel);
        EXPECT_EQ(0, std::memcmp(pixels.data(), read->chain->bits, total));
    }

    // A cube map (all six faces, one level each) and a volume.
    {
        // Six faces of 4x4 four-byte pixels: 64 bytes a face, 384 in all, stored face after face.
        const Bytes pixels = Pattern(6 * 4 * 4 * 4, 3);
        // Misc flag 0x4 makes this a cube map. Each face must get its own 64 bytes, in file order.
        const auto read = ReadBytes(Dx10File(87, 4, 4, 3, 0x4, 1, 1, pixels));
        ASSERT_EQ(S_OK, read->hr) << read->message;
        size_t faces = 0;
        for (const ImageLayer* f = read->chain.get(); f; f = f->nextFace, ++faces)
            EXPECT_EQ(0, std::memcmp(pixels.data() + faces * 64, f->bits, 64));
        EXPECT_EQ(6u, faces);
    }
    {
        // 3x2 with depth 3 at four bytes a pixel is 72 bytes. Dimension 4 with depth 3 makes it a
        // volume.
        const Bytes pixels = Pattern(3 * 2 * 3 * 4, 4);
        const auto read = ReadBytes(Dx10File(28, 3, 2, 4, 0, 1, 3, pixels));
        ASSERT_EQ(S_OK, read->hr) << read->message;
        EXPECT_EQ(3u, read->chain->depth);
        EXPECT_EQ(0, std::memcmp(pixels.data(), read->chain->bits, pixels.size()));
    }
}

// ---------------------------------------------------------------------------
// Bad input

struct BadCase {
    const char* name;
    HRESULT code;
    const char* message;  // a part the reason must contain
    Bytes file;
    // A limit lower than the file's pixel count turns a good file into a too-large one, and
    // UINT64_MAX lifts the limit to reach checks that come after it.
    uint64_t maxPixels = DefaultMaxPixels;
};

Bytes WriterFile(uint32_t format, uint32_t w, uint32_t h, uint32_t d, uint32_t levels, uint32_t faces) {
    // The save's result is not checked here. These files only serve as starting points for the
    // edits below.
    Chain chain = MakeChain(format, w, h, d, levels, faces, 1);
    HRESULT hr;
    return SaveToMemory(*chain, &hr);
}

// Edited and Cut take their bytes by value, so each case changes a copy and the shared files stay
// unedited.
Bytes Edited(Bytes b, size_t at, uint32_t value) {
    Put32(b, at, value);
    return b;
}
Bytes Cut(Bytes b, size_t remove) {
    b.resize(b.size() - remove);
    return b;
}

TEST(DdsReaderTest, BadInputIsRefusedWithACodeAndAReason) {
    // Level 0 is 8x6. It allows 4 levels at most (8x6, 4x3, 2x1, 1x1), but only 3 are stored.
    const Bytes chain = WriterFile(D3DFMT_A8R8G8B8, 8, 6, 1, 3, 1);   // 192 + 48 + 12 bytes of pixels
    // DXT5 at 8x8 takes 2x2 blocks of 16 bytes, 64 bytes, and at 4x4 one block of 16, so 80 bytes
    // a face.
    const Bytes cube = WriterFile(D3DFMT_DXT5, 8, 8, 1, 2, 6);        // 64 + 16 bytes a face
    // R5G6B5 at two bytes a pixel: 128 bytes at 4x4x4, 16 at 2x2x2, 2 at 1x1x1.
    const Bytes volume = WriterFile(D3DFMT_R5G6B5, 4, 4, 4, 3, 1);
    const Bytes palette = WriterFile(D3DFMT_P8, 4, 4, 1, 1, 1);
    // Format 77 with one 16-byte block: a 4x4 BC3 texture, as the table above lists 77.
    const Bytes dx10 = Dx10File(77, 4, 4, 3, 0, 1, 1, Pattern(16, 1));
    // The reason expected for these cube bits names the faces +X -X +Z only.
    Bytes cubeFaces = Edited(cube, kCaps2, 0x200 | 0x400 | 0x800 | 0x4000);
    // Both sides at their largest. The cube bits are then cleared and the count set to one level,
    // so only the size is at issue.
    Bytes hugeDxt = Edited(Edited(cube, kWidth, 0xFFFFFFFF), kHeight, 0xFFFFFFFF);
    Put32(hugeDxt, kCaps2, 0);
    Put32(hugeDxt, kMipCount, 1);
    // 0x10000 on every side is 2^48 pixels, a single level.
    Bytes hugeVolume = Edited(Edited(Edited(volume, kWidth, 0x10000), kHeight, 0x10000), kDepth, 0x10000);
    Put32(hugeVolume, kMipCount, 1);
    // The A8R8G8B8 file relabelled at 24 bits with red and blue masks swapped, a layout the reader
    // has no format for.
    Bytes unknownMasks = Edited(chain, kRMask, 0xFF);
    Put32(unknownMasks, kBMask, 0xFF0000);
    Put32(unknownMasks, kBitCount, 24);

    // Each case gives the code, a part of the reason, the file and, if needed, a pixel limit.
    // ReadBytes puts each file in a block of exactly its size.
    const std::vector<BadCase> cases = {
        {"empty", IMAGEERR_INVALIDDATA, "not a DDS", {}},
        {"other magic", IMAGEERR_INVALIDDATA, "not a DDS", Edited(chain, 0, 0x20534445)},
        {"header cut short", IMAGEERR_INVALIDDATA, "header", Bytes(chain.begin(), chain.begin() + 100)},
        {"header size 123", IMAGEERR_INVALIDDATA, "header size", Edited(chain, 4, 123)},
        {"width 0", IMAGEERR_INVALIDDATA, "empty", Edited(chain, kWidth, 0)},
        {"last level one byte short", IMAGEERR_INVALIDDATA, "level 2", Cut(chain, 1)},
        {"first level cut", IMAGEERR_INVALIDDATA, "level 0", Cut(chain, 200)},
        {"last face one byte short", IMAGEERR_INVALIDDATA, "face -Z level 1", Cut(cube, 1)},
        {"faces cut", IMAGEERR_INVALIDDATA, "face +Y level 0", Cut(cube, 4 * 80 - 1)},
        {"volume cut", IMAGEERR_INVALIDDATA, "level 1", Cut(volume, 3)},
        {"palette cut", IMAGEERR_INVALIDDATA, "palette", Bytes(palette.begin(), palette.begin() + kData + 1000)},
        {"mip count 0xFFFFFFFF", IMAGEERR_INVALIDDATA, "mip levels", Edited(chain, kMipCount, 0xFFFFFFFF)},
        {"mip count one too many", IMAGEERR_INVALIDDATA, "has only 4", Edited(chain, kMipCount, 5)},
        {"more levels than the data", IMAGEERR_INVALIDDATA, "level 3", Edited(chain, kMipCount, 4)},
        {"over the pixel limit", IMAGEERR_TOOLARGE, "limit", chain, 47},
        {"largest width and height", IMAGEERR_TOOLARGE, "limit", hugeDxt},
        {"sizes that overflow", IMAGEERR_INVALIDDATA, "truncated", hugeDxt, UINT64_MAX},
        {"volume over the limit", IMAGEERR_TOOLARGE, "limit", hugeVolume},
        {"volume of 2^48 pixels", IMAGEERR_INVALIDDATA, "truncated", hugeVolume, UINT64_MAX},
        {"masks matching no format", IMAGEERR_UNSUPPORTED, "match no format", unknownMasks},
        {"no pixel kind", IMAGEERR_UNSUPPORTED, "match no format", Edited(chain, kPfFlags, 0)},
        {"unknown FOURCC", IMAGEERR_UNSUPPORTED, "\"ATI2\"", Edited(cube, kFourCc, MAKEFOURCC('A', 'T', 'I', '2'))},
        {"unknown format code", IMAGEERR_UNSUPPORTED, "FOURCC 77", Edited(cube, kFourCc, 77)},
        {"cube with three faces", IMAGEERR_UNSUPPORTED, "+X -X +Z only", cubeFaces},
        {"cube without faces", IMAGEERR_UNSUPPORTED, "(none)", Edited(cube, kCaps2, 0x200)},
        {"cube of 7 x 8", IMAGEERR_INVALIDDATA, "square", Edited(cube, kWidth, 7)},
        {"cube marked as a volume", IMAGEERR_INVALIDDATA, "volume marked as a cube", Edited(cube, kCaps2, 0xFE00 | 0x200000)},
        {"DX10 cube of 4 x 3", IMAGEERR_INVALIDDATA, "square", Edited(Edited(dx10, kData + 8, 0x4), kHeight, 3)},
        {"DX10 header cut short", IMAGEERR_INVALIDDATA, "DX10", Bytes(dx10.begin(), dx10.begin() + kData + 12)},
        {"DX10 texture array", IMAGEERR_UNSUPPORTED, "array", Edited(dx10, kData + 12, 2)},
        {"DX10 BC7", IMAGEERR_UNSUPPORTED, "DXGI_FORMAT_BC7_UNORM", Edited(dx10, kData, 98)},
        {"DX10 R11G11B10", IMAGEERR_UNSUPPORTED, "DXGI_FORMAT_R11G11B10_FLOAT", Edited(dx10, kData, 26)},
        {"DX10 unknown number", IMAGEERR_UNSUPPORTED, "999", Edited(dx10, kData, 999)},
        {"DX10 buffer resource", IMAGEERR_INVALIDDATA, "dimension", Edited(dx10, kData + 4, 1)},
        {"DX10 data cut", IMAGEERR_INVALIDDATA, "truncated", Cut(dx10, 1)},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = ReadBytes(c.file, c.maxPixels);
        EXPECT_EQ(c.code, read->hr);
        EXPECT_EQ(nullptr, read->chain.get());
        // The part of the reason is matched as a substring, so wording around it can change.
        EXPECT_NE(nullptr, std::strstr(read->message, c.message)) << read->message;
    }
}

// Every prefix of a cube map with levels and of a palette chain is refused
// as truncated, and nothing is read past the end (checked by the sanitizer
// build: each prefix sits in a block of its exact size).
TEST(DdsReaderTest, EveryTruncationIsRefused) {
    // A block-compressed cube with levels, a palette chain with levels, and a volume with levels,
    // so that a cut can land in each kind of data.
    for (const Bytes& file : {WriterFile(D3DFMT_DXT1, 8, 8, 1, 3, 6), WriterFile(D3DFMT_A8P8, 4, 2, 1, 2, 1),
                              WriterFile(D3DFMT_L16, 4, 4, 3, 2, 1)}) {
        // The whole file must read first. Otherwise the refusals below would prove nothing about
        // truncation.
        ASSERT_EQ(S_OK, ReadBytes(file)->hr);
        // Every strict prefix, from 0 bytes up to one byte short of the file.
        for (size_t n = 0; n < file.size(); ++n) {
            const auto read = ReadBytes(Bytes(file.begin(), file.begin() + n));
            EXPECT_EQ(IMAGEERR_INVALIDDATA, read->hr) << n;
            EXPECT_EQ(nullptr, read->chain.get());
        }
    }
}

// An allocation failing anywhere in the read gives E_OUTOFMEMORY and no
// image, and nothing leaks (the sanitizer build checks).
TEST(DdsReaderTest, AllocationFailureAtEveryPoint) {
    // 6 faces of 3 levels each is 18 layers, each with its own bits and palette.
    const Bytes file = WriterFile(D3DFMT_P8, 4, 4, 1, 3, 6);
    // Fails allocation n, then n+1, and so on, until no allocation fails and the read succeeds.
    for (unsigned long n = 1;; ++n) {
        ReadContext context;
        ImageLayer* image = nullptr;
        ResetAllocationCount();
        FailAllocationAt(n);
        // The context has no message buffer here, so only the code and the image are checked.
        const HRESULT hr = ReadDds(file.data(), file.size(), context, &image);
        // Set back to 0 right after the read, before Delete or the checks, so that failure is
        // injected only inside ReadDds.
        FailAllocationAt(0);
        if (hr == S_OK) {
            Delete(image);
            // 54 allocations succeed for 18 layers, so the first n that is never reached, 55, is
            // the one with which the read succeeds.
            EXPECT_EQ(55u, n);  // 18 layers, each with its bits and palette: 54 allocations
            break;
        }
        EXPECT_EQ(E_OUTOFMEMORY, hr);
        EXPECT_EQ(nullptr, image);
        // Stops the loop if the read keeps failing.
        ASSERT_LT(n, 1000u);
    }
}

// The DDS seeds of the readers' fuzz target are files the reader takes
// (each a different kind), but for the one made to be refused.
TEST(DdsReaderTest, FuzzSeedsRead) {
    // Z3AZ_SOURCE_DIR is the root of the source tree. The corpus sits inside it.
    const std::string corpus = std::string(Z3AZ_SOURCE_DIR) + "/fuzz/read_image/corpus/";
    std::string list;
    // Lists only the files whose names begin with dds_, one name a line.
    ASSERT_EQ(0, test::RunCommand("ls '" + corpus + "' | grep '^dds_'", &list));
    std::istringstream names(list);
    std::string name;
    size_t seeds = 0;
    while (std::getline(names, name)) {
        SCOPED_TRACE(name);
        const Bytes file = test::ReadFileBytes(corpus + name);
        // Seeds are kept under 8 KB.
        EXPECT_LT(file.size(), 8192u);
        const auto read = ReadBytes(file);
        // A seed with bc7 in its name holds a format the reader refuses, as the DX10 BC7 case of
        // the bad-input table expects.
        if (name.find("bc7") != std::string::npos) {
            EXPECT_EQ(IMAGEERR_UNSUPPORTED, read->hr);
        } else {
            EXPECT_EQ(S_OK, read->hr) << read->message;
        }
        ++seeds;
    }
    // There are at least 13 DDS seeds.
    EXPECT_GE(seeds, 13u);
}

// ---------------------------------------------------------------------------
// Textures other programs make

// One level decoded by the library into A8R8G8B8 bytes (B, G, R, A a pixel).
Bytes Decode(const ImageLayer& level) {
    Bytes out(size_t(level.width) * level.height * 4);
    // The source is one slice: box and bounds cover the whole level at depth 0 to 1. The palette
    // goes with it, so palette formats decode to colours.
    BlitRegion from = {};
    from.bits = level.bits;
    from.format = level.format;
    from.rowPitch = level.rowPitch;
    from.slicePitch = level.slicePitch;
    from.bounds = from.box = {0, 0, level.width, level.height, 0, 1};
    from.palette = level.palette;
    BlitRegion to = {};
    to.bits = out.data();
    to.format = D3DFMT_A8R8G8B8;
    // The output is packed with no padding: four bytes a pixel, width times four a row.
    to.rowPitch = level.width * 4;
    to.slicePitch = uint32_t(out.size());
    to.bounds = to.box = from.box;
    // FilterNone, since source and destination are the same size.
    EXPECT_EQ(S_OK, ConvertPixels(to, from, FilterNone));
    return out;
}

// Empty when the other program's decoding is within `codes` of ours on
// every channel it gives (alpha only when it gives four channels).
std::string CompareDecoded(const Bytes& ours, uint32_t width, uint32_t height, const test::ReadPixels& theirs,
                           int codes) {
    if (theirs.width != width || theirs.height != height)
        return "size " + std::to_string(theirs.width) + "x" + std::to_string(theirs.height);
    // Fewer than three channels cannot be compared with RGB, so it counts as a difference.
    if (theirs.channels < 3) return std::to_string(theirs.channels) + " channels";
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < (theirs.channels >= 4 ? 4u : 3u); ++c) {
                // In A8R8G8B8 memory the bytes run B, G, R, A, so channel 0 (red) is byte 2 and
                // channel 3 (alpha) is byte 3.
                static const int kByte[4] = {2, 1, 0, 3};  // R, G, B, A in A8R8G8B8 memory
                const int mine = ours[(size_t(y) * width + x) * 4 + kByte[c]];
                // The other program gives values from 0 to 1. A value of 0.5 becomes 127.5, which
                // lround turns into 128.
                const int other = int(std::lround(theirs.At(x, y, c) * 255));
                // codes is the largest difference allowed on one channel. 0 demands exact bytes,
                // and 1 allows the rounding that differs between DXT decoders.
                if (std::abs(mine - other) > codes) {
                    std::ostringstream s;
                    s << "pixel (" << x << ", " << y << ") " << "RGBA"[c] << ": ours " << mine << ", theirs " << other;
                    return s.str();
                }
            }
    return "";
}

// The red, green and blue of RGBA pixels.
test::ReadPixels RgbOnly(const test::ReadPixels& rgba) {
    test::ReadPixels rgb = rgba;
    rgb.channels = 3;
    rgb.values.clear();
    // Keeps the first three of every four values. A tail of fewer than four values is dropped.
    for (size_t i = 0; i + 3 < rgba.values.size(); i += 4)
        rgb.values.insert(rgb.values.end(), rgba.values.begin() + i, rgba.values.begin() + i + 3);
    return rgb;
}

std::unique_ptr<Read> ReadFile(const std::string& path) { return ReadBytes(test::ReadFileBytes(path)); }

// A 32 x 32 RGBA picture with gradients, a hard edge and varying alpha, as a
// PNG made by ImageMagick from raw bytes.
std::string MakePicture(const test::ScratchDir& dir, const std::string& name, uint32_t seed) {
    Bytes rgba;
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            // Red rises by 8 a column, green by 7 a row, and blue mixes both. Bytes wrap, so at
            // seed 0 the pixel at x 20, y 3 is R 160, G 21, B 60, A 24.
            rgba.push_back(uint8_t(x * 8 + seed * 40));
            rgba.push_back(uint8_t(y * 7 + seed * 13));
            rgba.push_back(uint8_t((x * y) ^ seed));
            // The left half is opaque, and alpha on the right half rises down the rows.
            rgba.push_back(x < 16 ? 255 : uint8_t(y * 8));
        }
    const std::string raw = dir.File(name + ".rgba"), png = dir.File(name + ".png");
    test::WriteFileBytes(raw, rgba);
    // ImageMagick turns the headerless 32x32 8-bit RGBA bytes into a PNG.
    EXPECT_EQ(0, test::RunCommand("convert-im6.q16 -size 32x32 -depth 8 rgba:'" + raw + "' '" + png + "'"));
    return png;
}

TEST(DdsReaderForeignTest, TexturesOfImageMagickAndNvcompressLoadAsTheyDecode) {
    if (!test::HaveProgram("convert-im6.q16") || !test::HaveProgram("oiiotool"))
        GTEST_SKIP() << "needs ImageMagick and OpenImageIO";
    // Without nvcompress its cases are printed as not run, and the ImageMagick cases still run.
    const bool haveNv = test::HaveProgram("nvcompress");
    test::ScratchDir dir;
    const std::string in = MakePicture(dir, "in", 0);
    struct Case {
        const char* name;
        bool nv;              // made by nvcompress
        // Options go before the output for ImageMagick, and between the command and the input for
        // nvcompress.
        const char* options;  // IN and OUT follow
        uint32_t format;
        // A full chain of the 32x32 picture is 6 levels: 32, 16, 8, 4, 2, 1.
        uint32_t levels;
        int codes;  // how far the decodings may differ
    } cases[] = {
        {"ImageMagick DXT1", false, "-define dds:compression=dxt1 -define dds:mipmaps=0", D3DFMT_DXT1, 1, 1},
        {"ImageMagick DXT5 with mips", false, "-define dds:compression=dxt5", D3DFMT_DXT5, 6, 1},
        {"ImageMagick uncompressed", false, "-define dds:compression=none", D3DFMT_A8R8G8B8, 6, 0},
        {"ImageMagick uncompressed without alpha", false, "-alpha off -define dds:compression=none", D3DFMT_R8G8B8, 6, 0},
        {"nvcompress BC1", true, "-bc1", D3DFMT_DXT1, 6, 1},
        {"nvcompress BC2", true, "-bc2", D3DFMT_DXT3, 6, 1},
        {"nvcompress BC3", true, "-bc3", D3DFMT_DXT5, 6, 1},
        {"nvcompress RGB", true, "-rgb", D3DFMT_A8R8G8B8, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.nv && !haveNv) {
            std::cout << c.name << ": nvcompress not installed, not run\n";
            continue;
        }
        // Each case writes the same scratch file again, so one case's output never reaches the
        // next.
        const std::string out = dir.File("out.dds");
        const std::string command = c.nv ? "nvcompress " + std::string(c.options) + " '" + in + "' '" + out + "'"
                                         : "convert-im6.q16 '" + in + "' " + c.options + " '" + out + "'";
        ASSERT_EQ(0, test::RunCommand(command + " >/dev/null 2>&1"));
        const auto read = ReadFile(out);
        ASSERT_EQ(S_OK, read->hr) << read->message;
        ASSERT_EQ(c.format, read->chain->format);
        EXPECT_EQ(nullptr, read->chain->nextFace);
        uint32_t level = 0;
        // Every level the reader gives is checked, and its count must match levels at the end.
        for (const ImageLayer* l = read->chain.get(); l; l = l->nextLevel, ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            EXPECT_EQ(std::max(1u, 32u >> level), l->width);
            const Bytes ours = Decode(*l);
            test::ReadPixels theirs;
            std::string error;
            // OpenImageIO is asked for this exact mip level.
            ASSERT_TRUE(test::ReadWithOiio(out, &theirs, &error, 0, int(level))) << error;
            EXPECT_EQ("", CompareDecoded(ours, l->width, l->height, theirs, c.codes)) << "OpenImageIO";
            if (level == 0) {
                // ImageMagick is checked on level 0 only.
                ASSERT_TRUE(test::ReadWithMagick(out, &theirs, &error)) << error;
                EXPECT_EQ("", CompareDecoded(ours, l->width, l->height, theirs, c.codes)) << "ImageMagick";
                // An uncompressed file must hold the picture's bytes exactly, so the comparison is
                // also made with the PNG it came from.
                if (c.codes == 0) {  // uncompressed: the picture itself
                    ASSERT_TRUE(test::ReadWithMagick(in, &theirs, &error)) << error;
                    // R8G8B8 has no alpha, so the picture's alpha is dropped before comparing.
                    if (c.format == D3DFMT_R8G8B8) theirs = RgbOnly(theirs);
                    EXPECT_EQ("", CompareDecoded(ours, l->width, l->height, theirs, 0)) << "the picture";
                }
            }
        }
        EXPECT_EQ(c.levels, level);
    }
}

// A cube map assembled by nvassemble from six pictures: every face reads
// back as its picture.
TEST(DdsReaderForeignTest, CubeMapOfNvassemble) {
    if (!test::HaveProgram("nvassemble") || !test::HaveProgram("convert-im6.q16"))
        GTEST_SKIP() << "needs nvassemble (libnvtt-bin) and ImageMagick";
    test::ScratchDir dir;
    std::string command = "nvassemble -cube";
    std::vector<std::string> faces;
    for (uint32_t f = 0; f < 6; ++f) {
        // Seeds 1 to 6 give each face its own picture, so a face read in the wrong place gets
        // caught.
        faces.push_back(MakePicture(dir, "face" + std::to_string(f), f + 1));
        command += " '" + faces.back() + "'";
    }
    const std::string out = dir.File("cube.dds");
    ASSERT_EQ(0, test::RunCommand(command + " -o '" + out + "' >/dev/null 2>&1"));
    const auto read = ReadFile(out);
    ASSERT_EQ(S_OK, read->hr) << read->message;
    // All six face bits must be set in caps2.
    EXPECT_EQ(0xFE00u, read->context.ddsCaps2 & 0xFE00u);
    uint32_t face = 0;
    for (const ImageLayer* f = read->chain.get(); f; f = f->nextFace, ++face) {
        SCOPED_TRACE("face " + std::to_string(face));
        // More than six faces would overrun the list of pictures.
        ASSERT_LT(face, 6u);
        const Bytes ours = Decode(*f);
        test::ReadPixels theirs;
        std::string error;
        ASSERT_TRUE(test::ReadWithMagick(faces[face], &theirs, &error)) << error;
        // When the file holds a format other than A8R8G8B8, only red, green and blue are compared.
        if (f->format != D3DFMT_A8R8G8B8) theirs = RgbOnly(theirs);
        // Allows no difference: the faces are compared as exact bytes.
        EXPECT_EQ("", CompareDecoded(ours, f->width, f->height, theirs, 0));
    }
    EXPECT_EQ(6u, face);
}

}  // namespace
}  // namespace z3az
