// Loading files into library-owned images: PNG and JPEG files from our own
// writers and from Pillow and ImageMagick (made at test time), the format
// each kind of file loads into, every kind of bad input, the file and
// memory sources, and a loaded image handed straight back to the save.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "formats/readers.h"
#include "support/file_helpers.h"
#include "support/image_readers.h"
#include "support/noise.h"
#include "z3az/image.h"
#include "z3az/z3az.h"

namespace z3az {
namespace {

using test::ReadFileBytes;
using test::ReadPixels;
using test::ScratchDir;

// Copies the buffer's bytes out; the caller still owns the buffer and must release it.
std::vector<uint8_t> BufferBytes(IDataBuffer* buffer) {
    const auto* p = static_cast<const uint8_t*>(buffer->GetPointer());
    return std::vector<uint8_t>(p, p + buffer->GetSize());
}

// Pseudo-random pixels of a packed picture.
using test::Noise;

// Returns an empty vector when the save fails, after the EXPECT has recorded the failure.
std::vector<uint8_t> SaveToMemory(const ImageDesc& desc, uint32_t type) {
    IDataBuffer* buffer = nullptr;
    EXPECT_EQ(S_OK, SaveImage(&buffer, type, Memory, desc));
    if (!buffer) return {};
    std::vector<uint8_t> bytes = BufferBytes(buffer);
    buffer->Release();
    return bytes;
}

// A load with a message buffer; the message is kept for the checks.
struct Loaded {
    // E_FAIL until a load runs, so a Loaded that was never filled does not read as success.
    HRESULT hr = E_FAIL;
    Image* image = nullptr;
    char message[256] = {};
    Loaded() = default;
    // Copying is deleted because the destructor frees image, and two copies would free the same
    // image twice.
    Loaded(const Loaded&) = delete;
    // FreeImage also accepts null (a later test calls it that way), so a failed load that leaves
    // image null is fine here.
    ~Loaded() { FreeImage(image); }
    // Valid only after a successful load, since image is dereferenced.
    const ImageDesc& top() const { return image->chain.images[0]; }
};

// maxPixels is passed through unchanged, 0 by default. The message goes into the Loaded's own
// buffer with its full size, so failed checks can print it.
void LoadBytes(const std::vector<uint8_t>& bytes, Loaded* out, uint64_t maxPixels = 0) {
    LoadOptions options;
    options.maxPixels = maxPixels;
    options.message = out->message;
    options.messageSize = sizeof out->message;
    out->hr = LoadImageFromMemory(bytes.data(), bytes.size(), &options, &out->image);
}

// Pixel (x, y) of a loaded picture as RGBA 0..1, for the formats the PNG
// and JPEG readers give.
void PixelAt(const ImageDesc& d, uint32_t x, uint32_t y, float rgba[4]) {
    // Rows start rowPitch bytes apart, which need not equal width times the pixel size.
    const uint8_t* row = static_cast<const uint8_t*>(d.bits) + size_t(y) * d.rowPitch;
    switch (d.format) {
        case D3DFMT_L8: rgba[0] = rgba[1] = rgba[2] = row[x] / 255.0f; rgba[3] = 1; break;
        case D3DFMT_L16: {
            // 16-bit samples are stored low byte first.
            const uint16_t v = uint16_t(row[2 * x] | row[2 * x + 1] << 8);
            rgba[0] = rgba[1] = rgba[2] = v / 65535.0f;
            rgba[3] = 1;
            break;
        }
        // A8L8 keeps luminance in the first byte and alpha in the second.
        case D3DFMT_A8L8: rgba[0] = rgba[1] = rgba[2] = row[2 * x] / 255.0f; rgba[3] = row[2 * x + 1] / 255.0f; break;
        case D3DFMT_P8: {
            // P8 looks up each index in the palette, reading peFlags as alpha.
            const PALETTEENTRY& e = d.palette[row[x]];
            rgba[0] = e.peRed / 255.0f;
            rgba[1] = e.peGreen / 255.0f;
            rgba[2] = e.peBlue / 255.0f;
            rgba[3] = e.peFlags / 255.0f;
            break;
        }
        case D3DFMT_X8R8G8B8:
        case D3DFMT_A8R8G8B8:
            // Bytes run B, G, R, then A or an unused byte; X8R8G8B8 therefore reads as opaque.
            rgba[0] = row[4 * x + 2] / 255.0f;
            rgba[1] = row[4 * x + 1] / 255.0f;
            rgba[2] = row[4 * x] / 255.0f;
            rgba[3] = d.format == D3DFMT_A8R8G8B8 ? row[4 * x + 3] / 255.0f : 1.0f;
            break;
        case D3DFMT_A16B16G16R16:
            // Four 16-bit channels in R, G, B, A order, each low byte first.
            for (int c = 0; c < 4; ++c) rgba[c] = uint16_t(row[8 * x + 2 * c] | row[8 * x + 2 * c + 1] << 8) / 65535.0f;
            break;
        // -1 lies outside 0..1, so this pixel also fails every comparison.
        default: ADD_FAILURE() << "unexpected format " << d.format; rgba[0] = rgba[1] = rgba[2] = rgba[3] = -1;
    }
}

// Every pixel against what another decoder read from the same file.
void ExpectSamePixels(const ImageDesc& d, const ReadPixels& reference, float tolerance) {
    // The ASSERTs stop at a size mismatch before any pixel is read.
    ASSERT_EQ(reference.width, d.width);
    ASSERT_EQ(reference.height, d.height);
    int bad = 0;
    for (uint32_t y = 0; y < d.height; ++y) {
        for (uint32_t x = 0; x < d.width; ++x) {
            float rgba[4];
            PixelAt(d, x, y, rgba);
            // After five failing channels the comparisons stop, so a wholly wrong picture reports
            // five lines rather than one for every pixel.
            for (uint32_t c = 0; c < 4 && bad < 5; ++c) {
                // Channels past the reference's own count are expected to be 1, matching the
                // opaque alpha PixelAt gives formats that have none.
                const float want = c < reference.channels ? reference.At(x, y, c) : 1.0f;
                if (std::fabs(rgba[c] - want) > tolerance) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << rgba[c] << " vs "
                                  << want;
                    ++bad;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------

// Files our writers make load back with the same pixels and format, and the
// loaded chain saves again into the same bytes.
TEST(ImageLoad, OwnPngAndJpegComeBackAndSaveAgainUnchanged) {
    struct Case {
        uint32_t format;
        uint32_t type;
        uint32_t loadedFormat;
    };
    const Case cases[] = {
        {D3DFMT_X8R8G8B8, ImageFilePng, D3DFMT_X8R8G8B8},
        {D3DFMT_A8R8G8B8, ImageFilePng, D3DFMT_X8R8G8B8},  // the writer stores RGB without alpha
        {D3DFMT_A16B16G16R16, ImageFilePng, D3DFMT_A16B16G16R16},
        {D3DFMT_X8R8G8B8, ImageFileJpg, D3DFMT_X8R8G8B8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + PixelFormatName(c.format));
        // Eight bytes a pixel for four 16-bit channels, four for the 8-bit formats.
        const uint32_t bpp = c.format == D3DFMT_A16B16G16R16 ? 8 : 4;
        // The format doubles as the noise seed, so each format gets different pixels.
        std::vector<uint8_t> pixels = Noise(size_t(21) * 11 * bpp, c.format);
        // Opaque pixels: the writer keeps no alpha.
        if (bpp == 4)
            for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xFF;
        else
            for (size_t i = 6; i < pixels.size(); i += 8) pixels[i] = pixels[i + 1] = 0xFF;
        // In the 8-byte layout, alpha is the last 16-bit channel, bytes 6 and 7 of each pixel, and
        // both were set to 0xFF above.
        ImageDesc desc;
        desc.format = c.format;
        desc.width = 21;
        desc.height = 11;
        desc.bits = pixels.data();
        const std::vector<uint8_t> file = SaveToMemory(desc, c.type);
        Loaded loaded;
        LoadBytes(file, &loaded);
        ASSERT_EQ(S_OK, loaded.hr) << loaded.message;
        EXPECT_EQ(c.type, loaded.image->fileType);
        EXPECT_EQ(1u, loaded.image->chain.levels);
        EXPECT_EQ(1u, loaded.image->chain.faces);
        const ImageDesc& top = loaded.top();
        ASSERT_EQ(c.loadedFormat, top.format);
        ASSERT_EQ(21u, top.width);
        ASSERT_EQ(11u, top.height);
        EXPECT_EQ(1u, top.depth);
        // Only the PNG cases are compared byte for byte, each loaded row read at rowPitch against
        // the packed source row of 21 * bpp bytes.
        if (c.type == ImageFilePng) {
            for (uint32_t y = 0; y < 11; ++y)
                EXPECT_EQ(0, std::memcmp(static_cast<const uint8_t*>(top.bits) + y * top.rowPitch,
                                         pixels.data() + y * 21 * bpp, 21 * bpp))
                    << "row " << y;
        }
        // Saving what was loaded gives the file again (a JPEG only after
        // its first decoding).
        IDataBuffer* again = nullptr;
        ASSERT_EQ(S_OK, SaveImageChain(&again, c.type, Memory, loaded.image->chain));
        // A PNG save of the loaded chain must give the original file back byte for byte. A JPEG is
        // lossy and is encoded again, so it is only checked to load with the right size.
        if (c.type == ImageFilePng) {
            EXPECT_EQ(file, BufferBytes(again));
        } else {
            Loaded second;
            LoadBytes(BufferBytes(again), &second);
            ASSERT_EQ(S_OK, second.hr);
            EXPECT_EQ(11u, second.top().height);
        }
        again->Release();
    }
}

// Files Pillow and ImageMagick write, in every PNG colour type and bit
// depth, and grey and colour JPEG: each loads into the format the reader
// promises, with the pixels Pillow decodes.
TEST(ImageLoad, ForeignPngAndJpegFiles) {
    // Without the Python program the foreign files cannot be made, so the test is skipped rather
    // than failed.
    if (!test::HaveProgram(test::DistributionPython())) GTEST_SKIP() << "no Python";
    ScratchDir dir;
    const std::string script = dir.File("make.py");
    // A lambda called on the spot builds the script, which is written to make.py. The script
    // writes every file into the directory passed as its first argument.
    test::WriteFileBytes(script, [] {
        const char* text = R"PY(
import sys
from PIL import Image
d = sys.argv[1]
w, h = 19, 13
rgba = Image.new('RGBA', (w, h))
rgba.putdata([((x * 13) % 256, (y * 19) % 256, (x * y) % 256, (x * 20 + y) % 256) for y in range(h) for x in range(w)])
rgba.save(d + '/rgba.png')
rgba.convert('RGB').save(d + '/rgb.png')
rgba.convert('L').save(d + '/grey.png')
rgba.convert('LA').save(d + '/greyalpha.png')
rgba.convert('L').convert('1').save(d + '/bits1.png')
p = rgba.convert('RGB').quantize(40)
p.info['transparency'] = bytes([i * 6 % 256 for i in range(40)])
p.save(d + '/palette.png', transparency=bytes([i * 6 % 256 for i in range(40)]))
g16 = Image.new('I;16', (w, h))
g16.putdata([(x * 3000 + y * 700) % 65536 for y in range(h) for x in range(w)])
g16.save(d + '/grey16.png')
rgba.convert('RGB').save(d + '/colour.jpg', quality=90)
rgba.convert('L').save(d + '/grey.jpg', quality=90)
rgba.convert('CMYK').save(d + '/cmyk.jpg')
)PY";
        return std::vector<uint8_t>(text, text + std::strlen(text));
    }());
    ASSERT_EQ(0, test::RunCommand(std::string(test::DistributionPython()) + " " + script + " " + dir.path()));
    // ImageMagick is optional: without convert, the interlaced and 16-bit RGBA files are not made,
    // and their cases are skipped below.
    const bool magick = test::HaveProgram("convert");
    if (magick) {
        ASSERT_EQ(0, test::RunCommand("convert " + dir.File("rgba.png") + " -interlace PNG PNG32:" +
                                      dir.File("interlaced.png")));
        ASSERT_EQ(0, test::RunCommand("convert " + dir.File("rgba.png") + " -depth 16 PNG64:" + dir.File("rgba16.png")));
    }

    struct Case {
        const char* file;
        uint32_t format;
        float tolerance;
    };
    // Each tolerance is added to half an 8-bit step at the comparison. rgba16 allows 1/255 in all,
    // while the 8-bit files allow half a step, which only an exact match meets.
    const Case cases[] = {
        {"rgba.png", D3DFMT_A8R8G8B8, 0},       {"rgb.png", D3DFMT_X8R8G8B8, 0},
        {"grey.png", D3DFMT_L8, 0},             {"greyalpha.png", D3DFMT_A8L8, 0},
        {"bits1.png", D3DFMT_L8, 0},            {"palette.png", D3DFMT_P8, 0},
        {"grey16.png", D3DFMT_L16, 0.5f / 65535}, {"colour.jpg", D3DFMT_X8R8G8B8, 0},
        {"grey.jpg", D3DFMT_L8, 0},             {"interlaced.png", D3DFMT_A8R8G8B8, 0},
        {"rgba16.png", D3DFMT_A16B16G16R16, 0.5f / 255},
    };
    for (const Case& c : cases) {
        if (!magick && (std::strcmp(c.file, "interlaced.png") == 0 || std::strcmp(c.file, "rgba16.png") == 0))
            continue;
        SCOPED_TRACE(c.file);
        Loaded loaded;
        LoadBytes(ReadFileBytes(dir.File(c.file)), &loaded);
        ASSERT_EQ(S_OK, loaded.hr) << loaded.message;
        ASSERT_EQ(c.format, loaded.top().format);
        // A palette picture must bring its palette, since PixelAt reads every P8 pixel through it.
        if (c.format == D3DFMT_P8) {
            EXPECT_NE(nullptr, loaded.top().palette);
        }
        if (c.format == D3DFMT_L16) {
            // Pillow's reading of 16-bit grey goes through 8 bits; compare
            // with the values written instead.
            for (uint32_t y = 0; y < 13; ++y)
                for (uint32_t x = 0; x < 19; ++x) {
                    const auto* row = static_cast<const uint8_t*>(loaded.top().bits) + y * loaded.top().rowPitch;
                    // The script wrote (x * 3000 + y * 700) % 65536, so pixel (2, 1) must hold
                    // 6700, read low byte first.
                    ASSERT_EQ((x * 3000 + y * 700) % 65536, uint32_t(row[2 * x] | row[2 * x + 1] << 8));
                }
            continue;
        }
        ReadPixels reference;
        std::string error;
        ASSERT_TRUE(test::ReadWithPillow(dir.File(c.file), &reference, &error)) << error;
        ExpectSamePixels(loaded.top(), reference, c.tolerance + 0.5f / 255);
    }

    Loaded cmyk;
    LoadBytes(ReadFileBytes(dir.File("cmyk.jpg")), &cmyk);
    // A CMYK JPEG is refused as unsupported rather than as bad data, with no image and a message
    // that names CMYK.
    EXPECT_EQ(IMAGEERR_UNSUPPORTED, cmyk.hr);
    EXPECT_EQ(nullptr, cmyk.image);
    EXPECT_NE(nullptr, std::strstr(cmyk.message, "CMYK")) << cmyk.message;
}

// ---------------------------------------------------------------------------
// Bad input

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
// Writes v most significant byte first, the byte order PNG headers use.
void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A PNG with a new size in its header (and the header's checksum redone).
std::vector<uint8_t> PngWithSize(std::vector<uint8_t> png, uint32_t width, uint32_t height) {
    // After the 8-byte signature come IHDR's length (bytes 8 to 11) and type (12 to 15), so width
    // sits at 16 and height at 20. The checksum at 29 covers the 17 bytes of type and data
    // starting at 12.
    PutBe32(&png[16], width);
    PutBe32(&png[20], height);
    PutBe32(&png[29], uint32_t(crc32(0, &png[12], 17)));
    return png;
}

// A JPEG with a new size in its frame header.
std::vector<uint8_t> JpegWithSize(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
    // Finds the first baseline (0xC0) or progressive (0xC2) frame marker. After the two-byte
    // marker come a two-byte length and a precision byte, so height is at i + 5 and width at i +
    // 7, both big-endian. Requiring i + 9 < size keeps i + 8 inside the data.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = uint8_t(height >> 8);
            jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8);
            jpeg[i + 8] = uint8_t(width);
            return jpeg;
        }
    }
    // With no frame header, the bytes come back unchanged and the test is failed.
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// A PNG declaring width x height grey pixels whose data is one empty
// compressed stream: refused from the header, never decoded.
std::vector<uint8_t> HugeGreyPng(uint32_t width, uint32_t height) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Each chunk is length, type, data, then a CRC over the type and data only, as PNG lays chunks
    // out.
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        uint8_t length[4];
        PutBe32(length, uint32_t(data.size()));
        png.insert(png.end(), length, length + 4);
        const size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        uint8_t crc[4];
        PutBe32(crc, uint32_t(crc32(0, &png[start], uInt(png.size() - start))));
        png.insert(png.end(), crc, crc + 4);
    };
    // Thirteen header bytes: width, height, bit depth, then colour type, compression, filter and
    // interlace, the last four left at 0.
    std::vector<uint8_t> header(13, 0);
    PutBe32(&header[0], width);
    PutBe32(&header[4], height);
    header[8] = 8;  // bit depth; colour type 0, grey
    chunk("IHDR", header);
    chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    chunk("IEND", {});
    return png;
}

TEST(ImageLoad, BadPngAndJpegGetAClearAnswer) {
    std::vector<uint8_t> pixels = Noise(40 * 30 * 4, 7);
    ImageDesc desc;
    desc.format = D3DFMT_X8R8G8B8;
    desc.width = 40;
    desc.height = 30;
    desc.bits = pixels.data();
    const std::vector<uint8_t> png = SaveToMemory(desc, ImageFilePng);
    const std::vector<uint8_t> jpeg = SaveToMemory(desc, ImageFileJpg);
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(jpeg.empty());
    // Confirms width 40 sits at byte 16, the offset PngWithSize writes to.
    ASSERT_EQ(40u, Be32(&png[16]));

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        HRESULT expected;
        uint64_t maxPixels;
    };
    const std::vector<uint8_t> notImage = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'};
    // 0x7FFFFFFF squared overflows 32 bits. With maxPixels ~0, which no pixel count exceeds, the
    // same file must still be refused as too large. A limit of 40 * 30 - 1 = 1199 is one pixel
    // fewer than the 1200 the file has.
    const Case cases[] = {
        {"PNG cut in the pixels", std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2),
         IMAGEERR_INVALIDDATA, 0},
        {"PNG cut in the header", std::vector<uint8_t>(png.begin(), png.begin() + 20), IMAGEERR_INVALIDDATA, 0},
        {"PNG signature alone", std::vector<uint8_t>(png.begin(), png.begin() + 8), IMAGEERR_INVALIDDATA, 0},
        {"PNG of width 0", PngWithSize(png, 0, 30), IMAGEERR_INVALIDDATA, 0},
        {"PNG of height 0", PngWithSize(png, 40, 0), IMAGEERR_INVALIDDATA, 0},
        {"PNG whose size overflows 32 bits", PngWithSize(png, 0x7FFFFFFF, 0x7FFFFFFF), IMAGEERR_TOOLARGE, 0},
        {"PNG whose rows overflow 4 GiB", PngWithSize(png, 0x7FFFFFFF, 0x7FFFFFFF), IMAGEERR_TOOLARGE,
         ~uint64_t(0)},
        {"PNG over the limit", png, IMAGEERR_TOOLARGE, 40 * 30 - 1},
        {"PNG declaring 30000x30000", HugeGreyPng(30000, 30000), IMAGEERR_TOOLARGE, 0},
        {"PNG with a broken checksum",
         [&] {
             std::vector<uint8_t> b = png;
             for (size_t i = 8; i + 8 < b.size(); ++i)
                 if (std::memcmp(&b[i], "IDAT", 4) == 0) {
                     // The chunk type sits at i and its data starts at i + 4, so i + 6 is inside
                     // the compressed pixels and the chunk's CRC no longer matches.
                     b[i + 6] ^= 0xFF;  // inside the pixel data
                     break;
                 }
             return b;
         }(),
         IMAGEERR_INVALIDDATA, 0},
        {"JPEG cut in the pixels", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2),
         IMAGEERR_INVALIDDATA, 0},
        {"JPEG cut in the header", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 40), IMAGEERR_INVALIDDATA, 0},
        {"JPEG of height 0", JpegWithSize(jpeg, 40, 0), IMAGEERR_INVALIDDATA, 0},
        {"JPEG of 60000x60000", JpegWithSize(jpeg, 60000, 60000), IMAGEERR_TOOLARGE, 0},
        {"JPEG over the limit", jpeg, IMAGEERR_TOOLARGE, 40 * 30 - 1},
        {"JPEG that is only markers", {0xFF, 0xD8, 0xFF, 0xD9}, IMAGEERR_INVALIDDATA, 0},
        {"text", notImage, IMAGEERR_INVALIDDATA, 0},
        {"nothing", {}, IMAGEERR_INVALIDDATA, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded loaded;
        // A non-null sentinel, so the check below shows that the failed load writes null over it.
        loaded.image = reinterpret_cast<Image*>(uintptr_t(1));
        LoadOptions options;
        options.maxPixels = c.maxPixels;
        options.message = loaded.message;
        options.messageSize = sizeof loaded.message;
        loaded.hr = LoadImageFromMemory(c.bytes.data(), c.bytes.size(), &options, &loaded.image);
        EXPECT_EQ(c.expected, loaded.hr) << loaded.message;
        EXPECT_EQ(nullptr, loaded.image);
        // Every failure must leave a message, not just a code.
        EXPECT_NE(0, loaded.message[0]);
    }

    // The limit is the load's: the same file loads when the limit allows it.
    Loaded exact;
    // A limit of 1200 is exactly 40 x 30, so a limit equal to the picture's pixel count lets the
    // load through.
    LoadBytes(png, &exact, 40 * 30);
    EXPECT_EQ(S_OK, exact.hr) << exact.message;
    // A message buffer of one byte only ever holds the terminator.
    char tiny[1] = {'x'};
    LoadOptions options;
    options.message = tiny;
    options.messageSize = 1;
    Image* image = nullptr;
    EXPECT_EQ(IMAGEERR_INVALIDDATA, LoadImageFromMemory(notImage.data(), notImage.size(), &options, &image));
    // The byte started as 'x', so reading 0 shows the terminator was written.
    EXPECT_EQ(0, tiny[0]);
}

