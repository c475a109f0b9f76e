// PNG through libpng, into the format that holds the file's samples as they
// are:
//   grey (1, 2, 4, 8 bits)            L8
//   grey 16 bits                      L16
//   grey with alpha, 8 bits           A8L8
//   grey with a tRNS colour, 8 bits   A8L8
//   palette (1, 2, 4, 8 bits)         P8, the palette with tRNS alpha in peFlags
//   RGB 8 bits                        X8R8G8B8
//   RGB with tRNS, RGBA, 8 bits       A8R8G8B8
//   any other 16-bit image            A16B16G16R16 (grey copied to red, green, blue)
// Interlaced images are read whole. The header's size is checked against
// the pixel limit before a row is decoded.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "formats/readers.h"
#include "platform/heap.h"
#include "z3az/d3dformat.h"

namespace z3az {
namespace {

// Everything the setjmp frame of ReadPngRows shares with its caller lives
// here, so that it survives a longjmp from libpng.
struct PngReadState {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep* rows = nullptr;
    ImageLayer* layer = nullptr;
    ReadContext* context = nullptr;
    HRESULT result = IMAGEERR_INVALIDDATA;  // when libpng jumps out
    bool outOfMemory = false;               // an allocation failed
    char libraryMessage[200] = {};
};

void PngReadData(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
    if (length > state->size - state->position) png_error(png, "the file ends too early");
    std::memcpy(out, state->data + state->position, length);
    state->position += length;
}

void PngFailure(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngReadState*>(png_get_error_ptr(png));
    std::snprintf(state->libraryMessage, sizeof state->libraryMessage, "%s", message ? message : "");
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// libpng's memory comes from the library's heap, so that a failed
// allocation is told apart from a malformed file.
png_voidp PngAllocate(png_structp png, png_alloc_size_t bytes) {
    void* p = Allocate(bytes);
    if (!p) {
        auto* state = static_cast<PngReadState*>(png_get_mem_ptr(png));
        if (state) state->outOfMemory = true;
    }
    return p;
}

void PngFree(png_structp, png_voidp p) { Free(p); }

// Reads the header, sets the transformations and decodes into state->layer.
// The only function with a jump point: no object with a destructor lives in
// its frame, and what it changes after setjmp is reached through state.
bool ReadPngRows(PngReadState* state) {
    if (setjmp(png_jmpbuf(state->png))) return false;

    png_set_read_fn(state->png, state, PngReadData);
    png_read_info(state->png, state->info);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(state->png, state->info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    ReadContext& context = *state->context;
    if (width == 0 || height == 0) {
        state->result = context.Fail(IMAGEERR_INVALIDDATA, "PNG: the image is %ux%u pixels", width, height);
        return false;
    }
    if (uint64_t(width) * height > context.maxPixels) {
        state->result = context.Fail(IMAGEERR_TOOLARGE, "PNG: %ux%u pixels are more than the limit of %llu",
                                     width, height, (unsigned long long)context.maxPixels);
        return false;
    }

    const bool transparent = png_get_valid(state->png, state->info, PNG_INFO_tRNS) != 0;
    const bool wide = bitDepth == 16;
    uint32_t format;
    uint32_t bytesPerPixel;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        format = D3DFMT_P8;
        bytesPerPixel = 1;
        png_set_packing(state->png);  // 1, 2 and 4-bit indices to bytes
    } else if (colorType == PNG_COLOR_TYPE_GRAY && !transparent) {
        format = wide ? D3DFMT_L16 : D3DFMT_L8;
        bytesPerPixel = wide ? 2 : 1;
        if (!wide) png_set_expand_gray_1_2_4_to_8(state->png);
    } else if (!wide && (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)) {
        format = D3DFMT_A8L8;  // bytes L, A
        bytesPerPixel = 2;
        png_set_expand(state->png);  // low-bit grey to 8 bits, tRNS to alpha
    } else if (!wide) {
        const bool alpha = transparent || (colorType & PNG_COLOR_MASK_ALPHA) != 0;
        format = alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
        bytesPerPixel = 4;
        png_set_expand(state->png);
        if (!alpha) png_set_filler(state->png, 0xFF, PNG_FILLER_AFTER);
        png_set_bgr(state->png);  // B, G, R, A bytes
    } else {
        format = D3DFMT_A16B16G16R16;
        bytesPerPixel = 8;
        png_set_expand(state->png);  // tRNS to alpha
        if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(state->png);
        if (!transparent && (colorType & PNG_COLOR_MASK_ALPHA) == 0)
            png_set_filler(state->png, 0xFFFF, PNG_FILLER_AFTER);
    }
    // Checked before libpng allocates its row buffers.
    const uint64_t rowBytes = uint64_t(width) * bytesPerPixel;
    if (rowBytes * height > 0xFFFFFFFFu) {
        state->result = context.Fail(IMAGEERR_TOOLARGE, "PNG: %ux%u pixels do not fit in 4 GiB", width, height);
        return false;
    }
    if (wide) png_set_swap(state->png);  // little-endian 16-bit samples
    png_set_interlace_handling(state->png);
    png_read_update_info(state->png, state->info);
    if (png_get_rowbytes(state->png, state->info) != rowBytes) png_error(state->png, "unexpected row layout");
    state->layer = NewReadLayer(format, width, height, 1, format == D3DFMT_P8);
    state->rows = static_cast<png_bytep*>(AllocateArray(height, sizeof(png_bytep)));
    if (!state->layer || !state->rows) {
        state->outOfMemory = true;
        return false;
    }
    if (format == D3DFMT_P8) {
        png_colorp entries = nullptr;
        int count = 0;
        png_get_PLTE(state->png, state->info, &entries, &count);
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        if (transparent) png_get_tRNS(state->png, state->info, &alpha, &alphaCount, nullptr);
        for (int i = 0; i < count && i < 256; ++i) {
            state->layer->palette[i] = {entries[i].red, entries[i].green, entries[i].blue,
                                        uint8_t(alpha && i < alphaCount ? alpha[i] : 0xFF)};
        }
    }
    auto* bits = static_cast<uint8_t*>(state->layer->bits);
    for (png_uint_32 y = 0; y < height; ++y) state->rows[y] = bits + size_t(y) * state->layer->rowPitch;
    png_read_image(state->png, state->rows);
    png_read_end(state->png, nullptr);
    return true;
}

}  // namespace

HRESULT ReadPng(const uint8_t* data, size_t size, ReadContext& context, ImageLayer** image) {
    if (!image) return D3DERR_INVALIDCALL;
    *image = nullptr;
    static const uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!data || size < 8 || std::memcmp(data, Signature, 8) != 0)
        return context.Fail(IMAGEERR_INVALIDDATA, "PNG: no PNG signature");
    // The image header follows the signature; its size is checked before
    // libpng reads the chunks that come after it.
    if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0) {
        const uint32_t width = uint32_t(data[16]) << 24 | uint32_t(data[17]) << 16 | uint32_t(data[18]) << 8 | data[19];
        const uint32_t height = uint32_t(data[20]) << 24 | uint32_t(data[21]) << 16 | uint32_t(data[22]) << 8 | data[23];
        if (width && height && width <= 0x7FFFFFFFu && height <= 0x7FFFFFFFu &&
            uint64_t(width) * height > context.maxPixels) {
            return context.Fail(IMAGEERR_TOOLARGE, "PNG: %ux%u pixels are more than the limit of %llu", width,
                                height, (unsigned long long)context.maxPixels);
        }
        // At least one byte a pixel (eight for 16-bit samples) once decoded:
        // a picture that cannot fit in 4 GiB is refused here the same way on
        // every processor, before libpng's own row checks (which differ
        // between 32- and 64-bit builds) see it.
        const uint64_t leastPixelBytes = size > 24 && data[24] == 16 ? 8 : 1;
        if (uint64_t(width) * height * leastPixelBytes > 0xFFFFFFFFu)
            return context.Fail(IMAGEERR_TOOLARGE, "PNG: %ux%u pixels do not fit in 4 GiB", width, height);
    }

