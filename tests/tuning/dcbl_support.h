/*
 * Gives window tests a simulated drive network over a database generated on disk, together with a
 * main window whose traffic can be inspected. The name lists decide the addresses, since a
 * variable's place in its list sets its offset. The fixture creates the main window on the network
 * and the variable table, then ties the table to both and binds axis X. A test then sets variables
 * and status bits through the helpers and runs the pump, which carries answers to the main window
 * on the calling thread. Teardown goes from the windows back to the network.
 */
#pragma once
// The commutation and encoder windows' tests: a database whose axis "X" has
// the current-loop, rating, commutation and encoder variables with the start
// functions, and whose axis "Y" lacks the phase currents, the current
// feedback, curr_lim, avr_curr, aspi_bit and the functions; a main window
// that is the widgets' registry and records what it is told; a pump that
// polls the registry and hands it the answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "mainwin/axis_var_table.h"
#include "mainwin/ui/gui_main_par.h"
#include "tests/mainwin/mainwin_support.h"
#include "tests/toolkit_ui/ui_test_support.h"
#include "toolkit/ui/toolkit_init.h"

namespace dcbltest {

// Addresses with 0x20000000 set hold floats and those without it hold integers; the encoder
// channels below keep to this as well.
constexpr uint32_t DcblFloatBase = 0x20003000;
constexpr uint32_t DcblIntBase = 0x5000;

// The order matters: entry n gets address base + 4 n, so "curr_tau", at index 7, is at 0x2000301C.
// Inserting a name in the middle moves the ones after it.
inline const std::vector<std::string>& dcblFloatNames() {
    static const std::vector<std::string> names = {
        "curr_drv_peak", "curr_drv_ptime", "curr_drv_cont", "curr_mot_peak", "curr_mot_ptime",
        "curr_mot_cont", "curr_lim",       "curr_tau",      "command_max",   "avr_curr",
        "curr",          "Ucurr",          "Vcurr",         "Wcurr",         "Ucurr_ext",
        "Vcurr_ext",     "Wcurr_ext",      "Inductance",    "Resistance",    "curr_cl_bw",
        "Uvolt_max",     "Upi.ki",         "Upi.kp",        "Ucf.xi",        "Ucf.fr",
        "temperature",   "sm_ampl",        "st_vpg",        "st_cg",         "st_offs",
        "max_err",       "vel_ff",         "pitchScrew",    "Aenc_sgn",      "Aenc_mulFac",
        "enc_sgn"};
    return names;
}
inline const std::vector<std::string>& dcblIntNames() {
    static const std::vector<std::string> names = {
        "clark_mode", "rotaryType",    "enc_360",   "enc_360_div", "st_phase", "enc_pos",    "e_pointer",
        "oper_mode",  "tst_ph_err",    "command",   "pos_err",     "aspi_bit", "jvl",        "cntperunit",
        "ref_pos_k",  "Aenc_mode",     "dl",        "enc_d",       "ref_pos",  "alt_f_idle", "enc_fr_idle",
        "enc_delta",  "enc_delta_max", "vel_ff_th", "locate_pos",  "encerr_fl"};
    return names;
}
// Encoder channel variables ("XA..." and "XB..."): channel B lacks
// "enc_sin_v", "enc_cos_v" and "enc_err_fl".
inline const std::vector<std::string>& dcblChannelNames() {
    static const std::vector<std::string> names = {
        "enc_pos",   "enc_d",      "enc_cos",    "enc_sin",     "enc_ab",   "enc_freq",      "enc_err",
        "enc_err_q", "enc_ab_err", "enc_err_l",  "enc_sgn",     "enc_th",   "enc_cos_g",     "enc_sin_g",
        "enc_c_ofs", "enc_s_ofs",  "enc_mulFac", "enc_auto_fl", "enc_mode", "enc_ab_err_fl", "max_err"};
    return names;
}
// Y lacks the phase currents, the current feedback, curr_lim, avr_curr and aspi_bit.
inline bool dcblYHas(const std::string& n) {
    // Whole names are compared, without the axis letter, so "curr" drops out while "curr_tau" and
    // "Ucurr_ext" stay.
    for (const char* gone : {"Ucurr", "Vcurr", "Wcurr", "curr", "curr_lim", "avr_curr", "aspi_bit"})
        if (n == gone) return false;
    return true;
}

inline std::string writeDcblDb(const std::string& parent) {
    using xnrfix::varLine;
    const std::string root = parent + "/dcbl db/";
    xnrfix::writeLines(root + "system.xnr", {"X 0 prog"}, false);
    std::vector<std::string> v = {varLine(xnrfix::modelId(NormalCoreTypeExample), 0x2000, 4, 1),
                                  varLine("status", 0x2400, 4, 2),
                                  varLine("status_bak", 0x2404, 4, 2),
                                  varLine("s_table", 0x4000, 4, 1024),
                                  varLine("pp", 0x2020, 4, 1),
                                  varLine("task_st", 0x2040, 4, 16),
                                  varLine("tmask", 0x2050, 4, 16),
                                  varLine("Vbus", 0x20002124, 4, 1),
                                  varLine("aenc_res", 0x2128, 4, 1)};
    uint32_t f = DcblFloatBase, i = DcblIntBase;
    for (const std::string& n : dcblFloatNames()) {
        v.push_back(varLine("X" + n, f, 4, 1));
        // Y's copy sits 0x800 above X's, which leaves room for 512 variables of 4 bytes before the
        // two blocks would meet. A name Y lacks still uses up its address, so the distance is the
        // same for the names that follow.
        if (dcblYHas(n)) v.push_back(varLine("Y" + n, f + 0x800, 4, 1));
        f += 4;
    }
    for (const std::string& n : dcblIntNames()) {
        v.push_back(varLine("X" + n, i, 4, 1));
        if (dcblYHas(n)) v.push_back(varLine("Y" + n, i + 0x800, 4, 1));
        i += 4;
    }
    // One counter runs through both channels: A takes 0x6000 to 0x605C with its three extra
    // variables, and B starts at 0x6060.
    uint32_t c = 0x6000;
    for (const char* ch : {"A", "B"}) {
        for (const std::string& n : dcblChannelNames()) {
            const bool isFloat = n == "enc_cos_g" || n == "enc_sin_g";
            v.push_back(varLine(std::string("X") + ch + n, isFloat ? 0x20000000 | c : c, 4, 1));
            c += 4;
        }
        if (std::string(ch) == "A")
            for (const char* n : {"enc_sin_v", "enc_cos_v", "enc_err_fl"}) {
                // The character after "enc_" tells the three apart: only "enc_err_fl" has an 'e'
                // there and gets an integer address.
                v.push_back(varLine(std::string("XA") + n, n[4] == 'e' ? c : 0x20000000 | c, 4, 1));
                c += 4;
            }
    }
    v.push_back(varLine("XBencerr_fl", c + 4, 4, 1)); // channel B clears the axis's encerr_fl
    v.push_back(varLine("YAenc_pos", c, 4, 1));       // axis Y has no second encoder
    xnrfix::writeLines(root + "X/X.vrs", xnrfix::sortedLines(v), false);
    // Status word 0: X dsbl, stp, dcbl, dc, then the same of Y; word 1: err, ind, Bind.
    xnrfix::writeLines(
        root + "X/X.stt",
        xnrfix::sortedLines({"Xdsbl 0 1", "Xstp 1 1", "Xdcbl 2 1", "Xdc 3 1", "Xe_err 16 1", "Xind 17 1",
                             "XBind 18 1", "Ydsbl 4 1", "Ystp 5 1", "Ydcbl 6 1", "Ydc 7 1"}),
        false);
    xnrfix::writeLines(root + "X/prog/user_.lbl", {"Xdcbl_start 00001000", "Xsmcl_start 00001100"}, false);
    return root;
}

// The main window as the tool windows see it: the widgets' registry, and
// the line their failures go to.
class DcblMainWindow : public GuiMainPar {
  public:
    using GuiMainPar::GuiMainPar;
    // The window is destroyed here, while the overrides and the two vectors still exist. Once the
    // base destructor runs, virtual calls no longer reach this class.
    ~DcblMainWindow() override { destroy(); }
    bool make() {
        plat::CreateParams p;
        p.title = "main";
        p.rect = {0, 0, 400, 200};
        return create(p);
    }
    void showTextLine(const std::string& text, uint32_t colour) override { lines.push_back({text, colour}); }
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        // Messages from 19000 to 19999 are noted before the base class handles them, and they are
        // still passed on, so recording does not change what the window does.
        if (msg >= 19000 && msg < 20000) messages.push_back({msg, wParam});
        return GuiMainPar::windowProc(msg, wParam, lParam);
    }
    // Both lists grow in order of arrival and nothing here empties them; a test that cares only
    // about later entries must clear them itself.
    std::vector<mwtest::RecordingOwner::Line> lines;
    std::vector<std::pair<unsigned, plat::WParam>> messages;
};

