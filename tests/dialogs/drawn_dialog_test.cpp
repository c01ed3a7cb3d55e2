// The drawn dialogs under the offscreen platform: the close request, focus
// between fields, the list fields, the rename dialog and a screenshot.
#include "toolkit/ui/drawn_dialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "owner_window.h"

namespace {

using dlgtest::extendedKey;
using dlgtest::OwnerWindow;

// Drives the drawn dialogs by sending them window messages and then reading back field text, focus
// and what the owner received. The fixture opens a dialog with three fields for the tests on
// closing, focus, characters and list fields; the others build their own dialog. A close request
// reaches the owner through its message record, so a test waits for it before counting. The last
// test puts the grabbed list onto the grabbed dialog and checks single pixels.
constexpr plat::Colorref DialogGrey = plat::rgb(212, 208, 200);
constexpr unsigned ListNotify = 7024;
constexpr int ScanUp = 0x48, ScanDown = 0x50;

// WsVisible shows the window as part of Create, so the tests need no separate show call. The
// rectangle holds edges, not sizes: 200 to 620 gives a width of 420, and 200 to 420 a height of
// 220.
plat::CreateParams dialogParams(const char* title) {
    plat::CreateParams p;
    p.title = title;
    p.style = plat::WsOverlappedWindow | plat::WsVisible;
    p.rect = {200, 200, 620, 420};
    return p;
}

// The dialog takes over the field. The plain pointer is read before the move, because f is empty
// afterwards, and it may be used only while the dialog still holds the field.
TextButton* addPlainField(BaseDLG& dlg, int x, int y, const char* text) {
    auto f = std::make_unique<TextButton>(&dlg, 0, 0, 0, plat::rgb(255, 255, 255));
    f->place(x, y, x + 150, y + DialogFieldHeight, true);
    f->setText(text);
    TextButton* raw = f.get();
    dlg.addField(std::move(f));
    return raw;
}

// The owner is declared before the dialog, so it is built first and destroyed last; the dialog
// keeps a valid owner for its whole life.
struct Dialog : ::testing::Test {
    void SetUp() override {
        dlg = std::make_unique<BaseDLG>(&owner, DialogGrey);
        dlg->closeTag = 0x5A17;
        ASSERT_TRUE(dlg->Create(dialogParams("fields")));
        // The fields stand 30 apart, at y 20, 50 and 80, and get the indices 0 to 2 that the tests
        // rely on.
        for (int i = 0; i < 3; ++i)
            addPlainField(*dlg, 100, 20 + 30 * i, "value");
        plat::processEvents();
    }
    // The virtual key and the scan code must name the same key. Any scan code other than ScanDown
    // is sent as VkUp.
    void key(int scan) {
        dlg->sendMessage(plat::WmKeyDown, scan == ScanDown ? plat::VkDown : plat::VkUp, extendedKey(scan));
    }
    // Focus is set by a real click, 20 right of and 8 below the field's corner, so the dialog's
    // own hit test is exercised too.
    void clickField(int i) {
        TextButton* f = dlg->field(i);
        dlg->sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(f->left + 20, f->top + 8));
    }

    OwnerWindow owner;
    std::unique_ptr<BaseDLG> dlg;
};

// 27 is the Escape character. The owner gets the dialog's closeTag as wParam, which tells it who
// asks. The record is not cleared between the two halves, so the second request brings the count
// to 2.
TEST_F(Dialog, EscapeSendsExactlyOneCloseRequestAndStaysOpen) {
    dlg->sendMessage(plat::WmChar, 27, 0);
    ASSERT_TRUE(owner.waitFor(DialogCloseMessage));
    EXPECT_EQ(owner.countOf(DialogCloseMessage), 1);
    EXPECT_EQ(owner.received.back().wParam, 0x5A17u);
    EXPECT_TRUE(dlg->alive());
    // The close box asks the same way; the owner decides.
    dlg->sendMessage(plat::WmClose, 0, 0);
    ASSERT_TRUE(owner.waitFor(DialogCloseMessage, 2));
    EXPECT_EQ(owner.countOf(DialogCloseMessage), 2);
    EXPECT_TRUE(dlg->alive());
}

// No OwnerWindow is made here, so the toolkit is started by hand before the first window.
TEST(DialogWithoutOwner, IgnoresCloseRequests) {
    initToolkit();
    BaseDLG dlg(nullptr, DialogGrey);
    ASSERT_TRUE(dlg.Create(dialogParams("lonely")));
    dlg.sendMessage(plat::WmChar, 27, 0);
    dlg.sendMessage(plat::WmClose, 0, 0);
    plat::processEvents();
    EXPECT_TRUE(dlg.alive());
}

