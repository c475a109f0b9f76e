// File loads from memory: the library's readers beside stb_image reading the
// same bytes. The files are the 1080p frame saved once by the library: a
// 24-bit BMP, an uncompressed 24-bit TGA, a run-length Radiance file and a
// PFM. stb_image has no PFM reader, so PFM stands beside the floor of one
// copy of the decoded floats.
#include <cstring>
#include <vector>

#include <stb_image.h>

#include <benchmark/benchmark.h>

#include "formats/readers.h"
#include "inputs.h"
#include "jobs.h"
#include "platform/heap.h"
#include "save/image_saver.h"
#include "z3az/d3dformat.h"
#include "z3az/data_buffer.h"

namespace bench {
namespace {

using benchmark::State;
using Reader = HRESULT (*)(const uint8_t*, size_t, z3az::ReadContext&, z3az::ImageLayer**);

// The four encoded frame files, made once by TheFiles and then only read by the load jobs; a
// vector stays empty if its save failed, and the reader or stb_image then refuses it, which skips
// the job.
struct Files {
    std::vector<uint8_t> bmp, tga, hdr, pfm;
};

// Describes the caller's pixels as one whole-frame slice (box from 0,0 to the frame size, depth 1,
// tightly packed rows) in a stack layer and saves it to memory. The buffer's bytes are copied into
// the returned vector and the buffer is released, so the result outlives the saver; on failure the
// vector is empty.
std::vector<uint8_t> SaveFrame(void* bits, uint32_t format, uint32_t bytesPerPixel, uint32_t fileType) {
    const Inputs& in = TheInputs();
    z3az::ImageLayer layer;
    layer.format = format;
    layer.bits = bits;
    layer.width = in.frameWidth;
    layer.height = in.frameHeight;
    layer.depth = 1;
    layer.box = z3az::ImageBox{0, 0, in.frameWidth, in.frameHeight, 0, 1};
    layer.rowPitch = in.frameWidth * bytesPerPixel;
    layer.slicePitch = layer.rowPitch * in.frameHeight;
    z3az::IDataBuffer* buffer = nullptr;
    std::vector<uint8_t> bytes;
    if (SUCCEEDED(z3az::ImageSaver::Save(layer, &buffer, fileType, z3az::Memory)) && buffer) {
        const uint8_t* p = static_cast<const uint8_t*>(buffer->GetPointer());
        bytes.assign(p, p + buffer->GetSize());
        buffer->Release();
    }
    // When ownsBits is set, bits points at a block the saver allocated in place of the caller's,
    // so it is released here. Clearing bits and ownsBits afterwards leaves the layer holding
    // neither that block nor the caller's buffer when it goes out of scope.
    if (layer.ownsBits) z3az::Free(layer.bits);  // the saver's converted copy
    layer.bits = nullptr;
    layer.ownsBits = 0;
    return bytes;
}

const Files& TheFiles() {
    // The lambda runs once, on the first call. The job wrappers call TheFiles before their timing
    // loop, so the saves are never part of a measured iteration.
    static const Files files = [] {
        const Inputs& in = TheInputs();
        Files f;
        // R8G8B8: blue, green, red bytes of every pixel.
        std::vector<uint8_t> bgr(size_t(in.frameWidth) * in.frameHeight * 3);
        // Copies the low three bytes of each 32-bit X8R8G8B8 value. On a little-endian machine
        // these are blue, green and red, the byte order R8G8B8 needs, so the unused X byte is
        // dropped.
        for (size_t i = 0; i < in.frameXrgb.size(); ++i) std::memcpy(&bgr[3 * i], &in.frameXrgb[i], 3);
        f.bmp = SaveFrame(bgr.data(), D3DFMT_R8G8B8, 3, z3az::ImageFileBmp);
        f.tga = SaveFrame(bgr.data(), D3DFMT_R8G8B8, 3, z3az::ImageFileTga);
        // The layer holds a non-const pointer, so constness is cast away. A32B32G32R32F is four
        // 32-bit floats, hence 16 bytes per pixel.
        void* floats = const_cast<float*>(in.frameFloat.data());
        f.hdr = SaveFrame(floats, D3DFMT_A32B32G32R32F, 16, z3az::ImageFileHdr);
        f.pfm = SaveFrame(floats, D3DFMT_A32B32G32R32F, 16, z3az::ImageFilePfm);
        return f;
    }();
    return files;
}

// Pixels of the frame, which the table divides by the median time to give M/s.
void SetPixels(State& state) {
    const Inputs& in = TheInputs();
    state.counters["px"] = double(in.frameWidth) * in.frameHeight;
}

// Each iteration times a whole read from a fresh context plus the Delete of its image. A failure
// or a null image ends the job with an error, and the recording reporter then leaves it out of the
// table.
void Ours(State& state, const std::vector<uint8_t>& file, Reader reader) {
    for (auto _ : state) {
        z3az::ReadContext context;
        z3az::ImageLayer* image = nullptr;
        if (FAILED(reader(file.data(), file.size(), context, &image)) || !image) {
            state.SkipWithError("read failed");
            return;
        }
        Consume(image->bits);
        z3az::Delete(image);
    }
    SetPixels(state);
}

// With floats set, stbi_loadf is used, as the HDR file needs. Asking for 0 components keeps the
// file's own channel count, so no expansion to four channels is timed.
void Stb(State& state, const std::vector<uint8_t>& file, bool floats) {
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        void* pixels = floats ? static_cast<void*>(stbi_loadf_from_memory(file.data(), int(file.size()), &w, &h, &n, 0))
                              : static_cast<void*>(stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 0));
        if (!pixels) {
            state.SkipWithError("stb_image failed");
            return;
        }
        Consume(pixels);
        stbi_image_free(pixels);
    }
    SetPixels(state);
}

