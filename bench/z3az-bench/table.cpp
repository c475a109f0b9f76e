/*
 * Gathers each benchmark's median figures into one name-keyed map and prints them as a Markdown
 * table of library jobs beside peers or floors. RecordingReporter forwards each batch of runs to
 * the console reporter, then stores a figure per job in Figures(); after the runs, main's Pillow
 * runner adds its own entries to the same map. PrintTable, called last, walks kRows, finds both
 * names of each row, computes the time ratio ours/ref and judges it by the row's check. A row is
 * printed only when both of its figures exist.
 */
#include "table.h"

#include <cstdio>
#include <cstring>

namespace bench {

// A function-local static, so the map exists on first use whichever file reaches it first.
std::map<std::string, Figure>& Figures() {
    static std::map<std::string, Figure> figures;
    return figures;
}

void RecordingReporter::ReportRuns(const std::vector<Run>& reports) {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
        // With several repetitions reported as aggregates only, the median aggregate is kept. A
        // plain iteration run counts only when repetitions is 1 or less. Runs ended by
        // SkipWithError are dropped, so their rows vanish from the table.
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
        if (!(median || single) || run.error_occurred) continue;
        Figure f;
        // The adjusted CPU time is per iteration in the run's own time unit; dividing by the
        // unit's multiplier gives seconds, e.g. 12.3 with milliseconds becomes 12.3 / 1e3 = 0.0123
        // s.
        f.seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        for (const auto& [name, counter] : run.counters) f.counters[name] = counter.value;
        // function_name is the registered name without an aggregate suffix, so a median and a
        // single run of one job land on the same key, and a later report overwrites an earlier
        // one.
        Figures()[run.run_name.function_name] = f;
    }
}

