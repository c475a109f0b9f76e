/*
 * Implements TestWindow and the Composite helpers over one Xlib connection, opened lazily from
 * DISPLAY and shared by every window. Create makes an override-redirect window and blocks until
 * its MapNotify. Paint turns 0xRRGGBB colours into the screen's pixel values through PixelOf and
 * uploads them in one XPutImage. Unmap and Destroy sync with the server before returning, so its
 * state is settled when the caller goes on. ServerHasComposite and Compositor install a temporary
 * error handler and count errors to learn whether window content is being kept.
 */
#include "test_window.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vandrop::test {

namespace {
// Opened on first use by display() and never closed; every TestWindow and the Compositor's probing
// share it.
Display* g_display = nullptr;

// Scales an 8-bit channel to the width of a visual's mask, rounding to nearest, and shifts it into
// place; e.g. 200 in mask 0xf800 gives shift 11, max 31, (200*31+127)/255 = 24, so 0xc000.
unsigned long Compose(uint32_t value8, unsigned long mask) {
    int shift = std::countr_zero(mask);
    int bits = std::popcount(mask >> shift);
    unsigned long max = (1ul << bits) - 1;
    return ((value8 * max + 127) / 255) << shift;
}
}  // namespace

Display* TestWindow::display() {
    // Opens only when DISPLAY is set, so without it display() keeps returning null and Create
    // returns false.
    if (!g_display && std::getenv("DISPLAY")) g_display = XOpenDisplay(nullptr);
    return g_display;
}

// Depth alone answers 0 without a display; the two size queries expect one to exist.
int TestWindow::Depth() { return display() ? DefaultDepth(display(), DefaultScreen(display())) : 0; }
int TestWindow::ScreenWidth() { return DisplayWidth(display(), DefaultScreen(display())); }
int TestWindow::ScreenHeight() { return DisplayHeight(display(), DefaultScreen(display())); }

// True only for masks of exactly eight bits per channel in red, green, blue order; it uses the
// display unchecked, so SetUp asserts a display first.
bool TestWindow::ExactColours() {
    Visual* v = DefaultVisual(display(), DefaultScreen(display()));
    return v->red_mask == 0xff0000 && v->green_mask == 0xff00 && v->blue_mask == 0xff;
}

// Wraps any index, negatives included, into 0..7: -1 gives ((-1 % 8) + 8) % 8 = 7, white.
uint32_t PrimaryColour(int index) {
    static const uint32_t kColours[8] = {0x000000, 0xff0000, 0x00ff00, 0x0000ff,
                                         0xffff00, 0x00ffff, 0xff00ff, 0xffffff};
    return kColours[((index % 8) + 8) % 8];
}

TestWindow::~TestWindow() { Destroy(); }

bool TestWindow::Create(int x, int y, int width, int height, bool map, Window parent,
                        uint32_t background) {
    Display* d = display();
    if (!d) return false;
    XSetWindowAttributes a{};
    // Override-redirect keeps a window manager from moving or decorating the window, so it sits
    // exactly at x, y.
    a.override_redirect = True;
    // A background of 0 means black through BlackPixel rather than a colour looked up through
    // PixelOf.
    a.background_pixel = background ? PixelOf(background) : BlackPixel(d, DefaultScreen(d));
    // StructureNotifyMask is what delivers the MapNotify waited for below and the UnmapNotify
    // waited for in Unmap.
    a.event_mask = ExposureMask | StructureNotifyMask;
    window_ = XCreateWindow(d, parent ? parent : DefaultRootWindow(d), x, y, width, height, 0, CopyFromParent,
                            InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    width_ = width;
    height_ = height;
    if (map) {
        XMapWindow(d, window_);
        XEvent e;
        // XWindowEvent blocks until an event of the mask arrives, so other structure events such
        // as ConfigureNotify are consumed and skipped until MapNotify.
        do {
            XWindowEvent(d, window_, StructureNotifyMask, &e);
        } while (e.type != MapNotify);
        XSync(d, False);
    }
    return true;
}

unsigned long TestWindow::PixelOf(uint32_t rgb) {
    Display* d = display();
    Visual* v = DefaultVisual(d, DefaultScreen(d));
    if (v->c_class == TrueColor || v->c_class == DirectColor) {
        // At other depths no bits beyond the three channel masks are set.
        const unsigned long unused = DefaultDepth(d, DefaultScreen(d)) == 24 ? 0xff000000ul : 0;
        return unused | Compose((rgb >> 16) & 0xff, v->red_mask) |
               Compose((rgb >> 8) & 0xff, v->green_mask) | Compose(rgb & 0xff, v->blue_mask);
    }
    // On visuals with colour maps each colour is allocated once per window and remembered, so a
    // repeated colour costs no further server request.
    auto found = allocated_.find(rgb);
    if (found != allocated_.end()) return found->second;
    XColor c{};
    // Multiplying by 257 spreads 8 bits over X's 16-bit channels: 255 becomes 65535, 0 stays 0.
    c.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 257);
    c.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 257);
    c.blue = static_cast<unsigned short>((rgb & 0xff) * 257);
    c.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &c);
    allocated_[rgb] = c.pixel;
    return c.pixel;
}

