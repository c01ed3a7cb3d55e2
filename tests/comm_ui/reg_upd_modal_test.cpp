// The "Update registry" dialog run modally under the offscreen platform: the
// values it proposes, the deletes and writes of "Update registry" on the
// settings store, a failing write that stops the run, and "Cancel".
#include <gtest/gtest.h>

#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>

#include "comm/ui/reg_upd_modal.h"
#include "platform/sys/settings_store.h"
#include "platform/sys/user_prompt.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "toolkit/settings.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

// Runs `act` once inside the dialog's modal run; a run still going after
// 20 s ends with -99, so a fault fails the test instead of hanging it.
int regUpdRun(RegUpdModal& dlg, const std::function<void(RegUpdModal&)>& act) {
    QTimer timer;
    bool acted = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!acted && dlg.inModal() && dlg.isVisible()) {
            acted = true;
            act(dlg);
        } else if (std::chrono::steady_clock::now() > deadline && dlg.inModal()) {
            dlg.endDialog(-99);
        }
    });
    timer.start(1);
    return dlg.DoModal();
}

void regUpdCheckAll(RegUpdModal& d, bool on) {
    for (int i = 0; i < RegUpdValueCount; ++i)
        d.check(i)->setChecked(on);
}

} // namespace

TEST(RegUpdModal, ProposesWritesDeletesAndStopsAtAFailingWrite_Screenshot) {
    plat::ensureGuiApp();
    initToolkit();
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    const std::string store = dir.file("settings.ini");
    test::ScopedEnv machine{"KESTRA_MACHINE_SETTINGS", store};
    const std::string here = std::filesystem::current_path().string();

    // The proposals: the database's root and the current directory, the
    // settings directory unchecked; "Update registry" writes the checked
    // ones and deletes "XNR_SAV".
    ASSERT_EQ(writeSetting(plat::MakerKeyPath, "XNR_SAV", "/old/sav"), 1);
    {
        RegUpdModal dlg(nullptr, "/data/xnr/");
        const int result = regUpdRun(dlg, [&](RegUpdModal& d) {
            EXPECT_EQ(d.text(), RegUpdTitle);
            EXPECT_EQ(d.client().width(), RegUpdClientWidth);
            EXPECT_EQ(d.client().height(), RegUpdClientHeight);
            EXPECT_EQ(d.check(0)->text(), "XNR_DB = /data/xnr/");
            EXPECT_EQ(d.check(3)->text(), "XNR_SAV = " + here);
            for (int i = 0; i < RegUpdValueCount; ++i)
                EXPECT_EQ(d.check(i)->isChecked(), i != 3) << i;
            std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
            d.invalidate(true);
            d.updateWindow();
            EXPECT_TRUE(d.grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/registry_dialog.png"));
            d.sendMessage(plat::WmCommand, RegUpdModal::UpdateCommand, 0);
        });
        EXPECT_EQ(result, 1);
    }
    std::string value;
    EXPECT_TRUE(plat::readMachineValue(plat::MakerKeyPath, "XNR_DB", value));
    EXPECT_EQ(value, "/data/xnr/");
    EXPECT_TRUE(plat::readMachineValue(plat::MakerKeyPath, "TVO_PATH", value));
    EXPECT_EQ(value, here);
    EXPECT_FALSE(plat::readMachineValue(plat::MakerKeyPath, "XNR_SAV", value));

    // All unchecked: the four values are deleted.
    {
        RegUpdModal dlg(nullptr, "/data/xnr/");
        EXPECT_EQ(regUpdRun(dlg,
                            [](RegUpdModal& d) {
                                regUpdCheckAll(d, false);
                                d.sendMessage(plat::WmCommand, RegUpdModal::UpdateCommand, 0);
                            }),
                  1);
    }
    for (int i = 0; i < RegUpdValueCount; ++i)
        EXPECT_FALSE(plat::readMachineValue(plat::MakerKeyPath, RegUpdModal::valueName(i), value)) << i;

    // The second write fails: the third and fourth are neither written nor
    // deleted, and the run still ends with 1.
    {
        std::vector<std::string> calls;
        RegUpdModal::Store failing;
        failing.write = [&](const std::string&, const std::string& name, const std::string&) {
            calls.push_back("write " + name);
            return name == "XNR_BMM" ? 0 : 1;
        };
        failing.remove = [&](const std::string&, const std::string& name) {
            calls.push_back("delete " + name);
            return 1;
        };
        RegUpdModal dlg(nullptr, "/data/xnr/", failing);
        EXPECT_EQ(regUpdRun(dlg,
                            [](RegUpdModal& d) {
                                regUpdCheckAll(d, true);
                                d.sendMessage(plat::WmCommand, RegUpdModal::UpdateCommand, 0);
                            }),
                  1);
        EXPECT_EQ(calls, (std::vector<std::string>{"write XNR_DB", "write XNR_BMM"}));
    }

    // "Cancel" and Escape end with 0 and change nothing.
    for (unsigned msg : {static_cast<unsigned>(plat::WmCommand), static_cast<unsigned>(plat::WmClose)}) {
        RegUpdModal dlg(nullptr, "/data/xnr/");
        EXPECT_EQ(regUpdRun(dlg,
                            [msg](RegUpdModal& d) {
                                if (msg == plat::WmCommand)
                                    d.sendMessage(plat::WmCommand, RegUpdModal::CancelCommand, 0);
                                else
                                    plat::postMessage(d.id(), plat::WmClose, 0, 0);
                            }),
                  0);
    }
    EXPECT_FALSE(plat::readMachineValue(plat::MakerKeyPath, "XNR_DB", value));
}
