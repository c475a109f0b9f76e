// The command line of the z3az tool: what each option sets, and every usage
// error the parser must catch before anything is read or written.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <list>
#include <string>
#include <vector>

#include "format_names.h"
#include "options.h"
#include "z3az/d3dformat.h"
#include "z3az/pixel_formats.h"
#include "z3az/types.h"

namespace z3az::cli {
namespace {

struct Parsed {
    bool ok;
    std::string error;
};

// The options point into argv, so each command line lives as long as the
// test program.
Parsed Parse(std::initializer_list<const char*> args, Options* options) {
    // Options keep char pointers into these strings, so every command line is kept for the whole
    // test program. A list is used because its nodes never move when later command lines are
    // added, so earlier pointers stay valid.
    static std::list<std::vector<std::string>> kept;
    // The first element stands for the program name, as argv[0] does in a real main, so the
    // parser's options start at index 1.
    std::vector<std::string>& storage = kept.emplace_back(std::vector<std::string>{"z3az"});
    for (const char* arg : args) storage.emplace_back(arg);
    std::vector<char*> argv;
    // Non-const data() gives the char* that ParseOptions' argv type asks for; the pointers stay
    // valid because storage is not resized after this loop.
    for (std::string& s : storage) argv.push_back(s.data());
    Message error;
    const bool ok = ParseOptions(int(argv.size()), argv.data(), options, &error);
    // The message text is copied, so callers can check it after error goes out of scope.
    return {ok, error.text};
}

// The extension is matched without regard to case, so "out.DDS" gives the DDS type. With no
// --filter given, the filter word is FilterTriangle.
TEST(CliOptions, PlainConversionTakesTheTypeFromTheOutputExtension) {
    Options options;
    ASSERT_TRUE(Parse({"in.png", "out.DDS"}, &options).ok);
    EXPECT_EQ(options.inputCount, 1);
    EXPECT_STREQ(options.positionals[0], "in.png");
    EXPECT_STREQ(options.output, "out.DDS");
    EXPECT_EQ(options.fileType, uint32_t(ImageFileDds));
    EXPECT_EQ(options.FilterWord(), uint32_t(FilterTriangle));
}

// Both "--pitch=256" and a value in the next argument are accepted. "dxt5" shows that format names
// ignore case. The output "out" has no extension, which is refused without --type (see the usage
// table), but is accepted here because --type names the type.
TEST(CliOptions, EveryValueOptionIsRead) {
    Options options;
    ASSERT_TRUE(Parse({"--raw", "dxt5,64,32,2", "--pitch=256", "--type", "dds", "--format", "D3DFMT_R5G6B5",
                       "--size", "16x8x1", "--filter", "box", "--dither", "--diffuse", "--srgb-in", "--srgb-out",
                       "--clamp", "u,w", "--mipmaps", "3", "--color-key", "ff808080", "-q", "in.raw", "out"},
                      &options)
                    .ok);
    EXPECT_TRUE(options.haveRaw);
    EXPECT_EQ(options.raw.format, uint32_t(D3DFMT_DXT5));
    EXPECT_EQ(options.raw.width, 64u);
    EXPECT_EQ(options.raw.height, 32u);
    EXPECT_EQ(options.raw.depth, 2u);
    EXPECT_EQ(options.pitch, 256u);
    EXPECT_EQ(options.format, uint32_t(D3DFMT_R5G6B5));
    EXPECT_EQ(options.width, 16u);
    EXPECT_EQ(options.height, 8u);
    EXPECT_EQ(options.depth, 1u);
    // The --filter name and each flag are ORed into one word; "--clamp u,w" sets only ClampU and
    // ClampW, not ClampV.
    EXPECT_EQ(options.FilterWord(), uint32_t(FilterBox | FilterDither | FilterDiffuse | FilterSrgbIn |
                                             FilterSrgbOut | FilterClampU | FilterClampW));
    EXPECT_EQ(options.mipLevels, 3u);
    // The key is read as hexadecimal with no prefix: "ff808080" becomes 0xFF808080.
    EXPECT_EQ(options.colorKey, 0xFF808080u);
    EXPECT_TRUE(options.quiet);
    EXPECT_STREQ(options.output, "out");
}

TEST(CliOptions, PaletteGivesAPaletteOutputItsEntriesAndJobsAreCounted) {
    Options options;
    ASSERT_TRUE(Parse({"--format", "a8p8", "--palette", "p.pal", "--jobs", "3", "in.png", "out.dds"}, &options).ok);
    EXPECT_EQ(options.format, uint32_t(D3DFMT_A8P8));
    EXPECT_STREQ(options.paletteFile, "p.pal");
    EXPECT_EQ(options.jobs, 3u);
    Options defaults;
    ASSERT_TRUE(Parse({"in.png", "out.dds"}, &defaults).ok);
    // With no --jobs the count stays 0, so 0 marks "not given"; an explicit "--jobs 0" is refused
    // in the usage table.
    EXPECT_EQ(defaults.jobs, 0u);
}

// A size with only two fields leaves depth at 0, which this test reads as keeping the input's
// depth; "10x10x0" is refused as a zero instead.
TEST(CliOptions, SizeWithoutDepthKeepsTheInputDepth) {
    Options options;
    ASSERT_TRUE(Parse({"--size", "300x200", "a.png", "b.png"}, &options).ok);
    EXPECT_EQ(options.width, 300u);
    EXPECT_EQ(options.height, 200u);
    EXPECT_EQ(options.depth, 0u);
}

// With --cube, the first six positionals are inputs and the last is the output. "--mipmaps all"
// sets mipAll rather than a level count.
TEST(CliOptions, CubeTakesSixInputs) {
    Options options;
    ASSERT_TRUE(Parse({"--cube", "--mipmaps", "all", "1", "2", "3", "4", "5", "6", "cube.dds"}, &options).ok);
    EXPECT_EQ(options.inputCount, 6);
    EXPECT_TRUE(options.mipAll);
    EXPECT_STREQ(options.output, "cube.dds");
}

// With --out-dir, every positional is an input and output stays null. --type is required because
// no output name gives an extension.
TEST(CliOptions, OutDirTakesEveryPositionalAsInput) {
    Options options;
    ASSERT_TRUE(Parse({"--out-dir", "dir", "--type", "png", "a.jpg", "b.jpg", "c.jpg"}, &options).ok);
    EXPECT_EQ(options.inputCount, 3);
    EXPECT_EQ(options.output, nullptr);
}

// "--" ends the options, so each "-" after it is a file name for a standard stream. --type is
// needed because "-" has no extension.
TEST(CliOptions, StandardStreamsAndTheEndOfOptions) {
    Options options;
    ASSERT_TRUE(Parse({"--type", "bmp", "--", "-", "-"}, &options).ok);
    EXPECT_STREQ(options.positionals[0], "-");
    EXPECT_STREQ(options.output, "-");
}

// Each of these flags parses successfully with no positional arguments at all.
TEST(CliOptions, HelpVersionAndListNeedNoFiles) {
    for (const char* flag : {"--help", "-h", "--version", "--list-formats"}) {
        Options options;
        EXPECT_TRUE(Parse({flag}, &options).ok) << flag;
    }
}

// "-1,2,30,-4" is taken as the value of --rect, so its leading minus does not make it an unknown
// option.
TEST(CliOptions, NegativeRectangleValuesAreParsed) {
    Options options;
    ASSERT_TRUE(Parse({"--rect", "-1,2,30,-4", "a.png", "b.png"}, &options).ok);
    EXPECT_EQ(options.rect[0], -1);
    EXPECT_EQ(options.rect[1], 2);
    EXPECT_EQ(options.rect[2], 30);
    EXPECT_EQ(options.rect[3], -4);
}

// Row one is the defaults: no level, no face, and a 1 << 28 pixel limit. The face can be given as
// "-Y" (3), as "pz" (4) or as a digit. "ALL" sets allFaces and leaves haveFace false. 4294967296
// is 1 << 32, so the limit must be held in 64 bits.
TEST(CliOptions, TexturePicksAndLimits) {
    const struct {
        std::vector<const char*> args;
        bool haveLevel;
        uint32_t level;
        bool haveFace;
        uint32_t face;
        bool allFaces;
        uint64_t maxPixels;
    } cases[] = {
        {{"a.dds", "b.png"}, false, 0, false, 0, false, uint64_t(1) << 28},
        {{"--level", "3", "--face", "-Y", "a.dds", "b.png"}, true, 3, true, 3, false, uint64_t(1) << 28},
        {{"--face", "pz", "a.dds", "b.png"}, false, 0, true, 4, false, uint64_t(1) << 28},
        {{"--face", "5", "a.dds", "b.png"}, false, 0, true, 5, false, uint64_t(1) << 28},
        {{"--face", "ALL", "--max-pixels", "4294967296", "a.dds", "b.png"}, false, 0, false, 0, true,
         uint64_t(1) << 32},
    };
    for (const auto& c : cases) {
        // Each case builds its own argv here. The options are checked before the iteration ends,
        // so the storage does not have to outlive the loop.
        std::vector<std::string> storage = {"z3az"};
        for (const char* arg : c.args) storage.emplace_back(arg);
        std::vector<char*> argv;
        for (std::string& s : storage) argv.push_back(s.data());
        Options options;
        Message error;
        ASSERT_TRUE(ParseOptions(int(argv.size()), argv.data(), &options, &error)) << error.text;
        EXPECT_EQ(options.haveLevel, c.haveLevel);
        EXPECT_EQ(options.level, c.level);
        EXPECT_EQ(options.haveFace, c.haveFace);
        EXPECT_EQ(options.face, c.face);
        EXPECT_EQ(options.allFaces, c.allFaces);
        EXPECT_EQ(options.maxPixels, c.maxPixels);
        // None of these command lines starts with "info", so none of them switches to info mode.
        EXPECT_FALSE(options.info);
    }
}

// A first argument of "info" selects info mode. That mode accepts --json and --max-pixels, and
// takes every positional as an input, "-" included.
TEST(CliOptions, InfoTakesFilesAndItsOwnOptions) {
    Options options;
    ASSERT_TRUE(Parse({"info", "--json", "--max-pixels", "100", "a.dds", "b.png", "-"}, &options).ok);
    EXPECT_TRUE(options.info);
    EXPECT_TRUE(options.json);
    EXPECT_EQ(options.maxPixels, 100u);
    EXPECT_EQ(options.inputCount, 3);
    EXPECT_STREQ(options.positionals[2], "-");
    // A file named info is converted when it is not the first argument.
    Options convert;
    // After "--", "info" is an ordinary input name, so the command is a conversion.
    ASSERT_TRUE(Parse({"--", "info", "out.png"}, &convert).ok);
    EXPECT_FALSE(convert.info);
}

// Each case holds the arguments after the program name, and a piece of text that the error message
// must contain.
struct UsageCase {
    std::vector<const char*> args;
    const char* expectedText;  // a piece of the message
};

class CliUsageErrors : public ::testing::TestWithParam<UsageCase> {};

// Each case must be refused. Its message must contain the expected piece and fit on one line, with
// no newline.
TEST_P(CliUsageErrors, AreRefusedWithAMessage) {
    const UsageCase& c = GetParam();
    std::vector<std::string> storage = {"z3az"};
    for (const char* arg : c.args) storage.emplace_back(arg);
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    Options options;
    Message error;
    EXPECT_FALSE(ParseOptions(int(argv.size()), argv.data(), &options, &error));
    EXPECT_NE(std::strstr(error.text, c.expectedText), nullptr) << "message: " << error.text;
    EXPECT_EQ(std::strchr(error.text, '\n'), nullptr) << "one line: " << error.text;
}

// Some cases check how values are measured or ordered. 99999999999 does not fit in 32 bits, and
// 18446744073709551616 is 2^64. Pitch 15 fails because one row is 16 bytes: 4 A8R8G8B8 pixels at 4
// bytes each, or two DXT1 blocks of 8 bytes for width 5. "--pitch 0" is refused even when it comes
// before --raw. A misspelt format name gets nearby names suggested.
const UsageCase UsageCases[] = {
    {{}, "missing INPUT and OUTPUT"},
    {{"in.png"}, "missing OUTPUT"},
    {{"a", "b", "c"}, "one INPUT and one OUTPUT"},
    {{"in.png", "out"}, "cannot tell the file type"},
    {{"in.png", "-"}, "cannot tell the file type"},
    {{"--bogus", "a", "b.png"}, "unknown option '--bogus'"},
    {{"-x", "a", "b.png"}, "unknown option '-x'"},
    {{"--help=yes"}, "takes no value"},
    {{"a", "b.png", "--format"}, "needs a value"},
    {{"--format", "R5G6B6", "a", "b.png"}, "unknown pixel format 'R5G6B6'"},
    {{"--type", "gif", "a", "b"}, "--type is one of"},
    {{"--raw", "A8R8G8B8,4", "a", "b.png"}, "--raw needs FORMAT,WIDTH,HEIGHT"},
    {{"--raw", "A8R8G8B8,4,4,1,1", "a", "b.png"}, "--raw needs FORMAT,WIDTH,HEIGHT"},
    {{"--raw", "NOPE,4,4", "a", "b.png"}, "unknown pixel format 'NOPE'"},
    {{"--raw", "L8,4,x", "a", "b.png"}, "whole numbers"},
    {{"--raw", "L8,0,4", "a", "b.png"}, "must not be zero"},
    {{"--raw", "L8,4,4,0", "a", "b.png"}, "must not be zero"},
    {{"--raw", "L8,99999999999,4", "a", "b.png"}, "whole numbers"},
    {{"--size", "0x10", "a", "b.png"}, "must not be zero"},
    {{"--size", "10x10x0", "a", "b.png"}, "must not be zero"},
    {{"--size", "10", "a", "b.png"}, "--size needs"},
    {{"--size", "10x-3", "a", "b.png"}, "--size needs"},
    {{"--filter", "bicubic", "a", "b.png"}, "--filter is one of"},
    {{"--clamp", "x", "a", "b.png"}, "--clamp takes"},
    {{"--clamp", "uv", "a", "b.png"}, "--clamp takes"},
    {{"--mipmaps", "0", "a", "b.dds"}, "--mipmaps needs"},
    {{"--mipmaps", "lots", "a", "b.dds"}, "--mipmaps needs"},
    {{"--mipmaps", "all", "a", "b.png"}, "only in DDS"},
    {{"--cube", "1", "2", "3", "4", "5", "6", "c.png"}, "only in DDS"},
    {{"--cube", "1", "2", "c.dds"}, "six inputs"},
    {{"--rect", "0,0,4", "a", "b.png"}, "--rect needs"},
    {{"--rect", "0,0,4,4", "--mipmaps", "2", "a", "b.dds"}, "cannot be used with --mipmaps"},
    {{"--color-key", "GG000000", "a", "b.png"}, "hexadecimal"},
    {{"--color-key", "123456789", "a", "b.png"}, "hexadecimal"},
    {{"--pitch", "64", "a", "b.png"}, "needs --raw"},
    {{"--palette", "p", "a", "b.png"}, "for raw P8 and A8P8 input or for --format P8 or A8P8"},
    {{"--raw", "L8,4,4", "--palette", "p", "a", "b.png"}, "for raw P8 and A8P8 input or for --format P8"},
    {{"--format", "A8R8G8B", "a", "b.png"}, "'A8R8G8B' (did you mean A8R8G8B8 or X8R8G8B8?)"},
    {{"--raw", "DXT9,4,4", "a", "b.png"}, "(did you mean DXT1, DXT2 or DXT3?)"},
    {{"--jobs", "0", "a", "b.png"}, "--jobs needs a number of threads"},
    {{"--jobs", "two", "a", "b.png"}, "--jobs needs a number of threads"},
    {{"--raw", "A8R8G8B8,4,4", "--pitch", "15", "a", "b.png"}, "shorter than a row of 16"},
    {{"--raw", "DXT1,5,5", "--pitch", "15", "a", "b.png"}, "shorter than a row of 16"},
    {{"--pitch", "0", "--raw", "L8,1,1", "a", "b.png"}, "above zero"},
    {{"--out-dir", "d", "a.png"}, "needs --type"},
    {{"--out-dir", "d", "--type", "png"}, "at least one input"},
    {{"--out-dir", "d", "--type", "png", "-"}, "cannot read standard input"},
    {{"--out-dir", "d", "--type", "dds", "--cube", "1", "2", "3", "4", "5", "6"}, "--out-dir"},
    {{"--cube", "-", "2", "3", "4", "5", "-", "c.dds"}, "only once"},
    {{"--max-pixels", "0", "a", "b.png"}, "--max-pixels needs"},
    {{"--max-pixels", "18446744073709551616", "a", "b.png"}, "--max-pixels needs"},
    {{"--level", "32", "a", "b.png"}, "--level needs"},
    {{"--level", "-1", "a", "b.png"}, "--level needs"},
    {{"--face", "+W", "a", "b.png"}, "--face is 0 to 5"},
    {{"--face", "6", "a", "b.png"}, "--face is 0 to 5"},
    {{"--face", "all", "a", "-", "--type", "png"}, "cannot write standard output"},
    {{"--face", "+X", "--cube", "1", "2", "3", "4", "5", "6", "c.dds"}, "cannot be used with --cube"},
    {{"--raw", "L8,4,4", "--level", "1", "a", "b.png"}, "raw input is one picture"},
    {{"--json", "a", "b.png"}, "--json is an option of 'z3az info'"},
    {{"info"}, "info needs at least one file"},
    {{"info", "--format", "DXT1", "a.dds"}, "info takes only"},
};

// ValuesIn runs AreRefusedWithAMessage once for each entry of the table.
INSTANTIATE_TEST_SUITE_P(Table, CliUsageErrors, ::testing::ValuesIn(UsageCases));

// Only the last path component's extension counts: "dir.x/a.dds" is DDS, and "dir.png/file" has
// none. type starts at 99, so a value the call never wrote would show up as a failure.
TEST(CliFileTypes, NamesAndExtensions) {
    const struct {
        const char* name;
        uint32_t type;
    } cases[] = {{"a.bmp", ImageFileBmp}, {"a.JPG", ImageFileJpg}, {"a.jpeg", ImageFileJpg},
                 {"a.tga", ImageFileTga}, {"a.png", ImageFilePng}, {"dir.x/a.dds", ImageFileDds},
                 {"a.ppm", ImageFilePpm}, {"a.dib", ImageFileDib}, {"a.hdr", ImageFileHdr},
                 {"a.pfm", ImageFilePfm}};
    for (const auto& c : cases) {
        uint32_t type = 99;
        EXPECT_TRUE(FileTypeFromExtension(c.name, &type)) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    uint32_t type;
    EXPECT_FALSE(FileTypeFromExtension("dir.png/file", &type));
    // A name that is only an extension, such as ".png", gives no type.
    EXPECT_FALSE(FileTypeFromExtension(".png", &type));
    EXPECT_FALSE(FileTypeFromExtension("file.gif", &type));
    // ExtensionOf gives one lower-case extension per type: "jpg", not "jpeg".
    EXPECT_STREQ(ExtensionOf(ImageFileJpg), "jpg");
    EXPECT_STREQ(ExtensionOf(ImageFileDib), "dib");
}

// The tool's FormatNames table must match the library's catalogue: the same count and the same
// format at each index. Each name must also round-trip from name to format and back to the same
// name.
TEST(CliFormatNames, CoverTheLibraryCatalogueInItsOrder) {
    ASSERT_EQ(FormatNameCount, CountPixelFormats());
    for (uint32_t i = 0; i < FormatNameCount; ++i) {
        PixelFormatDescription description;
        ASSERT_EQ(DescribePixelFormatAt(i, &description), S_OK);
        EXPECT_EQ(FormatNames[i].format, description.format) << FormatNames[i].name;
        uint32_t found = 0;
        EXPECT_TRUE(FindFormatByName(FormatNames[i].name, &found));
        EXPECT_EQ(found, description.format);
        EXPECT_STREQ(FormatNameOf(description.format), FormatNames[i].name);
    }
}

// Lookup ignores case and an optional "D3DFMT_" prefix. The prefix on its own, "UNKNOWN" and
// format 0 give no match.
TEST(CliFormatNames, CaseAndPrefixDoNotMatter) {
    uint32_t format = 0;
    EXPECT_TRUE(FindFormatByName("d3dfmt_a16b16g16r16f", &format));
    EXPECT_EQ(format, uint32_t(D3DFMT_A16B16G16R16F));
    EXPECT_TRUE(FindFormatByName("q8w8v8u8", &format));
    EXPECT_EQ(format, uint32_t(D3DFMT_Q8W8V8U8));
    EXPECT_TRUE(FindFormatByName("PrivateFormatR16G16B16", &format));
    EXPECT_EQ(format, PrivateFormatR16G16B16);
    EXPECT_FALSE(FindFormatByName("D3DFMT_", &format));
    EXPECT_FALSE(FindFormatByName("UNKNOWN", &format));
    EXPECT_EQ(FormatNameOf(0), nullptr);
}

// Worked rows: DXT1 at 5x5 needs (5+3)/4 = 2 blocks of 8 bytes, so 16 bytes and 2 block rows. DXT3
// at 9x13 needs 3 blocks of 16 bytes, so 48 bytes and 4 rows. YUY2 at width 3 needs 2 pairs of 4
// bytes, so 8 bytes. R8G8B8 at width 3 is 9 bytes. P8 uses one byte per pixel.
TEST(CliFormatNames, RowLayouts) {
    const struct {
        uint32_t format, width, height;
        uint64_t rowBytes;
        uint32_t rows;
    } cases[] = {
        {D3DFMT_DXT1, 5, 5, 16, 2},       {D3DFMT_DXT1, 4, 4, 8, 1},      {D3DFMT_DXT5, 1, 1, 16, 1},
        {D3DFMT_DXT3, 9, 13, 48, 4},      {D3DFMT_YUY2, 3, 2, 8, 2},      {D3DFMT_G8R8_G8B8, 4, 1, 8, 1},
        {D3DFMT_R8G8B8, 3, 2, 9, 2},      {D3DFMT_A32B32G32R32F, 2, 1, 32, 1},
        {PrivateFormatR16G16B16, 5, 1, 30, 1}, {D3DFMT_P8, 7, 3, 7, 3},
    };
    for (const auto& c : cases) {
        SliceLayout layout;
        ASSERT_TRUE(LayoutOf(c.format, c.width, c.height, &layout)) << FormatNameOf(c.format);
        EXPECT_EQ(layout.rowBytes, c.rowBytes) << FormatNameOf(c.format);
        EXPECT_EQ(layout.rows, c.rows) << FormatNameOf(c.format);
    }
    SliceLayout layout;
    // A format missing from the catalogue has no layout.
    EXPECT_FALSE(LayoutOf(0x12345678, 1, 1, &layout));
}

}  // namespace
}  // namespace z3az::cli
