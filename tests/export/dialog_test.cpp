// The real GTK save dialog and message box, answered by the test as a user
// would (see dialog_driver.h), alone and behind SavePicture.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
// After GoogleTest: Xlib defines None, Bool and Status as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialog_driver.h"
#include "support/file_helpers.h"
#include "image_file.h"
#include "platform/win_dialog.h"
#include "test_window.h"
#include "vandrop.h"
#include "z3az/d3d9_runtime.h"

namespace {

using vandrop::test::DecodedImage;
using vandrop::test::DecodeImageFile;
using vandrop::test::DialogDriver;
using vandrop::test::DialogStep;
using vandrop::test::FileTypeOf;
using vandrop::test::MappedGtkWindows;
using vandrop::test::TestWindow;
using z3az::test::ReadFileBytes;
using z3az::test::ScratchDir;

// Three name and pattern pairs, each part ended by a NUL, with the literal's own terminator
// closing the list; the chooser tests expect exactly these three names and patterns, in this
// order, as filters 1 to 3.
constexpr char kFilters[] =
    "Bitmap Image(*.bmp)\0*.bmp\0JPEG Image(*.jpg)\0*.jpg\0PNG Files(*.png)\0*.png\0";

// The colour of each pixel, used both to paint the host window and to check the decoded file. For
// example, Scene(2, 3) is 0x1227ff (18, 39 and 0xff, since x is under 10) and Scene(30, 20) is
// 0x0e0420 (270 and 260 keep their low bytes, and the low byte drops to 0x20).
uint32_t Scene(int x, int y) {
    return (static_cast<uint32_t>(x * 9) & 0xff) << 16 | (static_cast<uint32_t>(y * 13) & 0xff) << 8 |
           (x < 10 ? 0xff : 0x20);
}

// Puts each unexpected dialog on its own line, so a failed expectation prints the whole list.
std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}

// A chooser step answered with Accept; filter 0 leaves the chooser's current filter as it is, and
// an empty folder leaves the chooser's folder unchanged.
DialogStep Choose(int filter, const std::string& folder, const std::string& name) {
    return DialogStep{DialogStep::Chooser, GTK_RESPONSE_ACCEPT, filter, folder, name};
}
DialogStep CancelChooser() { return DialogStep{DialogStep::Chooser, GTK_RESPONSE_CANCEL, 0, "", ""}; }
DialogStep AnswerMessage(int response) { return DialogStep{DialogStep::Message, response, 0, "", ""}; }

// Each test saves the 48 by 32 painted window through SavePicture while a DialogDriver, made
// before the call, answers the dialogs it opens.
class RealDialog : public ::testing::Test {
protected:
    static constexpr int kWidth = 48;
    static constexpr int kHeight = 32;

    void SetUp() override {
        ASSERT_NE(TestWindow::display(), nullptr) << "run under xvfb-run";
        ASSERT_EQ(z3az::InstallDialogScript(nullptr), nullptr) << "the real dialogs are tested here";
        z3az::ResetD3DControls();
        // The live object count taken here must be the same again in TearDown, after the device is
        // released.
        ASSERT_EQ(Z3azCreateDevice(&device_), S_OK);
        baseline_ = z3az::LiveD3DObjectCount();
        // Away from (0, 0), where the dialogs open without a window manager.
        ASSERT_TRUE(window_.Create(700, 500, kWidth, kHeight));
        window_.Paint(Scene);
    }
    void TearDown() override {
        // The driver answers dialogs from idle callbacks, so a dialog still mapped after the call
        // means one of them was not answered or did not close.
        EXPECT_EQ(MappedGtkWindows(), 0) << "a dialog was left on screen";
        EXPECT_EQ(z3az::LiveD3DObjectCount(), baseline_);
        if (device_) device_->Release();
    }
    // Returns 1 when a file was written and 0 when the user cancelled or the save failed, as the
    // tests below expect.
    unsigned char Save() { return SavePicture(0, device_, window_.id(), kWidth, kHeight); }

