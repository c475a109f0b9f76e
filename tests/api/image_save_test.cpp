// Saving pictures described in plain memory: the same bytes as saving a
// surface with the same pixels, through every target, and every field of a
// description or chain checked before anything is written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/pixel_format.h"
#include "platform/win_time.h"
#include "support/file_helpers.h"
#include "z3az/image.h"
#include "z3az/z3az.h"

namespace z3az {
namespace {

using test::ReadFileBytes;
using test::ScratchDir;

// Copies the buffer's bytes into a vector so that two saves can be compared with one EXPECT_EQ;
// the buffer is not released here, so the caller still owns it.
std::vector<uint8_t> BufferBytes(IDataBuffer* buffer) {
    const auto* p = static_cast<const uint8_t*>(buffer->GetPointer());
    return std::vector<uint8_t>(p, p + buffer->GetSize());
}

bool IsDxt(uint32_t f) { return f == D3DFMT_DXT1 || f == D3DFMT_DXT3 || f == D3DFMT_DXT5; }

// Row bytes and rows of a slice as the description counts them.
void Layout(uint32_t format, uint32_t width, uint32_t height, size_t* rowBytes, size_t* rows) {
    if (IsDxt(format)) {
        *rowBytes = (width + 3) / 4 * (format == D3DFMT_DXT1 ? 8 : 16);
        *rows = (height + 3) / 4;
    } else {
        *rowBytes = size_t(width) * FindPixelFormat(format).bitsPerPixel / 8;
        *rows = height;
    }
}

class ImageSave : public ::testing::Test {
protected:
    void SetUp() override {
        SYSTEMTIME t = {};
        t.wYear = 2024;
        t.wMonth = 3;
        t.wDay = 4;
        t.wHour = 5;
        // The fixed clock makes two saves of the same picture give the same bytes, which every
        // byte comparison below depends on.
        SetFixedLocalTime(&t);  // Radiance files carry a time stamp
        ASSERT_EQ(S_OK, Z3azCreateDevice(&device_));
    }
    void TearDown() override {
        if (device_) device_->Release();
        // Passing null puts the clock back, so later tests see the real time.
        SetFixedLocalTime(nullptr);
    }

    // A surface of pseudo-random pixels, and the same pixels in host memory
    // with rows padded by `padding` bytes.
    bool MakePicture(uint32_t format, uint32_t width, uint32_t height, uint32_t padding,
                     IDirect3DSurface9** surface, std::vector<uint8_t>* host, ImageDesc* desc) {
        // A system-memory surface can be locked and written from the CPU, which the fill below
        // needs.
        if (FAILED(device_->CreateOffscreenPlainSurface(width, height, D3DFORMAT(format), D3DPOOL_SYSTEMMEM,
                                                        surface, nullptr)))
            return false;
        size_t rowBytes, rows;
        Layout(format, width, height, &rowBytes, &rows);
        const size_t pitch = rowBytes + padding;
        // Padding bytes keep the 0xCD fill, so a saver that read them would give bytes that differ
        // from the surface save.
        host->assign(pitch * rows, 0xCD);
        D3DLOCKED_RECT locked;
        if (FAILED((*surface)->LockRect(&locked, nullptr, 0))) return false;
        // A linear congruential sequence seeded per format gives repeatable pixels that differ
        // between formats.
        uint32_t state = 12345 + format;
        for (size_t y = 0; y < rows; ++y) {
            // The surface's own pitch can differ from the host pitch, so each buffer is indexed
            // with its own pitch.
            auto* row = static_cast<uint8_t*>(locked.pBits) + y * size_t(locked.Pitch);
            for (size_t x = 0; x < rowBytes; ++x) {
                state = state * 1103515245u + 12345u;
                uint8_t value = uint8_t(state >> 16);
                // Keep float channels finite: a small exponent byte.
                if (FindPixelFormat(format).bitsPerPixel == 128 && x % 4 == 3) value &= 0x3F;
                row[x] = value;
                (*host)[y * pitch + x] = value;
            }
        }
        (*surface)->UnlockRect();
        *desc = ImageDesc();
        desc->format = format;
        desc->width = width;
        desc->height = height;
        desc->rowPitch = uint32_t(pitch);
        // The description points into host rather than copying it, so host must outlive every save
        // that uses desc.
        desc->bits = host->data();
        return true;
    }

