// The BMP, TGA, Radiance HDR and PFM readers: every format the saver stores
// read back, files other programs write read as those programs read them,
// the layouts and orientations built by hand, and bad input refused with
// its code and no image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/readers.h"
#include "image/image_layer.h"
#include "image/pixel_format.h"
#include "platform/heap.h"
#include "platform/win_time.h"
#include "save/image_saver.h"
#include "support/file_helpers.h"
#include "support/image_readers.h"
#include "support/layer_helpers.h"
#include "z3az/d3dformat.h"
#include "z3az/data_buffer.h"
#include "z3az/image.h"

namespace z3az {
namespace {

using Bytes = std::vector<uint8_t>;
using Reader = HRESULT (*)(const uint8_t*, size_t, ReadContext&, ImageLayer**);

// Lets a unique_ptr release a layer that a reader returned through the library's Delete, so each
// image is freed even when an ASSERT leaves the test early.
struct LayerDeleter {
    void operator()(ImageLayer* layer) const { Delete(layer); }
};
using Loaded = std::unique_ptr<ImageLayer, LayerDeleter>;

// BMP and DIB share ReadBmp. Any type not named, PFM included, falls to ReadPfm, so only the four
// types RoundTrips lists should reach here.
Reader ReaderOf(uint32_t fileType) {
    switch (fileType) {
        case ImageFileBmp:
        case ImageFileDib: return ReadBmp;
        case ImageFileTga: return ReadTga;
        case ImageFileHdr: return ReadHdr;
        default: return ReadPfm;
    }
}

// The reader's result code, the image it returned (owned, null when none) and the message text it
// wrote.
struct ReadResult {
    HRESULT hr;
    Loaded image;
    std::string message;
};

// Runs a reader over the bytes with a 256-byte message buffer and the given pixel limit. The
// message is copied up to its first zero byte, so an untouched buffer gives an empty string.
ReadResult Read(Reader reader, const Bytes& bytes, uint64_t maxPixels = DefaultMaxPixels) {
    char message[256] = "";
    ReadContext context;
    context.maxPixels = maxPixels;
    context.message = message;
    context.messageSize = sizeof message;
    // Starting from a non-null value means a failing reader must itself store null for BadInput's
    // check of no image to pass.
    ImageLayer* image = reinterpret_cast<ImageLayer*>(uintptr_t(1));  // must be replaced
    const HRESULT hr = reader(bytes.data(), bytes.size(), context, &image);
    return {hr, Loaded(image), message};
}

// A 32-bit linear congruential generator: the state is multiplied by 1664525, 1013904223 is added,
// and the result wraps modulo 2^32. Only the top 24 bits are returned (0 to 16777215), because the
// low bits of such a generator repeat with short periods. From state 0 the next state is
// 1013904223, which returns 3960563.
uint32_t Lcg(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// A picture in test-owned memory, packed rows, with a palette for P8.
struct Picture {
    // pixelBytes is bitsPerPixel / 8, so only formats of whole bytes per pixel work here; a 4-bit
    // format would give 0 and an empty picture.
    uint32_t format, width, height, pixelBytes;
    Bytes bits;
    // Zero-filled; a layer points at it only when the format is P8.
    PALETTEENTRY palette[256] = {};
    // The byte count is computed in size_t, so width * height * pixelBytes does not wrap in 32
    // bits.
    Picture(uint32_t f, uint32_t w, uint32_t h) : format(f), width(w), height(h) {
        pixelBytes = FindPixelFormat(f).bitsPerPixel / 8;
        bits.resize(size_t(w) * h * pixelBytes);
    }
    // A layer over the pixels that the saver may convert (it then owns a copy).
    void Point(ImageLayer& layer) {
        layer.format = format;
        layer.bits = bits.data();
        // Formats other than P8 get a null palette, and the round trip expects the image read back
        // to carry none either.
        layer.palette = format == D3DFMT_P8 ? palette : nullptr;
        layer.width = width;
        layer.height = height;
        layer.depth = 1;
        layer.box = {0, 0, width, height, 0, 1};
        // Rows are packed with no padding, so row y starts at y * width * pixelBytes in bits, as
        // ExpectSamePixels assumes.
        layer.rowPitch = width * pixelBytes;
        layer.slicePitch = layer.rowPitch * height;
    }
};

// Saves the picture to memory with ImageSaver, copies the bytes out and releases the buffer. A
// failed save gives an empty vector, which callers catch with ASSERT_FALSE(file.empty()).
Bytes Save(Picture& picture, uint32_t fileType) {
    ImageLayer layer;
    picture.Point(layer);
    IDataBuffer* buffer = nullptr;
    const HRESULT hr = ImageSaver::Save(layer, &buffer, fileType, Memory);
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr) || !buffer) return {};
    const uint8_t* p = static_cast<const uint8_t*>(buffer->GetPointer());
    Bytes bytes(p, p + buffer->GetSize());
    buffer->Release();
    layer.bits = nullptr;  // the layer owns nothing the test made
    return bytes;
}

// Saves a layer exactly as given, used on images the readers returned to check that saving them
// again reproduces the file.
Bytes Save(ImageLayer& layer, uint32_t fileType) {
    IDataBuffer* buffer = nullptr;
    EXPECT_EQ(ImageSaver::Save(layer, &buffer, fileType, Memory), S_OK);
    if (!buffer) return {};
    const uint8_t* p = static_cast<const uint8_t*>(buffer->GetPointer());
    Bytes bytes(p, p + buffer->GetSize());
    buffer->Release();
    return bytes;
}

// Copies the width * bytes-per-pixel bytes of row y, skipping any padding past them. Rows are
// counted from box.top, and each row is taken from its first byte, so box.left is assumed to be 0.
Bytes LayerRow(const ImageLayer& layer, uint32_t y) {
    const uint32_t bytes = layer.width * (FindPixelFormat(layer.format).bitsPerPixel / 8);
    const uint8_t* row = static_cast<const uint8_t*>(layer.bits) + size_t(layer.box.top + y) * layer.rowPitch;
    return Bytes(row, row + bytes);
}

// Sizes are compared first, then each row. ASSERT stops at the first differing row, so a long
// picture reports one row and not many.
void ExpectSamePixels(const Picture& picture, const ImageLayer& layer) {
    ASSERT_EQ(layer.width, picture.width);
    ASSERT_EQ(layer.height, picture.height);
    const size_t rowBytes = size_t(picture.width) * picture.pixelBytes;
    for (uint32_t y = 0; y < picture.height; ++y) {
        const Bytes expected(picture.bits.begin() + y * rowBytes, picture.bits.begin() + (y + 1) * rowBytes);
        ASSERT_EQ(LayerRow(layer, y), expected) << "row " << y;
    }
}

// ---------------------------------------------------------------------------
// Round trip: every format each file type's candidate list stores.

struct RoundTrip {
    uint32_t fileType;
    uint32_t format;
    uint32_t readFormat;  // what the file reads back as (same bytes)
    bool zeroTopByte;     // 32-bit pixels whose fourth byte is 0
};

// The type names are indexed by the fileType value, so each ImageFile constant must equal its
// position in this table (Bmp 0 through Pfm 8).
std::string RoundTripName(const ::testing::TestParamInfo<RoundTrip>& info) {
    static const char* types[] = {"Bmp", "Jpg", "Tga", "Png", "Dds", "Ppm", "Dib", "Hdr", "Pfm"};
    return std::string(types[info.param.fileType]) + "_Format" + std::to_string(info.param.format) +
           (info.param.zeroTopByte ? "_ZeroTopByte" : "");
}

// For BMP, DIB, TGA and PFM, one case per format in the saver's candidate list, and two BMP cases
// whose fourth pixel byte is zero.
std::vector<RoundTrip> RoundTrips() {
    std::vector<RoundTrip> all;
    for (uint32_t type : {uint32_t(ImageFileBmp), uint32_t(ImageFileDib), uint32_t(ImageFileTga),
                          uint32_t(ImageFilePfm)}) {
        // The candidate list ends at a zero entry.
        for (const uint32_t* f = CandidateList(type); *f; ++f) {
            // 32-bit BI_RGB cannot tell X8R8G8B8 from A8R8G8B8: a nonzero
            // fourth byte reads as A8R8G8B8, all zero as X8R8G8B8.
            const uint32_t read = *f == D3DFMT_X8R8G8B8 && type != ImageFileTga ? D3DFMT_A8R8G8B8 : *f;
            // zeroTopByte is false here: random bytes make the fourth byte nonzero almost
            // everywhere, so X8R8G8B8 reads back as A8R8G8B8.
            all.push_back({type, *f, read, false});
        }
    }
    // An A8R8G8B8 picture whose alpha bytes are all zero is indistinguishable from X8R8G8B8 in a
    // BI_RGB file, so it reads back as X8R8G8B8.
    all.push_back({ImageFileBmp, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, true});
    all.push_back({ImageFileBmp, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, true});
    return all;
}

// Parameterised over RoundTrip cases; the fixture itself adds nothing.
class ReaderRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ReaderRoundTrip, SavedThenReadGivesThePixelBytes) {
    const RoundTrip& c = GetParam();
    // Widths 7 and 33 are not multiples of 4, so BMP rows of 1- and 3-byte pixels need padding;
    // 1x1 is the smallest picture.
    for (const auto& size : {std::pair<uint32_t, uint32_t>{7, 5}, {1, 1}, {33, 3}}) {
        Picture picture(c.format, size.first, size.second);
        // Seeding from the format and the width gives every case and size its own bytes, the same
        // on every run.
        uint32_t seed = c.format * 131 + size.first;
        for (uint8_t& b : picture.bits) b = uint8_t(Lcg(seed));
        // Clears bytes 3, 7, 11 and so on, the fourth byte of each 32-bit pixel.
        if (c.zeroTopByte)
            for (size_t i = 3; i < picture.bits.size(); i += 4) picture.bits[i] = 0;
        // Random bytes are replaced for the float format. Each value is an integer from -2^23 to
        // 2^23-1 scaled by 2^-40 to 2^19, so it is finite and has either sign. Alpha, every fourth
        // float, is 1.
        if (c.format == D3DFMT_A32B32G32R32F) {
            // Finite floats of every size and sign; PFM keeps no alpha, so 1.
            float* f = reinterpret_cast<float*>(picture.bits.data());
            for (size_t i = 0; i < picture.bits.size() / 4; ++i)
                f[i] = (i % 4 == 3) ? 1.0f : std::ldexp(float(int32_t(Lcg(seed)) - (1 << 23)), int(Lcg(seed) % 60) - 40);
        }
        // The palette is random in red, green and blue, with flags 0xFF, because a BMP table reads
        // back opaque.
        for (PALETTEENTRY& e : picture.palette) e = {uint8_t(Lcg(seed)), uint8_t(Lcg(seed)), uint8_t(Lcg(seed)), 0xFF};

        const Bytes file = Save(picture, c.fileType);
        ASSERT_FALSE(file.empty());
        // The reader is matched to the type the file was saved as.
        const ReadResult r = Read(ReaderOf(c.fileType), file);
        ASSERT_EQ(r.hr, S_OK) << r.message;
        ASSERT_TRUE(r.image);
        // A picture whose pixel bytes come back unchanged can still come back under another
        // format, which readFormat states.
        EXPECT_EQ(r.image->format, c.readFormat);
        ExpectSamePixels(picture, *r.image);
        if (c.format == D3DFMT_P8) {
            ASSERT_NE(r.image->palette, nullptr);
            for (int i = 0; i < 256; ++i) {
                EXPECT_EQ(r.image->palette[i].peRed, picture.palette[i].peRed);
                EXPECT_EQ(r.image->palette[i].peGreen, picture.palette[i].peGreen);
                EXPECT_EQ(r.image->palette[i].peBlue, picture.palette[i].peBlue);
                EXPECT_EQ(r.image->palette[i].peFlags, 0xFF);  // a BMP table is opaque
            }
        } else {
            // Formats other than P8 must come back with no palette.
            EXPECT_EQ(r.image->palette, nullptr);
        }

        // The image read is a working image the saver takes as it is:
        // saving it again gives the same file.
        EXPECT_EQ(Save(*r.image, c.fileType), file);
    }
}

