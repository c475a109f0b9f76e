// Window drawing contexts over Xlib, and StretchBlt between drawing contexts.
//
// An HWND is an X11 window id (0 stands for the root window of the default
// screen). Window pixels are read on a display connection of the library's
// own, opened from DISPLAY on first use and kept for the life of the process.
// X errors during a capture are caught by a handler of our own (Xlib's
// default one would end the process), so a window that is gone or unmapped
// only makes the copy fail.
//
// Where the pixels come from, best first:
//  1. The window's own pixmap, when the server already keeps the window's
//     whole content off screen: a compositing manager (or backing store)
//     redirects the window or one of its ancestors, and the Composite
//     extension names that pixmap. It holds the window's drawing whole, also
//     where the window is covered or off screen.
//  2. A pixmap of our own redirection (Composite, no manager): see
//     ReadThroughOwnRedirection for what the server keeps in it.
//  3. The window itself with XGetImage, clipped to the screen.
// In 2 and 3 only the part of the window that was visible on the screen is
// the window's own drawing; the parts covered by other windows, off screen or
// outside a parent are black.
//
// A copy writes X8R8G8B8 pixels with the X byte 0, whatever the layout of the
// X image (bits per pixel, byte order, channel masks, or a colour map).
//
// A window source rectangle that is not wholly readable (larger than the
// window, partly outside it, covered, partly off screen) is still a copy: the
// readable part is copied and the rest of the destination rectangle is made
// black. StretchBlt fails (and leaves the destination as it was) only when
// nothing of the window could be read: no display, a window that is gone,
// unmapped or never mapped, a rectangle wholly outside the window, or memory
// that could not be had.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/heap.h"
#include "platform/win_gdi.h"

namespace {

using z3az::Allocate;
using z3az::AllocateArray;
using z3az::Free;

// The library's own display connection; null until one could be opened.
Display* g_display = nullptr;

Display* OpenDisplay() {
    if (!g_display) {
        const char* name = std::getenv("DISPLAY");
        if (name && *name) g_display = XOpenDisplay(name);
    }
    return g_display;
}

// Collects X errors of our connection while a capture runs, and hands errors
// of other connections (a host's own) to the handler that was there before.
int g_trappedError = 0;
XErrorHandler g_previousHandler = nullptr;

int TrapError(Display* display, XErrorEvent* event) {
    if (display == g_display) {
        if (g_trappedError == 0) g_trappedError = event->error_code ? event->error_code : -1;
        return 0;
    }
    return g_previousHandler ? g_previousHandler(display, event) : 0;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display) {
        XSync(display_, False);
        g_trappedError = 0;
        previous_ = XSetErrorHandler(TrapError);
        g_previousHandler = previous_;
    }
    ~ErrorTrap() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
        g_previousHandler = nullptr;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server to answer everything sent so far.
    bool Failed() {
        XSync(display_, False);
        return g_trappedError != 0;
    }
    // Forgets the errors so far (an expected one, such as BadMatch for a
    // window that is not redirected).
    void Clear() {
        XSync(display_, False);
        g_trappedError = 0;
    }

private:
    Display* display_;
    XErrorHandler previous_;
};

// A rectangle in source coordinates; right and bottom exclusive.
struct Span {
    long left, top, right, bottom;
    bool Empty() const { return right <= left || bottom <= top; }
    long Width() const { return right - left; }
    long Height() const { return bottom - top; }
};

Span Intersect(const Span& a, const Span& b) {
    Span s{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
           a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
    if (s.Empty()) s = Span{0, 0, 0, 0};
    return s;
}

// Pixels a copy reads from: X8R8G8B8 rows, and the part of the requested
// source rectangle they cover (in source coordinates).
struct SourcePixels {
    const uint8_t* bits = nullptr;  // pixel at (valid.left, valid.top)
    size_t rowPitch = 0;
    Span valid{0, 0, 0, 0};
    void* owned = nullptr;  // a capture buffer to free
    bool noMemory = false;  // a buffer could not be had: give up, do not retry
};

// Expands the channel under `mask` of an X pixel to 8 bits.
uint32_t Channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = std::countr_zero(mask);
    unsigned long value = (pixel & mask) >> shift;
    int bits = std::popcount(mask >> shift);
    if (bits >= 8) return static_cast<uint32_t>(value >> (bits - 8));
    unsigned long max = (1ul << bits) - 1;
    return static_cast<uint32_t>((value * 255 + max / 2) / max);
}