    IDirect3DDevice9* device_ = nullptr;
};

// Every file type and a spread of formats (a palette one, a float one, a
// block one, a luminance one, a 16-bit-channel one): the description's file
// is the surface's, byte for byte, and a failure is the same failure.
TEST_F(ImageSave, DescriptionGivesTheSurfaceBytes) {
    const uint32_t types[] = {ImageFileBmp, ImageFileJpg, ImageFileTga, ImageFilePng,
                              ImageFileDds, ImageFileDib, ImageFileHdr, ImageFilePfm};
    const uint32_t formats[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5,        D3DFMT_P8,
                                D3DFMT_L8,       D3DFMT_A8L8,     D3DFMT_A16B16G16R16, D3DFMT_A32B32G32R32F,
                                D3DFMT_DXT1,     D3DFMT_DXT5,     D3DFMT_V8U8,         D3DFMT_R8G8B8};
    PALETTEENTRY palette[256];
    // Each index gets a distinct entry, so a save that used the wrong palette, or none, would
    // change the bytes.
    for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), uint8_t(i * 3)};
    for (uint32_t format : formats) {
        IDirect3DSurface9* surface = nullptr;
        std::vector<uint8_t> host;
        ImageDesc desc;
        ASSERT_TRUE(MakePicture(format, 13, 7, 5, &surface, &host, &desc)) << PixelFormatName(format);
        // Only P8 gets the palette, and both save paths receive the same pointer.
        const PALETTEENTRY* used = format == D3DFMT_P8 ? palette : nullptr;
        desc.palette = used;
        for (uint32_t type : types) {
            SCOPED_TRACE(std::string(PixelFormatName(format)) + " as type " + std::to_string(type));
            IDataBuffer* fromSurface = nullptr;
            IDataBuffer* fromDesc = nullptr;
            // Some type and format pairs may be refused; the test only requires that both paths
            // fail with the same code or succeed with the same bytes.
            const HRESULT a = SaveSurface(&fromSurface, type, used, nullptr, Memory, surface);
            const HRESULT b = SaveImage(&fromDesc, type, Memory, desc);
            EXPECT_EQ(a, b);
            // ASSERT rather than EXPECT, so a mismatch stops before a null buffer is read or
            // released.
            ASSERT_EQ(fromSurface != nullptr, fromDesc != nullptr);
            if (fromSurface) {
                EXPECT_GT(fromSurface->GetSize(), 0u);
                EXPECT_EQ(BufferBytes(fromSurface), BufferBytes(fromDesc));
                fromSurface->Release();
                fromDesc->Release();
            }
        }
        surface->Release();
    }
}

