// SavePicture with the scripted user: what the dialog is asked, which file
// type each filter gives, the messages of each failure, the released surface,
// and files holding the window's own pixels.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "support/file_helpers.h"
#include "image_file.h"
#include "platform/heap.h"
#include "platform/win_dialog.h"
#include "test_window.h"
#include "vandrop.h"
#include "z3az/d3d9_runtime.h"

namespace {

using vandrop::test::ChannelDistance;
using vandrop::test::DecodedImage;
using vandrop::test::DecodeImageFile;
using vandrop::test::FileTypeOf;
using vandrop::test::TestWindow;
using z3az::D3DCall;
using z3az::D3DCallCount;
using z3az::DialogScript;
using z3az::test::FileExists;
using z3az::test::ReadFileBytes;
using z3az::test::ScratchDir;

// Compared byte for byte, embedded NULs included, with sizeof counting the final terminator; its
// three pairs make filter indexes 1, 2 and 3 stand for BMP, JPEG and PNG, as the FilterTypes cases
// expect.
constexpr char kFilters[] =
    "Bitmap Image(*.bmp)\0*.bmp\0JPEG Image(*.jpg)\0*.jpg\0PNG Files(*.png)\0*.png\0";

// The picture painted into the window and expected back from lossless files; e.g. (10, 20) lies in
// the gradient and gives red 40, green 120, blue 90, so 0x28785a.
uint32_t Scene(int x, int y) {
    // Bars of known colours over a gradient: every pixel differs from its
    // neighbours in some channel.
    static const uint32_t kBars[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff, 0x000000, 0x808080};
    // The top 12 rows hold bars 8 columns wide; column 50 falls in bar 6, which wraps to index 0,
    // red, so 64 columns show eight bars.
    if (y < 12) return kBars[(x / 8) % 6];
    // Each channel is masked to keep an overflow out of its neighbour: x*4 tops at 252 and y*6 at
    // 234, so only (x+y)*3 wraps, once x+y passes 85.
    return (static_cast<uint32_t>(x * 4) & 0xff) << 16 | (static_cast<uint32_t>(y * 6) & 0xff) << 8 |
           static_cast<uint32_t>((x + y) * 3 & 0xff);
}

// Gives each test a fresh device, a dialog script standing in for the user and recording what is
// asked and shown, a mapped 64x40 window at (20, 30) painted with Scene, and a scratch directory.
class SavePictureTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 40;

    void SetUp() override {
        // Asserting in SetUp stops every test before its body when there is no display or no 8-bit
        // channels, since exact pixel comparisons need both.
        ASSERT_NE(TestWindow::display(), nullptr) << "run under xvfb-run";
        ASSERT_TRUE(TestWindow::ExactColours()) << "these tests compare colours at depth 24";
        z3az::ResetD3DControls();
        ASSERT_EQ(Z3azCreateDevice(&device_), S_OK);
        // Taken after the device is created, so the device itself belongs to the baseline and only
        // what SavePicture leaves behind shows in TearDown.
        baseline_ = z3az::LiveD3DObjectCount();
        z3az::ClearDialogScript(script_);
        // The script in place before is kept for TearDown to restore.
        previous_ = z3az::InstallDialogScript(&script_);
        // Created after the script is installed and painted at once, so every capture reads known
        // pixels.
        ASSERT_TRUE(window_.Create(20, 30, kWidth, kHeight));
        window_.Paint(Scene);
    }
    // Allocation failure is switched off first so nothing below is hit by it; the object count is
    // checked before the device is released, because the baseline includes the device.
    void TearDown() override {
        z3az::FailAllocationAt(0);
        z3az::InstallDialogScript(previous_);
        EXPECT_EQ(z3az::LiveD3DObjectCount(), baseline_) << "an object of the runtime was not released";
        if (device_) device_->Release();
        z3az::ResetD3DControls();
    }

    // Captures the fixture window at the given size, by default all of it; the result is 1 on
    // success and 0 on failure in every test here.
    unsigned char Save(int width = kWidth, int height = kHeight) {
        return SavePicture(0xDEADBEEF, device_, window_.id(), width, height);
    }
    // For handles other than the fixture's, including ones that are not, or no longer, windows.
    unsigned char SaveWindow(HWND window) { return SavePicture(0, device_, window, kWidth, kHeight); }

