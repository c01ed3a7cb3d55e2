#pragma once
// The algorithm editor on an offscreen host window, in edit mode, with a
// scripted prompt; mouse and keys go through the window's own input.
#include <gtest/gtest.h>

#include <QWidget>
#include <QtTest/QTest>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/algo_services.h"
#include "algo/core/blocks.h"
#include "algo/core/line_c.h"
#include "algo/ui/editor_live.h"
#include "platform/gui/keys.h"
#include "platform/gui/menu.h"
#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/toolkit_init.h"

// The window the editor docks in: keeps the edge-drag messages it gets.
class EditorHostWindow : public plat::Window {
  public:
    ~EditorHostWindow() override { destroy(); }
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        if (msg == algmsg::DockedEdgeDrag)
            edgeDrags.push_back({static_cast<int>(static_cast<intptr_t>(wParam)), static_cast<int>(lParam)});
        return plat::Window::windowProc(msg, wParam, lParam);
    }
    std::vector<std::pair<int, int>> edgeDrags; // (distance, edge)
};

// Registers a window class with a solid background once.
inline void registerEditorTestClass(const char* name, plat::Colorref background) {
    if (plat::findWindowClass(name)) return;
    plat::WindowClass wc;
    wc.name = name;
    wc.hasBackground = true;
    wc.background = plat::solidBrush(background);
    plat::registerWindowClass(wc);
}

// One axis, slave 0, prefix "ax1_": what a compile or a search of one
// diagram needs of the axis table.
class OneAxisContext : public AxisContext {
  public:
    int slave() const override { return 0; }
    std::string axisPrefix() const override { return "ax1_"; }
    int rowCount() const override { return 1; }
    std::string rowText(int) const override { return "ax1_"; }
    int currentRow() const override { return 0; }
    void setAllAxesFlag(int) override {}
    void switchToRow(int) override {}
};

class EditorFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::ensureGuiApp();
        installResourceArt();
        registerEditorTestClass(AlgEditorClassName, AlgFrameBackground);
        plat::CreateParams hp;
        hp.rect = {0, 0, 1000, 800};
        ASSERT_TRUE(host.create(hp));
        host.show(plat::SwShowNormal);
        editor = addEditor({0, 0, 900, 700});
        ASSERT_NE(editor, nullptr);
        plat::processEvents();
    }
    // A top editor in the host window, in edit mode; null when it could not
    // be created.
    std::unique_ptr<BaseSimuWin> addEditor(const plat::Rect& rect) {
        auto w = std::make_unique<BaseSimuWin>(nullptr, nullptr);
        plat::CreateParams p;
        p.className = AlgEditorClassName;
        p.style = plat::WsChild | plat::WsVisible;
        p.rect = rect;
        p.parent = &host;
        if (!w->create(p)) return nullptr;
        w->SetEditMode(1, 0);
        return w;
    }
    void TearDown() override {
        plat::setPopupMenuChooser(nullptr);
        editor.reset();
        host.destroy();
    }

    Diagram& diagram() { return editor->diagram(); }
    VOBJEL& at(size_t i) { return *diagram().at(i); }
    // The element whose rectangle starts at (x, y); null when none does.
    VOBJEL* elementAt(int x, int y) {
        for (auto& e : diagram().elements)
            if (e->rect.left == x && e->rect.top == y) return e.get();
        return nullptr;
    }
    int selectedCount() {
        int n = 0;
        for (auto& e : diagram().elements)
            if (e->selectState == SelSelected) ++n;
        return n;
    }

    // Mouse input as the window gets it from the system.
    void press(int x, int y, Qt::KeyboardModifiers mods = {}) {
        QTest::mousePress(editor->widget(), Qt::LeftButton, mods, QPoint(x, y));
        plat::processEvents();
    }
    void moveTo(int x, int y, bool held = true, Qt::KeyboardModifiers mods = {}) {
        plat::WParam keys = held ? static_cast<plat::WParam>(plat::MkLButton) : 0;
        if (mods & Qt::ShiftModifier) keys |= plat::MkShift;
        editor->sendMessage(plat::WmMouseMove, keys, plat::makeLParam(x, y));
    }
    void release(int x, int y) {
        QTest::mouseRelease(editor->widget(), Qt::LeftButton, {}, QPoint(x, y));
        plat::processEvents();
    }
    void drag(int x0, int y0, int x1, int y1, Qt::KeyboardModifiers mods = {}) {
        press(x0, y0, mods);
        moveTo(x1, y1, true, mods);
        release(x1, y1);
    }
    void click(int x, int y, Qt::KeyboardModifiers mods = {}) {
        press(x, y, mods);
        release(x, y);
    }
    void typeChar(int c) { editor->sendMessage(plat::WmChar, static_cast<plat::WParam>(c), 0); }
    void key(plat::WParam vk) { editor->sendMessage(plat::WmKeyDown, vk, 0); }
    // Places a block of `type` through the Add menu and a click.
    VOBJEL* place(int type, int x, int y) {
        editor->command(static_cast<unsigned>(AddMenuCommandBase + type));
        click(x, y);
        return elementAt(x, y);
    }
    // Line k of the pane without its padding.
    std::string paneLine(int k) {
        std::string t = editor->pane()->lines().lines().lineText(k);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\r' || t.back() == '\n'))
            t.pop_back();
        return t;
    }
    int paneLineCount() { return editor->pane()->lines().lines().lineCount(); }
    bool paneHas(const std::string& text) {
        for (int k = 0; k < paneLineCount(); ++k)
            if (paneLine(k).find(text) != std::string::npos) return true;
        return false;
    }

    plat::ScriptedPrompt prompt;
    EditorHostWindow host;
    std::unique_ptr<BaseSimuWin> editor;
};
