// The generated files of an axis for small diagrams, compared whole (CR LF,
// fixed clock), and the variable box and assignment cases.
#include <gtest/gtest.h>

#include "compile_test_support.h"

using namespace algotest;

namespace {

// Compiles with the runner double and returns the ".h", ".s" and module list.
struct GenOutput {
    int rc = 0;
    std::string h, s, modules;
};

// Settles the diagram first so that the connections are up to date, then compiles and reads the
// files back from the slave's directory. The files are read whatever the result, so a caller
// checks rc before it relies on the texts.
GenOutput genCompile(CompileBench& b) {
    settle(b.d);
    GenOutput out;
    out.rc = compile(b.cs, b.d, CompileFull, true, true, true);
    out.h = readText(b.slaveDir() + "ax1_alg.h");
    out.s = readText(b.slaveDir() + "ax1_alg.s");
    out.modules = readText(b.slaveDir() + "ax1_cmoduls.in1");
    return out;
}

} // namespace

// The number after _float is the variable's offset in its block: x gets 0 and y gets 1, which the
// assembly turns into dm(-32, i0) and dm(-31, i0). The key in the first line comes from the
// bench's fixed clock.
const char genVarAssignHeader[] = "init_var(d32_kestra,ax1_kes_ver,1700000000); // _int _ro\r\n"
                                  "//--- Variable box --- \r\n"
                                  "init_var(d32_kestra,ax1_x,2.500000); // _float 0\r\n"
                                  "//--- Assign --- \r\n"
                                  "init_bufl(d32_kestra,ax1_y,0.000000000); // _float 1\r\n";

// Frame shared by the expected assembly files. The pointer loads stand directly after the run
// flag, ahead of the code that uses them, and a blank line remains between the two parts even when
// both are empty.
std::string genAsm(const std::string& pointers, const std::string& code) {
    return "//asm code, created by QUORVX-kestra \r\n"
           "//schame_file: algo.sal\r\n"
           "\r\n"
           ".global ax1_alg;\r\n"
           "ax1_alg: // ----Start of ax1_ algorithm ----\r\n"
           "\r\n"
           " dm(ax1_alg_run) = m1; // set the run flag\r\n" +
           pointers + "\r\n" + code +
           "\r\n"
           "ax1_alg.end: rts; // ----End of ax1_ algorithm ----\r\n"
           "\r\n"
           "\r\n"
           ".global ax1_set_en;\r\n"
           "ax1_set_en: // ******** called when axis set to enable *************\r\n"
           "\r\n"
           "ax1_set_en.end: rts; // ******** End of ax1_ set enable ********\r\n";
}

