/*
 * Turns argv into an Options record in two stages. ParseOptions walks the arguments, separating
 * positional ones, a leading "info" word, "--" and the short -h and -q, and looks each long option
 * up in OptionTable. ApplyOption then parses each value into Options with strict helpers that
 * refuse signs where none belong, stray characters and overflow. Once every argument has been
 * seen, CheckCombination enforces the rules that tie options to each other and to the positional
 * count, and fills in inputCount, output and fileType. Any failure leaves one message in error and
 * returns false. The file also holds the file-type name table used by --type, by extensions and by
 * ExtensionOf.
 */
#include "options.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "format_names.h"
#include "suggest.h"
#include "z3az/types.h"

namespace z3az::cli {
namespace {

// Pairs a lower-case name, used for --type and for extensions, with a library file-type value.
struct FileTypeName {
    const char* name;
    uint32_t fileType;
};

// --type values and extensions; the first name of a type is its usual
// extension.
const FileTypeName FileTypeNames[] = {
    {"bmp", ImageFileBmp}, {"jpg", ImageFileJpg}, {"jpeg", ImageFileJpg}, {"tga", ImageFileTga},
    {"png", ImageFilePng}, {"dds", ImageFileDds}, {"ppm", ImageFilePpm}, {"dib", ImageFileDib},
    {"hdr", ImageFileHdr}, {"pfm", ImageFilePfm},
};

// Strict decimal: digits only, no sign, no overflow.
bool ParseUnsigned(const char* text, size_t length, uint32_t* out) {
    // At most 10 digits, the length of 4294967295. Ten digits cannot overflow the 64-bit
    // accumulator, and the range check afterwards refuses values such as 9999999999. Leading zeros
    // count toward the 10.
    if (length == 0 || length > 10) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + uint32_t(text[i] - '0');
    }
    if (value > 0xFFFFFFFFu) return false;
    *out = uint32_t(value);
    return true;
}

bool ParseSigned(const char* text, size_t length, int32_t* out) {
    // A lone "-" leaves an empty text, which ParseUnsigned refuses. A leading "+" is not accepted.
    bool negative = length > 0 && text[0] == '-';
    if (negative) {
        ++text;
        --length;
    }
    uint32_t magnitude;
    if (!ParseUnsigned(text, length, &magnitude)) return false;
    // A negative value may reach a magnitude of 0x80000000, so that -2147483648 parses; a positive
    // one stops at 2147483647.
    if (negative ? magnitude > 0x80000000u : magnitude > 0x7FFFFFFFu) return false;
    *out = negative ? int32_t(-int64_t(magnitude)) : int32_t(magnitude);
    return true;
}

// Splits text at separator into at most maxParts pieces; returns the count,
// or 0 when there are more pieces than that.
int Split(const char* text, char separator, const char** starts, size_t* lengths, int maxParts) {
    // The pieces point into text and are not NUL-terminated, which is why callers get lengths.
    // "a,,b" gives three pieces, the middle one empty, and an empty text gives one empty piece.
    int count = 0;
    const char* start = text;
    for (const char* p = text;; ++p) {
        if (*p == separator || *p == 0) {
            // The limit is checked before storing, so a fifth piece with maxParts 4 returns 0
            // instead of writing past the caller's arrays.
            if (count == maxParts) return 0;
            starts[count] = start;
            lengths[count] = size_t(p - start);
            ++count;
            if (*p == 0) break;
            start = p + 1;
        }
    }
    return count;
}

bool ParseRaw(const char* value, RawSpec* raw, Message* error) {
    const char* starts[4];
    size_t lengths[4];
    int parts = Split(value, ',', starts, lengths, 4);
    // Both too many pieces (Split returns 0) and fewer than three end here.
    if (parts < 3) {
        error->Set("--raw needs FORMAT,WIDTH,HEIGHT[,DEPTH], as A8R8G8B8,256,256; got '%s'", value);
        return false;
    }
    char name[64];
    // A name longer than 63 characters is cut to 63 before the lookup.
    if (lengths[0] >= sizeof name) lengths[0] = sizeof name - 1;
    std::memcpy(name, starts[0], lengths[0]);
    name[lengths[0]] = 0;
    if (!FindFormatByName(name, &raw->format)) {
        char suggestion[128];
        SuggestFormatNames(name, suggestion, sizeof suggestion);
        error->Set("unknown pixel format '%s' in --raw%s (z3az --list-formats names them)", name, suggestion);
        return false;
    }
    uint32_t* sizes[3] = {&raw->width, &raw->height, &raw->depth};
    // Depth is set to 1 first and changes only when a fourth piece is given. sizes[i - 1] maps
    // piece 1 to width, 2 to height and 3 to depth.
    raw->depth = 1;
    for (int i = 1; i < parts; ++i) {
        if (!ParseUnsigned(starts[i], lengths[i], sizes[i - 1])) {
            error->Set("--raw sizes must be whole numbers; got '%s'", value);
            return false;
        }
        if (*sizes[i - 1] == 0) {
            error->Set("--raw sizes must not be zero; got '%s'", value);
            return false;
        }
    }
    return true;
}

bool ParseSize(const char* value, Options* options, Message* error) {
    const char* starts[3];
    size_t lengths[3];
    int parts = Split(value, 'x', starts, lengths, 3);
    uint32_t* sizes[3] = {&options->width, &options->height, &options->depth};
    bool ok = parts >= 2;
    // An empty or non-numeric piece stops the loop, so "512x" and "512X256" are both refused; only
    // a lower-case x separates.
    for (int i = 0; ok && i < parts; ++i) ok = ParseUnsigned(starts[i], lengths[i], sizes[i]);
    if (!ok) {
        error->Set("--size needs WIDTHxHEIGHT[xDEPTH], as 512x256; got '%s'", value);
        return false;
    }
    if (options->width == 0 || options->height == 0 || (parts == 3 && options->depth == 0)) {
        error->Set("--size must not be zero; got '%s'", value);
        return false;
    }
    // Depth 0 records that no depth was given. For example, "512x256" leaves width 512, height
    // 256, depth 0.
    if (parts == 2) options->depth = 0;
    options->haveSize = true;
    return true;
}

bool ParseRect(const char* value, Options* options, Message* error) {
    const char* starts[4];
    size_t lengths[4];
    int parts = Split(value, ',', starts, lengths, 4);
    bool ok = parts == 4;
    // Exactly four signed pieces. Their order and signs are not compared here, so "10,10,0,0" is
    // accepted.
    for (int i = 0; ok && i < 4; ++i) ok = ParseSigned(starts[i], lengths[i], &options->rect[i]);
    if (!ok) {
        error->Set("--rect needs LEFT,TOP,RIGHT,BOTTOM, as 0,0,64,32; got '%s'", value);
        return false;
    }
    options->haveRect = true;
    return true;
}

bool ParseClamp(const char* value, Options* options, Message* error) {
    const char* starts[3];
    size_t lengths[3];
    int parts = Split(value, ',', starts, lengths, 3);
    bool ok = parts > 0;
    for (int i = 0; ok && i < parts; ++i) {
        // Each piece must be a single letter. The flags are ORed in, so repeated letters and
        // repeated --clamp options accumulate instead of replacing each other.
        ok = lengths[i] == 1;
        if (!ok) break;
        switch (starts[i][0]) {
            case 'u': case 'U': options->flags |= FilterClampU; break;
            case 'v': case 'V': options->flags |= FilterClampV; break;
            case 'w': case 'W': options->flags |= FilterClampW; break;
            default: ok = false;
        }
    }
    if (!ok) {
        error->Set("--clamp takes any of u, v and w separated by commas, as u,v; got '%s'", value);
        return false;
    }
    return true;
}

bool ParseFilter(const char* value, Options* options, Message* error) {
    static const struct {
        const char* name;
        uint32_t kind;
    } kinds[] = {{"none", FilterNone}, {"point", FilterPoint}, {"linear", FilterLinear},
                 {"triangle", FilterTriangle}, {"box", FilterBox}};
    for (const auto& kind : kinds) {
        // Names match without regard to case, so "Box" selects FilterBox.
        if (strcasecmp(kind.name, value) == 0) {
            options->filterKind = kind.kind;
            return true;
        }
    }
    error->Set("--filter is one of none, point, linear, triangle and box; got '%s'", value);
    return false;
}

bool ParseColorKey(const char* value, Options* options, Message* error) {
    size_t length = std::strlen(value);
    const char* digits = value;
    // An optional 0x or 0X prefix is removed only when digits follow it. "0x" alone keeps its two
    // characters and then fails on the 'x'.
    if (length > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits += 2;
        length -= 2;
    }
    // One to eight hex digits. Shorter keys fill from the low end, so "FF" gives 0x000000FF.
    bool ok = length >= 1 && length <= 8;
    uint32_t key = 0;
    for (size_t i = 0; ok && i < length; ++i) {
        char c = digits[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f') digit = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = uint32_t(c - 'A' + 10);
        else { ok = false; break; }
        // Each digit shifts the key left by one hex place; eight digits fill exactly 32 bits.
        key = key << 4 | digit;
    }
    if (!ok) {
        error->Set("--color-key needs a hexadecimal AARRGGBB colour, as FF808080; got '%s'", value);
        return false;
    }
    options->haveColorKey = true;
    options->colorKey = key;
    return true;
}

bool ParseMipmaps(const char* value, Options* options, Message* error) {
    // "all" sets mipAll and clears any count from an earlier --mipmaps, while a number clears
    // mipAll, so the last --mipmaps given wins.
    if (strcasecmp(value, "all") == 0) {
        options->mipAll = true;
        options->mipLevels = 0;
        return true;
    }
    uint32_t levels;
    if (!ParseUnsigned(value, std::strlen(value), &levels) || levels == 0 || levels > 32) {
        error->Set("--mipmaps needs a number of levels from 1 to 32, or 'all'; got '%s'", value);
        return false;
    }
    options->mipAll = false;
    options->mipLevels = levels;
    return true;
}

bool ParseUnsigned64(const char* text, uint64_t* out) {
    const size_t length = std::strlen(text);
    // 20 digits is the length of the largest 64-bit value. The overflow builtins refuse anything
    // above it, for example 18446744073709551616.
    if (length == 0 || length > 20) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, uint64_t(text[i] - '0'), &value))
            return false;
    }
    *out = value;
    return true;
}

