#include "pipeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "decode.h"
#include "format_names.h"
#include "jobs.h"
#include "parallel_convert.h"
#include "quantize.h"
#include "result_names.h"
#include "z3az/convert.h"
#include "z3az/data_buffer.h"
#include "z3az/image.h"
#include "z3az/pixel_formats.h"
#include "z3az/z3az.h"

namespace z3az::cli {
namespace {

constexpr uint32_t MaxLevels = 32;
constexpr uint32_t CubeFaces = 6;

// Messages and progress on standard error, whole lines from any thread (the
// lines go through jobs.h, which keeps the progress line clean).
class Reporter {
public:
    void Configure(bool quiet) {
        quiet_ = quiet;
        progress_ = !quiet && isatty(2);
    }
    bool ShowsProgress() const { return progress_; }
    void Error(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        Line("z3az: ", format, args);
        va_end(args);
    }
    // The hint that follows a message about the command line.
    void UsageHint() { PrintLine("Try 'z3az --help' for more information."); }
    void Warning(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (quiet_) return;
        va_list args;
        va_start(args, format);
        Line("z3az: warning: ", format, args);
        va_end(args);
    }
    // A line of progress, rewritten in place, only when standard error is a
    // terminal (and not while a batch shows its count of files).
    void Status(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!progress_) return;
        char text[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        ShowStatus(text);
    }
    void ClearProgress() { ClearStatus(); }

private:
    static void Line(const char* prefix, const char* format, va_list args) {
        char text[1024];
        std::vsnprintf(text, sizeof text, format, args);
        PrintLine("%s%s", prefix, text);
    }
    bool quiet_ = false;
    bool progress_ = false;
};

Reporter reporter;

const char* Described(HRESULT result, char (&buffer)[64]) { return DescribeResult(result, buffer, sizeof buffer); }

const char* NameOf(uint32_t format) {
    const char* name = FormatNameOf(format);
    return name ? name : "?";
}

const char* Shown(const char* path) { return std::strcmp(path, "-") == 0 ? "standard input" : path; }

uint32_t FullChainLength(uint32_t width, uint32_t height, uint32_t depth) {
    uint32_t largest = width > height ? width : height;
    if (depth > largest) largest = depth;
    uint32_t levels = 1;
    while (largest > 1) {
        largest /= 2;
        ++levels;
    }
    return levels;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

// Writes bytes the tool assembled itself to the output: standard output, or
// a file that is removed again when it cannot be written completely.
bool WriteOutput(const char* path, const uint8_t* data, size_t size) {
    if (std::strcmp(path, "-") == 0) {
        if (!WriteAll(1, data, size)) {
            reporter.Error("writing standard output: %s", std::strerror(errno));
            return false;
        }
        return true;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        reporter.Error("cannot create %s: %s", path, std::strerror(errno));
        return false;
    }
    bool ok = WriteAll(fd, data, size);
    const int writeErrno = errno;
    if (close(fd) != 0) ok = false;
    if (!ok) {
        reporter.Error("writing %s: %s", path, std::strerror(writeErrno ? writeErrno : EIO));
        unlink(path);
    }
    return ok;
}


// True for success; otherwise says why the save failed.
bool Reported(HRESULT result, const char* output, uint32_t fileType, uint32_t format) {
    if (SUCCEEDED(result)) return true;
    char text[64];
    const char* reason = "";
    char because[160] = "";
    if (result == D3DERR_INVALIDCALL) {
        if (fileType == ImageFilePpm) {
            reason = ": the library does not write ppm files";
        } else {
            std::snprintf(because, sizeof because, ": %s files cannot hold %s images (convert with --format)",
                          ExtensionOf(fileType), NameOf(format));
            reason = because;
        }
    }
    reporter.Error("saving %s as %s failed with %s%s", Shown(output), ExtensionOf(fileType), Described(result, text),
                   reason);
    return false;
}

// Saves a chain (one picture, or a whole texture for DDS) through the
// library. When the save fails the output is removed, so that a failure
// leaves no partly written file behind; a file that was there before stays
// only when the save was refused before it could be touched (an invalid
// call, or a file that cannot be created).
bool SaveChain(const ImageChainDesc& chain, uint32_t fileType, const char* output) {
    const uint32_t format = chain.images[0].format;
    if (std::strcmp(output, "-") != 0) {
        const bool existed = access(output, F_OK) == 0;
        const HRESULT result = SaveImageChain(output, fileType, FileA, chain);
        const bool untouched = result == D3DERR_INVALIDCALL || result == IMAGEERR_CANNOTCREATEFILE;
        if (FAILED(result) && (!existed || !untouched)) unlink(output);
        return Reported(result, output, fileType, format);
    }
    IDataBuffer* buffer = nullptr;
    const HRESULT result = SaveImageChain(&buffer, fileType, Memory, chain);
    if (!Reported(result, output, fileType, format)) {
        if (buffer) buffer->Release();
        return false;
    }
    const bool ok = WriteOutput("-", static_cast<const uint8_t*>(buffer->GetPointer()), buffer->GetSize());
    buffer->Release();
    return ok;
}

bool LoadPalette(const char* path, Bytes* palette) {
    Message error;
    if (!ReadWholeFile(path, palette, &error)) {
        reporter.Error("palette: %s", error.text);
        return false;
    }
    if (palette->size() != 1024) {
        reporter.Error("palette %s holds %zu bytes; a palette is 256 entries of red, green, blue and flags "
                       "(1024 bytes)",
                       path, palette->size());
        return false;
    }
    return true;
}

// One input as the tool holds it: an image the library loaded, or raw pixels
// the tool laid out itself. `chain` describes either.
struct Input {
    Image* image = nullptr;
    Picture raw;
    ImageDesc rawDesc;
    ImageChainDesc chain;
    uint64_t fileBytes = 0;

    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() { FreeImage(image); }
};

// Loads a file of any type the library reads, recognised by its content;
// standard input is read into memory first. On failure the message names the
// file and the reason.
bool LoadImageInput(const char* path, uint64_t maxPixels, Input* input, Message* failure = nullptr) {
    char reason[400] = "";
    LoadOptions load;
    load.maxPixels = maxPixels;
    load.message = reason;
    load.messageSize = sizeof reason;
    HRESULT result;
    if (std::strcmp(path, "-") == 0) {
        Bytes data;
        Message error;
        if (!ReadWholeFile(path, &data, &error)) {
            reporter.Error("%s", error.text);
            if (failure) *failure = error;
            return false;
        }
        input->fileBytes = data.size();
        result = LoadImageFromMemory(data.data(), data.size(), &load, &input->image);
    } else {
        struct stat info;
        if (stat(path, &info) == 0) input->fileBytes = uint64_t(info.st_size);
        result = LoadImageFromFile(path, &load, &input->image);
    }
    if (FAILED(result)) {
        char text[64];
        reporter.Error("%s: %s", Shown(path), reason[0] ? reason : Described(result, text));
        if (failure) failure->Set("%s", reason[0] ? reason : Described(result, text));
        return false;
    }
    input->chain = input->image->chain;
    return true;
}

bool LoadInput(const char* path, const Options& options, const Bytes* palette, Input* input) {
    if (!options.haveRaw) return LoadImageInput(path, options.maxPixels, input);
    Message error;
    Bytes data;
    if (!ReadWholeFile(path, &data, &error)) {
        reporter.Error("%s", error.text);
        return false;
    }
    SliceLayout layout;
    LayoutOf(options.raw.format, options.raw.width, options.raw.height, &layout);
    const uint64_t pitch = options.pitch ? options.pitch : layout.rowBytes;
    const uint64_t expected = pitch * layout.rows * options.raw.depth;
    const size_t size = data.size();
    Picture& picture = input->raw;
    if (!DecodeRaw(static_cast<Bytes&&>(data), options.raw, options.pitch, palette, &picture, &error)) {
        reporter.Error("%s: %s", Shown(path), error.text);
        return false;
    }
    if (size > expected) {
        reporter.Warning("%s: %llu bytes after the %llu of the image are not read", Shown(path),
                         (unsigned long long)(size - expected), (unsigned long long)expected);
    }
    ImageDesc& desc = input->rawDesc;
    desc.format = picture.format;
    desc.width = picture.width;
    desc.height = picture.height;
    desc.depth = picture.depth;
    desc.rowPitch = picture.rowPitch;
    desc.slicePitch = picture.slicePitch;
    desc.bits = picture.first();
    // A paletted picture without a palette reads every entry as opaque white.
    if (IsPaletteFormat(picture.format)) {
        if (!picture.hasPalette) {
            reporter.Warning("%s: %s input without --palette: every entry reads as opaque white", Shown(path),
                             NameOf(picture.format));
            for (PALETTEENTRY& entry : picture.palette) entry = {255, 255, 255, 255};
        }
        desc.palette = picture.palette;
    }
    input->chain.images = &desc;
    input->chain.levels = 1;
    input->chain.faces = 1;
    return true;
}

// Picks one picture of a loaded chain (for a file type that holds one, or
// when --level or --face ask for it), or the whole chain.
bool SelectPictures(const Input& input, const Options& options, bool wholeChain, uint32_t face, const char* what,
                    ImageChainDesc* selected) {
    const ImageChainDesc& chain = input.chain;
    const bool pick = !wholeChain || options.haveLevel || options.haveFace || options.allFaces;
    if (!pick) {
        *selected = chain;
        return true;
    }
    const uint32_t level = options.haveLevel ? options.level : 0;
    if (options.haveFace) face = options.face;
    if (level >= chain.levels) {
        reporter.Error("%s has %u mipmap level%s; there is no level %u", what, chain.levels,
                       chain.levels == 1 ? "" : "s", level);
        return false;
    }
    if (face >= chain.faces) {
        reporter.Error("%s is not a cube map: it has no face %s", what, FaceNames[face]);
        return false;
    }
    if (!options.haveLevel && !options.haveFace && !options.allFaces && (chain.levels > 1 || chain.faces > 1)) {
        reporter.Warning("%s holds %u level%s%s; saving level 0%s (choose with --level%s)", what, chain.levels,
                         chain.levels == 1 ? "" : "s", chain.faces > 1 ? " of 6 cube faces" : "",
                         chain.faces > 1 ? " of face +X" : "", chain.faces > 1 ? " and --face" : "");
    }
    selected->images = &chain.images[face * chain.levels + level];
    selected->levels = 1;
    selected->faces = 1;
    return true;
}

// What every face of an output becomes.
struct Plan {
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 1;
    uint32_t levels = 1;
    // The entries a P8 or A8P8 output is matched to, when they are not the
    // source's own.
    bool havePalette = false;
    PALETTEENTRY palette[256] = {};
};

// The --palette file when it gives a palette output its entries (rather than
// raw P8 or A8P8 input its own); set once before any work starts.
const Bytes* outputPalette = nullptr;

// The pictures of one output and the images the conversions made for them.
struct Output {
    ImageChainDesc chain;
    ImageDesc assembled[MaxLevels * CubeFaces];
    std::vector<OwnedChain> owned;  // the pictures the conversions made

    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
};

// The plan for a source: the options' format and size, or the source's; the
// chain length asked for, or for a DDS output the source's own.
int MakePlan(const ImageChainDesc& source, const Options& options, const char* what, Plan* plan) {
    const ImageDesc& top = source.images[0];
    plan->format = options.haveFormat ? options.format : top.format;
    plan->width = options.haveSize ? options.width : top.width;
    plan->height = options.haveSize ? options.height : top.height;
    plan->depth = options.haveSize && options.depth ? options.depth : top.depth;
    if (plan->depth > 1 && options.fileType != ImageFileDds) {
        reporter.Error("%s is a volume of %u slices; only DDS files store volumes (or give --size WxHx1)", what,
                       plan->depth);
        reporter.UsageHint();
        return ExitUsage;
    }
    const uint32_t full = FullChainLength(plan->width, plan->height, plan->depth);
    if (options.mipAll) {
        plan->levels = full;
    } else if (options.mipLevels) {
        if (options.mipLevels > full) {
            reporter.Error("a %ux%ux%u image has at most %u mipmap levels, not %u", plan->width, plan->height,
                           plan->depth, full, options.mipLevels);
            return ExitFailure;
        }
        plan->levels = options.mipLevels;
    } else if (source.levels > 1) {
        // A texture keeps its chain: all of it, or as many levels as the new
        // size has when it is resized.
        const bool wasFull = source.levels == FullChainLength(top.width, top.height, top.depth);
        plan->levels = wasFull ? full : (source.levels < full ? source.levels : full);
    }
    return ExitOk;
}

// The entries a P8 or A8P8 output is matched to: the --palette file when it
// is the output's, the source's own when it has one, or else a palette made
// for the pictures (every face, at the output's size) with libimagequant.
// The library then picks each pixel's entry by its own rules.
int ChoosePalette(const ImageChainDesc* sources, uint32_t count, const Options& options, const char* what,
                  Plan* plan) {
    if (!IsPaletteFormat(plan->format)) return ExitOk;
    if (outputPalette) {
        std::memcpy(plan->palette, outputPalette->data(), sizeof plan->palette);
        plan->havePalette = true;
        return ExitOk;
    }
    if (sources[0].images[0].palette) return ExitOk;
    // The pixels the palette is for: the sources at the output's size, in
    // the output's encoding, before any dithering.
    std::vector<OwnedChain> truecolour(count);
    std::vector<ImageDesc> pictures;
    for (uint32_t i = 0; i < count; ++i) {
        ConvertDesc desc;
        desc.format = D3DFMT_A8R8G8B8;
        desc.width = plan->width;
        desc.height = plan->height;
        desc.depth = plan->depth;
        desc.filter = options.FilterWord() & ~uint32_t(FilterDither | FilterDiffuse);
        desc.colorKey = options.haveColorKey ? options.colorKey : 0;
        const HRESULT result = ConvertChainInParallel(sources[i], desc, &truecolour[i]);
        if (FAILED(result)) {
            char text[64];
            reporter.Error("%s: reading the pixels for a palette failed with %s", what, Described(result, text));
            return ExitFailure;
        }
        const ImageChainDesc& made = truecolour[i].chain();
        for (uint32_t face = 0; face < made.faces; ++face) pictures.push_back(made.images[face * made.levels]);
    }
    Message error;
    // A P8 picture keeps its alpha in the palette of a DDS file and in the
    // colours a TGA file expands it to; BMP palettes hold none, and the other
    // types store the colours alone: for those the entries are spent on
    // colour. A8P8 keeps alpha beside the index.
    const bool alpha =
        plan->format == D3DFMT_P8 && (options.fileType == ImageFileDds || options.fileType == ImageFileTga);
    if (!MakePalette(pictures.data(), pictures.size(), alpha, plan->palette, &error)) {
        reporter.Error("%s: %s", what, error.text);
        return ExitFailure;
    }
    plan->havePalette = true;
    return ExitOk;
}

// Makes the pictures of the plan from the source. A source already in the
// plan's format, size and chain length is saved as it is; a texture whose
// chain is kept has each of its levels converted; otherwise level 0 is
// converted and the smaller levels are made from it.
bool Process(const ImageChainDesc& source, const Options& options, const Plan& plan, const char* what,
             Output* output) {
    const ImageDesc& top = source.images[0];
    const bool resized = plan.width != top.width || plan.height != top.height || plan.depth != top.depth;
    const bool convert = plan.format != top.format || resized || options.haveColorKey || options.flags != 0;
    const bool newChain = options.mipAll || options.mipLevels || resized || plan.levels != source.levels;
    char text[64];
    if (!convert && !newChain) {
        output->chain = source;
        return true;
    }
    ConvertDesc desc;
    desc.format = plan.format;
    desc.filter = convert ? options.FilterWord() : 0;
    desc.colorKey = options.haveColorKey ? options.colorKey : 0;
    desc.palette = plan.havePalette ? plan.palette : nullptr;
    if (newChain) {
        desc.width = plan.width;
        desc.height = plan.height;
        desc.depth = plan.depth;
        desc.levels = plan.levels;
        if (plan.levels > 1) reporter.Status("making %u mipmap levels", plan.levels);
        output->owned.emplace_back();
        const HRESULT result = ConvertChainInParallel(source, desc, &output->owned.back());
        reporter.ClearProgress();
        if (FAILED(result)) {
            reporter.Error("%s: converting %s %ux%ux%u to %s %ux%ux%u with %u level%s failed with %s", what,
                           NameOf(top.format), top.width, top.height, top.depth, NameOf(plan.format), plan.width,
                           plan.height, plan.depth, plan.levels, plan.levels == 1 ? "" : "s",
                           Described(result, text));
            return false;
        }
        output->chain = output->owned.back().chain();
        return true;
    }
    // Every level of every face converted on its own, at its own size.
    for (uint32_t level = 0; level < source.levels; ++level) {
        ImageDesc faces[CubeFaces];
        for (uint32_t face = 0; face < source.faces; ++face) faces[face] = source.images[face * source.levels + level];
        ImageChainDesc one;
        one.images = faces;
        one.faces = source.faces;
        OwnedChain made;
        const HRESULT result = ConvertChainInParallel(one, desc, &made);
        if (FAILED(result)) {
            reporter.Error("%s: converting level %u from %s to %s failed with %s", what, level, NameOf(top.format),
                           NameOf(plan.format), Described(result, text));
            return false;
        }
        output->owned.push_back(std::move(made));
        for (uint32_t face = 0; face < source.faces; ++face) {
            output->assembled[face * source.levels + level] = output->owned.back().chain().images[face];
        }
    }
    output->chain.images = output->assembled;
    output->chain.levels = source.levels;
    output->chain.faces = source.faces;
    return true;
}

// The part of a picture a rectangle picks, as the library's surface save
// takes it: from the 4x4 block (or the pixel pair) that holds its top left
// corner to its bottom right corner.
ImageDesc PartOf(const ImageDesc& picture, const RECT& rect) {
    SliceLayout layout;
    LayoutOf(picture.format, picture.width, picture.height, &layout);
    ImageDesc part = picture;
    part.rowPitch = picture.rowPitch ? picture.rowPitch : uint32_t(layout.rowBytes);
    uint32_t left = uint32_t(rect.left), top = uint32_t(rect.top);
    size_t offset;
    if (IsBlockFormat(picture.format)) {
        left &= ~3u;
        top &= ~3u;
        const size_t blockBytes = picture.format == D3DFMT_DXT1 ? 8 : 16;
        offset = size_t(top / 4) * part.rowPitch + size_t(left / 4) * blockBytes;
    } else if (IsPairFormat(picture.format)) {
        left &= ~1u;
        offset = size_t(top) * part.rowPitch + size_t(left / 2) * 4;
    } else {
        offset = size_t(top) * part.rowPitch + size_t(left) * size_t(layout.rowBytes / picture.width);
    }
    part.bits = static_cast<const uint8_t*>(picture.bits) + offset;
    part.width = uint32_t(rect.right) - left;
    part.height = uint32_t(rect.bottom) - top;
    return part;
}

// Saves an output, or the rectangle --rect asks for.
int SaveOutput(const Output& made, const Options& options, const char* output) {
    if (!options.haveRect) return SaveChain(made.chain, options.fileType, output) ? ExitOk : ExitFailure;
    const ImageDesc& picture = made.chain.images[0];
    const RECT rect = {options.rect[0], options.rect[1], options.rect[2], options.rect[3]};
    if (rect.left < 0 || rect.top < 0 || rect.left >= rect.right || rect.top >= rect.bottom ||
        uint32_t(rect.right) > picture.width || uint32_t(rect.bottom) > picture.height || picture.depth != 1) {
        reporter.Error("the rectangle %d,%d,%d,%d is %s the %ux%u%s image", rect.left, rect.top, rect.right,
                       rect.bottom,
                       rect.left >= rect.right || rect.top >= rect.bottom ? "empty or inverted, in" : "not inside",
                       picture.width, picture.height, picture.depth != 1 ? " volume" : "");
        return ExitFailure;
    }
    ImageChainDesc part;
    const ImageDesc desc = PartOf(picture, rect);
    part.images = &desc;
    return SaveChain(part, options.fileType, output) ? ExitOk : ExitFailure;
}

// "DIR/sky.png" becomes "DIR/sky_px.png" for the face +X.
bool FacePath(const char* output, uint32_t face, char* path, size_t size) {
    const char* slash = std::strrchr(output, '/');
    const char* base = slash ? slash + 1 : output;
    const char* dot = std::strrchr(base, '.');
    const int stem = int(dot && dot != base ? size_t(dot - output) : std::strlen(output));
    const int written = std::snprintf(path, size, "%.*s_%s%s", stem, output, FaceFileSuffixes[face],
                                      dot && dot != base ? dot : "");
    return written > 0 && size_t(written) < size;
}

// Six inputs become the faces of one cube map, each converted to the plan of
// the first.
int ProduceCube(const Options& options, Input* inputs, const char* const* names, const char* output) {
    ImageChainDesc faces[CubeFaces];
    for (uint32_t i = 0; i < CubeFaces; ++i) {
        if (!SelectPictures(inputs[i], options, false, 0, Shown(names[i]), &faces[i])) return ExitFailure;
    }
    const ImageDesc& first = faces[0].images[0];
    Plan plan;
    int status = MakePlan(faces[0], options, Shown(names[0]), &plan);
    if (status == ExitOk) status = ChoosePalette(faces, CubeFaces, options, Shown(names[0]), &plan);
    if (status != ExitOk) return status;
    // Paletted files with palettes of their own (one PNG with a palette per
    // face) make a cube map in colour: a DDS file holds one palette.
    if (!options.haveFormat && IsPaletteFormat(plan.format)) {
        for (uint32_t i = 1; i < CubeFaces; ++i) {
            const ImageDesc& face = faces[i].images[0];
            if (face.format != first.format || !face.palette ||
                std::memcmp(face.palette, first.palette, 256 * sizeof(PALETTEENTRY)) != 0) {
                plan.format = D3DFMT_A8R8G8B8;
            }
        }
    }
    for (uint32_t i = 1; i < CubeFaces; ++i) {
        const ImageDesc& face = faces[i].images[0];
        if (!options.haveSize && (face.width != first.width || face.height != first.height ||
                                  face.depth != first.depth)) {
            reporter.Error("cube faces differ in size: %s is %ux%u, %s is %ux%u (give --size)", Shown(names[0]),
                           first.width, first.height, Shown(names[i]), face.width, face.height);
            return ExitFailure;
        }
        if (IsPaletteFormat(plan.format) && !plan.havePalette &&
            (!face.palette || std::memcmp(face.palette, first.palette, 256 * sizeof(PALETTEENTRY)) != 0)) {
            reporter.Error("cube faces in %s must share one palette", NameOf(plan.format));
            return ExitFailure;
        }
    }
    if (plan.width != plan.height || plan.depth != 1) {
        reporter.Error("cube faces must be square and flat, not %ux%ux%u (give --size)", plan.width, plan.height,
                       plan.depth);
        return ExitFailure;
    }
    std::unique_ptr<Output[]> made(new (std::nothrow) Output[CubeFaces]);
    std::unique_ptr<Output> cube(new (std::nothrow) Output);
    if (!made || !cube) {
        reporter.Error("out of memory");
        return ExitFailure;
    }
    // The faces are made at once, each on the threads the others leave.
    const int32_t failed = ParallelFor(CubeFaces, [&](size_t i) -> int32_t {
        return Process(faces[i], options, plan, Shown(names[i]), &made[i]) ? 0 : -1;
    });
    if (failed) return ExitFailure;
    for (uint32_t i = 0; i < CubeFaces; ++i) {
        if (made[i].chain.images[0].format != plan.format) {
            reporter.Error("%s: the face is %s, not %s", Shown(names[i]), NameOf(made[i].chain.images[0].format),
                           NameOf(plan.format));
            return ExitFailure;
        }
        for (uint32_t level = 0; level < plan.levels; ++level) {
            cube->assembled[i * plan.levels + level] = made[i].chain.images[level];
        }
    }
    cube->chain.images = cube->assembled;
    cube->chain.levels = plan.levels;
    cube->chain.faces = CubeFaces;
    return SaveOutput(*cube, options, output);
}

// One output from one input: the whole chain for a DDS output, or one
// picture of it (with --face all, one output per face).
int ProduceOne(const Options& options, const Input& input, const char* name, const char* output) {
    const bool wholeChain = options.fileType == ImageFileDds && !options.haveRect;
    const uint32_t faceCount = options.allFaces ? CubeFaces : 1;
    if (options.allFaces && input.chain.faces != CubeFaces) {
        reporter.Error("%s is not a cube map: --face all needs six faces", Shown(name));
        return ExitFailure;
    }
    int status = ExitOk;
    for (uint32_t face = 0; face < faceCount; ++face) {
        char path[4096];
        const char* target = output;
        if (options.allFaces) {
            if (!FacePath(output, face, path, sizeof path)) {
                reporter.Error("%s: the output name is too long", output);
                return ExitFailure;
            }
            target = path;
        }
        ImageChainDesc source;
        if (!SelectPictures(input, options, wholeChain, face, Shown(name), &source)) return ExitFailure;
        Plan plan;
        int planned = MakePlan(source, options, Shown(name), &plan);
        if (planned == ExitOk) planned = ChoosePalette(&source, 1, options, Shown(name), &plan);
        if (planned != ExitOk) return planned;
        std::unique_ptr<Output> made(new (std::nothrow) Output);
        if (!made) {
            reporter.Error("out of memory");
            return ExitFailure;
        }
        if (!Process(source, options, plan, Shown(name), made.get())) return ExitFailure;
        const int one = SaveOutput(*made, options, target);
        if (one > status) status = one;
    }
    return status;
}

// One output from one input (or six for a cube map). Returns the exit status.
int ProduceOutput(const Options& options, const char* const* names, int inputCount, const char* output,
                  const Bytes* palette) {
    std::unique_ptr<Input[]> inputs(new (std::nothrow) Input[size_t(inputCount)]);
    if (!inputs) {
        reporter.Error("out of memory");
        return ExitFailure;
    }
    // The six faces of a cube map are read at once.
    const int32_t failed = ParallelFor(size_t(inputCount), [&](size_t i) -> int32_t {
        return LoadInput(names[i], options, palette, &inputs[i]) ? 0 : -1;
    });
    if (failed) return ExitFailure;
    if (options.cube) return ProduceCube(options, inputs.get(), names, output);
    return ProduceOne(options, inputs[0], names[0], output);
}

// DIR/NAME.EXT for an input path: its base name with the type's extension.
bool OutputPathFor(const char* directory, const char* input, uint32_t fileType, char* path, size_t size) {
    const char* slash = std::strrchr(input, '/');
    const char* base = slash ? slash + 1 : input;
    const char* dot = std::strrchr(base, '.');
    const int stem = int(dot && dot != base ? size_t(dot - base) : std::strlen(base));
    const int written = std::snprintf(path, size, "%s/%.*s.%s", directory, stem, base, ExtensionOf(fileType));
    return written > 0 && size_t(written) < size;
}

// ---------------------------------------------------------------------------
// z3az info
// ---------------------------------------------------------------------------

const char* TypeName(uint32_t fileType) {
    switch (fileType) {
        case ImageFileBmp: return "BMP";
        case ImageFileJpg: return "JPEG";
        case ImageFileTga: return "TGA";
        case ImageFilePng: return "PNG";
        case ImageFileDds: return "DDS";
        case ImageFilePpm: return "PPM";
        case ImageFileDib: return "DIB";
        case ImageFileHdr: return "Radiance HDR";
        case ImageFilePfm: return "PFM";
        default: return "?";
    }
}

uint32_t BitsPerPixel(uint32_t format) {
    if (IsBlockFormat(format)) return format == D3DFMT_DXT1 ? 4 : 8;
    PixelFormatDescription description;
    return SUCCEEDED(DescribePixelFormat(format, &description)) ? description.bitsPerPixel : 0;
}

uint64_t PixelBytes(const ImageChainDesc& chain) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < chain.levels * chain.faces; ++i) {
        const ImageDesc& picture = chain.images[i];
        SliceLayout layout;
        if (LayoutOf(picture.format, picture.width, picture.height, &layout))
            total += layout.rowBytes * layout.rows * picture.depth;
    }
    return total;
}

struct FlagName {
    uint32_t bit;
    const char* name;
};

// The names of the DDS header's flag words, as the file format documents them.
const FlagName DdsFlagNames[] = {
    {0x1, "CAPS"}, {0x2, "HEIGHT"}, {0x4, "WIDTH"}, {0x8, "PITCH"}, {0x1000, "PIXELFORMAT"},
    {0x20000, "MIPMAPCOUNT"}, {0x80000, "LINEARSIZE"}, {0x800000, "DEPTH"},
};
const FlagName DdsCapsNames[] = {{0x8, "COMPLEX"}, {0x1000, "TEXTURE"}, {0x400000, "MIPMAP"}};
const FlagName DdsCaps2Names[] = {
    {0x200, "CUBEMAP"}, {0x400, "+X"}, {0x800, "-X"}, {0x1000, "+Y"}, {0x2000, "-Y"},
    {0x4000, "+Z"}, {0x8000, "-Z"}, {0x200000, "VOLUME"},
};

template <size_t N>
void PrintFlags(const char* label, uint32_t value, const FlagName (&names)[N]) {
    std::printf("  %-12s", label);
    uint32_t rest = value;
    for (const FlagName& flag : names) {
        if (value & flag.bit) {
            std::printf(" %s", flag.name);
            rest &= ~flag.bit;
        }
    }
    if (rest) std::printf(" 0x%X", rest);
    std::printf(" (0x%08X)\n", value);
}

void PrintJsonString(const char* text) {
    std::putchar('"');
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == '"' || *p == '\\') std::printf("\\%c", *p);
        else if (*p < 0x20) std::printf("\\u%04x", *p);
        else std::putchar(*p);
    }
    std::putchar('"');
}

