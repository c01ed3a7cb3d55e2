// The encoder resolution window on the simulated controller: the three
// worked cases, entries that give no count, the rebinding on an axis-type
// change, hidden rows left unpolled, and the close message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "mainwin/ui/widget_family.h"
#include "tests/tuning/dcbl_support.h"
#include "tuning/ui/enc_res_win.h"

namespace {

using namespace dcbltest;

class EncResWin : public DcblNetFixture {
  protected:
    void open() {
        wnd = std::make_unique<EncResSetUp>(main.get(), net.get(), &table, ToolWindowBackground);
        ASSERT_NE(wnd->create("mainclA", EncResTitle, plat::WsOverlappedWindow, EncResCreateRect), 0);
    }
    void closeWindows() override { wnd.reset(); }
    void enter(const std::string& text) {
        TextButton* f = wnd->countRow->field(0);
        f->beginEdit();
        f->setText(text);
        wnd->countRow->writeValue();
    }
    std::string line1() const { return wnd->line1->text; }

    std::unique_ptr<EncResSetUp> wnd;
};

} // namespace

TEST_F(EncResWin, LinearAnalogEntriesAndRotaryAfterTheSettleTime) {
    setInt("XrotaryType", 0);
    setInt("XAenc_mode", 0);
    setInt("aenc_res", 4);
    setFloat("XAenc_sgn", 1);
    setInt("Xref_pos_k", 1);
    setInt("Xcntperunit", 100000);
    open();
    EXPECT_EQ(wnd->text(), "Encoder resolution setup   0:X");
    // The multiplier row is read once shown (an analog encoder).
    ASSERT_TRUE(pump([&] {
        return line1() == "Enc count/100mm =  100,000 ,  Ref count/100mm =  100,000" &&
               wnd->countRow->countScale == 400;
    })) << line1();
    EXPECT_EQ(wnd->line2->text, "One enc count =  0.001 (mm) , One ref count =  0.001 (mm)");
    EXPECT_EQ(wnd->countRow->labelText(), "Grating period:");
    EXPECT_EQ(wnd->typeCaption->text, " Linear / Analog ");
    EXPECT_EQ(wnd->multiplierRow->labelText(), "Multiplier (global):");
    ASSERT_TRUE(pump([&] { return wnd->countRow->field(0)->getText() == "0.0040000000"; }))
        << wnd->countRow->field(0)->getText();
    std::filesystem::create_directories(std::string(KESTRA_TEST_OUTPUT_DIR) + "/tuning");
    wnd->grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/tuning/encoder_resolution_window.png");
    // Multiplier shown (analog), pitch hidden (not AC-servo), sign and ratio
    // hidden and unpolled until "Advanced".
    EXPECT_EQ(wnd->rowPages(), (std::array<int, 5>{1, 1, EncResPageShown, EncResPageHidden, -1}));
    EXPECT_FALSE(wnd->signRow->live());
    EXPECT_FALSE(wnd->refRow->live());
    EXPECT_FALSE(wnd->pitchRow->live());
    wnd->setAdvanced(true);
    EXPECT_TRUE(wnd->signRow->live());
    EXPECT_TRUE(wnd->refRow->live());
    wnd->setAdvanced(false);
    EXPECT_FALSE(wnd->signRow->live());

    // 0.02 mm/pitch writes ceil(400 / 0.02); 0 and -1 write nothing.
    enter("0.02");
    EXPECT_EQ(getInt("Xcntperunit"), 20000u);
    for (const char* bad : {"0", "-1"}) {
        SCOPED_TRACE(bad);
        enter(bad);
        EXPECT_EQ(getInt("Xcntperunit"), 20000u);
        EXPECT_EQ(wnd->line1->text, EncResRefused);
    }

    // Rotary: the count row goes to enc_360 and shows results only after
    // settling. The ratio row is read while shown.
    wnd->setAdvanced(true);
    setInt("XAenc_mode", 1);
    setInt("Xref_pos_k", 2);
    setInt("Xenc_360", 8000);
    setInt("XrotaryType", 1);
    std::string name;
    ASSERT_TRUE(pump([&] {
        table.varName(wnd->countRow->row, name);
        return name == "Xenc_360";
    }));
    EXPECT_NE(line1(), "Enc count/rev =  16,000 ,    Ref count/rev =  8,000");
    ASSERT_TRUE(pump([&] { return line1() == "Enc count/rev =  16,000 ,    Ref count/rev =  8,000"; }))
        << line1();
    EXPECT_DOUBLE_EQ(wnd->countRow->countScale, 0.5);
    ASSERT_TRUE(pump([&] { return wnd->countRow->field(0)->getText() == "4000"; }))
        << wnd->countRow->field(0)->getText();
    EXPECT_EQ(wnd->countRow->unitItem()->text, "Enc count/rev");

    // Closing asks the main window to destroy it.
    wnd->sendMessage(plat::WmClose, 0, 0);
    EXPECT_TRUE(wnd->alive());
    ASSERT_TRUE(pump([&] {
        for (const auto& m : main->messages)
            if (m.first == EncResCloseMessage) return true;
        return false;
    }));
}

