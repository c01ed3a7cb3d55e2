// The loop constructor's model side driven by a recording host: defaults,
// visibility, margins, the vpg tool, controller errors, gains files and
// plant files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <numbers>

#include "platform/sys/raw_file.h"
#include "temp_dir.h"
#include "tuning/core/loop_files.h"
#include "tuning_support.h"

using namespace tuningtest;

// Outside the anonymous namespace: the tests derive from it.
class LoopConstructTest : public TuningNetFixture {
  protected:
    // A fatal assertion in the base SetUp only leaves that function, so HasFatalFailure is asked
    // before the fixture's table is handed on. Without the early return the parameter tree would
    // be built on a half-prepared fixture.
    void SetUp() override {
        TuningNetFixture::SetUp();
        if (HasFatalFailure()) return;
        host.table = &table;
        model.buildParameters(&wnd, nullptr);
        host.model = &model;
    }
    // A name that finds no leaf is recorded with EXPECT, because ASSERT cannot be used in a
    // function that returns a value. The odd -12345 then makes the caller's comparison fail too,
    // instead of a null pointer being followed.
    double leafValue(const char* name) {
        ParAlg* p = model.leaf(name);
        EXPECT_NE(p, nullptr) << name;
        return p != nullptr ? p->value() : -12345;
    }
    // The ASSERT here ends only this helper. The calling test goes on after a failed write.
    void writeText(const std::string& path, const std::string& text) {
        ASSERT_TRUE(plat::writeFileAtomic(path, text));
    }
    // A plant of constant gain in slot 10, plant 0 selected.
    void addPlant(double gain) {
        host.slots[10] = BodeCurve(gain, 0.0, host.fmin, host.fmax, host.step);
        host.slots[10].setName("p1");
        host.slots[10].colour = 0x4455;
        // Ten fixed slots plus five for the plant: slot 10 holds the plant, 11 to 14 its loops.
        // The loops are filled only by a later recomputation, so callers run calcAllBodes after
        // this when they look at them.
        host.count = 15;
        host.plant = 0;
    }
    std::string fileBytes(const std::string& path) {
        std::string out;
        EXPECT_TRUE(plat::readWholeFile(path, out, 1 << 24));
        return out;
    }

    // Declared ahead of the model, which is constructed with a reference to it. Members are built
    // in declaration order and destroyed in reverse, so the host outlives its user.
    RecordingLoopHost host;
    LoopConstructModel model{host};
    test::TempDir dir;
};