    PngReadState* state = New<PngReadState>();
    if (!state) return context.Fail(E_OUTOFMEMORY, "PNG: out of memory");
    state->data = data;
    state->size = size;
    state->context = &context;
    state->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, state, PngFailure, PngWarning, state, PngAllocate,
                                          PngFree);
    if (state->png) state->info = png_create_info_struct(state->png);
    HRESULT hr = S_OK;
    if (!state->png || !state->info) {
        hr = context.Fail(E_OUTOFMEMORY, "PNG: out of memory");
    } else {
        // The pixel limit is the caller's; libpng's own limit on the sides
        // must not refuse first.
        png_set_user_limits(state->png, 0x7FFFFFFFu, 0x7FFFFFFFu);
        if (!ReadPngRows(state)) {
            if (state->outOfMemory) hr = context.Fail(E_OUTOFMEMORY, "PNG: out of memory");
            else if (state->libraryMessage[0])
                hr = context.Fail(IMAGEERR_INVALIDDATA, "PNG: %s", state->libraryMessage);
            else hr = state->result;
        }
    }
    if (state->png) png_destroy_read_struct(&state->png, state->info ? &state->info : nullptr, nullptr);
    Free(state->rows);
    if (SUCCEEDED(hr)) *image = state->layer;
    else Delete(state->layer);
    Delete(state);
    return hr;
}

}  // namespace z3az
