// The process-wide state here is filled on first use and kept for the life
// of the process. Saves may run on several threads at once: the state is
// atomic, and the rare first-use lookups are made under a lock of their own.
#include "runtime/runtime_checks.h"

#include <atomic>
#include <mutex>
#include <new>

#include "platform/win_debug.h"
#include "platform/win_module.h"
#include "platform/win_registry.h"

namespace z3az {
namespace {

typedef void (*MuteFunction)(int32_t mute);

std::atomic<MuteFunction> g_retailMute{nullptr};
std::atomic<MuteFunction> g_debugMute{nullptr};
std::atomic<int32_t> g_doNotMute{-1};  // -1: not read yet
std::mutex g_muteLookup;               // held while the functions or the setting are looked up
std::once_flag g_allocatorCheck;

// The mute export of a module the process has already loaded, or null.
// A module that is not loaded stays unloaded.
MuteFunction FindMute(const char* moduleName) {
    if (!GetModuleHandleA(moduleName)) return nullptr;
    HMODULE module = LoadLibraryA(moduleName);  // kept for the life of the process
    if (!module) return nullptr;
    // Through the generic function type, which converts to any other.
    FARPROC address = GetProcAddress(module, "DebugSetMute");
    return reinterpret_cast<MuteFunction>(reinterpret_cast<void (*)()>(address));
}

// Zero bytes from the global operator new; a throwing allocator counts as
// one that returned null.
void* AllocateZeroBytes() {
    try {
        return ::operator new(0);
    } catch (...) {
        return nullptr;
    }
}

// The check itself, made once per process.
void CheckAllocatorOnce() {
    void* volatile first = AllocateZeroBytes();
    void* volatile second = AllocateZeroBytes();
    bool conforms = first != nullptr && second != nullptr && first != second;
    if (first) ::operator delete(first);
    if (second && second != first) ::operator delete(second);
    void* volatile none = nullptr;
    ::operator delete(none);

    if (!conforms) {
        OutputDebugStringA(
            "Z3AZ: (WARN) Overloaded ::new and ::delete operators do not conform to C++ standards:\r\n");
        OutputDebugStringA(
            "Z3AZ: (WARN) An allocation of zero bytes should return a unique non-null pointer to at\r\n");
        OutputDebugStringA(
            "Z3AZ: (WARN) least zero bytes. Deletion of a null pointer should quietly do nothing.\r\n");
        OutputDebugStringA("Z3AZ: (WARN) Z3AZ relies upon this behavior.\r\n");
    }
}

}  // namespace

bool ReadDirect3DRegistryValue(uint32_t expectedType, const char* valueName, void* data,
                               uint32_t* size) {
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Ruzodivoz\\Direct3D", &key) != ERROR_SUCCESS) {
        return false;
    }
    DWORD type = REG_NONE;
    LONG status = RegQueryValueExA(key, valueName, nullptr, &type, static_cast<LPBYTE>(data), size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == expectedType;
}

void DebugMute(int32_t mute) {
    MuteFunction retail = g_retailMute.load(std::memory_order_acquire);
    MuteFunction debug = g_debugMute.load(std::memory_order_acquire);
    int32_t doNotMute = g_doNotMute.load(std::memory_order_acquire);
    if ((!retail && !debug) || doNotMute == -1) {
        // One thread at a time looks; the others then see what it found.
        std::lock_guard<std::mutex> lock(g_muteLookup);
        retail = g_retailMute.load(std::memory_order_relaxed);
        debug = g_debugMute.load(std::memory_order_relaxed);
        if (!retail && !debug) {
            retail = FindMute("d3d9.dll");
            debug = FindMute("d3d9d.dll");
            g_retailMute.store(retail, std::memory_order_release);
            g_debugMute.store(debug, std::memory_order_release);
        }
        doNotMute = g_doNotMute.load(std::memory_order_relaxed);
        if (doNotMute == -1) {
            uint32_t value = 0;
            uint32_t size = sizeof value;
            if (!ReadDirect3DRegistryValue(REG_DWORD, "Z3AZDoNotMute", &value, &size)) value = 0;
            doNotMute = value != 0 ? 1 : 0;
            g_doNotMute.store(doNotMute, std::memory_order_release);
        }
    }
    if (doNotMute == 1) return;
    if (retail) retail(mute);
    if (debug) debug(mute);
}

void CheckAllocatorConformance() { std::call_once(g_allocatorCheck, CheckAllocatorOnce); }

}  // namespace z3az
