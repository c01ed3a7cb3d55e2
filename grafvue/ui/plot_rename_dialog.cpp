/*
 * Builds a small caption window with a name field and three buttons, and writes the field's text
 * into a plot. createFor makes the window, its label, the buttons and then the field, which has to
 * exist before setPlot can fill it. apply asks the target_ callback for the plot at that moment,
 * so no plot pointer is held while the dialog stays open.
 */
#include "grafvue/ui/plot_rename_dialog.h"

#include "grafvue/core/plot_statistics.h"

namespace {

constexpr plat::Colorref renameBackground = plat::rgb(222, 218, 210);

} // namespace

PlotRenameDialog::PlotRenameDialog(plat::Window* owner, std::function<PlotObj*()> target,
                                   std::function<void()> applied)
    : ApplyOkCloseDlg(owner, renameBackground), target_(std::move(target)), applied_(std::move(applied)) {
    // PlotWindow::onChildClosed compares wParam with this value to tell this dialog from the math
    // window.
    closeTag = PlotRenameCloseTag;
}

PlotRenameDialog::~PlotRenameDialog() {
    edit_.reset();
}

bool PlotRenameDialog::createFor(const PlotObj& plot) {
    plat::Rect r{0, 0, 300, 100};
    if (plat::Window* o = owner(); o != nullptr && o->alive()) {
        const plat::Rect w = o->windowRect();
        // The owner's centre less half of 300 by 100: an owner from 100 to 900 across gives 500 -
        // 150 = 350, so the dialog spans 350 to 650.
        const int x = (w.left + w.right) / 2 - 150, y = (w.top + w.bottom) / 2 - 50;
        r = {x, y, x + 300, y + 100};
    }
    plat::WindowClass wc;
    wc.name = "dlgwin";
    wc.hasBackground = true;
    wc.background = plat::solidBrush(renameBackground);
    if (!plat::findWindowClass(wc.name)) plat::registerWindowClass(wc);
    plat::CreateParams p;
    p.className = "dlgwin";
    p.title = "Rename plot: " + plot.name;
    p.style = plat::WsCaption | plat::WsSysMenu;
    p.rect = r;
    if (!BaseDLG::Create(p)) return false;
    addLabel(std::make_unique<STRW>("Enter new plot name:", 6, 6, plat::rgb(0, 0, 0), 0, renameBackground, 40,
                                    nullptr));
    const plat::Rect c = clientRect();
    static constexpr struct {
        const char* caption;
        int command;
        const char* tip;
    } renameButtons[] = {{"Apply", ApplyCommand, "Apply plot name"},
                         {"Ok", OkCommand, "Apply+close this dialog"},
                         {"Close", CloseCommand, "Close"}};
    // Three buttons with gaps of 5: a client width of 300 gives 93 each, at 5, 103 and 201.
    const int width = (c.right - 20) / 3;
    for (int i = 0; i < 3; ++i) {
        const int left = 5 + (width + 5) * i, top = c.bottom - 30;
        addPushButton(i, renameButtons[i].caption, {left, top, left + width, top + 25},
                      renameButtons[i].command, renameButtons[i].tip);
    }
    edit_ = std::make_unique<plat::Edit>();
    plat::CreateParams e;
    e.style = plat::WsChild | plat::WsVisible | plat::WsBorder;
    e.rect = {5, 24, c.right - 5, 44};
    e.parent = this;
    edit_->create(e);
    setPlot(plot);
    show(plat::SwShow);
    if (edit_->alive()) edit_->setFocus();
    return true;
}

void PlotRenameDialog::setPlot(const PlotObj& plot) {
    setText("Rename plot: " + plot.name);
    if (edit_ && edit_->alive()) {
        edit_->setText(plot.name);
        edit_->setTextColor(plot.colour & 0xFFFFFF); // the name in the plot's colour
        edit_->selectAll();
    }
}

void PlotRenameDialog::apply() {
    PlotObj* p = target_ ? target_() : nullptr;
    if (p == nullptr || !edit_ || !edit_->alive()) return;
    renamePlot(*p, edit_->text());
    // The title takes the stored name, not the field's text, because the name may have been cut.
    setText("Rename plot: " + p->name);
    if (applied_) applied_();
}
