// Converting images and making mip chains through the public API: the
// values of a conversion, palettes, resizing, cube maps, and mip chains
// that match the z3az tool's byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/file_helpers.h"
#include "support/noise.h"
#include "z3az/image.h"
#include "z3az/z3az.h"

namespace z3az {
namespace {

using test::Noise;

// Sets only format, extents and pixels; depth, pitch, palette and the rest keep ImageDesc's
// defaults.
ImageDesc Desc(uint32_t format, uint32_t width, uint32_t height, const void* bits) {
    ImageDesc d;
    d.format = format;
    d.width = width;
    d.height = height;
    d.bits = bits;
    return d;
}

TEST(ImageConvert, ValuesPalettesAndSizes) {
    const uint8_t argb[8] = {0x00, 0x80, 0xFF, 0xFF, 0x33, 0x66, 0x99, 0x00};  // B, G, R, A twice
    ImageDesc source = Desc(D3DFMT_A8R8G8B8, 2, 1, argb);
    ImageChainDesc chain{&source, 1, 1};

    Image* floats = nullptr;
    ASSERT_EQ(S_OK, ConvertImage(chain, D3DFMT_A32B32G32R32F, 0, 0, 0, FilterNone, nullptr, &floats));
    ASSERT_EQ(D3DFMT_A32B32G32R32F, floats->chain.images[0].format);
    EXPECT_EQ(uint32_t(ImageFilePpm), floats->fileType);
    float values[8];
    std::memcpy(values, floats->chain.images[0].bits, sizeof values);
    // The float format holds R, G, B, A in that order. Pixel 0 (B 0x00, G 0x80, R 0xFF, A 0xFF)
    // reads 1, 128/255, 0, 1, and pixel 1 reads 0x99/255, 0x66/255, 0x33/255 with alpha 0.
    const float expected[8] = {1.0f, 128 / 255.0f, 0.0f, 1.0f, 0x99 / 255.0f, 0x66 / 255.0f, 0x33 / 255.0f, 0.0f};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(expected[i], values[i]) << i;
    FreeImage(floats);

    // Into a palette: the given entries, or refused without any.
    PALETTEENTRY palette[256] = {};
    // A PALETTEENTRY is red, green, blue, flags, with flags serving as alpha. Entry 1 equals pixel
    // 0 and entry 2 equals pixel 1 exactly, while entry 0 stays all zero, so the nearest entries
    // must be 1 and 2.
    palette[1] = {0xFF, 0x80, 0x00, 0xFF};
    palette[2] = {0x99, 0x66, 0x33, 0x00};
    Image* indexed = nullptr;
    // With no palette given, P8 is refused and the output pointer is left null.
    EXPECT_EQ(D3DERR_INVALIDCALL, ConvertImage(chain, D3DFMT_P8, 0, 0, 0, FilterNone, nullptr, &indexed));
    EXPECT_EQ(nullptr, indexed);
    ASSERT_EQ(S_OK, ConvertImage(chain, D3DFMT_P8, 0, 0, 0, FilterNone, palette, &indexed));
    const auto* indices = static_cast<const uint8_t*>(indexed->chain.images[0].bits);
    EXPECT_EQ(1, indices[0]);
    EXPECT_EQ(2, indices[1]);
    EXPECT_EQ(0, std::memcmp(palette, indexed->chain.images[0].palette, sizeof palette));

    // filter 0 copies a picture already in the format, palette and all; the
    // source's palette serves when none is given.
    ImageChainDesc indexedChain = indexed->chain;
    Image* copy = nullptr;
    // Filter 0 with no palette given: the indices and the source's palette must come through
    // unchanged.
    ASSERT_EQ(S_OK, ConvertImage(indexedChain, D3DFMT_P8, 0, 0, 0, 0, nullptr, &copy));
    EXPECT_EQ(0, std::memcmp(copy->chain.images[0].bits, indices, 2));
    EXPECT_EQ(0, std::memcmp(palette, copy->chain.images[0].palette, sizeof palette));
    FreeImage(copy);
    FreeImage(indexed);

    // A uniform picture keeps its colour when it shrinks.
    std::vector<uint8_t> uniform(8 * 8 * 4);
    // Every pixel is the same four bytes in B, G, R, A order.
    for (size_t i = 0; i < uniform.size(); i += 4) std::memcpy(&uniform[i], "\x10\x20\x30\xFF", 4);
    ImageDesc big = Desc(D3DFMT_A8R8G8B8, 8, 8, uniform.data());
    Image* small = nullptr;
    // 8 x 8 down to 3 x 2 with a triangle filter. Any weighting of equal pixels gives the same
    // colour, so the check can demand exact bytes.
    ASSERT_EQ(S_OK, ConvertImage({&big, 1, 1}, D3DFMT_R8G8B8, 3, 2, 0, FilterTriangle, nullptr, &small));
    const ImageDesc& s = small->chain.images[0];
    ASSERT_EQ(3u, s.width);
    ASSERT_EQ(2u, s.height);
    // R8G8B8 is three bytes a pixel, so a 3-pixel row is 9 bytes with no padding.
    ASSERT_EQ(9u, s.rowPitch);
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(0, std::memcmp(static_cast<const uint8_t*>(s.bits) + (i / 3) * 9 + (i % 3) * 3, "\x10\x20\x30", 3));
    FreeImage(small);

    Image* bad = nullptr;
    // An unknown format, an unknown filter value and a null output pointer are each refused, and
    // bad is never set.
    EXPECT_EQ(D3DERR_INVALIDCALL, ConvertImage(chain, 0x12345678, 0, 0, 0, FilterNone, nullptr, &bad));
    EXPECT_EQ(D3DERR_INVALIDCALL, ConvertImage(chain, D3DFMT_X8R8G8B8, 0, 0, 0, 0x77, nullptr, &bad));
    EXPECT_EQ(D3DERR_INVALIDCALL, ConvertImage(chain, D3DFMT_X8R8G8B8, 0, 0, 0, FilterNone, nullptr, nullptr));
    EXPECT_EQ(nullptr, bad);
}

TEST(ImageConvert, MipChainsOfFacesAndVolumes) {
    std::vector<uint8_t> pixels = Noise(16 * 16 * 4, 9);
    ImageDesc faces[6];
    for (ImageDesc& f : faces) f = Desc(D3DFMT_X8R8G8B8, 16, 16, pixels.data());
    Image* cube = nullptr;
    // Levels 0 gives five levels a face (16, 8, 4, 2, 1), stored face by face at face * 5 + level.
    ASSERT_EQ(S_OK, GenerateMipmaps({faces, 1, 6}, D3DFMT_DXT1, 0, FilterNone, nullptr, &cube));
    ASSERT_EQ(6u, cube->chain.faces);
    ASSERT_EQ(5u, cube->chain.levels);
    for (uint32_t face = 0; face < 6; ++face) {
        for (uint32_t level = 0; level < 5; ++level) {
            const ImageDesc& d = cube->chain.images[face * 5 + level];
            EXPECT_EQ(D3DFMT_DXT1, d.format);
            EXPECT_EQ(16u >> level, d.width);
            EXPECT_EQ(16u >> level, d.height);
        }
        // The faces were the same picture: so are their chains.
        EXPECT_EQ(0, std::memcmp(cube->chain.images[face * 5 + 4].bits, cube->chain.images[4].bits, 8));
    }
    IDataBuffer* dds = nullptr;
    ASSERT_EQ(S_OK, SaveImageChain(&dds, ImageFileDds, Memory, cube->chain));
    // 128 header bytes plus 8 bytes for each 4 x 4 block: per face 16 blocks at 16 x 16, 4 at 8 x
    // 8 and one each at 4, 2 and 1. That makes 23 blocks or 184 bytes a face, so 128 + 6 * 184 =
    // 1232.
    EXPECT_EQ(128u + 6 * 8 * (16 + 4 + 1 + 1 + 1), dds->GetSize());
    dds->Release();
    FreeImage(cube);

    ImageDesc volume = Desc(D3DFMT_A8R8G8B8, 4, 2, pixels.data());
    volume.depth = 8;
    Image* chain = nullptr;
    // A 4 x 2 x 8 volume halves to 2 x 1 x 4, then 1 x 1 x 2, then 1 x 1 x 1: four levels, with
    // depth shrinking alongside width and height.
    ASSERT_EQ(S_OK, GenerateMipmaps({&volume, 1, 1}, 0, 0, FilterNone, nullptr, &chain));
    ASSERT_EQ(4u, chain->chain.levels);
    EXPECT_EQ(1u, chain->chain.images[3].width);
    EXPECT_EQ(1u, chain->chain.images[3].height);
    EXPECT_EQ(1u, chain->chain.images[3].depth);
    EXPECT_EQ(2u, chain->chain.images[2].depth);
    FreeImage(chain);
    // Five levels is one more than this volume can have, so the request is refused.
    EXPECT_EQ(D3DERR_INVALIDCALL, GenerateMipmaps({&volume, 1, 1}, 0, 5, FilterNone, nullptr, &chain));
}

#ifdef Z3AZ_CLI_PROGRAM
// The tool's DDS mip chains and the library's are the same bytes, for a
// colour, a block, a signed and a float format. (The tool keeps block
// textures to whole blocks, hence 40 x 24.)
TEST(ImageConvert, MipChainsMatchTheTool) {
    test::ScratchDir dir;
    std::vector<uint8_t> pixels = Noise(40 * 24 * 4, 5);
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xFF;
    ImageDesc desc = Desc(D3DFMT_X8R8G8B8, 40, 24, pixels.data());
    const std::string input = dir.File("in.png");
    ASSERT_EQ(S_OK, SaveImage(input.c_str(), ImageFilePng, FileA, desc));
    Image* loaded = nullptr;
    // Both the tool and GenerateMipmaps start from the same PNG file; the library works from its
    // own decoding of that file.
    ASSERT_EQ(S_OK, LoadImageFromFile(input.c_str(), nullptr, &loaded));

    struct Case {
        const char* options;
        uint32_t format;
        uint32_t levels;
    };
    const Case cases[] = {
        {"--mipmaps all", 0, 0},
        {"--format DXT5 --mipmaps 3", D3DFMT_DXT5, 3},
        {"--format V8U8 --mipmaps all", D3DFMT_V8U8, 0},
        {"--format A16B16G16R16F --mipmaps 4", D3DFMT_A16B16G16R16F, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string output = dir.File("out.dds");
        std::string command;
        // The built program's command words are joined with spaces, and the options and file names
        // follow.
        for (const std::string& word : test::BuiltProgramCommand(Z3AZ_CLI_PROGRAM)) command += word + " ";
        ASSERT_EQ(0, test::RunCommand(command + "--quiet " + c.options + " " + input + " " + output));
        Image* chain = nullptr;
        // The tool resizes with its default triangle filter.
        ASSERT_EQ(S_OK, GenerateMipmaps(loaded->chain, c.format, c.levels, FilterTriangle, nullptr, &chain));
        IDataBuffer* dds = nullptr;
        ASSERT_EQ(S_OK, SaveImageChain(&dds, ImageFileDds, Memory, chain->chain));
        const auto* bytes = static_cast<const uint8_t*>(dds->GetPointer());
        EXPECT_EQ(test::ReadFileBytes(output), std::vector<uint8_t>(bytes, bytes + dds->GetSize()));
        dds->Release();
        FreeImage(chain);
    }
    FreeImage(loaded);
}
#endif

}  // namespace
}  // namespace z3az
