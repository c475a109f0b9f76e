// A palette for a true-colour picture: the tool's way to make P8 and A8P8
// images from inputs that have no palette. The palette is chosen with
// libimagequant; the library then maps each pixel to an entry with its own
// rules, so the indices are the library's, whoever picked the colours.
#pragma once

#include <cstddef>

#include "buffer.h"
#include "z3az/image.h"

namespace z3az::cli {

// Chooses up to 256 colours that suit every slice of every picture given
// (A8R8G8B8 pictures, as ImageDesc describes them) and writes them to
// `palette` as red, green, blue and alpha in peFlags. withAlpha false: the
// colours are chosen for the pixels made opaque and every entry's alpha is
// 255 (A8P8 keeps alpha beside the index; P8 keeps it in the entry).
// Entries past the colours needed repeat the last colour, so that no colour
// the picture lacks is offered to the library's matching. Deterministic:
// the same pixels give the same palette. False with a message on failure.
bool MakePalette(const ImageDesc* pictures, size_t count, bool withAlpha, PALETTEENTRY palette[256],
                 Message* error);

}  // namespace z3az::cli
