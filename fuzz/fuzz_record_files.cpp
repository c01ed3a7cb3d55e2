// The recorder's readers from arbitrary bytes. The first byte picks one: 0 a
// record index "gtvo.rec" read and packed into a bundle, 1 a bundle (*.gpp)
// unpacked, 2 a record window's settings ("rec_win%ld.sav", "*.rcw"), 3 the
// record table's "rectab.sav", 4 a FIFO answer stored into a small circular
// and a linear buffer, 5 a condition line.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/rec_index.h"
#include "scope/core/record_conditions.h"
#include "scope/core/record_layout.h"
#include "scope/core/record_settings.h"

namespace {

// Answers at once and shows nothing, so a reader that asks a question cannot stall the run:
// message boxes get IdOk, and both dialogs report false.
class RecFuzzPrompt : public plat::UserPrompt {
  public:
    int messageBox(const std::string&, const std::string&, unsigned) override { return plat::IdOk; }
    void beep() override {}
    bool fileDialog(const plat::FileDialogRequest&, std::string&) override { return false; }
    bool printDialog(plat::PrintRequest&) override { return false; }
};

// Fixed answers stand in for a database, so a condition line can reach both the found and the
// not-found paths: "run" is state 0, and other state names give -1.
class RecFuzzLookup : public RecNameLookup {
  public:
    int findState(const std::string& name, int) const override { return name == "run" ? 0 : -1; }
    bool findVariable(std::string& name, int, int& kind, uint32_t& address) const override {
        // Names of one to eight characters resolve, all to the same kind and address. On refusal
        // the two outputs are left as they were.
        if (name.empty() || name.size() > 8) return false;
        kind = 3;
        address = 0x100;
        return true;
    }
};

// With size 0 the write is skipped, but the file has already been created, so an empty input still
// gives the reader a file to open.
void recFuzzWrite(const std::string& path, const uint8_t* data, size_t size) {
    plat::RawFile f = plat::RawFile::createWrite(path);
    if (f.valid() && (size == 0 || f.write(data, size))) f.close();
}

} // namespace

KESTRA_FUZZ_TARGET(fuzz_record_files) {
    static RecFuzzPrompt prompt;
    // A static initializer runs once, on the first input. The prompt is static too, so the pointer
    // handed over stays valid for later inputs.
    static bool installed = (plat::setUserPrompt(&prompt), true);
    (void)installed;
    if (size < 1) return 0;
    const uint8_t* body = data + 1;
    const size_t n = size - 1;
    // The remainder gives every byte value a reader: 7 picks the same one as 1.
    switch (data[0] % 6) {
    case 0:
    case 1: {
        char tmpl[] = "/tmp/fuzz-record-files-XXXXXX";
        // mkdtemp replaces the X's in place, so tmpl must be a writable array and dir is copied
        // from it only afterwards.
        if (::mkdtemp(tmpl) == nullptr) return 0;
        const std::string dir = tmpl;
        if (data[0] % 6 == 0) {
            recFuzzWrite(dir + "/" + RecIndexName, body, n);
            RecHeader h;
            std::vector<RecPlot> plots;
            time_t t = 0;
            // Each data file the index names gets the input's bytes as well, so that packing has
            // files to read.
            if (loadRecIndex(dir + "/" + RecIndexName, h, plots, t) > 0)
                for (const RecPlot& p : plots)
                    recFuzzWrite(dir + "/" + p.dataFile, body, n);
            (void)writePackedRecord("out.gpp", dir);
        } else {
            recFuzzWrite(dir + "/in.gpp", body, n);
            BundleUnpackLimits limits; // a small limit; no question is asked
            limits.limitBytes = int64_t{1} << 20;
            (void)unpackBundle(dir + "/in.gpp", dir, limits);
        }
        std::error_code ec;
        // The error_code overload reports a failed removal in ec instead of throwing, which would
        // end the run.
        std::filesystem::remove_all(dir, ec);
        break;
    }
    case 2: {
        // The input itself may hold refused fields, so the check compares two decoded states, not
        // bytes, and wants invalidFields empty only after the second decode.
        const RecWinFile f = decodeRecWinFile(std::span(body, n));
        const auto again = encodeRecWinFile(f);
        const RecWinFile back = decodeRecWinFile(again);
        // What was taken is what the window writes: it reads back the same, nothing to name.
        if (back.settings.samples != f.settings.samples || back.names != f.names ||
            back.settings.stopLine != f.settings.stopLine || !back.invalidFields.empty())
            std::abort();
        break;
    }
    case 3: {
        const RecTabFile f = decodeRecTabFile(std::span(body, n));
        // With no tabs, current is not checked; with 8 tabs it must be 0 to 7.
        if (f.tabs < 0 || f.tabs > 8 || (f.tabs > 0 && (f.current < 0 || f.current >= f.tabs))) std::abort();
        break;
    }
    case 4: {
        RecFifoAnswer a;
        if (!decodeFifoAnswer(std::span(body, n), a)) break;
        RecSampleBuffer circular, linear;
        if (!circular.reset(7, 3, true) || !linear.reset(10, 2, false)) break;
        // Storing the same answer three times makes later stores start on partly filled buffers. A
        // store's result is ignored; what must hold is that stored never exceeds capacity.
        for (int i = 0; i < 3; ++i) {
            (void)circular.store(a.words);
            (void)linear.store(a.words);
        }
        if (circular.stored() > circular.capacity() || linear.stored() > linear.capacity()) std::abort();
        break;
    }
    default: {
        RecFuzzLookup lookup;
        RecCondition c;
        const std::string line(reinterpret_cast<const char*>(body), n);
        // Only a result of 0 means the condition was taken, so the slave range 0 to 31 is checked
        // only then.
        if (parseRecCondition(line, 2, lookup, c) == 0 && (c.slave < 0 || c.slave > 31)) std::abort();
        break;
    }
    }
    return 0;
}