    IDirect3DDevice9* device_ = nullptr;
    unsigned long baseline_ = 0;
    TestWindow window_;
    ScratchDir dir_;
};

struct FilterCase {
    int filter;
    const char* name;
    const char* type;
};

class RealDialogFilters : public RealDialog, public ::testing::WithParamInterface<FilterCase> {};

// The filter chosen in the dialog decides the file's format, while the name is kept exactly as
// typed: "second.png" is written as JPEG, and "first" gets no extension added.
TEST_P(RealDialogFilters, ChosenFilterGivesTheTypeUnderTheTypedName) {
    const FilterCase& c = GetParam();
    DialogDriver driver({Choose(c.filter, dir_.path(), c.name)});
    EXPECT_EQ(Save(), 1);
    EXPECT_EQ(driver.stepsDone, 1u);
    EXPECT_TRUE(driver.unexpected.empty()) << Joined(driver.unexpected);
    ASSERT_EQ(driver.choosers.size(), 1u);
    const auto& seen = driver.choosers[0];
    EXPECT_EQ(seen.title, "Save your screenshot to file...");
    EXPECT_EQ(seen.filterNames,
              (std::vector<std::string>{"Bitmap Image(*.bmp)", "JPEG Image(*.jpg)", "PNG Files(*.png)"}));
    EXPECT_EQ(seen.filterPatterns,
              (std::vector<std::vector<std::string>>{{"*.bmp"}, {"*.jpg"}, {"*.png"}}));
    EXPECT_EQ(seen.currentFilter, 1) << "the bitmap filter is preselected";
    EXPECT_TRUE(seen.overwriteConfirmation);
    EXPECT_TRUE(seen.modal);
    EXPECT_TRUE(seen.saveAction);
    // The chooser's X transient-for hint must name the host's X window, which the driver reads
    // back from the server.
    EXPECT_EQ(seen.transientFor, window_.id()) << "the dialog is kept above the host's window";

    const std::string path = dir_.File(c.name);
    EXPECT_EQ(FileTypeOf(path), c.type);
    DecodedImage image;
    ASSERT_TRUE(DecodeImageFile(path, &image));
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    // JPEG is lossy, so for it only the size is checked; the lossless BMP and PNG files must match
    // Scene at every pixel.
    if (std::strcmp(c.type, "jpeg") != 0) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) ASSERT_EQ(image.At(x, y), Scene(x, y)) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RealDialogFilters,
                         ::testing::Values(FilterCase{1, "first", "bmp"}, FilterCase{2, "second.png", "jpeg"},
                                           FilterCase{3, "third.bmp", "png"}));

// The file already exists, so accepting the chooser raises the overwrite question as a second,
// nested dialog; the driver's second step confirms it.
TEST_F(RealDialog, ExistingFileIsReplacedAfterTheQuestionIsConfirmed) {
    const std::string path = dir_.File("exists.bmp");
    z3az::test::WriteFileBytes(path, std::vector<uint8_t>(50000, 0x33));
    DialogDriver driver({Choose(1, dir_.path(), "exists.bmp"), AnswerMessage(GTK_RESPONSE_ACCEPT)});
    EXPECT_EQ(Save(), 1);
    EXPECT_EQ(driver.stepsDone, 2u);
    EXPECT_TRUE(driver.unexpected.empty()) << Joined(driver.unexpected);
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_NE(driver.messages[0].text.find("already exists"), std::string::npos) << driver.messages[0].text;
    EXPECT_EQ(driver.messages[0].buttons, (std::vector<std::string>{"_Cancel", "_Replace"}));
    // The replaced file is a 48 by 32 BMP of 54 + 6144 + 2 = 6200 bytes, which tells it apart from
    // the 50000 bytes written first.
    EXPECT_EQ(ReadFileBytes(path).size(), 54u + kWidth * kHeight * 4u + 2u);
    EXPECT_EQ(FileTypeOf(path), "bmp");
}

