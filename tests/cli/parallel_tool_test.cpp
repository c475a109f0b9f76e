// The z3az program with several threads and with palette outputs: the same
// bytes for every --jobs, a batch that goes on past a bad file, and P8 and
// A8P8 files made from true-colour pictures with the library's own matching.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/file_helpers.h"
#include "z3az/d3dformat.h"
#include "z3az/image.h"

#ifndef Z3AZ_CLI_PROGRAM
#error "Z3AZ_CLI_PROGRAM must name the z3az binary"
#endif

namespace z3az {
namespace {

using Bytes = std::vector<uint8_t>;
using test::ScratchDir;

struct ToolRun {
    int status;
    std::string err;
};

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the tool in `dir` with the arguments; standard error is collected.
ToolRun Tool(const ScratchDir& dir, const std::vector<std::string>& args) {
    std::string command = "cd " + Quoted(dir.path()) + " &&";
    for (const std::string& part : test::BuiltProgramCommand(Z3AZ_CLI_PROGRAM)) command += " " + Quoted(part);
    for (const std::string& arg : args) command += " " + Quoted(arg);
    const std::string errPath = dir.File(".stderr");
    ToolRun run;
    run.status = test::RunCommand(command + " 2>" + Quoted(errPath));
    const Bytes err = test::ReadFileBytes(errPath);
    run.err.assign(err.begin(), err.end());
    return run;
}

// Runs the tool in `dir` with standard error on a pseudo-terminal; returns
// what the terminal received.
ToolRun ToolOnTerminal(const ScratchDir& dir, const std::vector<std::string>& args) {
    ToolRun run{-1, ""};
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
    }
    std::vector<std::string> command = test::BuiltProgramCommand(Z3AZ_CLI_PROGRAM);
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : command) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(master);
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || chdir(dir.path().c_str()) != 0) _exit(127);
        dup2(null, 0);
        dup2(null, 1);
        dup2(slave, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(slave);
    char buffer[4096];
    for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) run.err.append(buffer, size_t(got));
    close(master);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A picture with gradients, edges and noise (A8R8G8B8, alpha varying when
// asked), saved as a PNG file (or a TGA file, which keeps alpha); returns
// the pixels.
std::vector<uint32_t> WritePicture(const std::string& path, uint32_t width, uint32_t height, uint32_t seed,
                                   bool alpha = false) {
    std::mt19937 random(seed);
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t r = (x * 255 / width + seed * 40) & 0xFF;
            const uint32_t g = uint32_t(127.5 + 127 * std::sin((x + 2.0 * y) / 23.0));
            const uint32_t b = ((x / 16 + y / 16) & 1) ? (random() & 63) + 150 : y * 255 / height;
            const uint32_t a = alpha ? (x + y) * 255 / (width + height) : 255;
            pixels[size_t(y) * width + x] = a << 24 | r << 16 | g << 8 | b;
        }
    ImageDesc d;
    d.format = D3DFMT_A8R8G8B8;
    d.width = width;
    d.height = height;
    d.bits = pixels.data();
    const bool tga = path.size() > 4 && path.compare(path.size() - 4, 4, ".tga") == 0;
    EXPECT_EQ(S_OK, SaveImage(path.c_str(), tga ? ImageFileTga : ImageFilePng, FileA, d));
    return pixels;
}

struct Loaded {
    Image* p = nullptr;
    ~Loaded() { FreeImage(p); }
};

// The outputs of one command, run with --jobs 1, 2 and 8 into separate
// names, must hold the same bytes; `outputs` are the files one run makes,
// with {J} standing for the run's tag.
void ExpectSameForEveryJobCount(const ScratchDir& dir, const std::vector<std::string>& args,
                                const std::vector<std::string>& outputs) {
    std::vector<std::vector<Bytes>> results;
    for (const char* jobs : {"1", "2", "8"}) {
        std::vector<std::string> command = {"--jobs", jobs};
        for (const std::string& arg : args) {
            std::string a = arg;
            const size_t tag = a.find("{J}");
            if (tag != std::string::npos) a.replace(tag, 3, jobs);
            command.push_back(a);
        }
        const ToolRun run = Tool(dir, command);
        ASSERT_EQ(0, run.status) << run.err;
        std::vector<Bytes> files;
        for (std::string name : outputs) {
            name.replace(name.find("{J}"), 3, jobs);
            files.push_back(test::ReadFileBytes(dir.File(name)));
            ASSERT_GT(files.back().size(), 128u) << name;
        }
        results.push_back(files);
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_TRUE(results[0][i] == results[1][i]) << outputs[i] << ": --jobs 1 and 2 differ";
        EXPECT_TRUE(results[0][i] == results[2][i]) << outputs[i] << ": --jobs 1 and 8 differ";
    }
}