TEST(GeneratedFiles, GoldenFilesOfSmallDiagrams) {
    {
        SCOPED_TRACE("variable -> assignment -> variable");
        CompileBench b;
        VVAR* x = addVar(b.d, TypeVar, 10, 10, "x", KindAxis, 2.5f);
        VVAR* a = addVar(b.d, TypeAssign, 200, 10, "y");
        wire(b.d, x, 0, a, 0);
        // Shares its name with the assignment. The header lists y once, with the assignment's
        // zero, and the 1.0 of this box does not appear.
        addVar(b.d, TypeVar, 400, 10, "y", KindAxis, 1.0f);
        const GenOutput o = genCompile(b);
        EXPECT_EQ(o.rc, 0) << testing::PrintToString(b.sink.texts());
        EXPECT_EQ(o.h, genVarAssignHeader);
        // The pointer is set 32 words past the first variable so that the short range of -32 to 31
        // covers offsets 0 to 63 of the block.
        EXPECT_EQ(o.s, genAsm(" i0 = ax1_x + 32; // pointer to 32 bit variables block\r\n",
                              "\r\n//======Assign, ax1_y = ax1_x ========\r\n"
                              " f0 = dm(-32, i0); // f0 = ax1_x\r\n"
                              " dm(-31, i0) = f0; // ax1_y = f0\r\n"));
        // Neither boxes nor assignments add an entry to the module list.
        EXPECT_EQ(o.modules, "");
        EXPECT_EQ(b.sink.texts(),
                  (std::vector<std::string>{"    -------------  Compilation axis  ax1_ -----------",
                                            "    Connection check\x14", "    variables list check\x14",
                                            "    Create: " + b.slaveDir() + "ax1_alg.h\x14",
                                            "    Create: " + b.slaveDir() + "ax1_alg.s\x14",
                                            "ax1_: Compilation ended succesfully"}));
        // The key copies are what was saved.
        EXPECT_EQ(b.cs.headerKey.str(), o.h);
        EXPECT_EQ(b.cs.asmKey.str(), o.s);
        long key = 0;
        // The key read back from the saved header text must equal the clock value written into it.
        EXPECT_EQ(b.cs.headerKey.findKeyValue("ax1_kes_ver", key), 1);
        EXPECT_EQ(key, 1700000000L);
    }
    {
        SCOPED_TRACE("empty diagram");
        CompileBench b;
        const GenOutput o = genCompile(b);
        EXPECT_EQ(o.rc, 0);
        // Even without elements the header carries the key line, and the assembly file holds both
        // routines with empty bodies.
        EXPECT_EQ(o.h, "init_var(d32_kestra,ax1_kes_ver,1700000000); // _int _ro\r\n");
        EXPECT_EQ(o.s, genAsm("", ""));
    }
    {
        SCOPED_TRACE("slave without d32_kestra, key after 2038");
        algofix::SlaveOptions noD32;
        noD32.d32 = false;
        CompileBench b(noD32);
        // The low half is 0x80000000, which as a signed 32-bit number is -2147483648, the key
        // expected in the header.
        b.clock.t = 0x100000000LL + 0x80000000LL; // the low 32 bits read as a negative number
        addVar(b.d, TypeVar, 10, 10, "x", KindAxis, 1.0f);
        const GenOutput o = genCompile(b);
        // Without the 32-bit block, the key and the variable both move to d40_kestra, and the
        // pointer load changes from i0 to i2.
        EXPECT_EQ(o.h, "init_var(d40_kestra,ax1_kes_ver,-2147483648); // _int _ro\r\n"
                       "//--- Variable box --- \r\n"
                       "init_var(d40_kestra,ax1_x,1.000000); // _float 0\r\n");
        // Nothing reads i2, so the peephole pass comments its load out.
        EXPECT_EQ(o.s, genAsm("//i2= ax1_x + 32; // pointer to 40 bit variables block\r\n", ""));
    }
}

TEST(GeneratedFiles, DeclarationsOrderAndIncludeGuard) {
    CompileBench b;
    // A filter (variable-layout byte 1) to the right of a plain block is still declared first.
    VOBJEL* src = addNamed(b.d, TypeRect, 10, 10, 0, 1, {"o"}, {});
    VOBJEL* lpf = addNamed(b.d, 15, 300, 10, 1, 1, {"lp_out"}, {"lp_fr", "lp_s1"});
    wire(b.d, src, 0, lpf, 0);
    VOBJEL* lut1 = addNamed(b.d, TypeLut1, 300, 100, 1, 1, {"t1"}, {"t1s", "t1d", "t1y"});
    // A second table block of the same type: both need the same include, and the guard must still
    // appear once.
    VOBJEL* lut2 = addNamed(b.d, TypeLut1, 300, 200, 1, 1, {"t2"}, {"t2s", "t2d", "t2y"});
    wire(b.d, src, 0, lut1, 0);
    wire(b.d, src, 0, lut2, 0);
    const GenOutput o = genCompile(b);
    ASSERT_EQ(o.rc, 0) << testing::PrintToString(b.sink.texts());
    size_t guards = 0;
    // Stepping p by one after a match moves the next search past it; otherwise the loop would find
    // the same place forever.
    for (size_t p = 0; (p = o.h.find("#ifndef INCLUT1D\r\n", p)) != std::string::npos; ++p)
        ++guards;
    EXPECT_EQ(guards, 1u);
    // The comma after ax1_o keeps the search from matching a longer name that begins the same way.
    const size_t filter = o.h.find("ax1_lp_fr"), rect = o.h.find("ax1_o,");
    EXPECT_LT(filter, rect);
    EXPECT_NE(o.h.find("init_bufl(d32_kestra,ax1_lp_fr,0.000000000); // _float 0\r\n"), std::string::npos);
}

