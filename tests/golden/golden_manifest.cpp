// Runs a fixed list of operations of the library (file types through the
// saver, conversions between format families, every filter with wrap and
// clamp in 2D and 3D, dithering, diffusion, sRGB, colour keys, DXT encoding,
// the two-pixel codecs, box halving, half floats, vector normalisation) and
// reduces each output to a SHA-256. With --write FILE it writes the manifest
// ("name digest" lines); with --check FILE it compares and names every
// operation whose bytes differ. The operations are exact by design, so the
// manifest holds for every compiler, -march and processor.
//
// The processor dispatch is pinned to the portable routines (DisablePSGP =
// 1): the SSE normalisation uses the processor's approximate reciprocal
// square root, whose bits differ between processor makers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win_registry.h"
#include "platform/win_time.h"
#include "runtime/half_float.h"
#include "runtime/inv_sqrt.h"
#include "runtime/normalize_vector.h"
#include "runtime/processor_dispatch.h"
#include "support/sha256.h"
#include "z3az/convert.h"
#include "z3az/pixel_formats.h"
#include "z3az/z3az.h"

namespace z3az {
namespace {

using test::Sha256;

// Every operation appends one name and digest pair, in the order main calls the groups; --write
// writes them in this order, and --check looks names up, so the order matters only for the written
// file.
std::vector<std::pair<std::string, std::string>> g_results;

// Reduces any byte range to its hex SHA-256 string. Each Record call becomes exactly one manifest
// line.
void Record(const std::string& name, const void* data, size_t size) {
    g_results.emplace_back(name, Sha256::Hex(data, size));
}
void Fail(const std::string& name, const char* what, HRESULT hr) {
    // A failing operation is recorded as such, so that a build where it
    // fails while it succeeds elsewhere shows up as a mismatch.
    char text[64];
    // The entry reads like "convert:80004005", never like a 64-digit hex digest, so a failure can
    // never match a real digest in the manifest.
    std::snprintf(text, sizeof text, "%s:%08x", what, static_cast<unsigned>(hr));
    g_results.emplace_back(name, text);
}

// The made-up picture: gradients, hard edges, a little noise from a fixed
// generator, and a few values outside 0..1 for the float paths.
struct Lcg {
    uint32_t state;
    float Next() {
        // A 32-bit linear congruential step that wraps modulo 2^32 by unsigned arithmetic. The
        // same seed always gives the same sequence on every build.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits scaled by 2^-24 give a value in [0, 1) that float holds exactly, so no
        // rounding mode can change it.
        return static_cast<float>(state >> 8) * 0x1p-24f;
    }
};

std::vector<ColorF> Picture(uint32_t w, uint32_t h, uint32_t d, bool wide = false) {
    std::vector<ColorF> p(size_t{w} * h * d);
    // The seed depends on the size, so each size gets its own noise. For example, 8x8x1 seeds with
    // 12345 + 248 + 56 + 1 = 12650.
    Lcg noise{12345u + w * 31 + h * 7 + d};
    for (uint32_t z = 0; z < d; ++z) {
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                ColorF& c = p[(size_t{z} * h + y) * w + x];
                // A size of 1 along an axis would divide by zero, so that axis takes a fixed
                // position. For w = 8, x runs 0..7 and fx runs 0, 1/7, ... 1.
                const float fx = w > 1 ? static_cast<float>(x) / static_cast<float>(w - 1) : 0.5f;
                const float fy = h > 1 ? static_cast<float>(y) / static_cast<float>(h - 1) : 0.5f;
                const float fz = d > 1 ? static_cast<float>(z) / static_cast<float>(d - 1) : 0.0f;
                c.r = fx;
                c.g = 0.25f * fy + 0.75f * fz;
                // For w = 8 and y = 0, x = 0..3 get 0.9 and x = 4..7 get 0.1. The edge moves one
                // pixel left every two rows.
                c.b = (x * 2 + y < w) ? 0.9f : 0.1f;  // a hard diagonal edge
                // A checkerboard of 3x3 cells that alternates alpha between 1.0 and 0.3.
                c.a = ((x / 3 + y / 3) & 1) ? 1.0f : 0.3f;
                // Red and blue share one noise value n, and green draws its own. Each pixel
                // therefore consumes exactly two values from the generator.
                const float n = noise.Next() - 0.5f;
                c.r += 0.06f * n;
                c.g += 0.03f * (noise.Next() - 0.5f);
                c.b += 0.02f * n;
                if (!wide) {
                    // Clamped pictures stay in 0..1 for the integer paths. Alpha needs no clamp,
                    // since it is always 1.0 or 0.3.
                    c.r = c.r < 0 ? 0 : (c.r > 1 ? 1 : c.r);
                    c.g = c.g < 0 ? 0 : (c.g > 1 ? 1 : c.g);
                    c.b = c.b < 0 ? 0 : (c.b > 1 ? 1 : c.b);
                } else if ((x + y + z) % 5 == 0) {
                    // Wide pictures leave the noise unclamped, and on every fifth diagonal they
                    // stretch red: r = 0 becomes -0.75 and r = 1 becomes 2.75.
                    c.r = 3.5f * c.r - 0.75f;
                }
            }
        }
    }
    return p;
}

