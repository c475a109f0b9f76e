// Writes the seed corpus of the read_image fuzz target: small files of
// every kind the loads take, made by the library's own writers through the
// public API, and (for the PNG and JPEG variants our writers never make:
// grey, palette with transparency, interlaced, progressive) by libpng and
// libjpeg directly. Not built by default; run once by hand:
//
//   c++ -std=c++20 -Iinclude fuzz/read_image/make_seeds.cpp -Lbuild/release -lz3az -lz3az-platform
//       -lpng -ljpeg -o /tmp/make_seeds
//   LD_LIBRARY_PATH=build/release /tmp/make_seeds fuzz/read_image/corpus
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "z3az/d3dformat.h"
#include "z3az/data_buffer.h"
#include "z3az/image.h"

namespace {

std::string g_dir;
int g_failures = 0;

// Mode "wb" replaces any earlier seed of the same name. A failed open and a short write each count
// as one failure, and a file that did open is closed either way.
void WriteSeed(const char* name, const void* data, size_t size) {
    const std::string path = g_dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        ++g_failures;
    }
    if (f) std::fclose(f);
}

// Each byte is seven times its index, cut to 8 bits, plus bits 16 to 18 of a linear congruential
// state started from `seed` (0 to 7): index 3 gives 21 to 28.
std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Smooth with a little noise, so that the compressed files stay small.
        out[i] = uint8_t(i * 7 + ((seed >> 16) & 7));
    }
    return out;
}

// The chain is saved into a memory buffer first, and the buffer is released only after WriteSeed
// has written its bytes; a failed save is reported with its result code and writes nothing.
void Save(const char* name, uint32_t type, const z3az::ImageChainDesc& chain) {
    z3az::IDataBuffer* buffer = nullptr;
    const HRESULT hr = z3az::SaveImageChain(&buffer, type, z3az::Memory, chain);
    if (FAILED(hr)) {
        std::fprintf(stderr, "saving %s failed: 0x%08X\n", name, unsigned(hr));
        ++g_failures;
        return;
    }
    WriteSeed(name, buffer->GetPointer(), buffer->GetSize());
    buffer->Release();
}

void SaveOne(const char* name, uint32_t type, uint32_t format, uint32_t width, uint32_t height,
             const PALETTEENTRY* palette = nullptr, uint32_t depth = 1) {
    // Bits per pixel of the pattern buffer: 128 and 64 for the two float formats, 32 for every
    // other format, so the 16 x 3 Radiance picture takes 16 * 3 * 1 * 128 / 8 = 768 bytes.
    const uint32_t bits = format == D3DFMT_A32B32G32R32F ? 128 : format == D3DFMT_A16B16G16R16F ? 64 : 32;
    std::vector<uint8_t> pixels = Pattern(size_t(width) * height * depth * bits / 8, format);
    // Pattern bytes read as floats could be NaN or infinite, so every float is overwritten with i
    // mod 17 over 4: values from 0 to 4 in quarter steps.
    if (format == D3DFMT_A32B32G32R32F) {
        auto* f = reinterpret_cast<float*>(pixels.data());
        for (size_t i = 0; i < size_t(width) * height * depth * 4; ++i) f[i] = float(i % 17) / 4.0f;
    }
    if (format == D3DFMT_A16B16G16R16F) {
        // On a little-endian machine the odd bytes are the high bytes of each half float; the mask
        // clears the sign bit and the top exponent bit, so no exponent is all ones and no value is
        // negative.
        for (size_t i = 1; i < pixels.size(); i += 2) pixels[i] &= 0x3B;  // finite halves
    }
    z3az::ImageDesc d;
    d.format = format;
    d.width = width;
    d.height = height;
    d.depth = depth;
    d.bits = pixels.data();
    d.palette = palette;
    // Formats below 32 bits read only the first bytes of each row they need.
    z3az::ImageChainDesc chain{&d, 1, 1};
    Save(name, type, chain);
}

