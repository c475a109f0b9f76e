// ConvertImageChain spread over the tool's threads, with the same bytes.
//
// The independent pieces of a conversion are run at once: the faces of a
// cube map, the top level beside the wide copy a mip chain is halved from,
// the storing of one level beside the halving of the next, and bands of rows
// of any conversion whose rows do not depend on each other:
//  - a conversion that keeps the size and diffuses no error, in bands of
//    whole 4-row groups (and every slice of a volume): DXT blocks are never
//    cut, and the ordered-dither pattern, which repeats every 4 rows, falls
//    on each row as in the whole picture; everything else such a conversion
//    does (range changes, sRGB, colour key, palette matching, pixel pairs)
//    looks at one pixel or pair alone;
//  - a box halving (each row of the result is made from two rows of the
//    source), in bands of the result's rows.
// When a chain keeps the source's size, the wide copy of the top level is a
// same-size conversion too, so level 1 is made band by band straight from
// the source (widen a band, halve it) and the wide top level never exists
// whole: the peak of a 8192 x 8192 DXT5 chain falls from about 3.8 to about
// 2.1 times the decoded picture.
// Resampling to other sizes reads overlapping rows and error diffusion
// carries from row to row: those run whole on one thread. So the result
// never depends on the number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "z3az/image.h"

namespace z3az::cli {

// What holds converted pictures: buffers of the tool's (pictures made in
// bands) and images of the library's (pictures made whole).
struct PictureStore {
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    std::vector<Image*> images;

    PictureStore() = default;
    PictureStore(PictureStore&& other) noexcept : buffers(std::move(other.buffers)), images(std::move(other.images)) {
        other.images.clear();
    }
    PictureStore& operator=(PictureStore&& other) noexcept {
        if (this != &other) {
            Release();
            buffers = std::move(other.buffers);
            images = std::move(other.images);
            other.images.clear();
        }
        return *this;
    }
    ~PictureStore() { Release(); }
    void Release() {
        for (Image* image : images) FreeImage(image);
        images.clear();
        buffers.clear();
    }
};

// A converted chain the tool holds. Movable; the pictures stay where they
// are.
class OwnedChain {
public:
    const ImageChainDesc& chain() const { return desc; }

private:
    friend HRESULT ConvertChainInParallel(const ImageChainDesc&, const ConvertDesc&, OwnedChain*);
    PictureStore store;
    std::vector<ImageDesc> images;
    std::unique_ptr<PALETTEENTRY[]> palette;  // for P8 and A8P8
    ImageChainDesc desc;
};

// As ConvertImageChain(source, convert, ...), with the same results and the
// same bytes in every picture, using the threads SetJobs allows. *result is
// replaced.
HRESULT ConvertChainInParallel(const ImageChainDesc& source, const ConvertDesc& convert, OwnedChain* result);

}  // namespace z3az::cli