void PrintInfo(const char* name, const Input& input) {
    const Image& image = *input.image;
    const ImageDesc& top = image.chain.images[0];
    std::printf("%s\n", Shown(name));
    std::printf("  %-12s %s\n", "type:", TypeName(image.fileType));
    std::printf("  %-12s %s, %u bits per pixel\n", "format:", NameOf(top.format), BitsPerPixel(top.format));
    if (top.depth > 1) std::printf("  %-12s %u x %u x %u (volume)\n", "size:", top.width, top.height, top.depth);
    else std::printf("  %-12s %u x %u\n", "size:", top.width, top.height);
    std::printf("  %-12s %u\n", "levels:", image.chain.levels);
    std::printf("  %-12s %u%s\n", "faces:", image.chain.faces, image.chain.faces == CubeFaces ? " (cube map)" : "");
    std::printf("  %-12s %s\n", "palette:", top.palette ? "yes" : "no");
    std::printf("  %-12s %s\n", "sRGB:", image.srgb ? "yes" : "no");
    if (image.fileType == ImageFileDds) {
        PrintFlags("DDS flags:", image.ddsFlags, DdsFlagNames);
        PrintFlags("DDS caps:", image.ddsCaps, DdsCapsNames);
        PrintFlags("DDS caps2:", image.ddsCaps2, DdsCaps2Names);
    }
    std::printf("  %-12s %llu\n", "file bytes:", (unsigned long long)input.fileBytes);
    std::printf("  %-12s %llu\n", "pixel bytes:", (unsigned long long)PixelBytes(image.chain));
}

