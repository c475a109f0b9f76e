#include "platform/win_time.h"

#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include <cstdint>

namespace {
// Process-wide, unsynchronised, like the rest of the platform's test controls.
bool g_fixed = false;
SYSTEMTIME g_fixedTime = {};

bool Fill(const struct tm& t, WORD milliseconds, LPSYSTEMTIME time) {
    if (t.tm_year + 1900 < 0 || t.tm_year + 1900 > 0xFFFF) return false;
    time->wYear = static_cast<WORD>(t.tm_year + 1900);
    time->wMonth = static_cast<WORD>(t.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(t.tm_wday);
    time->wDay = static_cast<WORD>(t.tm_mday);
    time->wHour = static_cast<WORD>(t.tm_hour);
    time->wMinute = static_cast<WORD>(t.tm_min);
    time->wSecond = static_cast<WORD>(t.tm_sec);
    time->wMilliseconds = milliseconds;
    return true;
}

// SOURCE_DATE_EPOCH, when it holds a decimal number of seconds since
// 1970-01-01 00:00:00 UTC (digits only, as `date +%s` prints them): that
// instant in UTC, so that every run writes the same time. Anything else is
// ignored.
bool SourceDateEpoch(LPSYSTEMTIME time) {
    const char* text = getenv("SOURCE_DATE_EPOCH");
    if (!text || !*text) return false;
    uint64_t seconds = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        seconds = seconds * 10 + static_cast<uint64_t>(*p - '0');
        if (seconds > (uint64_t{1} << 40)) return false;  // far beyond any year a SYSTEMTIME holds
    }
    const time_t when = static_cast<time_t>(seconds);
    if (static_cast<uint64_t>(when) != seconds) return false;  // a 32-bit time_t
    struct tm utc = {};
    if (!gmtime_r(&when, &utc)) return false;
    return Fill(utc, 0, time);
}
}  // namespace

void GetLocalTime(LPSYSTEMTIME time) {
    if (!time) return;
    if (g_fixed) {
        *time = g_fixedTime;
        return;
    }
    if (SourceDateEpoch(time)) return;
    struct timeval now = {};
    gettimeofday(&now, nullptr);
    struct tm local = {};
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    Fill(local, static_cast<WORD>(now.tv_usec / 1000), time);
}

void SetFixedLocalTime(const SYSTEMTIME* time) {
    g_fixed = time != nullptr;
    if (time) g_fixedTime = *time;
}