TEST(ToolJobs, BatchGivesTheSameBytesForEveryJobCount) {
    ScratchDir dir;
    std::vector<std::string> args = {"--type", "dds", "--format", "DXT5", "--mipmaps", "all", "--out-dir", "out{J}"};
    std::vector<std::string> outputs;
    for (uint32_t i = 0; i < 5; ++i) {
        const std::string name = "t" + std::to_string(i);
        WritePicture(dir.File(name + ".png"), 96 + 40 * i, 80 + 24 * i, i, i % 2 == 1);
        args.push_back(name + ".png");
        outputs.push_back("out{J}/" + name + ".dds");
    }
    for (const char* jobs : {"out1", "out2", "out8"}) ASSERT_EQ(0, test::RunCommand("mkdir " + dir.File(jobs)));
    ExpectSameForEveryJobCount(dir, args, outputs);
}

TEST(ToolJobs, TexturesGiveTheSameBytesForEveryJobCount) {
    ScratchDir dir;
    std::vector<std::string> cube = {"--cube", "--format", "DXT1", "--dither", "--mipmaps", "all"};
    for (uint32_t face = 0; face < 6; ++face) {
        const std::string name = "face" + std::to_string(face) + ".png";
        WritePicture(dir.File(name), 256, 256, face);
        cube.push_back(name);
    }
    cube.push_back("cube{J}.dds");
    ExpectSameForEveryJobCount(dir, cube, {"cube{J}.dds"});

    // A volume from raw pixels, dithered into 16 bits with its chain.
    Bytes volume(64 * 48 * 20 * 4);
    std::mt19937 random(3);
    for (size_t i = 0; i < volume.size(); ++i) volume[i] = uint8_t(i / 5 + (random() & 15));
    test::WriteFileBytes(dir.File("volume.raw"), volume);
    ExpectSameForEveryJobCount(dir,
                               {"--raw", "A8R8G8B8,64,48,20", "--format", "R5G6B5", "--dither", "--mipmaps", "all",
                                "volume.raw", "volume{J}.dds"},
                               {"volume{J}.dds"});

    // A big odd-sized level cut into bands of 4-row blocks, with its chain.
    WritePicture(dir.File("big.png"), 2049, 1031, 9, true);
    ExpectSameForEveryJobCount(dir, {"--format", "DXT5", "--mipmaps", "all", "big.png", "big{J}.dds"},
                               {"big{J}.dds"});
}

