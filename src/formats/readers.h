// The file readers. Each turns a whole file's bytes, already in memory, into
// a new working image chain (ImageLayer, owning its bits and palette, made
// with z3az::New and freed with z3az::Delete) in the catalogued format that
// holds the file's pixels without loss. No reader trusts a header value it
// has not checked: sizes are checked against the pixel limit and against the
// data before anything is allocated, offsets and indices against the data
// and the palette, and no byte outside [data, data + size) is read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image_layer.h"
#include "z3az/image.h"
#include "z3az/types.h"

namespace z3az {

// What the caller allows and what the reader reports besides the pixels.
struct ReadContext {
    uint64_t maxPixels = DefaultMaxPixels;  // per picture (width x height x depth)
    char* message = nullptr;                // one-line reason on failure, or null
    size_t messageSize = 0;

    // Set by the reader.
    uint32_t srgb = 0;      // pixels are sRGB-encoded (DDS DX10 _SRGB formats)
    uint32_t ddsFlags = 0;  // DDS header words, for `z3az info`
    uint32_t ddsCaps = 0;
    uint32_t ddsCaps2 = 0;

    // Writes the printf-style reason into message (when there is one) and
    // returns code, so that a reader can `return context.Fail(...)`.
    HRESULT Fail(HRESULT code, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

// Each reader: S_OK with *image the new chain; otherwise *image is null and
// the result is IMAGEERR_INVALIDDATA (malformed or truncated),
// IMAGEERR_UNSUPPORTED (well formed, but a feature the reader does not
// take), IMAGEERR_TOOLARGE (more pixels than context.maxPixels, found from
// the header) or E_OUTOFMEMORY, with the reason in context.message.
HRESULT ReadBmp(const uint8_t* data, size_t size, ReadContext& context, ImageLayer** image);  // BMP and DIB
HRESULT ReadTga(const uint8_t* data, size_t size, ReadContext& context, ImageLayer** image);
HRESULT ReadHdr(const uint8_t* data, size_t size, ReadContext& context, ImageLayer** image);
HRESULT ReadPfm(const uint8_t* data, size_t size, ReadContext& context, ImageLayer** image);
HRESULT ReadPng(const uint8_t* data, size_t size, ReadContext& context, ImageLayer** image);
HRESULT ReadJpeg(const uint8_t* data, size_t size, ReadContext& context, ImageLayer** image);
HRESULT ReadDds(const uint8_t* data, size_t size, ReadContext& context, ImageLayer** image);

// The file type (ImageFileFormat) the bytes' signature names, or
// ImageFilePpm when no reader knows it. BMP and DIB both give ImageFileBmp.
uint32_t DetectFileType(const uint8_t* data, size_t size);

// Runs the reader of the detected type.
HRESULT ReadImageFile(const uint8_t* data, size_t size, ReadContext& context, ImageLayer** image,
                      uint32_t* fileType);

// Helpers for readers: a new layer owning width x height x depth pixels of
// `format` with the saver's packed pitches (StoredLevelPitches), bits
// zeroed, box {0, 0, width, height, 0, depth}; null when allocation fails.
// With palette true it also owns 256 zeroed palette entries.
ImageLayer* NewReadLayer(uint32_t format, uint32_t width, uint32_t height, uint32_t depth, bool palette);

}  // namespace z3az
