// Palettes made for true-colour pictures, and the library's matching of the
// pixels to them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "quantize.h"
#include "support/file_helpers.h"
#include "z3az/d3dformat.h"
#include "z3az/image.h"

namespace z3az::cli {
namespace {

// Holds an image the library allocated and calls FreeImage on it at scope exit, so early returns
// and failed assertions in the tests below don't leak it.
struct Owned {
    Image* p = nullptr;
    ~Owned() { FreeImage(p); }
};

// Wraps the vector's pixels as an A8R8G8B8 picture without copying them: bits points into the
// vector, so the vector must outlive the description and must not be resized.
ImageDesc Describe(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height) {
    ImageDesc d;
    d.format = D3DFMT_A8R8G8B8;
    d.width = width;
    d.height = height;
    d.bits = pixels.data();
    return d;
}

// The picture stored in `format` with `palette` by the library, then read
// back as A8R8G8B8.
std::vector<uint32_t> RoundTrip(const ImageDesc& picture, uint32_t format, const PALETTEENTRY* palette) {
    ImageChainDesc chain;
    chain.images = &picture;
    Owned indexed, back;
    // The first conversion indexes the picture with the given palette. The second reads the result
    // back as A8R8G8B8 with no palette. If either conversion yields no image, an empty vector
    // comes back and the caller's comparison fails instead of crashing.
    EXPECT_EQ(S_OK, ConvertImage(chain, format, 0, 0, 0, FilterNone, palette, &indexed.p));
    if (!indexed.p) return {};
    EXPECT_EQ(S_OK, ConvertImage(indexed.p->chain, D3DFMT_A8R8G8B8, 0, 0, 0, FilterNone, nullptr, &back.p));
    if (!back.p) return {};
    const ImageDesc& out = back.p->chain.images[0];
    std::vector<uint32_t> pixels(size_t(out.width) * out.height);
    // Rows are copied one at a time because the output may pad each row to rowPitch; only width *
    // 4 bytes of each row are pixels.
    for (uint32_t y = 0; y < out.height; ++y)
        std::memcpy(&pixels[size_t(y) * out.width], static_cast<const uint8_t*>(out.bits) + size_t(y) * out.rowPitch,
                    out.width * 4u);
    return pixels;
}

// Compares only the low three bytes of each pixel, so alpha is ignored. The squared error is
// averaged over three channels per pixel. For example, every channel off by 1 gives mse 1 and
// about 48.13 dB. Identical pictures give 99 instead of infinity.
double Psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8) {
            const double d = double((a[i] >> shift) & 0xFF) - double((b[i] >> shift) & 0xFF);
            sum += d * d;
        }
    const double mse = sum / (3.0 * double(a.size()));
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(MakePalette, FewColoursAreKeptExactlyWithAlphaInTheFlags) {
    // 200 colours with distinct red, green, blue and alpha bytes, so that a
    // channel read from the wrong place shows.
    std::mt19937 random(5);
    std::vector<uint32_t> colours(200);
    for (uint32_t& c : colours) c = 0xFF000000u | (random() & 0x00FFFFFFu);
    // The first 20 colours get alpha 0x80, so an exact round trip through P8 is possible only if
    // the palette carries alpha in peFlags.
    for (size_t i = 0; i < 20; ++i) colours[i] = (colours[i] & 0x00FFFFFFu) | 0x80000000u;
    std::vector<uint32_t> pixels(96 * 64);
    // Each row shifts the colour sequence by one, so neighbouring pixels differ. For example, i =
    // 96 gives (672 + 1) % 200 = 73. With 200 colours, every one fits in 256 entries.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = colours[(i * 7 + i / 96) % colours.size()];
    const ImageDesc picture = Describe(pixels, 96, 64);

    PALETTEENTRY palette[256];
    Message error;
    ASSERT_TRUE(MakePalette(&picture, 1, true, palette, &error)) << error.text;
    EXPECT_EQ(pixels, RoundTrip(picture, D3DFMT_P8, palette));

    // Made again from the same pixels: the same palette.
    PALETTEENTRY again[256];
    ASSERT_TRUE(MakePalette(&picture, 1, true, again, &error));
    // All 256 entries are compared, so even the entries the pixels don't use must come out the
    // same.
    EXPECT_EQ(0, std::memcmp(palette, again, sizeof palette));
}

TEST(MakePalette, WithoutAlphaEveryEntryIsOpaqueAndA8P8KeepsAlphaBeside) {
    std::vector<uint32_t> pixels(64 * 64);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (uint32_t(i * 13 & 0xFF) << 24) | ((i % 50) * 0x050301u);
    const ImageDesc picture = Describe(pixels, 64, 64);
    PALETTEENTRY palette[256];
    Message error;
    ASSERT_TRUE(MakePalette(&picture, 1, false, palette, &error)) << error.text;
    for (const PALETTEENTRY& e : palette) ASSERT_EQ(255, e.peFlags);
    EXPECT_EQ(pixels, RoundTrip(picture, D3DFMT_A8P8, palette));
}

TEST(MakePalette, RefusesPicturesItCannotRead) {
    std::vector<uint32_t> pixels(16);
    ImageDesc picture = Describe(pixels, 4, 4);
    // Only the format changes; the same memory is now described as X8R8G8B8, which MakePalette
    // must refuse with a message.
    picture.format = D3DFMT_X8R8G8B8;
    PALETTEENTRY palette[256];
    Message error;
    EXPECT_FALSE(MakePalette(&picture, 1, true, palette, &error));
    EXPECT_FALSE(error.empty());
}

// A picture with smooth gradients, hard edges and fine detail; the palette
// made for it, matched by the library without dithering, against
// ImageMagick's own 256 colours (no dithering either) on the same PNG file.
TEST(MakePalette, AtLeastAsCloseAsImageMagicksPalette) {
    const uint32_t width = 320, height = 240;
    std::vector<uint32_t> pixels(width * height);
    std::mt19937 random(11);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const double fx = x / double(width), fy = y / double(height);
            // Red ramps left to right, green follows a sine wave, and blue alternates between 200
            // and a dark vertical ramp in a 40 x 30 checkerboard.
            uint32_t r = uint32_t(255 * fx), g = uint32_t(255 * (0.5 + 0.5 * std::sin(fy * 9 + fx * 3)));
            uint32_t b = ((x / 40 + y / 30) & 1) ? 200 : uint32_t(80 * fy);
            if (x > 200 && y > 120) {  // a noisy patch
                // The added noise is under 40 and wraps past 255 through the mask.
                r = (r + random() % 40) & 0xFF;
                g = (g + random() % 40) & 0xFF;
            }
            pixels[y * width + x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    const ImageDesc picture = Describe(pixels, width, height);
    z3az::test::ScratchDir dir;
    const std::string source = dir.File("source.png"), theirs = dir.File("theirs.png");
    ASSERT_EQ(S_OK, SaveImage(source.c_str(), ImageFilePng, FileA, picture));
    // Runs ImageMagick's convert with dithering off and 256 colours, writing an 8-bit PNG. The
    // assertion fails if the command can't run.
    ASSERT_EQ(0, z3az::test::RunCommand("convert '" + source + "' +dither -colors 256 'png8:" + theirs + "'"));
    Owned loaded;
    ASSERT_EQ(S_OK, LoadImageFromFile(theirs.c_str(), nullptr, &loaded.p));
    // The loaded file goes through RoundTrip unchanged in format, only to get its pixels as a
    // plain A8R8G8B8 vector.
    const std::vector<uint32_t> imageMagick = RoundTrip(loaded.p->chain.images[0], D3DFMT_A8R8G8B8, nullptr);

    PALETTEENTRY palette[256];
    Message error;
    ASSERT_TRUE(MakePalette(&picture, 1, true, palette, &error)) << error.text;
    const std::vector<uint32_t> ours = RoundTrip(picture, D3DFMT_P8, palette);
    const double ourPsnr = Psnr(pixels, ours), theirPsnr = Psnr(pixels, imageMagick);
    // Both scores go into the test report as properties, as well as to standard output.
    RecordProperty("psnr_ours", std::to_string(ourPsnr));
    RecordProperty("psnr_imagemagick", std::to_string(theirPsnr));
    std::printf("PSNR: ours %.2f dB, ImageMagick %.2f dB\n", ourPsnr, theirPsnr);
    EXPECT_GE(ourPsnr, theirPsnr);
}

}  // namespace
}  // namespace z3az::cli
