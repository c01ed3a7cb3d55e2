// The plot viewer's files from arbitrary bytes. The first byte picks the
// reader: 0 a graph bundle (*.gpp) unpacked into a private directory, 1 a
// single plot file (*.gp1) opened and loaded, 2 a record index "gtvo.rec"
// whose data files all hold the input's bytes, loaded plot by plot, 3 the
// window's settings "kgraph.sav", 4 a bit-expansion description "expbit.txt"
// applied to a plot of the input's bytes, 5 the viewer's command line. Every
// loaded plot has its values
// read and formatted across its whole range.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "fuzz/silent_prompt.h"
#include "grafvue/core/plot_object.h"
#include "grafvue/core/plot_set_files.h"
#include "grafvue/core/single_plot_file.h"
#include "grafvue/core/viewer_command_line.h"
#include "platform/sys/raw_file.h"
#include "scope/core/rec_index.h"

namespace {

void writeBytes(const std::string& path, const uint8_t* data, size_t size) {
    plat::RawFile f = plat::RawFile::createWrite(path);
    if (f.valid() && (size == 0 || f.write(data, size))) f.close();
}

void touchValues(PlotObj& p) {
    for (int format : {PlotHex, PlotDecimal, PlotFloat}) {
        p.format = format;
        for (int64_t i = -1; i <= p.count; i += 1 + p.count / 8)
            (void)p.formatValue(i);
    }
}

} // namespace

KESTRA_FUZZ_TARGET(fuzz_plot_files) {
    static kestra_fuzz::SilentPrompt prompt;
    static bool installed = (plat::setUserPrompt(&prompt), true);
    (void)installed;
    if (size < 1) return 0;
    char tmpl[] = "/tmp/fuzz-plot-files-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 0;
    const std::string dir = tmpl;
    const uint8_t* body = data + 1;
    const size_t bodySize = size - 1;

    switch (data[0] % 6) {
    case 5: {
        const ViewerCommandLine cl =
            parseViewerCommandLine(std::string(reinterpret_cast<const char*>(body), bodySize));
        if (cl.viewCount != -1 && (cl.viewCount < 1 || cl.viewCount > 8)) std::abort();
        break;
    }
    case 3: {
        const GraphSettings s = parseGraphSettings(body, bodySize);
        if (s.viewCount < 1 || s.viewCount > GraphMaxViews) std::abort();
        for (int32_t v : s.homeView)
            if (v < 1 || v > GraphMaxViews) std::abort();
        for (int32_t v : s.drawnView)
            if (v < 0 || v > GraphMaxViews) std::abort();
        if (s.selectedView < 0 || s.selectedView > GraphMaxViews ||
            (s.stepDrawing != 0 && s.stepDrawing != 1))
            std::abort();
        break;
    }
    case 4: {
        const ExpandPlan plan = parseExpandBits(std::string(reinterpret_cast<const char*>(body), bodySize));
        PlotObj src;
        src.bytesPerSample = 2;
        if (src.allocate(static_cast<int64_t>(bodySize & ~size_t{1}))) {
            std::copy(body, body + src.samples.size(), src.samples.begin());
            src.count = static_cast<int32_t>(bodySize / 2);
            src.valid = 1;
            for (size_t k = 0; k < plan.bits.size(); ++k) {
                PlotObj bits = makeBitPlot(src, static_cast<int>(k), plan.bits[k]);
                touchValues(bits);
            }
        }
        (void)findExpandPlot({plan.plotWord, "a:" + plan.plotWord}, plan.plotWord);
        break;
    }
    case 0: {
        writeBytes(dir + "/in.gpp", body, bodySize);
        std::filesystem::create_directory(dir + "/out");
        // Small limits reach the refusal and the question (answered by the
        // input's top bit) without writing much or showing anything.
        BundleUnpackLimits limits;
        limits.limitBytes = int64_t{1} << 20;
        limits.askAboveBytes = 4096;
        limits.confirm = [&](int64_t) { return (data[0] & 0x80) != 0; };
        (void)unpackBundle(dir + "/in.gpp", dir + "/out", limits);
        break;
    }
    case 1: {
        writeBytes(dir + "/in.gp1", body, bodySize);
        plat::RawFile f;
        SinglePlotHead head;
        if (openSinglePlotFile(dir + "/in.gp1", f, head)) {
            PlotObj p;
            if (p.loadFromDescriptor(head.plot, head.count, &f, "")) touchValues(p);
        }
        break;
    }
    default: {
        writeBytes(dir + "/gtvo.rec", body, bodySize);
        RecHeader header;
        std::vector<RecPlot> plots;
        time_t when = 0;
        if (loadRecIndex(dir + "/gtvo.rec", header, plots, when) > 0) {
            for (const RecPlot& rec : plots) {
                writeBytes(pathInDir(dir, rec.dataFile), body, bodySize);
                PlotObj p;
                if (p.loadFromDescriptor(rec, header.samplesPerPlot, nullptr, dir)) touchValues(p);
            }
        }
        break;
    }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