// A PNG through libpng with the given colour type and depth.
void Png(const char* name, int colorType, int depth, bool interlaced, bool transparency) {
    const uint32_t width = 9, height = 7;
    std::vector<uint8_t> file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by a long jump back here: the failure is counted, both structures
    // are freed and no seed is written.
    if (setjmp(png_jmpbuf(png))) {
        ++g_failures;
        png_destroy_write_struct(&png, &info);
        return;
    }
    // Every write is appended to `file` through the io pointer, so the whole PNG is built in
    // memory before WriteSeed sees it; no flush function is given.
    png_set_write_fn(
        png, &file,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, depth, colorType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Sixteen entries cover every index a 4-bit pixel can hold (0 to 15); with transparency, entry
    // i gets alpha i * 17, from 0 to 255.
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_color entries[16];
        png_byte alpha[16];
        for (int i = 0; i < 16; ++i) {
            entries[i] = {png_byte(i * 16), png_byte(255 - i * 16), png_byte(i * 5)};
            alpha[i] = png_byte(i * 17);
        }
        png_set_PLTE(png, info, entries, 16);
        if (transparency) png_set_tRNS(png, info, alpha, 16, nullptr);
    } else if (transparency) {
        // For grey and RGB the tRNS chunk holds a key colour instead: pixels whose grey value, or
        // whose red, green and blue, are all 3 read as transparent.
        png_color_16 key = {};
        key.gray = 3;
        key.red = key.green = key.blue = 3;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    const int channels = colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_PALETTE ? 1
                         : colorType == PNG_COLOR_TYPE_GRAY_ALPHA                                 ? 2
                         : colorType == PNG_COLOR_TYPE_RGB                                        ? 3
                                                                                                  : 4;
    // Bits per row rounded up to whole bytes: 9 pixels of 1-bit grey give 2 bytes, of 4-bit
    // palette 5 bytes, of 16-bit RGB 9 * 3 * 16 / 8 = 54 bytes.
    const size_t rowBytes = (size_t(width) * channels * depth + 7) / 8;
    std::vector<uint8_t> pixels = Pattern(rowBytes * height, uint32_t(colorType * 100 + depth));
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = pixels.data() + y * rowBytes;
    // png_write_image runs the Adam7 passes itself when the header asks for interlacing, so the
    // same row pointers serve both cases.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    WriteSeed(name, file.data(), file.size());
}

// Errors go to libjpeg's standard error manager, whose default handling ends the program instead
// of returning here.
void Jpeg(const char* name, bool grey, bool progressive) {
    const uint32_t width = 16, height = 12;
    jpeg_compress_struct c;
    jpeg_error_mgr error;
    c.err = jpeg_std_error(&error);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output itself and fills `out` and `size` when compression finishes;
    // the block is freed after the seed is written.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = grey ? 1 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // in_color_space must be set before jpeg_set_defaults, which chooses its defaults from it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, TRUE);
    // Progression is chosen after the defaults, because jpeg_set_defaults would reset the scan
    // script to a sequential one.
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> pixels = Pattern(size_t(width) * height * c.input_components, grey ? 1 : 3);
    while (c.next_scanline < height) {
        JSAMPROW row = pixels.data() + size_t(c.next_scanline) * width * c.input_components;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    WriteSeed(name, out, size);
    free(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    g_dir = argv[1];
    PALETTEENTRY palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(i), uint8_t(i * 3), uint8_t(255 - i), 255};

    SaveOne("bmp_p8", z3az::ImageFileBmp, D3DFMT_P8, 8, 6, palette);
    SaveOne("bmp_r5g6b5", z3az::ImageFileBmp, D3DFMT_R5G6B5, 7, 5);
    SaveOne("bmp_a8r8g8b8", z3az::ImageFileBmp, D3DFMT_A8R8G8B8, 7, 5);
    SaveOne("bmp_x8r8g8b8", z3az::ImageFileBmp, D3DFMT_X8R8G8B8, 5, 3);
    SaveOne("bmp_r8g8b8", z3az::ImageFileBmp, D3DFMT_R8G8B8, 5, 3);
    SaveOne("bmp_l8", z3az::ImageFileBmp, D3DFMT_L8, 6, 4);
    SaveOne("bmp_a2b10g10r10", z3az::ImageFileBmp, D3DFMT_A2B10G10R10, 5, 3);
    SaveOne("bmp_a4r4g4b4", z3az::ImageFileBmp, D3DFMT_A4R4G4B4, 5, 3);
    SaveOne("tga_r8g8b8", z3az::ImageFileTga, D3DFMT_R8G8B8, 7, 5);
    SaveOne("tga_a8r8g8b8", z3az::ImageFileTga, D3DFMT_A8R8G8B8, 7, 5);
    // Widths 16 and 4 lie on either side of 8, the smallest width for which the Radiance format
    // allows run-length rows.
    SaveOne("hdr_rle", z3az::ImageFileHdr, D3DFMT_A32B32G32R32F, 16, 3);
    SaveOne("hdr_flat", z3az::ImageFileHdr, D3DFMT_A32B32G32R32F, 4, 3);
    SaveOne("pfm", z3az::ImageFilePfm, D3DFMT_A32B32G32R32F, 5, 3);
    SaveOne("png_rgb", z3az::ImageFilePng, D3DFMT_X8R8G8B8, 9, 7);
    SaveOne("jpeg_colour", z3az::ImageFileJpg, D3DFMT_X8R8G8B8, 16, 8);
    SaveOne("dds_a8r8g8b8", z3az::ImageFileDds, D3DFMT_A8R8G8B8, 5, 3);
    SaveOne("dds_p8", z3az::ImageFileDds, D3DFMT_P8, 4, 4, palette);
    SaveOne("dds_a16b16g16r16f", z3az::ImageFileDds, D3DFMT_A16B16G16R16F, 3, 3);
    SaveOne("dds_volume", z3az::ImageFileDds, D3DFMT_A8R8G8B8, 4, 2, nullptr, 3);

    // Chains: a DXT1 mip chain and a cube map of two levels.
    {
        std::vector<uint8_t> pixels = Pattern(8 * 8 * 4, 42);
        z3az::ImageDesc source;
        source.format = D3DFMT_X8R8G8B8;
        source.width = source.height = 8;
        source.bits = pixels.data();
        z3az::Image* mips = nullptr;
        // Zero levels asks for a chain down to 1 x 1 (8, 4, 2 and 1 pixels), stored as DXT1 and
        // saved as the library returned it.
        if (SUCCEEDED(z3az::GenerateMipmaps({&source, 1, 1}, D3DFMT_DXT1, 0, z3az::FilterNone, nullptr, &mips))) {
            Save("dds_dxt1_mips", z3az::ImageFileDds, mips->chain);
            z3az::FreeImage(mips);
        } else {
            ++g_failures;
        }
        // Six copies of the same picture make a cube map of two levels, 8 x 8 and 4 x 4, in
        // R5G6B5.
        z3az::ImageDesc faces[6];
        for (auto& f : faces) f = source;
        z3az::Image* cube = nullptr;
        if (SUCCEEDED(z3az::GenerateMipmaps({faces, 1, 6}, D3DFMT_R5G6B5, 2, z3az::FilterNone, nullptr, &cube))) {
            Save("dds_cube", z3az::ImageFileDds, cube->chain);
            z3az::FreeImage(cube);
        } else {
            ++g_failures;
        }
    }

    Png("png_grey1", PNG_COLOR_TYPE_GRAY, 1, false, false);
    Png("png_grey8_trns", PNG_COLOR_TYPE_GRAY, 8, false, true);
    Png("png_grey16", PNG_COLOR_TYPE_GRAY, 16, false, false);
    Png("png_grey_alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false);
    Png("png_palette4_trns", PNG_COLOR_TYPE_PALETTE, 4, false, true);
    Png("png_rgba_interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false);
    Png("png_rgb16_trns", PNG_COLOR_TYPE_RGB, 16, false, true);
    Jpeg("jpeg_grey", true, false);
    Jpeg("jpeg_progressive", false, true);
    return g_failures ? 1 : 0;
}
