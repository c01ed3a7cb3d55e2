#pragma once
// Compiles small diagrams of library blocks and compares the generated
// header and code with golden files in tests/algo/golden/ (CR LF kept as
// written; KESTRA_UPDATE_GOLDEN=1 rewrites them). Every golden also passes
// the lints of generated assembly: two instructions in each delay slot pair,
// labels defined once, every dm() operand declared or known, CR LF only.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compile_test_support.h"

namespace blocklib {

using namespace algotest;

// A library block named by `label`: output and parameter names formed from
// the label and the type row's fixed suffixes ("#" the label alone).
inline VOBJEL* addLib(Diagram& d, int type, int32_t x, int32_t y, const std::string& label) {
    std::unique_ptr<VOBJEL> e = createElement(type, &d, x, y);
    e->setLabel(label);
    const BlockType& row = blockType(type);
    for (int k = 0; k < e->outputCount; ++k) {
        const std::string suffix =
            row.outSuffix[static_cast<size_t>(k)] ? row.outSuffix[static_cast<size_t>(k)] : "";
        e->setOutputName(k, suffix == "#" ? label : label + suffix);
    }
    for (int k = 0; k < row.parCount; ++k) {
        std::string suffix =
            row.parSuffix[static_cast<size_t>(k)] ? row.parSuffix[static_cast<size_t>(k)] : "";
        if (suffix.empty()) suffix = std::string("_") + row.parName[static_cast<size_t>(k)];
        e->setParamName(k, suffix == "#" ? label : label + suffix);
    }
    VOBJEL* raw = e.get();
    d.append(e);
    return raw;
}

struct LibCompile {
    int rc = 0;
    std::string h, s;
    std::vector<std::string> messages;
};

inline LibCompile libCompile(CompileBench& b) {
    settle(b.d);
    LibCompile out;
    out.rc = compile(b.cs, b.d, CompileFull, true, true, true);
    out.h = readText(b.slaveDir() + "ax1_alg.h");
    out.s = readText(b.slaveDir() + "ax1_alg.s");
    out.messages = b.sink.texts();
    return out;
}

inline std::vector<std::string> libLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// A line diff good enough to read a golden mismatch: the first differing
// line and a few around it.
inline std::string libDiff(const std::string& want, const std::string& got) {
    const std::vector<std::string> a = libLines(want), b = libLines(got);
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    std::string out = "first difference at line " + std::to_string(i + 1) + "\n";
    for (size_t k = i; k < i + 6; ++k) {
        if (k < a.size()) out += "- " + a[k] + "\n";
        if (k < b.size()) out += "+ " + b[k] + "\n";
    }
    return out;
}

inline void expectGolden(const std::string& name, const std::string& text) {
    const std::string path = std::string(KESTRA_ALGO_GOLDEN_DIR) + "/" + name;
    const char* update = std::getenv("KESTRA_UPDATE_GOLDEN");
    if (update != nullptr && update[0] == '1') {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << "missing golden " << path;
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_TRUE(want.str() == text) << name << ": " << libDiff(want.str(), text);
}

// ---- lints ---------------------------------------------------------------------------------------------
inline std::string libStripComments(const std::string& line) {
    const size_t c = line.find("//");
    return c == std::string::npos ? line : line.substr(0, c);
}

inline bool libIsName(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.';
}

// The label a line defines ("name:" at its start), or empty.
inline std::string libLabelOf(const std::string& code) {
    size_t i = 0;
    while (i < code.size() && code[i] == ' ')
        ++i;
    const size_t start = i;
    while (i < code.size() && libIsName(code[i]))
        ++i;
    if (i == start || i >= code.size() || code[i] != ':') return {};
    return code.substr(start, i - start);
}

inline bool libIsJump(const std::string& instr) {
    return instr.find("call ") != std::string::npos || instr.find("jump ") != std::string::npos ||
           instr.find("rts") != std::string::npos;
}

// Names the header declares: the second argument of its declaration macros.
inline std::set<std::string> libDeclared(const std::string& h) {
    std::set<std::string> names;
    for (const std::string& line : libLines(h)) {
        const size_t comma = line.find(',');
        if (line.compare(0, 4, "init") != 0 && line.compare(0, 3, "def") != 0) continue;
        if (comma == std::string::npos) continue;
        size_t end = comma + 1;
        while (end < line.size() && libIsName(line[end]))
            ++end;
        names.insert(line.substr(comma + 1, end - comma - 1));
    }
    return names;
}

inline void lintGenerated(const std::string& h, const std::string& s, const std::set<std::string>& known) {
    for (const std::string* text : {&h, &s})
        for (size_t i = 0; i < text->size(); ++i)
            if ((*text)[i] == '\n') {
                ASSERT_TRUE(i > 0 && (*text)[i - 1] == '\r') << "bare LF at " << i;
            } else if ((*text)[i] == '\r') {
                ASSERT_TRUE(i + 1 < text->size() && (*text)[i + 1] == '\n') << "bare CR at " << i;
            }
    // The code as a stream of instructions (";" ends one; "," joins parts) and labels.
    struct Item {
        std::string text;
        bool label;
    };
    std::vector<Item> items;
    std::map<std::string, int> labels;
    for (const std::string& raw : libLines(s)) {
        std::string code = libStripComments(raw);
        if (!code.empty() && code.back() == '\r') code.pop_back();
        if (code.compare(0, 1, "#") == 0 || code.compare(0, 7, ".global") == 0) continue;
        const std::string label = libLabelOf(code);
        if (!label.empty()) {
            ++labels[label];
            items.push_back({label, true});
            code = code.substr(code.find(':') + 1);
        }
        std::string part;
        for (char c : code) {
            if (c == ';') {
                items.push_back({part, false});
                part.clear();
            } else {
                part += c;
            }
        }
        // A macro line without its own terminator counts as one instruction.
        if (part.find_first_not_of(' ') != std::string::npos) items.push_back({part, false});
    }
    for (const auto& [name, count] : labels)
        EXPECT_EQ(count, 1) << "label " << name;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        if (it.label ||
            (it.text.find("(DB)") == std::string::npos && it.text.find("(Db)") == std::string::npos))
            continue;
        SCOPED_TRACE("delayed: " + it.text);
        // The only label allowed between the slots is a C call's return point.
        size_t slots = 0;
        for (size_t k = i + 1; slots < 2; ++k) {
            ASSERT_LT(k, items.size());
            if (items[k].label && items[k].text.find("ccallret") != std::string::npos) continue;
            ++slots;
            EXPECT_FALSE(items[k].label) << "label in a delay slot";
            EXPECT_FALSE(libIsJump(items[k].text)) << items[k].text;
            EXPECT_NE(items[k].text.find_first_not_of(' '), std::string::npos) << "empty delay slot";
        }
    }
    // dm(name...) operands.
    const std::set<std::string> declared = libDeclared(h);
    for (size_t p = 0; (p = s.find("dm(", p)) != std::string::npos; p += 3) {
        size_t i = p + 3;
        if (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) != 0 || s[i] == '-')) continue;
        size_t end = i;
        while (end < s.size() && libIsName(s[end]))
            ++end;
        const std::string name = s.substr(i, end - i);
        EXPECT_FALSE(name.empty()) << "dm() without a name at " << p;
        if (name.empty()) continue;
        const bool ok = declared.count(name) != 0 || known.count(name) != 0 || name == "status";
        EXPECT_TRUE(ok) << "undeclared dm(" << name << ")";
    }
}

