// The algorithm editor alone on the display, for the real-X test: the top
// editor, floating (its own window with its menu bar), in edit mode, on a new
// diagram file named by the first argument. Once shown it prints "ready <x>
// <y>" (where its client area lies in its top-level window); then every
// 100 ms a line "state n=<elements> x=<left> y=<top> mod=<modified>
// edit=<mode> ox=<scroll x> bg=<background at (850, 100)> px=<x> py=<y>
// tip=<shown> tipwin=<X window>": the first element's first output pin (its
// centre) and whether the variable tip is shown, with its window; then
// tcf=<tool-chain user flag> asm=<the tool chain's assembler path>; and a line
// "find win=<X window of the find window, 0 none> last=<last search text>|
// field=<its field's text>|pane=<the pane's last line>|shown=<times the find
// window came onto the screen>|active=<it is the active window>|
// ffocus=<its focused field, -1 none>|efocus=<the editor has the focus>|".
// With a second argument "every-type" the diagram gets one block of every
// type the Add menu offers, in rows, and before "ready" the probe prints a
// line "picture <left> <top> <right> <bottom> <what>" (client coordinates)
// for each picture the window shows: the faces of its four tool buttons and
// each block's type picture.
#include <QEvent>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "algo/algo_services.h"
#include "algo/core/algo_seams.h"
#include "algo/core/block_type_table.h"
#include "algo/core/blocks.h"
#include "algo/core/tool_chain.h"
#include "algo/core/vobjel.h"
#include "algo/ui/editor_live.h"
#include "algo/ui/find_dlg.h"
#include "algo/ui/tip_var.h"
#include "platform/gui/window.h"
#include "tests/realx/realx_probe.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

// One block of every offered type in rows across the diagram; the
// separator, a bar down the whole diagram, along its right edge.
void placeEveryType(BaseSimuWin& editor) {
    int x = 30, y = 70, rowHeight = 0;
    for (int type = FirstElementType; type <= LastElementType; ++type) {
        if (!offeredInAddMenu(type) || type == TypeLine || type == TypeSeparator) continue;
        std::unique_ptr<VOBJEL> e = createElement(type, &editor.diagram(), x, y);
        if (!e) continue;
        if (x + e->rect.width() > 840) {
            x = 30;
            y += rowHeight + 25;
            rowHeight = 0;
            e->MoveTo(x, y);
        }
        x += e->rect.width() + 30;
        rowHeight = std::max(rowHeight, static_cast<int>(e->rect.height()));
        editor.appendElement(std::move(e));
    }
    if (std::unique_ptr<VOBJEL> e = createElement(TypeSeparator, &editor.diagram(), 860, 30))
        editor.appendElement(std::move(e));
    editor.diagram().diagramChanged(false, 2);
}

// The pictures the editor shows, one line each.
void printPictures(BaseSimuWin& editor) {
    for (int k = 0; k < 4; ++k)
        if (const DrCButton* b = editor.toolButton(k)) {
            const plat::Rect r = b->rectInParent();
            std::printf("picture %d %d %d %d tool-button-%d\n", r.left + 1, r.top + 1, r.right - 1,
                        r.bottom - 1, k);
        }
    for (size_t i = 0; i < editor.diagram().size(); ++i) {
        VOBJEL* e = editor.diagram().at(i);
        RecordingCanvas canvas;
        e->DrawBody(canvas, false);
        for (const std::string& call : canvas.calls) {
            int id = 0, l = 0, t = 0, r = 0, b = 0;
            if (std::sscanf(call.c_str(), "bitmap %d %d,%d,%d,%d", &id, &l, &t, &r, &b) == 5)
                std::printf("picture %d %d %d %d block-%d-bitmap-%d\n", l, t, r, b, e->type, id);
        }
    }
}

} // namespace

namespace {

// The X window a window of the program shows in. Qt makes a pop-up's X
// window anew when it first shows (an override-redirect one that stays on
// top), and the widget's own id still names the first: the window handle's
// names the one on the screen.
unsigned long long xWindowOf(const plat::Window* w) {
    const QWidget* widget = w != nullptr ? w->widget() : nullptr;
    const QWindow* handle = widget != nullptr ? widget->windowHandle() : nullptr;
    return handle != nullptr ? handle->winId() : 0;
}

// Counts the times a window comes onto the screen: a window hidden and shown
// again counts twice, a window the watch is moved to starts anew.
class ShownCounter : public QObject {
  public:
    void watch(QWindow* w) {
        if (w == window_) return;
        if (window_ != nullptr) window_->removeEventFilter(this);
        window_ = w;
        count_ = 0;
        exposed_ = false;
        if (w == nullptr) return;
        w->installEventFilter(this);
        note(w->isExposed());
    }
    int count() const { return count_; }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Expose && o == window_) note(window_->isExposed());
        return false;
    }

  private:
    void note(bool exposed) {
        if (exposed && !exposed_) ++count_;
        exposed_ = exposed;
    }
    QPointer<QWindow> window_;
    int count_ = 0;
    bool exposed_ = false;
};