// 400 / 3 counts shows "133.3333333333", which read back gives
// ceil(3.0000000000075) = 4: an Enter on the value shown writes its count.
TEST_F(EncResWin, EnterOnTheValueShownKeepsItsCount) {
    setInt("XrotaryType", 0);
    setInt("XAenc_mode", 0);
    setInt("aenc_res", 4);
    setFloat("XAenc_sgn", 1);
    setInt("Xref_pos_k", 1);
    setInt("Xcntperunit", 3);
    open();
    TextButton* f = wnd->countRow->field(0);
    ASSERT_TRUE(pump([&] { return f->getText() == "133.3333333333"; })) << f->getText();
    f->beginEdit();
    wnd->countRow->writeValue();
    EXPECT_EQ(getInt("Xcntperunit"), 3u);
    enter("133.3333333333"); // typed: as typed
    EXPECT_EQ(getInt("Xcntperunit"), 4u);
}

TEST_F(EncResWin, MissingCountVariableIsReported) {
    // An axis "Z" the database does not know: neither rotaryType nor cntperunit.
    table.bindAxis(0, "Z");
    open();
    EXPECT_EQ(wnd->valid, 0);
    EXPECT_NE(wnd->line1->text.find("rotaryType"), std::string::npos) << wnd->line1->text;
    EXPECT_EQ(wnd->line1->textColour, EncResErrorColour);
}

TEST_F(EncResWin, SettingsFileKeepsPlacementAndFieldTexts) {
    setInt("XrotaryType", 0);
    open();
    const int n = wnd->fieldCount();
    ASSERT_GT(n, 0);
    wnd->moveWindow({120, 130, 720, 640});
    for (int i = 0; i < n; ++i)
        wnd->field(i)->setText("entry " + std::to_string(i));
    wnd->DestroyWindow();
    wnd.reset();

    // The placement record, then 120 bytes per field in field order.
    const std::string path = settingsDir.file(EncResSettingsFile);
    ASSERT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(44 + 120 * n));
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const std::string want = "entry " + std::to_string(i);
        EXPECT_EQ(bytes.substr(static_cast<size_t>(44 + 120 * i), want.size() + 1), want + '\0');
    }

    // Opened again: at the saved place (the client area is always 500 x 270);
    // every field shows its saved text, or "---" where the axis change
    // rebound its widget and nothing has been read yet.
    open();
    EXPECT_EQ(wnd->windowRect().left, 120);
    EXPECT_EQ(wnd->windowRect().top, 130);
    EXPECT_EQ(wnd->clientRect().width(), 500);
    EXPECT_EQ(wnd->clientRect().height(), 270);
    int restored = 0;
    for (int i = 0; i < n; ++i) {
        const std::string& t = wnd->field(i)->getText();
        restored += t == "entry " + std::to_string(i) ? 1 : 0;
        EXPECT_TRUE(t == "entry " + std::to_string(i) || t == ParNoValueText) << i << ": " << t;
    }
    EXPECT_GE(restored, n / 2);
    wnd.reset();

    // A file cut inside the first field's record: the placement applies,
    // no field takes a text from it.
    std::filesystem::resize_file(path, 44 + 60);
    open();
    EXPECT_EQ(wnd->windowRect().left, 120);
    for (int i = 0; i < n; ++i)
        EXPECT_NE(wnd->field(i)->getText(), "entry " + std::to_string(i)) << i;
}
