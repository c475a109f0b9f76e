// The z3az Python module: numpy arrays and file bytes in and out of the
// plain-memory API (z3az/image.h). It only maps between numpy's view of
// memory and the library's picture descriptions; every decode, conversion,
// mip chain and file is the library's own work.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "z3az/d3dformat.h"
#include "z3az/data_buffer.h"
#include "z3az/image.h"

namespace py = pybind11;

namespace {

using z3az::Image;
using z3az::ImageChainDesc;
using z3az::ImageDesc;

// ---------------------------------------------------------------------------
// Result codes and the exception that carries them
// ---------------------------------------------------------------------------

PyObject* ErrorType = nullptr;

// Falls back to a fixed text, so every error message and every .name attribute has some name even
// for codes the library does not know.
const char* ResultName(HRESULT result) {
    const char* name = z3az::ResultCodeName(result);
    return name ? name : "unknown result";
}

// Raises z3az.Error for a failed call: the message says what was done and
// why it failed, .code holds the result code (as an unsigned 32-bit value)
// and .name its name.
[[noreturn]] void RaiseResult(HRESULT result, const std::string& what, const char* reason = nullptr) {
    // The message reads "<what> failed: <reason> (<name>, 0x<code>)", with the reason left out
    // when null or empty; for example "loading 12 bytes failed: (IMAGEERR_INVALIDDATA,
    // 0x88760B5A)" when the load gave no reason.
    const char* name = ResultName(result);
    char code[32];
    std::snprintf(code, sizeof code, "0x%08X", unsigned(result));
    std::string message = what + " failed: ";
    if (reason && *reason) message += std::string(reason) + " ";
    message += "(" + std::string(name) + ", " + code + ")";
    // Calling the exception class builds an instance, and reinterpret_steal takes over the new
    // reference; when construction itself fails, Python's error is already set and is passed on
    // unchanged.
    py::object error = py::reinterpret_steal<py::object>(
        PyObject_CallFunction(ErrorType, "s", message.c_str()));
    if (!error) throw py::error_already_set();
    // Cast to unsigned, so codes with the top bit set show as positive numbers, matching the
    // hexadecimal text of the message.
    error.attr("code") = py::int_(uint32_t(result));
    error.attr("name") = py::str(name);
    // Setting the instance as the current error and throwing error_already_set lets pybind11 hand
    // this exact object, with its code and name attributes, back to the Python caller.
    PyErr_SetObject(ErrorType, error.ptr());
    throw py::error_already_set();
}

// ---------------------------------------------------------------------------
// Names of file types and filters
// ---------------------------------------------------------------------------

struct Named {
    const char* name;
    uint32_t value;
};

// The first entry found for a value names it in FileTypeName, so ImageFileJpg is reported as
// "jpg", never "jpeg".
const Named FileTypes[] = {
    {"bmp", z3az::ImageFileBmp}, {"jpg", z3az::ImageFileJpg}, {"jpeg", z3az::ImageFileJpg},
    {"tga", z3az::ImageFileTga}, {"png", z3az::ImageFilePng}, {"dds", z3az::ImageFileDds},
    {"ppm", z3az::ImageFilePpm}, {"dib", z3az::ImageFileDib}, {"hdr", z3az::ImageFileHdr},
    {"pfm", z3az::ImageFilePfm},
};
const char* const FileTypeList = "bmp, dib, jpg (jpeg), tga, png, dds, hdr, pfm";

const Named Filters[] = {
    {"none", z3az::FilterNone},         {"point", z3az::FilterPoint}, {"linear", z3az::FilterLinear},
    {"triangle", z3az::FilterTriangle}, {"box", z3az::FilterBox},
};

// ASCII letters only; every other byte, including those of UTF-8 text, passes through unchanged.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return text;
}

uint32_t FileTypeOf(const std::string& name) {
    // One leading dot is dropped and case is ignored, so ".PNG" selects png; an empty name reads
    // its terminating NUL as the first character, keeps an empty key and ends in the ValueError.
    const std::string key = Lower(name[0] == '.' ? name.substr(1) : name);
    for (const Named& entry : FileTypes) {
        if (key == entry.name) return entry.value;
    }
    throw py::value_error("unknown file type '" + name + "': expected one of " + FileTypeList);
}

// Gives "unknown" for any value outside the table, for example a fileType the table does not list.
const char* FileTypeName(uint32_t type) {
    for (const Named& entry : FileTypes) {
        if (entry.value == type) return entry.name;
    }
    return "unknown";
}

// The filter word: the kind by name (None: copy when nothing changes,
// otherwise as "none") and the flags.
uint32_t FilterWord(const py::object& filter, bool dither, bool diffuse, bool clamp) {
    // With filter None and no flags the word stays 0, which the library reads as "copy the picture
    // unchanged when format and size already match".
    uint32_t word = 0;
    if (!filter.is_none()) {
        if (!py::isinstance<py::str>(filter))
            throw py::type_error("filter must be a str (none, point, linear, triangle, box) or None");
        const std::string name = Lower(filter.cast<std::string>());
        bool found = false;
        // Names in Filters are distinct, so at most one entry matches; the error below quotes the
        // name as given, not lowered.
        for (const Named& entry : Filters) {
            if (name == entry.name) {
                word = entry.value;
                found = true;
            }
        }
        if (!found)
            throw py::value_error("unknown filter '" + filter.cast<std::string>() +
                                  "': expected none, point, linear, triangle or box");
    }
    if (dither) word |= z3az::FilterDither;
    if (diffuse) word |= z3az::FilterDiffuse;
    // clamp=True sets all three axes at once; there is no per-axis choice.
    if (clamp) word |= z3az::FilterClampU | z3az::FilterClampV | z3az::FilterClampW;
    return word;
}

// ---------------------------------------------------------------------------
// How numpy sees each format
// ---------------------------------------------------------------------------

// The array of one format: element type ('u' unsigned, 'i' signed, 'f'
// float) and size, and channels per pixel (0: one value per pixel, an
// H x W array). reversed: the format keeps its colour channels in B, G, R
// order in memory, while arrays hold them in R, G, B (A) order.
struct Layout {
    // One row per format; channels 0 means each pixel is a single value (a packed word such as
    // R5G6B5's uint16), so its array is H x W.
    uint32_t format;
    char kind;
    uint8_t itemSize;
    uint8_t channels;
    bool reversed;
};