// Converts an X image into X8R8G8B8 rows. `colors` maps pixel values when the
// visual has no channel masks (a colour map of `colorCount` entries).
void ConvertImage(XImage* image, uint8_t* out, size_t outPitch, const uint32_t* colors,
                  unsigned long colorCount) {
    const int w = image->width;
    const int h = image->height;
    const bool direct32 = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                          image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                          image->blue_mask == 0xff;
    for (int y = 0; y < h; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(out + y * outPitch);
        if (direct32) {
            const uint8_t* in = reinterpret_cast<const uint8_t*>(image->data) +
                                static_cast<size_t>(y) * image->bytes_per_line;
            for (int x = 0; x < w; ++x) {
                uint32_t p;
                std::memcpy(&p, in + 4 * x, 4);
                row[x] = p & 0x00ffffffu;  // the fourth byte is not reliably 0
            }
            continue;
        }
        for (int x = 0; x < w; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            if (colors) {
                row[x] = p < colorCount ? colors[p] : 0;
            } else {
                row[x] = (Channel(p, image->red_mask) << 16) |
                         (Channel(p, image->green_mask) << 8) | Channel(p, image->blue_mask);
            }
        }
    }
}

// Reads the colour map of a visual without channel masks; null on failure.
uint32_t* ReadColormap(Display* display, Colormap colormap, int depth, unsigned long* count,
                       ErrorTrap& trap, bool& noMemory) {
    if (colormap == None || depth <= 0 || depth > 12) return nullptr;
    const unsigned long n = 1ul << depth;
    XColor* entries = static_cast<XColor*>(AllocateArray(n, sizeof(XColor)));
    uint32_t* colors = static_cast<uint32_t*>(AllocateArray(n, sizeof(uint32_t)));
    if (!entries || !colors) {
        Free(entries);
        Free(colors);
        noMemory = true;
        return nullptr;
    }
    for (unsigned long i = 0; i < n; ++i) {
        entries[i] = XColor{};
        entries[i].pixel = i;
    }
    XQueryColors(display, colormap, entries, static_cast<int>(n));
    if (trap.Failed()) {
        Free(entries);
        Free(colors);
        return nullptr;
    }
    for (unsigned long i = 0; i < n; ++i) {
        colors[i] = (static_cast<uint32_t>(entries[i].red >> 8) << 16) |
                    (static_cast<uint32_t>(entries[i].green >> 8) << 8) |
                    static_cast<uint32_t>(entries[i].blue >> 8);
    }
    Free(entries);
    *count = n;
    return colors;
}

// Whether the server can name window pixmaps (Composite 0.2 or later). Asked
// once: the connection lives as long as the process.
bool HasComposite(Display* display) {
    static int known = -1;
    if (known < 0) {
        int event = 0, error = 0, major = 0, minor = 4;
        known = XCompositeQueryExtension(display, &event, &error) &&
                        XCompositeQueryVersion(display, &major, &minor) && (major > 0 || minor >= 2)
                    ? 1
                    : 0;
    }
    return known == 1;
}

// The window and its ancestors up to the root, each with the position of its
// inside's (0, 0) in the captured window's coordinates.
struct Level {
    Window window;
    XWindowAttributes attributes;
    long originX, originY;
    Span Inside() const {
        return Span{originX, originY, originX + attributes.width, originY + attributes.height};
    }
    // With the border: what a window pixmap of this window holds.
    Span Outside() const {
        const long b = attributes.border_width;
        return Span{originX - b, originY - b, originX + attributes.width + b,
                    originY + attributes.height + b};
    }
};

struct Ancestry {
    static constexpr int kMaxLevels = 64;  // far deeper than any real window tree
    Level levels[kMaxLevels];
    int count = 0;  // levels[0] is the window, levels[count - 1] the root
};

bool ReadAncestry(Display* display, Window window, const XWindowAttributes& attributes,
                  Ancestry& chain, ErrorTrap& trap) {
    chain.count = 0;
    Level level{window, attributes, 0, 0};
    for (;;) {
        if (chain.count == Ancestry::kMaxLevels) return false;
        chain.levels[chain.count++] = level;
        if (level.window == level.attributes.root) return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        const Status ok = XQueryTree(display, level.window, &root, &parent, &children, &count);
        if (children) XFree(children);
        if (!ok || trap.Failed() || parent == 0) return false;
        const long dx = level.attributes.x + level.attributes.border_width;
        const long dy = level.attributes.y + level.attributes.border_width;
        level.originX -= dx;
        level.originY -= dy;
        level.window = parent;
        if (!XGetWindowAttributes(display, parent, &level.attributes) || trap.Failed()) return false;
    }
}