TEST_F(LoopConstructTest, TreeDefaultsRecomputationAndMargins) {
    ASSERT_EQ(model.root().children().size(), 16u);
    struct Leaf {
        const char* name;
        double value;
    };
    // These are the values of an untouched tree, which differ from those of setGainsToDefault: vpg
    // goes from 0 to 1 and CG from 1 to 0.5. The f3.xi literal is 1/sqrt(2) cut to twelve
    // decimals; the full value is about 5.5e-13 away, inside the 1e-12 tolerance.
    const Leaf fresh[] = {{"vpg", 0}, {"sg_idle", 1}, {"CG", 1}, {"f3.xi", 0.707106781186}, {"lead2_k", 1}};
    for (const Leaf& l : fresh)
        EXPECT_NEAR(leafValue(l.name), l.value, 1e-12) << l.name;
    EXPECT_EQ(model.leaf("v_i_l")->effectiveName(), "vil");
    // One leaf answers to both spellings. Gains files are written with the effective name, which
    // the file test below sees as "vil".
    EXPECT_EQ(model.leaf("v_i_l"), model.leaf("vil"));

    model.calcAllBodes();
    // Each recomputation leaves one black line, so the tests below count black lines to tell
    // whether a call recomputed the curves.
    ASSERT_EQ(host.linesIn(LoopMessageBlack), std::vector<std::string>{"calcAllBodes"});
    EXPECT_EQ(model.sampleRate(), 8000);
    for (const auto& t : host.margins)
        EXPECT_EQ(t.phase + "|" + t.gain + "|" + t.bandwidth, "---|---|---");
    EXPECT_EQ(host.plantLabel, "   ");

    // No calcAllBodes call follows before the controller curve is checked, so setGainsToDefault
    // has to recompute by itself. The curve left from the call above, made with vpg 0, would not
    // match.
    model.setGainsToDefault();
    const Leaf defaults[] = {{"vpg", 1},      {"vig", 314}, {"ppg", 314}, {"CG", 0.5},  {"sg_idle", 1},
                             {"v_i_l", 1000}, {"pig", 0},   {"p_i_l", 0}, {"f1.fr", 0}, {"lag1_k", 1}};
    for (const Leaf& l : defaults)
        EXPECT_EQ(leafValue(l.name), l.value) << l.name;
    // The velocity controller is 0.5 (1 + 157/fs z/(z-1)) times flat filters.
    for (const ONEFREQ& p : host.slots[KindVelController].points) {
        // z is the point on the unit circle for this frequency at the 8000 Hz sample rate. The 157
        // in the next line is half of the default vig, 314.
        const std::complex<double> z = std::polar(1.0, 2 * std::numbers::pi * p.frequency / 8000);
        const std::complex<double> want = 0.5 * (1.0 + 157.0 / 8000 * z / (z - 1.0));
        ASSERT_NEAR(p.gain, std::abs(want), 1e-12 * std::abs(want)) << p.frequency;
    }

    addPlant(2.0);
    // A plant's curve needs both its kind's box and its plant's box, while slot 3 is one of the
    // fixed curves and goes by its kind alone. For plant 0 the kind and the slot have the same
    // number.
    host.plotTypes[KindVelOpen] = true;
    host.plotTypes[KindPosClose] = true;
    host.plotTypes[3] = true;
    host.plants[0] = true;
    model.calcAllBodes();
    EXPECT_EQ(host.slots[11].shown, 1u);
    EXPECT_EQ(host.slots[12].shown, 0u);
    EXPECT_EQ(host.slots[14].shown, 1u);
    EXPECT_EQ(host.slots[3].shown, 1u);
    EXPECT_EQ(host.slots[8].shown, 0u);
    // Only the two open loops are marked for the complex-plane views. Slot 13 is marked although
    // its box was not ticked here, so this flag does not follow the plot-type boxes.
    for (int s = 0; s < 15; ++s)
        EXPECT_EQ(host.slots[s].shownComplex, s == 11 || s == 13 ? 1u : 0u) << s;
    EXPECT_EQ(host.plantLabel, "p1");
    EXPECT_EQ(host.marginColour, 0x4455u);
    EXPECT_NE(host.margins[0].bandwidth, "---");
    host.plants[0] = false;
    // Taken after the recomputation so that only the redraws of the two visibility calls are
    // counted.
    const int redraws = host.redraws;
    model.applyCurveVisibility(true);
    EXPECT_EQ(host.slots[11].shown, 0u);
    EXPECT_EQ(host.redraws, redraws + 1);
    model.applyCurveVisibility(true);
    EXPECT_EQ(host.redraws, redraws + 1) << "no change, no redraw";
}

TEST_F(LoopConstructTest, VpgToolAndControllerErrors) {
    TextButton* vpg = model.leaf("vpg")->field();
    // The tool sets vpg to 100 divided by the crossing: 100 / 50 gives the 2 expected below, and
    // 100 / 3e6 gives 3.33333e-5 at six digits.
    host.slopeCrossing = 50;
    model.vpgTool();
    EXPECT_EQ(vpg->getText(), "0") << "nothing while the box is clear";
    host.vpgTool = true;
    model.vpgTool();
    EXPECT_EQ(vpg->getText(), "2");
    EXPECT_TRUE(vpg->inEditState());
    host.slopeCrossing = 3e6;
    model.vpgTool();
    EXPECT_EQ(vpg->getText(), "3.33333e-5");
    EXPECT_EQ(model.leaf("vpg")->value(), 100.0 / 3e6) << "the gain itself, not the digits shown";
    host.lines.clear();
    model.vpgToolToggled(false);
    EXPECT_FALSE(vpg->inEditState());
    EXPECT_EQ(host.linesIn(LoopMessageBlack).size(), 1u) << "unchecking commits and recomputes";

    engine->write32(0, XvpgAddr, floatWord(2.5f));
    // The fault is tied to the address of ppg, so vpg is still read while ppg fails. The failure
    // must give a single red line with the table's own error text, and bring up the message
    // window.
    engine->addFault({0, -1, sim::FaultKind::Error, 9, -1, XppgAddr});
    model.getGainsFromController();
    EXPECT_EQ(leafValue("vpg"), 2.5);
    const auto red = host.linesIn(LoopMessageRed);
    ASSERT_EQ(red.size(), 1u);
    EXPECT_EQ(red[0], table.errorText());
    EXPECT_GE(host.messageWindowShown, 1);
    // The fault has to go before sending, or the write to ppg could fail as the read did.
    engine->clearFaults();
    host.lines.clear();
    model.leaf("CG")->setValue(4);
    model.sendGainsToController();
    EXPECT_TRUE(host.linesIn(LoopMessageRed).empty());
    // CG travels as a plain integer. The float 4 would read back as 0x40800000, unlike vpg above,
    // which is stored as float bits.
    EXPECT_EQ(engine->read32(0, XcgAddr), 4u);
}