// Each case is named after its type, its format number and, when set, _ZeroTopByte.
INSTANTIATE_TEST_SUITE_P(Readers, ReaderRoundTrip, ::testing::ValuesIn(RoundTrips()), RoundTripName);

// Radiance: RGBE is a reduction, so the round trip is on the file: reading
// a file the writer made and saving it again gives the same bytes, at
// widths written flat (below 8) and run-length encoded.
TEST(HdrReader, LoadAndSaveGiveTheSameFile) {
    // A fixed clock makes the header's time stamp the same in both saves, so the two files can be
    // compared byte for byte.
    SYSTEMTIME t = {};
    t.wYear = 2024;
    t.wMonth = 7;
    t.wDay = 9;
    t.wHour = 8;
    SetFixedLocalTime(&t);
    // Widths 1 and 7 give scanlines written flat; widths 8 and 300 give run-length encoded ones.
    for (const auto& size : {std::pair<uint32_t, uint32_t>{1, 1}, {7, 3}, {8, 2}, {300, 4}}) {
        Picture picture(D3DFMT_A32B32G32R32F, size.first, size.second);
        float* f = reinterpret_cast<float*>(picture.bits.data());
        uint32_t seed = size.first;
        // Pixels come in groups of five. Every third group takes its group index as s for all of
        // its floats, so its five pixels are equal and form runs; the other groups draw a new s
        // for each float.
        for (size_t i = 0; i < picture.bits.size() / 4; ++i) {
            // Runs of equal pixels and noise, from tiny to huge values.
            const uint32_t pixel = uint32_t(i / 4);
            const uint32_t s = (pixel / 5) % 3 == 0 ? pixel / 5 : Lcg(seed);
            // A value of (s % 1000) / 7 scaled by 2^(s % 90 - 60) ranges from zero to about 2^29.
            // For s = 3 it is 3/7 * 2^-57.
            f[i] = std::ldexp(float(s % 1000) / 7.0f, int(s % 90) - 60);
        }
        const Bytes file = Save(picture, ImageFileHdr);
        const ReadResult r = Read(ReadHdr, file);
        ASSERT_EQ(r.hr, S_OK) << r.message;
        EXPECT_EQ(r.image->format, uint32_t(D3DFMT_A32B32G32R32F));
        const float* g = static_cast<const float*>(r.image->bits);
        // Whatever alpha the source held, the reader gives 1, since RGBE stores none.
        for (size_t i = 3; i < size_t(size.first) * size.second * 4; i += 4) ASSERT_EQ(g[i], 1.0f);
        // Only the resaved file is compared, because RGBE loses precision and the floats read back
        // differ from those written.
        EXPECT_EQ(Save(*r.image, ImageFileHdr), file) << size.first << "x" << size.second;
    }
    // Restores the real clock for the tests that follow.
    SetFixedLocalTime(nullptr);
}

// Decoding is m * 2^(e - 136) exactly, with exponent 0 giving black.
TEST(HdrReader, DecodesRgbeExactly) {
    // Width 4 is below 8, so the pixels follow the header flat, four bytes each.
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 4\n";
    Bytes file(header.begin(), header.end());
    // Four pixels: mantissas 128, 64, 1 with exponent 129; 255, 0, 3 with exponent 1; exponent 0;
    // and 200, 255, 17 with exponent 255.
    const uint8_t px[] = {128, 64, 1, 129, 255, 0, 3, 1, 9, 9, 9, 0, 200, 255, 17, 255};
    file.insert(file.end(), px, px + sizeof px);
    const ReadResult r = Read(ReadHdr, file);
    ASSERT_EQ(r.hr, S_OK) << r.message;
    const float* f = static_cast<const float*>(r.image->bits);
    // 128 * 2^(129-136) = 1, 64 * 2^-7 = 0.5 and 1 * 2^-7 = 1/128. Exponent 1 scales by 2^-135 and
    // exponent 255 by 2^119. Exponent 0 gives black whatever its mantissas. Alpha is always 1.
    const float expected[] = {1.0f, 0.5f, 1.0f / 128, 1, 255 * std::ldexp(1.0f, -135), 0, 3 * std::ldexp(1.0f, -135), 1,
                              0, 0, 0, 1, 200 * std::ldexp(1.0f, 119), 255 * std::ldexp(1.0f, 119),
                              17 * std::ldexp(1.0f, 119), 1};
    // Compared with EXPECT_EQ, not a tolerance, because each value is exactly representable.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(f[i], expected[i]) << i;
}

// ---------------------------------------------------------------------------
// Files made by hand: what no tool here writes, and exact layouts.

void Put16(Bytes& b, uint32_t v) {
    // Little-endian: the low byte first.
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Two 16-bit halves, low half first, giving a little-endian 32-bit value.
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v);
    Put16(b, v >> 16);
}