// The part of `want` inside the window and inside its ancestors 1 .. `last`.
Span ClipToAncestors(const Ancestry& chain, int last, const Span& want) {
    Span area = Intersect(want, chain.levels[0].Inside());
    for (int i = 1; i <= last; ++i) area = Intersect(area, chain.levels[i].Inside());
    return area;
}

// Makes black the parts of the pixels that windows stacked above the window,
// or above one of its ancestors below level `last`, cover: they do not show
// the window's drawing. False when a list of windows could not be had for
// want of memory: the covers are then unknown, and the pixels are not to be
// used (Xlib gives no list and the server reported no error).
bool BlackOutCovers(Display* display, const Ancestry& chain, int last, SourcePixels& source,
                    ErrorTrap& trap) {
    uint8_t* bits = static_cast<uint8_t*>(source.owned);
    for (int i = 0; i < last; ++i) {
        const Level& parent = chain.levels[i + 1];
        Window root = 0, up = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, parent.window, &root, &up, &children, &count)) {
            if (trap.Failed()) continue;  // the parent went away meanwhile
            source.noMemory = true;
            return false;
        }
        // Bottom to top: the windows after ours lie above it.
        bool above = false;
        for (unsigned c = 0; c < count; ++c) {
            if (children[c] == chain.levels[i].window) {
                above = true;
                continue;
            }
            XWindowAttributes a;
            if (!above || !XGetWindowAttributes(display, children[c], &a)) continue;
            if (a.map_state != IsViewable || a.c_class != InputOutput) continue;
            const long w = a.width + 2l * a.border_width, h = a.height + 2l * a.border_width;
            const Span cover = Intersect(
                Span{parent.originX + a.x, parent.originY + a.y, parent.originX + a.x + w,
                     parent.originY + a.y + h},
                source.valid);
            for (long y = cover.top; y < cover.bottom; ++y)
                std::memset(bits + (y - source.valid.top) * source.rowPitch + (cover.left - source.valid.left) * 4,
                            0, static_cast<size_t>(cover.Width()) * 4);
        }
        if (children) XFree(children);
    }
    trap.Clear();  // a sibling that went away meanwhile covers nothing
    return true;
}

// Gives up pixels that were read but are not to be used.
void Discard(SourcePixels& source) {
    Free(source.owned);
    source = SourcePixels{nullptr, 0, Span{0, 0, 0, 0}, nullptr, source.noMemory};
}

// Rows are read from the server in bands of at most this many bytes (at
// four bytes a pixel): Xlib holds each answer whole in a block of its own,
// and refuses answers of 2 GiB or more, so a large window read in one piece
// could fail for want of memory after the server had answered, or not be
// readable at all. In bands, the one large block is the capture buffer.
constexpr size_t kBandBytes = size_t{1} << 20;

// Reads `area` (window coordinates) of `drawable`, whose (0, 0) lies at
// (x, y) in window coordinates, as X8R8G8B8 pixels into `source`. The
// window's attributes give the visual and colour map of the pixels. False
// when nothing could be read; then `source.noMemory` tells whether that was
// for want of memory (Xlib gives no image and the server reported no error).
bool ReadArea(Display* display, Drawable drawable, long x, long y, const Span& area,
              const XWindowAttributes& attributes, SourcePixels& source, ErrorTrap& trap) {
    if (area.Empty()) return false;
    const size_t pitch = static_cast<size_t>(area.Width()) * 4;
    uint8_t* pixels = static_cast<uint8_t*>(AllocateArray(pitch, static_cast<size_t>(area.Height())));
    if (!pixels) {
        source.noMemory = true;
        return false;
    }
    const long bandRows = pitch < kBandBytes ? static_cast<long>(kBandBytes / pitch) : 1;

    uint32_t* colors = nullptr;
    unsigned long colorCount = 0;
    bool read = true;
    for (long top = area.top; read && top < area.bottom; top += bandRows) {
        const long rows = area.bottom - top < bandRows ? area.bottom - top : bandRows;
        XImage* image = XGetImage(display, drawable, static_cast<int>(area.left - x),
                                  static_cast<int>(top - y), static_cast<unsigned>(area.Width()),
                                  static_cast<unsigned>(rows), AllPlanes, ZPixmap);
        if (trap.Failed() || !image) {
            if (image) XDestroyImage(image);
            else if (!trap.Failed()) source.noMemory = true;
            read = false;
            break;
        }
        // An image of a pixmap carries no visual: take the masks of the window's.
        const Visual* visual = attributes.visual;
        if (image->red_mask == 0 && image->green_mask == 0 && image->blue_mask == 0 && visual &&
            (visual->c_class == TrueColor || visual->c_class == DirectColor)) {
            image->red_mask = visual->red_mask;
            image->green_mask = visual->green_mask;
            image->blue_mask = visual->blue_mask;
        }
        if (!colors && image->red_mask == 0 && image->green_mask == 0 && image->blue_mask == 0) {
            colors = ReadColormap(display, attributes.colormap, image->depth, &colorCount, trap,
                                  source.noMemory);
            if (!colors) read = false;
        }
        if (read)
            ConvertImage(image, pixels + static_cast<size_t>(top - area.top) * pitch, pitch, colors,
                         colorCount);
        XDestroyImage(image);
    }
    Free(colors);
    if (!read) {
        Free(pixels);
        return false;
    }
    source.bits = pixels;
    source.rowPitch = pitch;
    source.valid = area;
    source.owned = pixels;
    return true;
}