// Each step starts from the field the previous one left, so their order matters: 1, 2, 0, 2, 1.
TEST_F(Dialog, DownAndUpMoveTheFocusWrapping) {
    struct Step {
        const char* name;
        int scan;
        int want;
    };
    clickField(1);
    ASSERT_EQ(dlg->focusedField(), 1);
    const Step steps[] = {
        {"down to the last field", ScanDown, 2},
        {"down on the last field wraps to the first", ScanDown, 0},
        {"up on the first field wraps to the last", ScanUp, 2},
        {"up", ScanUp, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        key(s.scan);
        EXPECT_EQ(dlg->focusedField(), s.want);
        // Checking each field's own flag as well as the index catches a field that keeps its focus
        // after the move.
        for (int i = 0; i < dlg->fieldCount(); ++i)
            EXPECT_EQ(dlg->field(i)->focused != 0, i == s.want);
    }
}

// Down from field 2 wraps to 0, which is read-only, and so lands on 1. With the three disabled the
// search must end after one round and leave -1.
TEST_F(Dialog, FieldsThatRefuseAreSkipped) {
    clickField(2);
    dlg->field(0)->readOnly = 1;
    key(ScanDown);
    EXPECT_EQ(dlg->focusedField(), 1);
    for (int i = 0; i < 3; ++i)
        dlg->field(i)->enabled = 0;
    key(ScanDown); // nobody accepts: no focused field
    EXPECT_EQ(dlg->focusedField(), -1);
}

// A character goes to the focused field first, and onChar gets what no field takes: 'q' before the
// click and code 1 after it. The 'a' must appear in the field alone.
TEST_F(Dialog, CharactersGoToTheFocusedField) {
    struct Recorder : BaseDLG {
        using BaseDLG::BaseDLG;
        void onChar(int c) override { chars += static_cast<char>(c); }
        std::string chars;
    };
    Recorder rec(&owner, DialogGrey);
    ASSERT_TRUE(rec.Create(dialogParams("keys")));
    TextButton* f = addPlainField(rec, 20, 20, "");
    rec.sendMessage(plat::WmChar, 'q', 0); // no field: the dialog gets it
    rec.sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(f->left + 5, f->top + 8));
    rec.sendMessage(plat::WmChar, 'a', 0);
    rec.sendMessage(plat::WmChar, 1, 0); // the field does not take it
    EXPECT_EQ(f->text, "a");
    EXPECT_EQ(rec.chars, std::string("q\x01"));
}

// The new field gets index 3, after the three of the fixture. Its list opens at 140, which is 20
// below the field's top of 120, and is as wide as the field.
TEST_F(Dialog, ListFieldTakesTheChosenRow) {
    int fi = -1;
    ListBox* list = dlg->addListField(100, 120, 160, 80, "Port", ListNotify, 0, fi);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(fi, 3);
    EXPECT_EQ(dlg->field(fi)->readOnly, 1);
    EXPECT_EQ(list->deleteKey, 0);
    EXPECT_EQ(list->placementRect().top, 140);
    EXPECT_EQ(list->placementRect().width(), dlg->field(fi)->right - dlg->field(fi)->left);
    // This sets the field's text along with the list's head; the setRow that follows must leave
    // the field alone.
    dlg->setListHead(list, "COM1", fi);
    list->setRow(1, "COM2 (usb)");
    EXPECT_EQ(dlg->field(fi)->text, "COM1");
    list->select(1);
    // Selecting a row does not fill the field by itself; this call copies the current row into
    // both text and savedText.
    dlg->takeListSelection(list, fi);
    EXPECT_EQ(dlg->field(fi)->text, "COM2 (usb)");
    EXPECT_EQ(dlg->field(fi)->savedText, "COM2 (usb)");
    // A row longer than a field holds is cut to 119 characters.
    list->setRow(0, std::string(139, 'x').c_str());
    list->select(0);
    dlg->takeListSelection(list, fi);
    EXPECT_EQ(dlg->field(fi)->text.size(), 119u);
}

TEST(RenameDialog, ApplyCutsToTheBufferAndOkCloses) {
    OwnerWindow owner("Old title");
    char buffer[10];
    // Filling the buffer with '#' leaves no terminator in it, so the string comparisons below hold
    // only if the dialog writes one.
    std::memset(buffer, '#', sizeof buffer);
    RnemaeDlg dlg(&owner, 42, buffer, sizeof buffer, DialogGrey);
    ASSERT_TRUE(dlg.Create(dialogParams("Rename")));
    ASSERT_NE(dlg.edit(), nullptr);
    EXPECT_EQ(dlg.edit()->text(), "Old title");
    EXPECT_EQ(dlg.clientRect().width(), 400);
    EXPECT_EQ(dlg.toolTipText(RnemaeDlg::OkCommand), "Apply+close this dialog");

    dlg.edit()->setText("A much longer title");
    // Apply gives the owner the full title and the buffer a cut one, and sends no close request.
    // OK does the same work and then asks to close, with the dialog's number 42 as wParam.
    dlg.sendMessage(plat::WmCommand, plat::makeWParam(RnemaeDlg::ApplyCommand, 0), 0);
    EXPECT_STREQ(buffer, "A much lo"); // 9 characters and the terminator
    EXPECT_EQ(owner.text(), "A much longer title");
    EXPECT_EQ(owner.countOf(DialogCloseMessage), 0);

    dlg.edit()->setText("Short");
    dlg.sendMessage(plat::WmCommand, plat::makeWParam(RnemaeDlg::OkCommand, 0), 0);
    EXPECT_STREQ(buffer, "Short");
    ASSERT_TRUE(owner.waitFor(DialogCloseMessage));
    EXPECT_EQ(owner.countOf(DialogCloseMessage), 1);
    EXPECT_EQ(owner.received.back().wParam, 42u);
}

