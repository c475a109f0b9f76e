/*
 * Turns bytes in memory into a Picture. ReadWholeFile loads a named file or standard input into a
 * Bytes buffer. DecodeRaw checks the raw dimensions, pitch and palette size against the library's
 * layout for the format, then hands that buffer to the Picture as its pixel storage. Both
 * functions report a failure through the Message and write their output only on success; DecodeRaw
 * fills no Picture field on any failing path.
 */
#include "decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "format_names.h"
#include "z3az/d3dformat.h"

namespace z3az::cli {
namespace {

// Rows and slices are addressed with 32-bit pitches, so every pitch and
// every slice of raw input must fit in 32 bits.
constexpr uint64_t MaxPitch = 0xFFFFFFFFu;

}  // namespace

bool DecodeRaw(Bytes data, const RawSpec& raw, uint32_t pitch, const Bytes* palette, Picture* picture,
               Message* error) {
    SliceLayout layout;
    const char* name = FormatNameOf(raw.format);
    // An empty picture has nothing to save, and a depth of 0 would wrap the
    // size computed below.
    if (raw.width == 0 || raw.height == 0 || raw.depth == 0) {
        error->Set("raw sizes must not be zero; got %ux%ux%u", raw.width, raw.height, raw.depth);
        return false;
    }
    // Row bytes and row count come from the library's layout rather than from width and height.
    // This sizes block and pair formats the way the library stores them; below, layout.rows is
    // used, never raw.height.
    if (!LayoutOf(raw.format, raw.width, raw.height, &layout)) {
        error->Set("the library does not describe the format %s", name ? name : "?");
        return false;
    }
    // A pitch of 0 means the rows are tightly packed.
    const uint64_t rowPitch = pitch ? pitch : layout.rowBytes;
    if (rowPitch < layout.rowBytes || rowPitch > MaxPitch) {
        error->Set("rows of %llu bytes do not fit the pitch", (unsigned long long)layout.rowBytes);
        return false;
    }
    const uint64_t slicePitch = rowPitch * layout.rows;
    if (slicePitch > MaxPitch) {
        error->Set("a slice of %llu bytes is too large", (unsigned long long)slicePitch);
        return false;
    }
    // The last row need not be padded to the pitch.
    const uint64_t needed = slicePitch * (raw.depth - 1) + rowPitch * (layout.rows - 1) + layout.rowBytes;
    if (data.size() < needed) {
        error->Set("raw %s input of %ux%ux%u needs %llu bytes, but only %zu are there", name, raw.width,
                   raw.height, raw.depth, (unsigned long long)needed, data.size());
        return false;
    }
    if (palette) {
        // The palette file must be exactly the size of picture->palette; a partial palette is
        // refused.
        if (palette->size() != sizeof picture->palette) {
            error->Set("a palette file holds 256 entries of 4 bytes (1024 bytes), not %zu bytes", palette->size());
            return false;
        }
        std::memcpy(picture->palette, palette->data(), sizeof picture->palette);
        picture->hasPalette = true;
    } else {
        picture->hasPalette = false;
    }
    picture->format = raw.format;
    picture->width = raw.width;
    picture->height = raw.height;
    picture->depth = raw.depth;
    picture->rowPitch = uint32_t(rowPitch);
    picture->slicePitch = uint32_t(slicePitch);
    // The input bytes become the picture's storage, with the first pixel at offset 0.
    picture->bits = static_cast<Bytes&&>(data);
    picture->offset = 0;
    return true;
}

bool ReadWholeFile(const char* path, Bytes* data, Message* error) {
    const bool useStdin = std::strcmp(path, "-") == 0;
    const char* shown = useStdin ? "standard input" : path;
    // Descriptor 0 is standard input, which is never closed here.
    int fd = useStdin ? 0 : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error->Set("cannot open %s: %s", shown, std::strerror(errno));
        return false;
    }
    struct stat info;
    size_t capacity = 65536;
    // For a regular file, the buffer starts one byte larger than the file, so the read that
    // returns 0 at end of file needs no growth. Pipes and other streams start at 64 KiB and double
    // as needed.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0) {
        if (uint64_t(info.st_size) >= SIZE_MAX) {
            error->Set("cannot read %s: the file is too large", shown);
            if (!useStdin) close(fd);
            return false;
        }
        capacity = size_t(info.st_size) + 1;
    } else if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        error->Set("cannot read %s: it is a directory", shown);
        if (!useStdin) close(fd);
        return false;
    }
    Bytes buffer;
    size_t used = 0;
    bool ok = buffer.Allocate(capacity);
    while (ok) {
        // Doubling stops before the size could overflow. Both that limit and a failed Reserve are
        // reported as out of memory.
        if (used == buffer.size() && (buffer.size() > SIZE_MAX / 2 || !buffer.Reserve(buffer.size() * 2))) {
            ok = false;
            break;
        }
        ssize_t got = read(fd, buffer.data() + used, buffer.size() - used);
        // A read interrupted by a signal is simply retried.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error->Set("cannot read %s: %s", shown, std::strerror(errno));
            if (!useStdin) close(fd);
            return false;
        }
        if (got == 0) break;
        used += size_t(got);
    }
    if (!useStdin) close(fd);
    if (!ok) {
        error->Set("out of memory reading %s", shown);
        return false;
    }
    // Shrink drops the unused tail, so size() equals the number of bytes read.
    buffer.Shrink(used);
    *data = static_cast<Bytes&&>(buffer);
    return true;
}

}  // namespace z3az::cli
