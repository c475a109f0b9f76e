// The plain-memory image entries: descriptions of the host's pixels become
// working-image chains that point at those pixels (nothing is copied) and go
// through the same saver as a surface; loads run the readers and hand their
// chains out as Images; conversions run the conversion engine level by level.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "formats/readers.h"
#include "image/image_layer.h"
#include "image/pixel_format.h"
#include "platform/heap.h"
#include "platform/win_file.h"
#include "save/image_saver.h"
#include "z3az/convert.h"
#include "z3az/d3dformat.h"
#include "z3az/data_buffer.h"
#include "z3az/image.h"

namespace z3az {
namespace {

constexpr uint32_t MaxLevels = 32;
constexpr uint32_t CubeFaces = 6;

bool IsBlockFormat(uint32_t f) {
    return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5;
}

bool IsPairFormat(uint32_t f) {
    return f == D3DFMT_YUY2 || f == D3DFMT_UYVY || f == D3DFMT_R8G8_B8G8 || f == D3DFMT_G8R8_G8B8;
}

bool IsPaletteFormat(uint32_t f) { return f == D3DFMT_P8 || f == D3DFMT_A8P8; }

bool IsKnownFormat(uint32_t f) { return f != 0 && FindPixelFormat(f).format == f; }

uint32_t Half(uint32_t extent) { return extent > 1 ? extent / 2 : 1; }

uint32_t FullChainLength(uint32_t width, uint32_t height, uint32_t depth) {
    uint32_t largest = width > height ? width : height;
    if (depth > largest) largest = depth;
    uint32_t levels = 1;
    while (largest > 1) {
        largest /= 2;
        ++levels;
    }
    return levels;
}

// Bytes of one row (of pixels, of 4x4 blocks, of pixel pairs) and rows of one
// slice.
void RowLayout(uint32_t format, uint32_t width, uint32_t height, uint64_t* rowBytes, uint64_t* rows) {
    if (IsBlockFormat(format)) {
        *rowBytes = (uint64_t(width) + 3) / 4 * (format == D3DFMT_DXT1 ? 8 : 16);
        *rows = (uint64_t(height) + 3) / 4;
    } else if (IsPairFormat(format)) {
        *rowBytes = (uint64_t(width) + 1) / 2 * 4;
        *rows = height;
    } else {
        *rowBytes = uint64_t(width) * (FindPixelFormat(format).bitsPerPixel / 8);
        *rows = height;
    }
}

// The region of one described picture, pitches filled in.
HRESULT RegionOfDesc(const ImageDesc& image, BlitRegion* region) {
    if (!image.bits || image.width == 0 || image.height == 0 || image.depth == 0) return D3DERR_INVALIDCALL;
    if (!IsKnownFormat(image.format)) return D3DERR_INVALIDCALL;
    if (IsPaletteFormat(image.format) && !image.palette) return D3DERR_INVALIDCALL;
    uint64_t rowBytes, rows;
    RowLayout(image.format, image.width, image.height, &rowBytes, &rows);
    if (rowBytes == 0) return D3DERR_INVALIDCALL;
    const uint64_t rowPitch = image.rowPitch ? image.rowPitch : rowBytes;
    if (rowPitch < rowBytes || rowPitch > 0xFFFFFFFFu) return D3DERR_INVALIDCALL;
    const uint64_t packedSlice = rowPitch * rows;
    uint64_t slicePitch = 0;
    if (image.depth > 1) {
        slicePitch = image.slicePitch ? image.slicePitch : packedSlice;
        if (slicePitch < packedSlice || slicePitch > 0xFFFFFFFFu) return D3DERR_INVALIDCALL;
    }
    *region = {};
    region->bits = const_cast<void*>(image.bits);
    region->format = image.format;
    region->rowPitch = uint32_t(rowPitch);
    region->slicePitch = uint32_t(slicePitch);
    region->bounds = ImageBox{0, 0, image.width, image.height, 0, image.depth};
    region->box = region->bounds;
    region->dither = 1;
    region->palette = const_cast<PALETTEENTRY*>(image.palette);
    return S_OK;
}

// Checks a chain against the rules of ImageChainDesc. levelsUsed and
// facesUsed: how much of it is read (a chain's first picture alone for the
// file types that store one).
HRESULT CheckChain(const ImageChainDesc& chain, uint32_t levelsUsed, uint32_t facesUsed) {
    if (!chain.images || chain.levels == 0 || chain.levels > MaxLevels) return D3DERR_INVALIDCALL;
    if (chain.faces != 1 && chain.faces != CubeFaces) return D3DERR_INVALIDCALL;
    const ImageDesc& top = chain.images[0];
    if (top.width == 0 || top.height == 0 || top.depth == 0) return D3DERR_INVALIDCALL;
    if (chain.levels > FullChainLength(top.width, top.height, top.depth)) return D3DERR_INVALIDCALL;
    if (chain.faces == CubeFaces && (top.width != top.height || top.depth != 1)) return D3DERR_INVALIDCALL;
    for (uint32_t face = 0; face < facesUsed; ++face) {
        uint32_t width = top.width, height = top.height, depth = top.depth;
        for (uint32_t level = 0; level < levelsUsed; ++level) {
            const ImageDesc& image = chain.images[face * chain.levels + level];
            if (image.format != top.format || image.width != width || image.height != height ||
                image.depth != depth)
                return D3DERR_INVALIDCALL;
            BlitRegion region;
            const HRESULT hr = RegionOfDesc(image, &region);
            if (FAILED(hr)) return hr;
            width = Half(width);
            height = Half(height);
            depth = Half(depth);
        }
    }
    return S_OK;
}

// Working-image layers over the host's pictures, linked as the saver walks
// them: level after level of a face, face after face.
HRESULT BuildLayers(const ImageChainDesc& chain, uint32_t levels, uint32_t faces, ImageLayer** root) {
    *root = nullptr;
    ImageLayer* previousFace = nullptr;
    for (uint32_t face = 0; face < faces; ++face) {
        ImageLayer* previousLevel = nullptr;
        for (uint32_t level = 0; level < levels; ++level) {
            BlitRegion region;
            HRESULT hr = RegionOfDesc(chain.images[face * chain.levels + level], &region);
            if (FAILED(hr)) return hr;
            ImageLayer* layer = New<ImageLayer>();
            if (!layer) return E_OUTOFMEMORY;
            layer->AdoptRegion(region);
            if (previousLevel) previousLevel->nextLevel = layer;
            else if (previousFace) previousFace->nextFace = layer;
            else *root = layer;
            if (level == 0) previousFace = layer;
            previousLevel = layer;
        }
    }
    return S_OK;
}

// An Image over a chain of layers it takes over; the descriptions point into
// the layers. On failure the layers are freed.
HRESULT WrapLayers(ImageLayer* root, uint32_t fileType, Image** result) {
    *result = nullptr;
    uint32_t faces = 0, levels = 0;
    for (ImageLayer* face = root; face; face = face->nextFace) {
        uint32_t count = 0;
        for (ImageLayer* level = face; level; level = level->nextLevel) ++count;
        if (faces == 0) levels = count;
        ++faces;
        // Every face holds as many levels as the first: the chain's rule.
        if (count != levels || faces > CubeFaces || levels > MaxLevels) {
            Delete(root);
            return E_FAIL;
        }
    }
    if (faces == 0) return E_FAIL;
    Image* image = New<Image>();
    auto* descs = static_cast<ImageDesc*>(AllocateArray(size_t(faces) * levels, sizeof(ImageDesc)));
    if (!image || !descs) {
        Delete(image);
        Free(descs);
        Delete(root);
        return E_OUTOFMEMORY;
    }
    uint32_t index = 0;
    for (ImageLayer* face = root; face; face = face->nextFace) {
        for (ImageLayer* level = face; level; level = level->nextLevel) {
            ImageDesc& desc = descs[index++];
            desc = ImageDesc();
            desc.format = level->format;
            desc.width = level->width;
            desc.height = level->height;
            desc.depth = level->depth;
            desc.rowPitch = level->rowPitch;
            desc.slicePitch = level->depth > 1 ? level->slicePitch : 0;
            // The first pixel of the box: readers start their boxes at the
            // origin, block and pair formats always on a boundary.
            uint64_t offset = uint64_t(level->box.front) * level->slicePitch;
            if (IsBlockFormat(level->format)) {
                offset += uint64_t(level->box.top / 4) * level->rowPitch +
                          uint64_t(level->box.left / 4) * (level->format == D3DFMT_DXT1 ? 8 : 16);
            } else if (IsPairFormat(level->format)) {
                offset += uint64_t(level->box.top) * level->rowPitch + uint64_t(level->box.left / 2) * 4;
            } else {
                offset += uint64_t(level->box.top) * level->rowPitch +
                          uint64_t(level->box.left) * (FindPixelFormat(level->format).bitsPerPixel / 8);
            }
            desc.bits = static_cast<const uint8_t*>(level->bits) + offset;
            desc.palette = level->palette;
        }
    }
    image->chain.images = descs;
    image->chain.levels = levels;
    image->chain.faces = faces;
    image->fileType = fileType;
    image->srgb = 0;
    image->ddsFlags = 0;
    image->ddsCaps = 0;
    image->ddsCaps2 = 0;
    image->reserved = root;
    *result = image;
    return S_OK;
}

// The whole content of a file in library memory. E_FAIL (with the reason)
// when it cannot be opened or read, or does not fit the address space.
HRESULT ReadWholeFile(const char* name, ReadContext& context, uint8_t** data, size_t* size) {
    *data = nullptr;
    *size = 0;
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return context.Fail(E_FAIL, "cannot open %s: %s", name, std::strerror(errno));
    struct stat info;
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        return context.Fail(E_FAIL, "cannot read %s: %s", name, std::strerror(error));
    }
    if (S_ISDIR(info.st_mode)) {
        close(fd);
        return context.Fail(E_FAIL, "cannot read %s: it is a directory", name);
    }
    size_t capacity = 65536;
    if (S_ISREG(info.st_mode)) {
        // One byte more than the file, so that the loop sees the end at once.
        if (info.st_size < 0 || uint64_t(info.st_size) >= uint64_t(SIZE_MAX) / 2) {
            close(fd);
            return context.Fail(E_FAIL, "cannot read %s: the file is too large for memory", name);
        }
        capacity = size_t(info.st_size) + 1;
    }
    auto* buffer = static_cast<uint8_t*>(Allocate(capacity));
    size_t used = 0;
    HRESULT hr = buffer ? S_OK : E_OUTOFMEMORY;
    while (SUCCEEDED(hr)) {
        if (used == capacity) {
            if (capacity > SIZE_MAX / 4) {
                hr = context.Fail(E_FAIL, "cannot read %s: the file is too large for memory", name);
                break;
            }
            auto* grown = static_cast<uint8_t*>(Reallocate(buffer, capacity * 2));
            if (!grown) {
                hr = E_OUTOFMEMORY;
                break;
            }
            buffer = grown;
            capacity *= 2;
        }
        const ssize_t got = read(fd, buffer + used, capacity - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            hr = context.Fail(E_FAIL, "cannot read %s: %s", name, std::strerror(errno));
            break;
        }
        if (got == 0) break;
        used += size_t(got);
    }
    close(fd);
    if (hr == E_OUTOFMEMORY) context.Fail(E_OUTOFMEMORY, "out of memory reading %s", name);
    if (FAILED(hr)) {
        Free(buffer);
        return hr;
    }
    *data = buffer;
    *size = used;
    return S_OK;
}

ReadContext ContextOf(const LoadOptions* options) {
    ReadContext context;
    if (options) {
        if (options->maxPixels) context.maxPixels = options->maxPixels;
        context.message = options->message;
        context.messageSize = options->messageSize;
        if (context.message && context.messageSize) context.message[0] = 0;
    }
    return context;
}

HRESULT LoadBytes(const uint8_t* data, size_t size, ReadContext& context, Image** image) {
    ImageLayer* root = nullptr;
    uint32_t fileType = ImageFilePpm;
    HRESULT hr = ReadImageFile(data, size, context, &root, &fileType);
    if (FAILED(hr)) return hr;
    if (!root) return context.Fail(E_FAIL, "the reader returned no image");
    hr = WrapLayers(root, fileType, image);
    if (hr == E_OUTOFMEMORY) return context.Fail(hr, "out of memory");
    if (FAILED(hr)) return context.Fail(hr, "the reader returned an inconsistent chain");
    (*image)->srgb = context.srgb;
    (*image)->ddsFlags = context.ddsFlags;
    (*image)->ddsCaps = context.ddsCaps;
    (*image)->ddsCaps2 = context.ddsCaps2;
    return S_OK;
}

HRESULT LoadNamedFile(const char* name, ReadContext& context, Image** image) {
    uint8_t* data = nullptr;
    size_t size = 0;
    HRESULT hr = ReadWholeFile(name, context, &data, &size);
    if (FAILED(hr)) return hr;
    hr = LoadBytes(data, size, context, image);
    Free(data);
    return hr;
}

// ---------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------

bool IsFloatFormat(uint32_t format) {
    switch (format) {
        case D3DFMT_R16F: case D3DFMT_G16R16F: case D3DFMT_A16B16G16R16F: case D3DFMT_R32F:
        case D3DFMT_G32R32F: case D3DFMT_A32B32G32R32F: case D3DFMT_D32F_LOCKABLE:
            return true;
        default:
            return false;
    }
}

// The wide format a mip chain is halved in: of the final format's value
// range, so that every level passes through the same range conversion as the
// top level.
uint32_t ChainFormatFor(uint32_t format) {
    if (IsFloatFormat(format)) return D3DFMT_A32B32G32R32F;
    if (FindPixelFormat(format).kind == Signed) return D3DFMT_Q16W16V16U16;
    return D3DFMT_A16B16G16R16;
}

BlitRegion RegionOfLayer(ImageLayer& layer, uint32_t colorKey) {
    BlitRegion region = {};
    region.bits = layer.bits;
    region.format = layer.format;
    region.rowPitch = layer.rowPitch;
    region.slicePitch = layer.slicePitch;
    region.bounds = {0, 0, layer.width, layer.height, 0, layer.depth};
    region.box = region.bounds;
    region.colorKey = colorKey;
    region.palette = layer.palette;
    return region;
}

// A new packed layer; D3DERR_INVALIDCALL when its pitches do not fit 32
// bits, E_OUTOFMEMORY.
HRESULT NewLayer(uint32_t format, uint32_t width, uint32_t height, uint32_t depth, const PALETTEENTRY* palette,
                 ImageLayer** layer) {
    uint32_t rowPitch, slicePitch, total;
    *layer = nullptr;
    if (!StoredLevelPitches(format, width, height, depth, &rowPitch, &slicePitch, &total)) return D3DERR_INVALIDCALL;
    *layer = NewReadLayer(format, width, height, depth, palette != nullptr);
    if (!*layer) return E_OUTOFMEMORY;
    if (palette) std::memcpy((*layer)->palette, palette, 256 * sizeof(PALETTEENTRY));
    return S_OK;
}

// Converts `from` (a region, any box) into a new packed layer.
HRESULT ConvertInto(BlitRegion from, uint32_t format, uint32_t width, uint32_t height, uint32_t depth,
                    uint32_t filter, const PALETTEENTRY* palette, ImageLayer** layer) {
    HRESULT hr = NewLayer(format, width, height, depth, palette, layer);
    if (FAILED(hr)) return hr;
    BlitRegion to = RegionOfLayer(**layer, 0);
    hr = ConvertPixels(to, from, filter);
    if (FAILED(hr)) {
        Delete(*layer);
        *layer = nullptr;
    }
    return hr;
}

// Source rows converted to the wide format at a time when level 1 of a chain
// is made in bands: a multiple of 4, so that a band of a block-compressed
// source starts on a block row, and even, so that each band halves into
// whole rows of level 1.
constexpr uint32_t kBandRows = 64;

// Level 1 of a chain in the wide format, halved from a source of the chain's
// own size without a wide copy of the whole source. A 2:1 box halving
// reads, for each of its rows (slices), only two source rows (slices) of
// the same place: 2i and 2i + 1, the last row of an odd height dropped, and
// row 0 alone for a height of 1. The same-size conversion into the wide
// format converts each row by itself (no dither, no state from row to row).
// So converting the source a band of rows at a time (two slices at a time
// for a volume) and halving each band into its rows of level 1 gives the
// bytes of converting the whole source and then halving it, in a buffer of
// one band instead of the whole picture.
HRESULT HalveInBands(const BlitRegion& input, uint32_t chainFormat, uint32_t wideFilter, uint32_t halveFilter,
                     uint32_t width, uint32_t height, uint32_t depth, ImageLayer** half) {
    *half = nullptr;
    const uint32_t halfWidth = Half(width);
    const uint32_t halfHeight = Half(height);
    const uint32_t halfDepth = Half(depth);
    const bool volume = depth > 1;
    // Destination rows (slices) per band and the band buffer's extents.
    const uint32_t step = volume ? 1 : kBandRows / 2;
    const uint32_t bandRows = volume ? height : std::min(kBandRows, height);
    const uint32_t bandSlices = volume ? 2 : 1;
    ImageLayer* band = nullptr;
    HRESULT hr = NewLayer(chainFormat, width, bandRows, bandSlices, nullptr, &band);
    if (FAILED(hr)) return hr;
    hr = NewLayer(chainFormat, halfWidth, halfHeight, halfDepth, nullptr, half);
    const uint32_t halfExtent = volume ? halfDepth : halfHeight;
    for (uint32_t first = 0; SUCCEEDED(hr) && first < halfExtent; first += step) {
        const uint32_t count = std::min(step, halfExtent - first);
        BlitRegion from = input;
        BlitRegion wide = RegionOfLayer(*band, 0);
        BlitRegion to = RegionOfLayer(**half, 0);
        if (volume) {
            from.box.front = 2 * first;
            from.box.back = from.box.front + 2;
            to.box.front = first;
            to.box.back = first + 1;
        } else {
            const uint32_t rows = height > 1 ? 2 * count : 1;
            from.box.top = 2 * first;
            from.box.bottom = from.box.top + rows;
            wide.box.bottom = rows;
            to.box.top = first;
            to.box.bottom = first + count;
        }
        BlitRegion wideSource = wide;
        hr = ConvertPixels(wide, from, wideFilter);
        if (SUCCEEDED(hr)) hr = ConvertPixels(to, wideSource, halveFilter);
    }
    Delete(band);
    if (FAILED(hr)) {
        Delete(*half);
        *half = nullptr;
    }
    return hr;
}

// One face: level 0 and the smaller levels, linked through nextLevel.
HRESULT BuildFace(const ImageDesc& source, const ConvertDesc& convert, uint32_t format, uint32_t width,
                  uint32_t height, uint32_t depth, uint32_t levels, const PALETTEENTRY* palette,
                  ImageLayer** face) {
    *face = nullptr;
    BlitRegion input;
    HRESULT hr = RegionOfDesc(source, &input);
    if (FAILED(hr)) return hr;
    input.dither = 0;  // the filter word decides, as for ConvertPixels
    input.colorKey = convert.colorKey;

    const uint32_t kind = (convert.filter & 0xFFFF) ? (convert.filter & 0xFFFF) : FilterNone;
    const uint32_t flags = convert.filter & ~0xFFFFu;
    const uint32_t clamp = flags & (FilterClampU | FilterClampV | FilterClampW);
    const bool copy = convert.filter == 0 && format == source.format && width == source.width &&
                      height == source.height && depth == source.depth && convert.colorKey == 0 &&
                      (!IsPaletteFormat(format) || !convert.palette || convert.palette == source.palette);
    if (copy) {
        hr = NewLayer(format, width, height, depth, palette, face);
        if (FAILED(hr)) return hr;
        uint64_t rowBytes, rows;
        RowLayout(format, width, height, &rowBytes, &rows);
        const auto* in = static_cast<const uint8_t*>(source.bits);
        auto* out = static_cast<uint8_t*>((*face)->bits);
        for (uint32_t z = 0; z < depth; ++z) {
            for (uint64_t y = 0; y < rows; ++y) {
                std::memcpy(out + z * uint64_t((*face)->slicePitch) + y * (*face)->rowPitch,
                            in + z * uint64_t(input.slicePitch) + y * input.rowPitch, size_t(rowBytes));
            }
        }
    } else {
        hr = ConvertInto(input, format, width, height, depth, kind | flags, palette, face);
        if (FAILED(hr)) return hr;
    }
    if (levels == 1) return S_OK;

    // The chain: halved in the wide format, each level then stored. Level 0
    // in the wide format is needed whole only when it is resized from the
    // source; otherwise level 1 is halved from the source band by band.
    const uint32_t chainFormat = ChainFormatFor(format);
    const uint32_t wideFilter = kind | clamp | (flags & FilterSrgbIn);
    const bool banded = width == source.width && height == source.height && depth == source.depth;
    ImageLayer* larger = nullptr;
    if (!banded) hr = ConvertInto(input, chainFormat, width, height, depth, wideFilter, nullptr, &larger);
    ImageLayer* last = *face;
    for (uint32_t level = 1; SUCCEEDED(hr) && level < levels; ++level) {
        ImageLayer* smaller = nullptr;
        if (larger) {
            hr = ConvertInto(RegionOfLayer(*larger, 0), chainFormat, Half(width), Half(height), Half(depth),
                             FilterBox | clamp, nullptr, &smaller);
        } else {
            hr = HalveInBands(input, chainFormat, wideFilter, FilterBox | clamp, width, height, depth, &smaller);
        }
        width = Half(width);
        height = Half(height);
        depth = Half(depth);
        Delete(larger);
        larger = smaller;
        if (FAILED(hr)) break;
        const uint32_t store = FilterNone | (flags & (FilterDither | FilterDiffuse | FilterSrgbOut));
        hr = ConvertInto(RegionOfLayer(*smaller, 0), format, width, height, depth, store, palette,
                         &last->nextLevel);
        if (SUCCEEDED(hr)) last = last->nextLevel;
    }
    Delete(larger);
    if (FAILED(hr)) {
        Delete(*face);
        *face = nullptr;
    }
    return hr;
}

}  // namespace