// Cancelling the question leaves the chooser open, so a third step must cancel the chooser itself;
// SavePicture then returns 0.
TEST_F(RealDialog, DecliningTheQuestionKeepsTheFile) {
    const std::string path = dir_.File("keep.png");
    const std::vector<uint8_t> old(1234, 0x77);
    z3az::test::WriteFileBytes(path, old);
    DialogDriver driver({Choose(3, dir_.path(), "keep.png"), AnswerMessage(GTK_RESPONSE_CANCEL), CancelChooser()});
    EXPECT_EQ(Save(), 0);
    EXPECT_EQ(driver.stepsDone, 3u);
    EXPECT_TRUE(driver.unexpected.empty()) << Joined(driver.unexpected);
    EXPECT_EQ(driver.messages.size(), 1u) << "only the question; a cancel shows no message";
    EXPECT_EQ(ReadFileBytes(path), old);
}

TEST_F(RealDialog, CancelShowsNoMessageAndWritesNothing) {
    DialogDriver driver({CancelChooser()});
    EXPECT_EQ(Save(), 0);
    EXPECT_EQ(driver.stepsDone, 1u);
    EXPECT_TRUE(driver.messages.empty());
    EXPECT_TRUE(driver.unexpected.empty()) << Joined(driver.unexpected);
    std::string listing;
    // ls -A also lists hidden entries, so an empty listing means nothing at all was created in the
    // scratch folder.
    z3az::test::RunCommand("ls -A " + dir_.path(), &listing);
    EXPECT_EQ(listing, "");
}

// A save that fails after the file exists: the real message box, with its
// caption and one OK button, is shown and answered.
TEST_F(RealDialog, SaveErrorShowsTheMessageBox) {
    // Writing to /dev/full fails with no space left, and because the file already exists the
    // overwrite question comes first; so messages[0] is the question and messages[1] is the error
    // box.
    DialogDriver driver({Choose(1, "/dev", "full"), AnswerMessage(GTK_RESPONSE_ACCEPT), AnswerMessage(IDOK)});
    EXPECT_EQ(Save(), 0);
    EXPECT_EQ(driver.stepsDone, 3u);
    EXPECT_TRUE(driver.unexpected.empty()) << Joined(driver.unexpected);
    ASSERT_EQ(driver.messages.size(), 2u);
    const auto& box = driver.messages[1];
    EXPECT_EQ(box.title, "Errore");
    EXPECT_EQ(box.text, "Errore");
    EXPECT_EQ(box.buttons, std::vector<std::string>{"_OK"});
    EXPECT_TRUE(box.modal);
}

// One MessageBoxA call: the button set asked for, the response the driver answers with, the labels
// the box must show, and the value MessageBoxA must return.
struct MessageCase {
    UINT type;
    int press;  // response id of the button pressed
    std::vector<std::string> buttons;
    int expected;
};

TEST_F(RealDialog, MessageBoxButtonsAndAnswers) {
    // Closing the box without pressing a button (GTK_RESPONSE_DELETE_EVENT) must come back as IDOK
    // when OK is the only button and as IDCANCEL when there is a Cancel button.
    const MessageCase cases[] = {
        {MB_OK, IDOK, {"_OK"}, IDOK},
        {MB_OK, GTK_RESPONSE_DELETE_EVENT, {"_OK"}, IDOK},
        {MB_OKCANCEL, IDCANCEL, {"_OK", "_Cancel"}, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, IDNO, {"_Yes", "_No"}, IDNO},
        {MB_YESNOCANCEL, GTK_RESPONSE_DELETE_EVENT, {"_Yes", "_No", "_Cancel"}, IDCANCEL},
    };
    // Each case gets its own driver, which steps through only that case's single message, and the
    // box must be gone before the next case starts.
    for (const auto& c : cases) {
        DialogDriver driver({AnswerMessage(c.press)});
        // The text holds percent signs so that a text used as a printf format would come back
        // changed.
        EXPECT_EQ(MessageBoxA(window_.id(), "Text with 100% and %s", "A caption", c.type), c.expected);
        ASSERT_EQ(driver.messages.size(), 1u);
        EXPECT_EQ(driver.messages[0].text, "Text with 100% and %s") << "the text is not a format";
        EXPECT_EQ(driver.messages[0].title, "A caption");
        EXPECT_EQ(driver.messages[0].buttons, c.buttons);
        EXPECT_EQ(MappedGtkWindows(), 0);
    }
    EXPECT_EQ(MessageBoxA(0, "x", "y", 0x0E), 0) << "an unknown button set is refused";
}

