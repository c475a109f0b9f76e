// Fuzz target: the z3az tool's own input decoding, raw pixels with a random
// format, size, pitch and palette. Image files are the library loaders'
// business and have a fuzz target of their own (read_image).
//
// Checks beyond the sanitizers: a decoded picture names a catalogued format
// and its layout lies inside the bytes it owns; a refusal says why.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode.h"
#include "fuzz_layout.h"
#include "image/pixel_format.h"

namespace {

using namespace z3az;
using namespace z3az::cli;
using namespace z3az::fuzz;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "cli_decode: %s\n", what);
    std::abort();
}

void CheckPicture(Picture& picture) {
    if (FindPixelFormat(picture.format).format != picture.format || picture.format == 0)
        Fail("the picture's format is not catalogued");
    if (picture.width == 0 || picture.height == 0 || picture.depth == 0) Fail("an empty picture was decoded");
    const size_t rowBytes = RowBytes(picture.format, picture.width);
    const size_t rows = RowCount(picture.format, picture.height);
    if (picture.rowPitch < rowBytes) Fail("the row pitch is below the row size");
    if (picture.depth > 1 && picture.slicePitch < picture.rowPitch * rows) Fail("slices overlap");
    const size_t needed = size_t(picture.depth - 1) * picture.slicePitch + (rows - 1) * picture.rowPitch + rowBytes;
    if (picture.offset > picture.bits.size() || picture.bits.size() - picture.offset < needed)
        Fail("the layout reaches past the picture's bytes");
    // Touch the first and the last byte of the layout.
    volatile uint8_t sum = picture.first()[0];
    sum = sum + picture.first()[needed - 1];
    (void)sum;
}

bool CopyInto(Bytes* out, const std::vector<uint8_t>& bytes) {
    if (!out->Allocate(bytes.size())) return false;
    if (!bytes.empty()) std::memcpy(out->data(), bytes.data(), bytes.size());
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Picture picture;
    Message error;
    FuzzedDataProvider in(data, size);
    RawSpec raw;
    raw.format = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>()
                                  : PixelFormatCatalogue[in.ConsumeIntegralInRange<uint32_t>(
                                        0, PixelFormatCount - 1)].format;
    raw.width = in.ConsumeIntegralInRange<uint32_t>(0, in.ConsumeBool() ? 0xFFFFFFFFu : 40);
    raw.height = in.ConsumeIntegralInRange<uint32_t>(0, in.ConsumeBool() ? 0xFFFFFFFFu : 40);
    raw.depth = in.ConsumeIntegralInRange<uint32_t>(0, in.ConsumeBool() ? 0xFFFFFFFFu : 4);
    const uint32_t pitch = in.ConsumeBool() ? 0 : in.ConsumeIntegral<uint32_t>();
    const bool withPalette = in.ConsumeBool();
    Bytes palette;
    if (withPalette && !CopyInto(&palette, in.ConsumeBytes<uint8_t>(in.ConsumeBool() ? 1024 : 1100))) return 0;
    Bytes pixels;
    if (!CopyInto(&pixels, in.ConsumeRemainingBytes<uint8_t>())) return 0;
    const bool ok = DecodeRaw(static_cast<Bytes&&>(pixels), raw, pitch, withPalette ? &palette : nullptr, &picture,
                              &error);
    if (ok && (picture.format != raw.format || picture.width != raw.width || picture.height != raw.height))
        Fail("raw pixels decoded to another format or size");
    if (ok) CheckPicture(picture);
    else if (error.empty()) Fail("a refusal without a message");
    return 0;
}