HRESULT LoadImageFromMemory(const void* data, size_t size, const LoadOptions* options, Image** image) {
    if (!image) return D3DERR_INVALIDCALL;
    *image = nullptr;
    if (!data && size) return D3DERR_INVALIDCALL;
    ReadContext context = ContextOf(options);
    return LoadBytes(static_cast<const uint8_t*>(data), size, context, image);
}

HRESULT LoadImageFromFile(const char* fileName, const LoadOptions* options, Image** image) {
    if (!image) return D3DERR_INVALIDCALL;
    *image = nullptr;
    if (!fileName) return D3DERR_INVALIDCALL;
    ReadContext context = ContextOf(options);
    return LoadNamedFile(fileName, context, image);
}

HRESULT LoadImageFromFileW(const char16_t* fileName, const LoadOptions* options, Image** image) {
    if (!image) return D3DERR_INVALIDCALL;
    *image = nullptr;
    if (!fileName) return D3DERR_INVALIDCALL;
    ReadContext context = ContextOf(options);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, fileName, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return context.Fail(E_FAIL, "the file name cannot be converted to UTF-8");
    char* name = static_cast<char*>(Allocate(size_t(bytes)));
    if (!name) return context.Fail(E_OUTOFMEMORY, "out of memory");
    HRESULT hr;
    if (WideCharToMultiByte(CP_UTF8, 0, fileName, -1, name, bytes, nullptr, nullptr) != bytes) {
        hr = context.Fail(E_FAIL, "the file name cannot be converted to UTF-8");
    } else {
        hr = LoadNamedFile(name, context, image);
    }
    Free(name);
    return hr;
}