void TestWindow::Paint(const std::function<uint32_t(int, int)>& colour) {
    Display* d = display();
    const int screen = DefaultScreen(d);
    // The image is created without data and given a calloc block below, because XDestroyImage
    // releases the data with the C allocator.
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0,
                                 nullptr, width_, height_, 32, 0);
    image->data = static_cast<char*>(std::calloc(static_cast<size_t>(image->bytes_per_line), height_));
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) XPutPixel(image, x, y, PixelOf(colour(x, y)));
    GC gc = XCreateGC(d, window_, 0, nullptr);
    XPutImage(d, window_, gc, image, 0, 0, 0, 0, width_, height_);
    XFreeGC(d, gc);
    XDestroyImage(image);  // frees the data too
    // The sync makes the drawing reach the server before any capture reads the window.
    XSync(d, False);
}

void TestWindow::Unmap() {
    Display* d = display();
    XUnmapWindow(d, window_);
    XEvent e;
    do {
        XWindowEvent(d, window_, StructureNotifyMask, &e);
    } while (e.type != UnmapNotify);
    XSync(d, False);
}

void TestWindow::Destroy() {
    // A second call, as from the destructor after an explicit Destroy, does nothing because
    // window_ is then 0.
    if (window_ && display()) {
        XDestroyWindow(display(), window_);
        XSync(display(), False);
    }
    window_ = 0;
}

namespace {
// Errors counted while CountError is the installed handler; reset just before each request whose
// outcome is checked.
int g_errors = 0;
// Returning instead of using Xlib's default handler keeps an X error from ending the process.
int CountError(Display*, XErrorEvent*) {
    ++g_errors;
    return 0;
}
}  // namespace

bool ServerHasComposite() {
    Display* d = TestWindow::display();
    // minor starts at 4 as the version this client offers; the server answers with its own, and
    // 0.2 or later is required because XCompositeNameWindowPixmap arrived in 0.2.
    int event = 0, error = 0, major = 0, minor = 4;
    return d && XCompositeQueryExtension(d, &event, &error) && XCompositeQueryVersion(d, &major, &minor) &&
           (major > 0 || minor >= 2);
}

Compositor::Compositor() {
    Display* d = TestWindow::display();
    if (!d || !ServerHasComposite()) return;
    // A named external manager gets up to 500 probes 20 ms apart; a probe succeeds once naming its
    // pixmap raises no error, which happens only for a redirected window.
    if (const char* name = std::getenv("VANDROP_TEST_COMPOSITOR"); name && *name) {
        // The manager redirects every new top-level window once it runs:
        // wait (at most 10 s) until a probe window's pixmap can be named.
        XErrorHandler before = XSetErrorHandler(CountError);
        for (int attempt = 0; attempt < 500 && !ok_; ++attempt) {
            XSetWindowAttributes a{};
            a.override_redirect = True;
            Window probe = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWOverrideRedirect, &a);
            XMapWindow(d, probe);
            XSync(d, False);
            g_errors = 0;
            Pixmap pixmap = XCompositeNameWindowPixmap(d, probe);
            XSync(d, False);
            ok_ = g_errors == 0;
            if (ok_) XFreePixmap(d, pixmap);
            XDestroyWindow(d, probe);
            XSync(d, False);
            if (!ok_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        XSetErrorHandler(before);
        return;
    }
    // Without an external manager it redirects every child of the root itself, on a connection of
    // its own, so their content is kept in pixmaps and drawing them on screen is left to the
    // redirecting client.
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    XErrorHandler before = XSetErrorHandler(CountError);
    g_errors = 0;
    // Only one client may redirect the root's subwindows manually, so an error here means another
    // client already does and ok_ stays false.
    XCompositeRedirectSubwindows(display_, DefaultRootWindow(display_), CompositeRedirectManual);
    XSync(display_, False);
    XSetErrorHandler(before);
    ok_ = g_errors == 0;
}

Compositor::~Compositor() {
    // Closing the connection ends its redirection.
    if (display_) XCloseDisplay(display_);
}

}  // namespace vandrop::test