TEST(GeneratedFiles, VariableBoxAndAssignment) {
    CompileBench b;
    VOBJEL* src = addNamed(b.d, TypeRect, 10, 10, 0, 1, {"o"}, {});
    VVAR* shown = addVar(b.d, TypeVar, 200, 10, "zz");
    VVAR* fedByBox = addVar(b.d, TypeVar, 500, 10, "kept");
    VVAR* general = addVar(b.d, TypeVar, 10, 300, "g", KindGeneral);
    VVAR* assign = addVar(b.d, TypeAssign, 200, 200, "c_int", KindGeneral);
    wire(b.d, src, 0, shown, 0);
    wire(b.d, shown, 0, fedByBox, 0);
    wire(b.d, src, 0, assign, 0);
    settle(b.d);
    // A box fed by a block output shows it and declares nothing of its own.
    EXPECT_EQ(shown->driven, 1);
    // The stored name is taken over from the feeding block without a prefix; GetOutputName adds
    // the axis prefix.
    EXPECT_EQ(shown->outputName(0), "o");
    EXPECT_EQ(shown->GetOutputName(0), "ax1_o");
    EXPECT_EQ(shown->fillColour, DrivenVarColour);
    // A box fed by another box keeps its own name.
    EXPECT_EQ(fedByBox->driven, 0);
    EXPECT_EQ(fedByBox->GetOutputName(0), "ax1_kept");
    EXPECT_EQ(fedByBox->fillColour, AxisVarColour);
    EXPECT_EQ(general->GetOutputName(0), "g");
    EXPECT_EQ(general->fillColour, GeneralVarColour);
    // Writing the field directly is enough to change the full name, since GetOutputName looks at
    // the kind when called. It is put back before compiling, because the rest of the test expects
    // a general variable.
    general->kind = KindAxis;
    EXPECT_EQ(general->GetOutputName(0), "ax1_g");
    general->kind = KindGeneral;

    const GenOutput o = genCompile(b);
    ASSERT_EQ(o.rc, 0) << testing::PrintToString(b.sink.texts());
    // The section of the variable boxes must not open with ax1_o, which the next check finds in
    // the section of its own block.
    EXPECT_EQ(o.h.find("//--- Variable box --- \r\ninit_var(d32_kestra,ax1_o"), std::string::npos);
    EXPECT_NE(o.h.find("//--- Rect --- \r\ninit_var(d32_kestra,ax1_o,0.000000); // _float 0\r\n"),
              std::string::npos);
    // An assignment to an integer controller variable goes through r0 with a conversion.
    EXPECT_NE(o.s.find("//======Assign, c_int = ax1_o ========\r\n"
                       " r0 = dm(-32, i0); // r0 = ax1_o\r\n"
                       " r0 = fix f0;\r\n"
                       " dm(c_int) = r0;\r\n"),
              std::string::npos)
        << o.s;

    // A 20-character name is cut to 15 at the next reconnect pass.
    b.d.pool().setName(fedByBox->slot, "abcdefghijklmnopqrst");
    // Reads the 20-character name from the pool and writes the shortened one back, so the box and
    // the pool agree again.
    fedByBox->SyncFromControls();
    EXPECT_EQ(fedByBox->outputName(0), "abcdefghijklmno");
    EXPECT_EQ(b.d.pool().name(fedByBox->slot), "abcdefghijklmno");
}