bool ParseFace(const char* value, Options* options, Message* error) {
    if (strcasecmp(value, "all") == 0) {
        options->allFaces = true;
        options->haveFace = false;
        return true;
    }
    // Accepts the names "+X" and the like, the file suffixes "px" and the like (both ignoring
    // case), or one digit 0-5.
    for (uint32_t face = 0; face < 6; ++face) {
        if (strcasecmp(value, FaceNames[face]) == 0 || strcasecmp(value, FaceFileSuffixes[face]) == 0 ||
            (value[0] == char('0' + face) && value[1] == 0)) {
            options->haveFace = true;
            options->allFaces = false;
            options->face = face;
            return true;
        }
    }
    error->Set("--face is 0 to 5, one of +X, -X, +Y, -Y, +Z and -Z, or 'all'; got '%s'", value);
    return false;
}

// One id per long option. OptionTable maps the names typed after "--" to these ids.
enum OptionId {
    OptHelp, OptVersion, OptQuiet, OptListFormats, OptRaw, OptPitch, OptPalette, OptType,
    OptFormat, OptSize, OptFilter, OptDither, OptDiffuse, OptSrgbIn, OptSrgbOut, OptClamp,
    OptMipmaps, OptCube, OptRect, OptColorKey, OptOutDir, OptMaxPixels, OptLevel, OptFace, OptJson,
    OptJobs,
};