// Shared by every palette surface and by the palette save. main fills it before any operation
// runs, because the conversions read it through region.palette.
PALETTEENTRY g_palette[256];

bool IsBlock(uint32_t format) {
    return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 ||
           format == D3DFMT_DXT4 || format == D3DFMT_DXT5;
}

// A surface in memory of any format, rows packed.
struct Surface {
    uint32_t format = 0, width = 0, height = 0, depth = 0;
    uint32_t rowPitch = 0, slicePitch = 0;
    std::vector<uint8_t> bytes;
    BlitRegion region{};

    Surface(uint32_t f, uint32_t w, uint32_t h, uint32_t d = 1) : format(f), width(w), height(h), depth(d) {
        // Block formats store 4x4 pixel blocks, so pitches count rows of blocks. For example, 10x6
        // DXT1 gives 3 blocks of 8 bytes, a rowPitch of 24 and a slicePitch of 24 * 2 = 48.
        if (IsBlock(f)) {
            const uint32_t blockBytes = f == D3DFMT_DXT1 ? 8 : 16;
            rowPitch = (w + 3) / 4 * blockBytes;
            slicePitch = rowPitch * ((h + 3) / 4);
        } else {
            PixelFormatDescription desc{};
            DescribePixelFormat(f, &desc);
            // Bits are rounded up to whole bytes, and then the row is padded to a multiple of 4.
            // For example, 7 pixels at 24 bits need 21 bytes, which become 24.
            rowPitch = (w * desc.bitsPerPixel + 7) / 8;
            rowPitch = (rowPitch + 3) & ~3u;
            slicePitch = rowPitch * h;
        }
        // The padding bytes start at zero and are hashed along with the pixels, so they must stay
        // the same from run to run.
        bytes.assign(size_t{slicePitch} * d, 0);
        region.bits = bytes.data();
        region.format = f;
        region.rowPitch = rowPitch;
        region.slicePitch = slicePitch;
        region.bounds = ImageBox{0, 0, w, h, 0, d};
        // The box starts as the whole surface. PairCodecs narrows it for one run and then sets it
        // back to bounds.
        region.box = region.bounds;
        // Only the two palette formats get the shared palette. All other formats leave it null.
        region.palette = (f == D3DFMT_P8 || f == D3DFMT_A8P8) ? g_palette : nullptr;
    }
    // region.bits points into this object's own vector, so a copy would write into the original's
    // buffer. Copying is therefore forbidden.
    Surface(const Surface&) = delete;
};

// The picture as an A32B32G32R32F surface.
void Fill(Surface& s, const std::vector<ColorF>& p) {
    for (uint32_t z = 0; z < s.depth; ++z) {
        for (uint32_t y = 0; y < s.height; ++y) {
            // Each pixel takes 16 bytes (four floats), so this is right only for A32B32G32R32F
            // surfaces. Such rows are already multiples of 4 bytes, so the picture and the surface
            // rows match one to one.
            std::memcpy(s.bytes.data() + size_t{z} * s.slicePitch + size_t{y} * s.rowPitch,
                        p.data() + (size_t{z} * s.height + y) * s.width, size_t{s.width} * 16);
        }
    }
}

HRESULT Convert(Surface& to, Surface& from, uint32_t filter) { return ConvertPixels(to.region, from.region, filter); }

// The picture in `format`, w x h x d, made through the conversion engine.
bool MakeSource(Surface& s, uint32_t filter = FilterNone) {
    // A temporary float surface of the same size holds the clamped picture. The engine then
    // encodes it into s, so s's bytes depend on the library's encoder for that format.
    Surface f(D3DFMT_A32B32G32R32F, s.width, s.height, s.depth);
    Fill(f, Picture(s.width, s.height, s.depth));
    return SUCCEEDED(Convert(s, f, filter));
}

void Run(const std::string& name, Surface& to, Surface& from, uint32_t filter) {
    const HRESULT hr = Convert(to, from, filter);
    // A failed conversion records the failure text instead of hashing a destination that may be
    // only partly written.
    if (FAILED(hr)) return Fail(name, "convert", hr);
    Record(name, to.bytes.data(), to.bytes.size());
}

