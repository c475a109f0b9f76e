// The tool's threaded conversion against the library's own single call:
// every picture of every chain must hold the same bytes, whatever the number
// of threads, for conversions cut into bands and for those that run whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "jobs.h"
#include "parallel_convert.h"
#include "z3az/d3dformat.h"
#include "z3az/image.h"
#include "z3az/pixel_formats.h"

namespace z3az::cli {
namespace {

// Shape of a test's input: every face is one picture of this format and size.
struct Source {
    uint32_t format;
    uint32_t width, height, depth, faces;
};

// name becomes the suffix of the parameterised test's name.
struct Case {
    const char* name;
    Source source;
    ConvertDesc convert;
};

// Builds a ConvertDesc from the arguments; any field not passed in keeps its default value.
ConvertDesc Desc(uint32_t format, uint32_t levels, uint32_t filter, uint32_t width = 0, uint32_t height = 0,
                 uint32_t colorKey = 0) {
    ConvertDesc d;
    d.format = format;
    d.levels = levels;
    d.filter = filter;
    d.width = width;
    d.height = height;
    d.colorKey = colorKey;
    return d;
}

// Pixels with smooth runs and noise, so that DXT endpoints, dithering and
// palette matching all have choices to make.
std::vector<uint8_t> Pixels(size_t bytes, uint32_t seed) {
    // The fixed seed makes every run give the same bytes. i / 7 * 3 gives a ramp that rises 3
    // every 7 bytes, the low five bits of noise are added, and the sum wraps at 256.
    std::mt19937 random(seed);
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i < bytes; ++i) out[i] = uint8_t((i / 7 * 3 + (random() & 31)) & 0xFF);
    return out;
}

std::vector<PALETTEENTRY> Palette() {
    // 256 entries: entries below 128 have alpha 255, and entries from 128 up use their own index
    // as alpha.
    std::vector<PALETTEENTRY> palette(256);
    for (unsigned i = 0; i < 256; ++i)
        palette[i] = {uint8_t(i * 37), uint8_t(i * 11), uint8_t(255 - i), uint8_t(i < 128 ? 255 : i)};
    return palette;
}

// Bytes of one row of a picture (pixels, 4x4 blocks, pairs) and its rows.
void Layout(const ImageDesc& d, size_t* rowBytes, size_t* rows) {
    // Only these three block formats are counted in 4x4 blocks. For DXT5 at 2049x1031 that is 513
    // blocks of 16 bytes, so 8208 bytes per row, and 258 block rows.
    const bool block = d.format == D3DFMT_DXT1 || d.format == D3DFMT_DXT5 || d.format == D3DFMT_DXT3;
    if (block) {
        *rowBytes = (d.width + 3) / 4 * (d.format == D3DFMT_DXT1 ? 8 : 16);
        *rows = (d.height + 3) / 4;
        return;
    }
    PixelFormatDescription description{};
    // A failed ASSERT here only leaves Layout; the calling test keeps running with the sizes it
    // had before the call.
    ASSERT_TRUE(SUCCEEDED(DescribePixelFormat(d.format, &description)));
    *rowBytes = size_t(d.width) * description.bitsPerPixel / 8;
    *rows = d.height;
}

void ExpectSameChain(const ImageChainDesc& expected, const ImageChainDesc& actual) {
    ASSERT_EQ(expected.levels, actual.levels);
    ASSERT_EQ(expected.faces, actual.faces);
    // Pictures are compared in the same order in both chains; their number is levels times faces.
    for (uint32_t i = 0; i < expected.levels * expected.faces; ++i) {
        const ImageDesc& e = expected.images[i];
        const ImageDesc& a = actual.images[i];
        ASSERT_EQ(e.format, a.format);
        ASSERT_EQ(e.width, a.width);
        ASSERT_EQ(e.height, a.height);
        ASSERT_EQ(e.depth, a.depth);
        // Either both pictures carry a palette or neither does; if they do, all 256 entries must
        // match.
        ASSERT_EQ(e.palette == nullptr, a.palette == nullptr);
        if (e.palette) {
            EXPECT_EQ(0, std::memcmp(e.palette, a.palette, 256 * sizeof(PALETTEENTRY)));
        }
        size_t rowBytes = 0, rows = 0;
        Layout(e, &rowBytes, &rows);
        for (uint32_t z = 0; z < e.depth; ++z) {
            for (size_t y = 0; y < rows; ++y) {
                // Only rowBytes of each row are compared, so padding after the pixels may differ
                // between the two chains.
                const auto* er = static_cast<const uint8_t*>(e.bits) + z * size_t(e.slicePitch) + y * e.rowPitch;
                const auto* ar = static_cast<const uint8_t*>(a.bits) + z * size_t(a.slicePitch) + y * a.rowPitch;
                ASSERT_EQ(0, std::memcmp(er, ar, rowBytes)) << "picture " << i << " slice " << z << " row " << y;
            }
        }
    }
}

class ParallelConvert : public ::testing::TestWithParam<Case> {};

// The library's single call is the reference. The threaded conversion is then run with 1, 2 and 8
// jobs, and each result must match the reference byte for byte.
TEST_P(ParallelConvert, SameBytesAsOneLibraryCallForEveryThreadCount) {
    const Case& c = GetParam();
    const std::vector<PALETTEENTRY> palette = Palette();
    std::vector<std::vector<uint8_t>> faces;
    std::vector<ImageDesc> images;
    for (uint32_t f = 0; f < c.source.faces; ++f) {
        ImageDesc d;
        d.format = c.source.format;
        d.width = c.source.width;
        d.height = c.source.height;
        d.depth = c.source.depth;
        size_t rowBytes = 0, rows = 0;
        Layout(d, &rowBytes, &rows);
        // Rows padded, to show the pitches are honoured.
        d.rowPitch = uint32_t(rowBytes + 8);
        d.slicePitch = d.depth > 1 ? uint32_t(d.rowPitch * rows + 64) : 0;
        faces.push_back(Pixels((d.depth > 1 ? d.slicePitch : d.rowPitch * rows) * size_t(d.depth), 7 + f));
        d.bits = faces.back().data();
        // A P8 source needs a palette to convert from.
        if (d.format == D3DFMT_P8) d.palette = palette.data();
        images.push_back(d);
    }
    ImageChainDesc source;
    source.images = images.data();
    source.faces = c.source.faces;
    ConvertDesc convert = c.convert;
    // Palette outputs need a palette to match against; the same one is given to both conversions.
    if (convert.format == D3DFMT_P8 || convert.format == D3DFMT_A8P8) convert.palette = palette.data();

    Image* expected = nullptr;
    ASSERT_EQ(S_OK, ConvertImageChain(source, convert, &expected));
    for (unsigned jobs : {1u, 2u, 8u}) {
        SCOPED_TRACE(jobs);
        SetJobs(jobs);
        OwnedChain actual;
        ASSERT_EQ(S_OK, ConvertChainInParallel(source, convert, &actual));
        ExpectSameChain(expected->chain, actual.chain());
    }
    // One job is restored so that later tests start from a single thread.
    SetJobs(1);
    FreeImage(expected);
}

constexpr uint32_t Dither = FilterTriangle | FilterDither;

INSTANTIATE_TEST_SUITE_P(
    Cases, ParallelConvert,
    ::testing::Values(
        // Odd sizes: the last band holds a partial row of blocks.
        Case{"Dxt5Chain2049x1031", {D3DFMT_A8R8G8B8, 2049, 1031, 1, 1}, Desc(D3DFMT_DXT5, 0, FilterTriangle)},
        Case{"Dxt1DitheredCube", {D3DFMT_A8R8G8B8, 256, 256, 1, 6}, Desc(D3DFMT_DXT1, 0, Dither)},
        Case{"EvenChainHalvedInBands", {D3DFMT_X8R8G8B8, 1024, 768, 1, 1}, Desc(D3DFMT_A8R8G8B8, 0, FilterBox)},
        Case{"R5G6B5DitheredVolume", {D3DFMT_A8R8G8B8, 160, 142, 19, 1}, Desc(D3DFMT_R5G6B5, 0, Dither)},
        Case{"DiffusedRunsWhole", {D3DFMT_A8R8G8B8, 700, 400, 1, 1},
             Desc(D3DFMT_A4R4G4B4, 3, FilterBox | FilterDiffuse)},
        Case{"ResizedRunsWhole", {D3DFMT_A8R8G8B8, 600, 500, 1, 1}, Desc(D3DFMT_X8R8G8B8, 0, FilterTriangle, 300, 333)},
        Case{"PaletteMatchingWithKey", {D3DFMT_A8R8G8B8, 640, 480, 1, 1},
             Desc(D3DFMT_P8, 2, FilterNone | FilterSrgbOut, 0, 0, 0xFF102030)},
        Case{"PaletteInputToA8P8", {D3DFMT_P8, 512, 512, 1, 1}, Desc(D3DFMT_A8P8, 0, FilterPoint)},
        Case{"DxtInputDecoded", {D3DFMT_DXT5, 1024, 516, 1, 1}, Desc(D3DFMT_A16B16G16R16F, 1, 0)},
        Case{"DxtInputWithNewChain", {D3DFMT_DXT1, 1028, 1030, 1, 1},
             Desc(D3DFMT_A8R8G8B8, 0, FilterBox | FilterSrgbIn | FilterSrgbOut, 0, 0, 0xFF000000)},
        Case{"CopiedAsItIs", {D3DFMT_R5G6B5, 800, 600, 1, 1}, Desc(D3DFMT_R5G6B5, 1, 0)},
        Case{"PairFormatSrgb", {D3DFMT_A8R8G8B8, 641, 480, 1, 1}, Desc(D3DFMT_YUY2, 2, FilterLinear | FilterSrgbIn)}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Each description here makes the library fail. The threaded path must return the same failure
// code with two jobs, and leave the chain with no images.
TEST(ParallelConvert, RefusesWhatTheLibraryRefuses) {
    std::vector<uint8_t> pixels(64 * 64 * 4);
    ImageDesc d;
    d.format = D3DFMT_A8R8G8B8;
    d.width = 64;
    d.height = 64;
    d.bits = pixels.data();
    ImageChainDesc source;
    source.images = &d;
    for (const ConvertDesc& bad : {Desc(D3DFMT_DXT5, 8, FilterBox), Desc(D3DFMT_P8, 1, FilterBox),
                                   Desc(0x12345678u, 1, FilterBox), Desc(D3DFMT_DXT5, 1, 0x9u)}) {
        Image* library = nullptr;
        const HRESULT expected = ConvertImageChain(source, bad, &library);
        FreeImage(library);
        ASSERT_TRUE(FAILED(expected));
        SetJobs(2);
        OwnedChain chain;
        EXPECT_EQ(expected, ConvertChainInParallel(source, bad, &chain));
        EXPECT_EQ(nullptr, chain.chain().images);
        SetJobs(1);
    }
}

// 50 outer tasks times 10 inner tasks gives 500 tasks, with the budget set to 3 threads. Each task
// must run exactly once, and no more than 3 may run at the same time.
TEST(ParallelFor, RunsEachTaskOnceWithinTheBudgetAndReportsTheLowestFailure) {
    SetJobs(3);
    std::vector<std::atomic<int>> runs(500);
    std::atomic<int> running{0}, most{0};
    const int32_t result = ParallelFor(50, [&](size_t outer) -> int32_t {
        // Nested calls share the same budget of threads.
        return ParallelFor(10, [&](size_t inner) -> int32_t {
            const int now = ++running;
            // Raises most to the current count unless another thread already recorded more; on
            // failure compare_exchange_weak reloads seen and the loop tries again.
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            ++runs[outer * 10 + inner];
            // Yielding lets other tasks overlap this one, so the thread budget is actually tested.
            std::this_thread::yield();
            --running;
            const size_t index = outer * 10 + inner;
            // Tasks 123, 377 and 499 fail with codes -1123, -1377 and -1499.
            return index == 377 || index == 123 || index == 499 ? int32_t(-1000 - int32_t(index)) : 0;
        });
    });
    for (auto& count : runs) ASSERT_EQ(1, count.load());
    EXPECT_LE(most.load(), 3);
    // The outer task 12 failed with its inner task 3's code (12 * 10 + 3).
    EXPECT_EQ(-1123, result);
    SetJobs(1);
}

}  // namespace
}  // namespace z3az::cli