// The find window's line (see the top of the file).
void printFindLine(BaseSimuWin& editor, ShownCounter& shown) {
    DlgFind* find = editor.findWindow();
    std::string paneLast;
    if (editor.pane() != nullptr) {
        const auto& lines = editor.pane()->lines().lines();
        for (int k = lines.lineCount() - 1; k >= 0 && paneLast.empty(); --k) {
            paneLast = lines.lineText(k);
            while (!paneLast.empty() &&
                   (paneLast.back() == ' ' || paneLast.back() == '\r' || paneLast.back() == '\n'))
                paneLast.pop_back();
        }
    }
    const QWidget* findWidget = find != nullptr ? find->widget() : nullptr;
    shown.watch(findWidget != nullptr ? findWidget->windowHandle() : nullptr);
    std::printf("find win=%llu last=%s|field=%s|pane=%s|shown=%d|active=%d|ffocus=%d|efocus=%d|\n",
                xWindowOf(find), lastFindText().c_str(),
                find != nullptr && find->nameField() != nullptr ? find->nameField()->text.c_str() : "",
                paneLast.c_str(), shown.count(),
                findWidget != nullptr && findWidget->isActiveWindow() ? 1 : 0,
                find != nullptr ? find->focusedField() : -1, editor.hasFocus() ? 1 : 0);
}

} // namespace

KESTRA_REALX_PROBE(realx_algo_editor_probe) {
    if (argc < 2) return 2;
    plat::ensureGuiApp();
    initToolkit();
    installResourceArt();
    plat::WindowClass wc;
    wc.name = AlgEditorClassName;
    wc.hasBackground = true;
    wc.background = plat::solidBrush(AlgFrameBackground);
    plat::registerWindowClass(wc);
    plat::Window host;
    plat::CreateParams hp;
    hp.title = "Editor host";
    hp.rect = {0, 0, 300, 200};
    if (!host.create(hp)) return 1;
    BaseSimuWin editor(nullptr, nullptr);
    plat::CreateParams p;
    p.className = AlgEditorClassName;
    p.style = plat::WsChild | plat::WsVisible;
    p.rect = {0, 0, 100, 100};
    p.parent = &host;
    if (!editor.create(p)) return 1;
    editor.SetEditMode(1, 1);
    editor.loadFile(argv[1], 0);
    editor.toggleFloat();
    editor.setForeground();
    const bool everyType = argc > 2 && std::strcmp(argv[2], "every-type") == 0;
    if (everyType) {
        placeEveryType(editor);
        printPictures(editor);
    }
    QWidget* inner = editor.widget();
    const QPoint origin = inner != nullptr ? inner->mapTo(inner->window(), QPoint(0, 0)) : QPoint(0, 0);
    std::printf("ready %d %d\n", origin.x(), origin.y());
    std::fflush(stdout);
    ShownCounter findShown;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        Diagram& d = editor.diagram();
        const VOBJEL* e = d.size() > 0 ? d.at(0) : nullptr;
        int px = -1, py = -1;
        if (e != nullptr && !e->outputs.empty()) {
            px = e->rect.left + e->outputs[0].x + PinBox / 2;
            py = e->rect.top + e->outputs[0].y + PinBox / 2;
        }
        const bool tip = variableTipShown(editor);
        TipVar* tipWindow = variableTipWindow(editor);
        const unsigned long long tipId = tip ? xWindowOf(tipWindow) : 0;
        std::printf("state n=%zu x=%d y=%d mod=%d edit=%d ox=%d bg=%06x px=%d py=%d tip=%d tipwin=%llu "
                    "tcf=%d asm=%s\n",
                    d.size(), e ? e->rect.left : -1, e ? e->rect.top : -1, editor.isModified() ? 1 : 0,
                    editor.editMode(), d.originX, editor.grab().pixel(850, 100), px, py, tip ? 1 : 0, tipId,
                    toolChainSettings.flag, editor.context().toolChain().rows[ToolAsmShared].c_str());
        printFindLine(editor, findShown);
        std::fflush(stdout);
    });
    timer.start(100);
    return plat::runMessageLoop();
}