std::string Hex(uint32_t v) {
    char t[16];
    // Eight hex digits plus the terminator fit in 16 bytes.
    std::snprintf(t, sizeof t, "%08x", static_cast<unsigned>(v));
    return t;
}

std::string FormatName(uint32_t f) {
    switch (f) {
#define N(x) case D3DFMT_##x: return #x;
    N(R8G8B8) N(A8R8G8B8) N(X8R8G8B8) N(R5G6B5) N(X1R5G5B5) N(A1R5G5B5) N(A4R4G4B4) N(R3G3B2)
    N(A8) N(A8R3G3B2) N(X4R4G4B4) N(A2B10G10R10) N(A8B8G8R8) N(X8B8G8R8) N(G16R16)
    N(A2R10G10B10) N(A16B16G16R16) N(A8P8) N(P8) N(L8) N(A8L8) N(A4L4) N(V8U8) N(L6V5U5)
    N(X8L8V8U8) N(Q8W8V8U8) N(V16U16) N(A2W10V10U10) N(UYVY) N(R8G8_B8G8) N(YUY2) N(G8R8_G8B8)
    N(DXT1) N(DXT2) N(DXT3) N(DXT4) N(DXT5) N(L16) N(Q16W16V16U16) N(R16F) N(G16R16F)
    N(A16B16G16R16F) N(R32F) N(G32R32F) N(A32B32G32R32F) N(CxV8U8)
#undef N
    default: return Hex(f);
    }
}

// One format of each family: 8-bit colour, packed 16-bit, 10-bit, 16-bit
// integer, half and full float, palette, luminance, signed, the two-pixel
// formats and DXT.
const uint32_t kFamilies[] = {
    D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A4R4G4B4, D3DFMT_A2B10G10R10, D3DFMT_A16B16G16R16,
    D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F, D3DFMT_R32F, D3DFMT_P8, D3DFMT_L8, D3DFMT_A8L8,
    D3DFMT_V8U8, D3DFMT_Q16W16V16U16, D3DFMT_CxV8U8, D3DFMT_YUY2, D3DFMT_R8G8_B8G8, D3DFMT_DXT1,
    D3DFMT_DXT5,
};

void Conversions() {
    // 18 families give 18 source digests and 18 x 18 = 324 conversions, including each format into
    // itself.
    for (uint32_t from : kFamilies) {
        Surface source(from, 8, 8);
        // If a source cannot be made, its whole row of conversions is skipped and only the source
        // failure is recorded.
        if (!MakeSource(source)) {
            Fail("source/" + FormatName(from), "convert", E_FAIL);
            continue;
        }
        // Hashing the source on its own tells an encoding change apart from a change in the later
        // conversion.
        Record("source/" + FormatName(from), source.bytes.data(), source.bytes.size());
        for (uint32_t to : kFamilies) {
            Surface destination(to, 8, 8);
            Run("convert/" + FormatName(from) + "/" + FormatName(to), destination, source, FilterNone);
        }
    }
}

// Values at the edges of float: NaN of both signs with payloads, the
// infinities, huge and tiny magnitudes, negative zero, the half-float
// limits. Every format family, unfiltered and resized.
void SpecialValues() {
    const uint32_t bits[] = {0x7FC00000u, 0xFFC00000u, 0x7FC12345u, 0x7F800001u, 0x7F800000u, 0xFF800000u,
                             0x7149F2CAu, 0xF149F2CAu, 0x00000001u, 0x80400000u, 0x80000000u, 0x477FE000u,
                             0x47FFF000u, 0x3F800001u, 0x3EFFFFFFu, 0xBF800000u};
    Surface source(D3DFMT_A32B32G32R32F, 8, 8);
    for (size_t i = 0; i < 8 * 8 * 4; ++i) {
        // Because 7 is coprime to 16, each run of 16 floats (four pixels) holds each pattern
        // exactly once. The i / 16 term shifts the start for each run, so a pattern does not stay
        // in the same channel: i = 0, 1, 2 pick 0, 7, 14, and i = 16 picks 1.
        const uint32_t b = bits[(i * 7 + i / 16) % 16];
        std::memcpy(source.bytes.data() + 4 * i, &b, 4);
    }
    Record("special/source", source.bytes.data(), source.bytes.size());
    for (uint32_t to : kFamilies) {
        Surface destination(to, 8, 8);
        Run("special/" + FormatName(to), destination, source, FilterNone);
        // 8x8 to 4x4 with the triangle filter mixes the special values with their neighbours,
        // instead of only encoding them one by one.
        Surface resized(to, 4, 4);
        Run("special/triangle/" + FormatName(to), resized, source, FilterTriangle);
        Surface diffused(to, 8, 8);
        Run("special/diffuse/" + FormatName(to), diffused, source, FilterNone | FilterDiffuse);
    }
}