    // The number of messages must match exactly, so an empty list asserts none was shown; each
    // must be an OK box captioned "Errore" with no owner.
    void ExpectMessages(std::initializer_list<const char*> texts) {
        // ASSERT rather than EXPECT so the loop never reads past the recorded messages.
        ASSERT_EQ(script_.messageCount, texts.size());
        unsigned i = 0;
        for (const char* t : texts) {
            const auto& m = script_.messages[i++];
            EXPECT_STREQ(m.text, t);
            EXPECT_STREQ(m.caption, "Errore");
            EXPECT_EQ(m.type, MB_OK);
            EXPECT_EQ(m.owner, 0u);
        }
    }

    IDirect3DDevice9* device_ = nullptr;
    unsigned long baseline_ = 0;
    // Tests queue answers with the ScriptSave* calls before Save; each answer is used by one
    // dialog.
    DialogScript script_;
    DialogScript* previous_ = nullptr;
    TestWindow window_;
    // The listing checks rely on it being empty at the start of each test.
    ScratchDir dir_;
};

// Cancelling still records the request, so every field passed can be checked: owner is the
// captured window, the filter index starts at 1 (BMP), the name starts empty in a 2048-character
// buffer, overwriting is prompted and no default extension is set.
TEST_F(SavePictureTest, DialogIsAskedWithTheFixedRequest) {
    ASSERT_TRUE(z3az::ScriptSaveCancel(script_));
    Save();
    ASSERT_EQ(script_.saveRequestCount, 1u);
    const auto& r = script_.saveRequests[0];
    EXPECT_EQ(r.owner, static_cast<HWND>(window_.id()));
    EXPECT_STREQ(r.title, "Save your screenshot to file...");
    // Checking the length first catches a filter cut at its first NUL, which a string compare
    // would not.
    ASSERT_EQ(r.filterLength, sizeof kFilters);
    EXPECT_EQ(std::memcmp(r.filter, kFilters, sizeof kFilters), 0);
    EXPECT_EQ(r.filterIndex, 1u);
    EXPECT_STREQ(r.initialName, "");
    EXPECT_EQ(r.maxFile, 2048u);
    EXPECT_EQ(r.flags, OFN_OVERWRITEPROMPT);
    EXPECT_FALSE(r.hasDefaultExtension);
}

// Cancel returns 0 without a message, and one surface was created, so the surface exists before
// the dialog is shown.
TEST_F(SavePictureTest, CancelWritesNothingShowsNothingAndReleasesTheSurface) {
    ASSERT_TRUE(z3az::ScriptSaveCancel(script_));
    EXPECT_EQ(Save(), 0);
    EXPECT_EQ(script_.saveRequestCount, 1u);
    ExpectMessages({});
    EXPECT_EQ(D3DCallCount(D3DCall::CreateOffscreenPlainSurface), 1u);
    std::string listing;
    // ls -A also lists hidden names, so a dot file left behind would show.
    z3az::test::RunCommand("ls -A " + dir_.path(), &listing);
    EXPECT_EQ(listing, "");
    // TearDown checks that no object of the runtime is left.
}

// The filter alone decides the type; the name is used exactly as given.
struct TypeCase {
    DWORD filterIndex;
    const char* name;
    const char* type;
};

class FilterTypes : public SavePictureTest, public ::testing::WithParamInterface<TypeCase> {};

// The directory must hold exactly the given name, so no extension was appended even without one,
// and the decoded size must be the window's.
TEST_P(FilterTypes, FilterGivesTheTypeAndTheNameIsKept) {
    const TypeCase& c = GetParam();
    const std::string path = dir_.File(c.name);
    ASSERT_TRUE(z3az::ScriptSaveAnswer(script_, path.c_str(), c.filterIndex));
    EXPECT_EQ(Save(), 1);
    ExpectMessages({});
    EXPECT_EQ(FileTypeOf(path), c.type) << path;
    std::string listing;
    z3az::test::RunCommand("ls -A " + dir_.path(), &listing);
    EXPECT_EQ(listing, std::string(c.name) + "\n") << "nothing added to the name";
    DecodedImage image;
    ASSERT_TRUE(DecodeImageFile(path, &image));
    EXPECT_EQ(image.width, kWidth);
    EXPECT_EQ(image.height, kHeight);
}