// The name is given without its "--". takesValue decides whether "=value" or the next argument is
// consumed.
const struct {
    const char* name;
    OptionId id;
    bool takesValue;
} OptionTable[] = {
    {"help", OptHelp, false},         {"version", OptVersion, false},
    {"quiet", OptQuiet, false},       {"list-formats", OptListFormats, false},
    {"raw", OptRaw, true},            {"pitch", OptPitch, true},
    {"palette", OptPalette, true},    {"type", OptType, true},
    {"format", OptFormat, true},      {"size", OptSize, true},
    {"filter", OptFilter, true},      {"dither", OptDither, false},
    {"diffuse", OptDiffuse, false},   {"srgb-in", OptSrgbIn, false},
    {"srgb-out", OptSrgbOut, false},  {"clamp", OptClamp, true},
    {"mipmaps", OptMipmaps, true},    {"cube", OptCube, false},
    {"rect", OptRect, true},          {"color-key", OptColorKey, true},
    {"out-dir", OptOutDir, true},     {"max-pixels", OptMaxPixels, true},
    {"level", OptLevel, true},        {"face", OptFace, true},
    {"json", OptJson, false},         {"jobs", OptJobs, true},
};

bool ApplyOption(OptionId id, const char* value, Options* options, Message* error) {
    // In info mode the option is refused before anything is applied, so it leaves Options
    // unchanged. The short -h and -q never reach this check.
    if (options->info && id != OptHelp && id != OptQuiet && id != OptMaxPixels && id != OptJson) {
        error->Set("info takes only --json, --max-pixels and --quiet");
        return false;
    }
    switch (id) {
        case OptHelp: options->help = true; return true;
        case OptVersion: options->version = true; return true;
        case OptQuiet: options->quiet = true; return true;
        case OptListFormats: options->listFormats = true; return true;
        // haveRaw is set even when the value then fails to parse; the false return stops parsing
        // in either case.
        case OptRaw: options->haveRaw = true; return ParseRaw(value, &options->raw, error);
        case OptPitch:
            if (!ParseUnsigned(value, std::strlen(value), &options->pitch) || options->pitch == 0) {
                error->Set("--pitch needs a number of bytes above zero; got '%s'", value);
                return false;
            }
            return true;
        // Only the path is kept, pointing into argv; the file is read later.
        case OptPalette: options->paletteFile = value; return true;
        case OptJobs:
            if (!ParseUnsigned(value, std::strlen(value), &options->jobs) || options->jobs == 0 ||
                options->jobs > 1024) {
                error->Set("--jobs needs a number of threads from 1 to 1024; got '%s'", value);
                return false;
            }
            return true;
        case OptType:
            // Names match without regard to case, so "--type JPEG" gives ImageFileJpg.
            if (!FileTypeFromName(value, &options->fileType)) {
                error->Set("--type is one of bmp, jpg, tga, png, dds, ppm, dib, hdr and pfm; got '%s'", value);
                return false;
            }
            options->haveType = true;
            return true;
        case OptFormat:
            if (!FindFormatByName(value, &options->format)) {
                char suggestion[128];
                SuggestFormatNames(value, suggestion, sizeof suggestion);
                error->Set("unknown pixel format '%s'%s (z3az --list-formats names them)", value, suggestion);
                return false;
            }
            options->haveFormat = true;
            return true;
        case OptSize: return ParseSize(value, options, error);
        case OptFilter: return ParseFilter(value, options, error);
        case OptDither: options->flags |= FilterDither; return true;
        case OptDiffuse: options->flags |= FilterDiffuse; return true;
        case OptSrgbIn: options->flags |= FilterSrgbIn; return true;
        case OptSrgbOut: options->flags |= FilterSrgbOut; return true;
        case OptClamp: return ParseClamp(value, options, error);
        case OptMipmaps: return ParseMipmaps(value, options, error);
        case OptCube: options->cube = true; return true;
        case OptRect: return ParseRect(value, options, error);
        case OptColorKey: return ParseColorKey(value, options, error);
        case OptOutDir:
            // An empty value such as "--out-dir=" is refused here, so a set outDir is never an
            // empty string.
            if (!*value) {
                error->Set("--out-dir needs a directory");
                return false;
            }
            options->outDir = value;
            return true;
        case OptMaxPixels:
            if (!ParseUnsigned64(value, &options->maxPixels) || options->maxPixels == 0) {
                error->Set("--max-pixels needs a number of pixels above zero; got '%s'", value);
                return false;
            }
            return true;
        case OptLevel:
            // Levels run from 0 to 31.
            if (!ParseUnsigned(value, std::strlen(value), &options->level) || options->level >= 32) {
                error->Set("--level needs a mipmap level from 0 to 31; got '%s'", value);
                return false;
            }
            options->haveLevel = true;
            return true;
        case OptFace: return ParseFace(value, options, error);
        case OptJson:
            // info is recognised only as argv[1], so --json works only when the command line
            // starts with "info".
            if (!options->info) {
                error->Set("--json is an option of 'z3az info'");
                return false;
            }
            options->json = true;
            return true;
    }
    // Reached only by an id that the switch does not handle.
    return false;
}

