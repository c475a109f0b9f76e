// The tool's own input handling: raw pixels with their row layouts, the
// inputs that must be refused, and whole files read into memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "decode.h"
#include "z3az/d3dformat.h"

namespace z3az::cli {
namespace {

// Copies the vector into a Bytes block. An empty vector gets no memcpy, because its data() may be
// null, but Allocate is still checked with a size of zero.
Bytes BytesOf(const std::vector<uint8_t>& data) {
    Bytes bytes;
    EXPECT_TRUE(bytes.Allocate(data.size()));
    if (!data.empty()) std::memcpy(bytes.data(), data.data(), data.size());
    return bytes;
}

TEST(CliRawDecoding, TakesTheBytesOverWithTheirPitches) {
    std::vector<uint8_t> data(2 * 3 * 10);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    Bytes bytes = BytesOf(data);
    const uint8_t* original = bytes.data();
    Picture picture;
    Message error;
    // Width 4, height 3 and depth 2 in R5G6B5. A row needs 8 bytes but the pitch is 10, so a slice
    // is 3 × 10 = 30 bytes and the two slices fill all 60.
    RawSpec raw{D3DFMT_R5G6B5, 4, 3, 2};
    // The static_cast hands the block over as an rvalue. The check of first() against the pointer
    // taken beforehand shows that the picture took the bytes over rather than copying them.
    ASSERT_TRUE(DecodeRaw(static_cast<Bytes&&>(bytes), raw, 10, nullptr, &picture, &error)) << error.text;
    EXPECT_EQ(picture.first(), original);
    EXPECT_EQ(picture.format, uint32_t(D3DFMT_R5G6B5));
    EXPECT_EQ(picture.rowPitch, 10u);
    EXPECT_EQ(picture.slicePitch, 30u);
    EXPECT_EQ(picture.depth, 2u);
    EXPECT_FALSE(picture.hasPalette);
}

TEST(CliRawDecoding, SizesFollowTheRowLayoutOfEachFamily) {
    const struct {
        RawSpec raw;
        uint32_t pitch;
        size_t needed;
    } cases[] = {
        {{D3DFMT_DXT1, 5, 5, 1}, 0, 32},           // two rows of two 8-byte blocks
        {{D3DFMT_DXT5, 5, 5, 2}, 0, 128},          // two slices of two rows of two 16-byte blocks
        {{D3DFMT_YUY2, 3, 2, 1}, 0, 16},           // rows of two pairs of 4 bytes
        {{D3DFMT_A8R8G8B8, 3, 2, 1}, 16, 28},      // the last row is not padded to the pitch
        {{D3DFMT_A32B32G32R32F, 1, 1, 3}, 0, 48},
    };
    // Each case is accepted with exactly the needed bytes and refused with one fewer, which pins
    // the size as a minimum, and the message quotes both counts. In the padded case three A8R8G8B8
    // pixels need 12 bytes, so 16 + 12 = 28.
    for (const auto& c : cases) {
        {
            Picture picture;
            Message error;
            EXPECT_TRUE(DecodeRaw(BytesOf(std::vector<uint8_t>(c.needed)), c.raw, c.pitch, nullptr, &picture,
                                  &error))
                << error.text;
        }
        Picture picture;
        Message error;
        EXPECT_FALSE(DecodeRaw(BytesOf(std::vector<uint8_t>(c.needed - 1)), c.raw, c.pitch, nullptr, &picture,
                               &error));
        char expected[64];
        std::snprintf(expected, sizeof expected, "needs %zu bytes, but only %zu", c.needed, c.needed - 1);
        EXPECT_NE(std::strstr(error.text, expected), nullptr) << error.text;
    }
}

TEST(CliRawDecoding, PalettesAreCopiedAndMustBeWhole) {
    std::vector<uint8_t> entries(1024);
    // The palette has 256 entries of 4 bytes each, in a pattern that varies with both entry and
    // byte, so the memcmp shows the whole palette was taken over.
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = uint8_t(i / 4 + i % 4);
    Bytes palette = BytesOf(entries);
    Picture picture;
    Message error;
    ASSERT_TRUE(DecodeRaw(BytesOf(std::vector<uint8_t>(4)), {D3DFMT_P8, 2, 2, 1}, 0, &palette, &picture, &error));
    EXPECT_TRUE(picture.hasPalette);
    EXPECT_EQ(std::memcmp(picture.palette, entries.data(), 1024), 0);

    // A palette four bytes short of 256 four-byte entries is refused, and the message names the
    // full size.
    Bytes shortPalette = BytesOf(std::vector<uint8_t>(1020));
    Picture other;
    EXPECT_FALSE(DecodeRaw(BytesOf(std::vector<uint8_t>(4)), {D3DFMT_P8, 2, 2, 1}, 0, &shortPalette, &other,
                           &error));
    EXPECT_NE(std::strstr(error.text, "1024 bytes"), nullptr) << error.text;
}

TEST(CliRawDecoding, SlicesBeyondFourGigabytesAreRefused) {
    Picture picture;
    Message error;
    // One slice of 65536 × 65536 pixels of 16 bytes is 2^36 bytes. The refusal must say too large
    // rather than quote the 16 bytes given.
    EXPECT_FALSE(DecodeRaw(BytesOf(std::vector<uint8_t>(16)), {D3DFMT_A32B32G32R32F, 65536, 65536, 1}, 0, nullptr,
                           &picture, &error));
    EXPECT_NE(std::strstr(error.text, "too large"), nullptr) << error.text;
}

TEST(CliReadWholeFile, ReportsMissingFilesAndDirectories) {
    Bytes data;
    Message error;
    // The first path is assumed not to exist. The second, the root, is a directory and must be
    // refused as one.
    EXPECT_FALSE(ReadWholeFile("/nonexistent/z3az-input", &data, &error));
    EXPECT_NE(std::strstr(error.text, "cannot open /nonexistent/z3az-input"), nullptr) << error.text;
    EXPECT_FALSE(ReadWholeFile("/", &data, &error));
    EXPECT_NE(std::strstr(error.text, "directory"), nullptr) << error.text;
}

}  // namespace
}  // namespace z3az::cli
