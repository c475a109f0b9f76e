// The Direct3D registry reader and the debug-runtime mute switch. The mute
// switch keeps what it found for the life of the process, so every case of
// it runs in a child process of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win_module.h"
#include "platform/win_registry.h"
#include "runtime/runtime_checks.h"
#include "support/file_helpers.h"

namespace z3az {
namespace {

// The key under HKEY_LOCAL_MACHINE that StoreValue writes to. The reader under test must look at
// this same key, since every case stores values here and expects ReadDirect3DRegistryValue to find
// them.
const char kKey[] = "Software\\Ruzodivoz\\Direct3D";

// Creates the key if it is missing and writes one value with the given registry type and byte
// count. A failing ASSERT here returns only from this helper, so the calling test body keeps
// running after it.
void StoreValue(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, kKey, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

// Each case starts and ends with an empty registry. TearDown also checks that no key handle is
// left open, so a read path that returns without closing its key fails here, even when the test
// body passed.
class RegistryReader : public ::testing::Test {
protected:
    void SetUp() override { ClearRegistry(); }
    void TearDown() override {
        EXPECT_EQ(OpenRegistryKeyCount(), 0u) << "the key is closed after every read";
        ClearRegistry();
    }
};

// With no key at all, the read fails and leaves the output untouched, so it keeps 0xDEADBEEF. The
// second read has the key present but only a value of another name, and it still reports absent.
TEST_F(RegistryReader, MissingKeyOrValueReadsAsAbsent) {
    uint32_t value = 0xDEADBEEF, size = 4;
    EXPECT_FALSE(ReadDirect3DRegistryValue(REG_DWORD, "DisableMMX", &value, &size));
    EXPECT_EQ(value, 0xDEADBEEFu);
    StoreValue("Other", REG_DWORD, &value, 4);
    EXPECT_FALSE(ReadDirect3DRegistryValue(REG_DWORD, "DisableMMX", &value, &size));
}

// A DWORD stored as 0x01020304 comes back whole. The size in/out argument reports the 4 bytes
// read.
TEST_F(RegistryReader, ReadsAValueOfTheExpectedType) {
    uint32_t stored = 0x01020304;
    StoreValue("DisablePSGP", REG_DWORD, &stored, 4);
    uint32_t value = 0, size = 4;
    EXPECT_TRUE(ReadDirect3DRegistryValue(REG_DWORD, "DisablePSGP", &value, &size));
    EXPECT_EQ(value, 0x01020304u);
    EXPECT_EQ(size, 4u);
}

// The stored type must match the requested one. A 4-byte REG_BINARY and an 8-byte REG_QWORD both
// fail as REG_DWORD. size is reset to 4 before each read because it is an in/out argument the
// reader may change. The last read shows the same binary value is found when REG_BINARY is asked
// for.
TEST_F(RegistryReader, AnotherTypeOrAValueTooLargeIsAbsent) {
    const BYTE binary[4] = {1, 0, 0, 0};
    StoreValue("AsBinary", REG_BINARY, binary, 4);
    const uint64_t wide = 1;
    StoreValue("AsQword", REG_QWORD, &wide, 8);
    uint32_t value = 0, size = 4;
    EXPECT_FALSE(ReadDirect3DRegistryValue(REG_DWORD, "AsBinary", &value, &size));
    size = 4;
    EXPECT_FALSE(ReadDirect3DRegistryValue(REG_DWORD, "AsQword", &value, &size));
    size = 4;
    EXPECT_TRUE(ReadDirect3DRegistryValue(REG_BINARY, "AsBinary", &value, &size));
}

// --- The mute switch --------------------------------------------------------

struct MuteCall {
    char module;  // 'r' for d3d9.dll, 'd' for d3d9d.dll
    // The argument the fake DebugSetMute received.
    int32_t value;
    bool operator==(const MuteCall&) const = default;
};
// Every call to either fake export, in call order. Each case runs in a fresh child process, so it
// starts empty there.
std::vector<MuteCall> g_calls;
// The fake DebugSetMute exports: they log 'r' for the retail module and 'd' for the debug module.
void RetailMute(int32_t value) { g_calls.push_back({'r', value}); }
void DebugRuntimeMute(int32_t value) { g_calls.push_back({'d', value}); }

// Passes through a plain function-pointer type, so a function taking int32_t can sit in the
// FARPROC slot of ModuleExport.
FARPROC AsProc(void (*f)(int32_t)) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f));
}