TEST_F(LoopConstructTest, GainsFiles) {
    const std::string path = dir.file("g.gns");
    struct Case {
        const char* what;
        std::string text;
        double vpg;
        std::vector<std::string> errors; // red lines that are not unset reports
        // The tree reports 32 leaves when nothing was set, so each leaf that a file sets lowers
        // this by one. "joined" expects 32 although its second line is valid: a format error ends
        // the reading, and CG is not reached. Values from lines before the error stay, as the
        // cases with vpg 1 and vpg 8 show.
        int unset;
    };
    std::string thousand, thousandOne;
    for (int i = 1; i <= 1000; ++i)
        thousand += i == 1000 ? "vpg = 5\n" : "// comment\n";
    thousandOne = thousand + "vig = 7\n";
    const Case cases[] = {
        {"joined", "vpg=1\nCG = 2\n", 0, {path + ": format error in line 1"}, 32},
        {"prefixed", "Xvpg = 3\nCG = 2\n", 3, {}, 30},
        {"element suffix and repeats", "vpg[0] = 4\nvpg = 6\n", 6, {}, 31},
        {"unknown names", "nosuchvar = 1\nen = 1\nvpg = 2\n", 2, {}, 31},
        {"comment lines count", "/ c\nvpg = 1\nvpg 1\n", 1, {path + ": format error in line 3"}, 31},
        {"500 characters",
         "vpg = 8\n" + std::string(500, 'v') + " = 1\n",
         8,
         {path + ": format error in line 2"},
         31},
        {"1000 lines", thousand, 5, {}, 31},
        {"1001 lines", thousandOne, 5, {"Too mach lines in " + path + ", limit is 1000"}, 31},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The cases share one model, so a value left by the case before could hide a line that was
        // not read.
        model.root().resetToDefault();
        host.lines.clear();
        writeText(path, k.text);
        model.readGains(path, false);
        EXPECT_EQ(leafValue("vpg"), k.vpg);
        std::vector<std::string> errors;
        int unset = 0;
        for (const std::string& l : host.linesIn(LoopMessageRed))
            errors.push_back(l);
        for (const std::string& l : host.linesIn(ParAlgUnsetColour))
            unset += l.find("was not set") != std::string::npos;
        EXPECT_EQ(errors, k.errors);
        EXPECT_EQ(unset, k.unset);
        EXPECT_TRUE(host.linesIn(LoopMessageBlack).empty()) << "no recomputation without recalc";
    }
    EXPECT_EQ(leafValue("vig"), 0) << "the 1001st line is not read";

    // Write, read back: every leaf set, the file in tree order.
    model.setGainsToDefault();
    // A value that setGainsToDefault does not leave there, so the check after reading back cannot
    // pass on defaults alone.
    model.leaf("f2.k1")->setValue(0.25);
    ASSERT_EQ(model.writeGains(path), 0);
    const std::string written = fileBytes(path);
    // The first four lines take 8 + 10 + 10 + 8 = 36 characters, and "vil " fills up the 40.
    EXPECT_EQ(written.substr(0, 40), "vpg = 1\nvig = 314\nppg = 314\npig = 0\nvil ");
    EXPECT_NE(written.find("f2.k1 = 0.25\n"), std::string::npos);
    // Clears what was just written, so that the values checked next can only come from the file.
    model.root().resetToDefault();
    host.lines.clear();
    model.readGains(path, true);
    EXPECT_EQ(leafValue("f2.k1"), 0.25);
    EXPECT_EQ(leafValue("vig"), 314);
    EXPECT_TRUE(host.linesIn(ParAlgUnsetColour).empty());
    EXPECT_EQ(host.linesIn(LoopMessageBlack).size(), 1u);

    host.lines.clear();
    model.readGains(dir.file("missing.gns"), true);
    EXPECT_EQ(host.linesIn(LoopMessageRed),
              std::vector<std::string>{"Fail to open file '" + dir.file("missing.gns") + "'"});
    // The directory "no" does not exist, and writing does not create it.
    EXPECT_EQ(model.writeGains(dir.file("no/dir.gns")), -1);
    EXPECT_EQ(host.linesIn(LoopMessageRed).back(), "Fail to create file '" + dir.file("no/dir.gns") + "'");
}