void FreeImage(Image* image) {
    if (!image) return;
    Delete(static_cast<ImageLayer*>(image->reserved));
    Free(const_cast<ImageDesc*>(image->chain.images));
    Delete(image);
}

HRESULT SaveImageChain(const void* destination, uint32_t fileFormat, uint32_t target, const ImageChainDesc& chain) {
    if (!destination || target > Memory) return D3DERR_INVALIDCALL;
    // A memory save hands out a buffer only when it succeeds.
    if (target == Memory) *static_cast<IDataBuffer**>(const_cast<void*>(destination)) = nullptr;
    if (!CandidateList(fileFormat)) return D3DERR_INVALIDCALL;
    // Only DDS files keep more than the first picture.
    const bool whole = fileFormat == ImageFileDds;
    const uint32_t levels = whole ? chain.levels : 1;
    const uint32_t faces = whole ? chain.faces : 1;
    HRESULT hr = CheckChain(chain, levels, faces);
    if (FAILED(hr)) return hr;
    ImageLayer* root = nullptr;
    hr = BuildLayers(chain, levels, faces, &root);
    if (SUCCEEDED(hr)) hr = ImageSaver::Save(*root, destination, fileFormat, target);
    Delete(root);
    return hr;
}

HRESULT SaveImage(const void* destination, uint32_t fileFormat, uint32_t target, const ImageDesc& image) {
    ImageChainDesc chain;
    chain.images = &image;
    return SaveImageChain(destination, fileFormat, target, chain);
}

