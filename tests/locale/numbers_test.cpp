// Number text under a comma locale: this process runs with de_DE.UTF-8 as
// its whole environment's locale (set in main, before the application object
// exists), as a German user's programs do. Programs keep LC_NUMERIC at "C";
// the conversions behind fields, frames and files use the "C" conventions
// even on a thread whose own locale is the comma one; and the file round
// trips and a whole run of KESTRA give the bytes they give under "C".
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <locale.h>

#include "comm/xnr_database.h"
#include "kestra_app_support.h"
#include "mainwin/ui/widget_family.h"
#include "platform/gui/window.h"
#include "platform/sys/settings_store.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/text_functions.h"
#include "toolkit/ui/text_button.h"

using namespace kestratest;

namespace {

constexpr const char* Comma = "de_DE.UTF-8";

// Runs `f` with this thread's locale (every category) set to `name`.
template <class F> auto underLocale(const char* name, F&& f) {
    const locale_t l = ::newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    EXPECT_NE(l, static_cast<locale_t>(nullptr)) << name;
    const locale_t old = ::uselocale(l != nullptr ? l : LC_GLOBAL_LOCALE);
    auto r = f();
    ::uselocale(old);
    if (l != nullptr) ::freelocale(l);
    return r;
}

std::string bytesOf(const std::string& path) {
    return readText(path);
}

class CommaLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::ensureGuiApp();
        const char* ctype = std::setlocale(LC_CTYPE, nullptr);
        ASSERT_STREQ(ctype, Comma) << "de_DE.UTF-8 was not generated (fixture locale_de, package locales)";
        ASSERT_FALSE(tmp.path().empty());
    }
    test::TempDir tmp;
};

} // namespace

// The application object took every category from the environment; the
// numeric one is back at "C", while a comma locale really prints commas.
TEST_F(CommaLocale, ProgramKeepsCNumbers) {
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    char text[32];
    std::snprintf(text, sizeof text, "%g", 2.5);
    EXPECT_STREQ(text, "2.5");
    EXPECT_EQ(underLocale(Comma, [] { return printedC("%g|%g", 2.5, strtodC("2.5", nullptr)); }), "2.5|2.5");
    EXPECT_EQ(underLocale(Comma,
                          [] {
                              char t[32];
                              std::snprintf(t, sizeof t, "%g", 2.5);
                              return std::string(t);
                          }),
              "2,5");
}

