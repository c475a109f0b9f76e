// Allocation failure injection for the plain-memory entries: the 1st, 2nd,
// ... allocation of a load, a chain save and a mip chain fails in turn. Each
// run ends in success or E_OUTOFMEMORY, gives back every heap byte it took
// (checked where the sanitizer's allocator can tell), hands out no image or
// buffer on failure, and a run that succeeds gives the undisturbed result.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/heap.h"
#include "robust/heap_probe.h"
#include "support/noise.h"
#include "z3az/image.h"
#include "z3az/z3az.h"

namespace z3az {
namespace {

using test::Noise;

// The bytes of every picture of an image (readers and conversions pack
// their rows), and the first picture's palette.
std::vector<uint8_t> Flatten(const Image* image) {
    const ImageDesc& d = image->chain.images[0];
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < image->chain.levels * image->chain.faces; ++i) {
        const ImageDesc& p = image->chain.images[i];
        const auto* bits = static_cast<const uint8_t*>(p.bits);
        const bool blocks = p.format == D3DFMT_DXT1 || p.format == D3DFMT_DXT3 || p.format == D3DFMT_DXT5;
        const size_t rows = blocks ? (p.height + 3) / 4 : p.height;
        out.insert(out.end(), bits, bits + size_t(p.rowPitch) * rows * p.depth);
    }
    if (d.palette) {
        const auto* entries = reinterpret_cast<const uint8_t*>(d.palette);
        out.insert(out.end(), entries, entries + 1024);
    }
    return out;
}

// Runs `operation` with the nth allocation failing, for n = 1, 2, ... until
// a run makes fewer allocations than n. operation returns the result and
// fills *output (empty on failure).
// The conversion engine answers E_FAIL when it cannot make a pixel codec
// for want of memory; conversions (anyFailure) may give that too.
void FailEachAllocation(const char* what, bool anyFailure,
                        const std::function<HRESULT(std::vector<uint8_t>* output, bool* handedOut)>& operation) {
    SCOPED_TRACE(what);
    std::vector<uint8_t> expected;
    bool handedOut = false;
    ASSERT_EQ(S_OK, operation(&expected, &handedOut));
    ASSERT_FALSE(expected.empty());
    for (unsigned long n = 1; n < 10000; ++n) {
        std::vector<uint8_t> output;
        handedOut = false;
        const size_t before = test::LiveHeapBytes();
        const unsigned long start = AllocationCount();
        FailAllocationAt(n);
        const HRESULT hr = operation(&output, &handedOut);
        FailAllocationAt(0);
        const unsigned long made = AllocationCount() - start;
        if (hr == S_OK) {
            EXPECT_EQ(expected, output) << "allocation " << n;
        }
        std::vector<uint8_t>().swap(output);  // the test's own copy of the result
        EXPECT_EQ(before, test::LiveHeapBytes()) << "allocation " << n;
        if (hr != S_OK) {
            if (!anyFailure || hr != E_FAIL) {
                EXPECT_EQ(E_OUTOFMEMORY, hr) << "allocation " << n;
            }
            EXPECT_FALSE(handedOut) << "allocation " << n;
        }
        if (made < n) return;
    }
    ADD_FAILURE() << "the operation never stopped allocating";
}

std::vector<uint8_t> Saved(uint32_t format, uint32_t type, uint32_t width, uint32_t height) {
    std::vector<uint8_t> pixels = Noise(size_t(width) * height * 8, format + type);
    ImageDesc desc;
    desc.format = format;
    desc.width = width;
    desc.height = height;
    desc.bits = pixels.data();
    IDataBuffer* buffer = nullptr;
    EXPECT_EQ(S_OK, SaveImage(&buffer, type, Memory, desc));
    if (!buffer) return {};
    const auto* p = static_cast<const uint8_t*>(buffer->GetPointer());
    std::vector<uint8_t> bytes(p, p + buffer->GetSize());
    buffer->Release();
    return bytes;
}

HRESULT LoadInto(const std::vector<uint8_t>& file, std::vector<uint8_t>* output, bool* handedOut) {
    Image* image = reinterpret_cast<Image*>(uintptr_t(1));
    const HRESULT hr = LoadImageFromMemory(file.data(), file.size(), nullptr, &image);
    *handedOut = image != nullptr;
    if (image) {
        *output = Flatten(image);
        FreeImage(image);
    }
    return hr;
}

TEST(ImageAllocationFailure, Loads) {
    const std::vector<uint8_t> png = Saved(D3DFMT_X8R8G8B8, ImageFilePng, 17, 9);
    const std::vector<uint8_t> png16 = Saved(D3DFMT_A16B16G16R16, ImageFilePng, 5, 4);
    const std::vector<uint8_t> jpeg = Saved(D3DFMT_X8R8G8B8, ImageFileJpg, 17, 9);
    FailEachAllocation("png", false, [&](std::vector<uint8_t>* out, bool* handed) { return LoadInto(png, out, handed); });
    FailEachAllocation("png16", false, [&](std::vector<uint8_t>* out, bool* handed) { return LoadInto(png16, out, handed); });
    FailEachAllocation("jpeg", false, [&](std::vector<uint8_t>* out, bool* handed) { return LoadInto(jpeg, out, handed); });
}

TEST(ImageAllocationFailure, ChainSaveAndMipChain) {
    std::vector<uint8_t> pixels = Noise(16 * 8 * 4, 3);
    ImageDesc top;
    top.format = D3DFMT_A8R8G8B8;
    top.width = 16;
    top.height = 8;
    top.bits = pixels.data();
    ImageChainDesc source{&top, 1, 1};
    FailEachAllocation("mip chain in DXT5", true, [&](std::vector<uint8_t>* out, bool* handed) {
        Image* chain = reinterpret_cast<Image*>(uintptr_t(1));
        const HRESULT hr = GenerateMipmaps(source, D3DFMT_DXT5, 0, FilterDither, nullptr, &chain);
        *handed = chain != nullptr;
        if (chain) {
            *out = Flatten(chain);
            FreeImage(chain);
        }
        return hr;
    });
    // Three levels of host memory saved as one DDS file, and a float
    // picture that the BMP save converts.
    std::vector<uint8_t> small = Noise(8 * 4 * 4, 4), smallest = Noise(4 * 2 * 4, 5);
    ImageDesc levels[3] = {top, top, top};
    levels[1].width = 8;
    levels[1].height = 4;
    levels[1].bits = small.data();
    levels[2].width = 4;
    levels[2].height = 2;
    levels[2].bits = smallest.data();
    std::vector<uint8_t> floats(16 * 8 * 16, 0);
    for (size_t i = 0; i < floats.size(); i += 4) floats[i + 3] = 0x3F;  // 0.5 and so on
    ImageDesc wide = top;
    wide.format = D3DFMT_A32B32G32R32F;
    wide.bits = floats.data();
    struct Save {
        const char* what;
        uint32_t type;
        ImageChainDesc chain;
    };
    const Save saves[] = {
        {"chain as DDS", ImageFileDds, {levels, 3, 1}},
        {"float picture as BMP", ImageFileBmp, {&wide, 1, 1}},
    };
    for (const Save& save : saves) {
        FailEachAllocation(save.what, true, [&](std::vector<uint8_t>* out, bool* handed) {
            IDataBuffer* buffer = reinterpret_cast<IDataBuffer*>(uintptr_t(1));
            const HRESULT hr = SaveImageChain(&buffer, save.type, Memory, save.chain);
            *handed = buffer != nullptr;
            if (buffer) {
                const auto* p = static_cast<const uint8_t*>(buffer->GetPointer());
                out->assign(p, p + buffer->GetSize());
                buffer->Release();
            }
            return hr;
        });
    }
}

}  // namespace
}  // namespace z3az
