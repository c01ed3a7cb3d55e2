// The loop constructor window on an offscreen screen with the simulated
// axis behind it: plants loaded from graph files, removed, recoloured and
// walked with the keys, the plot-type boxes per view, the full list, the
// measured plant, and a recomputation after a committed field.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/gui/keys.h"
#include "platform/sys/user_prompt.h"
#include "tests/tuning/tuning_support.h"
#include "tuning/ui/loop_construct.h"

using namespace tuningtest;

namespace {

class LoopWindow : public TuningNetFixture {
  protected:
    void SetUp() override {
        TuningNetFixture::SetUp();
        if (HasFatalFailure()) return;
        loop = openLoopConstruct(nullptr, &table);
        ASSERT_NE(loop, nullptr);
    }
    void TearDown() override {
        closeLoopConstruct();
        TuningNetFixture::TearDown();
    }
    // Graph files of plants named p1.. with their own colours.
    std::vector<std::string> plantFiles(int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            BodeCurve c(2.0 + i, -0.5, 1.0, 2000.0, 0.05);
            c.setName("p" + std::to_string(i + 1));
            c.colour = 0x101010u * static_cast<uint32_t>(i + 1);
            out.push_back(dir.file("p" + std::to_string(i + 1) + ".fgr"));
            EXPECT_EQ(c.save(out.back(), false, false), 0);
        }
        return out;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        const TextLines& l = loop->messageWindow->lines();
        for (int i = 0; i < l.lineCount(); ++i)
            out.push_back(l.lineText(i));
        return out;
    }
    bool hasMessage(const std::string& text) const {
        for (const std::string& m : messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    LoopConstruct* loop = nullptr;
};

} // namespace

TEST_F(LoopWindow, PlantsBoxesAndMessages) {
    EXPECT_EQ(loopConstructWindow(), loop);
    EXPECT_EQ(loop->text(), "Loop constructor 0.30, Axis: X");
    EXPECT_EQ(loop->curveCount(), LoopFixedSlots);
    EXPECT_TRUE(loop->morePidShown);
    // A second open brings back the same window.
    EXPECT_EQ(openLoopConstruct(nullptr, &table), loop);

    // Four plants from one dialog: 30 slots, a button per plant.
    const std::vector<std::string> files = plantFiles(4);
    prompt.queuePaths(files);
    loop->sendMessage(plat::WmCommand, LoopCmdAddPlants, 0);
    ASSERT_EQ(loop->curveCount(), 30);
    PlantList& list = *loop->plantList;
    ASSERT_EQ(list.visiblePlants(), 4);
    EXPECT_EQ(list.plants[2]->text(), " 3) p3");
    EXPECT_TRUE(loop->plotTypeChecked(KindVelPlant));
    EXPECT_TRUE(hasMessage("Load: " + files[3]));

    // Box enabling per view: Nyquist and Nichols show open loops only.
    struct ViewCase {
        int mode;
        std::vector<int> enabled;
    };
    const ViewCase views[] = {{4, {KindVelOpen, KindPosOpen}}, {6, {KindVelOpen, KindPosOpen}}};
    for (const ViewCase& v : views) {
        SCOPED_TRACE(v.mode);
        loop->view->setViewMode(v.mode);
        for (int k = 0; k < LoopKindCount; ++k) {
            const bool want = std::find(v.enabled.begin(), v.enabled.end(), k) != v.enabled.end();
            EXPECT_EQ(loop->plotBoxes[static_cast<size_t>(k)]->isEnabled(), want) << k;
        }
    }
    loop->view->setViewMode(1);
    for (int k = 0; k < LoopKindCount; ++k)
        EXPECT_TRUE(loop->plotBoxes[static_cast<size_t>(k)]->isEnabled()) << k;

    // Without a selected plant the save items are greyed and the margins empty.
    EXPECT_FALSE(loop->saveMenu.isEnabled(LoopCmdSaveLop));
    EXPECT_FALSE(loop->saveMenu.isEnabled(LoopCmdSavePlant));
    EXPECT_EQ(loop->marginValues[0][0]->text, "---");
    // Keys walk the list and never run past its ends.
    list.select(2);
    list.onPlantKey(plat::VkDown);
    EXPECT_EQ(list.selected, 3);
    list.onPlantKey(plat::VkDown);
    EXPECT_EQ(list.selected, 3);
    list.onPlantKey(plat::VkUp);
    EXPECT_EQ(list.selected, 2);
    EXPECT_EQ(loop->savePlantText, "Save plant 'p3' to file...");
    EXPECT_TRUE(loop->saveMenu.isEnabled(LoopCmdSavePlant));

    // A new colour goes to all five slots of the plant.
    prompt.queueColor(0x336699);
    list.select(0);
    list.sendMessage(plat::WmCommand, LoopCmdPlantColour, 0);
    for (int s = 0; s < LoopSlotsPerPlant; ++s)
        EXPECT_EQ(loop->curves()[static_cast<size_t>(plantSlot(0) + s)].colour, 0x336699u) << s;
    EXPECT_EQ(list.plants[0]->textColour, 0x336699u);

    // Removing plants 1 and 3: plants 2 and 4 move up with names and colours.
    list.setPlantChecked(0, true);
    list.setPlantChecked(2, true);
    list.updateButtons();
    prompt.queueAnswer(plat::IdYes);
    list.sendMessage(plat::WmCommand, static_cast<plat::WParam>(list.removeButton->controlId()), 0);
    EXPECT_EQ(prompt.boxes().back().text, LoopRemovePlantsText);
    ASSERT_EQ(loop->curveCount(), 20);
    EXPECT_EQ(list.visiblePlants(), 2);
    EXPECT_EQ(list.selected, -1);
    EXPECT_EQ(loop->curves()[static_cast<size_t>(plantSlot(0))].name(), "p2");
    EXPECT_EQ(loop->curves()[static_cast<size_t>(plantSlot(1))].name(), "p4");
    EXPECT_EQ(loop->curves()[static_cast<size_t>(plantSlot(1))].colour, 0x404040u);
    EXPECT_EQ(list.plants[0]->text(), " 1) p2");
    EXPECT_EQ(list.plants[1]->textColour, 0x404040u);
    EXPECT_FALSE(list.plants[2]->isVisible());

    // The measured plant of an analyser comes in with its source named.
    std::vector<BodeCurve> measured(2);
    measured[1] = BodeCurve(3.0, -1.0, 1.0, 2000.0, 0.05);
    measured[1].setName(LoopMeasuredPlantName);
    loop->model.reloadMeasuredPlant(measured);
    ASSERT_EQ(loop->curveCount(), 25);
    EXPECT_EQ(loop->curves()[static_cast<size_t>(plantSlot(2))].sourcePath(), "Measured plant : DCBL_plant ");

    // A committed field recomputes: vpg 0 leaves the velocity controller at
    // no gain, 2 gives it one.
    ParAlg* vpg = loop->model.leaf("vpg");
    ASSERT_NE(vpg, nullptr);
    EXPECT_FALSE(std::isfinite(loop->curves()[KindVelController].points.front().gainDb));
    vpg->field()->setText("2");
    loop->sendMessage(vpg->field()->enterMessage, 0, 0);
    EXPECT_TRUE(std::isfinite(loop->curves()[KindVelController].points.front().gainDb));

    // The message window, shown, for the screenshot.
    loop->sendMessage(plat::WmCommand, LoopCmdMessageWindow, 0);
    EXPECT_TRUE(loop->messageWindow->isVisible());
    EXPECT_TRUE(loop->viewMenu.isChecked(LoopCmdMessageWindow));
    std::filesystem::create_directories(std::string(KESTRA_TEST_OUTPUT_DIR) + "/tuning");
    loop->grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/tuning/loop_constructor.png");
    loop->sendMessage(plat::WmCommand, static_cast<plat::WParam>(loop->closeMessages->controlId()), 0);
    EXPECT_FALSE(loop->messageWindow->isVisible());

    // A full list takes no more plants.
    loop->setCurveCount(LoopMaxSlots);
    loop->model.reloadMeasuredPlant(measured);
    EXPECT_EQ(loop->curveCount(), LoopMaxSlots);
    EXPECT_TRUE(hasMessage("plant list is full, maximum is 50"));
    EXPECT_TRUE(loop->messageWindow->isVisible());

    // The user's close ends the instance.
    loop->sendMessage(plat::WmClose, 0, 0);
    EXPECT_EQ(loopConstructWindow(), nullptr);
}

TEST_F(LoopWindow, UnstableFilterLeavesNoMargins) {
    prompt.queuePaths(plantFiles(1));
    loop->sendMessage(plat::WmCommand, LoopCmdAddPlants, 0);
    ASSERT_EQ(loop->curveCount(), 15);
    loop->plantList->select(0);
    const double fs = loop->model.sampleRate();
    ASSERT_GT(fs, 0);
    auto commit = [&](const char* name, const std::string& text) {
        ParAlg* leaf = loop->model.leaf(name);
        ASSERT_NE(leaf, nullptr);
        leaf->field()->setText(text);
        loop->sendMessage(leaf->field()->enterMessage, 0, 0);
    };
    loop->sendMessage(plat::WmCommand, LoopCmdDefaultGains, 0);
    auto rows = [&] {
        std::string out;
        for (const auto& loopRows : loop->marginValues)
            for (const STRW* row : loopRows)
                out += row->text + "|";
        return out;
    };
    const std::string stable = rows();
    ASSERT_NE(stable.find_first_of("0123456789"), std::string::npos) << stable;

    // A biquad above Nyquist: no margins in either loop, the cause in red.
    commit("f2.fr", std::to_string(0.6 * fs));
    for (const auto& loopRows : loop->marginValues)
        for (const STRW* row : loopRows) {
            EXPECT_EQ(row->text, "unstable filter");
            EXPECT_EQ(row->textColour, plat::rgb(200, 0, 0));
        }
    EXPECT_TRUE(hasMessage("bquad filter 2 unstable: pole radius "));
    EXPECT_TRUE(loop->messageWindow->isVisible());

    // Back to a stable filter: the margins return in black.
    commit("f2.fr", "0");
    EXPECT_EQ(rows(), stable);
    EXPECT_EQ(loop->marginValues[1][0]->textColour, 0u);
}