class DcblNetFixture : public mwtest::SimNetFixture {
  protected:
    std::string writeDb(const std::string& parent) override { return writeDcblDb(parent); }
    void SetUp() override {
        ::setenv("XNR_SAV", settingsDir.path().c_str(), 1);
        // Runs after XNR_SAV points to the temporary directory, so whatever reads the variable
        // from here on finds that directory.
        mwtest::SimNetFixture::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so without this check the
        // lines below would go on with a half-built network.
        if (HasFatalFailure()) return;
        initToolkit();
        main = std::make_unique<DcblMainWindow>(net.get(), &table, plat::rgb(212, 208, 200));
        ASSERT_TRUE(main->make());
        table.setNetwork(net.get());
        table.setOwner(main.get());
        table.bindAxis(0, "X");
        refreshSTable(net.get(), 0);
    }
    void TearDown() override {
        // The hook comes first so that a derived fixture can close its windows while the main
        // window, the table and the network are still there.
        closeWindows();
        // The main window holds a pointer to the table, which is declared after it and would be
        // destroyed first, so the window has to go explicitly here.
        main.reset();
        // The table holds a plain pointer to the network, so it lets go before the base class
        // takes the network down.
        table.setNetwork(nullptr);
        mwtest::SimNetFixture::TearDown();
        ::unsetenv("XNR_SAV");
    }
    virtual void closeWindows() {}

