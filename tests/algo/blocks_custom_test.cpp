// The custom assembly and C blocks and the separator: their generated code,
// the placement of the delayed call, the C function's declaration check and
// the separator's refusal inside a sub-block.
#include "block_lib_support.h"

#include <cmath>

#include "tests/tools/standin_client.h"
#include "toolkit/program_start.h"

using namespace blocklib;

namespace {

// A custom block with `ins` inputs fed from boxes, `outs` outputs and `pars` parameters.
VCASTUM* customBlock(Diagram& d, int type, const std::string& label, const std::string& routine,
                     const std::vector<std::string>& ins, int outs, int pars = 0, int32_t y = 10) {
    // The counts are set first because the names and wires below address pins by index. The pins
    // are laid out before the first wire is drawn to them.
    auto* c = static_cast<VCASTUM*>(addLib(d, type, 300, y, label));
    c->SetPinCounts(static_cast<int>(ins.size()), outs);
    c->setOwnParamCount(pars);
    setFieldText(c->routineName, routine, 29);
    for (int k = 0; k < outs; ++k)
        c->setOutputName(k, label + "_o" + std::to_string(k));
    for (int k = 0; k < pars; ++k)
        c->setParamName(k, label + "_p" + std::to_string(k));
    c->LayoutPins();
    for (size_t k = 0; k < ins.size(); ++k) {
        // The prefix "c_" picks a general variable and any other name an axis variable. Axis
        // variables appear in the generated code with the axis prefix, so "a" is read as ax1_a.
        const bool controller = ins[k].compare(0, 2, "c_") == 0;
        wire(d,
             addVar(d, TypeVar, 10, y + 50 * static_cast<int32_t>(k), ins[k],
                    controller ? KindGeneral : KindAxis),
             0, c, static_cast<int>(k));
    }
    return c;
}

// Compiles with the C sources `files` (name, text) in the slave's directory.
LibCompile customCompile(const std::string& golden,
                         const std::vector<std::pair<std::string, std::string>>& files,
                         const std::function<void(Diagram&)>& build, int rc = 0) {
    const algofix::SlaveOptions slave = libSlave(true, false, true, 10);
    CompileBench b(slave);
    // The sources must be on disk before the compile reads them. Each stream is a temporary that
    // closes, and so flushes, at the end of its statement. Binary mode keeps the line ends as the
    // test wrote them.
    for (const auto& [name, text] : files)
        std::ofstream(b.slaveDir() + name, std::ios::binary) << text;
    build(b.d);
    LibCompile o = libCompile(b);
    // On a mismatch the compiler's messages are printed, since the return code alone does not tell
    // which block failed.
    EXPECT_EQ(o.rc, rc) << testing::PrintToString(o.messages);
    // Cases that expect a failure pass an empty golden name and rc 1; they get neither the
    // comparison nor the lint and check the messages themselves.
    if (rc == 0 && !golden.empty()) {
        // Header and code go into one golden file under two marker lines, so a change in either
        // shows in the same comparison.
        expectGolden(golden, "// ---- header\r\n" + o.h + "// ---- code\r\n" + o.s);
        lintGenerated(o.h, o.s, libKnownNames(slave));
    }
    return o;
}

bool customHasMessage(const LibCompile& o, const std::string& text) {
    for (const std::string& m : o.messages)
        if (m.find(text) != std::string::npos) return true;
    return false;
}

// The lines from the call to the end of the block's code.
std::vector<std::string> customAfterCall(const std::string& s, const std::string& call) {
    // Collects what stands behind the call up to the first empty line or comment line. The call
    // itself is not included, and a call that is never found gives an empty list, which the size
    // checks of the callers turn into a failure.
    std::vector<std::string> lines = libLines(s);
    std::vector<std::string> out;
    bool on = false;
    for (std::string& l : lines) {
        // The generated code ends its lines with CR LF. Dropping the CR lets the tests compare
        // with plain text.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.find(call) != std::string::npos) {
            on = true;
            continue;
        }
        if (on && (l.empty() || l.compare(0, 2, "//") == 0)) break;
        if (on) out.push_back(l);
    }
    return out;
}

} // namespace

