#include "parallel_convert.h"

#include <cstring>
#include <new>

#include "jobs.h"
#include "z3az/convert.h"
#include "z3az/d3dformat.h"
#include "z3az/pixel_formats.h"

namespace z3az::cli {

namespace {

bool IsBlock(uint32_t f) {
    return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5;
}
bool IsPair(uint32_t f) {
    return f == D3DFMT_YUY2 || f == D3DFMT_UYVY || f == D3DFMT_R8G8_B8G8 || f == D3DFMT_G8R8_G8B8;
}
bool IsPalette(uint32_t f) { return f == D3DFMT_P8 || f == D3DFMT_A8P8; }
uint32_t Half(uint32_t extent) { return extent > 1 ? extent / 2 : 1; }

// Bytes of one row (of pixels, 4x4 blocks or pixel pairs) and rows of one
// slice; false for a format the library does not describe.
bool RowLayout(uint32_t format, uint32_t width, uint32_t height, uint64_t* rowBytes, uint64_t* rows) {
    PixelFormatDescription description;
    if (FAILED(DescribePixelFormat(format, &description))) return false;
    if (IsBlock(format)) {
        *rowBytes = (uint64_t(width) + 3) / 4 * (format == D3DFMT_DXT1 ? 8 : 16);
        *rows = (uint64_t(height) + 3) / 4;
    } else if (IsPair(format)) {
        *rowBytes = (uint64_t(width) + 1) / 2 * 4;
        *rows = height;
    } else {
        *rowBytes = uint64_t(width) * (description.bitsPerPixel / 8);
        *rows = height;
    }
    return *rowBytes > 0;
}

// The wide format a chain is halved in, as the library picks it.
uint32_t ChainFormatFor(uint32_t format) {
    switch (format) {
        case D3DFMT_R16F: case D3DFMT_G16R16F: case D3DFMT_A16B16G16R16F: case D3DFMT_R32F:
        case D3DFMT_G32R32F: case D3DFMT_A32B32G32R32F: case D3DFMT_D32F_LOCKABLE:
            return D3DFMT_A32B32G32R32F;
        default:
            break;
    }
    PixelFormatDescription description;
    if (SUCCEEDED(DescribePixelFormat(format, &description)) && description.kind == 3) return D3DFMT_Q16W16V16U16;
    return D3DFMT_A16B16G16R16;
}

uint32_t FullChainLength(uint32_t width, uint32_t height, uint32_t depth) {
    uint32_t largest = width > height ? (width > depth ? width : depth) : (height > depth ? height : depth);
    uint32_t levels = 1;
    for (; largest > 1; largest /= 2) ++levels;
    return levels;
}

struct ImageOwner {
    Image* p = nullptr;
    ~ImageOwner() { FreeImage(p); }
};

HRESULT NewPicture(uint32_t format, uint32_t width, uint32_t height, uint32_t depth, const PALETTEENTRY* palette,
                   PictureStore* store, ImageDesc* desc) {
    uint64_t rowBytes, rows;
    if (!RowLayout(format, width, height, &rowBytes, &rows)) return D3DERR_INVALIDCALL;
    const uint64_t slice = rowBytes * rows;
    if (rowBytes > 0xFFFFFFFFu || slice > 0xFFFFFFFFu || slice * depth > SIZE_MAX / 2) return D3DERR_INVALIDCALL;
    std::unique_ptr<uint8_t[]> bits(new (std::nothrow) uint8_t[size_t(slice * depth)]);
    if (!bits) return E_OUTOFMEMORY;
    *desc = ImageDesc{};
    desc->format = format;
    desc->width = width;
    desc->height = height;
    desc->depth = depth;
    desc->rowPitch = uint32_t(rowBytes);
    desc->slicePitch = uint32_t(slice);
    desc->bits = bits.get();
    desc->palette = IsPalette(format) ? palette : nullptr;
    store->buffers.push_back(std::move(bits));
    return S_OK;
}

// Copies the rows of `from` (one picture of a library image) into `to`
// starting at row `firstRow` (rows as RowLayout counts them), every slice.
void CopyRows(const ImageDesc& from, const ImageDesc& to, uint64_t firstRow) {
    uint64_t rowBytes, rows;
    RowLayout(from.format, from.width, from.height, &rowBytes, &rows);
    const uint64_t fromRowPitch = from.rowPitch ? from.rowPitch : rowBytes;
    const uint64_t fromSlicePitch = from.slicePitch ? from.slicePitch : fromRowPitch * rows;
    for (uint32_t z = 0; z < from.depth; ++z) {
        const auto* in = static_cast<const uint8_t*>(from.bits) + z * fromSlicePitch;
        auto* out = const_cast<uint8_t*>(static_cast<const uint8_t*>(to.bits)) + z * uint64_t(to.slicePitch) +
                    firstRow * to.rowPitch;
        for (uint64_t y = 0; y < rows; ++y) std::memcpy(out + y * to.rowPitch, in + y * fromRowPitch, rowBytes);
    }
}

// One conversion of a whole picture, cut into bands of rows when its rows
// are independent: a conversion that keeps the size (bands of 4-row groups)
// and a box halving (each row of the result made from two rows of the
// source: bands of the result's rows). Bands are written into a picture of
// the tool's; a conversion made whole keeps the library's image as it is.
struct Job {
    ImageDesc source;
    uint32_t width = 0, height = 0, depth = 0;  // of the result
    ConvertDesc convert;    // format, filter, colour key, palette
    ImageDesc to;           // the result, once Prepare (bands) or Run (whole) made it
    uint32_t bandRows = 0;  // rows of the result per band, a multiple of 4; 0: whole
    uint32_t bands = 1;
    uint32_t scale = 1;     // source rows per row of the result
    // A halving fed straight from the source: each band of the source is
    // first converted on its own by `widen` (a same-size conversion), then
    // halved, so that the widened picture is never whole in memory.
    bool widened = false;
    ConvertDesc widen;
    ImageOwner whole;