// A BMP with a file header, an info header of infoSize bytes (masks inside
// when it is 52 or longer), a colour table and rows already laid out.
Bytes MakeBmp(uint32_t infoSize, int32_t width, int32_t height, uint32_t bits, uint32_t compression,
              std::vector<uint32_t> masks, const Bytes& table, const Bytes& rows, uint32_t colorsUsed = 0) {
    // The 14-byte file header: 'BM', the file size, a reserved zero word and the offset of the
    // pixel rows.
    Bytes b = {'B', 'M'};
    // A 40-byte header keeps its masks after it, before the table, so they count toward the
    // offset. Longer headers hold them inside.
    const uint32_t extraMasks = infoSize == 40 ? uint32_t(masks.size()) * 4 : 0;
    // For example, an 8-bit file with a 40-byte header and a 16-entry table has 14 + 40 + 0 + 64 =
    // 118.
    const uint32_t offBits = 14 + infoSize + extraMasks + uint32_t(table.size());
    Put32(b, offBits + uint32_t(rows.size()));
    Put32(b, 0);
    Put32(b, offBits);
    Put32(b, infoSize);
    // Width and height are written as their 32-bit patterns, so a negative height gives a top-down
    // file.
    Put32(b, uint32_t(width));
    Put32(b, uint32_t(height));
    // One plane, then bits per pixel and the compression code (0 BI_RGB, 1 RLE8, 2 RLE4, 3
    // bitfields, 6 alpha bitfields).
    Put16(b, 1);
    Put16(b, bits);
    Put32(b, compression);
    // The image size field is the length of the rows as given, compressed or not.
    Put32(b, uint32_t(rows.size()));
    // 2834 pixels per metre horizontally and vertically, about 72 dots per inch.
    Put32(b, 2834);
    Put32(b, 2834);
    // Colours used: 0 leaves the table size to the bit depth; the important colour count after it
    // is 0.
    Put32(b, colorsUsed);
    Put32(b, 0);
    // Fills bytes 40 onward in 4-byte words, masks first and then zeros. A 56-byte header gets the
    // four masks at 40, 44, 48 and 52; a 108-byte header gets the four masks and 13 zero words.
    for (uint32_t at = 40; at < infoSize; at += 4) Put32(b, (at - 40) / 4 < masks.size() ? masks[(at - 40) / 4] : 0);
    // With a 40-byte header the masks follow it, as BI_BITFIELDS files lay them out.
    if (infoSize == 40)
        for (uint32_t m : masks) Put32(b, m);
    b.insert(b.end(), table.begin(), table.end());
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

// Entries are stored blue, green, red, reserved. Entry i holds blue i*40, green i*20 and red i*10,
// each kept modulo 256 (blue wraps from entry 7), so a reader that swapped red and blue would show
// it.
Bytes GreyTable(uint32_t entries) {
    Bytes t;
    for (uint32_t i = 0; i < entries; ++i) t.insert(t.end(), {uint8_t(i * 40), uint8_t(i * 20), uint8_t(i * 10), 0});
    return t;
}

TEST(BmpReader, PackedIndicesOfEveryWidth) {
    // 1, 2 and 4 bits: a 5-pixel row, padded to 4 bytes, bottom-up.
    struct Case {
        uint32_t bits;
        Bytes rows;
        Bytes expected;  // top row first
    };
    // Rows are stored bottom row first. For 2 bits, 0x1B is 00 01 10 11, giving 0, 1, 2, 3, and
    // 0x80 gives 2: the bottom row is 0 1 2 3 2. 0xE4 and 0x40 give the top row 3 2 1 0 1, which
    // comes first in expected.
    const Case cases[] = {
        {1, {0xA8, 0, 0, 0, 0x50, 0, 0, 0}, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
        {2, {0x1B, 0x80, 0, 0, 0xE4, 0x40, 0, 0}, {3, 2, 1, 0, 1, 0, 1, 2, 3, 2}},
        {4, {0x01, 0x23, 0x40, 0, 0x56, 0x70, 0x12, 0}, {5, 6, 7, 0, 1, 0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        // The table has 2^bits entries, so every index the rows use is inside it.
        const Bytes file = MakeBmp(40, 5, 2, c.bits, 0, {}, GreyTable(1u << c.bits), c.rows);
        const ReadResult r = Read(ReadBmp, file);
        ASSERT_EQ(r.hr, S_OK) << c.bits << ": " << r.message;
        EXPECT_EQ(r.image->format, uint32_t(D3DFMT_P8));
        // The two rows joined, top row first, to compare with expected.
        Bytes got = LayerRow(*r.image, 0), row1 = LayerRow(*r.image, 1);
        got.insert(got.end(), row1.begin(), row1.end());
        EXPECT_EQ(got, c.expected) << c.bits << " bits";
        // Entry 1 of GreyTable holds blue 40 and red 10; a BMP table's reserved byte reads as
        // opaque 0xFF.
        EXPECT_EQ(r.image->palette[1].peBlue, 40);
        EXPECT_EQ(r.image->palette[1].peRed, 10);
        EXPECT_EQ(r.image->palette[1].peFlags, 0xFF);
    }
}

TEST(BmpReader, RunLengthEightAndFour) {
    // RLE8, 6x3: row 0 (bottom) a run and a literal group, a delta to
    // (1, 2), a run, the end. Row 1 stays 0 (skipped by the delta).
    const Bytes rle8 = {3, 7, 0, 3, 1, 2, 4, 0, 0, 0, 0, 2, 1, 1, 2, 9, 0, 1};
    // The bytes, as BMP run-length codes: 3,7 is three 7s; 0,3,1,2,4,0 is a literal group of
    // three, padded to an even length; 0,0 ends the line; 0,2,1,1 moves right 1 and up 1, to x 1
    // of the third stored row; 2,9 is two 9s; 0,1 ends the bitmap.
    ReadResult r = Read(ReadBmp, MakeBmp(40, 6, 3, 8, 1, {}, GreyTable(16), rle8, 16));
    ASSERT_EQ(r.hr, S_OK) << r.message;
    // The first row stored is the bottom one, layer row 2.
    EXPECT_EQ(LayerRow(*r.image, 2), (Bytes{7, 7, 7, 1, 2, 4}));
    EXPECT_EQ(LayerRow(*r.image, 1), (Bytes{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(LayerRow(*r.image, 0), (Bytes{0, 9, 9, 0, 0, 0}));

    // RLE4, 8x1: a run of 5 alternating nibbles, a literal group of 3.
    const Bytes rle4 = {5, 0x3A, 0, 3, 0x5C, 0x10, 0, 1};
    // 5,0x3A spreads a run of five over the nibbles 3 and A in turn, giving 3 10 3 10 3.
    // 0,3,0x5C,0x10 is a literal group of three nibbles, 5, 12 and 1.
    r = Read(ReadBmp, MakeBmp(40, 8, 1, 4, 2, {}, GreyTable(16), rle4));
    ASSERT_EQ(r.hr, S_OK) << r.message;
    EXPECT_EQ(LayerRow(*r.image, 0), (Bytes{3, 10, 3, 10, 3, 5, 12, 1}));

    // Runs into the row's padding (as ImageMagick encodes the padded rows):
    // width 3, a run of 4 and then, on the next row, a group of 4.
    r = Read(ReadBmp, MakeBmp(40, 3, 2, 8, 1, {}, GreyTable(16), {4, 5, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1}, 16));
    ASSERT_EQ(r.hr, S_OK) << r.message;
    EXPECT_EQ(LayerRow(*r.image, 1), (Bytes{5, 5, 5}));
    EXPECT_EQ(LayerRow(*r.image, 0), (Bytes{1, 2, 3}));
}

TEST(BmpReader, MasksNamingNoFormatExpandIntoA8R8G8B8) {
    // 16-bit blue-green-red 5-5-5 with a 1-bit alpha, in a 40-byte header
    // with BI_ALPHABITFIELDS, and 32-bit 10-10-10 in a 108-byte header.
    Bytes rows;
    Put16(rows, 0x801F);  // red 31, alpha 1
    Put16(rows, 0x7C00 | (16 << 5));  // blue 31, green 16, alpha 0
    // The masks are red 0x001F, green 0x03E0, blue 0x7C00 and alpha 0x8000; compression 6 is
    // BI_ALPHABITFIELDS.
    ReadResult r = Read(ReadBmp, MakeBmp(40, 2, 1, 16, 6, {0x001F, 0x03E0, 0x7C00, 0x8000}, {}, rows));
    ASSERT_EQ(r.hr, S_OK) << r.message;
    EXPECT_EQ(r.image->format, uint32_t(D3DFMT_A8R8G8B8));
    // Fields are scaled to 8 bits and stored blue, green, red, alpha. Green 16 of 31 gives 16 *
    // 255 / 31 = 131.6, stored as 132; blue 31 gives 255.
    EXPECT_EQ(LayerRow(*r.image, 0), (Bytes{0, 0, 255, 255, 255, 132, 0, 0}));

    rows.clear();
    // Red 1023 in bits 22 to 31, green 512 in bits 12 to 21 and blue 1 in bits 2 to 11.
    Put32(rows, (1023u << 22) | (512u << 12) | (1u << 2));
    r = Read(ReadBmp, MakeBmp(108, 1, 1, 32, 3, {0xFFC00000, 0x003FF000, 0x00000FFC, 0}, {}, rows));
    ASSERT_EQ(r.hr, S_OK) << r.message;
    EXPECT_EQ(r.image->format, uint32_t(D3DFMT_A8R8G8B8));
    // 1023 scales to 255, 512 to 512 * 255 / 1023 = 127.6, stored as 128, and 1 to 0.25, stored as
    // 0. The zero alpha mask gives opaque 255.
    EXPECT_EQ(LayerRow(*r.image, 0), (Bytes{0, 128, 255, 255}));
}

TEST(BmpReader, PackedDibAndOs2Header) {
    // No file header: the info header first, the pixels after its table.
    Bytes file = MakeBmp(40, 2, 1, 24, 0, {}, {}, {1, 2, 3, 4, 5, 6, 0, 0});
    // Dropping the 14-byte file header leaves a packed DIB: the 40-byte info header at offset 0
    // and the rows right after it, there being no table.
    file.erase(file.begin(), file.begin() + 14);
    ReadResult r = Read(ReadBmp, file);
    ASSERT_EQ(r.hr, S_OK) << r.message;
    EXPECT_EQ(r.image->format, uint32_t(D3DFMT_R8G8B8));
    // Two 24-bit pixels plus two padding bytes in the row; R8G8B8 keeps the six bytes as stored.
    EXPECT_EQ(LayerRow(*r.image, 0), (Bytes{1, 2, 3, 4, 5, 6}));

    // BITMAPCOREHEADER: 16-bit sizes, 3-byte table entries.
    Bytes os2 = {'B', 'M'};
    // The file size: a 14-byte file header, a 12-byte core header, two 3-byte table entries and
    // one 4-byte row.
    Put32(os2, 14 + 12 + 6 + 4);
    Put32(os2, 0);
    Put32(os2, 14 + 12 + 6);
    Put32(os2, 12);
    // Width 3, height 1, one plane and 1 bit per pixel, each in 16 bits.
    Put16(os2, 3);
    Put16(os2, 1);
    Put16(os2, 1);
    Put16(os2, 1);
    // The table entries are blue, green, red: 10, 20, 30 and 40, 50, 60. The row byte 0xA0 is 1010
    // 0000, which gives indices 1, 0, 1, padded to 4 bytes.
    os2.insert(os2.end(), {10, 20, 30, 40, 50, 60, 0xA0, 0, 0, 0});
    r = Read(ReadBmp, os2);
    ASSERT_EQ(r.hr, S_OK) << r.message;
    EXPECT_EQ(LayerRow(*r.image, 0), (Bytes{1, 0, 1}));
    EXPECT_EQ(r.image->palette[1].peRed, 60);
    EXPECT_EQ(r.image->palette[1].peBlue, 40);
}

// A TGA header, then id, map and pixels.
Bytes MakeTga(uint32_t type, uint32_t width, uint32_t height, uint32_t depth, uint32_t descriptor,
              const Bytes& pixels, uint32_t mapFirst = 0, uint32_t mapLength = 0, uint32_t mapBits = 0,
              const Bytes& map = {}, const std::string& id = "")
{
    // The 18-byte TGA header: id length, map type (1 when a map is given) and image type.
    Bytes b = {uint8_t(id.size()), uint8_t(mapLength ? 1 : 0), uint8_t(type)};
    // Colour map: first entry index, entry count and bits per entry.
    Put16(b, mapFirst);
    Put16(b, mapLength);
    b.push_back(uint8_t(mapBits));
    // The x and y origins, both 0.
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, width);
    Put16(b, height);
    // Pixel depth and descriptor: bit 0x20 marks a top origin, 0x10 a right origin, and the low
    // four bits count alpha bits.
    b.push_back(uint8_t(depth));
    b.push_back(uint8_t(descriptor));
    b.insert(b.end(), id.begin(), id.end());
    b.insert(b.end(), map.begin(), map.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

TEST(TgaReader, EveryOriginGivesTheSamePicture) {
    // 3x2 grey pixels 1..6 (top row first), stored in each of the four
    // orders the descriptor names, plainly and run-length encoded with
    // packets crossing rows.
    const Bytes top = {1, 2, 3, 4, 5, 6};
    // 0x20 is top-left, 0x00 bottom-left, 0x30 top-right and 0x10 bottom-right.
    for (uint32_t descriptor : {0x20u, 0x00u, 0x30u, 0x10u}) {
        Bytes stored;
        for (uint32_t fy = 0; fy < 2; ++fy) {
            // A bottom origin stores the bottom picture row first; a right origin reverses each
            // row. For 0x10 stored is 6 5 4 3 2 1.
            const uint32_t y = (descriptor & 0x20) ? fy : 1 - fy;
            for (uint32_t fx = 0; fx < 3; ++fx) stored.push_back(top[y * 3 + ((descriptor & 0x10) ? 2 - fx : fx)]);
        }
        // Type 3 is uncompressed grey. The five-byte id must be skipped before the pixels.
        ReadResult r = Read(ReadTga, MakeTga(3, 3, 2, 8, descriptor, stored, 0, 0, 0, {}, "an id"));
        ASSERT_EQ(r.hr, S_OK) << r.message;
        EXPECT_EQ(r.image->format, uint32_t(D3DFMT_L8));
        EXPECT_EQ(LayerRow(*r.image, 0), (Bytes{1, 2, 3})) << descriptor;
        EXPECT_EQ(LayerRow(*r.image, 1), (Bytes{4, 5, 6})) << descriptor;

        // Literal of 4 (crossing the row end), then a run of 2 equal-valued
        // pixels expressed as a literal of 2: checks the crossing itself.
        const Bytes packets = {3, stored[0], stored[1], stored[2], stored[3], 1, stored[4], stored[5]};
        // Type 11 is run-length grey. Packet headers below 0x80 are literal groups of header + 1
        // pixels: 3 gives four, running past the end of the first row, and 1 gives the last two.
        r = Read(ReadTga, MakeTga(11, 3, 2, 8, descriptor, packets));
        ASSERT_EQ(r.hr, S_OK) << r.message;
        EXPECT_EQ(LayerRow(*r.image, 0), (Bytes{1, 2, 3})) << descriptor;
        EXPECT_EQ(LayerRow(*r.image, 1), (Bytes{4, 5, 6})) << descriptor;
    }
    // A run packet crossing a row: 5 pixels of one 16-bit value, then one.
    const Bytes runs = {0x84, 0x34, 0x92, 0x00, 0x01, 0x80};
    // Type 10, 16-bit, top origin with one alpha bit. 0x84 is a run of 4 + 1 = 5 of the pixel
    // 0x9234 (bytes 0x34, 0x92), covering the first row and two pixels of the second; 0x00 is a
    // literal of one pixel, 0x8001.
    const ReadResult r = Read(ReadTga, MakeTga(10, 3, 2, 16, 0x21, runs));
    ASSERT_EQ(r.hr, S_OK) << r.message;
    EXPECT_EQ(r.image->format, uint32_t(D3DFMT_A1R5G5B5));
    EXPECT_EQ(LayerRow(*r.image, 0), (Bytes{0x34, 0x92, 0x34, 0x92, 0x34, 0x92}));
    EXPECT_EQ(LayerRow(*r.image, 1), (Bytes{0x34, 0x92, 0x34, 0x92, 0x01, 0x80}));
}

TEST(TgaReader, ColourMapStartsAtItsFirstEntryIndex) {
    // Entries 10, 11, 12 stored; 16-bit entries with the alpha bit, 24-bit
    // and 32-bit ones.
    struct Case {
        uint32_t bits, alphaBits;
        Bytes map;
        PALETTEENTRY entry11;
    };
    // Entry 11 holds the map's bytes 2 to 3, 3 to 5 or 4 to 7. In 16 bits, 0x7C00 is red 31 with
    // the top bit clear, so alpha is 0 when the descriptor counts one alpha bit and 255 in the
    // 15-bit case. 24- and 32-bit entries are stored blue, green, red (and alpha): 4,5,6 gives red
    // 6, and 5,6,7,8 gives red 7 with alpha 8.
    const Case cases[] = {
        {16, 1, {0, 0, 0x00, 0x7C, 0xFF, 0xFF}, {255, 0, 0, 0}},
        {15, 0, {0, 0, 0x00, 0x7C, 0xFF, 0xFF}, {255, 0, 0, 255}},
        {24, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {6, 5, 4, 255}},
        {32, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {7, 6, 5, 8}},
    };
    for (const Case& c : cases) {
        // Type 1 is uncompressed colour-mapped; the map's entries hold indices 10 to 12, so the
        // pixels 12, 11, 10 all fall inside it.
        ReadResult r = Read(ReadTga, MakeTga(1, 3, 1, 8, 0x20 | c.alphaBits, {12, 11, 10}, 10, 3, c.bits, c.map));
        ASSERT_EQ(r.hr, S_OK) << r.message;
        EXPECT_EQ(r.image->format, uint32_t(D3DFMT_P8));
        EXPECT_EQ(LayerRow(*r.image, 0), (Bytes{12, 11, 10}));
        const PALETTEENTRY& e = r.image->palette[11];
        EXPECT_EQ(e.peRed, c.entry11.peRed) << c.bits;
        EXPECT_EQ(e.peGreen, c.entry11.peGreen) << c.bits;
        EXPECT_EQ(e.peBlue, c.entry11.peBlue) << c.bits;
        EXPECT_EQ(e.peFlags, c.entry11.peFlags) << c.bits;
        // Index 9 and 13 are not in the map.
        for (uint8_t outside : {uint8_t(9), uint8_t(13)}) {
            // Type 9 is run-length colour-mapped; 0x82 repeats the index three times, and 9 and 13
            // lie just outside the entries 10 to 12.
            r = Read(ReadTga, MakeTga(9, 3, 1, 8, 0x20 | c.alphaBits, {0x82, outside}, 10, 3, c.bits, c.map));
            EXPECT_EQ(r.hr, IMAGEERR_INVALIDDATA) << int(outside);
            EXPECT_FALSE(r.image);
        }
    }
}

// A flat Radiance file of RGBE pixels with the given resolution line.
Bytes MakeHdr(const std::string& resolution, const Bytes& pixels) {
    // A header with the other signature and an EXPOSURE line the reader must pass over; the empty
    // line ends the header, and the resolution line follows.
    const std::string header = "#?RGBE\nEXPOSURE=1.0\nFORMAT=32-bit_rle_rgbe\n\n" + resolution + "\n";
    Bytes b(header.begin(), header.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

TEST(HdrReader, EveryOrientationGivesTheSamePicture) {
    // A 3x2 picture whose pixel (x, y) has red mantissa 10 * y + x + 1.
    auto pixel = [](uint32_t x, uint32_t y) { return Bytes{uint8_t(10 * y + x + 1), 0, 0, 136}; };
    struct Orientation {
        const char* line;
        bool yMajor, yDown, xRight;
    };
    const Orientation orientations[] = {
        {"-Y 2 +X 3", true, true, true},   {"-Y 2 -X 3", true, true, false}, {"+Y 2 +X 3", true, false, true},
        {"+Y 2 -X 3", true, false, false}, {"+X 3 -Y 2", false, true, true}, {"-X 3 -Y 2", false, true, false},
        {"+X 3 +Y 2", false, false, true}, {"-X 3 +Y 2", false, false, false},
    };
    for (const Orientation& o : orientations) {
        Bytes stored;
        // The first axis of the resolution line counts the scanlines (major); the second counts
        // the pixels in each (minor).
        const uint32_t major = o.yMajor ? 2 : 3, minor = o.yMajor ? 3 : 2;
        for (uint32_t s = 0; s < major; ++s) {
            for (uint32_t i = 0; i < minor; ++i) {
                // Scanline s and position i map to picture x and y. -X stores columns right to
                // left and +Y stores the bottom row first. For "-X 3 +Y 2" the first pixel stored
                // is x 2, y 1, mantissa 13.
                uint32_t x = o.yMajor ? i : s, y = o.yMajor ? s : i;
                if (!o.xRight) x = 2 - x;
                if (!o.yDown) y = 1 - y;
                const Bytes p = pixel(x, y);
                stored.insert(stored.end(), p.begin(), p.end());
            }
        }
        const ReadResult r = Read(ReadHdr, MakeHdr(o.line, stored));
        ASSERT_EQ(r.hr, S_OK) << o.line << ": " << r.message;
        ASSERT_EQ(r.image->width, 3u);
        ASSERT_EQ(r.image->height, 2u);
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 3; ++x) {
                // rowPitch / 4 floats per row and four floats per pixel; red is the first.
                const float* f = static_cast<const float*>(r.image->bits) + y * (r.image->rowPitch / 4) + x * 4;
                EXPECT_EQ(f[0], float(10 * y + x + 1)) << o.line << " at " << x << "," << y;
            }
    }
}

// Each 1,1,1 marker repeats the previous pixel, its fourth byte as the count; markers in a row
// shift the count 8 bits further each. 2 + 256 repeats plus the first pixel give 259.
TEST(HdrReader, OldRepeatEncoding) {
    // A pixel; a marker repeating it 2 times and one right after it that
    // counts 1 << 8 = 256 times: 259 equal pixels, then a plain one.
    Bytes pixels = {5, 6, 7, 130, 1, 1, 1, 2, 1, 1, 1, 1, 9, 9, 9, 129};
    const ReadResult r = Read(ReadHdr, MakeHdr("-Y 1 +X 260", pixels));
    ASSERT_EQ(r.hr, S_OK) << r.message;
    const float* f = static_cast<const float*>(r.image->bits);
    // Mantissa 5 with exponent 130 is 5 * 2^-6 = 5/64; the last pixel, 9 with exponent 129, is
    // 9/128.
    for (uint32_t x = 0; x < 259; ++x) ASSERT_EQ(f[4 * x], 5.0f / 64) << x;
    EXPECT_EQ(f[4 * 259], 9.0f / 128);
}

// ---------------------------------------------------------------------------
// Files other programs write, read as those programs read them.

// Our image as RGBA values 0..1 (floats as stored), top row first.
std::vector<float> Rgba(const ImageLayer& layer) {
    // A format without a case adds a failure and returns what it has so far, so the size
    // comparison in ExpectPixels then fails too.
    std::vector<float> out;
    for (uint32_t y = 0; y < layer.height; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(layer.bits) + size_t(y) * layer.rowPitch;
        for (uint32_t x = 0; x < layer.width; ++x) {
            float r = 0, g = 0, b = 0, a = 1;
            switch (layer.format) {
                case D3DFMT_P8: {
                    // The palette entry's flags are the alpha, so BMP tables read back opaque give
                    // 1.
                    const PALETTEENTRY& e = layer.palette[row[x]];
                    r = e.peRed / 255.f, g = e.peGreen / 255.f, b = e.peBlue / 255.f, a = e.peFlags / 255.f;
                    break;
                }
                case D3DFMT_L8: r = g = b = row[x] / 255.f; break;
                // A8L8 is a luminance byte followed by an alpha byte.
                case D3DFMT_A8L8: r = g = b = row[2 * x] / 255.f, a = row[2 * x + 1] / 255.f; break;
                case D3DFMT_R8G8B8:
                    // Byte formats hold blue, green, red (and alpha in A8R8G8B8) in that order;
                    // X8R8G8B8's fourth byte is ignored and alpha stays 1.
                    b = row[3 * x] / 255.f, g = row[3 * x + 1] / 255.f, r = row[3 * x + 2] / 255.f;
                    break;
                case D3DFMT_X8R8G8B8:
                case D3DFMT_A8R8G8B8:
                    b = row[4 * x] / 255.f, g = row[4 * x + 1] / 255.f, r = row[4 * x + 2] / 255.f;
                    if (layer.format == D3DFMT_A8R8G8B8) a = row[4 * x + 3] / 255.f;
                    break;
                case D3DFMT_A32B32G32R32F: {
                    const float* f = reinterpret_cast<const float*>(row) + 4 * x;
                    r = f[0], g = f[1], b = f[2], a = f[3];
                    break;
                }
                default: ADD_FAILURE() << "no comparison for format " << layer.format; return out;
            }
            out.insert(out.end(), {r, g, b, a});
        }
    }
    return out;
}

void ExpectPixels(const ImageLayer& ours, const test::ReadPixels& theirs, float tolerance, const std::string& what) {
    ASSERT_EQ(ours.width, theirs.width) << what;
    ASSERT_EQ(ours.height, theirs.height) << what;
    const std::vector<float> values = Rgba(ours);
    ASSERT_EQ(values.size(), theirs.values.size()) << what;
    for (size_t i = 0; i < values.size(); ++i) {
        // The tolerance is absolute for values up to 1 and relative above, so HDR values far above
        // 1 are compared in proportion to their size.
        const float t = tolerance * std::max(1.0f, std::fabs(theirs.values[i]));
        ASSERT_NEAR(values[i], theirs.values[i], t) << what << " value " << i << " (pixel " << i / 4 << ")";
    }
}

class ForeignFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests need both command-line programs and skip, rather than fail, without them.
        if (!test::HaveProgram("convert-im6.q16") || !test::HaveProgram("oiiotool"))
            GTEST_SKIP() << "ImageMagick or OpenImageIO missing";
        // A photograph-like source with gradients and noise, and one with
        // transparency.
        source_ = dir_.File("source.png");
        // A 61-by-37 picture: the odd width makes padded BMP rows and rows of uneven byte length.
        ASSERT_EQ(test::RunCommand("convert-im6.q16 -size 61x37 plasma:fractal -seed 7 -depth 8 " + source_), 0);
        alpha_ = dir_.File("alpha.png");
        // -fx 'i/w' sets alpha to the column index divided by the width, so it ramps across each
        // row.
        ASSERT_EQ(test::RunCommand("convert-im6.q16 " + source_ + " -alpha set -channel A -fx 'i/w' +channel " +
                                   alpha_),
                  0);
    }

    // Runs the command with its error output captured, expecting exit status 0. The command must
    // write the returned path itself.
    std::string Make(const std::string& name, const std::string& command) {
        const std::string path = dir_.File(name);
        std::string output;
        EXPECT_EQ(test::RunCommand(command + " 2>&1", &output), 0) << command << "\n" << output;
        return path;
    }

    // Writes a small Python script that opens the source, converts it to the given mode and saves
    // it with the given extra arguments, then runs it with the distribution's Python.
    std::string Pillow(const std::string& name, const std::string& mode, const std::string& options) {
        const std::string path = dir_.File(name);
        const std::string script = "from PIL import Image\nim = Image.open('" + source_ + "').convert('" + mode +
                                   "')\nim.save('" + path + "'" + options + ")\n";
        const std::string py = dir_.File("make.py");
        test::WriteFileBytes(py, Bytes(script.begin(), script.end()));
        std::string output;
        EXPECT_EQ(test::RunCommand(std::string(test::DistributionPython()) + " " + py + " 2>&1", &output), 0) << output;
        return path;
    }

    // Reads the file with our reader and compares with the tool's decode.
    void Check(Reader reader, const std::string& path, bool (*decode)(const std::string&, test::ReadPixels*,
                                                                        std::string*),
               float tolerance, uint32_t expectedFormat) {
        // The reader must succeed and give the expected format before its pixels are compared with
        // the tool's own decode.
        const ReadResult r = Read(reader, test::ReadFileBytes(path));
        ASSERT_EQ(r.hr, S_OK) << path << ": " << r.message;
        EXPECT_EQ(r.image->format, expectedFormat) << path;
        test::ReadPixels theirs;
        std::string error;
        ASSERT_TRUE(decode(path, &theirs, &error)) << error;
        ExpectPixels(*r.image, theirs, tolerance, path);
    }

    // A plain function, so it can be passed where Check takes a function pointer.
    static bool Magick(const std::string& p, test::ReadPixels* out, std::string* e) {
        return test::ReadWithMagick(p, out, e);
    }
    // An RGB decode is widened to RGBA with alpha 1; any other channel count fails, since
    // ExpectPixels compares four values per pixel.
    static bool Oiio(const std::string& p, test::ReadPixels* out, std::string* e) {
        if (!test::ReadWithOiio(p, out, e)) return false;
        if (out->channels == 3) {  // RGB: add alpha 1
            std::vector<float> rgba;
            for (size_t i = 0; i < out->values.size(); i += 3)
                rgba.insert(rgba.end(), {out->values[i], out->values[i + 1], out->values[i + 2], 1.0f});
            out->values = rgba;
            out->channels = 4;
        }
        return out->channels == 4;
    }

    test::ScratchDir dir_;
    std::string source_, alpha_;
};

// Half of one 8-bit step, so two decodes that differ by a single code fail.
constexpr float kByteExact = 0.5f / 255;  // the same 8-bit value

TEST_F(ForeignFiles, BmpFromImageMagickAndPillow) {
    const std::string im = "convert-im6.q16 ";
    // 8-bit palette (RLE8 and plain), 4-bit palette, 124-byte headers with
    // 24-bit BI_RGB and 32-bit bitfields with alpha.
    Check(ReadBmp, Make("rle8.bmp", im + source_ + " -colors 200 -compress RLE BMP3:" + dir_.File("rle8.bmp")), Magick,
          kByteExact, D3DFMT_P8);
    // Byte 30 is the low byte of the compression field (14 + 16); 1 means RLE8.
    EXPECT_EQ(test::ReadFileBytes(dir_.File("rle8.bmp"))[30], 1) << "ImageMagick wrote no RLE8";
    Check(ReadBmp, Make("p4.bmp", im + source_ + " -colors 16 BMP3:" + dir_.File("p4.bmp")), Magick, kByteExact,
          D3DFMT_P8);
    Check(ReadBmp, Make("v5.bmp", im + source_ + " BMP:" + dir_.File("v5.bmp")), Magick, kByteExact, D3DFMT_R8G8B8);
    Check(ReadBmp, Make("v5a.bmp", im + alpha_ + " BMP:" + dir_.File("v5a.bmp")), Magick, kByteExact,
          D3DFMT_A8R8G8B8);
    // Byte 14 is the info header's size; 124 is the V5 header.
    EXPECT_EQ(test::ReadFileBytes(dir_.File("v5a.bmp"))[14], 124);

    auto pil = [](const std::string& p, test::ReadPixels* out, std::string* e) { return test::ReadWithPillow(p, out, e); };
    Check(ReadBmp, Pillow("pal.bmp", "P", ""), pil, kByteExact, D3DFMT_P8);
    Check(ReadBmp, Pillow("one.bmp", "1", ""), pil, kByteExact, D3DFMT_P8);
    Check(ReadBmp, Pillow("grey.bmp", "L", ""), pil, kByteExact, D3DFMT_L8);
    const std::string rgb = Pillow("rgb.bmp", "RGB", "");
    Check(ReadBmp, rgb, pil, kByteExact, D3DFMT_R8G8B8);

    // Top-down rows: Pillow's file with its rows turned over and the height
    // negated, as Pillow itself reads it.
    Bytes file = test::ReadFileBytes(rgb);
    // Offsets 10, 18 and 22 hold the pixel offset, the width and the height.
    const uint32_t off = test::Le32(file, 10);
    const int32_t height = int32_t(test::Le32(file, 22));
    // 24-bit rows rounded up to 4 bytes: width 61 gives 183 bytes, stored in 184.
    const size_t stride = (size_t(test::Le32(file, 18)) * 3 + 3) & ~size_t(3);
    Bytes flipped(file.begin(), file.begin() + off);
    // Rows are copied last to first, turning the bottom-up order into top-down.
    for (int32_t y = height; y-- > 0;)
        flipped.insert(flipped.end(), file.begin() + off + y * stride, file.begin() + off + (y + 1) * stride);
    const uint32_t negative = uint32_t(-height);
    std::memcpy(&flipped[22], &negative, 4);
    const std::string topDown = dir_.File("topdown.bmp");
    test::WriteFileBytes(topDown, flipped);
    Check(ReadBmp, topDown, pil, kByteExact, D3DFMT_R8G8B8);
}

TEST_F(ForeignFiles, TgaFromImageMagickAndPillow) {
    // ImageMagick's own reader keeps the rows in file order whatever the
    // descriptor's origin says (the origin becomes metadata), so its files
    // are compared with Pillow's decode, which turns bottom-up rows over.
    auto pil = [](const std::string& p, test::ReadPixels* out, std::string* e) { return test::ReadWithPillow(p, out, e); };
    const std::string im = "convert-im6.q16 ";
    Check(ReadTga, Make("rle.tga", im + source_ + " -compress RLE " + dir_.File("rle.tga")), pil, kByteExact,
          D3DFMT_R8G8B8);
    // Byte 2 is the image type; 10 is run-length true colour.
    EXPECT_EQ(test::ReadFileBytes(dir_.File("rle.tga"))[2], 10);
    Check(ReadTga, Make("grey.tga", im + source_ + " -colorspace gray " + dir_.File("grey.tga")), pil, kByteExact,
          D3DFMT_L8);
    Check(ReadTga, Make("rlea.tga", im + alpha_ + " -compress RLE " + dir_.File("rlea.tga")), pil, kByteExact,
          D3DFMT_A8R8G8B8);

    // OpenImageIO writes top-left origins.
    Check(ReadTga, Make("oiio.tga", "oiiotool " + source_ + " --compression rle -o " + dir_.File("oiio.tga")), Oiio,
          kByteExact, D3DFMT_R8G8B8);
    // --ch R keeps one channel, written as grey; the decode widens it to RGBA with equal red,
    // green and blue and alpha 1.
    Check(ReadTga, Make("oiiog.tga", "oiiotool " + source_ + " --ch R --compression rle -o " + dir_.File("oiiog.tga")),
          [](const std::string& p, test::ReadPixels* out, std::string* e) {
              if (!test::ReadWithOiio(p, out, e) || out->channels != 1) return false;
              std::vector<float> rgba;
              for (float v : out->values) rgba.insert(rgba.end(), {v, v, v, 1.0f});
              out->values = rgba;
              out->channels = 4;
              return true;
          },
          kByteExact, D3DFMT_L8);
    Check(ReadTga, Pillow("rle.tga", "RGB", ", compression='tga_rle'"), pil, kByteExact, D3DFMT_R8G8B8);
    Check(ReadTga, Pillow("greyrle.tga", "L", ", compression='tga_rle'"), pil, kByteExact, D3DFMT_L8);
    Check(ReadTga, Pillow("grey.tga", "L", ""), pil, kByteExact, D3DFMT_L8);
    Check(ReadTga, Pillow("pal.tga", "P", ""), pil, kByteExact, D3DFMT_P8);
    Check(ReadTga, Pillow("palrle.tga", "P", ", compression='tga_rle'"), pil, kByteExact, D3DFMT_P8);
    Check(ReadTga, Pillow("la.tga", "LA", ""), pil, kByteExact, D3DFMT_A8L8);
}

TEST_F(ForeignFiles, HdrAndPfm) {
    // Radiance from OpenImageIO and ImageMagick, compared with OpenImageIO's
    // decode (the same m * 2^(e-136)); PFM of both byte orders.
    const std::string hdr = Make("oiio.hdr", "oiiotool " + source_ + " -d float -o " + dir_.File("oiio.hdr"));
    // Tolerance 0: both readers compute m * 2^(e-136), so the floats must match exactly.
    Check(ReadHdr, hdr, Oiio, 0.0f, D3DFMT_A32B32G32R32F);
    const std::string imHdr = Make("im.hdr", "convert-im6.q16 " + source_ + " " + dir_.File("im.hdr"));
    Check(ReadHdr, imHdr, Oiio, 0.0f, D3DFMT_A32B32G32R32F);
    for (const char* endian : {"LSB", "MSB"}) {
        const std::string name = std::string("f") + endian + ".pfm";
        const std::string pfm = Make(name, "convert-im6.q16 " + source_ + " -endian " + endian + " " + dir_.File(name));
        // 1e-6 relative: PFM stores floats, so only conversion rounding in ImageMagick is allowed.
        Check(ReadPfm, pfm, Magick, 1e-6f, D3DFMT_A32B32G32R32F);
        const std::string grey = std::string("g") + endian + ".pfm";
        Make(grey, "convert-im6.q16 " + source_ + " -colorspace gray -endian " + endian + " " + dir_.File(grey));
        const Bytes bytes = test::ReadFileBytes(dir_.File(grey));
        ASSERT_GT(bytes.size(), 2u);
        // A grey PFM starts with "Pf", so byte 1 is 'f'.
        EXPECT_EQ(bytes[1], 'f') << "ImageMagick wrote no grey PFM";
        Check(ReadPfm, dir_.File(grey), Magick, 1e-6f, D3DFMT_A32B32G32R32F);
    }
}

// ---------------------------------------------------------------------------
// Bad input: each case gives its code, a message and no image.

struct BadCase {
    const char* name;
    Reader reader;
    std::function<Bytes()> make;
    HRESULT code;
    // Most cases keep the default limit; the too-large cases lower it, and the overflow cases
    // raise it so that the size itself must be refused.
    uint64_t maxPixels = DefaultMaxPixels;
};

// 4 by 2 at 8 bits: each row is 4 bytes with no padding, every index 1 in a 4-entry table.
Bytes ValidBmp() { return MakeBmp(40, 4, 2, 8, 0, {}, GreyTable(4), Bytes(8, 1), 4); }
// Overwrites the 32-bit field at byte at; the BMP cases use offsets 10 (pixel offset), 14 (header
// size), 18 (width), 22 (height) and 30 (compression).
Bytes WithLe32(Bytes b, size_t at, uint32_t v) {
    std::memcpy(&b[at], &v, 4);
    return b;
}
Bytes Cut(Bytes b, size_t keep) {
    b.resize(keep);
    return b;
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Append(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Type 2, 4 by 2, 24-bit, top origin: 4 * 2 * 3 = 24 pixel bytes.
Bytes ValidTga() { return MakeTga(2, 4, 2, 24, 0x20, Bytes(24, 9)); }
// 2 by 2, flat, so 16 bytes; every byte 130.
Bytes ValidHdr() { return MakeHdr("-Y 2 +X 2", Bytes(16, 130)); }
// Colour PF, 2 by 2, negative scale (little-endian floats): 2 * 2 * 3 * 4 = 48 bytes.
Bytes ValidPfm() { return Append(Text("PF\n2 2\n-1.0\n"), Bytes(48, 0)); }

// The over-limit cases use the valid files, each over its lowered limit: 8 pixels against 7 for
// BMP and TGA, 4 against 3 for HDR and PFM. The overflow cases name sizes such as 65536 by 65536
// by 4 bytes, 2^34, past 32 bits. The run, literal and delta cases all step outside the width, the
// height or the data.
const BadCase kBadCases[] = {
    {"BmpTruncatedRows", ReadBmp, [] { return Cut(ValidBmp(), ValidBmp().size() - 5); }, IMAGEERR_INVALIDDATA},
    {"BmpTruncatedHeader", ReadBmp, [] { return Cut(ValidBmp(), 30); }, IMAGEERR_INVALIDDATA},
    {"BmpTableCutOff", ReadBmp, [] { return Cut(MakeBmp(40, 1, 1, 8, 0, {}, GreyTable(256), {}), 14 + 40 + 100); },
     IMAGEERR_INVALIDDATA},
    {"BmpZeroWidth", ReadBmp, [] { return WithLe32(ValidBmp(), 18, 0); }, IMAGEERR_INVALIDDATA},
    {"BmpZeroHeight", ReadBmp, [] { return WithLe32(ValidBmp(), 22, 0); }, IMAGEERR_INVALIDDATA},
    {"BmpNegativeWidth", ReadBmp, [] { return WithLe32(ValidBmp(), 18, uint32_t(-4)); }, IMAGEERR_INVALIDDATA},
    {"BmpSmallestHeight", ReadBmp, [] { return WithLe32(ValidBmp(), 22, 0x80000000u); }, IMAGEERR_INVALIDDATA},
    {"BmpOverflow", ReadBmp,
     [] { return WithLe32(WithLe32(MakeBmp(40, 1, 1, 32, 0, {}, {}, Bytes(4)), 18, 0x10000), 22, 0x10000); },
     IMAGEERR_INVALIDDATA},
    {"BmpOverLimit", ReadBmp, ValidBmp, IMAGEERR_TOOLARGE, 7},
    {"BmpOffsetPastEnd", ReadBmp, [] { return WithLe32(ValidBmp(), 10, 5000); }, IMAGEERR_INVALIDDATA},
    {"BmpOffsetInsideHeader", ReadBmp, [] { return WithLe32(ValidBmp(), 10, 20); }, IMAGEERR_INVALIDDATA},
    {"BmpIndexOutsideTable", ReadBmp, [] { return MakeBmp(40, 4, 1, 8, 0, {}, GreyTable(4), {0, 1, 4, 2}, 4); },
     IMAGEERR_INVALIDDATA},
    {"BmpUnknownHeaderSize", ReadBmp, [] { return WithLe32(ValidBmp(), 14, 44); }, IMAGEERR_UNSUPPORTED},
    {"BmpJpegInside", ReadBmp, [] { return WithLe32(ValidBmp(), 30, 4); }, IMAGEERR_UNSUPPORTED},
    {"BmpBrokenMask", ReadBmp, [] { return MakeBmp(56, 1, 1, 16, 3, {0x5, 0x2, 0x8, 0}, {}, Bytes(4)); },
     IMAGEERR_INVALIDDATA},
    {"BmpMaskWiderThanPixel", ReadBmp, [] { return MakeBmp(56, 1, 1, 16, 3, {0xFF0000, 0xFF00, 0xFF, 0}, {}, Bytes(4)); },
     IMAGEERR_INVALIDDATA},
    {"Rle8RunPastRowEnd", ReadBmp, [] { return MakeBmp(40, 4, 2, 8, 1, {}, GreyTable(4), {5, 1, 0, 1}, 4); },
     IMAGEERR_INVALIDDATA},
    {"Rle8LiteralPastRowEnd", ReadBmp,
     [] { return MakeBmp(40, 4, 2, 8, 1, {}, GreyTable(4), {2, 1, 0, 3, 1, 2, 3, 0, 0, 1}, 4); }, IMAGEERR_INVALIDDATA},
    {"Rle8DeltaPastRight", ReadBmp, [] { return MakeBmp(40, 4, 2, 8, 1, {}, GreyTable(4), {0, 2, 5, 0, 0, 1}, 4); },
     IMAGEERR_INVALIDDATA},
    {"Rle8DeltaPastTop", ReadBmp, [] { return MakeBmp(40, 4, 2, 8, 1, {}, GreyTable(4), {0, 2, 0, 2, 1, 1, 0, 1}, 4); },
     IMAGEERR_INVALIDDATA},
    {"Rle8PastLastRow", ReadBmp, [] { return MakeBmp(40, 4, 1, 8, 1, {}, GreyTable(4), {0, 0, 2, 1, 0, 1}, 4); },
     IMAGEERR_INVALIDDATA},
    {"Rle8NoEndMark", ReadBmp, [] { return MakeBmp(40, 4, 2, 8, 1, {}, GreyTable(4), {4, 1, 0, 0}, 4); },
     IMAGEERR_INVALIDDATA},
    {"Rle8IndexOutsideTable", ReadBmp, [] { return MakeBmp(40, 4, 1, 8, 1, {}, GreyTable(4), {4, 9, 0, 1}, 4); },
     IMAGEERR_INVALIDDATA},
    {"Rle4RunPastRowEnd", ReadBmp, [] { return MakeBmp(40, 3, 1, 4, 2, {}, GreyTable(4), {9, 0x12, 0, 1}, 4); },
     IMAGEERR_INVALIDDATA},
    {"RleTopDown", ReadBmp, [] { return MakeBmp(40, 4, -1, 8, 1, {}, GreyTable(4), {4, 1, 0, 1}, 4); },
     IMAGEERR_INVALIDDATA},

    {"TgaTruncatedHeader", ReadTga, [] { return Cut(ValidTga(), 17); }, IMAGEERR_INVALIDDATA},
    {"TgaTruncatedPixels", ReadTga, [] { return Cut(ValidTga(), ValidTga().size() - 1); }, IMAGEERR_INVALIDDATA},
    {"TgaZeroWidth", ReadTga, [] { return MakeTga(2, 0, 2, 24, 0x20, {}); }, IMAGEERR_INVALIDDATA},
    {"TgaZeroHeight", ReadTga, [] { return MakeTga(2, 2, 0, 24, 0x20, {}); }, IMAGEERR_INVALIDDATA},
    {"TgaOverLimit", ReadTga, ValidTga, IMAGEERR_TOOLARGE, 7},
    {"TgaOverflow", ReadTga, [] { return MakeTga(2, 65535, 65535, 32, 0x28, Bytes(64)); }, IMAGEERR_INVALIDDATA,
     uint64_t(1) << 40},
    {"TgaIdPastEnd", ReadTga, [] { Bytes b = ValidTga(); b[0] = 200; return Cut(b, 60); }, IMAGEERR_INVALIDDATA},
    {"TgaMapPastEnd", ReadTga, [] { return MakeTga(1, 2, 1, 8, 0x20, {}, 0, 100, 24, Bytes(30)); },
     IMAGEERR_INVALIDDATA},
    {"TgaMapIndexOutside", ReadTga, [] { return MakeTga(1, 2, 1, 8, 0x20, {0, 2}, 0, 2, 24, Bytes(6)); },
     IMAGEERR_INVALIDDATA},
    {"TgaMappedWithoutMap", ReadTga, [] { return MakeTga(1, 2, 1, 8, 0x20, {0, 0}); }, IMAGEERR_INVALIDDATA},
    {"TgaRunPastLastPixel", ReadTga, [] { return MakeTga(11, 2, 2, 8, 0x20, {0x84, 7}); }, IMAGEERR_INVALIDDATA},
    {"TgaLiteralPastLastPixel", ReadTga, [] { return MakeTga(11, 2, 1, 8, 0x20, {2, 1, 2, 3}); },
     IMAGEERR_INVALIDDATA},
    {"TgaRunLengthCutOff", ReadTga, [] { return MakeTga(11, 4, 4, 8, 0x20, {0x81, 7, 5, 1, 2}); },
     IMAGEERR_INVALIDDATA},
    {"TgaBadDepth", ReadTga, [] { return MakeTga(2, 2, 1, 12, 0x20, Bytes(6)); }, IMAGEERR_INVALIDDATA},
    {"TgaNoImage", ReadTga, [] { return MakeTga(0, 2, 1, 8, 0x20, Bytes(6)); }, IMAGEERR_INVALIDDATA},
    {"TgaHuffman", ReadTga, [] { return MakeTga(32, 2, 1, 8, 0x20, Bytes(6)); }, IMAGEERR_UNSUPPORTED},

    {"HdrXyze", ReadHdr, [] { return Text("#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n\1\1\1\1"); },
     IMAGEERR_UNSUPPORTED},
    {"HdrNoSignature", ReadHdr, [] { return Text("RADIANCE\n\n-Y 1 +X 1\n\1\1\1\1"); }, IMAGEERR_INVALIDDATA},
    {"HdrHeaderWithoutEnd", ReadHdr, [] { return Text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n"); },
     IMAGEERR_INVALIDDATA},
    {"HdrBadResolution", ReadHdr, [] { return MakeHdr("-Y 2 +Y 2", Bytes(16)); }, IMAGEERR_INVALIDDATA},
    {"HdrZeroSize", ReadHdr, [] { return MakeHdr("-Y 0 +X 2", Bytes(16)); }, IMAGEERR_INVALIDDATA},
    {"HdrHugeNumber", ReadHdr, [] { return MakeHdr("-Y 99999999999 +X 2", Bytes(16)); }, IMAGEERR_INVALIDDATA},
    {"HdrOverLimit", ReadHdr, ValidHdr, IMAGEERR_TOOLARGE, 3},
    {"HdrOverflow", ReadHdr, [] { return MakeHdr("-Y 32768 +X 32768", Bytes(16)); }, IMAGEERR_INVALIDDATA,
     uint64_t(1) << 40},
    {"HdrTruncated", ReadHdr, [] { return Cut(ValidHdr(), ValidHdr().size() - 1); }, IMAGEERR_INVALIDDATA},
    {"HdrRunPastScanline", ReadHdr,
     [] { return MakeHdr("-Y 1 +X 8", {2, 2, 0, 8, 128 + 9, 1, 136, 0, 136, 0, 136, 0}); }, IMAGEERR_INVALIDDATA},
    {"HdrLiteralPastScanline", ReadHdr, [] { return MakeHdr("-Y 1 +X 8", Append({2, 2, 0, 8, 9}, Bytes(9, 1))); },
     IMAGEERR_INVALIDDATA},
    {"HdrEmptyLiteral", ReadHdr, [] { return MakeHdr("-Y 1 +X 8", Append({2, 2, 0, 8, 0}, Bytes(40, 1))); },
     IMAGEERR_INVALIDDATA},
    {"HdrScanlineWidthDisagrees", ReadHdr, [] { return MakeHdr("-Y 1 +X 8", Append({2, 2, 0, 9}, Bytes(40, 136))); },
     IMAGEERR_INVALIDDATA},
    {"HdrRunLengthCutOff", ReadHdr, [] { return MakeHdr("-Y 1 +X 8", {2, 2, 0, 8, 136, 1, 136}); },
     IMAGEERR_INVALIDDATA},
    {"HdrRepeatFirst", ReadHdr, [] { return MakeHdr("-Y 1 +X 2", {1, 1, 1, 2}); }, IMAGEERR_INVALIDDATA},
    {"HdrRepeatPastScanline", ReadHdr, [] { return MakeHdr("-Y 1 +X 2", {5, 5, 5, 130, 1, 1, 1, 2}); },
     IMAGEERR_INVALIDDATA},

    {"PfmTruncated", ReadPfm, [] { return Cut(ValidPfm(), ValidPfm().size() - 1); }, IMAGEERR_INVALIDDATA},
    {"PfmNoSignature", ReadPfm, [] { return Append(Text("PX\n2 2\n-1.0\n"), Bytes(48)); }, IMAGEERR_INVALIDDATA},
    {"PfmZeroSize", ReadPfm, [] { return Append(Text("PF\n0 2\n-1.0\n"), Bytes(48)); }, IMAGEERR_INVALIDDATA},
    {"PfmZeroScale", ReadPfm, [] { return Append(Text("PF\n2 2\n0.0\n"), Bytes(48)); }, IMAGEERR_INVALIDDATA},
    {"PfmBadScale", ReadPfm, [] { return Append(Text("PF\n2 2\n-x\n"), Bytes(48)); }, IMAGEERR_INVALIDDATA},
    {"PfmHugeWidth", ReadPfm, [] { return Append(Text("PF\n99999999999 2\n-1.0\n"), Bytes(48)); },
     IMAGEERR_INVALIDDATA},
    {"PfmHeaderOnly", ReadPfm, [] { return Text("PF\n2 2\n-1.0"); }, IMAGEERR_INVALIDDATA},
    {"PfmOverLimit", ReadPfm, ValidPfm, IMAGEERR_TOOLARGE, 3},
    {"PfmOverflow", ReadPfm, [] { return Append(Text("Pf\n65536 65536\n-1\n"), Bytes(48)); }, IMAGEERR_INVALIDDATA,
     uint64_t(1) << 40},
};

class BadInput : public ::testing::TestWithParam<BadCase> {};

// Each case must give its own code, no image and a non-empty message on a single line.
TEST_P(BadInput, RefusedWithItsCodeAndNoImage) {
    const BadCase& c = GetParam();
    const ReadResult r = Read(c.reader, c.make(), c.maxPixels);
    EXPECT_EQ(r.hr, c.code) << r.message;
    EXPECT_FALSE(r.image);
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ(r.message.find('\n'), std::string::npos);
}

// Each case is named after its name field.
INSTANTIATE_TEST_SUITE_P(Readers, BadInput, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// Small valid files of every kind and layout the readers take.
std::vector<std::pair<Reader, Bytes>> SmallValidFiles() {
    // The real clock; these files are only read, never compared with others.
    SetFixedLocalTime(nullptr);
    std::vector<std::pair<Reader, Bytes>> files;
    Picture p8(D3DFMT_P8, 5, 3), a8(D3DFMT_A8R8G8B8, 5, 3), wide(D3DFMT_A32B32G32R32F, 20, 2);
    uint32_t seed = 1;
    for (uint8_t& b : p8.bits) b = uint8_t(Lcg(seed));
    for (uint8_t& b : a8.bits) b = uint8_t(Lcg(seed));
    // Floats 0 to 6 repeat, so the 20-pixel HDR rows have equal neighbours and are run-length
    // encoded.
    for (size_t i = 0; i < wide.bits.size() / 4; ++i) reinterpret_cast<float*>(wide.bits.data())[i] = float(i % 7);
    files.push_back({ReadBmp, Save(p8, ImageFileBmp)});
    files.push_back({ReadBmp, Save(a8, ImageFileBmp)});
    files.push_back(
        {ReadBmp, MakeBmp(40, 6, 3, 8, 1, {}, GreyTable(16), {3, 7, 0, 3, 1, 2, 4, 0, 0, 0, 0, 2, 1, 1, 2, 9, 0, 1}, 16)});
    files.push_back({ReadBmp, MakeBmp(40, 8, 1, 4, 2, {}, GreyTable(16), {5, 0x3A, 0, 3, 0x5C, 0x10, 0, 1})});
    files.push_back({ReadBmp, MakeBmp(40, 2, 1, 16, 6, {0x001F, 0x03E0, 0x7C00, 0x8000}, {}, {1, 2, 3, 4})});
    files.push_back({ReadTga, Save(a8, ImageFileTga)});
    files.push_back({ReadTga, MakeTga(10, 3, 2, 16, 0x21, {0x84, 0x34, 0x92, 0x00, 0x01, 0x80})});
    files.push_back({ReadTga, MakeTga(9, 3, 1, 8, 0x20, {0x82, 11}, 10, 3, 24, Bytes(9, 1))});
    files.push_back({ReadHdr, Save(wide, ImageFileHdr)});
    files.push_back({ReadHdr, MakeHdr("-Y 1 +X 260", {5, 6, 7, 130, 1, 1, 1, 2, 1, 1, 1, 1, 9, 9, 9, 129})});
    files.push_back({ReadPfm, Save(wide, ImageFilePfm)});
    // Grey Pf with a positive scale, which means big-endian floats: 2 * 2 * 4 = 16 bytes.
    files.push_back({ReadPfm, Append(Text("Pf\n2 2\n1.0\n"), Bytes(16, 0x3F))});
    return files;
}

// Runs the reader on exactly these bytes (a copy of their size, so that a
// read past the end is caught by the sanitizer build): it either reads, or
// refuses with a file code, a message and no image.
void ReadSafely(Reader reader, const uint8_t* data, size_t n, const std::string& what) {
    // At least one byte is allocated, so that even the empty prefix gets a real buffer.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
    std::memcpy(copy.get(), data, n);
    char message[128] = "";
    ReadContext context;
    context.message = message;
    context.messageSize = sizeof message;
    // 65536 pixels: a damaged size above this is refused as too large before anything of that size
    // is allocated.
    context.maxPixels = 1 << 16;  // damaged sizes stay small
    ImageLayer* image = nullptr;
    const HRESULT hr = reader(copy.get(), n, context, &image);
    // A failure must give no image, one of the three file codes and a message.
    if (FAILED(hr)) {
        EXPECT_EQ(image, nullptr) << what;
        EXPECT_TRUE(hr == IMAGEERR_INVALIDDATA || hr == IMAGEERR_UNSUPPORTED || hr == IMAGEERR_TOOLARGE)
            << what << ": " << message;
        EXPECT_NE(message[0], 0) << what;
    } else {
        EXPECT_NE(image, nullptr) << what;
    }
    Delete(image);
}

// Every prefix of each valid file (a BMP's closing bytes may go).
TEST(Readers, EveryPrefixOfAValidFileIsSafe) {
    // Each file must read whole before its prefixes are tried.
    for (const auto& [reader, whole] : SmallValidFiles()) {
        ASSERT_EQ(Read(reader, whole).hr, S_OK);
        // Every length from 0 to one byte short of the whole file.
        for (size_t n = 0; n < whole.size(); ++n) ReadSafely(reader, whole.data(), n, "prefix " + std::to_string(n));
    }
}

// Each valid file with a few bytes overwritten, many times over.
TEST(Readers, DamagedFilesAreSafe) {
    uint32_t seed = 99;
    for (const auto& [reader, whole] : SmallValidFiles()) {
        for (int round = 0; round < 3000; ++round) {
            Bytes damaged = whole;
            // One to four bytes changed per round.
            const uint32_t changes = 1 + Lcg(seed) % 4;
            for (uint32_t i = 0; i < changes; ++i) {
                const size_t at = Lcg(seed) % damaged.size();
                const uint32_t kind = Lcg(seed) % 4;
                // Each changed byte becomes 0, 0xFF, itself with one bit flipped, or a random
                // value, each with equal chance.
                damaged[at] = kind == 0 ? 0 : kind == 1 ? 0xFF : kind == 2 ? uint8_t(damaged[at] ^ (1u << (Lcg(seed) % 8)))
                                                                           : uint8_t(Lcg(seed));
            }
            ReadSafely(reader, damaged.data(), damaged.size(), "round " + std::to_string(round));
        }
    }
}

}  // namespace
}  // namespace z3az