// Names whose extension contradicts the filter (shot.png as JPEG, looks.jpg as BMP), names without
// an extension and one with a space; each expects the filter's type.
INSTANTIATE_TEST_SUITE_P(Cases, FilterTypes,
                         ::testing::Values(TypeCase{1, "shot.bmp", "bmp"}, TypeCase{2, "shot.jpg", "jpeg"},
                                           TypeCase{3, "shot.png", "png"}, TypeCase{2, "shot.png", "jpeg"},
                                           TypeCase{1, "looks.jpg", "bmp"}, TypeCase{3, "noext", "png"},
                                           TypeCase{2, "noext", "jpeg"}, TypeCase{1, "no ext", "bmp"}));

// BMP and PNG keep every pixel of the window exactly.
class LosslessFiles : public SavePictureTest, public ::testing::WithParamInterface<DWORD> {};

// Each of the 64*40 = 2560 pixels must decode to Scene's exact value, so a swapped channel,
// flipped row order or stray top byte fails here.
TEST_P(LosslessFiles, FileHoldsTheWindowPixels) {
    const std::string path = dir_.File("exact");
    ASSERT_TRUE(z3az::ScriptSaveAnswer(script_, path.c_str(), GetParam()));
    ASSERT_EQ(Save(), 1);
    DecodedImage image;
    ASSERT_TRUE(DecodeImageFile(path, &image));
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) ASSERT_EQ(image.At(x, y), Scene(x, y)) << x << "," << y;
}

// Indexes 1 and 3 are BMP and PNG in kFilters.
INSTANTIATE_TEST_SUITE_P(BmpAndPng, LosslessFiles, ::testing::Values(1u, 3u));

// JPEG is lossy, so only the mean distance over rows 20 to 39, below the bars, is bounded: 20 rows
// of 64 give 1280 samples.
TEST_F(SavePictureTest, JpegIsCloseToTheWindowPixels) {
    const std::string path = dir_.File("near.jpg");
    ASSERT_TRUE(z3az::ScriptSaveAnswer(script_, path.c_str(), 2));
    ASSERT_EQ(Save(), 1);
    DecodedImage image;
    ASSERT_TRUE(DecodeImageFile(path, &image));
    // The smooth part away from the bars compresses well.
    double total = 0;
    int count = 0;
    for (int y = 20; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x, ++count) total += ChannelDistance(image.At(x, y), Scene(x, y));
    EXPECT_LT(total / count, 8.0);
}

// The old 100000 bytes outnumber the new file, so any leftover would show in the size: 54 header
// bytes, 64*40*4 = 10240 pixel bytes and 2 more make 10296.
TEST_F(SavePictureTest, ExistingFileIsTruncatedAndRewritten) {
    const std::string path = dir_.File("again.bmp");
    z3az::test::WriteFileBytes(path, std::vector<uint8_t>(100000, 0x5A));
    ASSERT_TRUE(z3az::ScriptSaveAnswer(script_, path.c_str(), 1));
    ASSERT_EQ(Save(), 1);
    const auto bytes = ReadFileBytes(path);
    EXPECT_EQ(bytes.size(), 54u + kWidth * kHeight * 4u + 2u) << "a 32-bit BMP (with its two closing zeros) and nothing of the old file";
    EXPECT_EQ(FileTypeOf(path), "bmp");
}

// Unmapping makes the copy from the window fail; the call returns 0 with "Stretch Errore", yet the
// dialog is still offered and the all-zero surface is written.
TEST_F(SavePictureTest, FailedCopyIsToldAndTheBlackSurfaceStillSaved) {
    window_.Unmap();
    const std::string path = dir_.File("black.png");
    ASSERT_TRUE(z3az::ScriptSaveAnswer(script_, path.c_str(), 3));
    EXPECT_EQ(Save(), 0);
    ExpectMessages({"Stretch Errore"});
    EXPECT_EQ(script_.saveRequestCount, 1u) << "the dialog is still offered";
    DecodedImage image;
    ASSERT_TRUE(DecodeImageFile(path, &image));
    for (uint32_t p : image.rgb) ASSERT_EQ(p, 0u);
}