// Rules that tie options to each other and to the positional arguments.
bool CheckCombination(Options* options, Message* error) {
    // These requests need no positional arguments, so none of the rules below apply to them.
    if (options->help || options->version || options->listFormats) return true;
    const int count = options->positionalCount;
    if (options->info) {
        if (count < 1) {
            error->Set("info needs at least one file");
            return false;
        }
        // In info mode every positional argument is a file to describe, and there is no output.
        options->inputCount = count;
        return true;
    }
    if (options->outDir) {
        if (options->cube) {
            error->Set("--cube makes one file of six inputs and cannot be used with --out-dir");
            return false;
        }
        if (count < 1) {
            error->Set("--out-dir needs at least one input");
            return false;
        }
        if (!options->haveType) {
            error->Set("--out-dir needs --type to name the files it writes");
            return false;
        }
        for (int i = 0; i < count; ++i) {
            if (std::strcmp(options->positionals[i], "-") == 0) {
                error->Set("--out-dir cannot read standard input: '-' has no file name");
                return false;
            }
        }
        options->inputCount = count;
    } else {
        // --cube takes six inputs plus the output, seven in all; otherwise exactly one input and
        // one output are expected.
        const int wanted = options->cube ? 7 : 2;
        if (count != wanted) {
            if (options->cube)
                error->Set("--cube needs six inputs (+X, -X, +Y, -Y, +Z, -Z) and an output; got %d argument%s",
                           count, count == 1 ? "" : "s");
            else if (count < 2)
                error->Set("missing %s", count == 0 ? "INPUT and OUTPUT" : "OUTPUT");
            else
                error->Set("one INPUT and one OUTPUT expected, got %d arguments (use --out-dir for several inputs)",
                           count);
            return false;
        }
        // The last positional argument is the output, and all the ones before it are inputs.
        options->inputCount = count - 1;
        options->output = options->positionals[count - 1];
        // An explicit --type takes precedence over the extension. Extensions match without regard
        // to case, so out.PNG gives PNG.
        if (!options->haveType && !FileTypeFromExtension(options->output, &options->fileType)) {
            error->Set("cannot tell the file type of '%s': give --type", options->output);
            return false;
        }
    }
    int stdinUses = 0;
    // Only inputs are counted: an output of "-" means standard output and is a separate stream.
    for (int i = 0; i < options->inputCount; ++i) stdinUses += std::strcmp(options->positionals[i], "-") == 0;
    if (stdinUses > 1) {
        error->Set("standard input ('-') can be read only once");
        return false;
    }
    if ((options->mipLevels || options->mipAll || options->cube) && options->fileType != ImageFileDds) {
        error->Set("%s stored only in DDS files", options->cube ? "cube maps are" : "mipmaps are");
        return false;
    }
    if (options->cube && (options->haveFace || options->allFaces)) {
        error->Set("--face picks faces of a loaded cube map and cannot be used with --cube");
        return false;
    }
    // output is read only when --out-dir is absent, the only case in which it was set above.
    if (options->allFaces && !options->outDir && std::strcmp(options->output, "-") == 0) {
        error->Set("--face all writes six files and cannot write standard output");
        return false;
    }
    if (options->haveRaw && (options->haveLevel || options->haveFace || options->allFaces)) {
        error->Set("raw input is one picture: --level and --face are for loaded textures");
        return false;
    }
    if (options->haveRect && (options->mipLevels || options->mipAll || options->cube)) {
        error->Set("--rect saves part of one image and cannot be used with --mipmaps or --cube");
        return false;
    }
    if (!options->haveRaw && options->pitch) {
        error->Set("--pitch describes raw input and needs --raw");
        return false;
    }
    // --palette gives raw P8 or A8P8 input its entries, or otherwise the
    // entries a P8 or A8P8 output is matched to.
    const bool paletteIn = options->haveRaw && IsPaletteFormat(options->raw.format);
    const bool paletteOut = options->haveFormat && IsPaletteFormat(options->format);
    if (options->paletteFile && !paletteIn && !paletteOut) {
        error->Set("--palette is for raw P8 and A8P8 input or for --format P8 or A8P8");
        return false;
    }
    if (options->haveRaw) {
        SliceLayout layout;
        if (!LayoutOf(options->raw.format, options->raw.width, options->raw.height, &layout)) {
            error->Set("the library does not describe the format %s", FormatNameOf(options->raw.format));
            return false;
        }
        // A row must fit the 32-bit pitch that DecodeRaw stores in the Picture.
        if (layout.rowBytes > 0xFFFFFFFFu) {
            error->Set("--raw rows of %llu bytes are too long", (unsigned long long)layout.rowBytes);
            return false;
        }
        // A pitch shorter than a row is refused here, before any input is read; DecodeRaw makes
        // the same check again on the data.
        if (options->pitch && options->pitch < layout.rowBytes) {
            error->Set("--pitch %u is shorter than a row of %llu bytes", options->pitch,
                       (unsigned long long)layout.rowBytes);
            return false;
        }
    }
    return true;
}

}  // namespace