void PrintInfoJson(const char* name, const Input& input) {
    const Image& image = *input.image;
    const ImageDesc& top = image.chain.images[0];
    std::printf("{\"file\": ");
    PrintJsonString(name);
    std::printf(", \"type\": \"%s\", \"format\": \"%s\", \"bitsPerPixel\": %u, \"width\": %u, \"height\": %u, "
                "\"depth\": %u, \"levels\": %u, \"faces\": %u, \"palette\": %s, \"srgb\": %s",
                TypeName(image.fileType), NameOf(top.format), BitsPerPixel(top.format), top.width, top.height,
                top.depth, image.chain.levels, image.chain.faces, top.palette ? "true" : "false",
                image.srgb ? "true" : "false");
    if (image.fileType == ImageFileDds) {
        std::printf(", \"ddsFlags\": %u, \"ddsCaps\": %u, \"ddsCaps2\": %u", image.ddsFlags, image.ddsCaps,
                    image.ddsCaps2);
    }
    std::printf(", \"fileBytes\": %llu, \"pixelBytes\": %llu}", (unsigned long long)input.fileBytes,
                (unsigned long long)PixelBytes(image.chain));
}

}  // namespace

int RunInfo(const Options& options) {
    reporter.Configure(options.quiet);
    int status = ExitOk;
    if (options.json) std::printf("[");
    for (int i = 0; i < options.inputCount; ++i) {
        const char* name = options.positionals[i];
        Input input;
        if (!options.json) {
            if (i > 0) std::printf("\n");
            std::fflush(stdout);
        }
        Message failure;
        if (!LoadImageInput(name, options.maxPixels, &input, &failure)) {
            status = ExitFailure;
            if (!options.json) continue;
            std::printf("%s{\"file\": ", i ? ",\n " : "");
            PrintJsonString(name);
            std::printf(", \"error\": ");
            PrintJsonString(failure.text);
            std::printf("}");
            continue;
        }
        if (options.json) {
            if (i) std::printf(",\n ");
            PrintInfoJson(name, input);
        } else {
            PrintInfo(name, input);
        }
        std::fflush(stdout);
    }
    if (options.json) std::printf("]\n");
    return status;
}

