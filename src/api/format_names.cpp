// The catalogue names of the pixel formats (the Direct3D names without their
// D3DFMT_ prefix, and the two private formats by their own names), and the
// names of the result codes.
#include <strings.h>

#include "z3az/d3dformat.h"
#include "z3az/image.h"

namespace z3az {
namespace {

// Pairs a catalogue name with its format code. Both lookups scan the table below from the top, so
// if two entries shared a code or a name, the first one would win.
struct FormatName {
    const char* name;
    uint32_t format;
};

// In catalogue order.
const FormatName FormatNames[] = {
    {"R8G8B8", D3DFMT_R8G8B8},
    {"A8R8G8B8", D3DFMT_A8R8G8B8},
    {"X8R8G8B8", D3DFMT_X8R8G8B8},
    {"R5G6B5", D3DFMT_R5G6B5},
    {"X1R5G5B5", D3DFMT_X1R5G5B5},
    {"A8P8", D3DFMT_A8P8},
    {"P8", D3DFMT_P8},
    {"A1R5G5B5", D3DFMT_A1R5G5B5},
    {"A4R4G4B4", D3DFMT_A4R4G4B4},
    {"R3G3B2", D3DFMT_R3G3B2},
    {"A8", D3DFMT_A8},
    {"A8R3G3B2", D3DFMT_A8R3G3B2},
    {"X4R4G4B4", D3DFMT_X4R4G4B4},
    {"A2B10G10R10", D3DFMT_A2B10G10R10},
    {"A8B8G8R8", D3DFMT_A8B8G8R8},
    {"X8B8G8R8", D3DFMT_X8B8G8R8},
    {"G16R16", D3DFMT_G16R16},
    {"A2R10G10B10", D3DFMT_A2R10G10B10},
    {"A16B16G16R16", D3DFMT_A16B16G16R16},
    {"L8", D3DFMT_L8},
    {"A8L8", D3DFMT_A8L8},
    {"A4L4", D3DFMT_A4L4},
    {"L16", D3DFMT_L16},
    {"V8U8", D3DFMT_V8U8},
    {"L6V5U5", D3DFMT_L6V5U5},
    {"X8L8V8U8", D3DFMT_X8L8V8U8},
    {"Q8W8V8U8", D3DFMT_Q8W8V8U8},
    {"V16U16", D3DFMT_V16U16},
    {"A2W10V10U10", D3DFMT_A2W10V10U10},
    {"Q16W16V16U16", D3DFMT_Q16W16V16U16},
    {"CxV8U8", D3DFMT_CxV8U8},
    {"UYVY", D3DFMT_UYVY},
    {"R8G8_B8G8", D3DFMT_R8G8_B8G8},
    {"YUY2", D3DFMT_YUY2},
    {"G8R8_G8B8", D3DFMT_G8R8_G8B8},
    {"DXT1", D3DFMT_DXT1},
    {"DXT2", D3DFMT_DXT2},
    {"DXT3", D3DFMT_DXT3},
    {"DXT4", D3DFMT_DXT4},
    {"DXT5", D3DFMT_DXT5},
    {"D16_LOCKABLE", D3DFMT_D16_LOCKABLE},
    {"D32F_LOCKABLE", D3DFMT_D32F_LOCKABLE},
    {"D32", D3DFMT_D32},
    {"D15S1", D3DFMT_D15S1},
    {"D24S8", D3DFMT_D24S8},
    {"D16", D3DFMT_D16},
    {"D24X8", D3DFMT_D24X8},
    {"D24X4S4", D3DFMT_D24X4S4},
    {"D24FS8", D3DFMT_D24FS8},
    {"R16F", D3DFMT_R16F},
    {"G16R16F", D3DFMT_G16R16F},
    {"A16B16G16R16F", D3DFMT_A16B16G16R16F},
    {"R32F", D3DFMT_R32F},
    {"G32R32F", D3DFMT_G32R32F},
    {"A32B32G32R32F", D3DFMT_A32B32G32R32F},
    {"PrivateFormatA16L16", PrivateFormatA16L16},
    {"PrivateFormatR16G16B16", PrivateFormatR16G16B16},
};

}  // namespace

// Returns a pointer to the table's static string, so the caller must not free it. A code that is
// not in the table gives nullptr.
const char* PixelFormatName(uint32_t format) {
    for (const FormatName& entry : FormatNames) {
        // Exact code comparison, so a code is found only if it is listed: D3DFMT_DXT5 gives
        // "DXT5".
        if (entry.format == format) return entry.name;
    }
    return nullptr;
}

// A function-local static table, built once. Unlike PixelFormatName, the names here keep their
// full prefixes, such as D3DERR_ and IMAGEERR_.
const char* ResultCodeName(HRESULT result) {
    static const struct {
        HRESULT code;
        const char* name;
    } names[] = {
        {S_OK, "S_OK"},
        {S_FALSE, "S_FALSE"},
        {E_FAIL, "E_FAIL"},
        {E_NOTIMPL, "E_NOTIMPL"},
        {E_NOINTERFACE, "E_NOINTERFACE"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
        {E_POINTER, "E_POINTER"},
        {D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL"},
        {D3DERR_DEVICELOST, "D3DERR_DEVICELOST"},
        {D3DERR_DEVICENOTRESET, "D3DERR_DEVICENOTRESET"},
        {D3DERR_NOTAVAILABLE, "D3DERR_NOTAVAILABLE"},
        {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY"},
        {D3DERR_WASSTILLDRAWING, "D3DERR_WASSTILLDRAWING"},
        {IMAGEERR_CANNOTCREATEFILE, "IMAGEERR_CANNOTCREATEFILE"},
        {IMAGEERR_INVALIDDATA, "IMAGEERR_INVALIDDATA"},
        {IMAGEERR_UNSUPPORTED, "IMAGEERR_UNSUPPORTED"},
        {IMAGEERR_TOOLARGE, "IMAGEERR_TOOLARGE"},
    };
    // A linear scan: a code that is not listed gives nullptr, so a caller printing the result must
    // handle that case.
    for (const auto& entry : names) {
        if (entry.code == result) return entry.name;
    }
    return nullptr;
}

// The case-insensitive inverse of PixelFormatName: "dxt5", "DXT5" and "D3DFMT_DXT5" all give
// D3DFMT_DXT5. A null name or an unknown name gives 0.
uint32_t PixelFormatFromName(const char* name) {
    if (!name) return 0;
    // Strips an optional "D3DFMT_" prefix of 7 characters, in any case, so that names spelled as
    // in the Direct3D headers match the bare catalogue names.
    if (strncasecmp(name, "D3DFMT_", 7) == 0) name += 7;
    for (const FormatName& entry : FormatNames) {
        // strcasecmp compares whole strings, so a prefix such as "DXT" does not match "DXT1".
        if (strcasecmp(entry.name, name) == 0) return entry.format;
    }
    return 0;
}

}  // namespace z3az
