// The library on several threads at once: saves of every file type (from
// plain memory and from Direct3D surfaces), loads, conversions, mip chains
// and half-float arrays, started together on threads that all arrive at the
// first-use initialisation at the same moment. Every result must be the
// bytes the same job gives on one thread. Built with ThreadSanitizer as
// well (scripts/test.sh), where any data race fails the run.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "convert/box_halving.h"
#include "platform/win_time.h"
#include "runtime/half_float.h"
#include "runtime/processor_dispatch.h"
#include "z3az/image.h"
#include "z3az/z3az.h"

namespace z3az {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWidth = 70;
constexpr uint32_t kHeight = 37;

Bytes Noise(size_t bytes, uint32_t seed) {
    Bytes out(bytes);
    for (uint8_t& b : out) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
    return out;
}

// A smooth picture with some noise, so that every encoder has work to do.
Bytes Picture() {
    Bytes noise = Noise(kWidth * kHeight * 4, 7);
    Bytes out(kWidth * kHeight * 4);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = &out[(y * kWidth + x) * 4];
            const uint8_t* n = &noise[(y * kWidth + x) * 4];
            p[0] = uint8_t(x * 3 + (n[0] & 15));
            p[1] = uint8_t(y * 6 + (n[1] & 15));
            p[2] = uint8_t((x + y) * 2);
            p[3] = uint8_t(255 - x * 2 + (n[3] & 7));
        }
    return out;
}

std::vector<float> FloatPicture() {
    const Bytes noise = Noise(kWidth * kHeight * 16, 11);
    std::vector<float> out(kWidth * kHeight * 4);
    for (size_t i = 0; i < out.size(); ++i) out[i] = float(i % 97) * 0.37f + float(noise[i]) * 0.01f;
    return out;
}

ImageDesc Desc(uint32_t format, const void* bits) {
    ImageDesc d;
    d.format = format;
    d.width = kWidth;
    d.height = kHeight;
    d.bits = bits;
    return d;
}

Bytes BufferBytes(IDataBuffer* buffer) {
    const auto* p = static_cast<const uint8_t*>(buffer->GetPointer());
    Bytes out(p, p + buffer->GetSize());
    buffer->Release();
    return out;
}

// Every picture of an image, with its format and sizes, as one byte string.
Bytes ImageBytes(const Image* image) {
    Bytes out;
    for (uint32_t i = 0; i < image->chain.levels * image->chain.faces; ++i) {
        const ImageDesc& d = image->chain.images[i];
        const uint32_t header[4] = {d.format, d.width, d.height, d.depth};
        out.insert(out.end(), reinterpret_cast<const uint8_t*>(header), reinterpret_cast<const uint8_t*>(header + 4));
        const uint32_t rows = (d.format == D3DFMT_DXT1 || d.format == D3DFMT_DXT5) ? (d.height + 3) / 4 : d.height;
        const auto* bits = static_cast<const uint8_t*>(d.bits);
        out.insert(out.end(), bits, bits + size_t(d.rowPitch) * rows * d.depth);
    }
    return out;
}

// A job: its bytes, or a failure code as text.
struct Job {
    std::string name;
    std::function<Bytes()> run;
};

Bytes Failed(const char* what, HRESULT hr) {
    const std::string text = std::string("failed: ") + what + " " + std::to_string(uint32_t(hr));
    return Bytes(text.begin(), text.end());
}

struct Inputs {
    Bytes argb = Picture();
    std::vector<float> floats = FloatPicture();
    std::vector<Bytes> files;  // single-threaded saves, one per file type, to load from
};

