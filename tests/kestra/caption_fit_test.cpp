// Every caption whole. In the demo, every window that the main menu, the
// tool bar and the algorithm editor open (modal dialogs while they run) shows
// each caption inside its control, measured with the control's own font:
// push buttons, check boxes and radio buttons within the part of the face
// their drawing writes in, list headers within their columns, tab texts
// within their tabs (at the smallest size the strip shrinks them to). No
// caption (a button's, a label's, a lamp's label) lies under or over another
// part of its window, nor does a caption stand out of its window's client
// area, nor does a part lie across the line of a drawn frame (but the frame's
// own title on its top line), but where the layout means it (an explicit
// list below, each with its reason). Text a window paints itself shows whole:
// not cut by its clip, its bitmap or the client area, not painted over in
// part by later drawing, not under a child window. Pictures of the windows go
// to test-output/captions for review.
#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <fstream>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "algo/core/diagram.h"
#include "algo/core/vobjel.h"
#include "algo/ui/base_simu_win.h"
#include "demo_fixture.h"
#include "kestra/main_window_command_ids.h"
#include "mainwin/ui/watch_windows.h"
#include "platform/gui/caption.h"
#include "platform/gui/controls.h"
#include "platform/gui/draw_record.h"
#include "toolkit/ui/base_wnd.h"
#include "toolkit/ui/drawn_dialog.h"

using namespace kestratest;

namespace {

// Window ids are handed out in order; every window of one run lies below
// this distance from the main window's.
constexpr plat::WindowId CaptionWindowIdSpan = 100000;

// The room a tab strip leaves around a tab's texts (3 pixels in from the
// tab's left, 2 at its right, 5 from its top, a second line at most 15
// lower), and the smallest character cell it shrinks texts to.
constexpr int TabTextLeft = 3;
constexpr int TabTextRight = 2;
constexpr int TabTextTop = 5;
constexpr int TabSecondLine = 15;
constexpr int TabSmallestCell = 10;

// Findings the layout means, by the start of the window's title and the
// names the finding gives.
struct Meant {
    const char* window;
    const char* first;
    const char* second; // "" for a finding about one part
    const char* why;
};
// clang-format off
constexpr Meant MeantFindings[] = {
    {"Quorvex KESTRA", "window \"E\"", "Xalg.sal", "the port boxes' rows, 14 apart from the panel's top - 3, end 2 pixels into the "
                                                     "docked editor's top edge at the panel's top + 66; the letter ends above it"},
    {"Quorvex KESTRA", "window \"U\"", "Xalg.sal", "the same for the U row, 15 pixels higher and one row lower"},
};
// clang-format on

std::string boxText(const plat::Rect& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) +
           "," + std::to_string(r.bottom) + ")";
}

