// z3az: converts images, textures and raw pixel dumps into BMP, DIB, JPEG,
// PNG, TGA, DDS, Radiance HDR and PFM files with the Z3AZ library, and
// describes image files.
#include <csignal>
#include <cstdio>

#include "options.h"
#include "pipeline.h"

#ifndef Z3AZ_VERSION
// A build that does not define Z3AZ_VERSION reports its version as "unknown".
#define Z3AZ_VERSION "unknown"
#endif

namespace {

// Printed unchanged for --help or -h. The option names, value ranges, defaults and exit statuses
// it lists are the ones parsed and checked in options.cpp, so a change to either needs the same
// change in the other.
const char HelpText[] =
    "Usage: z3az [options] INPUT OUTPUT\n"
    "       z3az [options] --out-dir DIR INPUT...\n"
    "       z3az info [--json] [--max-pixels N] FILE...\n"
    "\n"
    "Reads a BMP, DIB, TGA, PNG, JPEG, DDS, Radiance HDR or PFM file, recognised\n"
    "by its content (or raw pixels with --raw), and saves it as a BMP, DIB, JPEG,\n"
    "PNG, TGA, DDS, HDR or PFM file. '-' reads standard input or writes standard\n"
    "output. 'z3az info' describes files: type, pixel format, size, levels,\n"
    "faces, palette, sRGB, the DDS header's flags and the bytes.\n"
    "\n"
    "Input:\n"
    "  --max-pixels N        refuse pictures of more than N pixels (width x height\n"
    "                        x depth) from their header (default 268435456)\n"
    "  --raw FORMAT,W,H[,D]  raw pixels: rows packed, slices one after another\n"
    "                        (DXT: rows of 4x4 blocks; YUY2 and the like: pairs)\n"
    "  --pitch BYTES         bytes from one raw row to the next\n"
    "  --palette FILE        256 entries of red, green, blue, flags (1024 bytes):\n"
    "                        the entries of raw P8 or A8P8 input; otherwise the\n"
    "                        entries a P8 or A8P8 output (--format) is matched to\n"
    "\n"
    "Textures (DDS input with mipmaps, cube maps, volumes):\n"
    "  a DDS output keeps every level, face and slice unless options change them;\n"
    "  other file types hold one picture: level 0 of face +X unless chosen.\n"
    "  --level N             take mipmap level N (0 is the largest)\n"
    "  --face F              take cube face F: +X, -X, +Y, -Y, +Z, -Z (or 0-5)\n"
    "  --face all            one output per cube face, named after OUTPUT with\n"
    "                        _px, _nx, _py, _ny, _pz, _nz before the extension\n"
    "                        (sky.png: sky_px.png ... sky_nz.png)\n"
    "\n"
    "Output:\n"
    "  --type TYPE           bmp, jpg, tga, png, dds, ppm, dib, hdr or pfm\n"
    "                        (by default from OUTPUT's extension)\n"
    "  --out-dir DIR         one file per INPUT in DIR, named after it\n"
    "  --format NAME         convert to this pixel format first (see --list-formats);\n"
    "                        P8 and A8P8 from any input: with --palette its\n"
    "                        entries, else the input's own palette, else a\n"
    "                        256-colour palette made for the picture\n"
    "  --size WxH[xD]        resample to this size (each face of a cube map)\n"
    "  --filter KIND         none, point, linear, triangle (default) or box\n"
    "  --dither, --diffuse   ordered dithering, error diffusion when storing\n"
    "  --srgb-in, --srgb-out the input, the output is sRGB-encoded\n"
    "  --clamp u,v,w         filters do not wrap around these edges\n"
    "  --mipmaps N|all       a new chain of N (or all) levels, box filtered (DDS)\n"
    "  --cube                six inputs +X, -X, +Y, -Y, +Z, -Z make a cube map (DDS)\n"
    "  --rect L,T,R,B        save only this rectangle (of the image after --size)\n"
    "  --color-key AARRGGBB  pixels of this colour become transparent black\n"
    "\n"
    "  --list-formats        the pixel formats, their bits and the file types\n"
    "                        that store them as they are\n"
    "  --jobs N              threads at once, over the files of a batch and the\n"
    "                        faces, levels and bands of rows of one texture\n"
    "                        (default: the processors z3az may run on); the\n"
    "                        output is the same for every N\n"
    "  --quiet               no warnings and no progress\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 success, 1 failure (a bad input names its file and leaves no\n"
    "output; the other files of a batch are still made), 2 wrong command line.\n";

}  // namespace

// Parses the command line, then serves the requests that need no input in a fixed order: help,
// then version, then the format list. Everything else goes to RunTool, whose result becomes the
// process exit status.
int main(int argc, char** argv) {
    // A closed standard output is reported as a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // Filled by ParseOptions. Its destructor frees the array of positional arguments, whose
    // strings point into argv.
    z3az::cli::Options options;
    z3az::cli::Message error;
    // Any parse or combination error stops here, before any file is opened, and the process exits
    // with the usage status.
    if (!z3az::cli::ParseOptions(argc, argv, &options, &error)) {
        // error.text holds the single message set by whichever check failed first.
        std::fprintf(stderr, "z3az: %s\nTry 'z3az --help' for more information.\n", error.text);
        return z3az::cli::ExitUsage;
    }
    // Help wins over every other request, including --version or --list-formats given on the same
    // line. CheckCombination skips its positional checks when any of these three is set, so "z3az
    // --help" alone needs no INPUT or OUTPUT.
    if (options.help) {
        std::fputs(HelpText, stdout);
        return z3az::cli::ExitOk;
    }
    if (options.version) {
        // Written to standard output as "z3az" followed by the version string.
        std::printf("z3az %s\n", Z3AZ_VERSION);
        return z3az::cli::ExitOk;
    }
    // ListFormats returns its own exit status, which is passed through unchanged.
    if (options.listFormats) return z3az::cli::ListFormats();
    // The remaining requests (single conversions, --out-dir batches, --cube and info) all go
    // through RunTool.
    return z3az::cli::RunTool(options);
}
