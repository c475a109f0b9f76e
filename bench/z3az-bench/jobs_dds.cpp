// Loading a texture: the 1024 x 1024 texture with its radial alpha as a
// DXT5 DDS file with its full chain (11 levels), read by the library's DDS
// reader and decoded level by level to A8R8G8B8 through the public
// conversion entry, beside stb_image loading a PNG of the same picture
// (level 0 only: a PNG holds one) and libsquish decompressing the same
// blocks of every level. The files are made once, before the jobs, by the
// library's own writers.
#include <cstring>
#include <vector>

#include <squish.h>
#include <stb_image.h>

#include <benchmark/benchmark.h>

#include "formats/readers.h"
#include "image/data_buffer.h"
#include "image/image_layer.h"
#include "inputs.h"
#include "jobs.h"
#include "platform/heap.h"
#include "save/image_saver.h"
#include "z3az/convert.h"
#include "z3az/d3dformat.h"

namespace bench {
namespace {

using benchmark::State;

struct TextureFiles {
    std::vector<uint8_t> dds;
    std::vector<uint8_t> png;
    // Where each level's blocks lie in the DDS file, for libsquish.
    struct Level {
        uint32_t width, height;
        size_t offset;
    };
    std::vector<Level> levels;
    bool ok = false;
};

std::vector<uint8_t> SaveToMemory(z3az::ImageLayer& layer, uint32_t fileType) {
    z3az::IDataBuffer* buffer = nullptr;
    std::vector<uint8_t> bytes;
    if (z3az::ImageSaver::Save(layer, &buffer, fileType, z3az::Memory) == S_OK && buffer) {
        const uint8_t* p = static_cast<const uint8_t*>(buffer->GetPointer());
        bytes.assign(p, p + buffer->GetSize());
        buffer->Release();
    }
    return bytes;
}

const TextureFiles& Files() {
    static TextureFiles files = [] {
        TextureFiles f;
        const Inputs& in = TheInputs();
        std::vector<uint32_t> argb = in.textureArgb;
        uint32_t w = in.textureWidth, h = in.textureHeight;

        // The PNG of the picture.
        z3az::ImageLayer picture;
        z3az::BlitRegion whole = Region(argb.data(), D3DFMT_A8R8G8B8, w * 4, w, h);
        picture.AdoptRegion(whole);
        f.png = SaveToMemory(picture, z3az::ImageFilePng);

        // The DXT5 chain: each level box-filtered from the one before, then
        // encoded.
        z3az::ImageLayer* first = nullptr;
        z3az::ImageLayer* tail = nullptr;
        size_t offset = 128;
        for (;;) {
            z3az::ImageLayer* level = z3az::NewReadLayer(D3DFMT_DXT5, w, h, 1, false);
            if (!level) break;
            if (tail) tail->nextLevel = level;
            else first = level;
            tail = level;
            z3az::BlitRegion src = Region(argb.data(), D3DFMT_A8R8G8B8, w * 4, w, h);
            z3az::BlitRegion dst = Region(level->bits, D3DFMT_DXT5, level->rowPitch, w, h);
            if (FAILED(z3az::ConvertPixels(dst, src, z3az::FilterNone))) break;
            f.levels.push_back({w, h, offset});
            offset += level->slicePitch;
            if (w == 1 && h == 1) {
                f.ok = true;
                break;
            }
            const uint32_t nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
            std::vector<uint32_t> smaller(size_t(nw) * nh);
            z3az::BlitRegion from = Region(argb.data(), D3DFMT_A8R8G8B8, w * 4, w, h);
            z3az::BlitRegion to = Region(smaller.data(), D3DFMT_A8R8G8B8, nw * 4, nw, nh);
            if (FAILED(z3az::ConvertPixels(to, from, z3az::FilterBox))) break;
            argb.swap(smaller);
            w = nw;
            h = nh;
        }
        if (first && f.ok) f.dds = SaveToMemory(*first, z3az::ImageFileDds);
        f.ok = f.ok && !f.dds.empty() && !f.png.empty() && f.dds.size() == offset;
        z3az::Delete(first);
        return f;
    }();
    return files;
}

double ChainPixels() {
    double n = 0;
    for (const auto& l : Files().levels) n += double(l.width) * l.height;
    return n;
}

// The reader alone: the chain of blocks in the library's memory.
void OursLoad(State& state) {
    const TextureFiles& f = Files();
    if (!f.ok) return state.SkipWithError("texture files not made");
    for (auto _ : state) {
        z3az::ReadContext context;
        z3az::ImageLayer* chain = nullptr;
        if (FAILED(z3az::ReadDds(f.dds.data(), f.dds.size(), context, &chain)))
            return state.SkipWithError("read failed");
        Consume(chain->bits);
        z3az::Delete(chain);
    }
    state.counters["px"] = ChainPixels();
}

// The reader, then every level decoded to A8R8G8B8.
void OursLoadDecode(State& state) {
    const TextureFiles& f = Files();
    if (!f.ok) return state.SkipWithError("texture files not made");
    std::vector<uint32_t> argb(size_t(TheInputs().textureWidth) * TheInputs().textureHeight);
    for (auto _ : state) {
        z3az::ReadContext context;
        z3az::ImageLayer* chain = nullptr;
        if (FAILED(z3az::ReadDds(f.dds.data(), f.dds.size(), context, &chain)))
            return state.SkipWithError("read failed");
        for (z3az::ImageLayer* l = chain; l; l = l->nextLevel) {
            z3az::BlitRegion src = Region(l->bits, l->format, l->rowPitch, l->width, l->height);
            z3az::BlitRegion dst = Region(argb.data(), D3DFMT_A8R8G8B8, l->width * 4, l->width, l->height);
            if (FAILED(z3az::ConvertPixels(dst, src, z3az::FilterNone))) {
                z3az::Delete(chain);
                return state.SkipWithError("decode failed");
            }
            Consume(argb.data());
        }
        z3az::Delete(chain);
    }
    state.counters["px"] = ChainPixels();
}

// The floor of a load: copying the file's bytes once.
void Memcpy(State& state) {
    const TextureFiles& f = Files();
    if (!f.ok) return state.SkipWithError("texture files not made");
    std::vector<uint8_t> copy(f.dds.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), f.dds.data(), f.dds.size());
        Consume(copy.data());
    }
    state.counters["px"] = ChainPixels();
}