// A call marked (DB) is a delayed branch: the two instructions behind it still run before the
// routine is entered. The block therefore has to put exactly two instructions there, either loads
// that may be moved or nop. The three cases cover nothing to move, two movable loads and one.
TEST(BlocksCustom, AssemblyBlockPlacesTheCall) {
    {
        SCOPED_TRACE("no pins");
        const LibCompile o = customCompile(
            "custom_asm_nopins.txt", {}, [](Diagram& d) { customBlock(d, TypeCastum, "cu", "myfn", {}, 0); });
        // Without pins there is no load to move, so both places are filled with nop.
        EXPECT_EQ(customAfterCall(o.s, " call myfn(DB);"), (std::vector<std::string>{" nop;", " nop;"}));
    }
    {
        SCOPED_TRACE("four integer inputs, one output in the 40-bit block");
        const LibCompile o = customCompile("custom_asm_4in.txt", {}, [](Diagram& d) {
            VCASTUM* c =
                customBlock(d, TypeCastum, "cu", "myfn", {"c_int", "c_i5_lo", "c_i7_hi", "c_i5_below"}, 1);
            // Integer variables into integer inputs need no conversion, so the last input is a
            // single load and may move behind the call.
            c->inTypes.fill(DataInteger);
        });
        const std::vector<std::string> after = customAfterCall(o.s, " call myfn(DB);");
        // ASSERT rather than EXPECT, because the lines below index both entries.
        ASSERT_EQ(after.size(), 2u) << testing::PrintToString(after);
        // The last input load takes the first place and the output's address in i4 the second, so
        // no nop is needed.
        EXPECT_NE(after[0].find("R3 = "), std::string::npos);
        EXPECT_EQ(after[1], " i4 = ax1_cu_o0;");
    }
    {
        // A float input converts into its integer register: two instructions.
        SCOPED_TRACE("a converting input");
        const LibCompile o = customCompile("custom_asm_convert.txt", {}, [](Diagram& d) {
            VCASTUM* c = customBlock(d, TypeCastum, "cu", "myfn", {"c_int", "c_i5_lo", "c_i7_hi", "a"}, 1);
            // Only the fourth input is float, and it is the last one loaded. That makes it the
            // candidate for the first place behind the call.
            c->inTypes = {DataInteger, DataInteger, DataInteger, DataFloat};
        });
        const std::vector<std::string> after = customAfterCall(o.s, " call myfn(DB);");
        ASSERT_EQ(after.size(), 2u) << testing::PrintToString(after);
        // The load and its fix are two instructions and stay together before the call. That leaves
        // the output address as the only movable one, and a nop fills the second place.
        EXPECT_EQ(after[0], " i4 = ax1_cu_o0;");
        EXPECT_EQ(after[1], " nop;");
        // Checked as one string across the line end, so nothing may slip in between the conversion
        // and the call.
        EXPECT_NE(o.s.find(" R3 = fix f3;\r\n call myfn(DB);"), std::string::npos) << o.s;
    }
}

TEST(BlocksCustom, CBlockCode) {
    // Holds the declarations of both routines used below. The leading comment line also shows that
    // text before a declaration does not disturb the search.
    const std::string source = "// the user's routines\n"
                               "float f5(float a, float b, float c, float d, float e);\n"
                               "float g(float a);\n";
    {
        SCOPED_TRACE("five inputs, one output");
        const LibCompile o = customCompile("custom_c_5in.txt", {{"func1.c", source}}, [](Diagram& d) {
            customBlock(d, TypeCastumC, "cc", "f5", {"a", "b", "c", "d", "e"}, 1);
        });
        // The first three arguments travel in r4, r8 and r12; the fourth and fifth go to the stack
        // at dm(1,i6) and dm(2,i6). The two instructions behind the delayed jump load the return
        // label into r0 and store it at dm(-1,i6), with the label standing on the second of them.
        // After the return, r0 holds the result and is written to the block's output. Strings that
        // contain a line end require the two instructions to be neighbours.
        for (const char* line : {" r4 = dm(ax1_a);", " r8 = dm(ax1_b);", " r12 = dm(ax1_c);",
                                 " r1 = dm(ax1_d);\r\n dm(1,i6)=r1;", " r1 = dm(ax1_e);\r\n dm(2,i6)=r1;",
                                 " i6 = cstack + CSTKSIZE - 3; i7=cstack + CSTKSIZE - 3 - 2;",
                                 " jump _f5(DB);\r\n r0 = ax1_ccallret0;\r\nax1_ccallret0:\r\n dm(-1,i6)=r0;",
                                 " dm(ax1_cc_o0)=r0;", " i7 = ax1_acc + 96;"})
            EXPECT_NE(o.s.find(line), std::string::npos) << line;
    }
    {
        SCOPED_TRACE("two C blocks");
        const LibCompile o = customCompile("custom_c_two.txt", {{"func1.c", source}}, [](Diagram& d) {
            // Both blocks call the same routine on purpose: the return label has to be unique for
            // each call, not for each routine name.
            customBlock(d, TypeCastumC, "c1", "g", {"a"}, 1);
            customBlock(d, TypeCastumC, "c2", "g", {"b"}, 1, 0, 300);
        });
        EXPECT_NE(o.s.find("ax1_ccallret0:"), std::string::npos);
        // The number in the label rises from 0 to 1 with the second block. A repeated label would
        // be defined twice in the assembly source.
        EXPECT_NE(o.s.find("ax1_ccallret1:"), std::string::npos);
    }
    {
        SCOPED_TRACE("a wrong declaration stops the block");
        // The block's input is float while the source declares long, so the compile must end with
        // rc 1 instead of passing the value in the wrong format.
        LibCompile o = customCompile(
            "", {{"func1.c", "float g(long a);\n"}},
            [](Diagram& d) { customBlock(d, TypeCastumC, "cc", "g", {"a"}, 1); }, 1);
        // Parameters are numbered from 1 in the messages, as are source lines. The text is matched
        // letter for letter.
        EXPECT_TRUE(customHasMessage(o, "\"func1.c\" line 1: 'g' paramter 1: conflict float type in object"))
            << testing::PrintToString(o.messages);
    }
    {
        SCOPED_TRACE("no source file");
        LibCompile o = customCompile(
            "", {}, [](Diagram& d) { customBlock(d, TypeCastumC, "cc", "g", {"a"}, 1); }, 1);
        // Only the start of the message is compared, because the path that follows depends on the
        // bench's directory.
        EXPECT_TRUE(customHasMessage(o, "Fail to open file \"")) << testing::PrintToString(o.messages);
    }
}