    Job(const ImageDesc& from, const ConvertDesc& how, uint32_t w, uint32_t h, uint32_t d)
        : source(from), width(w), height(h), depth(d), convert(how) {}
    Job(Job&& other) noexcept
        : source(other.source), width(other.width), height(other.height), depth(other.depth),
          convert(other.convert), to(other.to), bandRows(other.bandRows), bands(other.bands), scale(other.scale),
          widened(other.widened), widen(other.widen) {
        whole.p = other.whole.p;
        other.whole.p = nullptr;
    }

    void Plan() {
        if (widened) return PlanWidened();
        const bool sameSize = width == source.width && height == source.height && depth == source.depth;
        const uint32_t kind = convert.filter & 0xFFFF;
        const uint32_t extra = convert.filter & ~0xFFFFu & ~uint32_t(FilterClampU | FilterClampV | FilterClampW);
        const uint32_t format = convert.format;
        const bool halving = kind == FilterBox && extra == 0 && convert.colorKey == 0 && source.height >= 2 &&
                             width == Half(source.width) && height == Half(source.height) &&
                             depth == Half(source.depth) && !IsBlock(source.format) && !IsPair(source.format) &&
                             !IsBlock(format) && !IsPair(format);
        if (!(sameSize && !(convert.filter & FilterDiffuse)) && !halving) return;
        scale = halving ? 2 : 1;
        // Enough bands to keep every thread busy, none so small that the
        // call costs more than the work.
        const uint64_t pixels = uint64_t(source.width) * source.height * source.depth;
        const uint32_t jobs = Jobs();
        if (jobs < 2 || pixels < 128 * 1024) return;
        uint64_t wanted = 4ull * jobs;
        const uint64_t fewest = (pixels + 64 * 1024 - 1) / (64 * 1024);
        if (wanted > fewest) wanted = fewest;
        uint64_t rows = (height + wanted - 1) / wanted;
        rows = (rows + 3) / 4 * 4;
        if (rows >= height) return;
        bandRows = uint32_t(rows);
        bands = uint32_t((height + rows - 1) / rows);
    }

    // Bands of a widened halving hold about 2^20 source pixels each (and
    // are at least 4 per thread), whatever the number of threads: they
    // bound the memory as much as they spread the work.
    void PlanWidened() {
        scale = 2;
        const uint64_t rowPixels = uint64_t(source.width) * source.depth;
        uint64_t rows = (uint64_t(1) << 20) / rowPixels / 2;
        const uint64_t spread = (uint64_t(height) + 4ull * Jobs() - 1) / (4ull * Jobs());
        if (spread < rows) rows = spread;
        rows = rows < 4 ? 4 : (rows + 3) / 4 * 4;
        if (rows >= height) return;
        bandRows = uint32_t(rows);
        bands = uint32_t((height + rows - 1) / rows);
    }

    // Plans the bands and makes the picture they are written into.
    HRESULT Prepare(const PALETTEENTRY* palette, PictureStore* store) {
        Plan();
        if (!bandRows) return S_OK;
        return NewPicture(convert.format, width, height, depth, palette, store, &to);
    }