TEST(DialogButtons, SlotsAreChecked) {
    OwnerWindow owner;
    DLG_BGCOLOR dlg(&owner, DialogGrey);
    ASSERT_TRUE(dlg.Create(dialogParams("buttons")));
    struct Case {
        int slot;
        int want;
    };
    // The cases share one dialog and run in order: slot 0 is free at first and answers 2 when
    // asked again. Valid slots run from 0 to 39, so 40 and -1 answer 1.
    const Case cases[] = {{0, 0}, {39, 0}, {0, 2}, {40, 1}, {-1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(dlg.addButton(c.slot, 0, "Go", plat::WsChild | plat::WsVisible, {5, 5, 60, 30}, &dlg, 1100),
                  c.want);
    }
    EXPECT_NE(dlg.button(39), nullptr);
}

TEST(DialogScreenshot, ListAndFieldAreDrawn) {
    OwnerWindow owner;
    BaseDLG dlg(&owner, DialogGrey);
    ASSERT_TRUE(dlg.Create(dialogParams("Drawn dialog")));
    dlg.moveWindow({200, 200, 560, 420}, false);
    dlg.addLabel(std::make_unique<STRW>("Name", 88, 20, 0, AlignRight, DialogGrey, 40, nullptr));
    TextButton* name = addPlainField(dlg, 90, 20, "pos_err");
    dlg.addItem(std::make_unique<STRECT>(plat::Rect{8, 8, 340, 200}, -1, true));
    int fi = -1;
    ListBox* list = dlg.addListField(90, 60, 180, 5 * 13 + 4, "Port", ListNotify, 0, fi);
    ASSERT_NE(list, nullptr);
    for (const char* t : {"COM1", "COM2", "USB 0", "Ethernet 192.168.0.10", "EtherCAT eth0", "Remote"})
        list->setRow(list->count(), t);
    // The head goes in at row 0 and pushes the others down: COM0, COM1, COM2, USB 0. That is why
    // select(3) below picks "USB 0".
    dlg.setListHead(list, "COM0", fi);
    list->select(3);
    dlg.takeListSelection(list, fi);
    list->showAtOwner();
    plat::processEvents();
    dlg.updateWindow();
    list->updateWindow();

    plat::Bitmap shot = dlg.grab();
    plat::Bitmap listShot = list->grab();
    ASSERT_FALSE(shot.isNull());
    ASSERT_FALSE(listShot.isNull());
    {
        // The list is a pop-up of its own: put it where it shows.
        plat::Dc target(shot), src(listShot);
        // The placement is relative to the dialog's client area, as is the grabbed picture, so it
        // serves directly as the target position.
        const plat::Rect& at = list->placementRect();
        target.bitBlt(at.left, at.top, listShot.width(), listShot.height(), src, 0, 0);
    }
    std::filesystem::path out = std::filesystem::path(KESTRA_TEST_OUTPUT_DIR) / "drawn_dialog.png";
    // The picture is saved before the pixel checks, so it is there to look at when one of them
    // fails.
    ASSERT_TRUE(shot.save(out.string()));

    EXPECT_EQ(shot.pixel(3, 3), DialogGrey);
    EXPECT_EQ(shot.pixel(name->left + 3, name->top + 14), plat::rgb(255, 255, 255)); // field inside
    EXPECT_EQ(dlg.field(fi)->text, "USB 0");
    const plat::Rect& at = list->placementRect();
    // Gives the last pixel line of a row. For row 3 that is the top margin plus four row heights,
    // less 1.
    auto rowBottom = [&](int row) {
        return at.top + ListBox::TopMargin + row * list->rowHeight() + list->rowHeight() - 1;
    };
    EXPECT_EQ(shot.pixel(at.left + 100, rowBottom(1)), ListLightBlue); // a plain row
    int y2 = rowBottom(3);                                             // the current row
    EXPECT_EQ(shot.pixel(at.left + 100, y2), ListCurrentBackground);
}

} // namespace