// Only R8G8B8, A8R8G8B8, X8R8G8B8 and PrivateFormatR16G16B16 are marked reversed; every other
// format's memory order already matches array order.
const Layout Layouts[] = {
    {D3DFMT_R8G8B8, 'u', 1, 3, true},
    {D3DFMT_A8R8G8B8, 'u', 1, 4, true},
    {D3DFMT_X8R8G8B8, 'u', 1, 4, true},
    {D3DFMT_A8B8G8R8, 'u', 1, 4, false},
    {D3DFMT_X8B8G8R8, 'u', 1, 4, false},
    {D3DFMT_R5G6B5, 'u', 2, 0, false},
    {D3DFMT_X1R5G5B5, 'u', 2, 0, false},
    {D3DFMT_A1R5G5B5, 'u', 2, 0, false},
    {D3DFMT_A4R4G4B4, 'u', 2, 0, false},
    {D3DFMT_X4R4G4B4, 'u', 2, 0, false},
    {D3DFMT_A8R3G3B2, 'u', 2, 0, false},
    {D3DFMT_R3G3B2, 'u', 1, 0, false},
    {D3DFMT_A8, 'u', 1, 0, false},
    {D3DFMT_P8, 'u', 1, 0, false},
    {D3DFMT_A8P8, 'u', 1, 2, false},  // index, alpha
    {D3DFMT_L8, 'u', 1, 0, false},
    {D3DFMT_A4L4, 'u', 1, 0, false},
    {D3DFMT_A8L8, 'u', 1, 2, false},  // luminance, alpha
    {D3DFMT_L16, 'u', 2, 0, false},
    {D3DFMT_G16R16, 'u', 2, 2, false},
    {D3DFMT_A16B16G16R16, 'u', 2, 4, false},
    {D3DFMT_A2B10G10R10, 'u', 4, 0, false},
    {D3DFMT_A2R10G10B10, 'u', 4, 0, false},
    {D3DFMT_V8U8, 'i', 1, 2, false},
    {D3DFMT_CxV8U8, 'i', 1, 2, false},
    {D3DFMT_Q8W8V8U8, 'i', 1, 4, false},
    {D3DFMT_V16U16, 'i', 2, 2, false},
    {D3DFMT_Q16W16V16U16, 'i', 2, 4, false},
    {D3DFMT_L6V5U5, 'u', 2, 0, false},
    {D3DFMT_X8L8V8U8, 'u', 4, 0, false},
    {D3DFMT_A2W10V10U10, 'u', 4, 0, false},
    {D3DFMT_D16_LOCKABLE, 'u', 2, 0, false},
    {D3DFMT_D16, 'u', 2, 0, false},
    {D3DFMT_D15S1, 'u', 2, 0, false},
    {D3DFMT_D32, 'u', 4, 0, false},
    {D3DFMT_D24S8, 'u', 4, 0, false},
    {D3DFMT_D24X8, 'u', 4, 0, false},
    {D3DFMT_D24X4S4, 'u', 4, 0, false},
    {D3DFMT_D24FS8, 'u', 4, 0, false},
    {D3DFMT_D32F_LOCKABLE, 'f', 4, 0, false},
    {D3DFMT_R16F, 'f', 2, 0, false},
    {D3DFMT_G16R16F, 'f', 2, 2, false},
    {D3DFMT_A16B16G16R16F, 'f', 2, 4, false},
    {D3DFMT_R32F, 'f', 4, 0, false},
    {D3DFMT_G32R32F, 'f', 4, 2, false},
    {D3DFMT_A32B32G32R32F, 'f', 4, 4, false},
    {z3az::PrivateFormatA16L16, 'u', 2, 2, false},  // luminance, alpha
    {z3az::PrivateFormatR16G16B16, 'u', 2, 3, true},
};

// The format an array holds when the call does not name one, by element
// type and channels (0: an H x W array).
const Layout* LayoutOf(uint32_t format) {
    // Linear search; null for any format not in Layouts, which includes every block and pair
    // format.
    for (const Layout& layout : Layouts) {
        if (layout.format == format) return &layout;
    }
    return nullptr;
}

// Picks a format only for the listed element type and channel combinations; for example, uint32
// arrays, and float or signed arrays with 3 channels, get 0 and must name their format.
uint32_t DefaultFormat(char kind, size_t itemSize, size_t channels) {
    struct Default {
        char kind;
        uint8_t itemSize;
        uint8_t channels;
        uint32_t format;
    };
    static const Default defaults[] = {
        {'u', 1, 0, D3DFMT_L8},         {'u', 1, 2, D3DFMT_A8L8},
        {'u', 1, 3, D3DFMT_R8G8B8},     {'u', 1, 4, D3DFMT_A8R8G8B8},
        {'u', 2, 0, D3DFMT_L16},        {'u', 2, 2, D3DFMT_G16R16},
        {'u', 2, 3, z3az::PrivateFormatR16G16B16}, {'u', 2, 4, D3DFMT_A16B16G16R16},
        {'i', 1, 2, D3DFMT_V8U8},       {'i', 1, 4, D3DFMT_Q8W8V8U8},
        {'i', 2, 2, D3DFMT_V16U16},     {'i', 2, 4, D3DFMT_Q16W16V16U16},
        {'f', 2, 0, D3DFMT_R16F},       {'f', 2, 2, D3DFMT_G16R16F},
        {'f', 2, 4, D3DFMT_A16B16G16R16F},
        {'f', 4, 0, D3DFMT_R32F},       {'f', 4, 2, D3DFMT_G32R32F},
        {'f', 4, 4, D3DFMT_A32B32G32R32F},
    };
    for (const Default& entry : defaults) {
        if (entry.kind == kind && entry.itemSize == itemSize && entry.channels == channels) return entry.format;
    }
    return 0;
}

bool IsBlockFormat(uint32_t f) {
    return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5;
}

bool IsPairFormat(uint32_t f) {
    return f == D3DFMT_YUY2 || f == D3DFMT_UYVY || f == D3DFMT_R8G8_B8G8 || f == D3DFMT_G8R8_G8B8;
}

bool IsPaletteFormat(uint32_t f) { return f == D3DFMT_P8 || f == D3DFMT_A8P8; }

// Codes without a catalogue name print as hexadecimal, for example 1234 as "0x000004D2", so
// messages never hold an empty format name.
std::string FormatName(uint32_t format) {
    const char* name = z3az::PixelFormatName(format);
    if (name) return name;
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(format));
    return text;
}