// 1: the pixmap of the window, or of the nearest ancestor, that the server
// already keeps off screen (named only while redirected; BadMatch otherwise).
// The window's part of it is its whole drawing, clipped only by the
// ancestors below the redirected one and covered only by windows inside it.
bool ReadKeptPixmap(Display* display, const Ancestry& chain, const Span& want, SourcePixels& source,
                    ErrorTrap& trap) {
    for (int r = 0; r + 1 < chain.count; ++r) {
        const Level& kept = chain.levels[r];
        const Pixmap pixmap = XCompositeNameWindowPixmap(display, kept.window);
        if (trap.Failed()) {
            trap.Clear();
            continue;
        }
        const Span area = Intersect(ClipToAncestors(chain, r, want), kept.Outside());
        const Span at = kept.Outside();
        const bool read = ReadArea(display, pixmap, at.left, at.top, area, chain.levels[0].attributes,
                                   source, trap);
        XFreePixmap(display, pixmap);
        trap.Clear();
        if (read && !BlackOutCovers(display, chain, r, source, trap)) Discard(source);
        return read;
    }
    return false;
}

// 2: no one keeps the window's content, so we redirect the window for the
// length of the copy. What the server then guarantees: at the redirection it
// copies into the new pixmap what the screen showed in the window's area, and
// only where the window itself was visible keeps that copy; every other part
// (covered, off screen, outside a parent) is painted with the window's
// background and the host is sent Expose events for it. The host cannot
// redraw before we read (it is in SavePicture on this thread), so only the
// visible part is the window's drawing, the same part the screen shows. When
// the redirection ends the server puts the pixmap back on the screen.
bool ReadThroughOwnRedirection(Display* display, const Ancestry& chain, const Span& visible,
                               SourcePixels& source, ErrorTrap& trap) {
    if (chain.count < 2 || visible.Empty()) return false;  // the root cannot be redirected
    const Level& window = chain.levels[0];
    XCompositeRedirectWindow(display, window.window, CompositeRedirectAutomatic);
    if (trap.Failed()) {
        trap.Clear();
        return false;
    }
    const Pixmap pixmap = XCompositeNameWindowPixmap(display, window.window);
    bool read = false;
    if (!trap.Failed()) {
        const Span at = window.Outside();
        read = ReadArea(display, pixmap, at.left, at.top, visible, window.attributes, source, trap);
        XFreePixmap(display, pixmap);
    }
    XCompositeUnredirectWindow(display, window.window, CompositeRedirectAutomatic);
    trap.Clear();
    return read;
}

// Reads the part of `want` (window coordinates) that holds the window's own
// drawing. Leaves `source.valid` empty when nothing could be read.
void CaptureWindow(HWND hwnd, const Span& want, SourcePixels& source) {
    Display* display = OpenDisplay();
    if (!display) return;
    ErrorTrap trap(display);
    Window window = hwnd ? static_cast<Window>(hwnd) : DefaultRootWindow(display);

    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || trap.Failed()) return;
    if (attributes.map_state != IsViewable) return;
    Ancestry chain;
    if (!ReadAncestry(display, window, attributes, chain, trap)) return;

    if (HasComposite(display) && ReadKeptPixmap(display, chain, want, source, trap)) return;
    if (source.noMemory) return;

    // What the screen shows of the window: inside every ancestor, the root's
    // inside being the screen, and not covered.
    const Span visible = ClipToAncestors(chain, chain.count - 1, want);
    const bool read =
        (HasComposite(display) && ReadThroughOwnRedirection(display, chain, visible, source, trap)) ||
        (!source.noMemory && ReadArea(display, window, 0, 0, visible, attributes, source, trap));
    if (read && !BlackOutCovers(display, chain, chain.count - 1, source, trap)) Discard(source);
}

