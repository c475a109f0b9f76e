#include "quantize.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <libimagequant.h>

#include "z3az/d3dformat.h"

namespace z3az::cli {

namespace {

struct Slice {
    const uint8_t* bits;
    uint32_t rowPitch;
    bool withAlpha;
};

// libimagequant reads rows of red, green, blue, alpha; A8R8G8B8 holds
// blue, green, red, alpha in memory.
void ReadRgbaRow(liq_color rowOut[], int row, int width, void* user) {
    const Slice& slice = *static_cast<const Slice*>(user);
    const uint8_t* p = slice.bits + size_t(row) * slice.rowPitch;
    for (int x = 0; x < width; ++x, p += 4) {
        rowOut[x].r = p[2];
        rowOut[x].g = p[1];
        rowOut[x].b = p[0];
        rowOut[x].a = slice.withAlpha ? p[3] : 255;
    }
}

// Owners of libimagequant's objects, released on every path.
struct Attr {
    liq_attr* p = liq_attr_create();
    ~Attr() { if (p) liq_attr_destroy(p); }
};
struct Histogram {
    liq_histogram* p;
    explicit Histogram(const liq_attr* attr) : p(liq_histogram_create(attr)) {}
    ~Histogram() { if (p) liq_histogram_destroy(p); }
};
struct LiqImage {
    liq_image* p = nullptr;
    ~LiqImage() { if (p) liq_image_destroy(p); }
};
struct Result {
    liq_result* p = nullptr;
    ~Result() { if (p) liq_result_destroy(p); }
};

// libimagequant spreads its work with OpenMP over every processor; the
// tool's threads are counted by --jobs, so its parallel regions started from
// this thread run on this thread alone. The OpenMP runtime is there only as
// libimagequant's dependency, so it is looked up rather than linked.
void KeepOpenMpOnThisThread() {
    using SetThreads = void (*)(int);
    static const auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (set) set(1);
}

}  // namespace

bool MakePalette(const ImageDesc* pictures, size_t count, bool withAlpha, PALETTEENTRY palette[256],
                 Message* error) {
    KeepOpenMpOnThisThread();
    Attr attr;
    if (!attr.p) {
        error->Set("out of memory making a palette");
        return false;
    }
    // A thorough search (1 is the slowest, 10 the fastest): at 3 the
    // palette is within 0.1 dB of the slowest on photographs, in two thirds
    // of its time.
    liq_set_speed(attr.p, 3);
    liq_set_max_colors(attr.p, 256);
    Histogram histogram(attr.p);
    if (!histogram.p) {
        error->Set("out of memory making a palette");
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        const ImageDesc& picture = pictures[i];
        if (picture.format != D3DFMT_A8R8G8B8 || !picture.bits || picture.width == 0 || picture.height == 0 ||
            picture.width > (1u << 24) / 4 || picture.height > (1u << 24)) {
            error->Set("a palette is made from A8R8G8B8 pictures of sensible size");
            return false;
        }
        const uint32_t rowPitch = picture.rowPitch ? picture.rowPitch : picture.width * 4;
        const uint64_t slicePitch = picture.slicePitch ? picture.slicePitch : uint64_t(rowPitch) * picture.height;
        for (uint32_t z = 0; z < picture.depth; ++z) {
            Slice slice{static_cast<const uint8_t*>(picture.bits) + z * slicePitch, rowPitch, withAlpha};
            LiqImage image;
            // Gamma 0: the pixels are sRGB-like values, libimagequant's default.
            image.p = liq_image_create_custom(attr.p, ReadRgbaRow, &slice, int(picture.width), int(picture.height),
                                              0.0);
            if (!image.p || liq_histogram_add_image(histogram.p, attr.p, image.p) != LIQ_OK) {
                error->Set("libimagequant could not read a picture for its palette");
                return false;
            }
        }
    }
    Result result;
    if (liq_histogram_quantize(histogram.p, attr.p, &result.p) != LIQ_OK || !result.p) {
        error->Set("libimagequant could not make a palette");
        return false;
    }
    const liq_palette* chosen = liq_get_palette(result.p);
    if (!chosen || chosen->count == 0 || chosen->count > 256) {
        error->Set("libimagequant gave no palette");
        return false;
    }
    for (unsigned i = 0; i < 256; ++i) {
        const liq_color& c = chosen->entries[i < chosen->count ? i : chosen->count - 1];
        palette[i].peRed = c.r;
        palette[i].peGreen = c.g;
        palette[i].peBlue = c.b;
        palette[i].peFlags = withAlpha ? c.a : 255;
    }
    return true;
}

}  // namespace z3az::cli