void Filters() {
    const struct {
        const char* name;
        uint32_t kind;
    } kinds[] = {{"point", FilterPoint}, {"linear", FilterLinear}, {"triangle", FilterTriangle}, {"box", FilterBox}};
    const struct {
        const char* name;
        uint32_t w, h, d, toW, toH, toD;
    } sizes[] = {
        {"2d-up", 7, 5, 1, 11, 8, 1},     {"2d-down", 13, 9, 1, 5, 4, 1},
        {"2d-mixed", 6, 10, 1, 9, 3, 1},  {"3d-up", 5, 4, 3, 7, 6, 5},
        {"3d-down", 8, 7, 6, 3, 3, 2},
    };
    const uint32_t outputs[] = {D3DFMT_A32B32G32R32F, D3DFMT_A8R8G8B8};
    for (const auto& k : kinds) {
        for (const auto& s : sizes) {
            Surface source(D3DFMT_A32B32G32R32F, s.w, s.h, s.d);
            // The wide picture makes the filters carry values below 0 and above 1 into the float
            // output, and into the clamped 8-bit output.
            Fill(source, Picture(s.w, s.h, s.d, true));
            // A clamp value of 0 sets no clamp flags, and the name calls that case wrap.
            for (uint32_t clamp : {0u, FilterClampU | FilterClampV | FilterClampW}) {
                for (uint32_t out : outputs) {
                    Surface destination(out, s.toW, s.toH, s.toD);
                    Run(std::string("filter/") + k.name + "/" + (clamp ? "clamp/" : "wrap/") + s.name + "/" +
                            FormatName(out),
                        destination, source, k.kind | clamp);
                }
            }
        }
    }
}

void DitherAndDiffusion() {
    const uint32_t formats[] = {D3DFMT_R5G6B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_R3G3B2,
                                D3DFMT_A8R3G3B2, D3DFMT_L8, D3DFMT_A4L4, D3DFMT_P8, D3DFMT_V8U8,
                                D3DFMT_CxV8U8, D3DFMT_L6V5U5, D3DFMT_A2B10G10R10, D3DFMT_A8R8G8B8,
                                D3DFMT_UYVY, D3DFMT_DXT1, D3DFMT_DXT5};
    Surface source(D3DFMT_A32B32G32R32F, 16, 12);
    Fill(source, Picture(16, 12, 1));
    for (uint32_t f : formats) {
        // Each format is run once with ordered dither and once with error diffusion. Each run gets
        // a fresh destination, so neither run sees the other's output.
        for (uint32_t flag : {FilterDither, FilterDiffuse}) {
            Surface destination(f, 16, 12);
            Run(std::string(flag == FilterDither ? "dither/" : "diffuse/") + FormatName(f), destination, source,
                FilterNone | flag);
        }
        // Dithered while resized.
        Surface resized(f, 12, 8);
        Run("dither-triangle/" + FormatName(f), resized, source, FilterTriangle | FilterDither);
    }
    // Volume slices take their own dither offsets.
    Surface volume(D3DFMT_A32B32G32R32F, 8, 8, 4);
    Fill(volume, Picture(8, 8, 4));
    for (uint32_t flag : {FilterDither, FilterDiffuse}) {
        // An 8x8x4 volume into R5G6B5 shows whether the dither pattern changes from slice to
        // slice.
        Surface destination(D3DFMT_R5G6B5, 8, 8, 4);
        Run(std::string(flag == FilterDither ? "dither/" : "diffuse/") + "3d/R5G6B5", destination, volume,
            FilterNone | flag);
    }
}

void Srgb() {
    Surface source(D3DFMT_A8R8G8B8, 12, 10);
    // The 8-bit source comes from the clamped picture, and the wide source from the float picture.
    // Each mode is tried on both.
    MakeSource(source);
    Surface wide(D3DFMT_A32B32G32R32F, 12, 10);
    Fill(wide, Picture(12, 10, 1));
    const struct {
        const char* name;
        uint32_t flags;
    } modes[] = {{"in", FilterSrgbIn}, {"out", FilterSrgbOut}, {"both", FilterSrgbIn | FilterSrgbOut}};
    for (const auto& m : modes) {
        // Three modes, four outputs and three runs each make 36 runs, plus one box halving per
        // mode.
        for (uint32_t out : {D3DFMT_A8R8G8B8, D3DFMT_A32B32G32R32F, D3DFMT_R5G6B5, D3DFMT_DXT1}) {
            Surface same(out, 12, 10);
            Run(std::string("srgb/") + m.name + "/A8R8G8B8/" + FormatName(out), same, source, FilterNone | m.flags);
            Surface fromFloat(out, 12, 10);
            Run(std::string("srgb/") + m.name + "/A32B32G32R32F/" + FormatName(out), fromFloat, wide,
                FilterNone | m.flags);
            Surface resized(out, 8, 4);
            Run(std::string("srgb/") + m.name + "/triangle/" + FormatName(out), resized, source,
                FilterTriangle | m.flags);
        }
        Surface halved(D3DFMT_A8R8G8B8, 6, 5);
        // 12x10 to 6x5 with the box filter, where the sRGB flags apply to the averaging.
        Run(std::string("srgb/") + m.name + "/box-halving", halved, source, FilterBox | m.flags);
    }
}

