#pragma once
// Compiles small KSL programs against the KSL fixture database: a program
// directory "prog" beside the database, the compiler run in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ksl_test_files.h"
#include "kslc/core/comfile.h"
#include "kslc/core/ksl_run.h"
#include "temp_dir.h"
#include "tests/fixtures/ksl_fixture.h"

namespace kslcomp {

using Words = std::vector<uint32_t>;

inline void writeText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Records the window lines and answers the questions from a script.
struct Host : KslRunHost {
    std::vector<std::string> lines;
    std::vector<std::string> questions;
    std::vector<std::string> captions;
    std::vector<bool> answers;
    void line(const std::string& text, uint32_t colour) override {
        lines.push_back(text + (colour == KslColourRed ? " [red]" : ""));
    }
    void progress(const std::string&) override {}
    bool ask(const std::string& text, const std::string& caption) override {
        questions.push_back(text);
        captions.push_back(caption);
        const bool a = answers.empty() ? false : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        return a;
    }
    void inform(const std::string& text, const std::string& caption) override {
        questions.push_back(text);
        captions.push_back(caption);
    }
    bool saw(const std::string& text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// One compile of `source` as "prog/main.ksl" straight through COMFILE, so
// that its tables can be inspected.
// The fixture database of `version`, written and read once per test program.
inline const XnrDataBase& sharedDb(int version) {
    struct Entry {
        test::TempDir dir;
        std::unique_ptr<XnrDataBase> db;
    };
    static std::map<int, std::unique_ptr<Entry>> cache;
    auto& e = cache[version];
    if (!e) {
        e = std::make_unique<Entry>();
        e->db = std::make_unique<XnrDataBase>(kslfix::writeKslDb(e->dir.path(), version));
    }
    return *e->db;
}

struct Compile {
    test::TempDir dir;
    std::unique_ptr<COMFILE> c;
    std::string work;
    Compile(int version, int slave, const std::string& source, bool fromTmp = false) {
        const XnrDataBase& db = sharedDb(version);
        work = dir.path() + "/prog";
        std::filesystem::create_directories(work);
        writeText(work + "/main.ksl", source);
        c = std::make_unique<COMFILE>(work, "main.ksl");
        c->base = "prog";
        c->openLog(work + "/prog.log");
        int errors = 0;
        if (fromTmp) {
            writeText(work + "/" + KslPreprocessedFile, source);
            c->sourceFiles = {work + "/main.ksl"};
        } else {
            errors = c->preprocess();
        }
        c->errorCount += errors;
        c->loadSlave(db, slave);
        if (c->errorCount == 0) c->compileStatements();
    }
    Words words(int from = KslCodeStart) const {
        return Words(c->code.begin() + from, c->code.begin() + c->codeIndex);
    }
    std::string log() {
        c->closeLog();
        return kslReadFile(work + "/prog.log");
    }
};

// The words of statements as the image holds them for `version`: from
// version 12 the first word of each statement counts the words after it.
inline Words imageWords(int version, const std::vector<Words>& statements) {
    Words out;
    for (const auto& s : statements) {
        for (size_t k = 0; k < s.size(); ++k) {
            uint32_t w = s[k];
            if (k == 0 && version >= 12)
                w = (w & 0x0FFFFFFF) | (static_cast<uint32_t>(std::min<size_t>(s.size() - 1, 15)) << 28);
            out.push_back(w);
        }
    }
    return out;
}

// A jump word's offset field as the version masks it.
inline uint32_t jumpWord(int version, uint32_t opcode, int offset) {
    const uint32_t mask = version >= 9 ? 0xFFFFF : 0xFFFFFF;
    return opcode | ((static_cast<uint32_t>(offset) & mask) << 8);
}

} // namespace kslcomp
