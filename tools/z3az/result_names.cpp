/*
 * Renders an HRESULT as text: the library's name with the value in eight hex digits, or the digits
 * alone when unnamed.
 */
#include "result_names.h"

#include <cstdio>

#include "z3az/image.h"

namespace z3az::cli {

const char* ResultName(HRESULT result) { return ResultCodeName(result); }

const char* DescribeResult(HRESULT result, char* buffer, unsigned size) {
    const char* name = ResultName(result);
    if (name) std::snprintf(buffer, size, "%s (0x%08X)", name, unsigned(result));
    else std::snprintf(buffer, size, "0x%08X", unsigned(result));
    return buffer;
}

}  // namespace z3az::cli
