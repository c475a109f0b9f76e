// Readers not yet written: weak definitions that a reader's own file
// replaces. Removed once every reader has landed.
#include "formats/readers.h"

namespace z3az {

#define Z3AZ_PENDING_READER(name)                                                                     \
    __attribute__((weak)) HRESULT name(const uint8_t*, size_t, ReadContext& context, ImageLayer** image) { \
        if (image) *image = nullptr;                                                                  \
        return context.Fail(IMAGEERR_UNSUPPORTED, "%s is not written yet", #name);                    \
    }

Z3AZ_PENDING_READER(ReadBmp)
Z3AZ_PENDING_READER(ReadTga)
Z3AZ_PENDING_READER(ReadHdr)
Z3AZ_PENDING_READER(ReadPfm)
Z3AZ_PENDING_READER(ReadPng)
Z3AZ_PENDING_READER(ReadJpeg)
Z3AZ_PENDING_READER(ReadDds)

}  // namespace z3az
