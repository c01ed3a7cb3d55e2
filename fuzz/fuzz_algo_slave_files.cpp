// The slave files the algorithm compile reads: "defprf.h", the linker map,
// the object-list template with the axes' C-module lists, and a key file read
// back into a code buffer (the first byte picks which).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "algo/core/compiler.h"
#include "algo/core/diagram.h"
#include "comm/xnr_database.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/fuzz_temp_dir.h"
#include "platform/sys/raw_file.h"

namespace {

// A plain write: the input files need no durability, and the fuzzer wants speed.
void fuzzWrite(const std::string& path, const std::string& text) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

struct FuzzAxis : AxisContext {
    int slave() const override { return 0; }
    std::string axisPrefix() const override { return "ax1_"; }
    int rowCount() const override { return 2; }
    std::string rowText(int row) const override { return row == 0 ? "ax1_" : "ax2_"; }
    int currentRow() const override { return 0; }
    void setAllAxesFlag(int) override {}
    void switchToRow(int) override {}
};

struct FuzzSlave {
    explicit FuzzSlave(const std::string& dir) {
        root = dir + "/";
        plat::makeDirectories(root + "S");
        plat::writeFileAtomic(root + "system.xnr", "S 0\r\n");
        plat::writeFileAtomic(root + "S/S.vrs", "ax1_acc 00003000 04 00000001\r\n");
        plat::writeFileAtomic(root + "S/S.seg",
                              "pm_code 00000000  00010000\r\nd40_kestra 00009000  0000a000\r\n");
        db = new XnrDataBase(root);
        cs.db = db;
        cs.axis = &axis;
    }
    std::string root;
    XnrDataBase* db = nullptr;
    FuzzAxis axis;
    CompileState cs;
    Diagram d;
};

} // namespace

KESTRA_FUZZ_TARGET(fuzz_algo_slave_files) {
    // The slave lives to the end (its database is never freed); its directory
    // goes when the program ends.
    static const kestra_fuzz::TempDir tmp("algo");
    static FuzzSlave* slave = new FuzzSlave(tmp.path());
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string dir = slave->root + "S/";
    CompileState& cs = slave->cs;
    switch (data[0] & 3) {
    case 0:
        fuzzWrite(dir + "defprf.h", text);
        readDefprf(cs);
        break;
    case 1:
        fuzzWrite(dir + "S.map.xml", text);
        checkMapFile(cs, slave->d);
        break;
    case 2: {
        // The first half is the template, the rest the first axis's module list.
        const size_t half = text.size() / 2;
        fuzzWrite(dir + "S.in0", text.substr(0, half));
        fuzzWrite(dir + "ax1_cmoduls.in1", text.substr(half));
        cs.libraryDir = (data[0] & 4) != 0 ? "/lib" : "";
        std::string error;
        buildLinkList(cs, error);
        break;
    }
    default: {
        fuzzWrite(dir + "key.h", text);
        CodeTextBuf b;
        if (b.loadFile(dir + "key.h") == 0) {
            long v = 0;
            b.findKeyValue("ax1_kes_ver", v);
            b.dropUnusedIndexLoads();
            if (b.size() != static_cast<int32_t>(text.size())) __builtin_trap();
        }
    }
    }
    return 0;
}