// A handle the test never created must give a failed copy with its message, not a crash, and the
// BMP is still written.
TEST_F(SavePictureTest, GoneWindowIsAFailedCopyNotACrash) {
    const std::string path = dir_.File("gone.bmp");
    ASSERT_TRUE(z3az::ScriptSaveAnswer(script_, path.c_str(), 1));
    EXPECT_EQ(SaveWindow(0x7ffffff5u), 0);
    ExpectMessages({"Stretch Errore"});
    EXPECT_EQ(FileTypeOf(path), "bmp");
}

// Destroy syncs, so the server has already removed the window whose stale id is captured.
TEST_F(SavePictureTest, DestroyedWindowIsAFailedCopy) {
    const HWND gone = window_.id();
    window_.Destroy();
    const std::string path = dir_.File("destroyed.png");
    ASSERT_TRUE(z3az::ScriptSaveAnswer(script_, path.c_str(), 3));
    EXPECT_EQ(SaveWindow(gone), 0);
    ExpectMessages({"Stretch Errore"});
    DecodedImage image;
    ASSERT_TRUE(DecodeImageFile(path, &image));
    for (uint32_t p : image.rgb) ASSERT_EQ(p, 0u);
}

// A capture larger than the window keeps the part the window has and leaves
// the rest black: something was read, so the copy succeeded.
TEST_F(SavePictureTest, LargerThanTheWindowSavesWhatExistsRestBlack) {
    // Asking 70x44 from a 64x40 window: pixels with x >= 64 or y >= 40 must be zero, the rest
    // Scene, and no message is shown since part was read.
    const std::string path = dir_.File("larger.bmp");
    ASSERT_TRUE(z3az::ScriptSaveAnswer(script_, path.c_str(), 1));
    EXPECT_EQ(Save(kWidth + 6, kHeight + 4), 1);
    ExpectMessages({});
    DecodedImage image;
    ASSERT_TRUE(DecodeImageFile(path, &image));
    ASSERT_EQ(image.width, kWidth + 6);
    ASSERT_EQ(image.height, kHeight + 4);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            ASSERT_EQ(image.At(x, y), x < kWidth && y < kHeight ? Scene(x, y) : 0u) << x << "," << y;
}

// Windows partly off screen or half covered, with and without a compositing
// manager keeping their content. Each case places the host's window (and a
// cover) and says which pixels of the file are the window's own.
struct ShownInPart {
    const char* name;
    bool kept;             // a compositing manager runs
    int x, y;              // the window; x < 0 lies partly off the left edge
    int coverX, coverWidth;  // coverWidth 0: no cover; else a window over columns coverX.. (of 64)
    int readFrom;          // columns before it are black (off screen)
};

class ShownInPartTest : public SavePictureTest, public ::testing::WithParamInterface<ShownInPart> {};

// With a manager the whole window comes from its kept content, whatever lies over or beyond it;
// without one only on-screen, uncovered columns carry Scene and the rest must be zero.
TEST_P(ShownInPartTest, ScreenshotIsTheWindowsOwnDrawingWhereItCanBeRead) {
    const ShownInPart& c = GetParam();
    std::unique_ptr<vandrop::test::Compositor> compositor;
    if (c.kept) {
        // Skipped rather than failed, since kept content needs the Composite extension.
        if (!vandrop::test::ServerHasComposite()) GTEST_SKIP() << "the server has no Composite extension";
        compositor = std::make_unique<vandrop::test::Compositor>();
        ASSERT_TRUE(compositor->ok());
    }
    // Windows created now, under the manager.
    TestWindow host, cover;
    // Host and cover are created after the Compositor so that it keeps their content too.
    ASSERT_TRUE(host.Create(c.x, c.y, kWidth, kHeight));
    host.Paint(Scene);
    if (c.coverWidth) {
        // The cover starts coverX columns into the host and reaches 4 rows above and below it, so
        // it hides whole columns; coverX 32 with width 64 hides columns 32 to 63.
        ASSERT_TRUE(cover.Create(c.x + c.coverX, c.y - 4, c.coverWidth, kHeight + 8));
        // A solid colour, so any of its pixels in the file differs from the zero expected there.
        cover.Paint([](int, int) { return 0x00ff00u; });
    }
    const std::string path = dir_.File(std::string(c.name) + ".png");
    ASSERT_TRUE(z3az::ScriptSaveAnswer(script_, path.c_str(), 3));
    EXPECT_EQ(SaveWindow(host.id()), 1);
    ExpectMessages({});
    DecodedImage image;
    ASSERT_TRUE(DecodeImageFile(path, &image));
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    int own = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool covered = c.coverWidth && x >= c.coverX;
            // In screen_off_screen the window starts at x = -20, so columns 0 to 19 are off screen
            // and reading starts at column 20.
            const bool read = c.kept || (x >= c.readFrom && !covered);
            own += read;
            ASSERT_EQ(image.At(x, y), read ? Scene(x, y) : 0u) << c.name << " " << x << "," << y;
        }
    // Keeps a case that expects nothing from the window from passing with an all-black file.
    EXPECT_GT(own, 0);
}

