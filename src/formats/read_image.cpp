// Recognising a file by its first bytes, and running the reader of its type.
#include <cstring>

#include "formats/readers.h"

namespace z3az {
namespace {

// The length is checked before memcmp, so no byte past size is read.
bool StartsWith(const uint8_t* data, size_t size, const char* text) {
    const size_t n = std::strlen(text);
    return size >= n && std::memcmp(data, text, n) == 0;
}

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// A TGA file has no signature. Version 2 files end in a footer that names
// them; older ones are accepted when every field of the 18-byte header has
// a value a TGA writer can give it, so that random bytes are seldom taken
// for one.
bool LooksLikeTga(const uint8_t* data, size_t size) {
    static const char Footer[] = "TRUEVISION-XFILE.";  // followed by a 0 byte
    // sizeof Footer counts the terminating zero, so all 18 bytes ending the file are compared,
    // including its final 0 byte. The size test requires room for the 18-byte header and the
    // 26-byte footer.
    if (size >= 18 + 26 && std::memcmp(data + size - 18, Footer, sizeof Footer) == 0) return true;
    if (size < 18) return false;
    const uint32_t colorMapType = data[1];
    const uint32_t imageType = data[2];
    const uint32_t mapLength = Le16(data + 5);
    const uint32_t mapEntryBits = data[7];
    const uint32_t width = Le16(data + 12);
    const uint32_t height = Le16(data + 14);
    const uint32_t pixelBits = data[16];
    const uint32_t descriptor = data[17];
    if (colorMapType > 1) return false;
    // Clearing bit 3 maps each run-length type to its plain type: 9 gives 1, 10 gives 2, 11 gives
    // 3. Types 0, 4 to 8 and anything above 11 fail the test on the next line.
    const uint32_t baseType = imageType & ~8u;
    if (imageType > 11 || baseType < 1 || baseType > 3) return false;
    if (baseType == 1 && colorMapType != 1) return false;  // colour-mapped without a map
    if (colorMapType == 1) {
        if (mapLength == 0) return false;
        if (mapEntryBits != 15 && mapEntryBits != 16 && mapEntryBits != 24 && mapEntryBits != 32) return false;
    }
    if (width == 0 || height == 0) return false;
    switch (baseType) {
        case 1: if (pixelBits != 8 && pixelBits != 16) return false; break;
        case 2: if (pixelBits != 15 && pixelBits != 16 && pixelBits != 24 && pixelBits != 32) return false; break;
        case 3: if (pixelBits != 8 && pixelBits != 16) return false; break;
    }
    if (descriptor & 0xC0) return false;  // interleaved rows: never written since 1989
    return true;
}

}  // namespace

uint32_t DetectFileType(const uint8_t* data, size_t size) {
    static const uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // ImageFilePpm is the "no reader" answer here. ReadImageFile has no case for it, so such bytes
    // end in its default failure.
    if (!data || size == 0) return ImageFilePpm;
    // The signature tests run before LooksLikeTga. TGA has no signature, so its field checks could
    // also accept the start of a PNG, JPEG, DDS or BMP file. Note that any file beginning with
    // "BM" is sent to the BMP reader.
    if (size >= 8 && std::memcmp(data, PngSignature, 8) == 0) return ImageFilePng;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageFileJpg;
    if (StartsWith(data, size, "DDS ")) return ImageFileDds;
    if (StartsWith(data, size, "BM")) return ImageFileBmp;
    if (StartsWith(data, size, "#?RADIANCE") || StartsWith(data, size, "#?RGBE")) return ImageFileHdr;
    // This is the same test ReadPfm makes on the first three bytes, so a file sent there passes
    // its signature check.
    if (size >= 3 && data[0] == 'P' && (data[1] == 'F' || data[1] == 'f') && IsSpace(data[2])) return ImageFilePfm;
    if (LooksLikeTga(data, size)) return ImageFileTga;
    return ImageFilePpm;
}

HRESULT ReadImageFile(const uint8_t* data, size_t size, ReadContext& context, ImageLayer** image,
                      uint32_t* fileType) {
    // The outputs are reset first, so they are defined on every return, including the early ones
    // below.
    if (image) *image = nullptr;
    if (fileType) *fileType = ImageFilePpm;
    // Null data with a nonzero size returns at once, without a message. Null data with size 0 goes
    // on to the empty-file failure.
    if (!image || (!data && size)) return D3DERR_INVALIDCALL;
    if (size == 0) return context.Fail(IMAGEERR_INVALIDDATA, "the file is empty");
    const uint32_t type = DetectFileType(data, size);
    if (fileType) *fileType = type;
    switch (type) {
        case ImageFileBmp: return ReadBmp(data, size, context, image);
        case ImageFileTga: return ReadTga(data, size, context, image);
        case ImageFileHdr: return ReadHdr(data, size, context, image);
        case ImageFilePfm: return ReadPfm(data, size, context, image);
        case ImageFilePng: return ReadPng(data, size, context, image);
        case ImageFileJpg: return ReadJpeg(data, size, context, image);
        case ImageFileDds: return ReadDds(data, size, context, image);
        default:
            return context.Fail(IMAGEERR_INVALIDDATA,
                                "not an image file the library reads (BMP, DIB, TGA, HDR, PFM, PNG, JPEG or DDS)");
    }
}

}  // namespace z3az