void ColourKeys() {
    const uint32_t sources[] = {D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A32B32G32R32F, D3DFMT_P8};
    for (uint32_t from : sources) {
        Surface source(from, 8, 8);
        MakeSource(source);
        // Make a quarter of the picture the key colour, then read it back.
        Surface argb(D3DFMT_A8R8G8B8, 8, 8);
        // The key is read from this 8-bit copy rather than from the float picture, so it is this
        // source's own colour after encoding.
        Convert(argb, source, FilterNone);
        const uint32_t key = [&] {
            uint32_t v;
            // Row 0 starts at byte 0, so pixel (3, 0) is the fourth 32-bit word.
            std::memcpy(&v, argb.bytes.data() + 3 * 4, 4);  // the colour at (3, 0)
            return v;
        }();
        // The alpha byte is forced to 0xFF whatever the read-back pixel held. The key lives in the
        // source region, so every run below uses it.
        source.region.colorKey = key | 0xFF000000u;
        for (uint32_t to : {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A32B32G32R32F, D3DFMT_DXT1, D3DFMT_DXT3}) {
            Surface destination(to, 8, 8);
            Run("colorkey/" + FormatName(from) + "/" + FormatName(to), destination, source, FilterNone);
            Surface resized(to, 4, 4);
            // 8x8 to 4x4 with the box filter mixes keyed and unkeyed pixels in each output pixel.
            Run("colorkey-box/" + FormatName(from) + "/" + FormatName(to), resized, source, FilterBox);
        }
    }
}

void Dxt() {
    const uint32_t formats[] = {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5};
    Surface argb(D3DFMT_A8R8G8B8, 64, 64);
    MakeSource(argb);
    Surface wide(D3DFMT_A32B32G32R32F, 64, 64);
    Fill(wide, Picture(64, 64, 1, true));
    for (uint32_t f : formats) {
        // FilterDither is wrapped in uint32_t so that both elements of the braced list have the
        // same type.
        for (uint32_t flags : {0u, uint32_t{FilterDither}}) {
            const std::string mode = flags ? "dither" : "plain";
            Surface a(f, 64, 64);
            // Five formats, two modes and four runs each make 40 digests. The 64x64 size gives
            // 16x16 blocks.
            Run("dxt/" + FormatName(f) + "/" + mode + "/from-A8R8G8B8", a, argb, FilterNone | flags);
            Surface b(f, 64, 64);
            Run("dxt/" + FormatName(f) + "/" + mode + "/from-A32B32G32R32F", b, wide, FilterNone | flags);
            // A mip level: halved and encoded in one step.
            Surface c(f, 32, 32);
            // Encoding straight to 32x32 tests the box filter feeding the block encoder, with no
            // surface in between.
            Run("dxt/" + FormatName(f) + "/" + mode + "/box-level", c, argb, FilterBox | flags);
            // And decoded again.
            Surface d(D3DFMT_A32B32G32R32F, 64, 64);
            // This decodes a, which was encoded just above in the same mode. Its digest therefore
            // covers both the encoder and the decoder.
            Run("dxt/" + FormatName(f) + "/" + mode + "/decoded", d, a, FilterNone);
        }
    }
}

void PairCodecs() {
    const uint32_t formats[] = {D3DFMT_UYVY, D3DFMT_YUY2, D3DFMT_R8G8_B8G8, D3DFMT_G8R8_G8B8};
    for (uint32_t f : formats) {
        // Width 10 is even, so the pixels pair up across each row.
        Surface source(f, 10, 6);
        MakeSource(source);
        Record("pair/" + FormatName(f) + "/encoded", source.bytes.data(), source.bytes.size());
        Surface wide(D3DFMT_A32B32G32R32F, 10, 6);
        Fill(wide, Picture(10, 6, 1, true));
        Surface fromWide(f, 10, 6);
        Run("pair/" + FormatName(f) + "/encoded-wide", fromWide, wide, FilterNone);
        for (uint32_t out : {D3DFMT_A32B32G32R32F, D3DFMT_A8R8G8B8}) {
            Surface decoded(out, 10, 6);
            Run("pair/" + FormatName(f) + "/decoded/" + FormatName(out), decoded, source, FilterNone);
            for (uint32_t kind : {FilterPoint, FilterLinear, FilterTriangle, FilterBox}) {
                Surface resized(out, 7, 9);
                // The numeric filter value goes into the name in place of a kind name.
                Run("pair/" + FormatName(f) + "/resized-" + std::to_string(kind) + "/" + FormatName(out), resized,
                    source, kind);
            }
            // A box inside the row: odd left edge and width.
            Surface part(out, 10, 6);
            // The source box starts at the odd column 3 and is 5 pixels wide (3..8). The
            // destination box at 1..6 has the same size, so no resizing takes place.
            source.region.box = ImageBox{3, 1, 8, 5, 0, 1};
            part.region.box = ImageBox{1, 0, 6, 4, 0, 1};
            Run("pair/" + FormatName(f) + "/inner-box/" + FormatName(out), part, source, FilterNone);
            // The full box is restored so that the next output format's decode and resize runs
            // read the whole surface again.
            source.region.box = source.region.bounds;
        }
    }
}