TEST(BlocksCustom, PrototypeCheck) {
    // Block: a float input by value, a long input by address, two float outputs.
    CPrototypeExpect mixed;
    // The first output is the function's return value and further outputs are pointer parameters
    // behind the inputs. Two inputs and two outputs therefore make 2 + 2 - 1 = 3 parameters: float
    // calc(float, long *, float *).
    mixed.inputs = 2;
    mixed.outputs = 2;
    mixed.inTypes = {DataFloat, DataInteger};
    // One entry per input: 0 passes the value, 1 passes the address, which the declaration must
    // show as a pointer.
    mixed.passing = {0, 1};
    mixed.outTypes = {DataFloat, DataFloat};
    // With no output there is no return value, so the declaration must say void. Both an empty
    // list and (void) count as no parameters.
    CPrototypeExpect none; // no pins
    CPrototypeExpect pair; // float in by value, long in by value, one float output
    pair.inputs = 2;
    pair.outputs = 1;
    pair.inTypes = {DataFloat, DataInteger};
    // A single output is taken by the return value alone, so two parameters are expected and
    // neither is a pointer.
    pair.outTypes = {DataFloat};
    struct Row {
        const char* name;
        std::string text;
        const CPrototypeExpect* expect;
        const char* message; // empty: passes
    };
    const std::vector<Row> rows{
        {"matching", "float calc(float in0, long *in1, float *out1)\n", &mixed, ""},
        {"comment line skipped", "// float calc(long x)\nfloat calc(float a, long *b, float *c);\n", &mixed,
         ""},
        {"name followed by a letter skipped",
         "int calcx = calc;\nfloat calc (float a, long *b, float *c) // calc(\n", &mixed, ""},
        {"first occurrence decides", "float calcx(calc(float a, long *b, float *c)\n", &mixed,
         "not found 'calc'"},
        {"not found", "float g(float a);\n", &mixed, "\"/d/f.c\" not found 'calc'"},
        {"parameter count", "float calc(float a, long *b)\n", &mixed,
         "\"f.c\" line 1: 'calc' has 2 parameters, but in object 3 parameters"},
        {"void expected", "long calc()\n", &none, "\"f.c\" line 1: 'calc' should return void ?"},
        {"void with (void)", "\nvoid calc(void)\n", &none, ""},
        {"long expected", "float calc(float a, float *b, float *c)\n", &mixed,
         "\"f.c\" line 1: 'calc' paramter 2: conflict long type in object"},
        {"float expected", "float calc(long a, long *b, float *c)\n", &mixed,
         "\"f.c\" line 1: 'calc' paramter 1: conflict float type in object"},
        {"by value against by ref", "x\nfloat calc(float a, long b, float *c)\n", &mixed,
         "\"f.c\" line 2: 'calc' paramter 2 is by value, conflict by ref in object"},
        {"by ref against by value", "float calc(float a, long *b)\n", &pair,
         "\"f.c\" line 1: 'calc' paramter 2: is by ref, conflict by value in object"},
        {"return type", "long calc(float a, long *b, float *c)\n", &mixed,
         "\"f.c\" line 1: 'calc' mismach in return type"},
        {"pointer return", "float *calc(float a, long *b, float *c)\n", &mixed,
         "\"f.c\" line 1: 'calc' mismach in return type"},
        {"output by value", "float calc(float a, long *b, float c)\n", &mixed,
         "\"f.c\" line 1: 'calc' paramter 3 is by value, conflict by ref in object"},
        {"output type", "float calc(float a, long *b, long *c)\n", &mixed,
         "\"f.c\" line 1: 'calc' paramter 3: conflict float type in object"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string error;
        // Both the path and the short name are passed, since the messages use one or the other.
        const int rc = checkCPrototype(r.text, "/d/f.c", "f.c", "calc", *r.expect, error);
        if (std::string(r.message).empty()) {
            EXPECT_EQ(rc, 0) << error;
        } else {
            // Any non-zero code counts as a refusal; the message tells which check fired.
            EXPECT_NE(rc, 0);
            EXPECT_NE(error.find(r.message), std::string::npos) << error << " <> " << r.message;
        }
    }
    // The text the block offers must be a declaration that its own check accepts: it equals the
    // "matching" row above. Names count from 0, and as output 0 is the return value, the first
    // output parameter is out1.
    VCASTUMC shown(nullptr, TypeCastumC);
    shown.SetPinCounts(2, 2);
    shown.inTypes = {DataFloat, DataInteger};
    shown.passing = {0, 1};
    shown.outTypes = {DataFloat, DataFloat};
    setFieldText(shown.routineName, "calc", 29);
    EXPECT_EQ(shown.prototypeText(), "float calc(float in0, long *in1, float *out1)");
}

TEST(BlocksCustom, Separator) {
    {
        const LibCompile o = customCompile("custom_separator.txt", {}, [](Diagram& d) {
            VOBJEL* s = addLib(d, TypeSeparator, 200, 0, "sec2");
            (void)s;
            wire(d, addVar(d, TypeVar, 10, 10, "a"), 0, addLib(d, TypeAbs, 100, 10, "ab"), 0);
        });
        // The dashes of this banner are percent signs, 25 before the word and 26 after it.
        // Building them by count keeps the uneven numbers visible.
        const std::string rts =
            "RTS;       //" + std::string(25, '%') + " Separator " + std::string(26, '%') + "\r\n";
        // The match spans the banner and the label: the RTS ends the code before the separator,
        // and the global label, made of axis prefix and block label, starts the next routine
        // directly behind it.
        EXPECT_NE(o.s.find(rts + "\r\n.global ax1_sec2;\r\nax1_sec2:\r\n"), std::string::npos) << o.s;
    }
    {
        LibCompile o = customCompile(
            "", {},
            [](Diagram& d) {
                // The separator goes into the diagram inside the group, not beside it. Ending a
                // routine there would cut the enclosing one in two, so the compile has to stop.
                auto* g = static_cast<VGROUP*>(addBlock(d, TypeGroup, 300, 300, 80, 70, 0, 0));
                addLib(g->inside(), TypeSeparator, 100, 0, "in");
            },
            1);
        EXPECT_TRUE(customHasMessage(o, "Not alowed seperator  in subblock"))
            << testing::PrintToString(o.messages);
    }
}

namespace {

// Stands in for a live value that the test sets by hand. It keeps the full list of bound names,
// not just the last, so that the test can tell a repeated binding from none.
struct SeparatorMonitor : LiveMonitor {
    void setRefreshDivider(int d) override { divider = d; }
    void bind(const std::string& name) override { bound.push_back(name); }
    bool reading(double& v) const override {
        v = value;
        return valid;
    }
    int divider = 0;
    std::vector<std::string> bound;
    bool valid = false;
    double value = 0;
};

// Ownership of the monitor passes to the caller. The raw pointers in `made` serve the test while
// the block keeps its monitor alive.
struct SeparatorMonitors : LiveMonitorFactory {
    std::unique_ptr<LiveMonitor> makeMonitor(Diagram& /*d*/) override {
        auto m = std::make_unique<SeparatorMonitor>();
        made.push_back(m.get());
        return m;
    }
    std::vector<SeparatorMonitor*> made;
};

// Records the class name and rectangle of each window request; the window itself does nothing.
struct SeparatorWindows : PropertyWindowFactory {
    struct Window : PropertyWindow {
        void restoreAndRaise() override {}
        void reload() override {}
        void cancelEdits() override {}
        void adaptToMode(int /*m*/) override {}
        void setFieldText(int /*f*/, int /*r*/, const std::string& /*t*/) override {}
        void setCountText(const std::string& /*t*/) override {}
    };
    std::unique_ptr<PropertyWindow> open(VOBJEL& /*e*/, const std::string& cls, const DiagRect& r) override {
        opened.push_back({cls, r});
        return std::make_unique<Window>();
    }
    std::vector<std::pair<std::string, DiagRect>> opened;
};

} // namespace

// The separator spans the drawing area, moves sideways only, draws its cyan
// strokes and its run lamp from the monitor of "<prefix><label>_run", which a
// new label rebinds; its property window opens at its x, half-way down.
TEST(BlocksCustom, SeparatorAreaMovesAndRunLamp) {
    Diagram d;
    SeparatorMonitors monitors;
    SeparatorWindows windows;
    FakeControllerIo io;
    io.prefix = "ax1_";
    d.services.monitors = &monitors;
    d.services.propertyWindows = &windows;
    d.services.io = &io;
    // A shifted origin shows that the separator's top follows it: 100 gives a top of -100, with
    // the bottom shifted by the same amount.
    d.originY = 100;
    auto* s = static_cast<VSEPERATOR*>(addLib(d, TypeSeparator, 300, 150, "sec2"));
    // ASSERT guards the dereference of the first monitor on the next line.
    ASSERT_EQ(monitors.made.size(), 1u);
    SeparatorMonitor& run = *monitors.made[0];
    // The y of 150 given to addLib has no effect on the rectangle; the width is 10.
    EXPECT_EQ(s->rect, (DiagRect{300, -100, 310, DiagramExtentY - 100}));
    // The 25 to the right is applied, 300 to 325, while the 40 down is dropped.
    s->MoveBy(25, 40, 0, true);
    EXPECT_EQ(s->rect, (DiagRect{325, -100, 335, DiagramExtentY - 100})) << "sideways only";
    EXPECT_EQ(s->GetExtent(true), s->rect);
    // Shortens the block by hand, so the full height checked after drawing can only come from
    // DrawBody.
    s->rect.bottom = s->rect.top + 40;
    RecordingCanvas dc;
    s->DrawBody(dc, false);
    EXPECT_EQ(s->rect.bottom, DiagramExtentY - 100) << "drawing stretches it again";
    // The canvas notes colours with blue first, so FFFF00 is cyan. One pen serves for all strokes.
    EXPECT_EQ(std::count(dc.calls.begin(), dc.calls.end(), "pen FFFF00 1 solid"), 1);
    // One polyline per stroke step over the extent, with integer division dropping a last partial
    // step.
    EXPECT_EQ(std::count_if(dc.calls.begin(), dc.calls.end(),
                            [](const std::string& c) { return c.rfind("polyline", 0) == 0; }),
              (DiagramExtentY - 1) / SeparatorStrokeStep);
    EXPECT_EQ(std::count(dc.calls.begin(), dc.calls.end(), "brush FA0078"), 1) << "the type colour";

    settle(d);
    ASSERT_FALSE(run.bound.empty());
    // The last bound name is what counts; earlier bindings during set-up are allowed.
    EXPECT_EQ(run.bound.back(), "ax1_sec2_run");
    struct Step {
        bool valid;
        double value;
        int32_t lamp;
    };
    // The steps build on each other and must keep their order. No reading gives -1 and zero gives
    // 0. A non-zero reading makes the lamp alternate between 1 and 2 at each update, so two
    // readings of 1 give 1, then 2. NaN counts as non-zero and takes the lamp from 2 back to 1.
    for (const Step& st : {Step{false, 0, -1}, Step{true, 0, 0}, Step{true, 1, 1}, Step{true, 1, 2},
                           Step{true, std::nan(""), 1}, Step{false, 1, -1}}) {
        SCOPED_TRACE(testing::Message() << st.valid << " " << st.value);
        run.valid = st.valid;
        run.value = st.value;
        s->UpdateLive();
        EXPECT_EQ(s->lampState, st.lamp);
    }
    run.valid = true;
    run.value = 0;
    s->UpdateLive();
    RecordingCanvas lamp;
    s->DrawBody(lamp, false);
    // The 16 by 16 lamp stands 2 to the right of the block and 2 below its top: right edge 335
    // gives 337, top -100 gives -98.
    EXPECT_TRUE(std::count(lamp.calls.begin(), lamp.calls.end(), "bitmap 231 337,-98,353,-82") == 1)
        << testing::PrintToString(lamp.calls);

    s->setLabel("fast");
    s->OnPropertiesApplied();
    EXPECT_EQ(run.bound.back(), "ax1_fast_run");
    // The old reading belongs to another variable, so the lamp falls back to "no reading" until
    // the new one delivers.
    EXPECT_EQ(s->lampState, -1);
    // Taken after the rename, so that only a binding made by settle could raise the count.
    const size_t bindings = run.bound.size();
    settle(d);
    EXPECT_EQ(run.bound.size(), bindings) << "an unchanged name is not bound again";

    s->OpenProperties("propCl");
    ASSERT_EQ(windows.opened.size(), 1u);
    EXPECT_EQ(windows.opened[0].second.left, 325);
    // With no view height set, half the screen height is used instead.
    EXPECT_EQ(windows.opened[0].second.top, d.screenHeight / 2) << "client height unknown";
    // The first window has to be closed so that the next call opens a new one, which the factory
    // then records.
    s->CloseProperties();
    d.viewHeight = 500;
    s->OpenProperties("propCl");
    ASSERT_EQ(windows.opened.size(), 2u);
    // Half of the view height of 500.
    EXPECT_EQ(windows.opened[1].second.top, 250);
}

// Custom blocks: a pin-count change sizes the block to max(50, 12 m + 5)
// along its pin edges; Normalize keeps the user's parameter count (0..15) and
// clears the editor link; a block that goes asks its running editor to close.
TEST(BlocksCustom, PinCountsNormalizeAndEditorClose) {
    Diagram d;
    auto* c = static_cast<VCASTUM*>(addLib(d, TypeCastum, 100, 100, "cu"));
    struct Case {
        int orientation, ins, outs;
        int32_t width, height;
    };
    // Five inputs give 12 * 5 + 5 = 65; two give 29, raised to the minimum of 50. In orientation 1
    // the pins run along the width, so seven outputs give 89 there. Twelve inputs would give 149,
    // but the block is expected to stay at its 50 by 50.
    for (const Case& k :
         {Case{0, 5, 1, 50, 65}, Case{0, 2, 1, 50, 50}, Case{1, 1, 7, 89, 50}, Case{0, 12, 1, 50, 50}}) {
        SCOPED_TRACE(testing::Message() << k.orientation << " " << k.ins << "/" << k.outs);
        c->orientation = k.orientation;
        // Resets the size, so that no case inherits the growth of the one before.
        c->rect = {100, 100, 150, 150};
        c->SetPinCounts(k.ins, k.outs);
        EXPECT_EQ(c->rect.width(), k.width);
        EXPECT_EQ(c->rect.height(), k.height);
    }
    c->orientation = 0;
    // 20 lies above the limit on purpose; Normalize brings it down to MaxParams.
    c->setOwnParamCount(20);
    c->editorLink = {7, 8, 9, 10};
    c->Normalize();
    EXPECT_EQ(c->paramCount, MaxParams);
    // The cleared link is 0 followed by three -1, not four zeros.
    EXPECT_EQ(c->editorLink, (std::array<int32_t, 4>{0, -1, -1, -1}));

    test::TempDir dir;
    const std::string log = dir.file("editor.log");
    {
        // The block is owned by the test and not added to the diagram, so reset() below really
        // destroys it.
        auto cast = createElement(TypeCastum, &d, 10, 10);
        auto& block = static_cast<VCASTUM&>(*cast);
        ASSERT_NE(runProgram(test::standinPath() + " --log " + log + " --receive --exit-after 20000", nullptr,
                             block.editor.slot, 0),
                  0);
        ASSERT_TRUE(test::waitForLine(log, "ready", 5000));
        // Copied now, because the slot disappears together with the block.
        const int pid = block.editor.slot.processId;
        cast.reset();
        // The log is read right after the destructor without waiting, so the message has to be
        // delivered before reset() returns.
        EXPECT_EQ(test::findLine(log, "msg").rfind("msg 2033 ", 0), 0u) << test::findLine(log, "msg");
        EXPECT_TRUE(test::waitReaped(pid));
    }
}
