// The plain-memory image API: save pixels that live in the host's own memory,
// and load files into images the library owns, with no Direct3D 9 object.
//
//   // Save a 640x480 A8R8G8B8 picture held in ordinary memory as a PNG file.
//   z3az::ImageDesc image;
//   image.format = D3DFMT_A8R8G8B8;
//   image.width = 640;
//   image.height = 480;
//   image.bits = pixels;  // rows of 640 * 4 bytes, one after another
//   HRESULT hr = z3az::SaveImage("picture.png", z3az::ImageFilePng, z3az::FileA, image);
//
//   // Load any file the library writes, and save it again as a TGA file.
//   z3az::Image* loaded = nullptr;
//   hr = z3az::LoadImageFromFile("picture.png", nullptr, &loaded);
//   if (SUCCEEDED(hr)) {
//       hr = z3az::SaveImageChain("picture.tga", z3az::ImageFileTga, z3az::FileA, loaded->chain);
//       z3az::FreeImage(loaded);
//   }
//
// Threads: the calls of this header (saves, loads, frees) and ConvertPixels
// of convert.h may run at the same time on any number of threads, each on
// different images. An image (the host's memory, or an Image the library
// returned) is not written by one thread while another uses it. See z3az.h
// for the time stamp of Radiance files and SOURCE_DATE_EPOCH.
#pragma once

#include <cstddef>
#include <cstdint>

#include "z3az/types.h"

// Result codes of the loads, beside those of types.h.
#ifndef IMAGEERR_INVALIDDATA
// The bytes are not a well-formed file of any type the library reads: a bad
// signature, a truncated file, header values that contradict each other or
// the data, offsets or indices outside the file or the palette.
#define IMAGEERR_INVALIDDATA ((HRESULT)0x88760B5Au)
#endif
#ifndef IMAGEERR_UNSUPPORTED
// A well-formed file using something the library does not read (a CMYK
// JPEG, a Radiance file in XYZ, a DXGI format without a catalogued
// equivalent, a texture array).
#define IMAGEERR_UNSUPPORTED ((HRESULT)0x88760B5Bu)
#endif
#ifndef IMAGEERR_TOOLARGE
// The file declares an image of more pixels than the load allows
// (LoadOptions::maxPixels); refused from the header, before any decoding.
#define IMAGEERR_TOOLARGE ((HRESULT)0x88760B5Cu)
#endif

