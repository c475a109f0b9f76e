// Suggestions for mistyped format names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "suggest.h"

namespace z3az::cli {
namespace {

// Each pair is checked in both orders, so the distance must be symmetric.
TEST(NameDistance, CountsEditsIgnoringCase) {
    struct Row {
        const char* a;
        const char* b;
        size_t distance;
    };
    // "DTX5" costs 1 because adjacent letters are swapped, while "XTD5" swaps letters two apart
    // and costs 2. Against the empty string, the distance is the other name's length.
    for (const Row& row : std::vector<Row>{{"", "", 0},
                                           {"dxt5", "DXT5", 0},
                                           {"DXT", "DXT5", 1},
                                           {"A8R8G8B8", "A8R8G8B", 1},
                                           {"XTD5", "DXT5", 2},
                                           {"DTX5", "DXT5", 1},  // two neighbours swapped
                                           {"R5G6B5", "A8R8G8B8", 5},
                                           {"", "L8", 2}}) {
        EXPECT_EQ(row.distance, NameDistance(row.a, row.b)) << row.a << " / " << row.b;
        EXPECT_EQ(row.distance, NameDistance(row.b, row.a)) << row.b << " / " << row.a;
    }
}

TEST(NearestNames, NearestFirstOnlyPlausibleSlips) {
    const char* names[] = {"R8G8B8", "A8R8G8B8", "X8R8G8B8", "DXT1", "DXT3", "DXT5", "L8", "A8L8"};
    struct Row {
        const char* wrong;
        std::vector<std::string> expected;
    };
    for (const Row& row : std::vector<Row>{
             {"a8r8g8b9", {"A8R8G8B8", "X8R8G8B8"}},
             {"D3DFMT_DXT4", {"DXT1", "DXT3"}},
             {"DTX5", {"DXT5"}},
             {"L9", {"L8"}},
             {"banana", {}},
             {"RGBA", {}},
         }) {
        // Room for two answers; n is at most the last argument. Names too far off, like "banana"
        // and "RGBA", return none.
        const char* out[2] = {};
        const size_t n = NearestNames(row.wrong, names, std::size(names), out, 2);
        std::vector<std::string> got(out, out + n);
        EXPECT_EQ(row.expected, got) << row.wrong;
    }
}

TEST(SuggestFormatNames, NamesTheCatalogueNearest) {
    char text[128];
    // The text starts with a space, is parenthesised, and joins names with commas and a final
    // "or". "DXT9" shows that up to three names can be offered.
    SuggestFormatNames("A8R8G8B", text, sizeof text);
    EXPECT_STREQ(" (did you mean A8R8G8B8 or X8R8G8B8?)", text);
    SuggestFormatNames("DXT9", text, sizeof text);
    EXPECT_STREQ(" (did you mean DXT1, DXT2 or DXT3?)", text);
    // With no plausible name, the buffer holds an empty string.
    SuggestFormatNames("nothing-like-a-format", text, sizeof text);
    EXPECT_STREQ("", text);
    // A small buffer is cut, never overrun.
    char small[12];
    SuggestFormatNames("DXT9", small, sizeof small);
    // Twelve bytes hold eleven characters plus the terminator.
    EXPECT_STREQ(" (did you m", small);
}

}  // namespace
}  // namespace z3az::cli