// The fixture's controller variables and the run-time library's names.
inline std::set<std::string> libKnownNames(const algofix::SlaveOptions& o) {
    std::set<std::string> known{"cnst_dt", "cnst_sr", "cnst_2pi_sr", "tcount", "cstack", "CSTKSIZE"};
    for (const std::string& line : algofix::slaveVariables(o)) {
        size_t end = 0;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t')
            ++end;
        known.insert(line.substr(0, end));
    }
    return known;
}

// One case of a golden table: the slave's options, the scaling option and the diagram.
struct LibCase {
    std::string golden;
    algofix::SlaveOptions slave;
    bool scale = true;
    std::function<void(Diagram&)> build;
    int rc = 0;
};

inline LibCompile runLibCase(const LibCase& c) {
    CompileBench b(c.slave);
    b.d.scaleIntegrals = c.scale ? 1 : 0;
    c.build(b.d);
    LibCompile o = libCompile(b);
    EXPECT_EQ(o.rc, c.rc) << testing::PrintToString(o.messages);
    if (c.rc == 0) {
        expectGolden(c.golden, "// ---- header\r\n" + o.h + "// ---- code\r\n" + o.s);
        lintGenerated(o.h, o.s, libKnownNames(c.slave));
    }
    return o;
}

inline void runLibCases(const std::vector<LibCase>& cases) {
    for (const LibCase& c : cases) {
        SCOPED_TRACE(c.golden);
        runLibCase(c);
    }
}

inline algofix::SlaveOptions libSlave(bool cnstDt, bool cnst2PiSr, bool d32, int coreType) {
    algofix::SlaveOptions o;
    o.cnstDt = cnstDt;
    o.cnst2PiSr = cnst2PiSr;
    o.d32 = d32;
    o.coreType = coreType;
    return o;
}

} // namespace blocklib