    HRESULT Run(uint32_t band) {
        ImageDesc piece = source;
        uint32_t firstRow = 0;  // of the result
        uint32_t rows = height;
        if (bandRows) {
            firstRow = band * bandRows;
            rows = height - firstRow < bandRows ? height - firstRow : bandRows;
            const uint32_t sourceFirst = firstRow * scale;
            // The last band of a halving takes an odd last source row too,
            // which the halving drops as it does for the whole picture.
            const uint32_t sourceRows = band + 1 == bands ? source.height - sourceFirst : rows * scale;
            uint64_t rowBytes, layoutRows;
            RowLayout(source.format, source.width, source.height, &rowBytes, &layoutRows);
            const uint64_t rowPitch = source.rowPitch ? source.rowPitch : rowBytes;
            piece.rowPitch = uint32_t(rowPitch);
            piece.slicePitch =
                source.depth > 1 ? (source.slicePitch ? source.slicePitch : uint32_t(rowPitch * layoutRows)) : 0;
            const uint64_t unit = IsBlock(source.format) ? 4 : 1;
            piece.bits = static_cast<const uint8_t*>(source.bits) + sourceFirst / unit * rowPitch;
            piece.height = sourceRows;
        }
        ImageChainDesc chain;
        chain.images = &piece;
        ImageOwner wide;
        if (widened) {
            ConvertDesc first = widen;
            first.width = piece.width;
            first.height = piece.height;
            first.depth = piece.depth;
            first.levels = 1;
            const HRESULT hr = ConvertImageChain(chain, first, &wide.p);
            if (FAILED(hr)) return hr;
            chain = wide.p->chain;
        }
        ConvertDesc desc = convert;
        desc.width = width;
        desc.height = rows;
        desc.depth = depth;
        desc.levels = 1;
        ImageOwner out;
        const HRESULT hr = ConvertImageChain(chain, desc, &out.p);
        if (FAILED(hr)) return hr;
        if (!bandRows) {
            whole.p = out.p;
            out.p = nullptr;
            to = whole.p->chain.images[0];
            return S_OK;
        }
        CopyRows(out.p->chain.images[0], to, IsBlock(to.format) ? firstRow / 4 : firstRow);
        return S_OK;
    }