void StbPng(State& state) {
    const TextureFiles& f = Files();
    if (!f.ok) return state.SkipWithError("texture files not made");
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        unsigned char* pixels = stbi_load_from_memory(f.png.data(), int(f.png.size()), &w, &h, &n, 4);
        if (!pixels) return state.SkipWithError("stb_image failed");
        Consume(pixels);
        stbi_image_free(pixels);
    }
    state.counters["px"] = double(TheInputs().textureWidth) * TheInputs().textureHeight;
}

// Block by block, like the encoder jobs (single-threaded), every level.
void SquishDecode(State& state) {
    const TextureFiles& f = Files();
    if (!f.ok) return state.SkipWithError("texture files not made");
    std::vector<uint8_t> rgba(size_t(TheInputs().textureWidth) * TheInputs().textureHeight * 4);
    for (auto _ : state) {
        for (const auto& level : f.levels) {
            const uint8_t* block = f.dds.data() + level.offset;
            for (uint32_t by = 0; by < level.height; by += 4)
                for (uint32_t bx = 0; bx < level.width; bx += 4, block += 16) {
                    uint8_t pixels[64];
                    squish::Decompress(pixels, block, squish::kDxt5);
                    for (uint32_t r = 0; r < 4 && by + r < level.height; ++r) {
                        const uint32_t n = level.width - bx < 4 ? level.width - bx : 4;
                        std::memcpy(&rgba[(size_t(by + r) * level.width + bx) * 4], pixels + 16 * r, n * 4);
                    }
                }
            Consume(rgba.data());
        }
    }
    state.counters["px"] = ChainPixels();
}

}  // namespace

void RegisterDdsJobs() {
    benchmark::RegisterBenchmark("dds/z3az-load", OursLoad);
    benchmark::RegisterBenchmark("dds/z3az-load-decode", OursLoadDecode);
    benchmark::RegisterBenchmark("dds/memcpy", Memcpy);
    benchmark::RegisterBenchmark("dds/stb-png", StbPng);
    benchmark::RegisterBenchmark("dds/squish-decode", SquishDecode);
}

}  // namespace bench