// positionals comes from calloc in ParseOptions; free on a null pointer does nothing.
Options::~Options() { std::free(positionals); }

bool FileTypeFromName(const char* name, uint32_t* fileType) {
    // A linear search that ignores case. Both "jpg" and "jpeg" give ImageFileJpg.
    for (const FileTypeName& entry : FileTypeNames) {
        if (strcasecmp(entry.name, name) == 0) {
            *fileType = entry.fileType;
            return true;
        }
    }
    return false;
}

bool FileTypeFromExtension(const char* path, uint32_t* fileType) {
    // Only the last path component counts, so "dir.png/out" has no extension. A name that starts
    // with its only dot, such as ".png", counts as having none. "a/b.tar.png" gives "png".
    const char* slash = std::strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    const char* dot = std::strrchr(base, '.');
    if (!dot || dot == base) return false;
    return FileTypeFromName(dot + 1, fileType);
}

const char* const FaceNames[6] = {"+X", "-X", "+Y", "-Y", "+Z", "-Z"};
const char* const FaceFileSuffixes[6] = {"px", "nx", "py", "ny", "pz", "nz"};

const char* ExtensionOf(uint32_t fileType) {
    for (const FileTypeName& entry : FileTypeNames) {
        // The first matching entry wins, so ImageFileJpg gives "jpg", not "jpeg". A type with no
        // entry gives "bin".
        if (entry.fileType == fileType) return entry.name;
    }
    return "bin";
}