// `argument` names the keyword in error messages. The result is never 0, since 0 from
// PixelFormatFromName raises instead.
uint32_t FormatCode(const py::object& format, const char* argument) {
    if (!py::isinstance<py::str>(format))
        throw py::type_error(std::string(argument) + " must be a format name such as \"A8R8G8B8\" or \"DXT5\"");
    const std::string name = format.cast<std::string>();
    const uint32_t code = z3az::PixelFormatFromName(name.c_str());
    if (!code) throw py::value_error("unknown pixel format '" + name + "' for " + argument);
    return code;
}

// The text is a numpy dtype name, because DtypeOf builds the dtype from it: ('i', 2) gives
// "int16", ('f', 2) "float16" and any other float size "float32".
std::string DtypeName(char kind, size_t itemSize) {
    if (kind == 'f') return itemSize == 2 ? "float16" : "float32";
    return std::string(kind == 'i' ? "int" : "uint") + std::to_string(itemSize * 8);
}

std::string ShapeName(const Layout& layout) {
    return layout.channels ? "H x W x " + std::to_string(layout.channels) : "H x W";
}

// ---------------------------------------------------------------------------
// Images
// ---------------------------------------------------------------------------

struct ImageFree {
    // FreeImage as a deleter lets both unique_ptr and shared_ptr release library images on every
    // path, including exceptions.
    void operator()(Image* image) const { z3az::FreeImage(image); }
};
using ImagePointer = std::unique_ptr<Image, ImageFree>;

// An image the library owns, shared by the Python objects that refer to it.
struct PyImage {
    // Copies of a PyImage share one Image, which is freed when the last holder goes; Source takes
    // a copy too, so the pictures outlive the Python object while the GIL is released.
    std::shared_ptr<Image> image;

    const ImageDesc& Top() const { return image->chain.images[0]; }
    const ImageDesc& Picture(uint32_t level, uint32_t face) const {
        // Pictures are stored face by face: with 4 levels, face 2 level 1 is images[2 * 4 + 1] =
        // images[9].
        return image->chain.images[face * image->chain.levels + level];
    }
};

// Bytes of one row (of pixels, blocks or pairs) and rows of one slice.
void RowLayout(const ImageDesc& picture, size_t* rowBytes, size_t* rows) {
    // A DXT5 picture 7 x 5 has (7 + 3) / 4 = 2 blocks of 16 bytes per row and 2 block rows; a pair
    // format 5 wide has 3 pairs of 4 bytes, 12 bytes; a format without a layout gets 0 bytes per
    // row.
    if (IsBlockFormat(picture.format)) {
        *rowBytes = (size_t(picture.width) + 3) / 4 * (picture.format == D3DFMT_DXT1 ? 8 : 16);
        *rows = (size_t(picture.height) + 3) / 4;
    } else if (IsPairFormat(picture.format)) {
        *rowBytes = (size_t(picture.width) + 1) / 2 * 4;
        *rows = picture.height;
    } else {
        const Layout* layout = LayoutOf(picture.format);
        const size_t perPixel = layout ? layout->itemSize * (layout->channels ? layout->channels : 1) : 0;
        *rowBytes = size_t(picture.width) * perPixel;
        *rows = picture.height;
    }
}

// Copies a picture's rows into packed memory, putting the colour channels
// in array order when the format keeps them reversed (the exchange of the
// first and third channel is its own inverse, so the same copy serves both
// ways).
void CopyRows(const ImageDesc& picture, const Layout* layout, uint8_t* out) {
    // Reads the source through its pitches (0 meaning packed) and writes rows and slices packed
    // back to back, so `out` must hold rowBytes * rows * depth bytes.
    size_t rowBytes, rows;
    RowLayout(picture, &rowBytes, &rows);
    const auto* in = static_cast<const uint8_t*>(picture.bits);
    const size_t rowPitch = picture.rowPitch ? picture.rowPitch : rowBytes;
    const size_t slicePitch = picture.slicePitch ? picture.slicePitch : rowPitch * rows;
    // Swapping happens only with a layout that is marked reversed; raw copies pass no layout and
    // keep the stored bytes.
    const bool swap = layout && layout->reversed;
    const size_t item = swap ? layout->itemSize : 0;
    const size_t pixelBytes = swap ? item * layout->channels : 0;
    for (uint32_t z = 0; z < picture.depth; ++z) {
        for (size_t y = 0; y < rows; ++y) {
            const uint8_t* row = in + z * slicePitch + y * rowPitch;
            if (!swap) {
                std::memcpy(out, row, rowBytes);
            } else if (pixelBytes == 4) {
                // Four bytes a pixel: exchange bytes 0 and 2 of each word.
                for (size_t x = 0; x < rowBytes; x += 4) {
                    uint32_t word;
                    std::memcpy(&word, row + x, 4);
                    // Bytes 1 and 3 stay, bytes 0 and 2 trade places: on a little-endian machine
                    // B, G, R, A in memory loads as 0xAARRGGBB, becomes 0xAABBGGRR and is stored
                    // as R, G, B, A.
                    word = (word & 0xFF00FF00u) | ((word >> 16) & 0xFFu) | ((word & 0xFFu) << 16);
                    std::memcpy(out + x, &word, 4);
                }
            } else if (pixelBytes == 3) {
                // R8G8B8: bytes 0 and 2 of each 3-byte pixel trade places, and the middle byte
                // stays.
                for (size_t x = 0; x < rowBytes; x += 3) {
                    out[x] = row[x + 2];
                    out[x + 1] = row[x + 1];
                    out[x + 2] = row[x];
                }
            } else {
                // Wider channels, as PrivateFormatR16G16B16's 6-byte pixels: items 0 and 2 trade
                // places, item 1 stays, and a fourth item is copied when the pixel has one.
                for (size_t x = 0; x < rowBytes; x += pixelBytes) {
                    std::memcpy(out + x, row + x + 2 * item, item);
                    std::memcpy(out + x + item, row + x + item, item);
                    std::memcpy(out + x + 2 * item, row + x, item);
                    if (pixelBytes > 3 * item) std::memcpy(out + x + 3 * item, row + x + 3 * item, item);
                }
            }
            // The output advances by the row's bytes, not the source's pitch, which keeps the copy
            // packed.
            out += rowBytes;
        }
    }
}

py::dtype DtypeOf(char kind, size_t itemSize) { return py::dtype(DtypeName(kind, itemSize)); }