void BoxHalving() {
    const uint32_t formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8B8G8R8, D3DFMT_R8G8B8,
                                D3DFMT_R5G6B5,   D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_L8,
                                D3DFMT_A8L8,     D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F};
    const struct {
        uint32_t w, h, d;
    } sizes[] = {{16, 16, 1}, {34, 10, 1}, {15, 9, 1}, {1, 8, 1}, {8, 8, 4}};
    for (uint32_t f : formats) {
        for (const auto& s : sizes) {
            Surface source(f, s.w, s.h, s.d);
            MakeSource(source);
            // An axis of 1 stays 1 instead of halving to 0. Odd sides round down.
            const uint32_t w = s.w > 1 ? s.w / 2 : 1, h = s.h > 1 ? s.h / 2 : 1, d = s.d > 1 ? s.d / 2 : 1;
            Surface destination(f, w, h, d);
            Run("box-halving/" + FormatName(f) + "/" + std::to_string(s.w) + "x" + std::to_string(s.h) + "x" +
                    std::to_string(s.d),
                destination, source, FilterBox);
        }
    }
}

void HalfFloats() {
    // Every 4099th float bit pattern (all signs, exponents, NaNs), and the
    // neighbourhood of the rounding and saturation edges.
    std::vector<float> floats;
    // A 64-bit counter lets the loop reach 0xFFFFFFFF without wrapping and stopping too early. It
    // visits 1,047,809 patterns, the last being 4,294,964,992.
    for (uint64_t b = 0; b <= 0xFFFFFFFFu; b += 4099) {
        const uint32_t bits = static_cast<uint32_t>(b);
        float f;
        std::memcpy(&f, &bits, 4);
        floats.push_back(f);
    }
    for (uint32_t edge : {0x33000000u, 0x38800000u, 0x47FFEFFFu, 0x477FE000u, 0x3F800000u}) {
        for (uint32_t d = 0; d < 4096; ++d) {
            for (uint32_t sign : {0u, 0x80000000u}) {
                // Each edge pattern is covered from 2048 below to 2047 above, with each sign. Five
                // edges x 4096 x 2 adds 40,960 values, making 1,088,769 in all.
                const uint32_t bits = (edge - 2048 + d) | sign;
                float f;
                std::memcpy(&f, &bits, 4);
                floats.push_back(f);
            }
        }
    }
    const uint32_t n = static_cast<uint32_t>(floats.size());
    std::vector<uint16_t> halves(n);
    Float32ToFloat16Array(halves.data(), floats.data(), n);
    Record("half/to-half", halves.data(), halves.size() * 2);
    // The second routine overwrites the same buffer and is hashed on its own, so each half routine
    // has its own line.
    Float32ToFloat16ThreeDNow(halves.data(), floats.data(), n);
    Record("half/to-half-amd-path", halves.data(), halves.size() * 2);
    std::vector<uint16_t> all(65536);
    // Every 16-bit pattern is decoded, including every NaN and subnormal, which gives 65,536
    // floats (256 KiB) to hash.
    for (uint32_t i = 0; i < 65536; ++i) all[i] = static_cast<uint16_t>(i);
    std::vector<float> back(65536);
    Float16ToFloat32Array(back.data(), all.data(), 65536);
    Record("half/from-half", back.data(), back.size() * 4);
    // Through the codecs of the half formats.
    for (uint32_t f : {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F}) {
        Surface wide(D3DFMT_A32B32G32R32F, 9, 7);
        // The wide picture gives the half formats negative values and values above 1. Decoding
        // then takes the encoded half surface back to float.
        Fill(wide, Picture(9, 7, 1, true));
        Surface half(f, 9, 7);
        Run("half/encode/" + FormatName(f), half, wide, FilterNone);
        Surface decoded(D3DFMT_A32B32G32R32F, 9, 7);
        Run("half/decode/" + FormatName(f), decoded, half, FilterNone);
    }
}

