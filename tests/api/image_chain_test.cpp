// Mip chains made by ConvertImageChain against the same chains made one
// step at a time through single-level conversions: level 0 from the source,
// the whole source in the wide format, each wide level box-halved from the
// whole wide level before it, each level stored from its wide level. The
// chain maker halves level 1 from the source in bands of rows (slices);
// these cases cross band edges with even and odd sizes, volumes, cube maps,
// block sources, each wide format, sRGB, colour keys and dithering.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/noise.h"
#include "z3az/image.h"
#include "z3az/z3az.h"

namespace z3az {
namespace {

using test::Noise;

uint32_t Half(uint32_t extent) { return extent > 1 ? extent / 2 : 1; }

uint32_t WideFormatFor(uint32_t format) {
    switch (format) {
        case D3DFMT_A16B16G16R16F: case D3DFMT_R32F: case D3DFMT_G16R16F:
            return D3DFMT_A32B32G32R32F;
        case D3DFMT_V8U8: case D3DFMT_Q8W8V8U8: case D3DFMT_V16U16:
            return D3DFMT_Q16W16V16U16;
        default:
            return D3DFMT_A16B16G16R16;
    }
}

// One conversion of every face's first picture, one level.
Image* Single(const ImageDesc* faces, uint32_t faceCount, uint32_t format, uint32_t width, uint32_t height,
              uint32_t depth, uint32_t filter, uint32_t colorKey) {
    ConvertDesc convert;
    convert.format = format;
    convert.width = width;
    convert.height = height;
    convert.depth = depth;
    convert.filter = filter;
    convert.colorKey = colorKey;
    // Stays null if the conversion fails. The EXPECT lets the case go on, so every caller asserts
    // the pointer itself.
    Image* out = nullptr;
    EXPECT_EQ(S_OK, ConvertImageChain({faces, 1, faceCount}, convert, &out));
    return out;
}

// Saving as DDS turns a whole chain (header, faces and levels) into one byte string, so a single
// comparison covers every level of every face. An empty vector signals a failed save.
std::vector<uint8_t> DdsBytes(const ImageChainDesc& chain) {
    IDataBuffer* dds = nullptr;
    EXPECT_EQ(S_OK, SaveImageChain(&dds, ImageFileDds, Memory, chain));
    if (!dds) return {};
    const auto* p = static_cast<const uint8_t*>(dds->GetPointer());
    std::vector<uint8_t> bytes(p, p + dds->GetSize());
    dds->Release();
    return bytes;
}

// One chain to build: the source picture's format and extents, how many faces it has, and the
// target format, filter and colour key.
struct Case {
    const char* name;
    uint32_t sourceFormat;
    uint32_t width, height, depth, faces;
    uint32_t format;
    uint32_t size;  // nonzero: level 0 resized to size x size (x 1)
    uint32_t filter;
    uint32_t colorKey;
};

TEST(ImageChain, MatchesTheChainMadeLevelByLevel) {
    const uint32_t none = FilterNone, tri = FilterTriangle, box = FilterBox;
    const Case cases[] = {
        {"block, band edges", D3DFMT_A8R8G8B8, 36, 150, 1, 1, D3DFMT_DXT5, 0, tri, 0},
        {"odd sizes", D3DFMT_A8R8G8B8, 37, 131, 1, 1, D3DFMT_A8R8G8B8, 0, box, 0},
        {"one row", D3DFMT_X8R8G8B8, 75, 1, 1, 1, D3DFMT_R5G6B5, 0, none, 0},
        {"one column", D3DFMT_A8R8G8B8, 1, 77, 1, 1, D3DFMT_A8R8G8B8, 0, none, 0},
        {"filter 0, same format", D3DFMT_A8R8G8B8, 30, 66, 1, 1, D3DFMT_A8R8G8B8, 0, 0, 0},
        {"float, sRGB in", D3DFMT_A8R8G8B8, 23, 129, 1, 1, D3DFMT_A16B16G16R16F, 0, none | FilterSrgbIn, 0},
        {"one float channel", D3DFMT_X8R8G8B8, 64, 130, 1, 1, D3DFMT_R32F, 0, box, 0},
        {"signed", D3DFMT_A8R8G8B8, 41, 97, 1, 1, D3DFMT_Q8W8V8U8, 0, none, 0},
        {"signed pair", D3DFMT_X8R8G8B8, 16, 200, 1, 1, D3DFMT_V8U8, 0, none, 0},
        {"sRGB both ends", D3DFMT_A8R8G8B8, 33, 70, 1, 1, D3DFMT_A8R8G8B8, 0,
         tri | FilterSrgbIn | FilterSrgbOut, 0},
        {"colour key", D3DFMT_R5G6B5, 29, 99, 1, 1, D3DFMT_A8R8G8B8, 0, none, 0xFF000000u},
        {"dither", D3DFMT_A8R8G8B8, 48, 140, 1, 1, D3DFMT_R5G6B5, 0, none | FilterDither, 0},
        {"diffusion", D3DFMT_A8R8G8B8, 45, 133, 1, 1, D3DFMT_A4R4G4B4, 0, none | FilterDiffuse, 0},
        {"clamped", D3DFMT_A8R8G8B8, 40, 72, 1, 1, D3DFMT_X8R8G8B8, 0,
         tri | FilterClampU | FilterClampV, 0},
        {"block source", D3DFMT_DXT1, 16, 136, 1, 1, D3DFMT_A8R8G8B8, 0, none, 0},
        {"wide source", D3DFMT_A16B16G16R16, 21, 67, 1, 1, D3DFMT_A8R8G8B8, 0, none, 0},
        {"pair source", D3DFMT_UYVY, 22, 90, 1, 1, D3DFMT_X8R8G8B8, 0, none, 0},
        {"resized", D3DFMT_A8R8G8B8, 50, 70, 1, 1, D3DFMT_DXT1, 32, tri, 0},
        {"volume, odd depth", D3DFMT_A8R8G8B8, 6, 5, 7, 1, D3DFMT_A8R8G8B8, 0, none, 0},
        {"volume", D3DFMT_X8R8G8B8, 8, 3, 16, 1, D3DFMT_A16B16G16R16F, 0, box, 0},
        {"cube", D3DFMT_A8R8G8B8, 20, 20, 1, 6, D3DFMT_DXT1, 0, tri, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ImageDesc> faces(c.faces);
        std::vector<std::vector<uint8_t>> pixels(c.faces);
        for (uint32_t f = 0; f < c.faces; ++f) {
            ImageDesc& d = faces[f];
            d.format = c.sourceFormat;
            d.width = c.width;
            d.height = c.height;
            d.depth = c.depth;
            // Eight bytes a pixel covers the widest source format used here, four 16-bit channels.
            // Any source, block formats included, therefore has at least the bytes its picture
            // needs; 36 x 150 x 1 gives 43200.
            size_t bytes = size_t(c.width) * c.height * c.depth * 8;  // at least the picture
            if (c.sourceFormat == D3DFMT_R5G6B5) {
                // Every other pixel black, the colour key's colour.
                bytes = size_t(c.width) * c.height * 2;
                pixels[f] = Noise(bytes, 11 + f);
                // Bytes i and i + 1 form one 2-byte pixel, so a 4-byte step blacks pixels 0, 2, 4
                // and so on of the packed buffer. With the odd width 29, row 1 starts on pixel 29,
                // so its black pixels fall in the odd columns.
                for (size_t i = 0; i < bytes; i += 4) pixels[f][i] = pixels[f][i + 1] = 0;
            } else {
                // The seed moves with the face, so each cube face is a different picture and faces
                // swapped in the chain show in the bytes.
                pixels[f] = Noise(bytes, 3 + f);
            }
            d.bits = pixels[f].data();
        }

        ConvertDesc convert;
        convert.format = c.format;
        convert.width = c.size;
        convert.height = c.size;
        // Levels 0 leaves the count to ConvertImageChain. The assertion below needs more than two
        // levels, so that level 1 and at least one level halved after it are both compared.
        convert.levels = 0;
        convert.filter = c.filter;
        convert.colorKey = c.colorKey;
        Image* chain = nullptr;
        ASSERT_EQ(S_OK, ConvertImageChain({faces.data(), 1, c.faces}, convert, &chain));
        const uint32_t levels = chain->chain.levels;
        ASSERT_GT(levels, 2u);

        // The same chain, level by level, each wide level made whole.
        const uint32_t wide = WideFormatFor(c.format);
        // The low 16 bits are taken as the filter kind for widening the source, with the flag bits
        // stripped. A case filter of 0 becomes FilterNone here, so the wide picture is a plain
        // conversion even when level 0 is a filter-0 copy.
        const uint32_t kind = (c.filter & 0xFFFF) ? (c.filter & 0xFFFF) : FilterNone;
        // Clamp flags are kept on every step that resamples: the widening and each box halving.
        const uint32_t clamp = c.filter & (FilterClampU | FilterClampV | FilterClampW);
        // Storing a wide level only changes its format, so it uses FilterNone plus the flags that
        // act on output. sRGB in was already applied when the source was widened and would be
        // applied twice if kept.
        const uint32_t store = FilterNone | (c.filter & (FilterDither | FilterDiffuse | FilterSrgbOut));
        // A resized case starts at size x size x 1 (32 x 32 x 1 from the 50 x 70 source); any
        // other case starts at the source's own extents.
        uint32_t w = c.size ? c.size : c.width, h = c.size ? c.size : c.height, d = c.size ? 1 : c.depth;
        std::vector<Image*> made;
        std::vector<ImageDesc> images(size_t(levels) * c.faces);
        for (uint32_t f = 0; f < c.faces; ++f) {
            uint32_t fw = w, fh = h, fd = d;
            // Level 0 comes straight from the source with the case's full filter and colour key,
            // not from the wide picture.
            Image* level0 = Single(&faces[f], 1, c.format, fw, fh, fd, c.filter, c.colorKey);
            // The whole source in the wide format at level 0's extents, which every later level is
            // halved from. The colour key is applied here, the only wide step that reads the
            // source.
            Image* larger = Single(&faces[f], 1, wide, fw, fh, fd, kind | clamp | (c.filter & FilterSrgbIn),
                                   c.colorKey);
            ASSERT_TRUE(level0 && larger);
            made.push_back(level0);
            made.push_back(larger);
            // Images are laid out face by face, all levels of face 0 first, the order the expected
            // chain is saved in.
            images[size_t(f) * levels] = level0->chain.images[0];
            for (uint32_t level = 1; level < levels; ++level) {
                fw = Half(fw);
                fh = Half(fh);
                fd = Half(fd);
                // Each wide level is box-halved from the complete previous wide level with no
                // colour key, since the key was applied when the source was widened. The 6 x 5 x 7
                // volume goes 3 x 2 x 3, then 1 x 1 x 1.
                Image* smaller = Single(larger->chain.images, 1, wide, fw, fh, fd, FilterBox | clamp, 0);
                ASSERT_TRUE(smaller);
                made.push_back(smaller);
                Image* stored = Single(smaller->chain.images, 1, c.format, fw, fh, fd, store, 0);
                ASSERT_TRUE(stored);
                made.push_back(stored);
                images[size_t(f) * levels + level] = stored->chain.images[0];
                // The previous wide level stays in made, since every Image there is freed only
                // after the comparison.
                larger = smaller;
            }
        }
        // images only points into pictures owned by the Images in made, so the expected bytes must
        // be taken before those are freed.
        const std::vector<uint8_t> expected = DdsBytes({images.data(), levels, c.faces});
        EXPECT_FALSE(expected.empty());
        EXPECT_TRUE(DdsBytes(chain->chain) == expected);
        for (Image* image : made) FreeImage(image);
        FreeImage(chain);
    }
}

}  // namespace
}  // namespace z3az