// The conversions behind fields and frames on a thread whose locale is the comma one.
TEST_F(CommaLocale, ConversionsIgnoreTheThreadLocale) {
    struct Case {
        const char* name;
        std::function<std::string()> run;
        const char* want;
    };
    const Case cases[] = {
        {"field shows a double",
         [] {
             TextButton f(nullptr, 0, 0, 0, 0);
             f.setDouble(0.25);
             return f.getText();
         },
         "0.25"},
        {"field reads a typed value",
         [] {
             TextButton f(nullptr, 0, 0, 0, 0);
             f.setText("2500.5");
             double v = 0;
             return f.readDouble(v) ? printedC("%.1f", v) : std::string("none");
         },
         "2500.5"},
        {"value display", [] { return printedC("%#g", 1500.0); }, "1500.00"},
        {"typed float value", [] { return printedC("%g", static_cast<double>(strtofC("0.125", nullptr))); },
         "0.125"},
        {"typed record value",
         [] {
             const uint8_t bytes[4] = {0x00, 0x00, 0xC0, 0x3F}; // 1.5f
             size_t offset = 0;
             std::string out;
             formatTypedValue(bytes, offset, 3, out);
             return out;
         },
         "= 1.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(underLocale(Comma, c.run), c.want);
    }
}

// The settings INI and the database readers give under the comma locale what
// they give under "C".
TEST_F(CommaLocale, FileRoundTripsGiveTheBytesOfC) {
    const std::string ini = tmp.file("machine.ini");
    ::setenv("KESTRA_MACHINE_SETTINGS", ini.c_str(), 1);
    const std::string db = copyDemoDb(tmp.path(), {});
    struct Case {
        const char* name;
        std::function<std::string()> run;
    };
    const Case cases[] = {
        {"settings INI",
         [&] {
             std::filesystem::remove(ini);
             writeText(ini, "[software\\quorvx]\n");
             plat::writeMachineValue("software\\quorvx", "XNR_DB", db);
             plat::writeMachineValue("software\\quorvx", "SCALE", "0.5");
             std::string back;
             plat::readMachineValue("software\\quorvx", "SCALE", back);
             return bytesOf(ini) + "|" + back;
         }},
        {"database lookups",
         [&] {
             XnrDataBase base(db, "system.xnr");
             std::string out = std::to_string(base.errorCount());
             for (std::string name : {"Xvel_max", "Xvel_max[1]", "Xvel_max[0x1]", "Xacc[1.9]"}) {
                 int kind = 0, access = 0, index = 0;
                 int32_t address = 0;
                 const int size = base.lookupVarByName(name, 0, kind, address, access, index);
                 out += "|" + name + ":" + std::to_string(size) + ":" + std::to_string(address);
             }
             return out;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(underLocale(Comma, c.run), underLocale("C", c.run));
    }
    ::unsetenv("KESTRA_MACHINE_SETTINGS");
}

// A whole run as the user makes it (start, type 2500 into vel_max, Enter,
// close) under the comma locale writes 2500.0 to the controller and leaves
// the settings files byte for byte as the same run under "C".
TEST_F(CommaLocale, TypedWriteAndSavedFilesAsUnderC) {
    plat::setScreenRects(std::vector<plat::Rect>{{0, 0, 1920, 1080}});
    const std::string db = copyDemoDb(tmp.path(), {});
    const std::vector<std::string> saved{"kesstra.sav", "kesgenvarmain.sav", "kesnamebox.sav", "wddb.sav",
                                         "axtestterm.sav"};
    const auto run = [&](const std::string& log) {
        for (const auto& f : saved)
            std::filesystem::remove(tmp.file(f));
        plat::ScriptedPrompt prompt;
        SimctlProcess sim({"--db", db, "--set", "0:Xvel_max=1500.0", "--log", log});
        EXPECT_FALSE(sim.pty().empty());
        writeSettings(tmp.path(), db, sim.pty());
        std::string out;
        myapp app("kestra", "0 " + starsForBlanks(db) + " system.xnr");
        if (!app.InitInstance()) return std::string("no start");
        mywindow* w = app.mainFrame();
        auto* vel = w != nullptr ? dynamic_cast<PAR*>(w->widget(w->pgParameters.first)) : nullptr;
        const TextButton* f = vel != nullptr ? vel->field(0) : nullptr;
        if (f != nullptr && plat::processEventsUntil([&] { return f->text == "1500.00"; }, WaitMs)) {
            const plat::LParam at = plat::makeLParam(f->right - 4, (f->top + f->bottom) / 2);
            w->sendMessage(plat::WmLButtonDown, plat::MkLButton, at);
            w->sendMessage(plat::WmLButtonUp, 0, at);
            w->sendMessage(plat::WmLButtonDblClk, plat::MkLButton, at);
            w->sendMessage(plat::WmLButtonUp, 0, at);
            QTest::keyClicks(w->plat::Window::widget(), "2500");
            QTest::keyClick(w->plat::Window::widget(), Qt::Key_Return);
            const auto want = writeBody(VelMaxAddress, floatBits(2500.0f));
            out += plat::processEventsUntil([&] { return logHas(log, want); }, WaitMs) ? "written"
                                                                                       : "not written";
            out += plat::processEventsUntil([&] { return f->text == "2500.00"; }, WaitMs) ? "|shown"
                                                                                          : "|" + f->text;
            // The resolution field, saved with the others, shows "---" until
            // the controller's rotary type has come: the files are compared
            // once it has.
            const TextButton* res = w->resolutionField;
            out += plat::processEventsUntil([&] { return res == nullptr || res->getText() != "---"; }, WaitMs)
                       ? "|units"
                       : "|units locked";
        } else {
            out += "no value shown";
        }
        EXPECT_EQ(closeApp(app), 0);
        for (const auto& name : saved)
            out += "|" + name + ":" + bytesOf(tmp.file(name));
        return out;
    };
    const std::string comma = underLocale(Comma, [&] { return run(tmp.file("frames_de.log")); });
    EXPECT_EQ(comma.substr(0, 20), "written|shown|units|");
    EXPECT_EQ(comma, underLocale("C", [&] { return run(tmp.file("frames_c.log")); }));
    plat::setScreenRects(std::nullopt);
}

// The whole process runs under the comma locale, as a German user's programs
// do: set before the application object reads it.
int main(int argc, char** argv) {
    ::setenv("LOCPATH", KESTRA_LOCALE_DIR, 1);
    ::setenv("LANG", Comma, 1);
    ::setenv("LC_ALL", Comma, 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