// Makes both modules known, each loaded or not.
void RegisterRuntimes(bool retailLoaded, bool debugLoaded) {
    // Each module exports a single DebugSetMute. The loaded flag decides whether the switch can
    // find the module without loading it.
    ModuleExport retail[] = {{"DebugSetMute", AsProc(RetailMute)}};
    ModuleExport debug[] = {{"DebugSetMute", AsProc(DebugRuntimeMute)}};
    RegisterModule("d3d9.dll", retail, 1, retailLoaded);
    RegisterModule("d3d9d.dll", debug, 1, debugLoaded);
}

// Renders calls as, for example, "r1 d1 ", for the failure message.
std::string Describe(const std::vector<MuteCall>& calls) {
    std::string s;
    for (const MuteCall& c : calls) s += std::string(1, c.module) + std::to_string(c.value) + " ";
    return s;
}

// Ends a child process: 0 when the calls are the expected ones.
[[noreturn]] void Finish(const std::vector<MuteCall>& expected, bool otherChecks = true) {
    // The parent checks only the exit status through ExitedWithCode(0). The stderr line exists
    // only to explain a mismatch.
    if (g_calls == expected && otherChecks) std::exit(0);
    std::fprintf(stderr, "calls: %s expected: %s other checks: %d\n", Describe(g_calls).c_str(),
                 Describe(expected).c_str(), otherChecks);
    std::exit(1);
}

// With both runtimes loaded, each DebugMute call reaches retail first and then debug, so mute 1
// then unmute 0 gives r1 d1 r0 d0.
const std::vector<MuteCall> kBothOnAndOff = {{'r', 1}, {'d', 1}, {'r', 0}, {'d', 0}};

struct DoNotMuteCase {
    const char* name;
    DWORD type;      // REG_NONE: no value stored
    uint64_t data;
    DWORD size;
    bool muted;      // whether the mute functions are called
};

[[noreturn]] void DoNotMuteChild(const DoNotMuteCase& c) {
    ClearRegistry();
    // The value is taken from the 8-byte data field but only the case's size bytes are stored. For
    // a DWORD that is the low 4 bytes of a little-endian uint64_t.
    if (c.type != REG_NONE) StoreValue("Z3AZDoNotMute", c.type, &c.data, c.size);
    RegisterRuntimes(true, true);
    DebugMute(1);
    DebugMute(0);
    // The calls are expected only when the case says muting still happens. Otherwise no call at
    // all is expected.
    Finish(c.muted ? kBothOnAndOff : std::vector<MuteCall>{});
}

TEST(DebugMuteDeathTest, DoNotMuteSetting) {
    // Each EXPECT_EXIT child is a new process, so the switch's remembered setting and lookup start
    // over for every case.
    GTEST_FLAG_SET(death_test_style, z3az::test::FreshProcessDeathTestStyle());
    // Only a REG_DWORD with a nonzero value, 1 or 7, stops the calls. A zero DWORD, the same bytes
    // as REG_BINARY, a 2-byte string holding '1' and an 8-byte QWORD all leave muting on.
    const DoNotMuteCase cases[] = {
        {"absent", REG_NONE, 0, 0, true},
        {"dword 1", REG_DWORD, 1, 4, false},
        {"dword 7", REG_DWORD, 7, 4, false},
        {"dword 0", REG_DWORD, 0, 4, true},
        {"binary 1", REG_BINARY, 1, 4, true},
        {"string", REG_SZ, '1', 2, true},
        {"qword 1", REG_QWORD, 1, 8, true},
    };
    for (const DoNotMuteCase& c : cases) {
        // Names the case in any failure reported from the loop.
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(DoNotMuteChild(c), ::testing::ExitedWithCode(0), "");
    }
}