TEST_F(LoopConstructTest, PlantFiles) {
    // A user's own "tmp_1.fgr" in the working directory stays as it is.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    writeText(dir.file("tmp_1.fgr"), "mine");
    model.setGainsToDefault();
    addPlant(3.0);
    const std::string lop = dir.file("p.lop");
    host.slots[10].setSourcePath(lop); // what loading will write there
    // A value easy to recognise. It is changed to 1 before loading, so finding 99 again shows that
    // the gains came out of the bundle.
    model.leaf("ppg")->setValue(99);
    prompt.queuePath(lop);
    model.saveLop();
    EXPECT_EQ(host.selected, 10);
    ASSERT_TRUE(plat::fileExists(lop));
    EXPECT_EQ(fileBytes(dir.file("tmp_1.fgr")), "mine");
    EXPECT_FALSE(plat::fileExists(dir.file("tmp_1.gns")));
    // Saved separately as the reference for the graph bytes inside the bundle.
    ASSERT_EQ(host.slots[10].save(dir.file("plant.fgr"), false, false), 0);

    const std::string bytes = fileBytes(lop);
    // After the 16-byte signature each entry has a 100-byte name, a 4-byte size and its data. The
    // first name is therefore at 16, its size at 116 and its data at 120, and the second entry
    // starts at 120 + s1.
    ASSERT_GE(bytes.size(), 16u + 104 + 6040);
    EXPECT_EQ(std::memcmp(bytes.data(), LopSignature.data(), 16), 0);
    EXPECT_STREQ(bytes.data() + 16, "tmp_1.fgr");
    uint32_t s1 = 0;
    std::memcpy(&s1, bytes.data() + 116, 4);
    EXPECT_EQ(bytes.substr(120, s1), fileBytes(dir.file("plant.fgr"))) << "the plant as a graph file";
    EXPECT_STREQ(bytes.data() + 120 + s1, "tmp_1.gns");

    model.leaf("ppg")->setValue(1);
    host.lines.clear();
    prompt.queuePath(lop);
    model.loadLop();
    ASSERT_EQ(host.count, 20);
    // The loaded plant goes behind the existing one, 15 to 19, and the range is fitted once, to
    // its first slot.
    EXPECT_EQ(host.rangeFits, std::vector<int>{15});
    EXPECT_EQ(host.slots[15].sourcePath(), lop);
    EXPECT_EQ(host.slots[15].points.size(), host.slots[10].points.size());
    EXPECT_EQ(host.slots[15].points[3].gain, 3.0);
    EXPECT_EQ(leafValue("ppg"), 99);
    EXPECT_EQ(host.rebuilds, 1);
    EXPECT_EQ(host.linesIn(LoopMessageBlack).front(), "Open file: " + lop);
    EXPECT_TRUE(host.linesIn(LoopMessageRed).empty());
    EXPECT_EQ(fileBytes(dir.file("tmp_1.fgr")), "mine");
    // Saved again from the loaded plant: the same bytes.
    host.plant = 1;
    prompt.queuePath(dir.file("again.lop"));
    model.saveLop();
    EXPECT_EQ(fileBytes(dir.file("again.lop")), bytes);

    // A bundle whose size does not match its entries.
    writeText(dir.file("short.lop"), bytes.substr(0, bytes.size() - 1));
    host.lines.clear();
    prompt.queuePath(dir.file("short.lop"));
    model.loadLop();
    EXPECT_EQ(host.count, 20) << "nothing loaded";
    ASSERT_FALSE(prompt.boxes().empty());
    EXPECT_EQ(prompt.boxes().back().text, "File size conflict");
    EXPECT_EQ(host.linesIn(LoopMessageRed), std::vector<std::string>{"Fail to unpack"});

    // Stored names other than the two are refused before anything is written.
    for (const std::string& name :
         {std::string("../x"), dir.file("abs.fgr"), std::string("tmp_1.fgr/../x")}) {
        SCOPED_TRACE(name);
        std::string crafted = bytes;
        // The whole name field is cleared so that no tail of the old name remains, while sizes and
        // data stay valid and only the name can cause the refusal. The new name must be shorter
        // than 100 bytes, or the copy would run into the size at 116.
        std::memset(crafted.data() + 16, 0, 100);
        std::memcpy(crafted.data() + 16, name.data(), name.size());
        writeText(dir.file("crafted.lop"), crafted);
        host.lines.clear();
        prompt.queuePath(dir.file("crafted.lop"));
        model.loadLop();
        EXPECT_EQ(host.count, 20);
        EXPECT_EQ(host.linesIn(LoopMessageRed), std::vector<std::string>{"Fail to unpack"});
        EXPECT_FALSE(plat::fileExists(dir.path() + "/../x"));
        EXPECT_FALSE(plat::fileExists(dir.file("abs.fgr")));
    }

    host.count = LoopMaxSlots;
    host.lines.clear();
    model.loadLop();
    EXPECT_EQ(host.linesIn(LoopMessageRed), std::vector<std::string>{"plant list is full, maximum is 50"});
    // The seven are two saves, one good load, the short bundle and three crafted ones. The refused
    // call adds none.
    EXPECT_EQ(prompt.fileRequests().size(), 7u) << "no dialog when the list is full";
}