void Normalisation() {
    // The portable routine (pinned) through the entry point, and the
    // approximate inverse square root it and the sRGB encoding use.
    std::vector<float> out;
    Lcg noise{99u};
    for (int i = 0; i < 20000; ++i) {
        // The exponent is drawn from -40..39, so vector lengths span about 2^-40 to 2^39.
        const float scale = std::ldexp(1.0f, static_cast<int>(noise.Next() * 80.0f) - 40);
        float v[3] = {(noise.Next() - 0.5f) * scale, (noise.Next() - 0.5f) * scale, (noise.Next() - 0.5f) * scale};
        // Every seventh vector becomes (1 + d, 0, 0) with |d| at most 2^-15, which is almost unit
        // length already. This extra draw shifts the noise for every later vector.
        if (i % 7 == 0) v[1] = v[2] = 0.0f, v[0] = 1.0f + (noise.Next() - 0.5f) * 0x1p-14f;
        float r[3];
        // With 20,000 vectors of 3 floats, the digest covers 240,000 bytes.
        NormalizeVector3(r, v);
        out.insert(out.end(), r, r + 3);
    }
    Record("normalize/portable", out.data(), out.size() * 4);
    std::vector<float> inv;
    // Float bit patterns are walked upward in steps of 0x1001. The upper bound is far below 2^32,
    // so the unsigned sum never wraps.
    for (uint32_t b = 0x00800000u; b < 0x7F800000u; b += 0x1001) {
        float f;
        std::memcpy(&f, &b, 4);
        inv.push_back(ApproxInvSqrt(f));
    }
    Record("inv-sqrt/sweep", inv.data(), inv.size() * 4);
}

void Saves() {
    IDirect3DDevice9* device = nullptr;
    // Without a device, no save can be attempted, and the whole group becomes one failure entry.
    if (FAILED(Z3azCreateDevice(&device))) return Fail("save/device", "device", E_FAIL);
    const uint32_t formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A16B16G16R16F,
                                D3DFMT_A32B32G32R32F, D3DFMT_L8, D3DFMT_P8, D3DFMT_DXT5, D3DFMT_V8U8};
    const struct {
        const char* name;
        uint32_t type;
    } types[] = {{"bmp", ImageFileBmp}, {"jpg", ImageFileJpg}, {"tga", ImageFileTga},
                 {"png", ImageFilePng}, {"dds", ImageFileDds}, {"ppm", ImageFilePpm},
                 {"dib", ImageFileDib}, {"hdr", ImageFileHdr}, {"pfm", ImageFilePfm}};
    for (uint32_t f : formats) {
        const std::string base = "save/" + FormatName(f) + "/";
        IDirect3DSurface9* surface = nullptr;
        // 20x12 system-memory surfaces, one for each of the nine formats, each saved in nine file
        // types, give 81 entries.
        if (FAILED(device->CreateOffscreenPlainSurface(20, 12, static_cast<D3DFORMAT>(f), D3DPOOL_SYSTEMMEM,
                                                       &surface, nullptr))) {
            Fail(base + "surface", "create", E_FAIL);
            continue;
        }
        Surface picture(f, 20, 12);
        // The picture is encoded through the engine first, so every format gets pixels of its own
        // layout to copy into the surface.
        MakeSource(picture);
        D3DLOCKED_RECT locked{};
        if (SUCCEEDED(surface->LockRect(&locked, nullptr, 0))) {
            // Block formats have one row of blocks for each four pixel rows, so 12 pixel rows are
            // 3 block rows.
            const uint32_t rows = IsBlock(f) ? 3 : 12;
            for (uint32_t y = 0; y < rows; ++y) {
                std::memcpy(static_cast<uint8_t*>(locked.pBits) + size_t{y} * locked.Pitch,
                            picture.bytes.data() + size_t{y} * picture.rowPitch,
                            std::min<size_t>(picture.rowPitch, static_cast<size_t>(locked.Pitch)));
            }
            surface->UnlockRect();
        }
        for (const auto& t : types) {
            // Only P8 passes a palette to the saver.
            const PALETTEENTRY* palette = f == D3DFMT_P8 ? g_palette : nullptr;
            IDataBuffer* buffer = nullptr;
            const HRESULT hr = SaveSurface(&buffer, t.type, palette, nullptr, Memory, surface);
            if (FAILED(hr)) {
                Fail(base + t.name, "save", hr);
            } else {
                Record(base + t.name, buffer->GetPointer(), buffer->GetSize());
            }
            // The buffer is released whenever the saver handed one back, whether or not the save
            // succeeded.
            if (buffer) buffer->Release();
        }
        surface->Release();
    }
    device->Release();
}

}  // namespace
}  // namespace z3az