// Child bodies: each ends the process through Finish.
[[noreturn]] void NoModuleLoaded() {
    ClearRegistry();
    RegisterRuntimes(false, false);
    // With neither runtime loaded, the switch must load nothing itself. The LoadLibrary count
    // stays the same, neither module gains a reference, and no export is called.
    unsigned long loads = LoadLibraryCallCount();
    DebugMute(1);
    DebugMute(0);
    bool nothingLoaded = LoadLibraryCallCount() == loads && ModuleLoadCount("d3d9.dll") == 0 &&
                         ModuleLoadCount("d3d9d.dll") == 0 && g_calls.empty();
    // The process loads the debug runtime; the next call finds it and keeps
    // a reference of its own.
    LoadLibraryA("d3d9d.dll");
    DebugMute(1);
    // A count of 2 means the test's own load plus a reference the switch took for itself.
    bool found = ModuleLoadCount("d3d9d.dll") == 2 && ModuleLoadCount("d3d9.dll") == 0;
    // Once one function is known the lookup stops: the retail runtime
    // loaded later is not used.
    LoadLibraryA("d3d9.dll");
    DebugMute(0);
    // Only debug calls are expected, because the retail runtime loaded later is never looked up.
    Finish({{'d', 1}, {'d', 0}}, nothingLoaded && found);
}

// The debug module is loaded but has no DebugSetMute export. It is skipped, and only the retail
// export receives calls.
[[noreturn]] void MissingExport() {
    ClearRegistry();
    ModuleExport retail[] = {{"DebugSetMute", AsProc(RetailMute)}};
    RegisterModule("d3d9.dll", retail, 1, true);
    RegisterModule("d3d9d.dll", nullptr, 0, true);  // loaded, without the export
    DebugMute(1);
    DebugMute(0);
    Finish({{'r', 1}, {'r', 0}});
}

// One DebugMute call reads the setting. A later nonzero Z3AZDoNotMute value has no effect: all
// four calls still reach retail, and the registry was opened exactly once.
[[noreturn]] void SettingReadOnce() {
    ClearRegistry();
    RegisterRuntimes(true, false);
    unsigned long opens = RegistryOpenCallCount();
    DebugMute(1);
    uint64_t one = 1;
    StoreValue("Z3AZDoNotMute", REG_DWORD, &one, 4);  // too late to count
    DebugMute(0);
    DebugMute(1);
    DebugMute(0);
    Finish({{'r', 1}, {'r', 0}, {'r', 1}, {'r', 0}}, RegistryOpenCallCount() == opens + 1);
}

TEST(DebugMuteDeathTest, NoModuleLoadedLoadsNothingAndLooksAgainNextTime) {
    GTEST_FLAG_SET(death_test_style, z3az::test::FreshProcessDeathTestStyle());
    EXPECT_EXIT(NoModuleLoaded(), ::testing::ExitedWithCode(0), "");
}

TEST(DebugMuteDeathTest, MissingExportOrModuleIsSkipped) {
    GTEST_FLAG_SET(death_test_style, z3az::test::FreshProcessDeathTestStyle());
    EXPECT_EXIT(MissingExport(), ::testing::ExitedWithCode(0), "");
}

TEST(DebugMuteDeathTest, SettingIsReadOnceForTheProcess) {
    GTEST_FLAG_SET(death_test_style, z3az::test::FreshProcessDeathTestStyle());
    EXPECT_EXIT(SettingReadOnce(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace z3az
