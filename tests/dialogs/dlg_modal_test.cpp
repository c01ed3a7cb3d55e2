// The modal dialog under the offscreen platform: a derived dialog that sizes
// itself and adds a button and a label at initialisation runs modally with its
// owner disabled, ends with the code of whatever ends it, and is drawn with
// its background, label and coloured buttons.
#include "toolkit/ui/drawn_dialog.h"

#include <QAbstractButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "owner_window.h"

namespace {

using dlgtest::OwnerWindow;

constexpr plat::Colorref Background = plat::rgb(200, 220, 240);
constexpr plat::Colorref ButtonText = plat::rgb(160, 0, 0);
constexpr int GoCommand = 1100;
constexpr int ClientWidth = 320, ClientHeight = 140;
constexpr plat::Rect GoRect{20, 96, 130, 122};
constexpr plat::Rect CancelRect{190, 96, 300, 122};

// Sizes itself, adds "Go" (ends with GoCommand), "Cancel" (IdCancel) and one
// label, and notes what addButton answered.
class AskDlg : public DlgModal {
  public:
    using DlgModal::DlgModal;
    std::vector<int> addResults;
    std::function<void()> atInit;

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        if (msg == plat::WmCommand && plat::loWord(wParam) == GoCommand) {
            endDialog(GoCommand);
            return 0;
        }
        return DlgModal::windowProc(msg, wParam, lParam);
    }

  protected:
    void onInitDialog() override {
        setClientSize(this, ClientWidth, ClientHeight, false);
        const uint32_t style = plat::WsChild | plat::WsVisible;
        addResults = {
            addButton(0, ButtonText, "Go", style, GoRect, this, GoCommand),
            addButton(0, ButtonText, "Again", style, GoRect, this, GoCommand),
            addButton(30, ButtonText, "Past", style, GoRect, this, GoCommand),
            addButton(-1, ButtonText, "Before", style, GoRect, this, GoCommand),
            addButton(29, ButtonText, "Cancel", style, CancelRect, nullptr, plat::IdCancel),
        };
        addLabel(std::make_unique<STRW>("Home axis 2 now?", 20, 30, 0, AlignLeft, Background, 40, nullptr));
        if (atInit) atInit();
    }
};

// Runs `act` once inside the dialog's modal run, as soon as the dialog shows.
// A run still going after 5 s is ended with -99, so a fault fails the test
// instead of hanging it.
class DuringRun {
  public:
    DuringRun(DlgModal& dlg, std::function<void()> act) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        QObject::connect(&timer_, &QTimer::timeout, [this, &dlg, act = std::move(act), deadline] {
            if (!acted && dlg.inModal() && dlg.isVisible()) {
                acted = true;
                ownerEnabledInRun = dlg.liveOwner() != nullptr && dlg.liveOwner()->isEnabled();
                act();
            } else if (std::chrono::steady_clock::now() > deadline) {
                timer_.stop();
                if (dlg.inModal()) dlg.endDialog(-99);
            }
        });
        timer_.start(1);
    }
    bool acted = false;
    bool ownerEnabledInRun = true;

  private:
    QTimer timer_;
};

void click(CButtonColor* b) {
    ASSERT_NE(b, nullptr);
    qobject_cast<QAbstractButton*>(b->widget())->click();
}

TEST(DlgModal, EndsWithTheCodeOfWhatEndsIt) {
    struct Case {
        const char* name;
        std::function<void(AskDlg&)> act;
        int want;
    };
    const Case cases[] = {
        {"its own button", [](AskDlg& d) { click(d.button(0)); }, GoCommand},
        {"a cancel button", [](AskDlg& d) { click(d.button(29)); }, plat::IdCancel},
        {"posted ok command",
         [](AskDlg& d) { plat::postMessage(d.id(), plat::WmCommand, plat::makeWParam(plat::IdOk, 0), 0); },
         plat::IdOk},
        {"close box", [](AskDlg& d) { plat::postMessage(d.id(), plat::WmClose, 0, 0); }, plat::IdCancel},
        {"escape", [](AskDlg& d) { plat::postMessage(d.id(), plat::WmKeyDown, plat::VkEscape, 0x10001); },
         plat::IdCancel},
        {"window destroyed", [](AskDlg& d) { d.destroy(); }, -1},
    };
    OwnerWindow owner;
    owner.show(plat::SwShow);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AskDlg dlg(&owner, Background);
        DuringRun run(dlg, [&] { c.act(dlg); });
        EXPECT_EQ(dlg.DoModal(), c.want);
        EXPECT_FALSE(run.ownerEnabledInRun);
        EXPECT_TRUE(owner.isEnabled());
        EXPECT_FALSE(dlg.alive());
        EXPECT_EQ(dlg.addResults, (std::vector<int>{0, 2, 1, 1, 0}));
    }
}