// ---------------------------------------------------------------------------
// Sources and arguments

TEST(ImageLoad, FilesByEightBitAndWideNames) {
    std::vector<uint8_t> pixels = Noise(6 * 5 * 4, 3);
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xFF;
    ImageDesc desc;
    desc.format = D3DFMT_X8R8G8B8;
    desc.width = 6;
    desc.height = 5;
    desc.bits = pixels.data();
    ScratchDir dir;
    // A file name with non-ASCII bytes, saved through the 8-bit API.
    const std::string narrow = dir.File("\xC3\xA9t\xC3\xA9.png");
    ASSERT_EQ(S_OK, SaveImage(narrow.c_str(), ImageFilePng, FileA, desc));
    std::u16string wide;
    // Each byte of the directory path becomes one UTF-16 unit, which names the same directory as
    // long as that path is plain ASCII. The file name is then appended in UTF-16.
    for (char c : dir.File("")) wide += char16_t(uint8_t(c));
    wide += u"\u00E9t\u00E9.png";

    Image* a = nullptr;
    Image* b = nullptr;
    ASSERT_EQ(S_OK, LoadImageFromFile(narrow.c_str(), nullptr, &a));
    ASSERT_EQ(S_OK, LoadImageFromFileW(wide.c_str(), nullptr, &b));
    EXPECT_EQ(D3DFMT_X8R8G8B8, a->chain.images[0].format);
    // Comparing the whole buffer at once needs the loaded rows packed at 24 bytes, as the source
    // pixels are.
    EXPECT_EQ(0, std::memcmp(a->chain.images[0].bits, pixels.data(), pixels.size()));
    EXPECT_EQ(0, std::memcmp(b->chain.images[0].bits, pixels.data(), pixels.size()));
    FreeImage(a);
    FreeImage(b);

    char message[200] = {};
    LoadOptions options;
    options.message = message;
    options.messageSize = sizeof message;
    const std::string missing = dir.File("missing.png");
    a = reinterpret_cast<Image*>(uintptr_t(1));
    // A missing file is E_FAIL rather than a data error, and the message names the file.
    EXPECT_EQ(E_FAIL, LoadImageFromFile(missing.c_str(), &options, &a));
    EXPECT_EQ(nullptr, a);
    EXPECT_NE(nullptr, std::strstr(message, "missing.png")) << message;
    // A directory also fails to open, with a message that says so.
    EXPECT_EQ(E_FAIL, LoadImageFromFile(dir.path().c_str(), &options, &a));
    EXPECT_NE(nullptr, std::strstr(message, "directory")) << message;
    const std::string empty = dir.File("empty.png");
    test::WriteFileBytes(empty, {});
    // The empty file does exist, so it gets past opening and is refused as bad data.
    EXPECT_EQ(IMAGEERR_INVALIDDATA, LoadImageFromFile(empty.c_str(), &options, &a));

    EXPECT_EQ(D3DERR_INVALIDCALL, LoadImageFromFile(nullptr, nullptr, &a));
    EXPECT_EQ(D3DERR_INVALIDCALL, LoadImageFromFileW(nullptr, nullptr, &a));
    EXPECT_EQ(D3DERR_INVALIDCALL, LoadImageFromFile(narrow.c_str(), nullptr, nullptr));
    EXPECT_EQ(D3DERR_INVALIDCALL, LoadImageFromMemory(nullptr, 4, nullptr, &a));
    EXPECT_EQ(D3DERR_INVALIDCALL, LoadImageFromMemory(pixels.data(), pixels.size(), nullptr, nullptr));
    // FreeImage accepts null.
    FreeImage(nullptr);
}