TEST(ToolJobs, ABadFileInABatchStopsOnlyItself) {
    ScratchDir dir;
    WritePicture(dir.File("a.png"), 64, 64, 1);
    WritePicture(dir.File("c.png"), 64, 64, 2);
    WritePicture(dir.File("d.png"), 64, 64, 3);
    Bytes broken = test::ReadFileBytes(dir.File("a.png"));
    broken.resize(broken.size() / 2);
    test::WriteFileBytes(dir.File("b.png"), broken);
    ASSERT_EQ(0, test::RunCommand("mkdir " + dir.File("out")));
    const ToolRun run = Tool(dir, {"--jobs", "2", "--type", "tga", "--out-dir", "out", "a.png", "b.png", "c.png", "d.png"});
    EXPECT_EQ(1, run.status);
    EXPECT_NE(run.err.find("z3az: b.png: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("z3az: 1 of 4 files failed: b.png\n"), std::string::npos) << run.err;
    for (const char* made : {"out/a.tga", "out/c.tga", "out/d.tga"}) EXPECT_TRUE(test::FileExists(dir.File(made)));
    EXPECT_FALSE(test::FileExists(dir.File("out/b.tga")));
}

// Several threads finish files and report a failure while the count of
// files is drawn: every line the terminal keeps is one whole message, and
// the count is cleared at the end.
TEST(ToolJobs, ProgressStaysOneCleanLineFromSeveralThreads) {
    ScratchDir dir;
    std::vector<std::string> args = {"--jobs", "4", "--type", "dds", "--format", "DXT1", "--out-dir", "out"};
    for (uint32_t i = 0; i < 8; ++i) {
        const std::string name = "f" + std::to_string(i) + ".png";
        WritePicture(dir.File(name), 128, 128, i);
        args.push_back(name);
    }
    test::WriteFileBytes(dir.File("bad.png"), Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0});
    args.insert(args.begin() + 8 + 4, "bad.png");
    ASSERT_EQ(0, test::RunCommand("mkdir " + dir.File("out")));
    const ToolRun run = ToolOnTerminal(dir, args);
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_NE(run.err.find("z3az: 0 of 9 files"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("z3az: 9 of 9 files"), std::string::npos) << run.err;
    // The terminal ends each line with CR LF; what a line shows is what
    // follows its last carriage return (and the erase that goes with it).
    std::vector<std::string> shown;
    size_t start = 0;
    for (size_t end; (end = run.err.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = run.err.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t cr = line.rfind('\r');
        if (cr != std::string::npos) line = line.substr(cr + 1);
        if (line.rfind("\033[K", 0) == 0) line = line.substr(3);
        shown.push_back(line);
    }
    ASSERT_EQ(2u, shown.size()) << run.err;
    EXPECT_EQ(0u, shown[0].rfind("z3az: bad.png: ", 0)) << shown[0];
    EXPECT_EQ(std::string::npos, shown[0].find("files")) << shown[0];
    EXPECT_EQ("z3az: 1 of 9 files failed: bad.png", shown[1]);
    // After the last message nothing is left drawn.
    EXPECT_EQ(run.err.size(), run.err.rfind('\n') + 1) << run.err;
}

// Palette outputs from a true-colour picture with alpha. The indices in the file must be
// those the library's conversion picks for the file's palette, and the
// palette must be the one given, or (made by the tool) close to the picture.
TEST(ToolPalette, TrueColourToP8AndA8P8Files) {
    ScratchDir dir;
    const uint32_t width = 120, height = 90;
    const std::vector<uint32_t> pixels = WritePicture(dir.File("in.tga"), width, height, 4, true);
    // The picture as the tool reads it.
    Loaded input;
    ASSERT_EQ(S_OK, LoadImageFromFile(dir.File("in.tga").c_str(), nullptr, &input.p));
    ASSERT_EQ(uint32_t(D3DFMT_A8R8G8B8), input.p->chain.images[0].format);
    for (uint32_t y = 0; y < height; ++y)
        ASSERT_EQ(0, std::memcmp(&pixels[size_t(y) * width],
                                 static_cast<const uint8_t*>(input.p->chain.images[0].bits) +
                                     size_t(y) * input.p->chain.images[0].rowPitch,
                                 width * 4u));
    Bytes given(1024);
    for (size_t i = 0; i < 256; ++i) {
        given[4 * i] = uint8_t(i * 7);
        given[4 * i + 1] = uint8_t(i * 3);
        given[4 * i + 2] = uint8_t(255 - i);
        given[4 * i + 3] = uint8_t(i);
    }
    test::WriteFileBytes(dir.File("given.pal"), given);

    ImageDesc source;
    source.format = D3DFMT_A8R8G8B8;
    source.width = width;
    source.height = height;
    source.bits = pixels.data();
    ImageChainDesc sourceChain;
    sourceChain.images = &source;

    const struct {
        const char* format;
        const char* output;
        bool givenPalette;
        uint32_t expectedFormat;
    } cases[] = {
        {"P8", "given_p8.dds", true, D3DFMT_P8},     {"A8P8", "given_a8p8.dds", true, D3DFMT_A8P8},
        {"P8", "given_p8.bmp", true, D3DFMT_P8},     {"P8", "made_p8.dds", false, D3DFMT_P8},
        {"A8P8", "made_a8p8.dds", false, D3DFMT_A8P8}, {"P8", "made_p8.bmp", false, D3DFMT_P8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {"--format", c.format, "in.tga", c.output};
        if (c.givenPalette) args.insert(args.begin(), {"--palette", "given.pal"});
        const ToolRun run = Tool(dir, args);
        ASSERT_EQ(0, run.status) << run.err;
        Loaded file;
        ASSERT_EQ(S_OK, LoadImageFromFile(dir.File(c.output).c_str(), nullptr, &file.p));
        const ImageDesc& saved = file.p->chain.images[0];
        ASSERT_EQ(c.expectedFormat, saved.format);
        ASSERT_NE(nullptr, saved.palette);
        if (c.givenPalette) {
            for (size_t i = 0; i < 256; ++i) {
                const PALETTEENTRY& e = saved.palette[i];
                // BMP palettes hold no alpha.
                const bool alpha = std::strstr(c.output, ".bmp") == nullptr;
                ASSERT_TRUE(e.peRed == given[4 * i] && e.peGreen == given[4 * i + 1] && e.peBlue == given[4 * i + 2] &&
                            (!alpha || e.peFlags == given[4 * i + 3]))
                    << "entry " << i;
            }
        }
        // The library's matching with the file's palette (with the given
        // palette's alpha, which a BMP file does not keep) gives the file's
        // indices.
        std::vector<PALETTEENTRY> palette(saved.palette, saved.palette + 256);
        if (c.givenPalette) std::memcpy(palette.data(), given.data(), 1024);
        Loaded expected;
        ASSERT_EQ(S_OK, ConvertImage(sourceChain, c.expectedFormat, 0, 0, 0, FilterTriangle, palette.data(),
                                     &expected.p));
        const ImageDesc& want = expected.p->chain.images[0];
        const size_t bytes = c.expectedFormat == D3DFMT_P8 ? 1 : 2;
        for (uint32_t y = 0; y < height; ++y) {
            ASSERT_EQ(0, std::memcmp(static_cast<const uint8_t*>(want.bits) + size_t(y) * want.rowPitch,
                                     static_cast<const uint8_t*>(saved.bits) + size_t(y) * saved.rowPitch,
                                     width * bytes))
                << "row " << y;
        }
        if (!c.givenPalette) {
            // A palette made for the picture is much closer to it than a
            // uniform one (6 x 7 x 6 levels) matched the same way, colour by
            // colour (and in alpha, for P8 in a DDS file, whose palette
            // keeps it).
            const bool alpha = c.expectedFormat == D3DFMT_P8 && std::strstr(c.output, ".dds");
            std::vector<PALETTEENTRY> uniform(256, PALETTEENTRY{0, 0, 0, 255});
            for (uint32_t i = 0; i < 252; ++i)
                uniform[i] = {uint8_t(i / 42 * 51), uint8_t(i / 6 % 7 * 255 / 6), uint8_t(i % 6 * 51), 255};
            Loaded plain;
            ASSERT_EQ(S_OK, ConvertImage(sourceChain, c.expectedFormat, 0, 0, 0, FilterTriangle, uniform.data(),
                                         &plain.p));
            auto psnr = [&](const ImageDesc& indexed, const PALETTEENTRY* entries) {
                double sum = 0;
                for (uint32_t y = 0; y < height; ++y)
                    for (uint32_t x = 0; x < width; ++x) {
                        const auto* row = static_cast<const uint8_t*>(indexed.bits) + size_t(y) * indexed.rowPitch;
                        const PALETTEENTRY& e = entries[row[x * bytes]];
                        const uint32_t p = pixels[size_t(y) * width + x];
                        const double d[4] = {double(e.peRed) - ((p >> 16) & 0xFF),
                                             double(e.peGreen) - ((p >> 8) & 0xFF), double(e.peBlue) - (p & 0xFF),
                                             alpha ? double(e.peFlags) - (p >> 24) : 0.0};
                        sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + d[3] * d[3];
                    }
                return 10 * std::log10(255.0 * 255.0 / (sum / ((alpha ? 4.0 : 3.0) * width * height)));
            };
            const double made = psnr(saved, saved.palette), generic = psnr(plain.p->chain.images[0], uniform.data());
            EXPECT_GT(made, generic + 3.0) << made << " dB against " << generic << " dB";
        }
    }
}

TEST(ToolPalette, HelpNamesTheNewOptions) {
    ScratchDir dir;
    const std::string out = dir.File("help.txt");
    std::string command;
    for (const std::string& part : test::BuiltProgramCommand(Z3AZ_CLI_PROGRAM)) command += Quoted(part) + " ";
    std::string text;
    ASSERT_EQ(0, test::RunCommand(command + "--help", &text));
    EXPECT_NE(text.find("--jobs N"), std::string::npos);
    EXPECT_NE(text.find("P8 and A8P8 from any input"), std::string::npos);
}

}  // namespace
}  // namespace z3az