// The dialog that was active hands the activation back to its owner when it
// ends, with or without a window manager; one the user had left (another
// window active) does not take it from there.
TEST(DlgModal, ActivationGoesBackToTheOwner) {
    OwnerWindow owner, other;
    owner.show(plat::SwShow);
    other.show(plat::SwShow);
    for (const bool leaveIt : {false, true}) {
        SCOPED_TRACE(leaveIt ? "the user went to another window" : "the dialog was active");
        owner.setForeground();
        ASSERT_TRUE(plat::processEventsUntil([&] { return owner.isForeground(); }, 5000));
        AskDlg dlg(&owner, Background);
        bool activeInRun = false;
        DuringRun run(dlg, [&] {
            activeInRun = plat::processEventsUntil([&] { return dlg.isForeground(); }, 5000);
            if (leaveIt) {
                other.setForeground();
                plat::processEventsUntil([&] { return other.isForeground(); }, 5000);
            }
            click(dlg.button(0));
        });
        EXPECT_EQ(dlg.DoModal(), GoCommand);
        EXPECT_TRUE(activeInRun);
        plat::processEvents();
        OwnerWindow& want = leaveIt ? other : owner;
        EXPECT_TRUE(plat::processEventsUntil([&] { return want.isForeground(); }, 5000));
    }
}

TEST(DlgModal, TemplateSizeAndPlace) {
    OwnerWindow owner;
    owner.show(plat::SwShow);
    AskDlg dlg(&owner, Background);
    const DlgModal::Template& t = dlg.dialogTemplate();
    EXPECT_EQ(t.style, 0x80C80080u);
    EXPECT_EQ(t.exStyle, 0u);
    EXPECT_EQ(t.controls, 0);
    EXPECT_TRUE(t.rect.empty());
    EXPECT_TRUE(t.title.empty());
    EXPECT_EQ(dlg.font(), (plat::Font{"Arial", 15, 500, false}));

    plat::Rect client, placed;
    DuringRun run(dlg, [&] {
        client = dlg.client();
        placed = dlg.windowRect();
        dlg.endDialog(plat::IdOk);
    });
    EXPECT_EQ(dlg.DoModal(), plat::IdOk);
    EXPECT_EQ(client, (plat::Rect{0, 0, ClientWidth, ClientHeight}));
    // Not moved by its initialisation: centred on the owner.
    const plat::Rect o = owner.windowRect();
    EXPECT_NEAR(placed.left + placed.width() / 2, o.left + o.width() / 2, 1);
    EXPECT_NEAR(placed.top + placed.height() / 2, o.top + o.height() / 2, 1);
}

TEST(DlgModal, EndedAtInitialisationReturnsAtOnce) {
    OwnerWindow owner;
    AskDlg dlg(&owner, Background);
    dlg.atInit = [&] { dlg.endDialog(7); };
    EXPECT_EQ(dlg.DoModal(), 7);
    EXPECT_TRUE(owner.isEnabled());
    EXPECT_FALSE(dlg.alive());
}

TEST(DlgModal, OwnerGoneDuringTheRunEndsIt) {
    auto owner = std::make_unique<OwnerWindow>();
    owner->show(plat::SwShow);
    AskDlg dlg(owner.get(), Background);
    DuringRun run(dlg, [&] { owner.reset(); });
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_FALSE(dlg.alive());
}

TEST(DlgModal, SlotsAndLabelsAreBounded) {
    OwnerWindow owner;
    AskDlg dlg(&owner, Background);
    // Without its window (outside a run) a button cannot be made.
    EXPECT_EQ(dlg.addButton(0, 0, "Go", plat::WsChild, GoRect, nullptr, GoCommand), 3);
    EXPECT_EQ(dlg.button(0), nullptr);
    for (int i = 0; i < DlgModal::MaxLabels; ++i)
        ASSERT_EQ(dlg.addLabel(std::make_unique<STRW>("x", 0, 0, 0, AlignLeft, Background, 4, nullptr)), i);
    EXPECT_EQ(dlg.addLabel(std::make_unique<STRW>("x", 0, 0, 0, AlignLeft, Background, 4, nullptr)), -1);
    EXPECT_EQ(dlg.labelCount(), DlgModal::MaxLabels);
}

int countOf(const plat::Bitmap& b, const plat::Rect& r, plat::Colorref c) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            n += b.pixel(x, y) == c;
    return n;
}

TEST(DlgModal, Screenshot) {
    OwnerWindow owner;
    owner.show(plat::SwShow);
    AskDlg dlg(&owner, Background);
    plat::Bitmap shot;
    DuringRun run(dlg, [&] {
        dlg.updateWindow();
        shot = dlg.grab();
        plat::postMessage(dlg.id(), plat::WmCommand, plat::makeWParam(plat::IdOk, 0), 0);
    });
    ASSERT_EQ(dlg.DoModal(), plat::IdOk);
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(shot.save((std::filesystem::path(KESTRA_TEST_OUTPUT_DIR) / "dlg_modal.png").string()));

    EXPECT_EQ(shot.width(), ClientWidth);
    EXPECT_EQ(shot.height(), ClientHeight);
    EXPECT_EQ(shot.pixel(3, 3), Background);
    EXPECT_GT(countOf(shot, {20, 30, 200, 50}, 0), 20); // the label's ink
    // The buttons: faces of the dialog's background brush, text in their colour.
    for (const plat::Rect& r : {GoRect, CancelRect}) {
        EXPECT_GT(countOf(shot, r, Background), r.width() * r.height() / 2);
        EXPECT_GT(countOf(shot, r, ButtonText), 10);
    }
}

} // namespace