// GetSaveFileNameA on its own: initial name and filter, the answer's filter
// index, the default extension, a buffer too small.
TEST_F(RealDialog, SaveFileNameRequestAndAnswer) {
    char file[256] = "preset.png";
    OPENFILENAMEA r = {};
    r.lStructSize = sizeof r;
    r.lpstrFilter = kFilters;
    r.nFilterIndex = 3;
    r.lpstrFile = file;
    r.nMaxFile = sizeof file;
    {
        // Filter 0 keeps the preselected third filter, and with no default extension the typed
        // name comes back as it is, as a full path in the caller's buffer.
        DialogDriver driver({Choose(0, dir_.path(), "kept name")});
        ASSERT_EQ(GetSaveFileNameA(&r), TRUE);
        ASSERT_EQ(driver.choosers.size(), 1u);
        EXPECT_EQ(driver.choosers[0].currentName, "preset.png");
        EXPECT_EQ(driver.choosers[0].currentFilter, 3);
        EXPECT_EQ(driver.choosers[0].title, "Save As") << "the default title";
        EXPECT_FALSE(driver.choosers[0].overwriteConfirmation);
        EXPECT_EQ(driver.choosers[0].transientFor, 0u);
        EXPECT_EQ(std::string(file), dir_.File("kept name"));
        EXPECT_EQ(r.nFilterIndex, 3u);
    }
    {
        DialogDriver driver({Choose(2, dir_.path(), "plain")});
        // Clearing the buffer means the chooser starts with no preset name.
        file[0] = 0;
        // With a default extension set, the name typed without one comes back ending in ".jpg"; it
        // is reset afterwards so later requests do not inherit it.
        r.lpstrDefExt = "jpg";
        ASSERT_EQ(GetSaveFileNameA(&r), TRUE);
        EXPECT_EQ(std::string(file), dir_.File("plain.jpg"));
        EXPECT_EQ(r.nFilterIndex, 2u);
        r.lpstrDefExt = nullptr;
    }
    {
        // The resulting full path does not fit in 8 bytes, so the call fails even though the
        // dialog was shown and accepted, which stepsDone confirms.
        DialogDriver driver({Choose(1, dir_.path(), "a-name-longer-than-the-buffer")});
        file[0] = 0;
        r.nMaxFile = 8;
        EXPECT_EQ(GetSaveFileNameA(&r), FALSE);
        EXPECT_EQ(driver.stepsDone, 1u);
    }
    // The buffer size is restored so that the next call is refused only because of the size of the
    // record.
    r.nMaxFile = sizeof file;
    r.lStructSize = 88;  // not our record's size: refused without a dialog
    EXPECT_EQ(GetSaveFileNameA(&r), FALSE);
    EXPECT_EQ(MappedGtkWindows(), 0);
}

// Where the dialogs come up: over the owner's window, inside the screen, at
// most as large as the screen, their buttons on it. There is no window
// manager here, so the server shows each window exactly where and as large
// as the library asks. Run at several screen sizes; the owner is placed
// relative to the screen's corners.
struct OwnerPlace {
    const char* name;
    double fx, fy;  // the owner's centre as a fraction of the screen's size
    int dx, dy;     // and then moved by this many pixels
};
// GoogleTest uses this to print the parameter, so a failure names the case instead of dumping its
// bytes.
void PrintTo(const OwnerPlace& p, std::ostream* os) { *os << p.name; }

class Placement : public ::testing::TestWithParam<OwnerPlace> {
protected:
    static constexpr int kOwnerWidth = 60;
    static constexpr int kOwnerHeight = 40;