// FileA, FileW and Memory receive the same bytes; the host's memory is
// only read.
TEST_F(ImageSave, EveryTargetGetsTheSameBytes) {
    IDirect3DSurface9* surface = nullptr;
    std::vector<uint8_t> host;
    ImageDesc desc;
    ASSERT_TRUE(MakePicture(D3DFMT_A8R8G8B8, 9, 5, 0, &surface, &host, &desc));
    surface->Release();
    // A row pitch of 0 asks for packed rows; MakePicture was given no padding, so the host rows
    // already match.
    desc.rowPitch = 0;  // packed
    // The copy lets the last check confirm that saving never wrote into the caller's pixels.
    const std::vector<uint8_t> before = host;
    ScratchDir dir;
    const std::string narrow = dir.File("a.png");
    // The name is written as UTF-8 bytes, so it can be read back through the narrow path API.
    const std::string wideName = dir.File("\xC3\xA9t\xC3\xA9.png");  // "été"
    std::u16string wide;
    // Each byte of the directory path becomes one UTF-16 unit, which gives the same path only when
    // those bytes are ASCII.
    for (char c : dir.File("")) wide += char16_t(uint8_t(c));
    wide += u"\u00E9t\u00E9.png";
    IDataBuffer* buffer = nullptr;
    ASSERT_EQ(S_OK, SaveImage(narrow.c_str(), ImageFilePng, FileA, desc));
    ASSERT_EQ(S_OK, SaveImage(wide.c_str(), ImageFilePng, FileW, desc));
    ASSERT_EQ(S_OK, SaveImage(&buffer, ImageFilePng, Memory, desc));
    const std::vector<uint8_t> memory = BufferBytes(buffer);
    buffer->Release();
    EXPECT_EQ(memory, ReadFileBytes(narrow));
    // Reading the UTF-8 name back confirms that the FileW save created the file under that same
    // name.
    EXPECT_EQ(memory, ReadFileBytes(wideName));
    EXPECT_EQ(before, host);
}

// A DDS chain of three levels and a cube map keep every picture; other file
// types take the first picture alone, as if it had been given by itself.
TEST_F(ImageSave, ChainsKeepEveryPictureInDdsOnly) {
    std::vector<uint8_t> pixels[3];
    ImageDesc levels[3];
    const uint32_t sizes[3][2] = {{8, 4}, {4, 2}, {2, 1}};
    for (int i = 0; i < 3; ++i) {
        // Level i is filled with 0x10*(i+1), so the last byte of the file tells which level was
        // written last.
        pixels[i].assign(size_t(sizes[i][0]) * sizes[i][1] * 4, uint8_t(0x10 * (i + 1)));
        levels[i].format = D3DFMT_A8R8G8B8;
        levels[i].width = sizes[i][0];
        levels[i].height = sizes[i][1];
        levels[i].bits = pixels[i].data();
    }
    ImageChainDesc chain;
    chain.images = levels;
    chain.levels = 3;
    IDataBuffer* dds = nullptr;
    ASSERT_EQ(S_OK, SaveImageChain(&dds, ImageFileDds, Memory, chain));
    // Header, then 128 + 32 + 8 bytes of pixels, level after level.
    ASSERT_EQ(128u + 4 * (32 + 8 + 2), dds->GetSize());
    const auto* bytes = static_cast<const uint8_t*>(dds->GetPointer());
    uint32_t mipCount;
    // The DDS mipmap count sits at byte 28, counting the four-byte magic at the start.
    std::memcpy(&mipCount, bytes + 28, 4);
    EXPECT_EQ(3u, mipCount);
    // The three levels hold (32+8+2)*4 = 168 bytes after the 128-byte header, so byte 128+168-1 is
    // the end of the third level, which was filled with 0x30.
    EXPECT_EQ(0x30, bytes[128 + 4 * 42 - 1]);
    dds->Release();

    IDataBuffer* fromChain = nullptr;
    IDataBuffer* fromFirst = nullptr;
    ASSERT_EQ(S_OK, SaveImageChain(&fromChain, ImageFileBmp, Memory, chain));
    // A BMP save of the chain must match a save of the first level on its own.
    ASSERT_EQ(S_OK, SaveImage(&fromFirst, ImageFileBmp, Memory, levels[0]));
    EXPECT_EQ(BufferBytes(fromFirst), BufferBytes(fromChain));
    fromChain->Release();
    fromFirst->Release();

    // Six faces of two levels.
    std::vector<uint8_t> facePixels(4 * 4 * 4, 0x55);
    ImageDesc cube[12];
    for (int face = 0; face < 6; ++face) {
        for (int level = 0; level < 2; ++level) {
            ImageDesc& d = cube[face * 2 + level];
            d.format = D3DFMT_X8R8G8B8;
            // Every face and level reads from the same 64-byte buffer; the 2x2 level uses only its
            // first 16 bytes.
            d.width = d.height = level ? 2 : 4;
            d.bits = facePixels.data();
        }
    }
    // Images are laid out face by face: face f, level l is at f*levels+l, with levels = 2 and
    // faces = 6.
    ImageChainDesc cubeChain{cube, 2, 6};
    ASSERT_EQ(S_OK, SaveImageChain(&dds, ImageFileDds, Memory, cubeChain));
    // Each face holds 16+4 pixels of 4 bytes, so six faces give 480 bytes after the 128-byte
    // header.
    EXPECT_EQ(128u + 6 * 4 * (16 + 4), dds->GetSize());
    uint32_t caps2;
    // Caps2 is at byte 112; the 0xFE00 bits are the DDS cube-map flag and the six face flags.
    std::memcpy(&caps2, static_cast<const uint8_t*>(dds->GetPointer()) + 112, 4);
    EXPECT_EQ(0xFE00u, caps2 & 0xFE00u);
    dds->Release();
}