int RunTool(const Options& options) {
    reporter.Configure(options.quiet);
    if (options.info) return RunInfo(options);
    SetJobs(options.jobs ? options.jobs : AvailableProcessors());
    Bytes palette;
    if (options.paletteFile && !LoadPalette(options.paletteFile, &palette)) return ExitFailure;
    const bool paletteIn = options.haveRaw && IsPaletteFormat(options.raw.format);
    const Bytes* paletteUsed = options.paletteFile && paletteIn ? &palette : nullptr;
    outputPalette = options.paletteFile && !paletteIn ? &palette : nullptr;
    if (!options.outDir) {
        return ProduceOutput(options, options.positionals, options.inputCount, options.output, paletteUsed);
    }
    // The files of a batch are made at once; a failure stops only its own
    // file, and every failed input is named again at the end.
    std::vector<int> statuses(size_t(options.inputCount), ExitOk);
    {
        Progress progress(size_t(options.inputCount), reporter.ShowsProgress());
        ParallelFor(size_t(options.inputCount), [&](size_t i) -> int32_t {
            char path[4096];
            if (!OutputPathFor(options.outDir, options.positionals[i], options.fileType, path, sizeof path)) {
                reporter.Error("%s: the output name is too long", options.positionals[i]);
                statuses[i] = ExitFailure;
            } else {
                statuses[i] = ProduceOutput(options, &options.positionals[i], 1, path, paletteUsed);
            }
            progress.Advance();
            return 0;
        });
    }
    int status = ExitOk;
    int failures = 0;
    for (int i = 0; i < options.inputCount; ++i) {
        if (statuses[size_t(i)] > status) status = statuses[size_t(i)];
        if (statuses[size_t(i)] != ExitOk) ++failures;
    }
    if (failures) {
        std::string names;
        for (int i = 0; i < options.inputCount; ++i) {
            if (statuses[size_t(i)] == ExitOk) continue;
            if (!names.empty()) names += ", ";
            names += Shown(options.positionals[i]);
        }
        reporter.Error("%d of %d file%s failed: %s", failures, options.inputCount,
                       options.inputCount == 1 ? "" : "s", names.c_str());
    }
    return status;
}

int ListFormats() {
    static const uint32_t types[] = {ImageFileBmp, ImageFileJpg, ImageFileTga, ImageFilePng, ImageFileDds,
                                     ImageFileDib, ImageFileHdr, ImageFilePfm};
    std::printf("%-24s %4s  %s\n", "FORMAT", "BITS", "STORED AS IT IS IN");
    for (uint32_t i = 0; i < FormatNameCount; ++i) {
        PixelFormatDescription description;
        if (FAILED(DescribePixelFormat(FormatNames[i].format, &description))) continue;
        char stored[64] = "";
        size_t length = 0;
        for (uint32_t type : types) {
            if (FileTypeStoresFormat(type, description.format)) {
                length += size_t(std::snprintf(stored + length, sizeof stored - length, "%s%s",
                                               length ? " " : "", ExtensionOf(type)));
            }
        }
        std::printf("%-24s %4u  %s\n", FormatNames[i].name, description.bitsPerPixel, length ? stored : "-");
    }
    return ExitOk;
}

}  // namespace z3az::cli