std::vector<Job> Jobs(const Inputs& in) {
    std::vector<Job> jobs;
    const uint32_t types[] = {ImageFileBmp, ImageFileJpg, ImageFileTga, ImageFilePng,
                              ImageFileDds, ImageFileDib, ImageFileHdr, ImageFilePfm};
    for (uint32_t type : types) {
        jobs.push_back({"save argb type " + std::to_string(type), [&in, type] {
                            IDataBuffer* buffer = nullptr;
                            const HRESULT hr = SaveImage(&buffer, type, Memory, Desc(D3DFMT_A8R8G8B8, in.argb.data()));
                            return SUCCEEDED(hr) ? BufferBytes(buffer) : Failed("save", hr);
                        }});
        jobs.push_back({"save float type " + std::to_string(type), [&in, type] {
                            IDataBuffer* buffer = nullptr;
                            const HRESULT hr =
                                SaveImage(&buffer, type, Memory, Desc(D3DFMT_A32B32G32R32F, in.floats.data()));
                            return SUCCEEDED(hr) ? BufferBytes(buffer) : Failed("save", hr);
                        }});
    }
    // A surface of the in-memory Direct3D runtime, saved through the
    // surface entry (which also mutes the debug runtime around the lock).
    jobs.push_back({"save surface", [&in] {
                        IDirect3DDevice9* device = nullptr;
                        HRESULT hr = Z3azCreateDevice(&device);
                        if (FAILED(hr)) return Failed("device", hr);
                        IDirect3DSurface9* surface = nullptr;
                        hr = device->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                                 &surface, nullptr);
                        Bytes out;
                        if (SUCCEEDED(hr)) {
                            D3DLOCKED_RECT locked = {};
                            hr = surface->LockRect(&locked, nullptr, 0);
                            if (SUCCEEDED(hr)) {
                                for (uint32_t y = 0; y < kHeight; ++y)
                                    std::memcpy(static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch,
                                                &in.argb[size_t(y) * kWidth * 4], kWidth * 4);
                                surface->UnlockRect();
                                IDataBuffer* buffer = nullptr;
                                hr = SaveSurface(&buffer, ImageFileTga, nullptr, nullptr, Memory, surface);
                                if (SUCCEEDED(hr)) out = BufferBytes(buffer);
                            }
                            surface->Release();
                        }
                        device->Release();
                        return FAILED(hr) ? Failed("surface", hr) : out;
                    }});
    for (size_t i = 0; i < in.files.size(); ++i) {
        jobs.push_back({"load file " + std::to_string(i), [&in, i] {
                            Image* image = nullptr;
                            const HRESULT hr = LoadImageFromMemory(in.files[i].data(), in.files[i].size(), nullptr, &image);
                            if (FAILED(hr)) return Failed("load", hr);
                            Bytes out = ImageBytes(image);
                            FreeImage(image);
                            return out;
                        }});
    }
    struct Conversion {
        const char* name;
        uint32_t format, width, height, levels, filter;
    };
    static const Conversion conversions[] = {
        {"dxt5 chain", D3DFMT_DXT5, 0, 0, 0, FilterBox | FilterDither},
        {"dxt1 chain", D3DFMT_DXT1, 0, 0, 0, FilterBox},
        {"r5g6b5 triangle dithered", D3DFMT_R5G6B5, 41, 23, 1, FilterTriangle | FilterDither},
        {"a16b16g16r16f chain", D3DFMT_A16B16G16R16F, 0, 0, 0, FilterBox},
        {"x8r8g8b8 chain", D3DFMT_X8R8G8B8, 0, 0, 0, FilterBox},
        {"a8r8g8b8 chain", D3DFMT_A8R8G8B8, 0, 0, 0, FilterBox},
        {"r8g8b8 linear diffused", D3DFMT_R8G8B8, 90, 50, 1, FilterLinear | FilterDiffuse},
    };
    for (const Conversion& c : conversions) {
        jobs.push_back({c.name, [&in, &c] {
                            const ImageDesc source = Desc(D3DFMT_A8R8G8B8, in.argb.data());
                            const ImageChainDesc chain{&source, 1, 1};
                            ConvertDesc convert;
                            convert.format = c.format;
                            convert.width = c.width;
                            convert.height = c.height;
                            convert.levels = c.levels;
                            convert.filter = c.filter;
                            Image* image = nullptr;
                            const HRESULT hr = ConvertImageChain(chain, convert, &image);
                            if (FAILED(hr)) return Failed("convert", hr);
                            Bytes out = ImageBytes(image);
                            FreeImage(image);
                            return out;
                        }});
    }
    jobs.push_back({"half floats", [&in] {
                        std::vector<uint16_t> halves(in.floats.size());
                        Float32ToFloat16Array(halves.data(), in.floats.data(), uint32_t(halves.size()));
                        std::vector<float> back(halves.size());
                        Float16ToFloat32Array(back.data(), halves.data(), uint32_t(back.size()));
                        Bytes out(halves.size() * 2 + back.size() * 4);
                        std::memcpy(out.data(), halves.data(), halves.size() * 2);
                        std::memcpy(out.data() + halves.size() * 2, back.data(), back.size() * 4);
                        return out;
                    }});
    return jobs;
}

// Back to the state of a process that has not yet saved anything: the
// dispatch table, the MMX test and the halving slots wait for a first use.
void ForgetFirstUse() {
    ResetProcessorDispatch();
    ResetMmxAvailability();
    HalveArgb32.store(&ResolveHalveArgb32);
    HalveXrgb32.store(&ResolveHalveXrgb32);
}

TEST(Threads, EveryJobOnSeveralThreadsGivesTheSingleThreadBytes) {
    SYSTEMTIME stamp = {};
    stamp.wYear = 2024;
    stamp.wMonth = 5;
    stamp.wDay = 6;
    SetFixedLocalTime(&stamp);

    Inputs in;
    // The files to load: one save of each type, made on this thread.
    for (uint32_t type : {ImageFileBmp, ImageFileJpg, ImageFileTga, ImageFilePng, ImageFileDds, ImageFileHdr,
                          ImageFilePfm}) {
        IDataBuffer* buffer = nullptr;
        ASSERT_EQ(S_OK, SaveImage(&buffer, type, Memory, Desc(D3DFMT_A8R8G8B8, in.argb.data())));
        in.files.push_back(BufferBytes(buffer));
    }
    const std::vector<Job> jobs = Jobs(in);

    // The expected bytes: every job once, on this thread, from a fresh start.
    ForgetFirstUse();
    std::vector<Bytes> expected;
    for (const Job& job : jobs) {
        expected.push_back(job.run());
        const std::string text(expected.back().begin(), expected.back().end());
        ASSERT_NE(0u, text.rfind("failed", 0)) << job.name << ": " << text;
    }

    constexpr unsigned kThreads = 4;
    constexpr unsigned kRounds = 2;
    ForgetFirstUse();
    std::latch start(kThreads);
    std::vector<std::vector<std::string>> mismatches(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // Each thread takes the jobs in its own order, so that different
            // jobs are the first use on different threads.
            for (unsigned round = 0; round < kRounds; ++round)
                for (size_t k = 0; k < jobs.size(); ++k) {
                    const size_t j = (k + t * jobs.size() / kThreads) % jobs.size();
                    if (jobs[j].run() != expected[j]) mismatches[t].push_back(jobs[j].name);
                }
        });
    }
    for (std::thread& thread : threads) thread.join();
    SetFixedLocalTime(nullptr);

    for (unsigned t = 0; t < kThreads; ++t)
        for (const std::string& name : mismatches[t]) ADD_FAILURE() << "thread " << t << ": " << name;
    EXPECT_NE(DispatchState.load(), uint32_t(DispatchNotFilled));
}

}  // namespace
}  // namespace z3az