// Each broken field is refused before a file is made, and a memory save
// that fails leaves no buffer behind.
TEST_F(ImageSave, BrokenDescriptionsAreRefused) {
    // The buffer is large enough for every altered description, so a refusal can only come from
    // validation, not from a short read.
    std::vector<uint8_t> pixels(64 * 64 * 16, 0);
    PALETTEENTRY palette[256] = {};
    ImageDesc good;
    good.format = D3DFMT_A8R8G8B8;
    good.width = 4;
    good.height = 4;
    good.bits = pixels.data();
    struct Case {
        const char* what;
        void (*change)(ImageDesc&);
    };
    const Case cases[] = {
        {"null bits", [](ImageDesc& d) { d.bits = nullptr; }},
        {"zero width", [](ImageDesc& d) { d.width = 0; }},
        {"zero height", [](ImageDesc& d) { d.height = 0; }},
        {"zero depth", [](ImageDesc& d) { d.depth = 0; }},
        {"unknown format", [](ImageDesc& d) { d.format = 0x12345678; }},
        {"format 0", [](ImageDesc& d) { d.format = 0; }},
        {"row pitch below the row", [](ImageDesc& d) { d.rowPitch = 15; }},
        {"slice pitch below the slice", [](ImageDesc& d) { d.depth = 2; d.slicePitch = 63; }},
        {"P8 without palette", [](ImageDesc& d) { d.format = D3DFMT_P8; }},
        {"A8P8 without palette", [](ImageDesc& d) { d.format = D3DFMT_A8P8; }},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageDesc d = good;
        c.change(d);
        const std::string name = dir.File("x.bmp");
        EXPECT_EQ(D3DERR_INVALIDCALL, SaveImage(name.c_str(), ImageFileBmp, FileA, d));
        EXPECT_FALSE(test::FileExists(name));
        // A non-null sentinel shows that a failed memory save clears the out pointer, not merely
        // leaves it untouched.
        IDataBuffer* buffer = reinterpret_cast<IDataBuffer*>(uintptr_t(1));
        EXPECT_EQ(D3DERR_INVALIDCALL, SaveImage(&buffer, ImageFileDds, Memory, d));
        EXPECT_EQ(nullptr, buffer);
    }
    ImageDesc withPalette = good;
    withPalette.format = D3DFMT_P8;
    withPalette.palette = palette;
    IDataBuffer* buffer = nullptr;
    EXPECT_EQ(S_OK, SaveImage(&buffer, ImageFileBmp, Memory, withPalette));
    if (buffer) buffer->Release();
    // A null out pointer, PPM as a save type, unknown type 99 and target 7 are each refused.
    EXPECT_EQ(D3DERR_INVALIDCALL, SaveImage(nullptr, ImageFileBmp, Memory, good));
    EXPECT_EQ(D3DERR_INVALIDCALL, SaveImage(&buffer, ImageFilePpm, Memory, good));
    EXPECT_EQ(D3DERR_INVALIDCALL, SaveImage(&buffer, 99, Memory, good));
    EXPECT_EQ(D3DERR_INVALIDCALL, SaveImage(&buffer, ImageFileBmp, 7, good));

    // Chains: sizes that do not halve, a format that changes, a face count
    // other than 1 or 6, non-square cube faces, more levels than the size has.
    ImageDesc levels[6 * 3];
    // The valid chain is six faces of 4x4, 2x2 and 1x1; each check below changes one field and
    // then restores it.
    for (ImageDesc& d : levels) d = good;
    for (int face = 0; face < 6; ++face) {
        levels[face * 3 + 1].width = levels[face * 3 + 1].height = 2;
        levels[face * 3 + 2].width = levels[face * 3 + 2].height = 1;
    }
    ImageChainDesc chain{levels, 3, 6};
    ASSERT_EQ(S_OK, SaveImageChain(&buffer, ImageFileDds, Memory, chain));
    buffer->Release();
    chain.faces = 2;
    EXPECT_EQ(D3DERR_INVALIDCALL, SaveImageChain(&buffer, ImageFileDds, Memory, chain));
    chain.faces = 6;
    // Index 4 is face 1, level 1; a width of 3 is not half of 4.
    levels[4].width = 3;
    EXPECT_EQ(D3DERR_INVALIDCALL, SaveImageChain(&buffer, ImageFileDds, Memory, chain));
    levels[4].width = 2;
    // Index 8 is face 2, level 2, whose format now differs from the other levels.
    levels[8].format = D3DFMT_X8R8G8B8;
    EXPECT_EQ(D3DERR_INVALIDCALL, SaveImageChain(&buffer, ImageFileDds, Memory, chain));
    levels[8].format = D3DFMT_A8R8G8B8;
    chain.levels = 4;  // a 4x4 picture has three levels
    EXPECT_EQ(D3DERR_INVALIDCALL, SaveImageChain(&buffer, ImageFileDds, Memory, chain));
    chain.levels = 0;
    EXPECT_EQ(D3DERR_INVALIDCALL, SaveImageChain(&buffer, ImageFileDds, Memory, chain));
    ImageDesc wide[6] = {good, good, good, good, good, good};
    for (ImageDesc& d : wide) d.width = 8;
    ImageChainDesc notSquare{wide, 1, 6};
    // 8x4 faces are not square, which a cube map needs.
    EXPECT_EQ(D3DERR_INVALIDCALL, SaveImageChain(&buffer, ImageFileDds, Memory, notSquare));
    ImageChainDesc none{nullptr, 1, 1};
    EXPECT_EQ(D3DERR_INVALIDCALL, SaveImageChain(&buffer, ImageFileDds, Memory, none));
}

// Every catalogue format must give a name that parses back to the same format. Parsing accepts
// lower case and a missing D3DFMT_ prefix, and unknown or null input gives 0 or null.
TEST(PixelFormatNames, EveryCatalogueFormatHasANameThatLeadsBack) {
    for (const PixelFormatInfo& info : PixelFormatCatalogue) {
        const char* name = PixelFormatName(info.format);
        ASSERT_NE(nullptr, name) << std::hex << info.format;
        EXPECT_EQ(info.format, PixelFormatFromName(name)) << name;
    }
    EXPECT_EQ(uint32_t(D3DFMT_DXT5), PixelFormatFromName("d3dfmt_dxt5"));
    EXPECT_EQ(uint32_t(D3DFMT_A8R8G8B8), PixelFormatFromName("a8r8g8b8"));
    EXPECT_EQ(0u, PixelFormatFromName("A8R8G8B9"));
    EXPECT_EQ(0u, PixelFormatFromName(nullptr));
    EXPECT_EQ(nullptr, PixelFormatName(0));
    EXPECT_EQ(nullptr, PixelFormatName(0x12345678));
}

}  // namespace
}  // namespace z3az