// At -20 the window lies 20 columns off the left edge; at 200 it is on screen with its right half
// covered. The last lambda names each case after its name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShownInPartTest,
    ::testing::Values(ShownInPart{"kept_off_screen", true, -20, 30, 0, 0, 0},
                      ShownInPart{"kept_half_covered", true, 200, 30, 32, 64, 0},
                      ShownInPart{"screen_off_screen", false, -20, 30, 0, 0, 20},
                      ShownInPart{"screen_half_covered", false, 200, 30, 32, 64, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// /dev/full opens for writing but fails every write, so the file is created and saving still
// fails, told by one "Errore".
TEST_F(SavePictureTest, SaveFailingAfterTheFileWasCreatedIsTold) {
    ASSERT_TRUE(z3az::ScriptSaveAnswer(script_, "/dev/full", 1));
    EXPECT_EQ(Save(), 0);
    ExpectMessages({"Errore"});
}

// A folder that does not exist makes creating the file fail, with the same single "Errore" and
// nothing left behind.
TEST_F(SavePictureTest, FileThatCannotBeCreatedIsTold) {
    const std::string path = dir_.File("missing-folder/shot.bmp");
    ASSERT_TRUE(z3az::ScriptSaveAnswer(script_, path.c_str(), 1));
    EXPECT_EQ(Save(), 0);
    ExpectMessages({"Errore"});
    EXPECT_FALSE(FileExists(path));
}

// Two messages, the copy's first, show that the save is still attempted after a failed copy.
TEST_F(SavePictureTest, CopyAndSaveFailuresAreBothTold) {
    window_.Unmap();
    ASSERT_TRUE(z3az::ScriptSaveAnswer(script_, "/dev/full", 2));
    EXPECT_EQ(Save(), 0);
    ExpectMessages({"Stretch Errore", "Errore"});
}

// Filter indexes the dialog never gives: 0 maps to no type at all.
TEST_F(SavePictureTest, FilterIndexWithoutTypeIsASaveError) {
    // The index is answered although kFilters has no pair for it; the call returns 0 with one
    // "Errore".
    const std::string path = dir_.File("zero");
    ASSERT_TRUE(z3az::ScriptSaveAnswer(script_, path.c_str(), 0));
    EXPECT_EQ(Save(), 0);
    ExpectMessages({"Errore"});
}

// Without a surface nothing can be copied or saved: the user is told and no
// dialog follows.
TEST_F(SavePictureTest, FailedSurfaceCreationIsToldAndTouchesNoSurface) {
    ASSERT_TRUE(z3az::ScriptSaveAnswer(script_, dir_.File("never.bmp").c_str(), 1));
    // Injects E_OUTOFMEMORY into creation; afterwards no surface call may have run and no dialog
    // been shown.
    z3az::FailD3DCreationAt(1, E_OUTOFMEMORY);
    EXPECT_EQ(Save(), 0);
    ExpectMessages({"Errore creazione"});
    EXPECT_EQ(script_.saveRequestCount, 0u);
    for (D3DCall call : {D3DCall::ColorFill, D3DCall::GetDC, D3DCall::ReleaseDC, D3DCall::LockRect})
        EXPECT_EQ(D3DCallCount(call), 0u) << z3az::D3DCallName(call);
    EXPECT_FALSE(FileExists(dir_.File("never.bmp")));
}

// Zero or negative sizes and a null device all count as failed creation: same message, no dialog,
// no fill.
TEST_F(SavePictureTest, ImpossibleSizesAndNoDeviceAreFailedCreations) {
    struct Case {
        IDirect3DDevice9* device;
        int width, height;
    } cases[] = {{device_, 0, 10}, {device_, 10, 0}, {device_, -5, 10}, {device_, 10, -1}, {nullptr, 10, 10}};
    for (const auto& c : cases) {
        // Clearing resets the counts read below, and each case needs its own queued answer.
        z3az::ClearDialogScript(script_);
        ASSERT_TRUE(z3az::ScriptSaveAnswer(script_, dir_.File("never").c_str(), 1));
        EXPECT_EQ(SavePicture(0, c.device, window_.id(), c.width, c.height), 0);
        ExpectMessages({"Errore creazione"});
        EXPECT_EQ(script_.saveRequestCount, 0u);
    }
    EXPECT_EQ(D3DCallCount(D3DCall::ColorFill), 0u);
}

// Answers are used in order, the PNG by the first call and the BMP by the second; each call
// creates its own surface, two in all.
TEST_F(SavePictureTest, SecondCallWorksLikeTheFirst) {
    const std::string a = dir_.File("a.png"), b = dir_.File("b.bmp");
    ASSERT_TRUE(z3az::ScriptSaveAnswer(script_, a.c_str(), 3));
    ASSERT_TRUE(z3az::ScriptSaveAnswer(script_, b.c_str(), 1));
    EXPECT_EQ(Save(), 1);
    EXPECT_EQ(Save(), 1);
    EXPECT_EQ(FileTypeOf(a), "png");
    EXPECT_EQ(FileTypeOf(b), "bmp");
    EXPECT_EQ(D3DCallCount(D3DCall::CreateOffscreenPlainSurface), 2u);
}

// Every allocation of a whole screenshot made to fail in turn: the result is
// false with a message, and nothing leaks (TearDown, LeakSanitizer).
TEST_F(SavePictureTest, EveryAllocationFailureIsToldAndCleanedUp) {
    const std::string path = dir_.File("oom.png");
    ASSERT_TRUE(z3az::ScriptSaveAnswer(script_, path.c_str(), 3));
    z3az::ResetAllocationCount();
    // A first successful run counts the allocations a save makes; each is then failed in turn,
    // from 1 to that total.
    ASSERT_EQ(Save(), 1);
    const unsigned long total = z3az::AllocationCount();
    // Makes sure counting works, so the loop below runs.
    ASSERT_GT(total, 2u);
    for (unsigned long n = 1; n <= total; ++n) {
        z3az::ClearDialogScript(script_);
        ASSERT_TRUE(z3az::ScriptSaveAnswer(script_, path.c_str(), 3));
        z3az::FailAllocationAt(n);
        const unsigned char result = Save();
        // Switched off right after the call so the checks and the next run's setup are not
        // affected.
        z3az::FailAllocationAt(0);
        EXPECT_EQ(result, 0) << "allocation " << n;
        EXPECT_EQ(script_.messageCount, 1u) << "allocation " << n;
        EXPECT_EQ(z3az::LiveD3DObjectCount(), baseline_) << "allocation " << n;
    }
}

// Run in a process without DISPLAY: the device still exists, the copy fails with one "Stretch
// Errore" and the BMP is still written.
TEST(NoDisplay, CopyFailsAndTheRestGoesOn) {
    ASSERT_EQ(std::getenv("DISPLAY"), nullptr) << "run this one without a display";
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(Z3azCreateDevice(&device), S_OK);
    DialogScript script;
    z3az::ClearDialogScript(script);
    ScratchDir dir;
    const std::string path = dir.File("headless.bmp");
    ASSERT_TRUE(z3az::ScriptSaveAnswer(script, path.c_str(), 1));
    // Installed only around the call and restored right after, since no fixture does it here.
    DialogScript* previous = z3az::InstallDialogScript(&script);
    EXPECT_EQ(SavePicture(0, device, 0x400001, 8, 8), 0);
    z3az::InstallDialogScript(previous);
    ASSERT_EQ(script.messageCount, 1u);
    EXPECT_STREQ(script.messages[0].text, "Stretch Errore");
    EXPECT_EQ(FileTypeOf(path), "bmp");
    device->Release();
}

}  // namespace