TEST(ImageLoad, FileTypesAreRecognisedByContent) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t type;
    };
    auto text = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); };
    // Bytes 2, 12, 14, 16 and 17 are TGA header fields. notTga changes only byte 16, the pixel
    // depth, to 17, a value the detector must not take as TGA.
    std::vector<uint8_t> tga(18, 0);
    tga[2] = 2;
    tga[12] = 4;
    tga[14] = 4;
    tga[16] = 32;
    tga[17] = 8;
    // Filler bytes ending in an 18-byte footer signature with its terminator, so only the footer
    // can identify this file.
    std::vector<uint8_t> tgaFooter(60, 0xEE);
    std::memcpy(&tgaFooter[60 - 18], "TRUEVISION-XFILE.", 18);
    std::vector<uint8_t> notTga = tga;
    notTga[16] = 17;
    // Anything unrecognised (a broken TGA header, PFX, a truncated header line, no bytes at all)
    // comes back as ImageFilePpm.
    const Case cases[] = {
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0}, ImageFilePng},
        {{0xFF, 0xD8, 0xFF, 0xE0}, ImageFileJpg},
        {text("DDS |"), ImageFileDds},
        {text("BM...."), ImageFileBmp},
        {text("#?RADIANCE\n"), ImageFileHdr},
        {text("#?RGBE\n"), ImageFileHdr},
        {text("PF\n3 2\n-1\n"), ImageFilePfm},
        {text("Pf 3 2 -1\n"), ImageFilePfm},
        {text("PFX"), ImageFilePpm},
        {text("P6\n3 2\n255\n"), ImageFilePpm},
        {tga, ImageFileTga},
        {tgaFooter, ImageFileTga},
        {notTga, ImageFilePpm},
        {text("#?RADIANC"), ImageFilePpm},
        {{}, ImageFilePpm},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_EQ(cases[i].type, DetectFileType(cases[i].bytes.data(), cases[i].bytes.size())) << "case " << i;
    }

    // Whatever our writers make is recognised (DIB files are BMP files).
    std::vector<uint8_t> pixels = Noise(5 * 3 * 16, 11);
    for (uint32_t format : {D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A32B32G32R32F}) {
        ImageDesc desc;
        desc.format = format;
        desc.width = 5;
        desc.height = 3;
        desc.bits = pixels.data();
        for (uint32_t type : {ImageFileBmp, ImageFileJpg, ImageFileTga, ImageFilePng, ImageFileDds, ImageFileDib,
                              ImageFileHdr, ImageFilePfm}) {
            const std::vector<uint8_t> file = SaveToMemory(desc, type);
            // A DIB file is detected as BMP; every other type must be detected as itself.
            EXPECT_EQ(type == ImageFileDib ? uint32_t(ImageFileBmp) : type, DetectFileType(file.data(), file.size()))
                << "type " << type << " format " << format;
        }
    }
}

}  // namespace
}  // namespace z3az
