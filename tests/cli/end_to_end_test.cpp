// The z3az program end to end: each run starts the real binary in a fresh
// directory, and its files are read back with libpng, libjpeg and
// OpenImageIO's tools rather than with the library that wrote them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "support/file_helpers.h"
#include "z3az/convert.h"
#include "z3az/d3dformat.h"
#include "z3az/d3d9.h"
#include "z3az/d3d9_runtime.h"
#include "z3az/data_buffer.h"
#include "z3az/image.h"
#include "z3az/z3az.h"

#ifndef Z3AZ_CLI_PROGRAM
#error "Z3AZ_CLI_PROGRAM must name the z3az binary"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Outcome of one child run. status stays -1 when fork or waitpid fails. Execute turns a death by
// signal into 128 plus the signal number and ExecuteOnTerminal turns it into -1, so neither can
// pass for the 0, 1 or 2 the tests expect. ExecuteOnTerminal fills only err.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the whole file in binary. A file that cannot be opened gives an empty vector, which
// ReadJpeg treats as unreadable and whole-file comparisons see as a mismatch.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates or truncates the file and writes the bytes unchanged. Errors are not reported, so a
// failed write shows up later as a wrong or missing file.
void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// True when stat finds the path. The tests use it to show that a refused run left no output file
// behind.
bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Reads a little-endian 32-bit word, the byte order of every DDS header field checked here. For
// example, Word(dds, 28) is the mipmap count and Word(dds, 84) is the four-character code.
uint32_t Word(const Bytes& bytes, size_t offset) {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

// The tool is started through the emulator in a cross build; the host's
// programs (oiiotool, iinfo) as they are.
std::vector<std::string> StartCommand(const std::string& program) {
    // The tool is told apart by comparing with the configured Z3AZ_CLI_PROGRAM path. Any other
    // name is left for execvp to look up on PATH.
    if (program == Z3AZ_CLI_PROGRAM) return z3az::test::BuiltProgramCommand(program);
    return {program};
}

// Runs a program with the arguments; standard input comes from stdinPath (or
// /dev/null), standard output and error are collected.
RunResult Execute(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
            const std::string& stdinPath = "") {
    // The child's output goes to files in the run directory rather than to pipes. The parent can
    // then wait for the child first and read everything afterwards, without a pipe filling up and
    // stalling the child.
    const std::string outPath = dir + "/.stdout", errPath = dir + "/.stderr";
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Any failure to open the streams or enter the directory ends the child with 127 before
        // anything runs, the status a shell gives a command it cannot start.
        if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<std::string> command = StartCommand(program);
        command.insert(command.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The strings in command live until execvp, so the pointers gathered from them stay valid.
        // argv ends with the null pointer that execvp requires.
        for (std::string& arg : command) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // This is reached only when execvp fails. _exit skips the atexit handlers and stream
        // flushes that the child shares with the test process.
        _exit(127);
    }
    RunResult run;
    int status = 0;
    // When waitpid fails, status keeps -1. The stream files are still read, so whatever the child
    // managed to write is reported.
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const Bytes out = ReadFile(outPath), err = ReadFile(errPath);
    run.out.assign(out.begin(), out.end());
    run.err.assign(err.begin(), err.end());
    // The stream files are removed once read, so they never appear among a run's outputs and
    // cannot be mistaken for the next run's.
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return run;
}

// Runs a program with standard error on a pseudo-terminal and returns what
// the terminal received.
RunResult ExecuteOnTerminal(const std::string& program, const std::vector<std::string>& args,
                            const std::string& dir) {
    RunResult run;
    int master = -1, slave = -1;
    // Only standard error is put on the terminal. Standard input and output go to /dev/null, so
    // this covers the case where the error stream alone is a terminal.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(master);
        int null = open("/dev/null", O_RDWR);
        if (null < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(null, 0);
        dup2(null, 1);
        dup2(slave, 2);
        std::vector<std::string> command = StartCommand(program);
        command.insert(command.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : command) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent must close its copy of the slave side. While it stays open, reads on the master
    // do not end when the child exits, and the loop below would block for ever.
    close(slave);
    char buffer[4096];
    for (;;) {
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the program has closed the terminal
        run.err.append(buffer, size_t(got));
    }
    close(master);
    int status = 0;
    // Here a death by signal gives -1 rather than 128 plus the signal.
    if (pid > 0 && waitpid(pid, &status, 0) == pid) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// An 8-bit or 16-bit RGBA image as libpng reads it.
struct Image {
    uint32_t width = 0, height = 0;
    // wide decides the range of every sample: 0 to 255 when false, 0 to 65535 when true.
    bool wide = false;              // 16-bit samples
    std::vector<uint16_t> samples;  // r, g, b, a per pixel
    // Samples run row by row, four to a pixel. In an 8-wide image, pixel (1, 2) channel 0 is
    // sample (2 × 8 + 1) × 4 = 68.
    uint16_t at(uint32_t x, uint32_t y, int channel) const { return samples[(size_t(y) * width + x) * 4 + channel]; }
};

// Reads a PNG file with libpng as it stands: 8-bit files as bytes, 16-bit
// files as 16-bit samples, gray and palette expanded, missing alpha opaque.
bool ReadPng(const std::string& path, Image* image) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The two vectors are made with new before setjmp and deleted after the whole block. libpng
    // reports errors by longjmp back to the setjmp, and jumping over live stack objects that have
    // destructors would skip those destructors.
    std::vector<uint8_t>* bytes = new std::vector<uint8_t>();
    std::vector<png_bytep>* rows = new std::vector<png_bytep>();
    bool ok = false;
    // setjmp returns 0 on the first pass. When libpng raises an error it returns again with a
    // non-zero value, ok stays false, and the cleanup below still runs.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        // The bit depth and colour type are read before any transformation is set. depth decides
        // both the filler value and whether the samples are read as 16-bit pairs.
        const int depth = png_get_bit_depth(png, info);
        const int type = png_get_color_type(png, info);
        // png_set_expand turns palette images into RGB, gray below 8 bits into 8 bits, and a tRNS
        // chunk into an alpha channel.
        png_set_expand(png);
        if ((type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
        // The filler is added only when the file has neither an alpha channel nor tRNS. In those
        // two cases expansion already supplies alpha, and a filler would add a fifth channel.
        if ((type & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png, info, PNG_INFO_tRNS))
            png_set_filler(png, depth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
        // png_read_update_info applies the transformations to info, so the row bytes read next are
        // those of the expanded RGBA rows, not the file's own layout.
        png_read_update_info(png, info);
        image->width = png_get_image_width(png, info);
        image->height = png_get_image_height(png, info);
        image->wide = depth == 16;
        const size_t rowBytes = png_get_rowbytes(png, info);
        bytes->resize(rowBytes * image->height);
        // Every row pointer points into the single bytes block, so png_read_image fills it top to
        // bottom in one call.
        for (uint32_t y = 0; y < image->height; ++y) rows->push_back(bytes->data() + y * rowBytes);
        png_read_image(png, rows->data());
        png_read_end(png, nullptr);
        const size_t count = size_t(image->width) * image->height * 4;
        image->samples.assign(count, 0);
        for (size_t i = 0; i < count; ++i) {
            // PNG stores 16-bit samples most significant byte first, so the bytes 0x12 0x34 become
            // the sample 0x1234.
            image->samples[i] = image->wide ? uint16_t((*bytes)[2 * i] << 8 | (*bytes)[2 * i + 1]) : (*bytes)[i];
        }
        ok = true;
    }
    // Cleanup runs on both paths: png_destroy_read_struct frees the libpng state, then the vectors
    // and the FILE are released.
    png_destroy_read_struct(&png, &info, nullptr);
    delete bytes;
    delete rows;
    std::fclose(file);
    return ok;
}

// Writes an 8-bit PNG from RGBA pixels through libpng's simplified API. With alpha false, each
// fourth byte is dropped so the file is RGB. A row stride of 0 lets libpng compute the stride from
// the width and format. ASSERT_TRUE is allowed here because the function returns void.
void WritePng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba,
              bool alpha) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = height;
    png.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::vector<uint8_t> packed;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        packed.insert(packed.end(), rgba.begin() + long(i), rgba.begin() + long(i) + (alpha ? 4 : 3));
    }
    ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, packed.data(), 0, nullptr)) << png.message;
}

// Decodes a JPEG from memory with libjpeg into the same 8-bit RGBA layout as ReadPng, with alpha
// always 255, so the two readers' results can be compared sample for sample.
bool ReadJpeg(const std::string& path, Image* image) {
    const Bytes file = ReadFile(path);
    if (file.empty()) return false;
    jpeg_decompress_struct decompress;
    jpeg_error_mgr errors;
    decompress.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&decompress);
    jpeg_mem_src(&decompress, file.data(), file.size());
    if (jpeg_read_header(&decompress, TRUE) != JPEG_HEADER_OK) return false;
    // Asking for JCS_RGB makes libjpeg convert grayscale or YCbCr data to three channels, matching
    // the row buffer of width × 3 bytes.
    decompress.out_color_space = JCS_RGB;
    jpeg_start_decompress(&decompress);
    image->width = decompress.output_width;
    image->height = decompress.output_height;
    image->wide = false;
    image->samples.clear();
    std::vector<uint8_t> row(size_t(image->width) * 3);
    // One scanline is read per call and output_scanline advances with each, so the loop ends after
    // the last row.
    while (decompress.output_scanline < decompress.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&decompress, rows, 1);
        for (uint32_t x = 0; x < image->width; ++x) {
            image->samples.insert(image->samples.end(), {row[3 * x], row[3 * x + 1], row[3 * x + 2], 255});
        }
    }
    jpeg_finish_decompress(&decompress);
    jpeg_destroy_decompress(&decompress);
    return true;
}

// This is the nftw callback. remove deletes files and empty directories alike, so one function
// serves every entry.
int RemoveEntry(const char* path, const struct stat*, int, FTW*) { return remove(path); }

class CliEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern must be a writable array. Each test
        // gets a fresh directory of its own.
        char pattern[] = "/tmp/z3az-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // FTW_DEPTH visits a directory's entries before the directory itself, so it is empty when its
    // turn comes. FTW_PHYS removes symbolic links rather than following them. 16 is the most
    // descriptors nftw may hold open.
    void TearDown() override { nftw(dir_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

    // Gives the absolute path of a name inside the run directory. The tool itself runs in that
    // directory and is given plain names.
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // stdinName is a name inside the run directory. An empty name means standard input comes from
    // /dev/null.
    RunResult Tool(const std::vector<std::string>& args, const std::string& stdinName = "") {
        return Execute(Z3AZ_CLI_PROGRAM, args, dir_, stdinName.empty() ? "" : Path(stdinName));
    }
    RunResult Program(const std::string& program, const std::vector<std::string>& args) {
        return Execute(program, args, dir_);
    }

    // Reads any file OpenImageIO knows by converting it to an 8-bit PNG first.
    bool ReadThroughOiio(const std::string& name, Image* image) {
        // The converted copy is written next to the file with .oiio.png added.
        // oiio:UnassociatedAlpha asks the readers not to multiply colour by alpha, so the colour
        // of partly transparent pixels compares with what was written. -d uint8 gives 8-bit
        // samples.
        const std::string png = name + ".oiio.png";
        RunResult run = Program("oiiotool", {"--iconfig", "oiio:UnassociatedAlpha", "1", name, "-d", "uint8", "-o", png});
        if (run.status != 0) {
            ADD_FAILURE() << "oiiotool could not read " << name << ": " << run.err;
            return false;
        }
        return ReadPng(Path(png), image);
    }

    // A smooth RGB picture whose pixels all differ.
    std::vector<uint8_t> Gradient(uint32_t width, uint32_t height) {
        std::vector<uint8_t> rgba;
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                // Red runs 0 to 255 across, green 0 to 255 down, and blue is their mean. Dividing
                // by width - 1 and height - 1 needs both to be at least 2. In an 8-wide picture, x
                // = 1 gives red 255 / 7 = 36 and x = 7 gives 255.
                const uint32_t r = x * 255 / (width - 1), g = y * 255 / (height - 1);
                rgba.insert(rgba.end(), {uint8_t(r), uint8_t(g), uint8_t((r + g) / 2), 255});
            }
        }
        return rgba;
    }

    std::string dir_;
};

void ExpectPixelsNear(const Image& image, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba,
                      int tolerance, bool compareAlpha, const char* what) {
    ASSERT_EQ(image.width, width) << what;
    ASSERT_EQ(image.height, height) << what;
    // The image size must match exactly. The worst absolute channel difference is then checked
    // once against the tolerance, so one message covers the whole picture.
    int worst = 0;
    for (uint32_t i = 0; i < width * height; ++i) {
        for (int c = 0; c < (compareAlpha ? 4 : 3); ++c) {
            // 16-bit samples are brought to 8 bits by dividing by 257, which maps 65535 to 255 and
            // 0x8080 to 128. Alpha is left out unless compareAlpha is set.
            const int got = image.wide ? image.samples[4 * i + c] / 257 : image.samples[4 * i + c];
            worst = std::max(worst, std::abs(got - int(rgba[4 * i + c])));
        }
    }
    EXPECT_LE(worst, tolerance) << what;
}

// ---------------------------------------------------------------------------
// File types
// ---------------------------------------------------------------------------