// A new array holding one picture: the natural array of its format, or the
// stored bytes of a block or pair format (raw).
py::array PictureArray(const ImageDesc& picture, bool raw) {
    std::vector<py::ssize_t> shape;
    // Volumes get a leading depth axis, so their arrays are D x H x W (x C).
    if (picture.depth > 1) shape.push_back(picture.depth);
    const Layout* layout = nullptr;
    py::dtype dtype = py::dtype("uint8");
    if (raw) {
        // Rows of 4x4 blocks (8 or 16 bytes each) or of pixel pairs (4 bytes).
        if (IsBlockFormat(picture.format)) {
            // Raw block shape: a 7 x 5 DXT1 picture gives 2 x 2 x 8, each cell one stored block.
            shape.insert(shape.end(), {py::ssize_t((picture.height + 3) / 4), py::ssize_t((picture.width + 3) / 4),
                                       picture.format == D3DFMT_DXT1 ? 8 : 16});
        } else {
            // Raw pair shape: H rows of ceil(W / 2) pairs of 4 bytes.
            shape.insert(shape.end(), {py::ssize_t(picture.height), py::ssize_t((picture.width + 1) / 2), 4});
        }
    } else {
        layout = LayoutOf(picture.format);
        if (!layout) throw py::value_error("the format " + FormatName(picture.format) + " has no array form");
        dtype = DtypeOf(layout->kind, layout->itemSize);
        shape.insert(shape.end(), {py::ssize_t(picture.height), py::ssize_t(picture.width)});
        if (layout->channels) shape.push_back(layout->channels);
    }
    // The array is allocated C-contiguous with exactly depth * rows * rowBytes bytes, which is the
    // packed form CopyRows writes; it is made before the GIL is released, since allocating needs
    // it.
    py::array array(dtype, shape);
    auto* out = static_cast<uint8_t*>(array.mutable_data());
    {
        py::gil_scoped_release release;
        CopyRows(picture, layout, out);
    }
    return array;
}

// The array of one picture; block and pair formats are decoded to A8R8G8B8
// by the library unless raw.
py::array ToNumpy(const PyImage& self, uint32_t level, uint32_t face, bool raw) {
    const ImageChainDesc& chain = self.image->chain;
    if (level >= chain.levels)
        throw py::value_error("level " + std::to_string(level) + " is out of range: the image has " +
                              std::to_string(chain.levels) + " level(s)");
    if (face >= chain.faces)
        throw py::value_error("face " + std::to_string(face) + " is out of range: the image has " +
                              std::to_string(chain.faces) + " face(s)");
    const ImageDesc& picture = self.Picture(level, face);
    // Only block and pair formats need decoding; for every other format raw has no effect and the
    // stored values are copied out.
    const bool coded = IsBlockFormat(picture.format) || IsPairFormat(picture.format);
    if (!coded || raw) return PictureArray(picture, coded);
    // A default chain is one level of one face; sizes of 0 keep the picture's own, and filter 0
    // with a different format converts as FilterNone.
    ImageChainDesc one;
    one.images = &picture;
    Image* decoded = nullptr;
    HRESULT hr;
    {
        py::gil_scoped_release release;
        hr = z3az::ConvertImage(one, D3DFMT_A8R8G8B8, 0, 0, 0, 0, nullptr, &decoded);
    }
    // The holder frees the decoded image on every path, including the exception RaiseResult
    // throws.
    ImagePointer holder(decoded);
    if (FAILED(hr)) RaiseResult(hr, "decoding " + FormatName(picture.format));
    // The A8R8G8B8 result is reversed, so its array comes back in R, G, B, A order.
    return PictureArray(decoded->chain.images[0], false);
}

py::object PaletteOf(const PyImage& self) {
    const ImageDesc& top = self.Top();
    // None both for formats without a palette and for a palette format whose image carries none.
    if (!IsPaletteFormat(top.format) || !top.palette) return py::none();
    py::array_t<uint8_t> palette({256, 4});
    // Each 4-byte entry becomes one row of the array, in the entries' own byte order.
    std::memcpy(palette.mutable_data(), top.palette, 256 * sizeof(PALETTEENTRY));
    return palette;
}