    // The library's image of a whole conversion goes to the store.
    void Keep(PictureStore* store) {
        if (!whole.p) return;
        store->images.push_back(whole.p);
        whole.p = nullptr;
    }
};

// Runs the bands of all the jobs at once; each job's picture is kept in its
// store.
HRESULT RunJobs(std::vector<Job>& jobs, const std::vector<PictureStore*>& stores, const PALETTEENTRY* palette) {
    std::vector<std::pair<size_t, uint32_t>> tasks;
    for (size_t j = 0; j < jobs.size(); ++j) {
        const HRESULT hr = jobs[j].Prepare(palette, stores[j]);
        if (FAILED(hr)) return hr;
        for (uint32_t b = 0; b < jobs[j].bands; ++b) tasks.emplace_back(j, b);
    }
    const HRESULT hr = ParallelFor(tasks.size(), [&](size_t i) -> int32_t {
        return jobs[tasks[i].first].Run(tasks[i].second);
    });
    for (size_t j = 0; j < jobs.size(); ++j) jobs[j].Keep(stores[j]);
    return hr;
}

// The pictures of one face, level by level, into `levelsOut`; what holds
// them goes to `store`.
HRESULT BuildFace(const ImageDesc& source, const ConvertDesc& convert, uint32_t format, uint32_t width,
                  uint32_t height, uint32_t depth, uint32_t levels, const PALETTEENTRY* palette, PictureStore* store,
                  ImageDesc* levelsOut) {
    const uint32_t kind = (convert.filter & 0xFFFF) ? (convert.filter & 0xFFFF) : FilterNone;
    const uint32_t flags = convert.filter & ~0xFFFFu;
    const uint32_t clamp = flags & (FilterClampU | FilterClampV | FilterClampW);
    const uint32_t chainFormat = ChainFormatFor(format);

    ConvertDesc top = convert;
    top.format = format;
    // The library copies a picture already in the format and size when the
    // filter word is 0; a band does the same when it is given no palette.
    const bool copy = convert.filter == 0 && format == source.format && width == source.width &&
                      height == source.height && depth == source.depth && convert.colorKey == 0 &&
                      (!IsPalette(format) || !convert.palette || convert.palette == source.palette);
    top.palette = copy ? nullptr : palette;
    std::vector<Job> jobs;
    jobs.emplace_back(source, top, width, height, depth);
    // The wide copy of the top level the chain is halved from. When the
    // chain keeps the source's size, that copy is a same-size conversion
    // and level 1 is made from it band by band, straight from the source.
    ConvertDesc toWide;
    toWide.format = chainFormat;
    toWide.filter = kind | clamp | (flags & FilterSrgbIn);
    toWide.colorKey = convert.colorKey;
    ConvertDesc halve;
    halve.format = chainFormat;
    halve.filter = FilterBox | clamp;
    const bool direct = levels > 1 && width == source.width && height == source.height && depth == source.depth &&
                        height >= 8;
    PictureStore wideStore, nextStore;
    if (direct) {
        jobs.emplace_back(source, halve, Half(width), Half(height), Half(depth));
        jobs.back().widened = true;
        jobs.back().widen = toWide;
    } else if (levels > 1) {
        jobs.emplace_back(source, toWide, width, height, depth);
    }
    HRESULT hr = RunJobs(jobs, {store, direct ? &nextStore : &wideStore}, palette);
    if (FAILED(hr)) return hr;
    levelsOut[0] = jobs[0].to;
    if (IsPalette(format)) levelsOut[0].palette = palette;
    if (levels == 1) return S_OK;

    const uint32_t storeFilter = FilterNone | (flags & (FilterDither | FilterDiffuse | FilterSrgbOut));
    ConvertDesc keep;
    keep.format = format;
    keep.filter = storeFilter;
    keep.palette = palette;
    // Each level is the box halving of the one before in the wide format;
    // the storing of a level runs beside the halving of the next.
    PictureStore currentStore;
    ImageDesc current, next = jobs[1].to;
    if (!direct) {
        std::vector<Job> first;
        first.emplace_back(jobs[1].to, halve, Half(width), Half(height), Half(depth));
        hr = RunJobs(first, {&nextStore}, nullptr);
        if (FAILED(hr)) return hr;
        next = first[0].to;
        wideStore = PictureStore();
    }
    for (uint32_t level = 1; level < levels; ++level) {
        currentStore = std::move(nextStore);
        nextStore = PictureStore();
        current = next;
        std::vector<Job> work;
        work.emplace_back(current, keep, current.width, current.height, current.depth);
        if (level + 1 < levels)
            work.emplace_back(current, halve, Half(current.width), Half(current.height), Half(current.depth));
        hr = RunJobs(work, {store, &nextStore}, palette);
        if (FAILED(hr)) return hr;
        levelsOut[level] = work[0].to;
        if (IsPalette(format)) levelsOut[level].palette = palette;
        if (level + 1 < levels) next = work[1].to;
    }
    return S_OK;
}

}  // namespace

HRESULT ConvertChainInParallel(const ImageChainDesc& source, const ConvertDesc& convert, OwnedChain* result) {
    *result = OwnedChain();
    if (!source.images || source.levels == 0 || (source.faces != 1 && source.faces != 6))
        return D3DERR_INVALIDCALL;
    const ImageDesc& top = source.images[0];
    const uint32_t format = convert.format ? convert.format : top.format;
    const uint32_t width = convert.width ? convert.width : top.width;
    const uint32_t height = convert.height ? convert.height : top.height;
    const uint32_t depth = convert.depth ? convert.depth : top.depth;
    PixelFormatDescription description;
    if (FAILED(DescribePixelFormat(format, &description)) || width == 0 || height == 0 || depth == 0)
        return D3DERR_INVALIDCALL;
    const uint32_t full = FullChainLength(width, height, depth);
    const uint32_t levels = convert.levels ? convert.levels : full;
    if (levels > full) return D3DERR_INVALIDCALL;
    if (source.faces == 6 && (width != height || depth != 1)) return D3DERR_INVALIDCALL;
    const PALETTEENTRY* palette = nullptr;
    if (IsPalette(format)) {
        palette = convert.palette ? convert.palette : top.palette;
        if (!palette) return D3DERR_INVALIDCALL;
        result->palette.reset(new (std::nothrow) PALETTEENTRY[256]);
        if (!result->palette) return E_OUTOFMEMORY;
        std::memcpy(result->palette.get(), palette, 256 * sizeof(PALETTEENTRY));
        palette = result->palette.get();
    }
    // Every face checked before any work, as the library checks the chain.
    for (uint32_t face = 0; face < source.faces; ++face) {
        const ImageDesc& picture = source.images[face * source.levels];
        if (!picture.bits || picture.width != top.width || picture.height != top.height ||
            picture.depth != top.depth || picture.format != top.format)
            return D3DERR_INVALIDCALL;
    }

    const uint32_t faces = source.faces;
    result->images.resize(size_t(faces) * levels);
    std::vector<PictureStore> faceStores(faces);
    const HRESULT hr = ParallelFor(faces, [&](size_t face) -> int32_t {
        return BuildFace(source.images[face * source.levels], convert, format, width, height, depth, levels,
                         palette, &faceStores[face], &result->images[face * levels]);
    });
    if (FAILED(hr)) {
        *result = OwnedChain();
        return hr;
    }
    for (PictureStore& store : faceStores) {
        for (auto& buffer : store.buffers) result->store.buffers.push_back(std::move(buffer));
        result->store.images.insert(result->store.images.end(), store.images.begin(), store.images.end());
        store.images.clear();
    }
    result->desc.images = result->images.data();
    result->desc.levels = levels;
    result->desc.faces = faces;
    return S_OK;
}

}  // namespace z3az::cli