HRESULT ConvertImageChain(const ImageChainDesc& source, const ConvertDesc& convert, Image** result) {
    if (!result) return D3DERR_INVALIDCALL;
    *result = nullptr;
    HRESULT hr = CheckChain(source, 1, source.faces);
    if (FAILED(hr)) return hr;
    const ImageDesc& top = source.images[0];
    const uint32_t format = convert.format ? convert.format : top.format;
    const uint32_t width = convert.width ? convert.width : top.width;
    const uint32_t height = convert.height ? convert.height : top.height;
    const uint32_t depth = convert.depth ? convert.depth : top.depth;
    if (!IsKnownFormat(format)) return D3DERR_INVALIDCALL;
    const uint32_t full = FullChainLength(width, height, depth);
    const uint32_t levels = convert.levels ? convert.levels : full;
    if (levels > full || levels > MaxLevels) return D3DERR_INVALIDCALL;
    if (source.faces == CubeFaces && (width != height || depth != 1)) return D3DERR_INVALIDCALL;
    const PALETTEENTRY* palette = nullptr;
    if (IsPaletteFormat(format)) {
        palette = convert.palette ? convert.palette : top.palette;
        if (!palette) return D3DERR_INVALIDCALL;
    }

    ImageLayer* root = nullptr;
    ImageLayer* lastFace = nullptr;
    for (uint32_t face = 0; face < source.faces && SUCCEEDED(hr); ++face) {
        ImageLayer* built = nullptr;
        hr = BuildFace(source.images[face * source.levels], convert, format, width, height, depth, levels, palette,
                       &built);
        if (FAILED(hr)) break;
        if (lastFace) lastFace->nextFace = built;
        else root = built;
        lastFace = built;
    }
    if (FAILED(hr)) {
        Delete(root);
        return hr;
    }
    return WrapLayers(root, ImageFilePpm, result);
}

HRESULT ConvertImage(const ImageChainDesc& source, uint32_t format, uint32_t width, uint32_t height,
                     uint32_t depth, uint32_t filter, const PALETTEENTRY* palette, Image** result) {
    ConvertDesc convert;
    convert.format = format;
    convert.width = width;
    convert.height = height;
    convert.depth = depth;
    convert.filter = filter;
    convert.palette = palette;
    return ConvertImageChain(source, convert, result);
}

HRESULT GenerateMipmaps(const ImageChainDesc& source, uint32_t format, uint32_t levels, uint32_t filter,
                        const PALETTEENTRY* palette, Image** result) {
    ConvertDesc convert;
    convert.format = format;
    convert.levels = levels;
    convert.filter = filter;
    convert.palette = palette;
    return ConvertImageChain(source, convert, result);
}

}  // namespace z3az