void BmpOurs(State& state) { Ours(state, TheFiles().bmp, z3az::ReadBmp); }
void BmpStb(State& state) { Stb(state, TheFiles().bmp, false); }
void TgaOurs(State& state) { Ours(state, TheFiles().tga, z3az::ReadTga); }
void TgaStb(State& state) { Stb(state, TheFiles().tga, false); }
void HdrOurs(State& state) { Ours(state, TheFiles().hdr, z3az::ReadHdr); }
void HdrStb(State& state) { Stb(state, TheFiles().hdr, true); }
void PfmOurs(State& state) { Ours(state, TheFiles().pfm, z3az::ReadPfm); }

// The floor for PFM: one new block of the decoded size, filled by a copy.
void PfmFloor(State& state) {
    // Byte size of the decoded floats: width × height × 4 floats × 4 bytes. The allocation and
    // free are inside the loop, so the floor includes the new block a reader must also make.
    const Inputs& in = TheInputs();
    const size_t n = in.frameFloat.size() * sizeof(float);
    for (auto _ : state) {
        void* block = z3az::Allocate(n);
        std::memcpy(block, in.frameFloat.data(), n);
        Consume(block);
        z3az::Free(block);
    }
    SetPixels(state);
}

}  // namespace

// These names are the keys that kRows in table.cpp looks up. A name changed on one side only drops
// its row from the table.
void RegisterLoadJobs() {
    benchmark::RegisterBenchmark("bmp-load/z3az", BmpOurs);
    benchmark::RegisterBenchmark("bmp-load/stb", BmpStb);
    benchmark::RegisterBenchmark("tga-load/z3az", TgaOurs);
    benchmark::RegisterBenchmark("tga-load/stb", TgaStb);
    benchmark::RegisterBenchmark("hdr-load/z3az", HdrOurs);
    benchmark::RegisterBenchmark("hdr-load/stb", HdrStb);
    benchmark::RegisterBenchmark("pfm-load/z3az", PfmOurs);
    benchmark::RegisterBenchmark("pfm-load/memcpy", PfmFloor);
}

}  // namespace bench