namespace {

// Selects how PrintTable reads a row's goal against its figures.
enum Check {
    kWithinFloor,  // ours takes at most goal times the floor's time
    kFasterBy,     // ours is at least goal times faster than the peer
    kRate,         // ours reaches goal Mpixel/s (Mvalue/s); ref is shown beside
    kInfo,         // no target: the ratio only
};

// ours and ref are keys into Figures. The meaning of goal depends on check, and it is 0 for kInfo
// rows.
struct Row {
    const char* job;
    const char* ours;
    const char* ref;
    Check check;
    double goal;
};

// Time ratio ours / ref for every row; the target reads on it.
constexpr Row kRows[] = {
    {"BMP save 1080p X8R8G8B8 to memory", "bmp/z3az", "bmp/memcpy", kWithinFloor, 5},
    {"BMP save 1080p X8R8G8B8 to memory", "bmp/z3az", "bmp/stb", kFasterBy, 4},
    {"TGA save 1080p (saver converts to R8G8B8)", "tga/z3az", "tga/stb", kFasterBy, 1},
    {"PNG save 1080p", "png/z3az", "png/libpng", kWithinFloor, 1.03},
    {"JPEG save 1080p", "jpeg/z3az", "jpeg/libjpeg", kWithinFloor, 1.05},
    {"HDR save 1080p A32B32G32R32F", "hdr/z3az", "hdr/stb", kFasterBy, 1},
    {"HDR save 1080p from X8R8G8B8 (with conversion)", "hdr-convert/z3az", "hdr/stb", kInfo, 0},
    {"BMP load 1080p 24-bit from memory", "bmp-load/z3az", "bmp-load/stb", kFasterBy, 1},
    {"TGA load 1080p 24-bit from memory", "tga-load/z3az", "tga-load/stb", kFasterBy, 1},
    {"HDR load 1080p run-length from memory", "hdr-load/z3az", "hdr-load/stb", kFasterBy, 1},
    {"PFM load 1080p from memory (stb_image has no PFM)", "pfm-load/z3az", "pfm-load/memcpy", kInfo, 0},
    {"ConvertSameSize A8R8G8B8->R5G6B5 dithered", "convert/argb-r5g6b5-dither", "convert/memcpy", kRate, 200},
    {"ConvertSameSize X8R8G8B8->A32B32G32R32F", "convert/xrgb-float4", "convert/memcpy-float", kRate, 200},
    {"ConvertSameSize A32B32G32R32F->R8G8B8", "convert/float4-rgb", "convert/memcpy-float", kRate, 200},
    {"Float32ToFloat16Array 16M", "half/to16/z3az", "half/to16/scalar", kRate, 1000},
    {"Float32ToFloat16Array 16M", "half/to16/z3az", "half/to16/f16c", kInfo, 0},
    {"Float16ToFloat32Array 16M", "half/to32/z3az", "half/to32/scalar", kRate, 1000},
    {"Float16ToFloat32Array 16M", "half/to32/z3az", "half/to32/f16c", kInfo, 0},
    {"DXT1 texture 1024", "dxt1/z3az", "dxt1/stb-normal", kFasterBy, 1},
    {"DXT1 texture 1024", "dxt1/z3az", "dxt1/stb-hq", kInfo, 0},
    {"DXT1 texture 1024", "dxt1/z3az", "dxt1/squish-range", kInfo, 0},
    {"DXT1 texture 1024", "dxt1/z3az", "dxt1/squish-cluster", kInfo, 0},
    {"DXT5 texture 1024", "dxt5/z3az", "dxt5/stb-normal", kFasterBy, 1},
    {"DXT5 texture 1024", "dxt5/z3az", "dxt5/stb-hq", kInfo, 0},
    {"DXT5 texture 1024", "dxt5/z3az", "dxt5/squish-range", kInfo, 0},
    {"DXT5 texture 1024", "dxt5/z3az", "dxt5/squish-cluster", kInfo, 0},
    {"DDS load 1024 DXT5 with its chain, decoded to A8R8G8B8", "dds/z3az-load-decode", "dds/stb-png", kInfo, 0},
    {"DDS load 1024 DXT5 with its chain, decoded to A8R8G8B8", "dds/z3az-load-decode", "dds/squish-decode", kInfo, 0},
    {"DDS load 1024 DXT5 with its chain (blocks only)", "dds/z3az-load", "dds/memcpy", kInfo, 0},
    {"Box halving 1080p A8R8G8B8 (packed)", "box/z3az", "box/memcpy", kRate, 1000},
    {"Box halving 1080p A8R8G8B8 (packed)", "box/z3az", "pillow/reduce2", kInfo, 0},
    {"Triangle 1920x1080->960x540", "triangle/z3az", "triangle/stb", kFasterBy, 1},
    {"Triangle 1920x1080->960x540", "triangle/z3az", "pillow/bilinear", kFasterBy, 1},
    {"Linear 1920x1080->960x540", "linear/z3az", "triangle/stb", kFasterBy, 1},
    {"Linear 1920x1080->960x540", "linear/z3az", "pillow/bilinear", kFasterBy, 1},
};

std::string FormatTime(double seconds) {
    char buf[64];
    if (seconds >= 1)
        std::snprintf(buf, sizeof buf, "%.2f s", seconds);
    else if (seconds >= 1e-3)
        std::snprintf(buf, sizeof buf, "%.2f ms", seconds * 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.1f us", seconds * 1e6);
    return buf;
}

// "12.3 ms, 169 Mpx/s, 37.2 dB" from a figure.
std::string Describe(const Figure& f) {
    std::string s = FormatTime(f.seconds);
    char buf[96];
    auto px = f.counters.find("px");
    // Rate in millions per second, shown only when the job set px and the time is positive, e.g.
    // 2073600 px / 0.0123 s / 1e6 ≈ 169 M/s.
    if (px != f.counters.end() && f.seconds > 0) {
        std::snprintf(buf, sizeof buf, ", %.0f M/s", px->second / f.seconds / 1e6);
        s += buf;
    }
    // The quality counters appear only for jobs that set them.
    auto psnr = f.counters.find("psnr_rgb");
    if (psnr != f.counters.end()) {
        std::snprintf(buf, sizeof buf, ", RGB %.2f dB", psnr->second);
        s += buf;
    }
    auto alpha = f.counters.find("psnr_a");
    if (alpha != f.counters.end()) {
        std::snprintf(buf, sizeof buf, ", A %.2f dB", alpha->second);
        s += buf;
    }
    auto exact = f.counters.find("mismatches");
    if (exact != f.counters.end()) {
        std::snprintf(buf, sizeof buf, ", %.0f differ", exact->second);
        s += buf;
    }
    return s;
}

}  // namespace

void PrintTable(bool pillowMeasured) {
    const auto& figures = Figures();
    std::printf("\n| Job | z3az | Peer or floor | Time ratio z3az/peer | Target | Met |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& row : kRows) {
        auto ours = figures.find(row.ours);
        auto ref = figures.find(row.ref);
        if (ours == figures.end() || ref == figures.end()) continue;
        const Figure& o = ours->second;
        const Figure& r = ref->second;
        // Below 1 means ours is faster, e.g. 10 ms / 40 ms = 0.25.
        const double ratio = o.seconds / r.seconds;
        std::string target;
        bool met = true;
        char buf[96];
        switch (row.check) {
        case kWithinFloor:
            std::snprintf(buf, sizeof buf, "<= %.2fx", row.goal);
            target = buf;
            met = ratio <= row.goal;
            break;
        case kFasterBy:
            // A goal of 4 prints "<= 0.25x (4x faster)" and needs ratio ≤ 0.25; a goal of 1 only
            // asks not to be slower.
            std::snprintf(buf, sizeof buf, "<= %.2fx (%.3gx faster)", 1 / row.goal, row.goal);
            target = buf;
            met = ratio <= 1 / row.goal;
            break;
        case kRate: {
            auto px = o.counters.find("px");
            // Only ours' own px counter counts here. Without it the rate is 0, so the row reads
            // NO.
            const double rate = px == o.counters.end() ? 0 : px->second / o.seconds / 1e6;
            std::snprintf(buf, sizeof buf, ">= %.0f M/s", row.goal);
            target = buf;
            met = rate >= row.goal;
            break;
        }
        case kInfo: target = "-"; break;
        }
        std::string refName = row.ref;
        // Pillow figures can be stored even when the script exits with an error, so rows whose
        // peer is a pillow job are dropped unless the run was judged good.
        if (!pillowMeasured && refName.rfind("pillow/", 0) == 0) continue;
        if (refName.rfind("pillow/", 0) == 0) refName += " (python3, own process)";
        // kInfo rows show "-" under Met whatever the ratio.
        std::printf("| %s | %s | %s: %s | %.3f | %s | %s |\n", row.job, Describe(o).c_str(), refName.c_str(),
                    Describe(r).c_str(), ratio, target.c_str(), row.check == kInfo ? "-" : (met ? "yes" : "NO"));
    }
    // Flushes so the table is written out before the process exits, also when stdout is a pipe.
    std::fflush(stdout);
}

}  // namespace bench