// For example "<z3az.Image DXT5 16x12, 4 level(s), 1 face(s)>"; the depth appears only for
// volumes.
std::string Repr(const PyImage& self) {
    const ImageDesc& top = self.Top();
    std::string text = "<z3az.Image " + FormatName(top.format) + " " + std::to_string(top.width) + "x" +
                       std::to_string(top.height);
    if (top.depth > 1) text += "x" + std::to_string(top.depth);
    text += ", " + std::to_string(self.image->chain.levels) + " level(s), " +
            std::to_string(self.image->chain.faces) + " face(s)>";
    return text;
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

PyImage Load(const py::object& source, uint64_t maxPixels) {
    // Zeroed, so a failure the library gives no reason for leaves an empty text, which RaiseResult
    // leaves out.
    char reason[256] = {};
    z3az::LoadOptions options;
    // Passed through as given; 0 stands for the library's default limit.
    options.maxPixels = maxPixels;
    options.message = reason;
    options.messageSize = sizeof reason;
    Image* image = nullptr;
    HRESULT hr;
    std::string what;
    // A bytes object has no __fspath__, so bytes always count as file contents here, never as a
    // path.
    if (py::isinstance<py::str>(source) || py::hasattr(source, "__fspath__")) {
        // Paths go to the file system as os.fsencode gives them.
        const std::string name = py::module_::import("os").attr("fsencode")(source).cast<std::string>();
        // c_str would end the name at the first NUL and open a different file than the one asked
        // for.
        if (name.find('\0') != std::string::npos) throw py::value_error("the path holds a NUL character");
        // Built while the GIL is still held, since it calls into Python; the release below lasts
        // to the end of this branch.
        what = "loading " + py::str(source).cast<std::string>();
        py::gil_scoped_release release;
        hr = z3az::LoadImageFromFile(name.c_str(), &options, &image);
    } else if (PyObject_CheckBuffer(source.ptr())) {
        Py_buffer view;
        // Asks for C-contiguous memory, so a non-contiguous memoryview raises here; the buffer
        // stays held until after the load, which keeps its memory valid while the GIL is released.
        if (PyObject_GetBuffer(source.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) throw py::error_already_set();
        what = "loading " + std::to_string(view.len) + " bytes";
        {
            py::gil_scoped_release release;
            hr = z3az::LoadImageFromMemory(view.buf, size_t(view.len), &options, &image);
        }
        PyBuffer_Release(&view);
    } else {
        throw py::type_error(std::string("load expects a path (str or os.PathLike) or the file's bytes "
                                         "(bytes, bytearray, memoryview), not ") +
                             Py_TYPE(source.ptr())->tp_name);
    }
    if (FAILED(hr)) RaiseResult(hr, what, reason);
    // Ownership passes to a shared_ptr with FreeImage as its deleter, from which every PyImage
    // copy shares it.
    return PyImage{std::shared_ptr<Image>(image, ImageFree())};
}

// ---------------------------------------------------------------------------
// Arrays as pictures
// ---------------------------------------------------------------------------

// One picture described over an array: either over the array's own memory
// (rows may be apart, as a slice of a larger array is) or over a packed copy.
struct ArrayPicture {
    ImageDesc desc;
    // Holds the array that desc.bits points into (the caller's, or a contiguous or native-order
    // copy made here), keeping that memory alive as long as the description.
    py::object keep;                  // the array desc.bits points into
    // Used only when Scratch cannot serve the size.
    std::unique_ptr<uint8_t[]> copy;  // or a copy of a large picture, channels in memory order
    // desc.palette points into this vector, so the pointer is valid only while this ArrayPicture
    // lives.
    std::vector<PALETTEENTRY> palette;
};

// The memory a picture's channels are put in order in, kept by each thread
// from one call to the next: a fresh block of a frame's size would be paged
// in anew by every call (the allocator hands freed large blocks back to the
// system), which costs more than the copy itself. Null above 64 MiB: such
// pictures take a block of their own.
uint8_t* Scratch(size_t bytes) {
    constexpr size_t Kept = size_t(64) << 20;
    // Each thread owns its block, and the next reversed array described on the same thread writes
    // over it, so a picture built on it must be used before that thread's next call.
    thread_local std::unique_ptr<uint8_t[]> kept;
    thread_local size_t keptSize = 0;
    if (bytes > Kept) return nullptr;
    if (bytes > keptSize) {
        // The old block is freed before the larger one is made, so both are never held at once; a
        // 640 x 480 RGBA frame keeps 1,228,800 bytes that later calls of that size or smaller
        // reuse.
        kept.reset();
        kept.reset(new uint8_t[bytes]);
        keptSize = bytes;
    }
    return kept.get();
}

void DescribeArray(const py::object& object, const py::object& sourceFormat, const py::object& paletteObject,
                   ArrayPicture* out) {
    if (!py::isinstance<py::array>(object))
        throw py::type_error(std::string("expected a numpy array or a z3az.Image, not ") +
                             Py_TYPE(object.ptr())->tp_name);
    py::array array = py::reinterpret_borrow<py::array>(object);
    // Pictures hold their values in the machine's byte order.
    if (!array.dtype().attr("isnative").cast<bool>())
        array = array.attr("astype")(array.dtype().attr("newbyteorder")("="));
    const char kind = array.dtype().kind();
    const size_t itemSize = size_t(array.itemsize());
    // Accepts uint8, uint16, uint32, int8, int16, float16 and float32; any other element type is
    // refused before shapes are looked at.
    const bool knownType = (kind == 'u' && (itemSize == 1 || itemSize == 2 || itemSize == 4)) ||
                           (kind == 'i' && (itemSize == 1 || itemSize == 2)) ||
                           (kind == 'f' && (itemSize == 2 || itemSize == 4));
    if (!knownType)
        throw py::type_error("arrays of " + py::str(py::object(array.dtype())).cast<std::string>() +
                             " are not pictures: expected uint8, uint16, uint32, int8, int16, float16 or float32");
    if (array.ndim() != 2 && array.ndim() != 3)
        throw py::value_error("expected an H x W or H x W x C array, not one of " + std::to_string(array.ndim()) +
                              " dimension(s)");
    // A single channel is treated like no channel axis, so H x W x 1 uint8 reads as L8, just like
    // H x W.
    size_t channels = array.ndim() == 3 ? size_t(array.shape(2)) : 0;
    if (channels == 1) channels = 0;

    uint32_t format;
    if (!sourceFormat.is_none()) {
        format = FormatCode(sourceFormat, "source_format");
    } else {
        format = DefaultFormat(kind, itemSize, channels);
        if (!format)
            throw py::value_error("no pixel format holds a " + DtypeName(kind, itemSize) + " array with " +
                                  std::to_string(channels ? channels : 1) +
                                  " channel(s): expected uint8 with 1-4 channels, uint16 with 1-4, int8 or int16 "
                                  "with 2 or 4, float16 or float32 with 1, 2 or 4; or name the format with "
                                  "source_format");
    }
    // Null when source_format names a format with no array form, such as DXT5.
    const Layout* layout = LayoutOf(format);
    if (!layout)
        throw py::value_error("arrays cannot hold " + FormatName(format) +
                              " pictures: load its file or convert to it instead");
    // The array must match the layout exactly: source_format "R5G6B5" needs a uint16 H x W array,
    // and a uint8 H x W x 2 array is refused.
    if (layout->kind != kind || layout->itemSize != itemSize || layout->channels != channels)
        throw py::value_error(FormatName(format) + " pictures are " + ShapeName(*layout) + " arrays of " +
                              DtypeName(layout->kind, layout->itemSize) + ", not " +
                              (channels ? "H x W x " + std::to_string(channels) : std::string("H x W")) +
                              " of " + DtypeName(kind, itemSize));
    const py::ssize_t height = array.shape(0), width = array.shape(1);
    if (height <= 0 || width <= 0) throw py::value_error("the array is empty: expected at least 1 x 1 pixels");
    // Sizes must fit the 32-bit width and height of ImageDesc.
    if (height > 0xFFFFFFFF || width > 0xFFFFFFFF) throw py::value_error("the array is too large for a picture");

    if (IsPaletteFormat(format)) {
        if (paletteObject.is_none())
            throw py::value_error(FormatName(format) + " pictures need palette=, a 256 x 4 uint8 array (R, G, B, A)");
        if (!py::isinstance<py::array>(paletteObject))
            throw py::type_error("palette must be a 256 x 4 uint8 numpy array (R, G, B, A)");
        py::array palette = py::reinterpret_borrow<py::array>(paletteObject);
        if (palette.dtype().kind() != 'u' || palette.itemsize() != 1 || palette.ndim() != 2 ||
            palette.shape(0) != 256 || palette.shape(1) != 4)
            throw py::value_error("palette must be a 256 x 4 uint8 array (R, G, B, A)");
        // Made contiguous so the 1024 bytes can be copied row by row, each row of R, G, B, A
        // becoming one entry.
        py::array packed = py::module_::import("numpy").attr("ascontiguousarray")(palette);
        out->palette.resize(256);
        std::memcpy(out->palette.data(), packed.data(), 256 * sizeof(PALETTEENTRY));
        out->desc.palette = out->palette.data();
    } else if (!paletteObject.is_none()) {
        throw py::value_error("palette= is for P8 and A8P8 pictures, not " + FormatName(format));
    }

    const size_t pixelBytes = itemSize * (channels ? channels : 1);
    const size_t rowBytes = size_t(width) * pixelBytes;
    // The row length must fit rowPitch, which is 32 bits.
    if (rowBytes > 0xFFFFFFFFu) throw py::value_error("the array's rows are too long: at most 4 GiB a row");
    out->desc.format = format;
    out->desc.width = uint32_t(width);
    out->desc.height = uint32_t(height);
    // Rows of packed pixels may lie apart (a slice of a larger array); any
    // other arrangement is first made contiguous.
    const bool packedRows = array.strides(1) == py::ssize_t(pixelBytes) &&
                            (array.ndim() == 2 || array.strides(2) == py::ssize_t(itemSize) || channels == 0) &&
                            array.strides(0) >= py::ssize_t(rowBytes) && array.strides(0) <= 0xFFFFFFFF;
    if (!packedRows) array = py::module_::import("numpy").attr("ascontiguousarray")(array);
    out->keep = array;
    // The stride of the array actually used, whether the caller's or the contiguous copy.
    out->desc.rowPitch = uint32_t(array.strides(0));
    out->desc.bits = array.data();
    // The array holds R, G, B (A) while the format stores B, G, R (A), so the pixels are copied in
    // swapped order into packed memory, and rowPitch 0 then says the rows are packed.
    if (layout->reversed) {
        uint8_t* copy = Scratch(rowBytes * size_t(height));
        if (!copy) {
            out->copy.reset(new uint8_t[rowBytes * size_t(height)]);
            copy = out->copy.get();
        }
        {
            py::gil_scoped_release release;
            // CopyRows reads through the array's row pitch and writes packed rows; depth keeps its
            // default of 1.
            CopyRows(out->desc, layout, copy);
        }
        out->desc.bits = copy;
        out->desc.rowPitch = 0;
    }
}

// What save and convert take: an Image's chain, or one picture of an array.
struct Source {
    // Points either at an Image's whole chain or at picture.desc, one level of one face.
    ImageChainDesc chain;
    // Holds an Image while the GIL is released, even if the caller drops its last reference
    // meanwhile.
    std::shared_ptr<Image> image;  // keeps an Image alive
    ArrayPicture picture;
};

void DescribeSource(const py::object& object, const py::object& sourceFormat, const py::object& palette,
                    Source* source) {
    if (py::isinstance<PyImage>(object)) {
        // An Image already knows its format and palette, so these arguments are refused rather
        // than ignored.
        if (!sourceFormat.is_none() || !palette.is_none())
            throw py::value_error("source_format and palette are for arrays; a z3az.Image knows its format");
        source->image = object.cast<const PyImage&>().image;
        source->chain = source->image->chain;
        return;
    }
    DescribeArray(object, sourceFormat, palette, &source->picture);
    // The chain points into this Source, so a Source must stay where it was filled for as long as
    // the chain is used.
    source->chain.images = &source->picture.desc;
}

uint32_t LevelsOf(const py::object& mipmaps) {
    if (mipmaps.is_none()) return 1;
    // Checked before int, because Python's bool is a subclass of int: True gives 0 (a full chain),
    // False gives 1.
    if (py::isinstance<py::bool_>(mipmaps)) return mipmaps.cast<bool>() ? 0 : 1;
    if (!py::isinstance<py::int_>(mipmaps))
        throw py::type_error("mipmaps must be True (a full chain), False or None (one level) or a number of levels");
    const long levels = mipmaps.cast<long>();
    // Whole numbers outside 1 to 32 are refused.
    if (levels < 1 || levels > 32) throw py::value_error("mipmaps must be a number of levels from 1 to 32");
    return uint32_t(levels);
}

// ---------------------------------------------------------------------------
// Saving and converting
// ---------------------------------------------------------------------------

py::object Save(const py::object& object, const py::object& path, const py::object& type, const py::object& format,
                const py::object& mipmaps, const py::object& filter, bool dither, bool diffuse, bool clamp,
                const py::object& sourceFormat, const py::object& palette) {
    std::string name;
    const bool toFile = !path.is_none();
    if (toFile) {
        if (!py::isinstance<py::str>(path) && !py::hasattr(path, "__fspath__"))
            throw py::type_error("path must be a str or os.PathLike, or None for the file's bytes");
        name = py::module_::import("os").attr("fsencode")(path).cast<std::string>();
        if (name.find('\0') != std::string::npos) throw py::value_error("the path holds a NUL character");
    }
    uint32_t fileType;
    // An explicit type wins; otherwise the extension after the last dot decides.
    if (!type.is_none()) {
        if (!py::isinstance<py::str>(type)) throw py::type_error(std::string("type must be a str: ") + FileTypeList);
        fileType = FileTypeOf(type.cast<std::string>());
    } else if (toFile) {
        // Only '/' counts as a separator: "out/shot.v2.PNG" gives "PNG" and so png, while
        // "dir.d/file" has its dot before the slash and is refused.
        const size_t slash = name.rfind('/');
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
            throw py::value_error("the path has no extension to take the file type from: give type= (" +
                                  std::string(FileTypeList) + ")");
        fileType = FileTypeOf(name.substr(dot + 1));
    } else {
        throw py::value_error(std::string("saving to bytes needs type= (") + FileTypeList + ")");
    }
    // All arguments are checked before the source is described, so a bad argument raises before
    // any array is copied.
    const uint32_t levels = LevelsOf(mipmaps);
    const uint32_t word = FilterWord(filter, dither, diffuse, clamp);
    const uint32_t newFormat = format.is_none() ? 0 : FormatCode(format, "format");

    Source source;
    DescribeSource(object, sourceFormat, palette, &source);
    z3az::IDataBuffer* buffer = nullptr;
    HRESULT hr = S_OK;
    {
        // Nothing inside touches Python objects; `converted` lives until the end of this block,
        // after the save has read its chain.
        py::gil_scoped_release release;
        ImagePointer converted;
        const ImageChainDesc* chain = &source.chain;
        // Any format, mip chain or nonzero filter word (dither alone is enough) goes through
        // ConvertImageChain; otherwise the chain is saved as it is, and an Image keeps all its
        // levels and faces.
        if (newFormat || levels != 1 || word) {
            z3az::ConvertDesc convert;
            convert.format = newFormat;
            convert.levels = levels;
            convert.filter = word;
            Image* result = nullptr;
            hr = z3az::ConvertImageChain(source.chain, convert, &result);
            converted.reset(result);
            // The chain is switched only on success; on failure hr stays failed and the save is
            // skipped.
            if (SUCCEEDED(hr)) chain = &result->chain;
        }
        if (SUCCEEDED(hr)) {
            // For FileA the library takes the encoded name; for Memory, a pointer to receive the
            // buffer.
            const void* destination = toFile ? static_cast<const void*>(name.c_str()) : &buffer;
            hr = z3az::SaveImageChain(destination, fileType, toFile ? z3az::FileA : z3az::Memory, *chain);
        }
    }
    if (FAILED(hr)) {
        // Any buffer is released before raising, and the message names the file type and path, as
        // "saving as png to out.png failed: ...".
        if (buffer) buffer->Release();
        RaiseResult(hr, std::string("saving as ") + FileTypeName(fileType) +
                            (toFile ? " to " + py::str(path).cast<std::string>() : std::string()));
    }
    if (!toFile) {
        // The file's bytes are copied into a Python bytes object before the buffer is released.
        py::bytes bytes(static_cast<const char*>(buffer->GetPointer()), buffer->GetSize());
        buffer->Release();
        return bytes;
    }
    return py::none();
}

py::array Convert(const py::object& object, const py::object& format, const py::object& size,
                  const py::object& filter, bool dither, bool diffuse, bool clamp, const py::object& sourceFormat,
                  const py::object& palette) {
    const uint32_t newFormat = FormatCode(format, "format");
    uint32_t width = 0, height = 0;
    if (!size.is_none()) {
        if (!py::isinstance<py::tuple>(size) && !py::isinstance<py::list>(size))
            throw py::type_error("size must be a (width, height) pair");
        py::sequence pair = size;
        if (pair.size() != 2) throw py::value_error("size must be a (width, height) pair");
        const long w = pair[0].cast<long>(), h = pair[1].cast<long>();
        // With no size given, width and height stay 0, which keeps the source's size.
        if (w < 1 || h < 1 || w > 0xFFFFFFFFL || h > 0xFFFFFFFFL)
            throw py::value_error("size must be a (width, height) pair of positive numbers");
        width = uint32_t(w);
        height = uint32_t(h);
    }
    const uint32_t word = FilterWord(filter, dither, diffuse, clamp);
    // palette= belongs to a palette source; for any other source converted
    // to a palette format it is the palette the indices are chosen from.
    bool sourceHasPalette;
    // Only a PyImage's first picture or a str source_format decides this; any other source_format
    // is left to DescribeArray to refuse.
    if (py::isinstance<PyImage>(object)) {
        sourceHasPalette = IsPaletteFormat(object.cast<const PyImage&>().Top().format);
    } else {
        sourceHasPalette = py::isinstance<py::str>(sourceFormat) &&
                           IsPaletteFormat(z3az::PixelFormatFromName(sourceFormat.cast<std::string>().c_str()));
    }
    std::vector<PALETTEENTRY> target;
    // For a source without a palette converted to P8 or A8P8, palette= is the target palette:
    // describing a 1 x 1 zero P8 array with it reuses every palette check and copies its entries.
    if (IsPaletteFormat(newFormat) && !sourceHasPalette) {
        if (palette.is_none())
            throw py::value_error("converting to " + FormatName(newFormat) +
                                  " needs palette=, a 256 x 4 uint8 array (R, G, B, A) to choose the indices from");
        ArrayPicture holder;
        DescribeArray(py::module_::import("numpy").attr("zeros")(py::make_tuple(1, 1), "uint8"),
                      py::str("P8"), palette, &holder);
        target = holder.palette;
    }
    Source source;
    // palette= reaches the source only when it was not taken as the target; a palette source
    // converted to a palette format passes no target, so the conversion keeps the source's
    // palette.
    DescribeSource(object, sourceFormat, target.empty() ? palette : py::none(), &source);
    Image* result = nullptr;
    HRESULT hr;
    {
        py::gil_scoped_release release;
        // Depth 0 keeps the source's; only the first face of the result becomes the returned
        // array.
        hr = z3az::ConvertImage(source.chain, newFormat, width, height, 0, word,
                                target.empty() ? nullptr : target.data(), &result);
    }
    // Frees the result on every path, including the raise below.
    ImagePointer holder(result);
    if (FAILED(hr)) RaiseResult(hr, "converting to " + FormatName(newFormat));
    const ImageDesc& picture = result->chain.images[0];
    // Block and pair results come back as their stored bytes, since converting to them is the
    // point of the call.
    return PictureArray(picture, IsBlockFormat(picture.format) || IsPairFormat(picture.format));
}

}  // namespace

PYBIND11_MODULE(z3az, m) {
    // Every docstring opens with its own signature, keyword-only arguments marked.
    py::options options;
    options.disable_function_signatures();
    m.doc() =
        "Load, save and convert images and textures as numpy arrays.\n\n"
        "Arrays hold one picture each: H x W for one value per pixel, H x W x C for C channels in\n"
        "R, G, B, A order (uint8, uint16, int8, int16, float16, float32). Files are BMP, DIB, JPEG,\n"
        "PNG, TGA, DDS, Radiance HDR and PFM. Every call releases the GIL while the library works.";

    // A new exception class derived from Exception; RaiseResult builds its instances through this
    // global.
    ErrorType = PyErr_NewExceptionWithDoc(
        "z3az.Error",
        "A call of the library failed. code: the result code (an unsigned 32-bit number); name: its\n"
        "name, as 'D3DERR_INVALIDCALL', 'IMAGEERR_INVALIDDATA' or 'E_FAIL'.",
        PyExc_Exception, nullptr);
    if (!ErrorType) throw py::error_already_set();
    // The module takes its own reference to the class, and ErrorType keeps the one returned at
    // creation.
    m.add_object("Error", py::handle(ErrorType));

    // Every property reads level 0 of face 0, except levels, faces, file_type and srgb, which come
    // from the Image itself.
    py::class_<PyImage>(m, "Image",
                        "An image loaded from a file: one or more pictures (mip levels of each face), held by the "
                        "library. Made by z3az.load.")
        .def_property_readonly("width", [](const PyImage& self) { return self.Top().width; },
                               "Width of level 0 in pixels.")
        .def_property_readonly("height", [](const PyImage& self) { return self.Top().height; },
                               "Height of level 0 in pixels.")
        .def_property_readonly("depth", [](const PyImage& self) { return self.Top().depth; },
                               "Slices of level 0: 1, or more for a volume texture.")
        .def_property_readonly("format", [](const PyImage& self) { return FormatName(self.Top().format); },
                               "The pixel format's catalogue name, as 'A8R8G8B8' or 'DXT5'.")
        .def_property_readonly("levels", [](const PyImage& self) { return self.image->chain.levels; },
                               "Mip levels of each face.")
        .def_property_readonly("faces", [](const PyImage& self) { return self.image->chain.faces; },
                               "Faces: 1, or 6 for a cube map (+X, -X, +Y, -Y, +Z, -Z).")
        .def_property_readonly("file_type", [](const PyImage& self) { return FileTypeName(self.image->fileType); },
                               "The type of the file the image was loaded from, as 'png' or 'dds'.")
        .def_property_readonly("srgb", [](const PyImage& self) { return self.image->srgb != 0; },
                               "True when the file says the pixels are sRGB-encoded.")
        .def_property_readonly("palette", &PaletteOf,
                               "For P8 and A8P8 images the 256 palette entries as a 256 x 4 uint8 array "
                               "(R, G, B, A); otherwise None.")
        .def("to_numpy", &ToNumpy, py::arg("level") = 0, py::arg("face") = 0, py::arg("raw") = false,
             "to_numpy(level=0, face=0, raw=False) -> numpy.ndarray\n\n"
             "A new array with one picture (D x H x W ... for a volume). A8R8G8B8, X8R8G8B8, A8B8G8R8 and\n"
             "X8B8G8R8 give uint8 H x W x 4 in R, G, B, A order, R8G8B8 uint8 H x W x 3; 16-bit channels\n"
             "give uint16, float formats float16 or float32 with 1, 2 or 4 channels, packed formats such as\n"
             "R5G6B5 or A2R10G10B10 their pixel words (uint16, uint32), P8 the indices (see palette).\n"
             "Block (DXT) and pair (YUY2, UYVY, ...) formats are decoded to R, G, B, A uint8; with\n"
             "raw=True they give their stored bytes: rows of 4x4 blocks (H/4 x W/4 x 8 or 16) or rows of\n"
             "pixel pairs (H x W/2 x 4).")
        .def("__repr__", &Repr);

    m.def("load", &Load, py::arg("source"), py::kw_only(), py::arg("max_pixels") = z3az::DefaultMaxPixels,
          "load(source, *, max_pixels=2**28) -> z3az.Image\n\n"
          "Loads a BMP, DIB, TGA, HDR, PFM, PNG, JPEG or DDS file, recognised by its content. source is a\n"
          "path (str or os.PathLike) or the file's bytes (bytes, bytearray, memoryview). Files declaring\n"
          "a picture of more than max_pixels pixels are refused before decoding. Raises z3az.Error\n"
          "(IMAGEERR_INVALIDDATA, IMAGEERR_UNSUPPORTED, IMAGEERR_TOOLARGE, E_FAIL for an unreadable file).");

    m.def("save", &Save, py::arg("image"), py::arg("path") = py::none(), py::kw_only(),
          py::arg("type") = py::none(), py::arg("format") = py::none(), py::arg("mipmaps") = py::none(),
          py::arg("filter") = py::none(), py::arg("dither") = false, py::arg("diffuse") = false,
          py::arg("clamp") = false, py::arg("source_format") = py::none(), py::arg("palette") = py::none(),
          "save(image, path=None, *, type=None, format=None, mipmaps=None, filter=None, dither=False,\n"
          "     diffuse=False, clamp=False, source_format=None, palette=None) -> bytes or None\n\n"
          "Saves a numpy array or a z3az.Image as a file at path, or returns the file's bytes when path\n"
          "is None. type: 'bmp', 'dib', 'jpg', 'tga', 'png', 'dds', 'hdr' or 'pfm'; taken from the path's\n"
          "extension when not given. format: a pixel format name ('DXT5', 'R5G6B5', ...) to convert to\n"
          "first. mipmaps: True for a full mip chain, or a number of levels (kept by DDS files).\n"
          "filter: 'none', 'point', 'linear', 'triangle' or 'box' for the conversion; dither, diffuse:\n"
          "ordered dithering or error diffusion when storing; clamp: clamp the filter at the edges.\n"
          "An array's format comes from its type and shape: uint8 H x W (L8), x 2 (A8L8), x 3 (R8G8B8),\n"
          "x 4 (A8R8G8B8); uint16 (L16, G16R16, A16B16G16R16); float16 (R16F, G16R16F,\n"
          "A16B16G16R16F); float32 (R32F, G32R32F, A32B32G32R32F); int8/int16 x 2 or x 4 (V8U8, Q8W8V8U8,\n"
          "V16U16, Q16W16V16U16); or from source_format, e.g. 'R5G6B5' for uint16 pixel words or 'P8'\n"
          "with palette= (256 x 4 uint8). An Image is saved with all its levels and faces (DDS) unless\n"
          "format or mipmaps ask for a new chain. Raises TypeError or ValueError for arguments and\n"
          "arrays that do not fit, z3az.Error when the library fails.");

    m.def("convert", &Convert, py::arg("image"), py::arg("format"), py::kw_only(), py::arg("size") = py::none(),
          py::arg("filter") = py::none(), py::arg("dither") = false, py::arg("diffuse") = false,
          py::arg("clamp") = false, py::arg("source_format") = py::none(), py::arg("palette") = py::none(),
          "convert(image, format, *, size=None, filter=None, dither=False, diffuse=False, clamp=False,\n"
          "        source_format=None, palette=None) -> numpy.ndarray\n\n"
          "Converts a numpy array (read as save reads it) or the first picture of a z3az.Image to the\n"
          "pixel format named by format, resized to size=(width, height) when given, and returns the\n"
          "new picture as to_numpy gives it; block and pair formats come back as their stored bytes\n"
          "(as to_numpy(raw=True)). filter, dither, diffuse and clamp as for save. Converting to P8 or\n"
          "A8P8 from other formats takes palette=, the 256 x 4 uint8 palette the indices are chosen from.");
}