    // The network call takes 32-bit words, so the float's bits are copied unchanged: 1.0 goes out
    // as 0x3F800000. A failed ASSERT here ends only this helper, and the calling test runs on.
    void setFloat(const std::string& name, float v) {
        uint32_t u;
        std::memcpy(&u, &v, sizeof u);
        ASSERT_EQ(net->writeVarByName(name, 0, u, nullptr), 0) << name;
    }
    float getFloat(const std::string& name) {
        uint32_t u = 0;
        // ASSERT cannot be used in a function that returns a value, so a failed read is reported
        // and the function still returns.
        EXPECT_EQ(net->readVarByName(name, 0, u, nullptr), 0) << name;
        float v;
        std::memcpy(&v, &u, sizeof v);
        return v;
    }
    void setInt(const std::string& name, uint32_t v) {
        ASSERT_EQ(net->writeVarByName(name, 0, v, nullptr), 0) << name;
    }
    uint32_t getInt(const std::string& name) {
        uint32_t u = 0;
        EXPECT_EQ(net->readVarByName(name, 0, u, nullptr), 0) << name;
        return u;
    }
    // Status word 0 bits: 0 dsbl, 1 stp, 2 dcbl, 3 dc.
    void states(uint16_t word) {
        // The simulated drive and the network's own view are both updated, so the new state does
        // not have to wait for a poll. The whole word is replaced: 0x5 sets dsbl and dcbl of X and
        // clears Y's bits 4 to 7.
        engine->setStateWord(0, 0, word);
        net->onVarUpdate(0, 0, word);
    }
    // The result is dereferenced unchecked, so the name must exist in the database.
    uint32_t addressOf(const std::string& name) { return *engine->addressOf(0, name); }
    void failWrites(const std::string& name, int error = 9) {
        // The mask keeps the low 24 bits, which drops the float marker: "curr_lim" at 0x20003018
        // becomes 0x3018.
        engine->addFault({0, -1, sim::FaultKind::Error, error, -1, addressOf(name) & 0xFFFFFF});
    }
    // Polls the registry and hands it the answers until pred holds.
    template <class Pred> bool pump(Pred pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            main->pollWidgets();
            std::vector<mwtest::NullPoster::Post> posts;
            {
                // The posts are swapped out under the lock and handled after it is released, so a
                // post made while an answer is being handled does not block and is picked up in
                // the next round.
                std::lock_guard g(poster.mutex);
                posts.swap(poster.posts);
            }
            // Posts other than answers are dropped, since the swap has already taken them from the
            // poster.
            for (const auto& p : posts)
                if (p.message == MsgAnswer)
                    main->windowProc(MsgAnswer, static_cast<plat::WParam>(p.wParam),
                                     static_cast<plat::LParam>(p.lParam));
            plat::processEvents();
            // Checked after the round, so even a condition that already holds gets one poll and
            // one delivery first.
            if (pred()) return true;
        }
        // After ten seconds the condition gets one last look, and the caller must test the result
        // to notice a timeout.
        return pred();
    }

    test::TempDir settingsDir;
    std::unique_ptr<DcblMainWindow> main;
    AxisVarTable table;
};

} // namespace dcbltest