// The part of `want` that a memory context holds.
void ReadMemory(HDC dc, const Span& want, SourcePixels& source) {
    const Span inBitmap{0, 0, static_cast<long>(dc->width), static_cast<long>(dc->height)};
    const Span readable = Intersect(want, inBitmap);
    if (readable.Empty()) return;
    source.rowPitch = dc->rowPitch;
    source.bits = static_cast<const uint8_t*>(dc->bits) + readable.top * dc->rowPitch +
                  readable.left * 4;
    source.valid = readable;
}

bool IsContext(HDC dc) {
    return dc && (dc->kind == HDC__::WindowDC || (dc->kind == HDC__::MemoryDC && dc->bits));
}

}  // namespace

extern "C" {

HDC GetDC(HWND window) {
    HDC dc = z3az::New<HDC__>();
    if (!dc) return nullptr;
    dc->kind = HDC__::WindowDC;
    dc->window = window;
    dc->bits = nullptr;
    dc->width = 0;
    dc->height = 0;
    dc->rowPitch = 0;
    dc->bkMode = OPAQUE;
    return dc;
}

int ReleaseDC(HWND window, HDC dc) {
    if (!dc || dc->kind != HDC__::WindowDC || dc->window != window) return 0;
    z3az::Delete(dc);
    return 1;
}

int SetBkMode(HDC dc, int mode) {
    if (!IsContext(dc) || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    int previous = dc->bkMode;
    dc->bkMode = mode;
    return previous;
}

// Copies (and scales, nearest pixel) a rectangle of a window or memory
// context into a memory context. The destination is clipped to its bitmap.
// Mirroring (negative sizes) and raster operations other than SRCCOPY are not
// supported and fail.
//
// What a source rectangle that is not wholly readable gives: from a window,
// the readable part, the rest of the destination rectangle black, and TRUE
// unless nothing could be read (see the top of this file); from a memory
// context, the part inside its bitmap, the rest of the destination left as
// it was, and FALSE.
BOOL StretchBlt(HDC destination, int xDest, int yDest, int wDest, int hDest, HDC source, int xSrc,
                int ySrc, int wSrc, int hSrc, DWORD rop) {
    if (!IsContext(destination) || destination->kind != HDC__::MemoryDC || !IsContext(source))
        return FALSE;
    if (rop != SRCCOPY || wDest <= 0 || hDest <= 0 || wSrc <= 0 || hSrc <= 0) return FALSE;

    const Span want{xSrc, ySrc, static_cast<long>(xSrc) + wSrc, static_cast<long>(ySrc) + hSrc};
    const bool fromWindow = source->kind == HDC__::WindowDC;
    SourcePixels pixels;
    if (fromWindow)
        CaptureWindow(source->window, want, pixels);
    else
        ReadMemory(source, want, pixels);
    if (pixels.valid.Empty()) return FALSE;

    const Span target = Intersect(
        Span{xDest, yDest, static_cast<long>(xDest) + wDest, static_cast<long>(yDest) + hDest},
        Span{0, 0, static_cast<long>(destination->width), static_cast<long>(destination->height)});
    uint8_t* out = static_cast<uint8_t*>(destination->bits);
    for (long y = target.top; y < target.bottom; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(out + y * destination->rowPitch);
        const long sy = ySrc + (y - yDest) * static_cast<long>(hSrc) / hDest;
        const bool rowRead = sy >= pixels.valid.top && sy < pixels.valid.bottom;
        const uint8_t* in = rowRead ? pixels.bits + (sy - pixels.valid.top) * pixels.rowPitch : nullptr;
        for (long x = target.left; x < target.right; ++x) {
            const long sx = xSrc + (x - xDest) * static_cast<long>(wSrc) / wDest;
            if (rowRead && sx >= pixels.valid.left && sx < pixels.valid.right) {
                uint32_t p;
                std::memcpy(&p, in + (sx - pixels.valid.left) * 4, 4);
                row[x] = p & 0x00ffffffu;
            } else if (fromWindow) {
                row[x] = 0;  // not readable: black
            }
        }
    }
    Free(pixels.owned);

    if (fromWindow) return TRUE;
    const bool complete = pixels.valid.left == want.left && pixels.valid.top == want.top &&
                          pixels.valid.right == want.right && pixels.valid.bottom == want.bottom;
    return complete ? TRUE : FALSE;
}

}  // extern "C"
