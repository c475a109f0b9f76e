// ConvertImageChain spread over the tool's threads, with the same bytes.
//
// The independent pieces of a conversion are run at once: the faces of a
// cube map, the top level beside the wide copy a mip chain is halved from,
// the storing of one level beside the halving of the next, and bands of rows
// of any conversion that keeps the size and diffuses no error. A band is a
// whole number of 4-row groups (and every slice of a volume), so that DXT
// blocks are never cut and the ordered-dither pattern, which repeats every 4
// rows, falls on each row as it does in the whole picture; every other
// same-size conversion (range changes, sRGB, colour key, palette matching,
// pixel pairs) works on each pixel or pair alone. Resampling reads
// neighbouring rows and error diffusion carries from row to row: those run
// whole on one thread. So the result never depends on the number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "z3az/image.h"

namespace z3az::cli {

// A chain the tool owns: packed pictures, one buffer each. Movable; the
// pictures stay where they are.
class OwnedChain {
public:
    const ImageChainDesc& chain() const { return desc; }

private:
    friend HRESULT ConvertChainInParallel(const ImageChainDesc&, const ConvertDesc&, OwnedChain*);
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    std::vector<ImageDesc> images;
    std::unique_ptr<PALETTEENTRY[]> palette;  // for P8 and A8P8
    ImageChainDesc desc;
};

// As ConvertImageChain(source, convert, ...), with the same results and the
// same bytes in every picture, using the threads SetJobs allows. *result is
// replaced.
HRESULT ConvertChainInParallel(const ImageChainDesc& source, const ConvertDesc& convert, OwnedChain* result);

}  // namespace z3az::cli