TEST_F(CliEndToEnd, EveryFileTypeFromAPng) {
    // The source has no alpha, so only colour is compared. PNG and JPEG outputs are read with
    // libpng and libjpeg directly, every other type through oiiotool, and each is held to its own
    // tolerance.
    const std::vector<uint8_t> rgba = Gradient(8, 6);
    WritePng(Path("in.png"), 8, 6, rgba, false);
    const struct {
        const char* extension;
        int tolerance;  // after reading the file back; JPEG is lossy and subsamples colour
    } types[] = {{"png", 0}, {"bmp", 0}, {"dib", 0}, {"tga", 0}, {"dds", 0}, {"jpg", 40}, {"hdr", 2}, {"pfm", 1}};
    for (const auto& type : types) {
        const std::string name = std::string("out.") + type.extension;
        RunResult run = Tool({"in.png", name});
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        EXPECT_EQ(run.err, "") << name;
        Image image;
        if (std::strcmp(type.extension, "png") == 0) {
            ASSERT_TRUE(ReadPng(Path(name), &image));
        } else if (std::strcmp(type.extension, "jpg") == 0) {
            ASSERT_TRUE(ReadJpeg(Path(name), &image));
        } else {
            ASSERT_TRUE(ReadThroughOiio(name, &image));
        }
        ExpectPixelsNear(image, 8, 6, rgba, type.tolerance, false, type.extension);
    }
    // BMP and DIB are one file type under two extensions, so their files must match byte for byte.
    EXPECT_EQ(ReadFile(Path("out.bmp")), ReadFile(Path("out.dib")));

    // JPEG input: the pixels libjpeg decodes, stored as they are.
    RunResult run = Tool({"out.jpg", "from-jpeg.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    Image jpeg, png;
    ASSERT_TRUE(ReadJpeg(Path("out.jpg"), &jpeg));
    ASSERT_TRUE(ReadPng(Path("from-jpeg.png"), &png));
    // ReadJpeg sets alpha to 255, and ReadPng fills in 255 for a PNG without alpha. Equal samples
    // therefore mean equal colours.
    EXPECT_EQ(png.width, jpeg.width);
    EXPECT_EQ(png.samples, jpeg.samples);
}

TEST_F(CliEndToEnd, TypeOptionOverridesTheExtension) {
    WritePng(Path("in.png"), 8, 6, Gradient(8, 6), false);
    // The .data extension names no file type, so only --type bmp decides. The first two bytes, 'B'
    // and 'M', are the BMP file signature.
    RunResult run = Tool({"--type", "bmp", "in.png", "picture.data"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes file = ReadFile(Path("picture.data"));
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
}

TEST_F(CliEndToEnd, AlphaSurvivesIntoTgaButNotPng) {
    std::vector<uint8_t> rgba = Gradient(4, 4);
    // Alpha takes i × 16 modulo 256 at each fourth index, so it varies. For example, i = 3 gives
    // 48, i = 7 gives 112, and i = 19 gives 304 - 256 = 48.
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = uint8_t(i * 16);
    WritePng(Path("in.png"), 4, 4, rgba, true);
    ASSERT_EQ(Tool({"in.png", "out.png"}).status, 0);
    ASSERT_EQ(Tool({"in.png", "out.tga"}).status, 0);
    Image png, tga;
    ASSERT_TRUE(ReadThroughOiio("out.tga", &tga));
    // TGA is compared with tolerance 0 on all four channels, alpha included.
    ExpectPixelsNear(tga, 4, 4, rgba, 0, true, "tga");
    // The library's PNG files are truecolour without alpha.
    ASSERT_TRUE(ReadPng(Path("out.png"), &png));
    ExpectPixelsNear(png, 4, 4, rgba, 0, false, "png");
    // The first pixel's alpha was 48 in the input. Reading 255 shows that the PNG has no alpha
    // channel and ReadPng filled in an opaque one.
    EXPECT_EQ(png.at(0, 0, 3), 255);
}

TEST_F(CliEndToEnd, SixteenBitPngKeepsItsPrecision) {
    // Raw A16B16G16R16 in, PNG out: the saver stores it as it is.
    Bytes raw;
    const uint16_t values[2][4] = {{0x1234, 0x5678, 0x9ABC, 0xFFFF}, {1, 2, 3, 0x8000}};
    for (const auto& pixel : values)
        for (uint16_t v : pixel) raw.insert(raw.end(), {uint8_t(v), uint8_t(v >> 8)});
    WriteFile(Path("in.raw"), raw);
    RunResult run = Tool({"--raw", "A16B16G16R16,2,1", "in.raw", "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    Image image;
    ASSERT_TRUE(ReadPng(Path("out.png"), &image));
    // wide shows the PNG is 16-bit, and equality with values such as 0x1234 shows no sample passed
    // through 8 bits. Alpha is not checked, since the library's PNG files have none.
    ASSERT_TRUE(image.wide);
    for (int x = 0; x < 2; ++x)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(image.at(uint32_t(x), 0, c), values[x][c]) << x << " " << c;
}

// ---------------------------------------------------------------------------
// Raw pixels of every format with a codec, through DDS and back
// ---------------------------------------------------------------------------

struct RawFormat {
    const char* name;
    uint32_t bytesPerPixel;   // 0 for block and pair formats
    bool needsFormat;         // signed and depth: PNG holds them only converted
    // storedAs also names the raw layout in which the second run reads the DDS payload back.
    const char* storedAs = nullptr;  // the format DDS stores it in, when not its own
};

// Every catalogued format that has a codec; the depth formats other than the
// two lockable ones have none.
const RawFormat CodecFormats[] = {
    {"R8G8B8", 3, false},       {"A8R8G8B8", 4, false},     {"X8R8G8B8", 4, false},
    {"R5G6B5", 2, false},       {"X1R5G5B5", 2, false},     {"A8P8", 2, false},
    {"P8", 1, false},           {"A1R5G5B5", 2, false},     {"A4R4G4B4", 2, false},
    {"R3G3B2", 1, false},       {"A8", 1, false},           {"A8R3G3B2", 2, false},
    {"X4R4G4B4", 2, false},     {"A2B10G10R10", 4, false},  {"A8B8G8R8", 4, false},
    {"X8B8G8R8", 4, false},     {"G16R16", 4, false},       {"A2R10G10B10", 4, false},
    {"A16B16G16R16", 8, false}, {"L8", 1, false},           {"A8L8", 2, false},
    {"A4L4", 1, false},         {"L16", 2, false},          {"V8U8", 2, true},
    {"L6V5U5", 2, true},        {"X8L8V8U8", 4, true},      {"Q8W8V8U8", 4, true},
    {"V16U16", 4, true},        {"A2W10V10U10", 4, true},   {"Q16W16V16U16", 8, true},
    {"CxV8U8", 2, true},        {"UYVY", 0, false},         {"R8G8_B8G8", 0, false},
    {"YUY2", 0, false},         {"G8R8_G8B8", 0, false},    {"DXT1", 0, false},
    {"DXT2", 0, false},         {"DXT3", 0, false},         {"DXT4", 0, false},
    {"DXT5", 0, false},         {"D16_LOCKABLE", 2, true},  {"D32F_LOCKABLE", 4, true},
    {"R16F", 2, false},         {"G16R16F", 4, false},      {"A16B16G16R16F", 8, false},
    {"R32F", 4, false},         {"G32R32F", 8, false},      {"A32B32G32R32F", 16, false},
    {"PrivateFormatA16L16", 4, false, "A16B16G16R16"},
    {"PrivateFormatR16G16B16", 6, false, "A16B16G16R16"},
};

// Bytes of a 4x4 image in the format, chosen to be valid values: floats are
// small positive numbers, everything else a byte pattern.
Bytes RawPixels(const RawFormat& format) {
    const std::string name = format.name;
    // Sizes for a 4x4 image: DXT1 is one 8-byte block and the other DXT formats one 16-byte block.
    // The pair formats take four rows of two 4-byte pairs. The rest take 16 pixels of their size,
    // so A16B16G16R16 takes 128 bytes.
    size_t size;
    if (name == "DXT1") size = 8;
    else if (name.rfind("DXT", 0) == 0) size = 16;
    else if (format.bytesPerPixel == 0) size = 4 * 2 * 4;  // four rows of two pairs
    else size = 16 * size_t(format.bytesPerPixel);
    Bytes bytes(size);
    const bool half = name == "R16F" || name == "G16R16F" || name == "A16B16G16R16F";
    const bool single = name == "R32F" || name == "G32R32F" || name == "A32B32G32R32F" || name == "D32F_LOCKABLE";
    // Every byte first gets i × 29 + 7 modulo 256. The float and block formats overwrite this
    // below; the others keep it.
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 29 + 7);
    if (half) {
        // i steps by 2, and each 16-bit half is stored low byte first, the byte order the raw
        // formats are read in.
        for (size_t i = 0; i < size; i += 2) {
            const uint16_t h = uint16_t(0x3000 + (i * 97) % 0x0C00);  // 0.125 .. 0.9
            bytes[i] = uint8_t(h);
            bytes[i + 1] = uint8_t(h >> 8);
        }
    }
    if (single) {
        for (size_t i = 0; i < size; i += 4) {
            // The values are multiples of 1/64 from 0 to 63/64, each exact in a float; for
            // example, i = 8 gives 104 mod 64 = 40, so 0.625. D32F_LOCKABLE joins the colour
            // floats because its pixels are 32-bit floats too.
            const float f = float((i * 13) % 64) / 64.0f;
            std::memcpy(&bytes[i], &f, 4);
        }
    }
    if (name == "DXT1") {
        // Colour 0 above colour 1: four opaque colours, every index used.
        bytes = {0x00, 0xF8, 0x1F, 0x00, 0x1B, 0x6C, 0xB1, 0xE4};
    }
    // DXT2 to DXT5 keep the byte pattern in their first 8 bytes, the alpha part of the block, and
    // get the DXT1 colour block in bytes 8 to 15.
    if (name.rfind("DXT", 0) == 0 && name != "DXT1") {
        for (size_t i = 8; i < 16; ++i) bytes[i] = Bytes{0x00, 0xF8, 0x1F, 0x00, 0x1B, 0x6C, 0xB1, 0xE4}[i - 8];
    }
    return bytes;
}

// 128 is the 4-byte magic plus the 124-byte header. The word at 80 holds the pixel format's flags.
size_t DdsPayloadOffset(const Bytes& dds) {
    // DDPF_PALETTEINDEXED8: the palette follows the header.
    return (Word(dds, 80) & 0x20) ? 128 + 1024 : 128;
}

TEST_F(CliEndToEnd, EveryCodecFormatFromRawToDdsAndBack) {
    // The palette has 256 distinct 4-byte entries, so any misplaced or reordered byte shows when
    // the DDS file's copy is compared with it.
    Bytes palette(1024);
    for (size_t i = 0; i < 256; ++i) {
        palette[4 * i] = uint8_t(i);
        palette[4 * i + 1] = uint8_t(255 - i);
        palette[4 * i + 2] = uint8_t(i * 7);
        palette[4 * i + 3] = uint8_t(i | 0x80);
    }
    WriteFile(Path("palette.bin"), palette);
    for (const RawFormat& format : CodecFormats) {
        SCOPED_TRACE(format.name);
        // Every format is read as a 4x4 raw picture, matching the sizes RawPixels makes.
        const std::string raw = std::string(format.name) + ",4,4";
        const bool paletted = std::strcmp(format.name, "P8") == 0 || std::strcmp(format.name, "A8P8") == 0;
        const Bytes pixels = RawPixels(format);
        WriteFile(Path("in.raw"), pixels);
        std::vector<std::string> first = {"--raw", raw, "in.raw", "out.dds"};
        if (paletted) first.insert(first.begin(), {"--palette", "palette.bin"});
        RunResult run = Tool(first);
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes dds = ReadFile(Path("out.dds"));
        ASSERT_GT(dds.size(), 128u);
        // The DDS magic word must come first. The words at 12 and 16 hold the height and width.
        ASSERT_EQ(Word(dds, 0), 0x20534444u);
        EXPECT_EQ(Word(dds, 12), 4u);
        EXPECT_EQ(Word(dds, 16), 4u);
        const size_t offset = DdsPayloadOffset(dds);
        if (paletted) {
            EXPECT_EQ(Bytes(dds.begin() + 128, dds.begin() + 128 + 1024), palette);
        }
        // The DDS file holds the pixels exactly as they came, unless DDS has
        // no place for the format.
        if (!format.storedAs) {
            EXPECT_EQ(Bytes(dds.begin() + long(offset), dds.end()), pixels);
        } else {
            // Formats that DDS stores as A16B16G16R16 come out as 16 pixels of 8 bytes rather than
            // as their own bytes.
            EXPECT_EQ(dds.size(), offset + 16 * 8);
        }
        WriteFile(Path("payload.raw"), Bytes(dds.begin() + long(offset), dds.end()));

        // Back to PNG through a second run on the payload, and straight from
        // the original: the two pictures agree.
        const std::string stored = std::string(format.storedAs ? format.storedAs : format.name) + ",4,4";
        std::vector<std::string> fromPayload = {"--raw", stored, "payload.raw", "back.png"};
        std::vector<std::string> direct = {"--raw", raw, "in.raw", "direct.png"};
        for (auto* args : {&fromPayload, &direct}) {
            if (paletted) args->insert(args->begin(), {"--palette", "palette.bin"});
            // Formats that PNG holds only converted get --format A16B16G16R16 on both runs alike,
            // so the two routes still meet.
            if (format.needsFormat) args->insert(args->begin(), {"--format", "A16B16G16R16"});
        }
        run = Tool(fromPayload);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(Tool(direct).status, 0);
        Image back, straight;
        ASSERT_TRUE(ReadPng(Path("back.png"), &back));
        ASSERT_TRUE(ReadPng(Path("direct.png"), &straight));
        EXPECT_EQ(back.width, 4u);
        EXPECT_EQ(back.height, 4u);
        EXPECT_EQ(back.samples, straight.samples);
    }
}

// Raw pixels whose values are known from their formats' layouts, converted
// to A8R8G8B8 and read from the DDS file's pixel bytes (B, G, R, A).
TEST_F(CliEndToEnd, RawPixelsDecodeToTheirValues) {
    // Each case holds two pixels. The X8B8G8R8 case stores 0 and 9 in the unused byte yet expects
    // alpha 255 for both, so that byte is ignored.
    const struct {
        const char* raw;
        Bytes pixels;               // two pixels
        std::vector<uint8_t> rgba;  // their colour, 8 bits a channel
    } cases[] = {
        {"R5G6B5,2,1", {0x00, 0xF8, 0xE0, 0x07}, {255, 0, 0, 255, 0, 255, 0, 255}},
        {"A1R5G5B5,2,1", {0x1F, 0x80, 0x00, 0x7C}, {0, 0, 255, 255, 255, 0, 0, 0}},
        {"A4R4G4B4,2,1", {0x0F, 0xF0, 0x80, 0x08}, {0, 0, 255, 255, 136, 136, 0, 0}},
        {"L8,2,1", {0x40, 0xC0}, {64, 64, 64, 255, 192, 192, 192, 255}},
        {"A8L8,2,1", {0x10, 0x20, 0xF0, 0xFF}, {16, 16, 16, 32, 240, 240, 240, 255}},
        {"A8,2,1", {0x00, 0x80}, {0, 0, 0, 0, 0, 0, 0, 128}},
        {"X8B8G8R8,2,1", {1, 2, 3, 0, 200, 100, 50, 9}, {1, 2, 3, 255, 200, 100, 50, 255}},
        {"A2B10G10R10,2,1", {0xFF, 0x03, 0x00, 0xC0, 0x00, 0xFC, 0x0F, 0x00}, {255, 0, 0, 255, 0, 255, 0, 0}},
        {"R32F,2,1", {0, 0, 0x80, 0x3F, 0, 0, 0, 0x3F}, {255, 255, 255, 255, 128, 255, 255, 255}},
        {"A16B16G16R16F,2,1", {0, 0x3C, 0, 0, 0, 0x38, 0, 0x3C, 0, 0, 0, 0x3C, 0, 0x3C, 0, 0x3C},
         {255, 0, 128, 255, 0, 255, 255, 255}},
        // Signed values -1 to 1 become 0 to 1 in a colour format.
        {"V8U8,2,1", {0x7F, 0x81, 0x81, 0x7F}, {255, 0, 255, 255, 0, 255, 255, 255}},
        {"Q8W8V8U8,2,1", {0x7F, 0x81, 0x00, 0x7F, 0, 0, 0, 0}, {255, 0, 128, 255, 128, 128, 128, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        WriteFile(Path("in.raw"), c.pixels);
        // Conversion to A8R8G8B8 leaves 8 plain bytes after the 128-byte header. They are stored
        // B, G, R, A, so red is compared with byte 2 and blue with byte 0, each within 1.
        RunResult run = Tool({"--format", "A8R8G8B8", "--raw", c.raw, "in.raw", "out.dds"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes dds = ReadFile(Path("out.dds"));
        ASSERT_EQ(dds.size(), 128u + 8);
        for (int x = 0; x < 2; ++x) {
            const uint8_t* bgra = &dds[128 + 4 * size_t(x)];
            const uint8_t* rgba = &c.rgba[4 * size_t(x)];
            EXPECT_NEAR(bgra[2], rgba[0], 1) << "red of " << x;
            EXPECT_NEAR(bgra[1], rgba[1], 1) << "green of " << x;
            EXPECT_NEAR(bgra[0], rgba[2], 1) << "blue of " << x;
            EXPECT_NEAR(bgra[3], rgba[3], 1) << "alpha of " << x;
        }
    }
}

TEST_F(CliEndToEnd, PaletteInputWithoutAPaletteReadsAsOpaqueWhite) {
    // These are indices 0, 1, 2 and 200 with no palette given. The run succeeds with a warning,
    // and every pixel comes out 255 in all three colour channels.
    WriteFile(Path("p8.raw"), {0, 1, 2, 200});
    RunResult run = Tool({"--raw", "P8,2,2", "p8.raw", "white.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("z3az: warning: p8.raw: P8 input without --palette"), std::string::npos) << run.err;
    Image image;
    ASSERT_TRUE(ReadPng(Path("white.png"), &image));
    ExpectPixelsNear(image, 2, 2, std::vector<uint8_t>(16, 255), 0, false, "white");
}

TEST_F(CliEndToEnd, PaddedRowsAndVolumes) {
    // Two rows of two L8 pixels with a pitch of 5: the padding is not read.
    WriteFile(Path("padded.raw"), {10, 20, 99, 99, 99, 30, 40});
    // Rows start at bytes 0 and 5: the first row is 10 and 20, the three 99s are padding, and the
    // second row is 30 and 40. The file is 7 bytes, so the last row needs no padding. The DDS
    // payload packs the four pixels with no gaps.
    RunResult run = Tool({"--raw", "L8,2,2", "--pitch", "5", "padded.raw", "out.dds"});
    ASSERT_EQ(run.status, 0) << run.err;
    Bytes dds = ReadFile(Path("out.dds"));
    EXPECT_EQ(Bytes(dds.begin() + 128, dds.end()), (Bytes{10, 20, 30, 40}));

    // A volume of three slices keeps its slices in one DDS file.
    Bytes volume(2 * 2 * 3);
    // Three 2x2 L8 slices of 4 bytes each make 12 bytes, and these must appear in order in the DDS
    // payload.
    for (size_t i = 0; i < volume.size(); ++i) volume[i] = uint8_t(i * 20);
    WriteFile(Path("volume.raw"), volume);
    run = Tool({"--raw", "L8,2,2,3", "volume.raw", "volume.dds"});
    ASSERT_EQ(run.status, 0) << run.err;
    dds = ReadFile(Path("volume.dds"));
    ASSERT_EQ(dds.size(), 128u + 12u);
    EXPECT_TRUE(Word(dds, 8) & 0x800000);   // DDSD_DEPTH
    EXPECT_EQ(Word(dds, 24), 3u);           // dwDepth
    EXPECT_TRUE(Word(dds, 112) & 0x200000); // DDSCAPS2_VOLUME
    EXPECT_EQ(Bytes(dds.begin() + 128, dds.end()), volume);

    // Only DDS stores volumes.
    run = Tool({"--raw", "L8,2,2,3", "volume.raw", "volume.png"});
    // A volume cannot go into PNG, so the run ends with status 2 and writes no file.
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(Exists(Path("volume.png")));
}

// ---------------------------------------------------------------------------
// Rectangles, colour keys, sizes
// ---------------------------------------------------------------------------

TEST_F(CliEndToEnd, RectangleSavesPartOfTheInput) {
    const std::vector<uint8_t> rgba = Gradient(8, 8);
    WritePng(Path("in.png"), 8, 8, rgba, false);
    // --rect takes left, top, right and bottom, with right and bottom excluded. Columns 2 to 6 and
    // rows 1 to 4 give a 5x4 picture, as the loops below build it.
    RunResult run = Tool({"--rect", "2,1,7,5", "in.png", "part.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    Image image;
    ASSERT_TRUE(ReadPng(Path("part.png"), &image));
    std::vector<uint8_t> expected;
    for (uint32_t y = 1; y < 5; ++y)
        for (uint32_t x = 2; x < 7; ++x) expected.insert(expected.end(), &rgba[(y * 8 + x) * 4], &rgba[(y * 8 + x) * 4 + 4]);
    ExpectPixelsNear(image, 5, 4, expected, 0, false, "rect");
}

TEST_F(CliEndToEnd, ColorKeyMakesItsColourTransparentBlack) {
    std::vector<uint8_t> rgba = Gradient(4, 4);
    for (uint32_t i : {0u, 5u, 15u}) {
        rgba[4 * i] = 0x80;
        rgba[4 * i + 1] = 0x80;
        rgba[4 * i + 2] = 0x80;
    }
    WritePng(Path("in.png"), 4, 4, rgba, false);
    // The key FF808080 is read as ARGB, opaque grey 128. Pixels 0, 5 and 15 are set to that grey
    // and must come out with all four channels 0. A8R8G8B8 gives the output an alpha channel, and
    // TGA keeps it.
    RunResult run = Tool({"--format", "A8R8G8B8", "--color-key", "FF808080", "in.png", "keyed.tga"});
    ASSERT_EQ(run.status, 0) << run.err;
    Image image;
    ASSERT_TRUE(ReadThroughOiio("keyed.tga", &image));
    std::vector<uint8_t> expected = rgba;
    for (uint32_t i : {0u, 5u, 15u}) std::fill(&expected[4 * i], &expected[4 * i + 4], 0);
    ExpectPixelsNear(image, 4, 4, expected, 0, true, "keyed");
}

TEST_F(CliEndToEnd, SizeResamplesWithTheChosenFilter) {
    // Columns alternate black and white; halving with the box filter gives
    // grey, point sampling keeps one of the two.
    std::vector<uint8_t> rgba;
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) rgba.insert(rgba.end(), {uint8_t(x % 2 ? 255 : 0), 0, 0, 255});
    WritePng(Path("in.png"), 4, 4, rgba, false);
    // Box filtering averages each pair of columns, 0 and 255, to 127.5, so 128 is expected within
    // 1.
    RunResult run = Tool({"--size", "2x2", "--filter", "box", "in.png", "box.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    Image image;
    ASSERT_TRUE(ReadPng(Path("box.png"), &image));
    ExpectPixelsNear(image, 2, 2, std::vector<uint8_t>{128, 0, 0, 255, 128, 0, 0, 255, 128, 0, 0, 255, 128, 0, 0, 255},
                     1, false, "box");
    // With filter none the 4x4 picture is not scaled to 8x2 but placed at the top left. Pixel (1,
    // 0) keeps the white of an odd column, and (6, 1), beyond the source's 4 columns, is padding.
    run = Tool({"--size", "8x2", "--filter", "none", "in.png", "pad.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(ReadPng(Path("pad.png"), &image));
    EXPECT_EQ(image.width, 8u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(image.at(1, 0, 0), 255);
    EXPECT_EQ(image.at(6, 1, 0), 0);  // padded with black
}

TEST_F(CliEndToEnd, FlagsMapOntoTheFilterWord) {
    // sRGB: 128 encoded is about 55 linear, and back.
    std::vector<uint8_t> grey;
    for (int i = 0; i < 4; ++i) grey.insert(grey.end(), {128, 128, 128, 255});
    WritePng(Path("grey.png"), 2, 2, grey, false);
    // --srgb-in treats 128 as sRGB-encoded: 128 / 255 is about 0.502, which is about 0.216 linear,
    // and 0.216 × 255 is about 55. Byte 128 is the first pixel's blue, and grey makes every
    // channel equal.
    RunResult run = Tool({"--format", "A8R8G8B8", "--srgb-in", "grey.png", "linear.dds"});
    ASSERT_EQ(run.status, 0) << run.err;
    Bytes dds = ReadFile(Path("linear.dds"));
    ASSERT_EQ(dds.size(), 128u + 16);
    EXPECT_NEAR(dds[128], 55, 1);
    WriteFile(Path("linear.raw"), Bytes(dds.begin() + 128, dds.end()));
    // The linear bytes are read back as raw A8R8G8B8, and --srgb-out encodes them again, which
    // must give 128.
    run = Tool({"--raw", "A8R8G8B8,2,2", "--format", "A8R8G8B8", "--srgb-out", "linear.raw", "encoded.dds"});
    ASSERT_EQ(run.status, 0) << run.err;
    dds = ReadFile(Path("encoded.dds"));
    EXPECT_NEAR(dds[128], 128, 1);

    // Without --dither a conversion rounds plainly; with it some pixels take
    // the neighbouring level.
    std::vector<uint8_t> ramp;
    // A 16x16 ramp holds 256 pixels whose red runs from 0 to 255, so it crosses every red level of
    // R5G6B5.
    for (uint32_t i = 0; i < 256; ++i) ramp.insert(ramp.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 255});
    WritePng(Path("ramp.png"), 16, 16, ramp, false);
    ASSERT_EQ(Tool({"--format", "R5G6B5", "ramp.png", "plain.dds"}).status, 0);
    ASSERT_EQ(Tool({"--format", "R5G6B5", "--dither", "ramp.png", "dithered.dds"}).status, 0);
    const Bytes plain = ReadFile(Path("plain.dds")), dithered = ReadFile(Path("dithered.dds"));
    ASSERT_EQ(plain.size(), 128u + 512);
    ASSERT_EQ(dithered.size(), plain.size());
    int differing = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        const uint16_t p = uint16_t(plain[128 + 2 * i] | plain[129 + 2 * i] << 8);
        const uint16_t d = uint16_t(dithered[128 + 2 * i] | dithered[129 + 2 * i] << 8);
        const int red = p >> 11;
        // Plain conversion rounds to the nearest of 32 red levels: i = 128 gives 128 × 31 / 255 =
        // 15.56, plus 0.5, truncated to 16. Dithered red may differ from it by at most one level.
        EXPECT_EQ(red, int(i * 31.0f / 255.0f + 0.5f)) << i;
        EXPECT_LE(std::abs(int(d >> 11) - red), 1) << i;
        differing += p != d;
    }
    // At least one pixel must differ, or dithering had no effect.
    EXPECT_GT(differing, 0);
}

// ---------------------------------------------------------------------------
// Mipmaps and cube maps
// ---------------------------------------------------------------------------

TEST_F(CliEndToEnd, AllMipmapsOf256x256GiveNineLevels) {
    std::vector<uint8_t> rgba;
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x)
            rgba.insert(rgba.end(), {uint8_t((x + y) % 2 ? 240 : 16), uint8_t(x), uint8_t(y), 255});
    WritePng(Path("in.png"), 256, 256, rgba, false);
    RunResult run = Tool({"--mipmaps", "all", "in.png", "mips.dds"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");  // no progress when standard error is not a terminal
    const Bytes dds = ReadFile(Path("mips.dds"));
    size_t expected = 128;
    // Levels go from 256 down to 1, nine in all, at 4 bytes a pixel. That is 4 × (65536 + 16384 +
    // ... + 1) = 349524 bytes after the 128-byte header.
    for (uint32_t size = 256; size >= 1; size /= 2) expected += size_t(size) * size * 4;
    ASSERT_EQ(dds.size(), expected);
    EXPECT_EQ(Word(dds, 28), 9u);                       // dwMipMapCount
    EXPECT_EQ(Word(dds, 8) & 0x20000, 0x20000u);        // DDSD_MIPMAPCOUNT
    EXPECT_EQ(Word(dds, 108) & 0x400008, 0x400008u);    // DDSCAPS_COMPLEX | DDSCAPS_MIPMAP
    // Level 1 averages the checkerboard: red halfway between 16 and 240.
    const size_t level1 = 128 + 256 * 256 * 4;
    EXPECT_NEAR(dds[level1 + 2], 128, 1);
    // The last level is 1x1 and holds the average of the whole image.
    EXPECT_NEAR(dds[dds.size() - 4 + 2], 128, 1);
    // Green is x averaged over 0 to 255, which is 127.5, so 128 within 1.
    EXPECT_NEAR(dds[dds.size() - 4 + 1], 128, 1);

    // An independent reader sees the nine levels.
    run = Program("iinfo", {"-v", "mips.dds"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("MIP-map levels: 256x256 128x128 64x64 32x32 16x16 8x8 4x4 2x2 1x1"), std::string::npos)
        << run.out;
}

TEST_F(CliEndToEnd, ProgressIsShownOnATerminalUnlessQuiet) {
    WritePng(Path("in.png"), 64, 64, Gradient(64, 64), false);
    RunResult run = ExecuteOnTerminal(Z3AZ_CLI_PROGRAM, {"--mipmaps", "all", "in.png", "a.dds"}, dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    // A 64x64 picture has levels 64 down to 1, seven in all, and the progress text names that
    // count.
    EXPECT_NE(run.err.find("z3az: making 7 mipmap levels"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), std::string::npos) << "one line, rewritten in place";
    run = ExecuteOnTerminal(Z3AZ_CLI_PROGRAM, {"--quiet", "--mipmaps", "all", "in.png", "b.dds"}, dir_);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The progress display must not change the output: the two runs' files are identical.
    EXPECT_EQ(ReadFile(Path("a.dds")), ReadFile(Path("b.dds")));
}

TEST_F(CliEndToEnd, MipmapsOfADxt5Texture) {
    WritePng(Path("in.png"), 16, 8, Gradient(16, 8), false);
    RunResult run = Tool({"--format", "DXT5", "--mipmaps", "3", "in.png", "tex.dds"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes dds = ReadFile(Path("tex.dds"));
    EXPECT_EQ(Word(dds, 84), 0x35545844u);  // "DXT5"
    EXPECT_EQ(Word(dds, 28), 3u);
    // 16x8, 8x4 and 4x2: 8 + 2 + 1 blocks of 16 bytes.
    EXPECT_EQ(dds.size(), 128u + (8 + 2 + 1) * 16u);
    // A 16x8 picture has five levels, 16x8 down to 1x1, so asking for six is refused with status 1
    // and no file.
    run = Tool({"--mipmaps", "6", "in.png", "toomany.dds"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("at most 5 mipmap levels"), std::string::npos) << run.err;
    EXPECT_FALSE(Exists(Path("toomany.dds")));
}

TEST_F(CliEndToEnd, SixInputsMakeACubeMap) {
    const uint8_t colours[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
    std::vector<std::string> args = {"--cube"};
    for (int face = 0; face < 6; ++face) {
        std::vector<uint8_t> rgba;
        // Each face is a 4x4 picture of one colour. The faces follow --cube in order, and the
        // output name comes last.
        for (int i = 0; i < 16; ++i) rgba.insert(rgba.end(), {colours[face][0], colours[face][1], colours[face][2], 255});
        const std::string name = "face" + std::to_string(face) + ".png";
        WritePng(Path(name), 4, 4, rgba, false);
        args.push_back(name);
    }
    args.push_back("cube.dds");
    RunResult run = Tool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes dds = ReadFile(Path("cube.dds"));
    // Six faces of 16 pixels at 4 bytes each follow the header in argument order, so face f starts
    // at 128 + 64 × f.
    ASSERT_EQ(dds.size(), 128u + 6 * 16 * 4);
    EXPECT_EQ(Word(dds, 112), 0xFE00u);        // cube map with all six faces
    EXPECT_TRUE(Word(dds, 108) & 0x8);         // DDSCAPS_COMPLEX
    for (int face = 0; face < 6; ++face) {
        const size_t start = 128 + size_t(face) * 64;
        EXPECT_EQ(dds[start + 0], colours[face][2]) << face;  // B, G, R, X
        EXPECT_EQ(dds[start + 1], colours[face][1]) << face;
        EXPECT_EQ(dds[start + 2], colours[face][0]) << face;
    }
    run = Program("iinfo", {"-v", "cube.dds"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("CubeFace"), std::string::npos) << run.out;

    // Faces of different sizes cannot make a cube.
    WritePng(Path("wide.png"), 8, 4, Gradient(8, 4), false);
    // args[0] is --cube, so args[3] is face2.png. Replacing it with an 8x4 picture leaves one face
    // a different size, and the run fails with status 1 and no file.
    args[3] = "wide.png";
    args.back() = "bad.dds";
    run = Tool(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(Exists(Path("bad.dds")));
}

// ---------------------------------------------------------------------------
// Inputs of every type, recognised by content, and textures
// ---------------------------------------------------------------------------

// Files other programs write, converted by the tool into another type: the
// pixels come through as those programs read both files.
TEST_F(CliEndToEnd, ForeignFilesOfEveryTypeConvert) {
    // Eight colours, so that a palette holds them exactly.
    ASSERT_EQ(0, z3az::test::RunCommand("convert -size 24x10 xc:red -fill blue -draw 'rectangle 0,0 7,9' -fill "
                                        "'#00ff80' -draw 'rectangle 8,0 15,4' -fill white -draw 'point 20,6' "
                                        "-depth 8 PNG24:" + Path("colours.png")));
    const struct {
        const char* make;    // a command making the input from colours.png
        const char* input;
        const char* output;
        const char* type;    // what `info` calls the input
        bool byImageMagick = false;
    } cases[] = {
        {"convert colours.png -compress RLE rle.tga", "rle.tga", "from-rle.bmp", "TGA"},
        {"convert colours.png -type Palette BMP3:palette.bmp", "palette.bmp", "from-palette.png", "BMP"},
        {"convert colours.png -type Palette -compress RLE BMP3:rle8.bmp", "rle8.bmp", "from-rle8.tga", "BMP", true},
        {"convert colours.png -type Grayscale -compress RLE grey.tga", "grey.tga", "from-grey.png", "TGA"},
        {"convert colours.png foreign.hdr", "foreign.hdr", "from-hdr.pfm", "Radiance HDR"},
        {"convert colours.png -quality 95 foreign.jpg", "foreign.jpg", "from-jpeg.bmp", "JPEG"},
        {"convert colours.png -define dds:compression=none -define dds:mipmaps=0 plain.dds", "plain.dds",
         "from-dds.png", "DDS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // The make commands use plain names, so they run after cd into the run directory.
        ASSERT_EQ(0, z3az::test::RunCommand("cd " + dir_ + " && " + c.make));
        RunResult run = Tool({c.input, c.output});
        ASSERT_EQ(run.status, 0) << run.err;
        // Both read by OpenImageIO, or by ImageMagick where OpenImageIO
        // cannot (run-length BMP).
        Image expected, got;
        if (c.byImageMagick) {
            // ImageMagick turns both files into 8-bit RGBA PNGs, which ReadPng then reads.
            ASSERT_EQ(0, z3az::test::RunCommand("cd " + dir_ + " && convert " + c.input + " -depth 8 PNG32:expected.png"
                                                " && convert " + c.output + " -depth 8 PNG32:got.png"));
            ASSERT_TRUE(ReadPng(Path("expected.png"), &expected));
            ASSERT_TRUE(ReadPng(Path("got.png"), &got));
        } else {
            ASSERT_TRUE(ReadThroughOiio(c.input, &expected));
            ASSERT_TRUE(ReadThroughOiio(c.output, &got));
        }
        ASSERT_EQ(got.width, expected.width);
        ASSERT_EQ(got.height, expected.height);
        int worst = 0;
        // Only the three colour channels are compared; alpha is not.
        for (size_t i = 0; i < got.samples.size(); i += 4) {
            for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::abs(got.samples[i + ch] - expected.samples[i + ch]));
        }
        EXPECT_LE(worst, 1);
        // Recognised by content: the same bytes under a misleading name.
        ASSERT_EQ(0, z3az::test::RunCommand("cp " + Path(c.input) + " " + Path("disguised.png")));
        run = Tool({"info", "disguised.png"});
        EXPECT_EQ(run.status, 0) << run.err;
        // info prints the type after a label padded to a fixed width, and the line ends there.
        EXPECT_NE(run.out.find(std::string("type:        ") + c.type + "\n"), std::string::npos) << run.out;
    }
}

TEST_F(CliEndToEnd, HdrToPfmAndBackKeepsEveryValue) {
    // ImageMagick makes a 40x8 gradient. The HDR to PFM to HDR to PFM round trip must end with a
    // PFM identical to the first.
    ASSERT_EQ(0, z3az::test::RunCommand("convert -size 40x8 gradient:'#102030'-'#f0e0d0' " + Path("in.hdr")));
    ASSERT_EQ(Tool({"in.hdr", "a.pfm"}).status, 0);
    ASSERT_EQ(Tool({"a.pfm", "b.hdr"}).status, 0);
    ASSERT_EQ(Tool({"b.hdr", "c.pfm"}).status, 0);
    const Bytes a = ReadFile(Path("a.pfm"));
    // A colour PFM holds three 4-byte floats a pixel, 40 × 8 × 12 = 3840 bytes, after header text
    // that begins PF and gives a scale of -1, the mark of little-endian data.
    EXPECT_EQ(a.size(), 40u * 8 * 12 + std::string("PF\n40 8\n-1.000000\n").size()) << "colour PFM";
    EXPECT_EQ(ReadFile(Path("c.pfm")), a);
}

// The library's own save of the same pixels: what the tool wrote through a
// surface before.
Bytes SavedByTheLibrary(const z3az::ImageChainDesc& chain, uint32_t fileType) {
    // Saves the chain to memory with the library's own saver and copies the bytes out. An empty
    // vector means the save failed, and callers assert against that.
    z3az::IDataBuffer* buffer = nullptr;
    if (FAILED(z3az::SaveImageChain(&buffer, fileType, z3az::Memory, chain))) return {};
    const auto* bytes = static_cast<const uint8_t*>(buffer->GetPointer());
    Bytes out(bytes, bytes + buffer->GetSize());
    // The buffer is released once its bytes are copied.
    buffer->Release();
    return out;
}

TEST_F(CliEndToEnd, PngToDdsGivesTheLibrarysBytes) {
    // 19x13 is not a multiple of 4, so the DXT5 blocks along the right and bottom edges lie partly
    // outside the picture.
    WritePng(Path("in.png"), 19, 13, Gradient(19, 13), true);
    z3az::Image* loaded = nullptr;
    ASSERT_EQ(z3az::LoadImageFromFile(Path("in.png").c_str(), nullptr, &loaded), S_OK);
    z3az::Image* dxt5 = nullptr;
    // The expected DXT5 image comes from the library's own conversion with FilterTriangle. The
    // tool's output must match that image's save byte for byte.
    ASSERT_EQ(z3az::ConvertImage(loaded->chain, D3DFMT_DXT5, 0, 0, 0, z3az::FilterTriangle, nullptr, &dxt5), S_OK);
    const struct {
        std::vector<std::string> args;
        const z3az::Image* expected;
    } cases[] = {
        {{"in.png", "plain.dds"}, loaded},
        {{"--format", "DXT5", "in.png", "dxt5.dds"}, dxt5},
    };
    for (const auto& c : cases) {
        RunResult run = Tool(c.args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes expected = SavedByTheLibrary(c.expected->chain, z3az::ImageFileDds);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(ReadFile(Path(c.args.back())), expected) << c.args.back();
    }
    z3az::FreeImage(dxt5);
    z3az::FreeImage(loaded);
}

// --rect on raw pixels of a block, a pair and a plain format gives the bytes
// the library's surface save writes for that rectangle of a surface holding
// them (the route the tool took before), edges inside blocks and pairs too.
TEST_F(CliEndToEnd, RectanglesGiveTheSurfaceSavesBytes) {
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(Z3azCreateDevice(&device), S_OK);
    // rowBytes and rows give the raw layout. DXT1 64x48 is 16 blocks of 8 bytes in each of 12
    // block rows. YUY2 30 wide is 15 pairs of 4 bytes, and A8R8G8B8 is 30 pixels of 4 bytes.
    const struct {
        const char* raw;
        uint32_t format, width, height, rowBytes, rows;
    } formats[] = {
        {"DXT1,64,48", D3DFMT_DXT1, 64, 48, 16 * 8, 12},
        {"YUY2,30,20", D3DFMT_YUY2, 30, 20, 15 * 4, 20},
        {"A8R8G8B8,30,22", D3DFMT_A8R8G8B8, 30, 22, 30 * 4, 22},
    };
    // Edges fall both on and off the 4-pixel block and 2-pixel pair boundaries, as in 3, 5, 13, 9.
    // Every rectangle fits inside the smallest picture, 30x20.
    const RECT rects[] = {{4, 4, 12, 8}, {3, 5, 13, 9}, {1, 1, 17, 11}, {0, 0, 5, 3}, {2, 3, 29, 19}};
    for (const auto& f : formats) {
        Bytes pixels(size_t(f.rowBytes) * f.rows);
        // The bytes follow i × 131 + i / 7 modulo 256, varied enough that a shifted row or block
        // changes them.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 131 + i / 7);
        WriteFile(Path("in.raw"), pixels);
        IDirect3DSurface9* surface = nullptr;
        ASSERT_EQ(device->CreateOffscreenPlainSurface(f.width, f.height, D3DFORMAT(f.format),
                                                      D3DPOOL_SYSTEMMEM, &surface, nullptr), S_OK);
        D3DLOCKED_RECT locked;
        ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), S_OK);
        // The surface's pitch may exceed rowBytes, so the raw rows are copied one by one at the
        // locked pitch.
        for (uint32_t row = 0; row < f.rows; ++row)
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + size_t(row) * size_t(locked.Pitch),
                        &pixels[size_t(row) * f.rowBytes], f.rowBytes);
        surface->UnlockRect();
        for (const RECT& r : rects) {
            for (uint32_t type : {uint32_t(z3az::ImageFilePng), uint32_t(z3az::ImageFileDds)}) {
                const std::string rectText = std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                                         std::to_string(r.right) + "," + std::to_string(r.bottom);
                SCOPED_TRACE(std::string(f.raw) + " " + rectText);
                const std::string out = type == z3az::ImageFilePng ? "out.png" : "out.dds";
                // The tool reads the raw file and crops it, while the library saves the same
                // rectangle straight from the surface. The two files must be identical, for PNG
                // and DDS alike.
                RunResult run = Tool({"--raw", f.raw, "--rect", rectText, "in.raw", out});
                ASSERT_EQ(run.status, 0) << run.err;
                z3az::IDataBuffer* buffer = nullptr;
                ASSERT_EQ(z3az::SaveSurface(&buffer, type, nullptr, &r, z3az::Memory, surface), S_OK);
                const auto* bytes = static_cast<const uint8_t*>(buffer->GetPointer());
                EXPECT_EQ(ReadFile(Path(out)), Bytes(bytes, bytes + buffer->GetSize()));
                buffer->Release();
            }
        }
        surface->Release();
    }
    device->Release();
}

TEST_F(CliEndToEnd, AMipmappedDxt1TextureToPngAndToDxt5WithANewChain) {
    // ImageMagick writes a 64x32 DXT1 file with six extra levels, seven in all, down to 1x1.
    ASSERT_EQ(0, z3az::test::RunCommand("convert -size 64x32 gradient:'#ff2000'-'#0040ff' -define "
                                        "dds:compression=dxt1 -define dds:mipmaps=6 " + Path("tex.dds")));
    RunResult run = Tool({"info", "tex.dds"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("format:      DXT1, 4 bits per pixel"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("levels:      7"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("MIPMAPCOUNT"), std::string::npos) << run.out;

    // Level 0 by default, with a note that there were more; level 2 asked for.
    run = Tool({"tex.dds", "l0.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Without --level only level 0 is saved, and standard error notes the seven levels. Asking for
    // a level explicitly gives no note.
    EXPECT_NE(run.err.find("tex.dds holds 7 levels"), std::string::npos) << run.err;
    run = Tool({"--level", "2", "tex.dds", "l2.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (int level : {0, 2}) {
        SCOPED_TRACE(level);
        const std::string ours = "l" + std::to_string(level) + ".png";
        // oiiotool's --selectmip gives the reference for each level. The tool's PNG must match it
        // in size and in every sample within 1.
        ASSERT_EQ(Program("oiiotool", {"tex.dds", "--selectmip", std::to_string(level), "-d", "uint8", "-o",
                                       "ref.png"}).status, 0);
        Image expected, got;
        ASSERT_TRUE(ReadPng(Path("ref.png"), &expected));
        ASSERT_TRUE(ReadPng(Path(ours), &got));
        // Level 2 of 64x32 is 16x8.
        ASSERT_EQ(got.width, 64u >> level);
        ASSERT_EQ(got.height, 32u >> level);
        ASSERT_EQ(got.width, expected.width);
        for (size_t i = 0; i < got.samples.size(); ++i)
            ASSERT_NEAR(got.samples[i], expected.samples[i], 1) << "sample " << i;
    }

    // Recompressed as DXT5 with a new full chain: OpenImageIO reads every
    // level, and each is what the tool itself reads from the file.
    run = Tool({"--format", "DXT5", "--mipmaps", "all", "tex.dds", "dxt5.dds"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes dds = ReadFile(Path("dxt5.dds"));
    ASSERT_GE(dds.size(), 128u);
    EXPECT_EQ(Word(dds, 84), 0x35545844u);  // "DXT5"
    EXPECT_EQ(Word(dds, 28), 7u);
    for (int level = 0; level < 7; ++level) {
        SCOPED_TRACE(level);
        ASSERT_EQ(Program("oiiotool", {"dxt5.dds", "--selectmip", std::to_string(level), "-d", "uint8", "-o",
                                       "ref.png"}).status, 0);
        ASSERT_EQ(Tool({"--level", std::to_string(level), "dxt5.dds", "ours.png"}).status, 0);
        Image expected, got;
        ASSERT_TRUE(ReadPng(Path("ref.png"), &expected));
        ASSERT_TRUE(ReadPng(Path("ours.png"), &got));
        // Widths stop at 1, so level 6 of 64 is 1. The height, 32 shifted by 6, would be 0, so it
        // is compared only with oiiotool's.
        ASSERT_EQ(got.width, std::max(64u >> level, 1u));
        ASSERT_EQ(got.width, expected.width);
        ASSERT_EQ(got.height, expected.height);
        for (size_t i = 0; i < got.samples.size(); ++i)
            ASSERT_NEAR(got.samples[i], expected.samples[i], 1) << "sample " << i;
    }
    // A DDS to DDS with no options keeps the file's pictures as they are;
    // a new format alone keeps the chain's length.
    ASSERT_EQ(Tool({"dxt5.dds", "copy.dds"}).status, 0);
    // With no options, the copy is the DXT5 file byte for byte.
    EXPECT_EQ(ReadFile(Path("copy.dds")), dds);
    ASSERT_EQ(Tool({"--format", "A8R8G8B8", "tex.dds", "wide.dds"}).status, 0);
    // Changing only the format keeps all seven levels.
    EXPECT_EQ(Word(ReadFile(Path("wide.dds")), 28), 7u);
}

TEST_F(CliEndToEnd, ACubeMapToSixPngFaces) {
    const uint8_t colours[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
    std::vector<std::string> args = {"--cube", "--mipmaps", "all"};
    for (int face = 0; face < 6; ++face) {
        char colour[64];
        std::snprintf(colour, sizeof colour, "xc:rgb(%d,%d,%d)", colours[face][0], colours[face][1], colours[face][2]);
        const std::string name = "face" + std::to_string(face) + ".png";
        // Paletted PNG files, each with a palette of its own.
        ASSERT_EQ(0, z3az::test::RunCommand("convert -size 8x8 '" + std::string(colour) + "' " + Path(name)));
        // Each face is a single-colour 8x8 picture, and with --mipmaps all the cube gets levels 8,
        // 4, 2 and 1.
        args.push_back(name);
    }
    args.push_back("cube.dds");
    RunResult run = Tool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    run = Tool({"info", "cube.dds"});
    EXPECT_NE(run.out.find("faces:       6 (cube map)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("CUBEMAP +X -X +Y -Y +Z -Z"), std::string::npos) << run.out;

    // --face all writes one file per face, adding _px, _nx, _py, _ny, _pz or _nz to the output
    // name, in the order of the colours.
    run = Tool({"--face", "all", "cube.dds", "sky.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const char* suffixes[6] = {"px", "nx", "py", "ny", "pz", "nz"};
    for (int face = 0; face < 6; ++face) {
        Image image;
        ASSERT_TRUE(ReadPng(Path(std::string("sky_") + suffixes[face] + ".png"), &image)) << suffixes[face];
        ASSERT_EQ(image.width, 8u);
        // (5, 3) lies inside the 8x8 face, and each face keeps its single colour exactly.
        for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(image.at(5, 3, ch), colours[face][ch]) << suffixes[face];
    }
    // In a batch, the face files are named after each input.
    ASSERT_EQ(mkdir(Path("faces").c_str(), 0755), 0);
    run = Tool({"--out-dir", "faces", "--type", "tga", "--face", "all", "cube.dds"});
    ASSERT_EQ(run.status, 0) << run.err;
    // With --out-dir the face files take the input's base name, cube, plus the face suffix.
    for (const char* suffix : suffixes) EXPECT_TRUE(Exists(Path(std::string("faces/cube_") + suffix + ".tga")));
    // One face by name, and a smaller level of it.
    run = Tool({"--face", "-Y", "--level", "3", "cube.dds", "ny.bmp"});
    ASSERT_EQ(run.status, 0) << run.err;
    Image one;
    ASSERT_TRUE(ReadThroughOiio("ny.bmp", &one));
    EXPECT_EQ(one.width, 1u);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(one.at(0, 0, ch), colours[3][ch]);
    // Resized face by face, the cube and its (shorter) full chain kept.
    ASSERT_EQ(Tool({"--size", "4x4", "--format", "DXT1", "cube.dds", "small.dds"}).status, 0);
    run = Tool({"info", "small.dds"});
    EXPECT_NE(run.out.find("size:        4 x 4\n  levels:      3\n  faces:       6"), std::string::npos) << run.out;

    // A picture without faces has none to give.
    run = Tool({"--face", "all", "face0.png", "flat.png"});
    // A flat picture is refused with status 1, and no face file is written.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("face0.png is not a cube map"), std::string::npos) << run.err;
    EXPECT_FALSE(Exists(Path("flat_px.png")));
}

// `info` on a file of every kind, and on one it cannot read.
TEST_F(CliEndToEnd, InfoDescribesEveryKindOfFile) {
    WritePng(Path("in.png"), 8, 6, Gradient(8, 6), true);
    // These are outputs of every type from one PNG with alpha, then a paletted BMP from
    // ImageMagick, a 4x4 volume of two slices, and a file that is no image.
    for (const char* out : {"a.bmp", "a.dib", "a.tga", "a.jpg", "a.hdr", "a.pfm", "a.dds"})
        ASSERT_EQ(Tool({"in.png", out}).status, 0) << out;
    ASSERT_EQ(0, z3az::test::RunCommand("convert " + Path("in.png") + " -type Palette BMP3:" + Path("p.bmp")));
    // 4 × 4 × 2 pixels of 4 bytes make 128 bytes, the pixel bytes info must report for volume.dds.
    WriteFile(Path("v.raw"), Bytes(4 * 4 * 2 * 4, 0x40));
    ASSERT_EQ(Tool({"--raw", "A8R8G8B8,4,4,2", "v.raw", "volume.dds"}).status, 0);
    WriteFile(Path("junk.png"), {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    // a.dds holds 8 × 6 pixels of 4 bytes, the 192 pixel bytes expected.
    const struct {
        const char* file;
        std::vector<const char*> lines;
    } cases[] = {
        {"in.png", {"type:        PNG", "format:      A8R8G8B8, 32 bits per pixel", "size:        8 x 6",
                    "levels:      1", "palette:     no", "sRGB:        no"}},
        {"a.bmp", {"type:        BMP", "size:        8 x 6"}},
        {"a.dib", {"size:        8 x 6"}},
        {"a.tga", {"type:        TGA", "format:      A8R8G8B8"}},
        {"a.jpg", {"type:        JPEG", "format:      X8R8G8B8"}},
        {"a.hdr", {"type:        Radiance HDR", "format:      A32B32G32R32F, 128 bits per pixel"}},
        {"a.pfm", {"type:        PFM", "format:      A32B32G32R32F"}},
        {"a.dds", {"type:        DDS", "DDS flags:   CAPS HEIGHT WIDTH PIXELFORMAT", "DDS caps:    TEXTURE",
                   "pixel bytes: 192"}},
        {"p.bmp", {"format:      P8, 8 bits per pixel", "palette:     yes"}},
        {"volume.dds", {"size:        4 x 4 x 2 (volume)", "VOLUME", "pixel bytes: 128"}},
    };
    std::vector<std::string> all = {"info"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        RunResult run = Tool({"info", c.file});
        ASSERT_EQ(run.status, 0) << run.err;
        // Each report begins with the file's name on a line of its own.
        EXPECT_EQ(run.out.rfind(std::string(c.file) + "\n", 0), 0u) << run.out;
        for (const char* line : c.lines) EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
        all.push_back(c.file);
    }
    EXPECT_NE(Tool({"info", "a.dds"}).out.find("file bytes:  " + std::to_string(ReadFile(Path("a.dds")).size())),
              std::string::npos);
    // A file that cannot be read fails the run; the others are still shown.
    all.insert(all.begin() + 2, "junk.png");
    // junk.png sits second among the files, after in.png. The run fails with status 1, yet every
    // other file is still described.
    RunResult run = Tool(all);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("z3az: junk.png: not an image file"), std::string::npos) << run.err;
    for (const auto& c : cases) EXPECT_NE(run.out.find(std::string(c.file) + "\n  type:"), std::string::npos) << c.file;
    // The same as JSON, one object per file.
    all.insert(all.begin() + 1, "--json");
    // --json goes right after info, and Python parses the output. It must hold 11 objects, the ten
    // cases plus junk.png. The second object carries an error, the first reports A8R8G8B8, and the
    // last, volume.dds, reports depth 2.
    run = Tool(all);
    EXPECT_EQ(run.status, 1);
    WriteFile(Path("info.json"), Bytes(run.out.begin(), run.out.end()));
    EXPECT_EQ(0, z3az::test::RunCommand("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                                        "assert len(d)==11 and d[1][\"error\"] and d[0][\"format\"]==\"A8R8G8B8\" "
                                        "and d[-1][\"depth\"]==2' " + Path("info.json")))
        << run.out;
}

// ---------------------------------------------------------------------------
// Standard streams and batches
// ---------------------------------------------------------------------------

TEST_F(CliEndToEnd, StandardInputAndOutput) {
    WritePng(Path("in.png"), 8, 6, Gradient(8, 6), false);
    ASSERT_EQ(Tool({"in.png", "file.bmp"}).status, 0);
    // - stands for standard input and output. With no extension to go by, --type bmp decides, and
    // the streamed bytes must equal the BMP written to a file.
    RunResult run = Tool({"--type", "bmp", "-", "-"}, "in.png");
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes file = ReadFile(Path("file.bmp"));
    EXPECT_EQ(Bytes(run.out.begin(), run.out.end()), file);

    // Raw pixels from standard input, a mip-mapped DDS to standard output.
    WriteFile(Path("in.raw"), Bytes(4 * 4 * 4, 0x55));
    run = Tool({"--raw", "A8R8G8B8,4,4", "--mipmaps", "all", "--type", "dds", "-", "-"}, "in.raw");
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes dds(run.out.begin(), run.out.end());
    // A 4x4 chain has levels of 16, 4 and 1 pixels at 4 bytes each after the header.
    ASSERT_EQ(dds.size(), 128u + (16 + 4 + 1) * 4);
    EXPECT_EQ(Word(dds, 28), 3u);
}

TEST_F(CliEndToEnd, OutDirWritesOneFilePerInput) {
    WritePng(Path("a.png"), 4, 4, Gradient(4, 4), false);
    WritePng(Path("b.png"), 6, 2, Gradient(6, 2), false);
    // The output directory is made first. Each input's file takes its base name with the --type
    // extension.
    ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
    RunResult run = Tool({"--out-dir", "out", "--type", "tga", "a.png", "b.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    Image a, b;
    ASSERT_TRUE(ReadThroughOiio("out/a.tga", &a));
    ASSERT_TRUE(ReadThroughOiio("out/b.tga", &b));
    EXPECT_EQ(a.width, 4u);
    EXPECT_EQ(b.width, 6u);

    // A bad input among good ones: the others are written, the status is 1.
    WriteFile(Path("broken.png"), {0x89, 'P', 'N', 'G'});
    // broken.png holds only the start of a PNG signature. It fails, the files before and after it
    // are still written, and the status is 1.
    run = Tool({"--out-dir", "out", "--type", "bmp", "a.png", "broken.png", "b.png"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Exists(Path("out/a.bmp")));
    EXPECT_FALSE(Exists(Path("out/broken.bmp")));
    EXPECT_TRUE(Exists(Path("out/b.bmp")));
}

TEST_F(CliEndToEnd, ListFormatsNamesEveryFormat) {
    RunResult run = Tool({"--list-formats"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    ASSERT_EQ(all.size(), 58u);  // a heading and 57 formats
    // find returns the line that begins with the name and a space, so one format's name never
    // matches a longer one that it prefixes. An empty string means no such line.
    auto find = [&](const std::string& name) {
        for (const std::string& l : all)
            if (l.rfind(name + " ", 0) == 0) return l;
        return std::string();
    };
    // After the bits per pixel come the file types that can hold the format, or - for none.
    EXPECT_NE(find("A8R8G8B8").find("32  bmp tga png dds dib"), std::string::npos) << find("A8R8G8B8");
    EXPECT_NE(find("X8R8G8B8").find("32  bmp jpg png dds dib"), std::string::npos) << find("X8R8G8B8");
    EXPECT_NE(find("A32B32G32R32F").find("128  dds hdr pfm"), std::string::npos) << find("A32B32G32R32F");
    EXPECT_NE(find("D24S8").find("32  -"), std::string::npos) << find("D24S8");
    EXPECT_NE(find("PrivateFormatR16G16B16").find("48  -"), std::string::npos);
}

TEST_F(CliEndToEnd, HelpAndVersion) {
    RunResult run = Tool({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Usage: z3az"), std::string::npos);
    run = Tool({"--version"});
    EXPECT_EQ(run.status, 0);
    // --version prints a line starting with the program name and a space.
    EXPECT_EQ(run.out.rfind("z3az ", 0), 0u);
}

// ---------------------------------------------------------------------------
// Bad inputs: a clear message, the right status, and no output file
// ---------------------------------------------------------------------------

TEST_F(CliEndToEnd, BadInputsLeaveNoOutput) {
    WritePng(Path("good.png"), 8, 6, Gradient(8, 6), false);
    Bytes png = ReadFile(Path("good.png"));
    // The first half of the good PNG's bytes makes the truncated file.
    WriteFile(Path("truncated.png"), Bytes(png.begin(), png.begin() + long(png.size() / 2)));
    Bytes corrupt = png;
    // Byte 40 lies past the 8-byte signature and the 25-byte header chunk. The file is still taken
    // as a PNG, but its data is damaged, and the message names PNG.
    corrupt[40] ^= 0x5A;
    WriteFile(Path("corrupt.png"), corrupt);
    // This is one byte short of the 64 that a 4x4 A8R8G8B8 picture needs.
    WriteFile(Path("short.raw"), Bytes(4 * 4 * 4 - 1, 0));
    WriteFile(Path("text.txt"), {'h', 'e', 'l', 'l', 'o'});
    WriteFile(Path("empty"), {});
    WriteFile(Path("p8.raw"), Bytes(16, 1));
    // At 1000 bytes, this falls short of the 1024 a palette must have.
    WriteFile(Path("short.pal"), Bytes(1000, 1));
    // Damaged files of the other types, made from good ones.
    for (const char* type : {"bmp", "tga", "dds", "hdr"}) {
        // Good files of four more types are made here, to be damaged below.
        ASSERT_EQ(Tool({"good.png", std::string("good.") + type}).status, 0) << type;
    }
    auto damaged = [&](const char* from, const char* to, const std::function<void(Bytes&)>& change) {
        Bytes bytes = ReadFile(Path(from));
        change(bytes);
        WriteFile(Path(to), bytes);
    };
    // Stores a 32-bit value low byte first at the offset.
    auto put = [](Bytes& bytes, size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[offset + size_t(i)] = uint8_t(value >> (8 * i));
    };
    // Offsets 18 and 22 of a BMP hold the width and height of its info header, and both become
    // 0x7FFFFFFF.
    damaged("good.bmp", "huge.bmp", [&](Bytes& b) { put(b, 18, 0x7FFFFFFF); put(b, 22, 0x7FFFFFFF); });
    damaged("good.tga", "cut.tga", [](Bytes& b) { b.resize(b.size() - 30); });
    damaged("good.dds", "cut.dds", [](Bytes& b) { b.resize(b.size() / 2); });
    // Sets the DDS mipmap-count flag in the flags word and a count of 0xFFFFFFFF.
    damaged("good.dds", "endless.dds", [&](Bytes& b) { put(b, 8, Word(b, 8) | 0x20000); put(b, 28, 0xFFFFFFFF); });
    damaged("good.hdr", "cut.hdr", [](Bytes& b) { b.resize(b.size() - 20); });

    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;  // a piece of standard error
    } cases[] = {
        {{"--raw", "A8R8G8B8,4,4", "short.raw", "out.png"}, 1, "needs 64 bytes, but only 63"},
        {{"truncated.png", "out.png"}, 1, "z3az: truncated.png: PNG: the file ends too early"},
        {{"corrupt.png", "out.png"}, 1, "z3az: corrupt.png: PNG:"},
        {{"text.txt", "out.png"}, 1, "z3az: text.txt: not an image file"},
        {{"empty", "out.png"}, 1, "z3az: empty: the file is empty"},
        {{"missing.png", "out.png"}, 1, "cannot open missing.png"},
        {{"--format", "X9R9G9B9", "good.png", "out.png"}, 2, "unknown pixel format 'X9R9G9B9'"},
        {{"--raw", "BOGUS,4,4", "short.raw", "out.png"}, 2, "unknown pixel format 'BOGUS'"},
        {{"--rect", "0,0,9,6", "good.png", "out.png"}, 1, "not inside the 8x6 image"},
        {{"--rect", "-1,0,4,4", "good.png", "out.png"}, 1, "not inside"},
        {{"--rect", "3,0,3,4", "good.png", "out.png"}, 1, "empty"},
        {{"--size", "0x4", "good.png", "out.png"}, 2, "must not be zero"},
        {{"--raw", "L8,0,4", "short.raw", "out.png"}, 2, "must not be zero"},
        {{"good.png", "out.ppm"}, 1, "D3DERR_INVALIDCALL (0x8876086C)"},
        {{"--raw", "V8U8,4,4", "short.raw", "out.png"}, 1, "D3DERR_INVALIDCALL (0x8876086C)"},
        {{"--raw", "P8,4,4", "--palette", "short.pal", "p8.raw", "out.png"}, 1, "1024 bytes"},
        {{"--format", "P8", "--palette", "short.pal", "good.png", "out.bmp"}, 1, "1024 bytes"},
        {{"good.png", "no/such/dir/out.png"}, 1, "IMAGEERR_CANNOTCREATEFILE (0x88760B59)"},
        {{"good.png"}, 2, "missing OUTPUT"},
        {{"huge.bmp", "out.png"}, 1, "z3az: huge.bmp: "},
        {{"cut.tga", "out.png"}, 1, "z3az: cut.tga: "},
        {{"cut.dds", "out.png"}, 1, "z3az: cut.dds: "},
        {{"endless.dds", "out.png"}, 1, "z3az: endless.dds: "},
        {{"cut.hdr", "out.png"}, 1, "z3az: cut.hdr: "},
        {{"--max-pixels", "47", "good.png", "out.png"}, 1, "z3az: good.png: "},
        {{"--max-pixels", "0", "good.png", "out.png"}, 2, "--max-pixels needs"},
        {{"--level", "1", "good.png", "out.png"}, 1, "good.png has 1 mipmap level; there is no level 1"},
        {{"--face", "+Z", "good.png", "out.png"}, 1, "good.png is not a cube map: it has no face +Z"},
        {{"--face", "up", "good.png", "out.png"}, 2, "--face is 0 to 5"},
        {{"--frobnicate", "good.png", "out.png"}, 2, "unknown option"},
    };
    // Every case must give its status and a piece of the message, with standard error starting
    // with "z3az: ", and must leave none of the output files. Usage errors, status 2, must also
    // point to --help.
    for (const auto& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        RunResult run = Tool(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.rfind("z3az: ", 0), 0u) << run.err;
        EXPECT_FALSE(Exists(Path("out.png")));
        EXPECT_FALSE(Exists(Path("out.ppm")));
        EXPECT_FALSE(Exists(Path("out.bmp")));
        if (c.status == 2) {
            EXPECT_NE(run.err.find("Try 'z3az --help'"), std::string::npos) << run.err;
        }
    }
}

TEST_F(CliEndToEnd, MaxPixelsBoundsTheLoads) {
    WritePng(Path("in.png"), 8, 6, Gradient(8, 6), false);
    // 48 is exactly the 8 × 6 pixels, so it passes. 47 is refused before any output is made, and
    // info refuses it as well.
    EXPECT_EQ(Tool({"--max-pixels", "48", "in.png", "a.bmp"}).status, 0);
    RunResult run = Tool({"--max-pixels", "47", "in.png", "b.bmp"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("in.png"), std::string::npos);
    EXPECT_FALSE(Exists(Path("b.bmp")));
    run = Tool({"info", "--max-pixels", "47", "in.png"});
    EXPECT_EQ(run.status, 1);
    // A header declaring 30000 x 30000 pixels is refused at once by default.
    Bytes png = ReadFile(Path("in.png"));
    // Offsets 16 and 20 are the big-endian width and height words of the PNG header chunk.
    for (size_t offset : {size_t(16), size_t(20)}) {
        png[offset] = 0;
        png[offset + 1] = 0;
        png[offset + 2] = 0x75;
        png[offset + 3] = 0x30;
    }
    WriteFile(Path("huge.png"), png);
    run = Tool({"huge.png", "c.bmp"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("z3az: huge.png: "), std::string::npos) << run.err;
    EXPECT_FALSE(Exists(Path("c.bmp")));
}

TEST_F(CliEndToEnd, ABadInputOnStandardInputWritesNothingToStandardOutput) {
    WriteFile(Path("junk"), Bytes(100, 0x42));
    // 100 bytes of 0x42 are no image. Standard output must stay empty, and the message names
    // standard input.
    RunResult run = Tool({"--type", "png", "-", "-"}, "junk");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("standard input"), std::string::npos) << run.err;
}

}  // namespace
