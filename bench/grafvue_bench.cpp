// The plot viewer's load and first paint next to gnuplot on the same samples
// in the same run: 10^7 int16 samples in one plot, and four plots of
// 2.5 x 10^6 f32 samples. The viewer's time is the reload of the record set
// plus the first paint of a 1200 x 800 plot window offscreen, with the value
// cache and with full-data drawing, and the redraw after a zoom; gnuplot's
// is its whole run drawing the same samples as lines into a PNG of that size.
// Without saved graph settings the viewer draws only the first two plots of
// a set (the others are listed, disabled): the bench enables every plot so
// that both draw all of them, and checks that each was drawn.
// Prints the times and the ratios (goals: at most 0.25 x gnuplot, a zoom
// redraw under 50 ms, every plot drawn); exits 2 when a goal is missed, 1
// when gnuplot did not run.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "grafvue/ui/plot_window.h"
#include "scope/core/rec_index.h"

namespace {

double benchSince(const std::chrono::steady_clock::time_point& t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct BenchSet {
    const char* name;
    int plots;
    int32_t samples;
    bool isFloat;
};

// "gtvo.rec" and the data files of `set` in `dir`; the samples are a sine
// with noise so that every column of the picture holds a spread of values.
void benchWriteSet(const std::string& dir, const BenchSet& set) {
    RecHeader h;
    h.count = set.plots;
    h.samplesPerPlot = set.samples;
    h.period = 1e-4;
    std::vector<uint8_t> idx(RecHeaderBytes + static_cast<size_t>(set.plots) * RecPlotBytes);
    encodeRecHeader(h, idx.data());
    uint32_t noise = 12345;
    for (int p = 0; p < set.plots; ++p) {
        RecPlot d;
        d.dataFile = "b" + std::to_string(p) + ".dat";
        d.plotName = "plot" + std::to_string(p);
        d.bytesPerSample = set.isFloat ? 4 : 2;
        d.isFloat = set.isFloat ? 1 : 0;
        d.colour = 0x000000C8u << (8 * (p % 3));
        encodeRecPlot(d, idx.data() + RecHeaderBytes + static_cast<size_t>(p) * RecPlotBytes);
        std::ofstream out(dir + "/" + d.dataFile, std::ios::binary);
        std::vector<char> block;
        for (int32_t i = 0; i < set.samples; ++i) {
            noise = noise * 1103515245u + 12345u;
            const double v =
                8000 * std::sin(6.283185307 * 7 * i / set.samples + p) + static_cast<int>(noise >> 22) - 512;
            if (set.isFloat) {
                const float f = static_cast<float>(v);
                block.insert(block.end(), reinterpret_cast<const char*>(&f),
                             reinterpret_cast<const char*>(&f) + 4);
            } else {
                const int16_t s = static_cast<int16_t>(v);
                block.insert(block.end(), reinterpret_cast<const char*>(&s),
                             reinterpret_cast<const char*>(&s) + 2);
            }
            if (block.size() >= (1 << 20)) {
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
                block.clear();
            }
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    std::ofstream(dir + "/gtvo.rec", std::ios::binary)
        .write(reinterpret_cast<const char*>(idx.data()), static_cast<std::streamsize>(idx.size()));
}

// gnuplot's whole run: the same samples as lines into a 1200 x 800 PNG.
double benchGnuplot(const std::string& dir, const BenchSet& set) {
    std::string script = "set terminal png size 1200,800\nset output '" + dir + "/gnuplot.png'\nplot ";
    for (int p = 0; p < set.plots; ++p)
        script += std::string(p ? ", " : "") + "'" + dir + "/b" + std::to_string(p) +
                  ".dat' binary format='" + (set.isFloat ? "%float32" : "%int16") +
                  "' using 0:1 with lines notitle";
    script += "\n";
    std::ofstream(dir + "/plot.gp") << script;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("gnuplot", "gnuplot", (dir + "/plot.gp").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double t = benchSince(t0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return t;
}

// Reload and first paint of a new window; full-data drawing when asked.
double benchViewer(const std::string& dir, bool fullData, PlotWindow** keep) {
    auto* w = new PlotWindow;
    w->model.workDir = dir;
    w->exitOnFatal = false;
    const auto t0 = std::chrono::steady_clock::now();
    w->createMain({0, 0, 1200, 800});
    w->model.fullData = fullData;
    w->show(plat::SwShow);
    w->reload(true, true);
    for (int i = 0; i < w->model.current.count; ++i)
        w->model.setPlotEnabled(w->model.current.firstSlot + i, true);
    w->invalidate(true);
    w->updateWindow();
    const double t = benchSince(t0);
    if (keep != nullptr)
        *keep = w;
    else
        delete w;
    return t;
}

// Plots of the set that the last paint drew (pixels computed for them).
int benchPlotsDrawn(const PlotWindow& w) {
    int drawn = 0;
    for (int i = 0; i < w.model.current.count; ++i) {
        const PlotObj* p = w.model.plots[static_cast<size_t>(w.model.current.firstSlot + i)].get();
        drawn += p != nullptr && p->points > 0 ? 1 : 0;
    }
    return drawn;
}

// A zoom to the middle half of the record and its redraw; the best of five.
double benchZoom(PlotWindow& w) {
    double best = 1e30;
    const int32_t n = w.model.current.samplesPerPlot;
    for (int i = 0; i < 5; ++i) {
        w.model.cursors[0] = {true, n / 4 + i};
        w.model.cursors[1] = {true, 3 * (n / 4)};
        const auto t0 = std::chrono::steady_clock::now();
        w.command(PlotCmdZoom);
        w.invalidate(true);
        w.updateWindow();
        best = std::min(best, benchSince(t0));
        w.command(PlotCmdUndoZoom);
        w.updateWindow();
    }
    return best;
}

// One set: the viewer (cache and full-data drawing) and gnuplot; prints the
// row and the set's goals. False when gnuplot, the reference, did not run.
bool benchSet(const std::string& dir, const BenchSet& set, BenchVerdict& verdict) {
    benchWriteSet(dir, set);
    // Once before timing, so that every run reads the files from the cache.
    benchViewer(dir, false, nullptr);
    PlotWindow* cacheWindow = nullptr;
    PlotWindow* fullWindow = nullptr;
    const double cache = benchViewer(dir, false, &cacheWindow);
    const double full = benchViewer(dir, true, &fullWindow);
    const int drawn = std::min(benchPlotsDrawn(*cacheWindow), benchPlotsDrawn(*fullWindow));
    const double gnuplot = benchGnuplot(dir, set);
    const double zoomCache = benchZoom(*cacheWindow), zoomFull = benchZoom(*fullWindow);
    delete cacheWindow;
    delete fullWindow;
    if (gnuplot < 0) {
        std::printf("%-18s %10.3f %10.3f %10s\n", set.name, cache, full, "(gnuplot failed)");
        return false;
    }
    std::printf("%-18s %10.3f %10.3f %10.3f %8.3f %8.3f %6.1f/%.1f %d/%d\n", set.name, cache, full, gnuplot,
                cache / gnuplot, full / gnuplot, zoomCache * 1000, zoomFull * 1000, drawn, set.plots);
    verdict.check(drawn == set.plots, "%s: every plot drawn (%d of %d)", set.name, drawn, set.plots);
    verdict.check(cache / gnuplot <= 0.25 && full / gnuplot <= 0.25,
                  "%s: load and first paint at most 0.25 x gnuplot (cache %.3f, full %.3f)", set.name,
                  cache / gnuplot, full / gnuplot);
    verdict.check(zoomCache < 0.05 && zoomFull < 0.05,
                  "%s: zoom redraw under 50 ms (cache %.1f, full %.1f ms)", set.name, zoomCache * 1000,
                  zoomFull * 1000);
    return true;
}

} // namespace

int main() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string dir =
        std::filesystem::temp_directory_path().string() + "/grafvue_bench_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    ::setenv("XNR_SAV", dir.c_str(), 1);
    ::setenv("KESTRA_MACHINE_SETTINGS", (dir + "/machine.ini").c_str(), 1);
    plat::ensureGuiApp();
    const BenchSet sets[] = {{"1 x 10^7 int16", 1, 10000000, false}, {"4 x 2.5*10^6 f32", 4, 2500000, true}};
    std::printf("%-18s %10s %10s %10s %8s %8s %12s %s\n", "set", "cache(s)", "full(s)", "gnuplot(s)", "ratio",
                "ratio", "zoom (ms)", "drawn");
    std::printf("%-18s %10s %10s %10s %8s %8s %12s\n", "", "", "", "", "cache", "full", "cache/full");
    BenchVerdict verdict;
    bool measured = true;
    for (const BenchSet& set : sets)
        measured = benchSet(dir, set, verdict) && measured;
    std::filesystem::remove_all(dir);
    return measured ? verdict.exitCode() : 1;
}
