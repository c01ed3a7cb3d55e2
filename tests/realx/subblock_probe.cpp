// The algorithm editor alone on the display, for the real-X sub-block test:
// the top editor floating, in edit mode, holding a sub-block at (100, 100)
// and a simple gain at (300, 100). Once shown it prints "ready <x> <y>"
// (where its client area lies in its top-level window); then every 100 ms
// "state group=<sub-block window shown> gx=<its left> gy=<its top>
// prop=<the gain's property window shown> sel=<the sub-block's selection state>
// pw=<the property window's live widgets> bx=<x> by=<y> (the "Show inputs"
// box's centre in the property window's top-level window) letter=<the
// output's type letter, as a character code> gp=<the sub-block's property
// window shown> more=<its More panel open> mx=<x> my=<y> (its ">>>" button's
// centre in its top-level window) cw=<its client width> ch=<its client height>
// sw=<the width it keeps> sh=<the most height its content allows>
// fx=<x> fy=<y> (the sub-block window's client origin in its top-level
// window, below its menu bar)" and "cstm cprop=<the custom block's (at
// (200, 20)) property window shown> cx=<x> cy=<y> (its first input's type
// letter) cletter=<that letter>" and "filt fprop=<the property window of
// the first-order low pass at (420, 100), a 100 Hz corner, shown>
// fbode=<its Bode panel open> fpts=<points of the graph's curve> fbx=<x>
// fby=<y> (the Bode button's centre in that window)".
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include "algo/algo_services.h"
#include "algo/core/blocks.h"
#include "algo/ui/group_win.h"
#include "algo/ui/prop_custom.h"
#include "algo/ui/prop_filter.h"
#include "algo/ui/prop_group.h"
#include "algo/ui/prop_window.h"
#include "kestra/prop_bode.h"
#include "platform/gui/window.h"
#include "tests/realx/realx_probe.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

void subProbeClass(const char* name, plat::Colorref background) {
    plat::WindowClass wc;
    wc.name = name;
    wc.style = 0x8; // double clicks, as the program registers its classes
    wc.hasBackground = true;
    wc.background = plat::solidBrush(background);
    plat::registerWindowClass(wc);
}

} // namespace

KESTRA_REALX_PROBE(realx_subblock_probe) {
    if (argc < 2) return 2;
    plat::ensureGuiApp();
    initToolkit();
    installResourceArt();
    subProbeClass(AlgEditorClassName, AlgFrameBackground);
    subProbeClass(AlgGroupClassName, plat::rgb(225, 255, 200));
    subProbeClass(PropertyWindowClass, PropBackground);
    subProbeClass("propGroupCl", PropGroupBackground);
    registerKestraPropBode();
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
    editor.appendElement(createElement(TypeGroup, &editor.diagram(), 100, 100));
    editor.appendElement(createElement(TypeGainP1, &editor.diagram(), 300, 100));
    editor.appendElement(createElement(TypeCastum, &editor.diagram(), 200, 20));
    editor.appendElement(createElement(TypeLpf1, &editor.diagram(), 420, 100));
    VOBJEL* filter = editor.diagram().at(editor.diagram().elements.size() - 1);
    filter->SetParamValue(100.0f, 0, 0); // a 100 Hz corner: the graph shows its slope
    editor.diagram().diagramChanged(false, 0);
    auto* group = static_cast<VGROUP*>(editor.diagram().at(0));
    group->windowRect = {500, 300, 900, 650};
    VOBJEL* gain = editor.diagram().at(1);
    VOBJEL* custom = editor.diagram().at(2);
    editor.toggleFloat();
    editor.setForeground();
    QWidget* inner = editor.widget();
    const QPoint origin = inner != nullptr ? inner->mapTo(inner->window(), QPoint(0, 0)) : QPoint(0, 0);
    std::printf("ready %d %d\n", origin.x(), origin.y());
    std::fflush(stdout);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const SubBlockWindow* w = group->window();
        const auto* prop = dynamic_cast<const PROP*>(gain->propertyWindow());
        QPoint box(-1, -1);
        if (prop != nullptr && prop->showInputsBox() != nullptr)
            if (QWidget* b = prop->showInputsBox()->widget()) box = b->mapTo(b->window(), QPoint(7, 7));
        const auto* gp = dynamic_cast<const PROPGROUP*>(group->propertyWindow());
        QPoint more(-1, -1);
        if (gp != nullptr && gp->moreButton() != nullptr)
            if (QWidget* b = gp->moreButton()->widget()) more = b->mapTo(b->window(), QPoint(35, 10));
        QPoint client(0, 0);
        if (const auto* gw = dynamic_cast<const GroupWin*>(group->window()))
            if (QWidget* c = gw->widget()) client = c->mapTo(c->window(), QPoint(0, 0));
        const plat::Rect gc = gp != nullptr && gp->alive() ? gp->clientRect() : plat::Rect{};
        std::printf(
            "state group=%d gx=%d gy=%d prop=%d sel=%d pw=%d bx=%d by=%d letter=%d gp=%d more=%d mx=%d my=%d "
            "cw=%d ch=%d sw=%d sh=%d fx=%d fy=%d\n",
            w != nullptr && w->shown() ? 1 : 0, group->windowRect.left, group->windowRect.top,
            prop != nullptr && prop->isVisible() ? 1 : 0, group->selectState,
            prop != nullptr ? prop->liveWidgetCount() : -1, box.x(), box.y(),
            prop != nullptr ? static_cast<int>(prop->outputLetter(0)) : -1,
            gp != nullptr && gp->isVisible() ? 1 : 0, gp != nullptr && gp->morePanelShown() ? 1 : 0, more.x(),
            more.y(), gc.width(), gc.height(), gp != nullptr ? gp->contentWidth() : -1,
            gp != nullptr ? gp->contentHeight() + (gp->morePanelShown() ? 100 : 0) : -1, client.x(),
            client.y());
        // The custom block's window: shown, its first input's type letter
        // (centre in the window's top-level window) and that letter.
        const auto* cprop = dynamic_cast<PROPCSTUM*>(custom->propertyWindow());
        QPoint letter(-1, -1);
        if (cprop != nullptr && cprop->inputWidgetCount() > 0)
            if (QWidget* cw = static_cast<const plat::Window*>(cprop)->widget()) {
                const plat::Point c = cprop->inputMarkCentre(0);
                letter = cw->mapTo(cw->window(), QPoint(c.x, c.y));
            }
        std::printf("cstm cprop=%d cx=%d cy=%d cletter=%d\n", cprop != nullptr && cprop->isVisible() ? 1 : 0,
                    letter.x(), letter.y(), cprop != nullptr ? static_cast<int>(cprop->inputLetter(0)) : -1);
        const auto* fw = dynamic_cast<const PROPFILTER*>(filter->propertyWindow());
        QPoint fb(-1, -1);
        if (fw != nullptr && fw->bodeButton() != nullptr)
            if (QWidget* b = fw->bodeButton()->widget())
                fb = b->mapTo(b->window(), QPoint(b->width() / 2, b->height() / 2));
        std::printf("filt fprop=%d fbode=%d fpts=%d fbx=%d fby=%d\n",
                    fw != nullptr && fw->isVisible() ? 1 : 0, fw != nullptr && fw->bodeShown() ? 1 : 0,
                    fw != nullptr && fw->graph() != nullptr ? static_cast<int>(fw->graph()->curve().size())
                                                            : -1,
                    fb.x(), fb.y());
        std::fflush(stdout);
    });
    timer.start(100);
    return plat::runMessageLoop();
}