    void SetUp() override {
        ASSERT_NE(TestWindow::display(), nullptr) << "run under xvfb-run";
        const OwnerPlace& p = GetParam();
        screenWidth_ = TestWindow::ScreenWidth();
        screenHeight_ = TestWindow::ScreenHeight();
        // The owner's centre is placed at the fraction of the screen and then moved. For example,
        // top_left gives 0 + 30 - 30 = 0, so the owner sits in the corner; partly_off_left gives
        // -30, which leaves half of the owner off the screen.
        ownerX_ = static_cast<int>(p.fx * screenWidth_) + p.dx - kOwnerWidth / 2;
        ownerY_ = static_cast<int>(p.fy * screenHeight_) + p.dy - kOwnerHeight / 2;
        ASSERT_TRUE(owner_.Create(ownerX_, ownerY_, kOwnerWidth, kOwnerHeight));
    }
    void TearDown() override { EXPECT_EQ(MappedGtkWindows(), 0) << "a dialog was left on screen"; }

    // The dialog lies wholly on the screen, its buttons too, and it is
    // centred over the owner as far as the screen's edges allow.
    void ExpectPlaced(const vandrop::test::Placed& placed, size_t buttons, const char* what) {
        SCOPED_TRACE(std::string(what) + " on " + std::to_string(screenWidth_) + "x" +
                     std::to_string(screenHeight_));
        const auto& w = placed.window;
        ASSERT_GT(w.width, 0);
        ASSERT_GT(w.height, 0);
        EXPECT_GE(w.x, 0);
        EXPECT_GE(w.y, 0);
        EXPECT_LE(w.x + w.width, screenWidth_);
        EXPECT_LE(w.y + w.height, screenHeight_);
        ASSERT_EQ(placed.buttons.size(), buttons);
        for (const auto& b : placed.buttons) {
            EXPECT_GT(b.width, 0);
            // The expected region is where the window and the screen overlap, so a button counts
            // only if it lies on both.
            EXPECT_GE(b.x, std::max(w.x, 0));
            EXPECT_GE(b.y, std::max(w.y, 0));
            EXPECT_LE(b.x + b.width, std::min(w.x + w.width, screenWidth_));
            EXPECT_LE(b.y + b.height, std::min(w.y + w.height, screenHeight_));
        }
        // Centres the dialog over the owner and then clamps it to the screen. For example, an
        // owner at 0 that is 60 wide and a dialog 400 wide gives 0 + (60 - 400) / 2 = -170, which
        // is clamped to 0; if the dialog is wider than the screen, the upper bound is max(room -
        // size, 0) = 0.
        const auto centred = [](int ownerStart, int ownerSize, int size, int room) {
            return std::clamp(ownerStart + (ownerSize - size) / 2, 0, std::max(room - size, 0));
        };
        // A tolerance of one pixel allows for the integer halving being rounded on either side.
        EXPECT_NEAR(w.x, centred(ownerX_, kOwnerWidth, w.width, screenWidth_), 1);
        EXPECT_NEAR(w.y, centred(ownerY_, kOwnerHeight, w.height, screenHeight_), 1);
    }

    TestWindow owner_;
    int screenWidth_ = 0, screenHeight_ = 0, ownerX_ = 0, ownerY_ = 0;
};

// Cancelling the chooser makes GetSaveFileNameA return FALSE; the placement was recorded by the
// driver before it answered.
TEST_P(Placement, SaveDialogIsCentredOnTheOwnerAndFitsTheScreen) {
    char file[64] = "";
    OPENFILENAMEA r = {};
    r.lStructSize = sizeof r;
    r.hwndOwner = owner_.id();
    r.lpstrFilter = kFilters;
    r.nFilterIndex = 1;
    r.lpstrFile = file;
    r.nMaxFile = sizeof file;
    DialogDriver driver({CancelChooser()});
    EXPECT_EQ(GetSaveFileNameA(&r), FALSE);
    ASSERT_EQ(driver.choosers.size(), 1u);
    ExpectPlaced(driver.choosers[0].placed, 2, "save dialog");  // Cancel and Save
}