bool ParseOptions(int argc, char** argv, Options* options, Message* error) {
    // Triangle is the filter unless --filter changes it.
    options->filterKind = FilterTriangle;
    // Any earlier array is freed first, so ParseOptions can run again on the same Options.
    std::free(options->positionals);
    // argc slots always suffice, since at most argc - 1 arguments are positional. At least one
    // slot is asked for, so calloc never gets a count of zero.
    options->positionals = static_cast<const char**>(std::calloc(size_t(argc > 0 ? argc : 1), sizeof(char*)));
    if (!options->positionals) {
        error->Set("out of memory");
        return false;
    }
    options->positionalCount = 0;
    bool optionsEnded = false;
    int first = 1;
    // "info" acts as a subcommand only as the first argument. Anywhere else it is an ordinary
    // positional argument, such as a file named info.
    if (argc > 1 && std::strcmp(argv[1], "info") == 0) {
        options->info = true;
        first = 2;
    }
    for (int i = first; i < argc; ++i) {
        const char* arg = argv[i];
        // After "--", any argument not starting with '-', and "-" on its own, are positional; "-"
        // stands for standard input or output.
        if (optionsEnded || arg[0] != '-' || arg[1] == 0) {
            options->positionals[options->positionalCount++] = arg;
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        // Only -h and -q exist as short forms. Combined forms such as "-hq" are reported as
        // unknown.
        if (arg[1] != '-') {
            if (std::strcmp(arg, "-h") == 0) {
                options->help = true;
                continue;
            }
            if (std::strcmp(arg, "-q") == 0) {
                options->quiet = true;
                continue;
            }
            error->Set("unknown option '%s'", arg);
            return false;
        }
        const char* name = arg + 2;
        const char* equals = std::strchr(name, '=');
        // "--size=512x256" gives the name "size" and the value "512x256". Without '=' the whole
        // remainder is the name, and any value comes from the next argument.
        size_t nameLength = equals ? size_t(equals - name) : std::strlen(name);
        bool found = false;
        for (const auto& option : OptionTable) {
            // Names must match in full, so an abbreviation such as "--hel" is unknown.
            if (std::strlen(option.name) != nameLength || std::strncmp(option.name, name, nameLength) != 0) continue;
            found = true;
            const char* value = nullptr;
            if (option.takesValue) {
                if (equals) {
                    value = equals + 1;
                } else if (i + 1 < argc) {
                    // The next argument is taken as the value even when it starts with '-', so
                    // "--rect -1,0,2,2" works.
                    value = argv[++i];
                } else {
                    error->Set("--%s needs a value", option.name);
                    return false;
                }
            } else if (equals) {
                error->Set("--%s takes no value", option.name);
                return false;
            }
            // Applied in command-line order: a later option overwrites the same field, except the
            // filter flags, which accumulate.
            if (!ApplyOption(option.id, value, options, error)) return false;
            break;
        }
        if (!found) {
            error->Set("unknown option '%s'", arg);
            return false;
        }
    }
    // Combinations are checked only after every argument has been seen, so the order of options
    // does not affect which combinations are accepted.
    return CheckCombination(options, error);
}

}  // namespace z3az::cli