int main(int argc, char** argv) {
    using namespace z3az;
    // A usage error returns 2, so it can be told apart from a failed check, which returns 1.
    if (argc != 3 || (std::strcmp(argv[1], "--write") != 0 && std::strcmp(argv[1], "--check") != 0)) {
        std::fprintf(stderr, "usage: %s --write|--check MANIFEST\n", argv[0]);
        return 2;
    }
    // The digest itself, on the standard's examples.
    const std::string message = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // The hash is checked against three standard test vectors first. A broken hash would otherwise
    // be written into the manifest, or would turn every entry into a mismatch.
    if (test::Sha256::Hex("abc", 3) != "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" ||
        test::Sha256::Hex("", 0) != "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" ||
        test::Sha256::Hex(message.data(), message.size()) !=
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1") {
        std::fprintf(stderr, "SHA-256 gives wrong digests\n");
        return 1;
    }
    // Pin the portable routines of the processor dispatch.
    HKEY key = nullptr;
    DWORD one = 1;
    // The switch is written before InitProcessorDispatch runs. A failure to write it stops the
    // run, since the digests would then come from other routines.
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Ruzodivoz\\Direct3D", &key) != ERROR_SUCCESS ||
        RegSetValueExA(key, "DisablePSGP", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4) != ERROR_SUCCESS) {
        std::fprintf(stderr, "cannot set the registry switch\n");
        return 1;
    }
    RegCloseKey(key);
    // The run stops unless the dispatch reports the portable routines, so no manifest is written
    // or checked with the processor-specific paths.
    if (InitProcessorDispatch() != DispatchPortable) {
        std::fprintf(stderr, "the processor dispatch did not take the portable routines\n");
        return 1;
    }
    // The Radiance header carries the local time.
    SYSTEMTIME fixed{2024, 5, 3, 17, 12, 34, 56, 0};
    // This fixes the local time before Saves, so the hdr file's header is the same on every run.
    SetFixedLocalTime(&fixed);
    for (int i = 0; i < 256; ++i) {
        // Entry i is (i, 7i mod 256, 255 - i, 255 below 128, otherwise i). For example, entry 200
        // is (200, 120, 55, 200).
        g_palette[i] = PALETTEENTRY{static_cast<uint8_t>(i), static_cast<uint8_t>((i * 7) & 0xFF),
                                    static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i < 128 ? 255 : i)};
    }

    Conversions();
    SpecialValues();
    Filters();
    DitherAndDiffusion();
    Srgb();
    ColourKeys();
    Dxt();
    PairCodecs();
    BoxHalving();
    HalfFloats();
    Normalisation();
    Saves();

    if (std::strcmp(argv[1], "--write") == 0) {
        std::ofstream out(argv[2], std::ios::binary);
        // The header line starts with '#', and --check skips such lines.
        out << "# Made by golden_manifest --write; never edited by hand.\n";
        for (const auto& [name, digest] : g_results) out << name << ' ' << digest << '\n';
        // The stream is checked once after all the writes, because any failed write leaves the
        // stream not good.
        if (!out.good()) {
            std::fprintf(stderr, "cannot write %s\n", argv[2]);
            return 1;
        }
        std::printf("%zu operations written\n", g_results.size());
        return 0;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    std::map<std::string, std::string> expected;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Names contain no spaces, and the digest is everything after the last space.
        const size_t space = line.rfind(' ');
        expected[line.substr(0, space)] = line.substr(space + 1);
    }
    int failures = 0;
    std::map<std::string, bool> seen;
    for (const auto& [name, digest] : g_results) {
        // A repeated name would share a single manifest entry, so it counts as a failure in
        // itself.
        if (seen[name]) {
            std::printf("duplicate operation name: %s\n", name.c_str());
            ++failures;
        }
        seen[name] = true;
        const auto it = expected.find(name);
        if (it == expected.end()) {
            // Operations missing from the manifest are printed with their digest, so they can be
            // compared by hand.
            std::printf("not in the manifest: %s %s\n", name.c_str(), digest.c_str());
            ++failures;
        } else if (it->second != digest) {
            std::printf("MISMATCH %s: expected %s, got %s\n", name.c_str(), it->second.c_str(), digest.c_str());
            ++failures;
        }
    }
    // Manifest entries that this build never produced are failures too, so losing an operation
    // cannot go unnoticed.
    for (const auto& [name, digest] : expected) {
        if (!seen.count(name)) {
            std::printf("not run: %s\n", name.c_str());
            ++failures;
        }
    }
    std::printf("%zu operations, %d failed\n", g_results.size(), failures);
    return failures == 0 ? 0 : 1;
}