TEST_F(LoopConstructTest, MeasuredPlantAndLoadedGraphs) {
    std::vector<BodeCurve> others(3);
    // One letter short of the wanted name, so a match on a prefix would wrongly succeed.
    others[1].setName("DCBL_plan");
    model.reloadMeasuredPlant(others);
    EXPECT_EQ(host.linesIn(LoopMessageRed),
              std::vector<std::string>{"Fail to reload plant, Not found bode plant with name: DCBL_plant "});
    EXPECT_EQ(host.count, 10);
    others[2] = BodeCurve(1.5, 0, 1, 100, 0.5);
    others[2].setName("DCBL_plant");
    model.reloadMeasuredPlant(others);
    ASSERT_EQ(host.count, 15);
    // The step is in decades: 1 to 100 Hz is two decades, which at 0.5 gives 2 / 0.5 + 1 = 5
    // points.
    EXPECT_EQ(host.slots[10].points.size(), 5u);
    EXPECT_EQ(host.slots[10].sourcePath(), "Measured plant : DCBL_plant ");
    EXPECT_EQ(host.rangeFits, std::vector<int>{10});

    // 10 + 3 * 5 slots, that is three plants. With 15 there is one, and its box, cleared by the
    // first call, is ticked again.
    host.count = 25;
    host.plants.fill(true);
    model.plantsLoaded(0, true);
    EXPECT_TRUE(host.plotTypes[KindVelPlant]);
    EXPECT_FALSE(host.plants[0]) << "more than one plant: boxes cleared";
    host.count = 15;
    model.plantsLoaded(0, true);
    EXPECT_TRUE(host.plants[0]);
    const int rebuilds = host.rebuilds;
    model.plantsLoaded(1, false);
    EXPECT_EQ(host.rebuilds, rebuilds + 1);
}