bool rectsOverlap(const plat::Rect& a, const plat::Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

plat::Rect commonPart(const plat::Rect& a, const plat::Rect& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

bool rectInside(const plat::Rect& inner, const plat::Rect& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

plat::Rect fromQ(const QRect& r, int dx = 0, int dy = 0) {
    return {r.x() + dx, r.y() + dy, r.x() + dx + r.width(), r.y() + dy + r.height()};
}

bool isBlank(const std::string& text) {
    return text.find_first_not_of(' ') == std::string::npos;
}

// A part of a window's client area, in client coordinates.
struct Shown {
    std::string name;
    plat::Rect rect;
    bool captioned; // a text that has to show whole
};

// The window's name in a finding: its top-level window's title, then its own.
std::string windowName(const plat::Window& w) {
    const plat::Window* top = &w;
    while (top->parent() != nullptr)
        top = top->parent();
    return top == &w ? "\"" + w.text() + "\"" : "\"" + top->text() + "\" / \"" + w.text() + "\"";
}

bool meant(const std::string& finding) {
    for (const Meant& m : MeantFindings)
        if (finding.rfind(std::string("\"") + m.window, 0) == 0 &&
            finding.find(m.first) != std::string::npos && finding.find(m.second) != std::string::npos)
            return true;
    return false;
}

// A caption's size in the button's font, a line per "\n".
QSize captionSize(const QAbstractButton& q, const std::string& caption) {
    const QFontMetrics metrics(q.font());
    const QStringList lines = QString::fromLatin1(caption.c_str()).split('\n');
    int width = 0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    return {width, metrics.height() + (static_cast<int>(lines.size()) - 1) * metrics.lineSpacing()};
}

// The part of a button's face its drawing writes the caption in: a push
// button whose colour hook answers is drawn flat with a one-pixel edge, the
// others leave the style's margins and the check mark.
QRect captionArea(plat::Button& b, QAbstractButton& q) {
    QStyleOptionButton o;
    o.initFrom(&q);
    o.text = q.text();
    if (qobject_cast<QPushButton*>(&q) != nullptr) {
        plat::Dc scratch{plat::Bitmap(1, 1)};
        if (b.onCtlColor(&scratch, plat::CtlColorBtn) != nullptr) return q.rect().adjusted(1, 1, -1, -1);
        return q.style()->subElementRect(QStyle::SE_PushButtonContents, &o, &q);
    }
    const bool check = qobject_cast<QCheckBox*>(&q) != nullptr;
    return q.style()->subElementRect(check ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &o,
                                     &q);
}

// What a child window paints, in its parent's client coordinates: a check
// box or a radio button only its mark and its caption, and lets what lies
// under the rest of its rectangle show; any other window its whole rectangle.
Shown childShown(plat::Window& child) {
    const plat::Rect r = child.rectInParent();
    auto* b = dynamic_cast<plat::Button*>(&child);
    auto* q = b != nullptr ? qobject_cast<QAbstractButton*>(b->widget()) : nullptr;
    const std::string caption = b != nullptr ? plat::captionDisplayText(b->text()) : "";
    const std::string name = "window \"" + child.text() + "\"";
    if (q == nullptr || qobject_cast<QPushButton*>(q) != nullptr) return {name, r, !caption.empty()};
    QStyleOptionButton o;
    o.initFrom(q);
    const bool check = qobject_cast<QCheckBox*>(q) != nullptr;
    const QRect mark = q->style()->subElementRect(
        check ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator, &o, q);
    const QRect area = captionArea(*b, *q);
    const QSize size = captionSize(*q, caption);
    const QRect text(area.left(), area.center().y() - size.height() / 2, size.width(), size.height());
    return {name, fromQ(caption.empty() ? mark : mark.united(text), r.left, r.top), !caption.empty()};
}

// Top-level: no parent window, or one on the screen of its own (a dialog).
bool isTopLevel(const plat::Window& w) {
    return w.parent() == nullptr || (w.widget() != nullptr && w.widget()->isWindow());
}

class CaptionCheck {
  public:
    explicit CaptionCheck(std::vector<std::string>& findings) : findings_(findings) {}

    bool checked(const plat::Window& w) const { return checked_.count(w.id()) != 0; }
    // Every window is looked at again (a panel came or went).
    void uncheckAll() { checked_.clear(); }
    // The windows of the run now; children are found among them.
    void setWindows(std::vector<plat::Window*> windows) { windows_ = std::move(windows); }

    // A shown window and what it holds; each window once.
    void window(plat::Window& w) {
        if (!w.alive() || !w.isVisible() || !checked_.insert(w.id()).second) return;
        if (auto* b = dynamic_cast<plat::Button*>(&w)) {
            button(*b);
            besideAncestors(*b);
        }
        if (auto* list = dynamic_cast<plat::ListView*>(&w)) header(*list);
        std::vector<Shown> shown;
        for (plat::Window* child : windows_)
            if (child->parent() == &w && child->isVisible()) shown.push_back(childShown(*child));
        auto* container = dynamic_cast<baseWnd*>(&w);
        if (container != nullptr) containerItems(*container, shown);
        if (auto* dialog = dynamic_cast<BaseDLG*>(&w)) dialogItems(*dialog, shown);
        const bool scrolls = container != nullptr && (container->vScrollOn || container->hScrollOn);
        layout(w, shown, !scrolls);
        drawn(w, shown);
        if (container != nullptr) frames(*container, shown);
    }

  private:
    void add(const plat::Window& w, const std::string& what) {
        const std::string finding = windowName(w) + ": " + what;
        if (!meant(finding) && std::find(findings_.begin(), findings_.end(), finding) == findings_.end())
            findings_.push_back(finding);
    }

    void button(plat::Button& b);
    void besideAncestors(const plat::Button& b);
    void header(plat::ListView& list);
    void containerItems(baseWnd& w, std::vector<Shown>& shown);
    void dialogItems(BaseDLG& w, std::vector<Shown>& shown);
    void tabs(baseWnd& w, PropPage& strip);
    void layout(const plat::Window& w, const std::vector<Shown>& shown, bool fixedClient);
    void drawn(const plat::Window& w, const std::vector<Shown>& shown);
    void fieldValue(const plat::Window& w, const TextButton& f);
    void frames(const baseWnd& w, const std::vector<Shown>& shown);

    std::vector<std::string>& findings_;
    std::set<plat::WindowId> checked_;
    std::vector<plat::Window*> windows_;
};

void CaptionCheck::button(plat::Button& b) {
    auto* q = qobject_cast<QAbstractButton*>(b.widget());
    const std::string caption = plat::captionDisplayText(b.text());
    if (q == nullptr || caption.empty()) return;
    const QRect area = captionArea(b, *q);
    const QSize need = captionSize(*q, caption);
    if (need.width() > area.width() || need.height() > area.height())
        add(b, boxText(b.rectInParent()) + " caption \"" + caption + "\" needs " +
                   std::to_string(need.width()) + " x " + std::to_string(need.height()) + ", has " +
                   std::to_string(area.width()) + " x " + std::to_string(area.height()));
}

// A captioned button is not under a window beside one of its parents (a
// panel docked over part of another panel's buttons), up to its top-level
// window. Compared on the screen.
void CaptionCheck::besideAncestors(const plat::Button& b) {
    if (plat::captionDisplayText(b.text()).empty()) return;
    const plat::Rect r = b.windowRect();
    for (const plat::Window* a = b.parent(); a != nullptr && a->parent() != nullptr && !isTopLevel(*a);
         a = a->parent())
        for (const plat::Window* other : windows_)
            if (other != a && other->parent() == a->parent() && other->isVisible() &&
                rectsOverlap(r, other->windowRect()))
                add(b, "window \"" + b.text() + "\" in \"" + a->text() + "\" lies under window \"" +
                           other->text() + "\" " + boxText(other->rectInParent()));
}

void CaptionCheck::header(plat::ListView& list) {
    auto* tree = qobject_cast<QTreeWidget*>(list.widget());
    if (tree == nullptr || tree->isHeaderHidden()) return;
    const QHeaderView* h = tree->header();
    const QFontMetrics metrics(h->font());
    const int margins = 2 * h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
    for (int c = 0; c < tree->columnCount(); ++c) {
        const QString title = tree->headerItem()->text(c);
        const int width = metrics.horizontalAdvance(title) + margins;
        if (!h->isSectionHidden(c) && width > h->sectionSize(c))
            add(list, "column \"" + title.toStdString() + "\" needs " + std::to_string(width) + ", has " +
                          std::to_string(h->sectionSize(c)));
    }
}

void CaptionCheck::containerItems(baseWnd& w, std::vector<Shown>& shown) {
    const auto onPage = [&](const GuiObj& item) {
        return item.page == w.currentPage || item.page == AllPages;
    };
    for (const auto& l : w.labels())
        if (onPage(*l) && !isBlank(l->text))
            shown.push_back({"label \"" + l->text + "\"", l->getRect(), true});
    for (const auto& f : w.fields())
        if (onPage(*f) && f->shown != 0) {
            shown.push_back({"field", {f->left, f->top, f->right, f->bottom}, false});
            fieldValue(w, *f);
        }
    for (const auto& lamp : w.lamps()) {
        if (!onPage(*lamp)) continue;
        const int s = lamp->size, half = lamp->font != nullptr ? lamp->font->cellHeight() / 2 : 0;
        shown.push_back({"lamp", {lamp->x - s, lamp->y - s, lamp->x + s + 1, lamp->y + s + 1}, false});
        if (lamp->labelLength > 0)
            shown.push_back(
                {"lamp label \"" + std::string(lamp->label) + "\"",
                 {lamp->x + s + 2, lamp->y - half, lamp->x + s + 2 + lamp->labelWidth(), lamp->y + half},
                 true});
    }
    for (const auto& image : w.images())
        if (onPage(*image)) shown.push_back({"picture", image->rect(), false});
    for (const auto& strip : w.propPages())
        if (onPage(*strip)) tabs(w, *strip);
}

// A strip draws its texts at its font, or at the largest smaller size at
// which all fit: a text is whole when it fits at the smallest.
void CaptionCheck::tabs(baseWnd& w, PropPage& strip) {
    plat::Dc dc{plat::Bitmap(1, 1)};
    plat::Font smallest = strip.font != nullptr ? *strip.font : plat::Font{};
    smallest.height = TabSmallestCell;
    dc.selectFont(smallest);
    const int lineOffset = std::min(TabSecondLine, dc.textExtent("Ag").cy - 1);
    const int width = strip.tabWidth - TabTextLeft - TabTextRight;
    for (int k = 0; k < strip.tabCount; ++k) {
        const bool twoLines = strip.secondText(k)[0] != 0;
        const int height = strip.tabHeight - TabTextTop - (twoLines ? lineOffset : 0);
        for (const char* text : {strip.name(k), strip.secondText(k)}) {
            const plat::Size ext = dc.textExtent(text);
            if (ext.cx > width || ext.cy > height)
                add(w, "tab \"" + std::string(text) + "\" needs " + std::to_string(ext.cx) + " x " +
                           std::to_string(ext.cy) + " at its smallest, has " + std::to_string(width) + " x " +
                           std::to_string(height));
        }
    }
}

void CaptionCheck::dialogItems(BaseDLG& w, std::vector<Shown>& shown) {
    for (int i = 0; i < w.labelCount(); ++i)
        if (STRW* l = w.label(i); l != nullptr && !isBlank(l->text))
            shown.push_back({"label \"" + l->text + "\"", l->getRect(), true});
    for (int i = 0; i < w.fieldCount(); ++i)
        if (TextButton* f = w.field(i); f != nullptr && f->shown != 0) {
            shown.push_back({"field", {f->left, f->top, f->right, f->bottom}, false});
            fieldValue(w, *f);
        }
}

// A field shows its value whole, not scrolled behind an arrow.
void CaptionCheck::fieldValue(const plat::Window& w, const TextButton& f) {
    const int length = static_cast<int>(f.text.size());
    if (length > f.visibleColumns)
        add(w, "field " + boxText({f.left, f.top, f.right, f.bottom}) + " \"" + f.text + "\" shows " +
                   std::to_string(f.visibleColumns) + " of its " + std::to_string(length) + " characters");
}

// A caption over or under another part where the client area shows it,
// or a captioned button cut by the edge of a window that does not scroll
// (one wholly outside shows when the window grows).
void CaptionCheck::layout(const plat::Window& w, const std::vector<Shown>& shown, bool fixedClient) {
    const plat::Rect client = w.clientRect();
    for (size_t i = 0; i < shown.size(); ++i) {
        const Shown& a = shown[i];
        if (fixedClient && a.captioned && rectsOverlap(a.rect, client) && !rectInside(a.rect, client))
            add(w, a.name + " " + boxText(a.rect) + " is cut by the client area " + boxText(client));
        for (size_t j = i + 1; j < shown.size(); ++j) {
            const Shown& b = shown[j];
            if ((a.captioned || b.captioned) && rectsOverlap(a.rect, b.rect) &&
                rectsOverlap(commonPart(a.rect, b.rect), client))
                add(w,
                    a.name + " " + boxText(a.rect) + " and " + b.name + " " + boxText(b.rect) + " overlap");
        }
    }
}

// Text the window's own drawing wrote (through a context or cell by cell
// from a glyph strip, straight or copied from an off-screen strip): whole
// inside its clip and the client area, not painted over afterwards in part,
// not under one of the window's child windows.
void CaptionCheck::drawn(const plat::Window& w, const std::vector<Shown>& shown) {
    const plat::Rect client = w.clientRect();
    for (const plat::DrawnText& t : plat::drawnTexts(w.backingStore())) {
        if (t.ink.empty() || isBlank(t.text)) continue;
        const std::string name = "drawn text \"" + t.text + "\" " + boxText(t.ink);
        if (!rectInside(t.ink, commonPart(t.shown, client)))
            add(w, name + " shows only " + (t.shown.empty() ? "nothing" : boxText(t.shown)) +
                       " in the client area " + boxText(client));
        if (!t.covered.empty())
            add(w, name + " is drawn over at " + boxText(t.covered) + " by a later " + t.coveredBy);
        for (const Shown& s : shown)
            if (s.name.rfind("window", 0) == 0 && rectsOverlap(s.rect, t.shown))
                add(w, name + " lies under " + s.name + " " + boxText(s.rect));
    }
}

// A frame's title: a caption on its top line, within its width.
bool frameTitle(const Shown& a, const plat::Rect& f) {
    return a.name.rfind("label", 0) == 0 && a.rect.top < f.top && a.rect.bottom > f.top &&
           a.rect.bottom < f.bottom && a.rect.left > f.left && a.rect.right < f.right;
}

// A part that lies across the line of a drawn frame: partly inside it and
// partly out, but for the frame's own title.
void CaptionCheck::frames(const baseWnd& w, const std::vector<Shown>& shown) {
    for (const auto& frame : w.rects()) {
        if (frame->shown == 0 || (frame->page != w.currentPage && frame->page != AllPages)) continue;
        const plat::Rect& f = frame->rect;
        for (const Shown& a : shown)
            if (rectsOverlap(a.rect, f) && !rectInside(a.rect, f) && !rectInside(f, a.rect) &&
                !std::any_of(w.rects().begin(), w.rects().end(),
                             [&](const auto& other) { return frameTitle(a, other->rect); }))
                add(w, a.name + " " + boxText(a.rect) + " lies across the frame " + boxText(f));
    }
}

// A picture of a top-level window, for review.
void saveShot(const plat::Window& w) {
    const std::filesystem::path dir = std::filesystem::path(KESTRA_TEST_OUTPUT_DIR) / "captions";
    std::filesystem::create_directories(dir);
    std::string name = w.text().substr(0, 40);
    for (char& c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
    w.grab().save((dir / (name + ".png")).string());
}

std::vector<plat::Window*> windowsOf(const myapp& app) {
    std::vector<plat::Window*> out;
    const plat::WindowId first = app.mainFrame()->id();
    for (plat::WindowId id = first; id < first + CaptionWindowIdSpan; ++id)
        if (plat::Window* w = plat::findWindow(id)) out.push_back(w);
    return out;
}

// Checks every shown window of the run not checked yet.
void checkShownWindows(const myapp& app, CaptionCheck& check) {
    const std::vector<plat::Window*> windows = windowsOf(app);
    check.setWindows(windows);
    for (plat::Window* w : windows) {
        if (isTopLevel(*w) && w->isVisible() && !check.checked(*w)) saveShot(*w);
        check.window(*w);
    }
}

// Runs `open`; a modal dialog it brings up is checked while it runs and then
// cancelled. Then the windows it opened are checked.
void openAndCheck(const myapp& app, CaptionCheck& check, const std::function<void()>& open) {
    QTimer modal;
    QObject::connect(&modal, &QTimer::timeout, [&] {
        for (plat::Window* w : windowsOf(app))
            if (w->inModal()) {
                checkShownWindows(app, check);
                w->endModal(plat::IdCancel);
            }
    });
    modal.start(10);
    open();
    modal.stop();
    plat::processEvents();
    checkShownWindows(app, check);
}

// Beyond the windows of the demo's first look: the communication set-up, the
// registry paths (modal), the help, the first watch-array and all-axes
// windows, and the editor floating.
// clang-format off
constexpr DemoMenuWindow MoreMenuWindows[] = {
    {CmdComSetup, "Communication setup"}, {CmdRegistryPath, "Registry path update"}, {CmdHelp, "Help"},
    {ArrayWinFirstCommand, "Watch arrays 1"},      {AxisWinFirstCommand, "Watch all axes 1"},    {CmdEditor, "Algorithm window"},
};
// clang-format on

// The panels that share the main window's move area, each shown in turn:
// the tool bar's button and the menu command that toggles it.
struct MoveAreaPanel {
    unsigned toolButton;
    unsigned menuCommand;
};
constexpr MoveAreaPanel MoveAreaPanels[] = {{40024, 2244}, {40025, 2245}}; // speedometer, step generator

// The editor's own windows: find, compiler details, the parameter list.
constexpr unsigned EditorWindows[] = {algcmd::Find, algcmd::CompilerDetails, algcmd::ListParams};

using CaptionFitTest = DemoFixture;

// A finding without its numbers (coordinates, counts), as the list holds it.
std::string findingKey(const std::string& finding) {
    std::string key;
    for (size_t i = 0; i < finding.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(finding[i])) == 0) {
            key += finding[i];
            continue;
        }
        while (i + 1 < finding.size() && std::isdigit(static_cast<unsigned char>(finding[i + 1])) != 0)
            ++i;
        key += '#';
    }
    return key;
}

std::set<std::string> openCaptionFindings() {
    std::set<std::string> keys;
    std::ifstream in(KESTRA_CAPTION_FINDINGS_OPEN);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') keys.insert(line);
    return keys;
}

} // namespace

TEST_F(CaptionFitTest, EveryCaptionShowsWholeInEveryWindow) {
    plat::startDrawRecord();
    myapp app("kestra", demoCommandLine());
    ASSERT_TRUE(app.InitInstance());
    ASSERT_TRUE(plat::processEventsUntil([&] { return app.startComplete(); }, WaitMs));
    mywindow* w = app.mainFrame();
    ASSERT_NE(w->editor, nullptr);
    std::vector<std::string> findings;
    CaptionCheck check(findings);
    checkShownWindows(app, check);
    std::vector<DemoMenuWindow> commands(std::begin(DemoMenuWindows), std::end(DemoMenuWindows));
    commands.insert(commands.end(), std::begin(MoreMenuWindows), std::end(MoreMenuWindows));
    for (const DemoMenuWindow& c : commands)
        openAndCheck(app, check, [&] { w->sendMessage(plat::WmCommand, c.id, 0); });
    for (const MoveAreaPanel& p : MoveAreaPanels)
        if (!w->toolBar.isChecked(static_cast<int>(p.toolButton))) {
            check.uncheckAll();
            openAndCheck(app, check, [&] { w->sendMessage(plat::WmCommand, p.menuCommand, 0); });
        }
    BaseSimuWin* editor = w->editor;
    for (unsigned command : EditorWindows)
        openAndCheck(app, check, [&] { editor->command(command); });
    for (size_t i = 0; i < editor->diagram().size(); ++i)
        openAndCheck(app, check, [&] { editor->diagram().at(i)->OpenProperties(PropertyWindowClass); });
    // Findings of windows whose layout is still being mended are listed in
    // caption_findings_open.txt: one not listed fails, and so does a listed
    // one that is no longer found (take it off the list).
    std::set<std::string> open = openCaptionFindings(), seen;
    int unlisted = 0;
    for (const std::string& f : findings) {
        const std::string key = findingKey(f);
        if (open.count(key) != 0) {
            seen.insert(key);
            continue;
        }
        ++unlisted;
        ADD_FAILURE() << f << "\n  (key: " << key << ")";
    }
    for (const std::string& key : open)
        if (seen.count(key) == 0) ADD_FAILURE() << "no longer found, take it off the list: " << key;
    EXPECT_EQ(unlisted, 0) << "captions cut or covered";
    prompt.clear();
    EXPECT_EQ(closeApp(app), 0);
    plat::stopDrawRecord();
}
