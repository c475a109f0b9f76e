// Suggestions for a mistyped name: the catalogue names nearest to what the
// user wrote, so that "A8RGB8" is answered with "did you mean A8R8G8B8?".
#pragma once

#include <cstddef>

namespace z3az::cli {

// Edit distance (insertions, deletions, substitutions, and swaps of two
// neighbouring letters, each costing 1) between two names, ignoring case.
size_t NameDistance(const char* a, const char* b);

// Writes to `out` (up to `maxOut` entries) the names of `names` nearest to
// `wrong`, nearest first and in catalogue order among equals; a leading
// "D3DFMT_" of `wrong` is ignored. Only names close enough to be a plausible
// slip count: at most a third of the longer name's letters differ (and at
// least one letter may always differ). Returns how many were written.
size_t NearestNames(const char* wrong, const char* const* names, size_t count, const char** out, size_t maxOut);

// Writes " (did you mean A, B or C?)" for the nearest catalogue format names
// to `wrong` into `text` (always 0-terminated), or an empty string when no
// name is near.
void SuggestFormatNames(const char* wrong, char* text, size_t size);

}  // namespace z3az::cli