TEST(GeneratedFiles, NameCharactersOfDeclarations) {
    struct Case {
        const char* name;
        uint32_t kind;
        const char* error; // empty: declared or skipped without error
    };
    // The dot passes in an axis name. A bracket fails there, because the name has to be declared
    // in the header, but is accepted in a general variable, which is not declared.
    const Case cases[] = {
        {"a.b_c", KindAxis, ""},
        {"pos_ref[3]", KindGeneral, ""}, // a general variable: never declared here
        {"x[1]", KindAxis, "Parameter 'ax1_x[1]': character '[' not allowed here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompileBench b;
        VOBJEL* src = addNamed(b.d, TypeRect, 10, 10, 0, 1, {"o"}, {});
        VVAR* a = addVar(b.d, TypeAssign, 200, 10, c.name, c.kind);
        wire(b.d, src, 0, a, 0);
        const GenOutput o = genCompile(b);
        if (*c.error == 0) {
            EXPECT_EQ(o.rc, 0) << testing::PrintToString(b.sink.texts());
            // Compares two conditions: the name stands in the header exactly when the variable
            // belongs to the axis.
            EXPECT_EQ(o.h.find(c.name) != std::string::npos, c.kind == KindAxis) << o.h;
            continue;
        }
        EXPECT_EQ(o.rc, 1);
        // Guards the index below, which would wrap around with fewer than two lines.
        ASSERT_GE(b.sink.lines.size(), 2u);
        // The error is the last line but one, as one more line follows it when the compilation
        // ends.
        EXPECT_EQ(b.sink.lines[b.sink.lines.size() - 2].pieces,
                  (std::vector<std::string>{"ERROR! Assign: ", c.error}));
    }
}

TEST(GeneratedFiles, KindMenuOfAVariableBox) {
    CompileBench b;
    VOBJEL* src = addNamed(b.d, TypeRect, 10, 10, 0, 1, {"o"}, {});
    VVAR* shown = addVar(b.d, TypeVar, 200, 10, "zz");
    VVAR* loose = addVar(b.d, TypeVar, 200, 200, "g", KindGeneral);
    wire(b.d, src, 0, shown, 0);
    settle(b.d);
    struct Case {
        VVAR* box;
        int editMode;
        bool greyed;
        bool generalChecked;
    };
    // The choice is greyed in run mode, and also in edit mode for a box driven by a block, whose
    // name comes from that block. Greying does not touch the check mark: the general box stays
    // checked in both modes.
    const Case cases[] = {{loose, 1, false, true}, {loose, 0, true, true}, {shown, 1, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box->GetOutputName(0) + " edit " + std::to_string(c.editMode));
        b.d.editMode = c.editMode;
        MenuRows menu;
        c.box->AddMenuItems(menu);
        ASSERT_EQ(menu.size(), 3u);
        EXPECT_EQ(menu[1].text, "General variable");
        EXPECT_EQ(menu[1].id, CmdGeneralVariable);
        EXPECT_EQ(menu[2].text, "Axis variable");
        EXPECT_EQ(menu[1].greyed, c.greyed);
        EXPECT_EQ(menu[1].checked, c.generalChecked);
        EXPECT_EQ(menu[2].checked, !c.generalChecked);
    }
    // Set explicitly so that the kind change does not depend on which row of the table ran last.
    b.d.editMode = 1;
    // Unlike a direct write to the field, setKind also carries the change to the pool and the fill
    // colour, as the checks below show.
    loose->setKind(KindAxis);
    EXPECT_EQ(loose->GetOutputName(0), "ax1_g");
    EXPECT_EQ(b.d.pool().kind(loose->slot), static_cast<int>(KindAxis));
    EXPECT_EQ(loose->fillColour, AxisVarColour);
}

TEST(GeneratedFiles, VariableBoxAssignmentAndCommentDrawTheirNames) {
    CompileBench b;
    VVAR* box = addVar(b.d, TypeVar, 100, 50, "speed");
    VVAR* assign = addVar(b.d, TypeAssign, 300, 50, "target");
    // Created on its own, so the test holds the comment through this pointer and must keep it
    // alive while the table refers to it.
    auto comment = createElement(TypeComment, &b.d, 10, 200);
    comment->setLabel("a long comment label"); // labels keep 9 characters
    settle(b.d);
    struct Case {
        VOBJEL* e;
        int mode;
        int orientation;
        std::string lastCall; // empty: no text drawn
    };
    // Mode 0 leaves the variable box without a final text, while the comment still draws its label
    // in that mode. The text positions follow from the element's place: the box at 100,50 writes
    // at 107,52 and the turned assignment at 300,50 writes at 317,52.
    const Case cases[] = {
        {box, 2, 0, "text 107,52 000000 EBE1FF 0 speed"},
        {box, 0, 0, ""},
        {assign, 3, 2, "text 317,52 000000 EBE1FF 0 target"},
        {comment.get(), 0, 0, "text 50,218 000000 FFFFFF 30 a long co"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.e->type) + " mode " + std::to_string(c.mode));
        c.e->displayMode = c.mode;
        c.e->orientation = c.orientation;
        // A fresh canvas for each row, so the last call belongs to this element.
        RecordingCanvas dc;
        c.e->DrawBody(dc, false);
        ASSERT_FALSE(dc.calls.empty());
        // rfind with position 0 tests whether the call begins with "text". Any other last call is
        // compared as an empty string, which stands for a row without text.
        const bool drewText = dc.calls.back().rfind("text", 0) == 0;
        EXPECT_EQ(drewText ? dc.calls.back() : std::string(), c.lastCall);
    }
}