namespace z3az {

// The default pixel limit of a load: 2^28 pixels per image (16384 x 16384).
inline constexpr uint64_t DefaultMaxPixels = uint64_t(1) << 28;

// One picture in memory: one mip level of one face (all slices of it, for a
// volume).
struct ImageDesc {
    uint32_t format = 0;      // D3DFORMAT code or FOURCC: any catalogued format
    uint32_t width = 0;       // pixels
    uint32_t height = 0;      // pixels
    uint32_t depth = 1;       // slices; 1 for a flat picture
    uint32_t rowPitch = 0;    // bytes between rows (rows of 4x4 blocks for DXT); 0: rows packed
    uint32_t slicePitch = 0;  // bytes between slices; 0: slices packed
    const void* bits = nullptr;                // the first pixel (block, pair) of the first row
    const PALETTEENTRY* palette = nullptr;     // 256 entries for P8 and A8P8, otherwise null
};

// A chain of pictures as a texture holds them: `levels` mip levels of each
// of `faces` faces, stored face by face: images[face * levels + level].
// Level 0 is the largest; each level halves the one before (rounding down,
// never below 1). Faces are 1, or 6 for a cube map in the order +X, -X, +Y,
// -Y, +Z, -Z. A volume is one face whose pictures have depth above 1.
struct ImageChainDesc {
    const ImageDesc* images = nullptr;
    uint32_t levels = 1;
    uint32_t faces = 1;
};

// An image the library made (by a load or a conversion) and owns. Hand
// `chain` to SaveImageChain as it is; release the whole image with FreeImage.
struct Image {
    ImageChainDesc chain;    // the pictures, in the library's memory
    uint32_t fileType;       // ImageFileFormat the bytes were, for a load
    uint32_t srgb;           // nonzero: the pixels are sRGB-encoded (DDS with a DX10 _SRGB format)
    uint32_t ddsFlags;       // DDS files: the header's dwFlags; 0 for other types
    uint32_t ddsCaps;        // DDS files: dwCaps
    uint32_t ddsCaps2;       // DDS files: dwCaps2 (cube map faces, volume)
    void* reserved;          // the library's own
};

// What a load may do, and where it says what went wrong.
struct LoadOptions {
    // The most pixels (width x height x depth) any one picture of the file
    // may declare; larger ones fail with IMAGEERR_TOOLARGE before decoding.
    // 0 stands for the default.
    uint64_t maxPixels = DefaultMaxPixels;
    // When not null: receives a one-line, 0-terminated reason on failure
    // (as "truncated: row 17 of 480 ends past the data"), cut to fit.
    char* message = nullptr;
    size_t messageSize = 0;
};

// Loads a file of any type the library reads (BMP and DIB, TGA, Radiance HDR,
// PFM, PNG, JPEG, DDS), recognised by its content, never by its name, into a
// new Image in the format that holds its pixels without loss. options may be
// null (the defaults). *image receives the image on success and null on
// failure.
// Returns S_OK; D3DERR_INVALIDCALL for a null argument; E_FAIL when the file
// cannot be opened or read; IMAGEERR_INVALIDDATA, IMAGEERR_UNSUPPORTED or
// IMAGEERR_TOOLARGE for the bytes themselves; E_OUTOFMEMORY.
HRESULT LoadImageFromFile(const char* fileName, const LoadOptions* options, Image** image);
// The same for a UTF-16 name.
HRESULT LoadImageFromFileW(const char16_t* fileName, const LoadOptions* options, Image** image);
// The same for a file's bytes in memory (only read, never kept).
HRESULT LoadImageFromMemory(const void* data, size_t size, const LoadOptions* options, Image** image);

// Releases an image from a load or conversion and everything it holds. Null
// is allowed and does nothing.
void FreeImage(Image* image);

// Saves one picture as a file of type `fileFormat` (an ImageFileFormat) to
// `destination`, as SaveSurface does for a surface: target FileA takes a
// `const char*` name, FileW a `const char16_t*` name, and Memory an
// `IDataBuffer**` that receives a new buffer with the file's bytes (null on
// failure). The picture is converted to a format the file type stores when
// needed, exactly as a surface of the same format and pixels would be: the
// bytes are those SaveSurface writes for it.
// Returns S_OK; D3DERR_INVALIDCALL for a null destination or bits, a zero
// size, a format the library does not know, a palette format without its
// palette or a file type that cannot be written; IMAGEERR_CANNOTCREATEFILE;
// E_OUTOFMEMORY; or the writer's E_FAIL.
HRESULT SaveImage(const void* destination, uint32_t fileFormat, uint32_t target, const ImageDesc& image);

// Saves a chain: DDS files keep every level, face and slice; the other file
// types store the first level of the first face. Sizes must follow the
// rules of ImageChainDesc. Results as SaveImage.
HRESULT SaveImageChain(const void* destination, uint32_t fileFormat, uint32_t target, const ImageChainDesc& chain);

// Converts the first level of every face of `source` into a new image of
// `format` and width x height x depth pixels (sizes of 0 keep the source's),
// one level per face. filter is a filter word as for ConvertPixels
// (convert.h), or 0 to copy a source already in `format` and size as it is
// (otherwise as FilterNone); palette: the destination's 256 entries when
// `format` is P8 or A8P8 (the conversion picks each index; null: the
// source's palette), otherwise null. *result receives the new image (its
// fileType is ImageFilePpm), or null on failure. Results: S_OK,
// D3DERR_INVALIDCALL for a bad argument or filter word, E_OUTOFMEMORY, or
// E_FAIL when no conversion path can do the job.
HRESULT ConvertImage(const ImageChainDesc& source, uint32_t format, uint32_t width, uint32_t height,
                     uint32_t depth, uint32_t filter, const PALETTEENTRY* palette, Image** result);

// Makes a mip chain of `levels` levels (0: down to 1 x 1) for every face of
// `source` from its first level, in `format` (0: the source's format). Each
// level is the box halving of the one before, done at a precision that holds
// the source's values, then stored in `format` with the flags of `filter`
// (FilterClampU/V/W for the halving; FilterDither, FilterDiffuse,
// FilterSrgbIn/Out for the store). Level 0 is the source stored in `format`
// (copied as it is when filter is 0 and the format is the source's). The
// same as ConvertImageChain with these fields. Results as ConvertImage,
// and D3DERR_INVALIDCALL for more levels than the size has.
HRESULT GenerateMipmaps(const ImageChainDesc& source, uint32_t format, uint32_t levels, uint32_t filter,
                        const PALETTEENTRY* palette, Image** result);

// Everything ConvertImageChain may do at once.
struct ConvertDesc {
    uint32_t format = 0;  // the new format; 0: the source's
    uint32_t width = 0;   // new sizes; 0: the source's
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t levels = 1;  // mip levels per face; 0: down to 1 x 1
    // Filter word (convert.h) for the first level: a kind and the flags.
    // 0: copy a source already in the format and size as it is, bytes and
    // palette unchanged, and convert otherwise as FilterNone would.
    uint32_t filter = 0;
    uint32_t colorKey = 0;                  // ARGB source colour read as transparent black; 0: none
    const PALETTEENTRY* palette = nullptr;  // the destination's 256 entries for P8 and A8P8; null: the source's
};

// Converts the first level of every face of `source` as `convert` says, and
// makes the smaller levels: level 0 is the source converted straight into
// the format and size with the whole filter word and colour key; when more
// levels are asked for, the source is also converted, at the new size with
// the filter's kind, its clamp flags and FilterSrgbIn, into a wide format
// of the format's value range (A32B32G32R32F for float formats,
// Q16W16V16U16 for signed ones, A16B16G16R16 otherwise), each smaller level
// is the box halving of the one before in that format (with the clamp
// flags), and each is then stored in the format with FilterNone and the
// filter's FilterDither, FilterDiffuse and FilterSrgbOut flags. Results as
// ConvertImage; D3DERR_INVALIDCALL also for more levels than the size has.
HRESULT ConvertImageChain(const ImageChainDesc& source, const ConvertDesc& convert, Image** result);

// The catalogue name of a format ("A8R8G8B8", "DXT5", "P8"), or null for a
// code the library does not know; and the code of a name (case-insensitive,
// a D3DFMT_ prefix allowed), or 0.
const char* PixelFormatName(uint32_t format);
uint32_t PixelFormatFromName(const char* name);

// The symbolic name of a result code the library or its runtime returns
// ("E_OUTOFMEMORY", "D3DERR_INVALIDCALL", "IMAGEERR_INVALIDDATA"), or null
// for a code without one.
const char* ResultCodeName(HRESULT result);

}  // namespace z3az