TEST_P(Placement, MessageBoxIsCentredOnTheOwnerAndFitsTheScreen) {
    DialogDriver driver({AnswerMessage(IDCANCEL)});
    EXPECT_EQ(MessageBoxA(owner_.id(), "A question", "A caption", MB_OKCANCEL), IDCANCEL);
    ASSERT_EQ(driver.messages.size(), 1u);
    ExpectPlaced(driver.messages[0].placed, 2, "message box");
}

INSTANTIATE_TEST_SUITE_P(
    Owners, Placement,
    ::testing::Values(OwnerPlace{"centre", 0.5, 0.5, 0, 0}, OwnerPlace{"top_left", 0, 0, 30, 20},
                      OwnerPlace{"bottom_right", 1, 1, -30, -20}, OwnerPlace{"top_right", 1, 0, -30, 20},
                      OwnerPlace{"partly_off_left", 0, 0.3, 0, 0}, OwnerPlace{"partly_off_bottom", 0.7, 1, 0, 0},
                      OwnerPlace{"near_left_edge", 0.15, 0.5, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Without an owner the dialogs are centred on the screen.
TEST(PlacementWithoutOwner, MessageBoxIsCentredOnTheScreen) {
    ASSERT_NE(TestWindow::display(), nullptr);
    DialogDriver driver({AnswerMessage(IDOK)});
    EXPECT_EQ(MessageBoxA(0, "Stretch Errore", "Errore", MB_OK), IDOK);
    ASSERT_EQ(driver.messages.size(), 1u);
    const auto& w = driver.messages[0].placed.window;
    ASSERT_GT(w.width, 0);
    // With no owner, the expected position is the screen's size minus the dialog's size, halved,
    // on each axis.
    EXPECT_NEAR(w.x, (TestWindow::ScreenWidth() - w.width) / 2, 1);
    EXPECT_NEAR(w.y, (TestWindow::ScreenHeight() - w.height) / 2, 1);
    EXPECT_EQ(MappedGtkWindows(), 0);
}

// A desktop panel reserves the top of the screen: the dialog keeps below it,
// inside the work area. The test plays the window manager's part that GTK
// reads: a check window naming itself on the root window, and the work area
// published there. GTK reads these when it starts, so this runs in a process
// of its own before any dialog.
TEST(PlacementWorkArea, SaveDialogStaysInsideTheWorkArea) {
    Display* d = TestWindow::display();
    ASSERT_NE(d, nullptr);
    // If GTK had already started, it would have read the root properties before they were set
    // below, and the work area would not take effect.
    ASSERT_EQ(gdk_display_get_default(), nullptr) << "GTK must start after the work area is published";
    const int width = TestWindow::ScreenWidth(), height = TestWindow::ScreenHeight();
    constexpr int kPanel = 48;
    const Window root = DefaultRootWindow(d);
    Window check = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
    const Atom checkAtom = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom workArea = XInternAtom(d, "_NET_WORKAREA", False);
    // GTK accepts a window manager only when the root window and the check window both name the
    // check window in this property, so both are set.
    for (Window on : {root, check})
        XChangeProperty(d, on, checkAtom, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&check), 1);
    Atom supported = workArea;
    XChangeProperty(d, root, XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&supported), 1);
    // The work area is given as x, y, width and height: it starts 48 pixels down and keeps the
    // full width.
    long area[4] = {0, kPanel, width, height - kPanel};
    XChangeProperty(d, root, workArea, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(area), 4);
    // The properties must reach the server before GTK starts and reads them.
    XSync(d, False);

    TestWindow owner;  // near the top, under the panel
    // Centred over this owner, the dialog would start above y = 48, so only the work area can
    // explain where it ends up.
    ASSERT_TRUE(owner.Create(width / 2 - 30, 10, 60, 40));
    char file[64] = "";
    OPENFILENAMEA r = {};
    r.lStructSize = sizeof r;
    r.hwndOwner = owner.id();
    r.lpstrFilter = kFilters;
    r.nFilterIndex = 1;
    r.lpstrFile = file;
    r.nMaxFile = sizeof file;
    DialogDriver driver({CancelChooser()});
    EXPECT_EQ(GetSaveFileNameA(&r), FALSE);
    ASSERT_EQ(driver.choosers.size(), 1u);
    const auto& w = driver.choosers[0].placed.window;
    // The dialog is moved down only; across, it stays centred on the owner, which is itself
    // centred on the screen.
    EXPECT_EQ(w.y, kPanel) << "pushed down from the owner to the work area's top";
    EXPECT_LE(w.y + w.height, height);
    EXPECT_GE(w.x, 0);
    EXPECT_LE(w.x + w.width, width);
    EXPECT_NEAR(w.x, width / 2 - w.width / 2, 1);
    ASSERT_EQ(driver.choosers[0].placed.buttons.size(), 2u);
    for (const auto& b : driver.choosers[0].placed.buttons) {
        EXPECT_GE(b.y, kPanel);
        EXPECT_LE(b.y + b.height, height);
    }
    // The check property is removed and its window destroyed, so that GTK connections started
    // later see no window manager.
    XDeleteProperty(d, root, checkAtom);
    XDestroyWindow(d, check);
    XSync(d, False);
}

// GTK is started by the library for a host that is not a GTK program; the
// host's locale must stay what it was ("C" here, though the environment
// names another).
TEST(FirstStart, LocaleOfTheHostIsUnchanged) {
    ASSERT_NE(TestWindow::display(), nullptr);
    ASSERT_STREQ(std::getenv("LC_ALL"), "C.UTF-8") << "the test command sets the environment's locale";
    ASSERT_EQ(gdk_display_get_default(), nullptr) << "GTK must not have been started yet";
    // The locale read here must be unchanged after the first dialog has started GTK.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    ASSERT_EQ(before, "C");

    char file[64] = "";
    OPENFILENAMEA r = {};
    r.lStructSize = sizeof r;
    r.lpstrFilter = kFilters;
    r.nFilterIndex = 1;
    r.lpstrFile = file;
    r.nMaxFile = sizeof file;
    DialogDriver driver({CancelChooser()});
    EXPECT_EQ(GetSaveFileNameA(&r), FALSE);
    EXPECT_EQ(driver.choosers.size(), 1u) << "the dialog was shown";
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
    // The environment's locale is a real one: starting GTK the usual way would
    // have switched to it.
    EXPECT_STREQ(std::setlocale(LC_ALL, ""), "C.UTF-8");
    // Restores the locale that the calls above changed.
    std::setlocale(LC_ALL, "C");
}

TEST(NoDisplay, DialogsReportCancelAndMessagesGoToStandardError) {
    ASSERT_EQ(std::getenv("DISPLAY"), nullptr) << "run this one without a display";
    char file[64] = "";
    OPENFILENAMEA r = {};
    r.lStructSize = sizeof r;
    r.lpstrFilter = kFilters;
    r.lpstrFile = file;
    r.nMaxFile = sizeof file;
    EXPECT_EQ(GetSaveFileNameA(&r), FALSE);
    // A second call must also fail the same way after the first one has found no display.
    EXPECT_EQ(GetSaveFileNameA(&r), FALSE) << "and again";
    ::testing::internal::CaptureStderr();
    // Without a display the box returns 0 and writes its caption, a colon, a space and its text to
    // standard error instead.
    EXPECT_EQ(MessageBoxA(0, "Stretch Errore", "Errore", MB_OK), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Errore: Stretch Errore\n");

    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(Z3azCreateDevice(&device), S_OK);
    ::testing::internal::CaptureStderr();
    // The failed save reports through the same fallback, so the captured line matches the message
    // box's.
    EXPECT_EQ(SavePicture(0, device, 0x400001, 4, 4), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Errore: Stretch Errore\n");
    device->Release();
}

}  // namespace
