// Writes the DDS seeds of the read_image fuzz target: small textures of
// every kind the DDS reader takes, made by the library's own DDS writer
// (through the saver) from patterned chains, and DX10 files put together
// here byte by byte (the writer never makes that header). Not built by
// default; run once by hand from the repository root:
//
//   c++ -std=c++20 -Isrc -Iinclude fuzz/read_image/make_dds_seeds.cpp -Lbuild/release -lz3az -lz3az-platform
//       -o /tmp/make_dds_seeds
//   LD_LIBRARY_PATH=build/release /tmp/make_dds_seeds fuzz/read_image/corpus
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/readers.h"
#include "image/data_buffer.h"
#include "image/image_layer.h"
#include "platform/heap.h"
#include "save/image_saver.h"
#include "z3az/d3dformat.h"

namespace {

using Bytes = std::vector<uint8_t>;
std::string g_dir;
int g_failures = 0;

void WriteSeed(const char* name, const Bytes& bytes) {
    const std::string path = g_dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        ++g_failures;
    }
    if (f) std::fclose(f);
}

// faces x levels of w x h x d, bytes patterned, palette formats with a palette.
void SaveChain(const char* name, uint32_t format, uint32_t w, uint32_t h, uint32_t d, uint32_t levels,
               uint32_t faces) {
    using namespace z3az;
    const bool palette = format == D3DFMT_P8 || format == D3DFMT_A8P8;
    ImageLayer* first = nullptr;
    ImageLayer* faceTail = nullptr;
    uint32_t counter = 1;
    for (uint32_t f = 0; f < faces; ++f) {
        ImageLayer* levelTail = nullptr;
        for (uint32_t l = 0; l < levels; ++l) {
            auto half = [l](uint32_t v) { return v >> l ? v >> l : 1; };
            ImageLayer* layer = NewReadLayer(format, half(w), half(h), half(d), palette);
            if (!layer) {
                ++g_failures;
                Delete(first);
                return;
            }
            uint8_t* bits = static_cast<uint8_t*>(layer->bits);
            for (size_t i = 0; i < size_t(layer->slicePitch) * layer->depth; ++i)
                bits[i] = uint8_t((counter++ * 2654435761u) >> 24);
            if (palette)
                for (int i = 0; i < 256; ++i) layer->palette[i] = {uint8_t(i), uint8_t(i * 3), uint8_t(255 - i), 255};
            if (!first) first = layer;
            if (levelTail) levelTail->nextLevel = layer;
            else if (faceTail) faceTail->nextFace = layer;
            if (!levelTail) faceTail = layer;
            levelTail = layer;
        }
    }
    IDataBuffer* buffer = nullptr;
    if (ImageSaver::Save(*first, &buffer, ImageFileDds, Memory) != S_OK || !buffer) {
        std::fprintf(stderr, "cannot save %s\n", name);
        ++g_failures;
    } else {
        const uint8_t* p = static_cast<const uint8_t*>(buffer->GetPointer());
        WriteSeed(name, Bytes(p, p + buffer->GetSize()));
        buffer->Release();
    }
    Delete(first);
}

void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A DX10 file: header, extended header, then `dataBytes` patterned bytes.
void Dx10(const char* name, uint32_t dxgi, uint32_t w, uint32_t h, uint32_t depth, uint32_t levels,
          uint32_t dimension, uint32_t misc, size_t dataBytes) {
    Bytes b(148 + dataBytes, 0);
    Put32(b, 0, 0x20534444);
    Put32(b, 4, 124);
    Put32(b, 8, 0x1007 | (levels > 1 ? 0x20000 : 0) | (depth > 1 ? 0x800000 : 0));
    Put32(b, 12, h);
    Put32(b, 16, w);
    Put32(b, 24, depth > 1 ? depth : 0);
    Put32(b, 28, levels > 1 ? levels : 0);
    Put32(b, 76, 32);
    Put32(b, 80, 0x4);
    Put32(b, 84, 0x30315844);  // "DX10"
    Put32(b, 108, 0x1000 | (levels > 1 ? 0x400008 : 0) | (misc & 4 ? 0x8 : 0));
    Put32(b, 112, (misc & 4 ? 0xFE00 : 0) | (depth > 1 ? 0x200000 : 0));
    Put32(b, 128, dxgi);
    Put32(b, 132, dimension);
    Put32(b, 136, misc);
    Put32(b, 140, 1);
    for (size_t i = 0; i < dataBytes; ++i) b[148 + i] = uint8_t((i * 2654435761u) >> 24);
    WriteSeed(name, b);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_dds_seeds DIRECTORY\n");
        return 2;
    }
    g_dir = argv[1];
    using namespace z3az;
    SaveChain("dds_dxt5_mips", D3DFMT_DXT5, 16, 12, 1, 4, 1);
    SaveChain("dds_dxt3_odd", D3DFMT_DXT3, 7, 5, 1, 3, 1);
    SaveChain("dds_dxt1_cube_mips", D3DFMT_DXT1, 8, 8, 1, 4, 6);
    SaveChain("dds_a8p8_mips", D3DFMT_A8P8, 8, 4, 1, 3, 1);
    SaveChain("dds_l16_volume_mips", D3DFMT_L16, 4, 4, 4, 3, 1);
    SaveChain("dds_a2b10g10r10", D3DFMT_A2B10G10R10, 5, 3, 1, 1, 1);
    SaveChain("dds_yuy2_mips", D3DFMT_YUY2, 6, 4, 1, 3, 1);
    SaveChain("dds_d16_lockable", D3DFMT_D16_LOCKABLE, 4, 4, 1, 1, 1);
    SaveChain("dds_q16w16v16u16", D3DFMT_Q16W16V16U16, 3, 3, 1, 2, 1);
    Dx10("dds_dx10_bc3_srgb_mips", 78, 8, 8, 1, 4, 3, 0, 4 * 16 + 16 + 16 + 16);
    Dx10("dds_dx10_b8g8r8a8_cube", 87, 2, 2, 1, 1, 3, 0x4, 6 * 16);
    Dx10("dds_dx10_r16g16b16a16f_volume", 10, 2, 2, 2, 1, 4, 0, 2 * 2 * 2 * 8);
    Dx10("dds_dx10_bc7", 98, 4, 4, 1, 1, 3, 0, 16);  // refused, with its name
    return g_failures ? 1 : 0;
}
