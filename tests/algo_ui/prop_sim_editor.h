#pragma once
// The editor the property-window tests against the simulated controller open
// their windows from: the editor's and the property windows' classes, and a
// top-level editor of `main` in edit mode (null when it cannot be created).
#include <memory>

#include "algo/algo_services.h"
#include "algo/ui/base_simu_win.h"
#include "algo/ui/prop_window.h"
#include "platform/gui/window.h"
#include "toolkit/ui/resource_art.h"

inline std::unique_ptr<BaseSimuWin> makePropSimEditor(GuiMainPar* main) {
    installResourceArt();
    for (const char* cls : {AlgEditorClassName, PropertyWindowClass}) {
        if (plat::findWindowClass(cls)) continue;
        plat::WindowClass wc;
        wc.name = cls;
        wc.hasBackground = true;
        wc.background = plat::solidBrush(PropBackground);
        plat::registerWindowClass(wc);
    }
    auto editor = std::make_unique<BaseSimuWin>(main, nullptr);
    plat::CreateParams ep;
    ep.className = AlgEditorClassName;
    ep.style = plat::WsOverlappedWindow | plat::WsVisible;
    ep.rect = {0, 0, 900, 700};
    if (!editor->create(ep)) return nullptr;
    editor->SetEditMode(1, 0);
    plat::processEvents();
    return editor;
}
