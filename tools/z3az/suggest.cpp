/*
 * Finds catalogue names close to a mistyped one and words them as a suggestion. NameDistance
 * scores a pair of names, ignoring case; NearestNames keeps the close ones and ranks them;
 * SuggestFormatNames gathers the library's format names and writes the sentence.
 */
#include "suggest.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "z3az/image.h"
#include "z3az/pixel_formats.h"

namespace z3az::cli {

namespace {

int Lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

}  // namespace

size_t NameDistance(const char* a, const char* b) {
    const size_t n = std::strlen(a), m = std::strlen(b);
    // Three rows of the optimal-string-alignment table.
    std::vector<size_t> before(m + 1), previous(m + 1), current(m + 1);
    // Row 0 of the table: making the first j letters of b from an empty prefix costs j insertions.
    for (size_t j = 0; j <= m; ++j) previous[j] = j;
    for (size_t i = 1; i <= n; ++i) {
        current[0] = i;
        for (size_t j = 1; j <= m; ++j) {
            const size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
            size_t best = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            // Two neighbouring letters swapped, as "RG" against "GR", cost 1 taken from two rows
            // back rather than 2 substitutions.
            if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) && Lower(a[i - 2]) == Lower(b[j - 1]))
                best = std::min(best, before[j - 2] + 1);
            current[j] = best;
        }
        // Rotating the rows leaves row i in previous, so after the last i, previous[m] holds the
        // full distance.
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[m];
}

size_t NearestNames(const char* wrong, const char* const* names, size_t count, const char** out, size_t maxOut) {
    if (strncasecmp(wrong, "D3DFMT_", 7) == 0) wrong += 7;
    const size_t wrongLength = std::strlen(wrong);
    struct Candidate {
        size_t distance;
        size_t index;
    };
    std::vector<Candidate> near;
    for (size_t i = 0; i < count; ++i) {
        const size_t distance = NameDistance(wrong, names[i]);
        const size_t longer = std::max(wrongLength, std::strlen(names[i]));
        // Example: "A8RGB8" against "A8R8G8B8" is 2 insertions, and the longer name's 8 letters
        // allow 8/3 = 2, so it counts; a 2-letter name still allows 1.
        if (distance <= std::max<size_t>(1, longer / 3)) near.push_back({distance, i});
    }
    std::stable_sort(near.begin(), near.end(),
                     [](const Candidate& x, const Candidate& y) { return x.distance < y.distance; });
    // Only the best distance and the one after it: a far second guess beside
    // a near first one is noise.
    size_t written = 0;
    for (const Candidate& c : near) {
        // With distances 1, 2 and 3 only the 1 and the 2 are written; near[0] is read only inside
        // the loop, so near is never empty there.
        if (written == maxOut || c.distance > near[0].distance + 1) break;
        out[written++] = names[c.index];
    }
    return written;
}

void SuggestFormatNames(const char* wrong, char* text, size_t size) {
    if (size == 0) return;
    text[0] = 0;
    // The library's catalogue, in its own order.
    std::vector<const char*> names;
    const uint32_t count = CountPixelFormats();
    for (uint32_t i = 0; i < count; ++i) {
        PixelFormatDescription description;
        if (FAILED(DescribePixelFormatAt(i, &description))) continue;
        if (const char* name = PixelFormatName(description.format)) names.push_back(name);
    }
    const char* nearest[3];
    const size_t found = NearestNames(wrong, names.data(), names.size(), nearest, 3);
    if (found == 0) return;
    size_t used = 0;
    auto append = [&](const char* piece) {
        const int n = std::snprintf(text + used, size - used, "%s", piece);
        // snprintf reports the untruncated length, so clamping to size - 1 keeps used inside the
        // buffer and later pieces write nothing.
        if (n > 0) used = std::min(size - 1, used + size_t(n));
    };
    append(" (did you mean ");
    for (size_t i = 0; i < found; ++i) {
        if (i > 0) append(i + 1 == found ? " or " : ", ");
        append(nearest[i]);
    }
    append("?)");
}

}  // namespace z3az::cli
