/*
 * Keeps menus as trees of plain items and builds Qt menus from them, either for a window's menu
 * bar or for one run of a popup. Each change to a menu ends in menuChanged, which looks through
 * the bars on show and refreshes those whose tree contains that menu. A refresh updates the Qt
 * actions in place while the tree's shape is unchanged and rebuilds them otherwise. A command
 * chosen in a bar is posted to its window as WmCommand, one chosen in a popup is sent before
 * trackPopupMenu returns. Menus refer to their submenus without owning them, so a dying menu first
 * unhooks itself from the others and from its bars.
 */
#include "platform/gui/menu.h"

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>

#include <algorithm>
#include <map>
#include <unordered_set>
#include <vector>

#include "platform/gui/qt_bridge.h"
#include "platform/gui/window.h"
#include "platform/gui/window_internal.h"
#include "platform/sys/log.h"

namespace plat {

namespace {

constexpr const char* MenuTag = "menu";
// Popups nest no deeper than this; a menu hung into itself stops here.
constexpr int MaxMenuDepth = 16;

enum class ItemKind { Command, Separator, Popup };

} // namespace

struct MenuItem {
    ItemKind kind = ItemKind::Command;
    // 0 for separators and popups; only commands are looked up by id.
    unsigned id = 0;
    std::string text;
    // Holds only the grayed, disabled and checked bits; itemFlags adds the bits for the item's
    // kind when asked.
    unsigned flags = 0;
    // Not owned, and may be null: the item then shows as a popup with nothing in it.
    Menu* sub = nullptr;
    QImage picture; // shown beside the item's text; null: none
};

struct Menu::Impl {
    std::vector<MenuItem> items;
};

namespace {

// Never destroyed: a menu that is a static of the program may outlive them.
std::unordered_set<const Menu*>& liveMenus = *new std::unordered_set<const Menu*>();

// A bar shown for a window: the Qt objects of the current build, and the
// model item behind each action so state changes update in place.
struct BarEntry {
    // Becomes null by itself when Qt deletes the action, so a refresh can skip it.
    QPointer<QAction> action;
    const Menu* menu;
    // Index into menu's items, good only while the tree keeps the shape it was built from;
    // refreshBar compares shapes before using it.
    int pos;
};

struct BarBinding {
    Menu* menu = nullptr;
    // What shapeOf gave at the last rebuild.
    std::string shape;
    QObject* holder = nullptr; // owns the command actions of this build
    std::vector<QPointer<QMenu>> popups;
    std::vector<BarEntry> entries;
};

// Left undestroyed like liveMenus, because the destructor of a static menu still walks it.
std::map<WindowId, BarBinding>& bars = *new std::map<WindowId, BarBinding>();

// When set, it answers in place of the Qt popup, and trackPopupMenu checks its answer against the
// menu.
std::function<unsigned(const Menu&, Point)> popupChooser;

bool itemEnabled(const MenuItem& it) {
    return !(it.flags & (MfGrayed | MfDisabled));
}

// Calls `f` on every item of `m` and its popups, depth first.
template <class F> void forEachItem(const Menu& m, F&& f, int depth = 0) {
    if (depth > MaxMenuDepth) return;
    for (const MenuItem& it : m.impl()->items) {
        f(it);
        if (it.kind == ItemKind::Popup && it.sub != nullptr) forEachItem(*it.sub, f, depth + 1);
    }
}

template <class F> void forEachItemMutable(Menu& m, F&& f, int depth = 0) {
    if (depth > MaxMenuDepth) return;
    for (MenuItem& it : m.impl()->items) {
        f(it);
        if (it.kind == ItemKind::Popup && it.sub != nullptr) forEachItemMutable(*it.sub, f, depth + 1);
    }
}

// Whether `m` is `root` or hangs anywhere below it.
bool contains(const Menu* root, const Menu* m, int depth = 0) {
    if (root == nullptr || depth > MaxMenuDepth) return false;
    if (root == m) return true;
    for (const MenuItem& it : root->impl()->items)
        if (it.kind == ItemKind::Popup && contains(it.sub, m, depth + 1)) return true;
    return false;
}

// The structure of a menu tree: equal shapes can be updated in place.
void shapeOf(const Menu* m, std::string& out, int depth = 0) {
    if (m == nullptr || depth > MaxMenuDepth) return;
    out += '(';
    for (const MenuItem& it : m->impl()->items) {
        // A command, a separator and a popup holding one command give "(CSP", the submenu's
        // address, then "(C))". Text, flags and ids are left out.
        out += it.kind == ItemKind::Command ? 'C' : it.kind == ItemKind::Separator ? 'S' : 'P';
        if (it.kind != ItemKind::Popup) continue;
        // The address makes swapping one submenu for another of equal structure count as a new
        // shape; otherwise the entries would go on pointing at the old menu.
        out += std::to_string(reinterpret_cast<uintptr_t>(it.sub));
        shapeOf(it.sub, out, depth + 1);
    }
    out += ')';
}

// Shows an item's state on its action. Qt toggles a checkable action when it
// is triggered; the model decides, so the state is set here every time.
void applyItem(QAction* a, const MenuItem& it) {
    a->setText(toQString(it.text));
    a->setEnabled(itemEnabled(it));
    // Only a checked item is made checkable, so an unchecked one has no toggle for Qt to flip.
    bool checked = (it.flags & MfChecked) && it.kind == ItemKind::Command;
    a->setCheckable(checked);
    a->setChecked(checked);
    a->setIcon(it.picture.isNull() ? QIcon() : QIcon(QPixmap::fromImage(it.picture)));
}

// Builds Qt menus from a menu tree. Command actions belong to `holder`;
// popups are parentless and listed in `popups`.
struct QtMenuBuilder {
    QObject* holder;
    std::vector<QPointer<QMenu>>* popups;
    std::vector<BarEntry>* entries; // may be null
    // Empty for popups, whose choice is read from the result of exec instead.
    std::function<void(QAction*, unsigned)> onCommand;

    // Adds the items of `m` to `target`, a bar or a menu, and calls itself for each submenu. With
    // `entries` given, every action is noted with the menu and position it came from.
    void fill(QWidget* target, const Menu& m, int depth) {
        if (depth > MaxMenuDepth) return;
        const auto& items = m.impl()->items;
        for (int pos = 0; pos < static_cast<int>(items.size()); ++pos) {
            const MenuItem& it = items[pos];
            QAction* a = nullptr;
            if (it.kind == ItemKind::Separator) {
                a = new QAction(holder);
                a->setSeparator(true);
            } else if (it.kind == ItemKind::Popup) {
                auto* sub = new QMenu();
                popups->push_back(sub);
                if (it.sub != nullptr) fill(sub, *it.sub, depth + 1);
                // This action belongs to the submenu and goes with it, unlike the others, which
                // `holder` owns.
                a = sub->menuAction();
            } else {
                a = new QAction(holder);
                a->setData(it.id);
                unsigned id = it.id;
                QObject::connect(a, &QAction::triggered, [this_cb = onCommand, a, id] {
                    if (this_cb) this_cb(a, id);
                });
            }
            if (!a->isSeparator()) applyItem(a, it);
            target->addAction(a);
            if (entries != nullptr) entries->push_back({a, &m, pos});
        }
    }
};

// Takes a build off its bar and schedules its Qt objects for deletion. `bar` is null when the
// window is gone. b.menu stays, since rebuild goes on to use it.
void retire(BarBinding& b, QMenuBar* bar) {
    if (bar != nullptr)
        for (QAction* a : bar->actions())
            bar->removeAction(a);
    // Later, not now: this may run inside an action's own triggered signal.
    for (auto& p : b.popups)
        if (p != nullptr) p->deleteLater();
    if (b.holder != nullptr) b.holder->deleteLater();
    b.popups.clear();
    b.entries.clear();
    b.holder = nullptr;
    // shapeOf appends, so text left here would keep the next shape from ever matching.
    b.shape.clear();
}

// Needs b.menu set. The command callback keeps the window's id rather than a pointer, so it holds
// nothing that dies with the window.
void rebuild(WindowId id, BarBinding& b, QMenuBar* bar) {
    retire(b, bar);
    b.holder = new QObject();
    QtMenuBuilder builder{b.holder, &b.popups, &b.entries, [id](QAction* a, unsigned cmd) {
                              if (a->isCheckable()) a->setChecked(!a->isChecked()); // undo Qt's toggle
                              postMessage(id, WmCommand, cmd, 0);
                          }};
    builder.fill(bar, *b.menu, 0);
    shapeOf(b.menu, b.shape);
}

void refreshBar(WindowId id, BarBinding& b) {
    Window* w = findWindow(id);
    FrameHost* host = w != nullptr ? FrameHost::of(*w) : nullptr;
    // Without a window or host there is no bar to update; menuChanged drops the entries of dead
    // windows.
    if (host == nullptr) return;
    std::string shape;
    shapeOf(b.menu, shape);
    if (shape != b.shape) {
        rebuild(id, b, host->bar());
    } else {
        // Equal shapes mean the same menus with the same number and kinds of items, so each stored
        // position still names its item.
        for (const BarEntry& e : b.entries)
            if (e.action != nullptr && !e.action->isSeparator())
                applyItem(e.action, e.menu->impl()->items[e.pos]);
    }
    // New texts can change how many rows the bar needs, and so where the client area starts.
    host->layoutParts();
}

// Drops bars of windows that are gone; refreshes those showing `m`.
void menuChanged(const Menu* m) {
    for (auto it = bars.begin(); it != bars.end();) {
        if (findWindow(it->first) == nullptr) {
            retire(it->second, nullptr);
            it = bars.erase(it);
            continue;
        }
        // Searching the whole tree lets a change in a submenu reach the bars of the menus it hangs
        // in.
        if (contains(it->second.menu, m)) refreshBar(it->first, it->second);
        ++it;
    }
}

// Null when `pos` is out of range. The pointer is good only until the menu's items change.
const MenuItem* itemAt(const Menu& m, int pos) {
    const auto& items = m.impl()->items;
    return pos >= 0 && pos < static_cast<int>(items.size()) ? &items[pos] : nullptr;
}

// Gives the first match in depth-first order. The walk cannot stop early, so the null test keeps
// later duplicates from replacing it.
const MenuItem* findCommand(const Menu& m, unsigned id) {
    const MenuItem* found = nullptr;
    forEachItem(m, [&](const MenuItem& it) {
        if (found == nullptr && it.kind == ItemKind::Command && it.id == id) found = &it;
    });
    return found;
}

// Whether the user could choose `id`: an enabled command in enabled popups.
bool choosable(const Menu& m, unsigned id, int depth = 0) {
    if (depth > MaxMenuDepth) return false;
    for (const MenuItem& it : m.impl()->items) {
        // Skipping a disabled popup rules out everything below it, even commands that are enabled
        // themselves.
        if (!itemEnabled(it)) continue;
        if (it.kind == ItemKind::Command && it.id == id) return true;
        if (it.kind == ItemKind::Popup && it.sub != nullptr && choosable(*it.sub, id, depth + 1)) return true;
    }
    return false;
}

} // namespace

// ---- Menu ----

Menu::Menu() : impl_(std::make_unique<Impl>()) {
    liveMenus.insert(this);
}

// Takes this menu out of every menu it hangs in and off every bar it is set on.
Menu::~Menu() {
    // Leaves the set first, so the scan below visits only the other menus.
    liveMenus.erase(this);
    std::vector<const Menu*> changed;
    for (const Menu* other : liveMenus)
        for (MenuItem& it : other->impl()->items)
            if (it.kind == ItemKind::Popup && it.sub == this) {
                // The item stays as an empty popup. The pointer must be cleared before any
                // refresh, which would follow it.
                it.sub = nullptr;
                changed.push_back(other);
            }
    // Ids are collected first because setMenuBar erases from `bars`, which would upset a loop over
    // it.
    std::vector<WindowId> ownBars;
    for (auto& [id, b] : bars)
        if (b.menu == this) ownBars.push_back(id);
    for (WindowId id : ownBars) {
        if (Window* w = findWindow(id))
            setMenuBar(*w, nullptr);
        else {
            retire(bars[id], nullptr);
            bars.erase(id);
        }
    }
    // The cleared pointer changes the shape of any bar showing these menus, so the refresh
    // rebuilds it and drops the entries that refer to this menu.
    for (const Menu* m : changed)
        menuChanged(m);
}

void Menu::appendItem(unsigned id, const std::string& text, unsigned flags) {
    impl_->items.push_back(
        {ItemKind::Command, id, text, flags & (MfGrayed | MfDisabled | MfChecked), nullptr, {}});
    menuChanged(this);
}

void Menu::appendSeparator() {
    impl_->items.push_back({ItemKind::Separator, 0, {}, 0, nullptr, {}});
    menuChanged(this);
}

// `sub` must be a live menu or null and stays the caller's. A checked flag is dropped, as popups
// carry no check mark.
void Menu::appendPopup(Menu* sub, const std::string& text, unsigned flags) {
    impl_->items.push_back({ItemKind::Popup, 0, text, flags & (MfGrayed | MfDisabled), sub, {}});
    menuChanged(this);
}

void Menu::removeAll() {
    impl_->items.clear();
    menuChanged(this);
}

int Menu::itemCount() const {
    return static_cast<int>(impl_->items.size());
}

// MenuNoId for a popup or a position out of range, 0 for a separator.
unsigned Menu::itemId(int pos) const {
    const MenuItem* it = itemAt(*this, pos);
    if (it == nullptr || it->kind == ItemKind::Popup) return MenuNoId;
    return it->kind == ItemKind::Separator ? 0 : it->id;
}

std::string Menu::itemText(int pos) const {
    const MenuItem* it = itemAt(*this, pos);
    return it != nullptr ? it->text : std::string();
}

Menu* Menu::subMenu(int pos) const {
    const MenuItem* it = itemAt(*this, pos);
    return it != nullptr && it->kind == ItemKind::Popup ? it->sub : nullptr;
}

unsigned Menu::itemFlags(int pos) const {
    const MenuItem* it = itemAt(*this, pos);
    if (it == nullptr) return 0;
    unsigned kind = 0;
    if (it->kind == ItemKind::Separator) kind = MfSeparator;
    if (it->kind == ItemKind::Popup) kind = MfPopup;
    return it->flags | kind;
}

// Changes every command with this id in the whole tree, then refreshes once. False when there is
// none.
bool Menu::checkItem(unsigned id, bool on) {
    bool found = false;
    forEachItemMutable(*this, [&](MenuItem& it) {
        if (it.kind != ItemKind::Command || it.id != id) return;
        it.flags = on ? it.flags | MfChecked : it.flags & ~MfChecked;
        found = true;
    });
    if (found) menuChanged(this);
    return found;
}

bool Menu::enableItem(unsigned id, bool on) {
    bool found = false;
    forEachItemMutable(*this, [&](MenuItem& it) {
        if (it.kind != ItemKind::Command || it.id != id) return;
        // Enabling clears both bits, whichever of them disabled the item; disabling sets only
        // MfGrayed.
        it.flags = on ? it.flags & ~(MfGrayed | MfDisabled) : it.flags | MfGrayed;
        found = true;
    });
    if (found) menuChanged(this);
    return found;
}

bool Menu::isChecked(unsigned id) const {
    const MenuItem* it = findCommand(*this, id);
    return it != nullptr && (it->flags & MfChecked);
}

// Looks at the first matching command's own flags, not at the popups above it; choosable takes
// those into account.
bool Menu::isEnabled(unsigned id) const {
    const MenuItem* it = findCommand(*this, id);
    return it != nullptr && itemEnabled(*it);
}

bool Menu::setItemBitmap(unsigned id, const Bitmap& picture) {
    bool found = false;
    forEachItemMutable(*this, [&](MenuItem& it) {
        if (it.kind != ItemKind::Command || it.id != id) return;
        // A null bitmap removes the picture, and the call still returns true if the id was found.
        it.picture = picture.impl() != nullptr ? picture.impl()->image : QImage();
        found = true;
    });
    if (found) menuChanged(this);
    return found;
}

bool Menu::hasItemBitmap(unsigned id) const {
    const MenuItem* first = findCommand(*this, id);
    return first != nullptr && !first->picture.isNull();
}

bool Menu::checkItemAt(int pos, bool on) {
    if (itemAt(*this, pos) == nullptr) return false;
    MenuItem& it = impl_->items[pos];
    if (it.kind != ItemKind::Command) return false;
    it.flags = on ? it.flags | MfChecked : it.flags & ~MfChecked;
    menuChanged(this);
    return true;
}

// Works on this menu's own level and, unlike checkItemAt, accepts popups too.
bool Menu::enableItemAt(int pos, bool on) {
    if (itemAt(*this, pos) == nullptr) return false;
    MenuItem& it = impl_->items[pos];
    if (it.kind == ItemKind::Separator) return false;
    it.flags = on ? it.flags & ~(MfGrayed | MfDisabled) : it.flags | MfGrayed;
    menuChanged(this);
    return true;
}

// ---- popups ----

void setPopupMenuChooser(std::function<unsigned(const Menu&, Point)> chooser) {
    popupChooser = std::move(chooser);
}

namespace {

unsigned runQtPopup(const Menu& m, int x, int y) {
    QObject holder;
    std::vector<QPointer<QMenu>> popups;
    QtMenuBuilder builder{&holder, &popups, nullptr, nullptr};
    QMenu top;
    builder.fill(&top, m, 0);
    QAction* chosen = top.exec(QPoint(x, y));
    // Only command actions carry data, so a dismissed menu and an action without an id both give
    // 0.
    unsigned id = chosen != nullptr && chosen->data().isValid() ? chosen->data().toUInt() : 0;
    // These menus have no parent to delete them. exec has returned, so they can go at once,
    // without the deleteLater that retire needs.
    for (auto& p : popups)
        delete p.data();
    return id;
}

} // namespace

// Returns the chosen command's id after the owner has handled it, or 0 when nothing was chosen or
// the owner is gone.
int trackPopupMenu(const Menu& m, int screenX, int screenY, Window& owner) {
    if (!owner.alive()) return 0;
    ensureGuiApp();
    // Taken before the popup runs, because `owner` may not outlive it.
    WindowId ownerId = owner.id();
    unsigned id = 0;
    if (popupChooser) {
        id = popupChooser(m, Point{screenX, screenY});
        if (id != 0 && !choosable(m, id)) {
            logDebug(MenuTag, "popup: %u is not an enabled command of the menu", id);
            id = 0;
        }
    } else {
        id = runQtPopup(m, screenX, screenY);
    }
    if (id == 0) return 0;
    Window* w = findWindow(ownerId); // the run may have closed the owner
    if (w == nullptr) return 0;
    w->sendMessage(WmCommand, id, 0);
    return static_cast<int>(id);
}

// ---- menu bars ----

void setMenuBar(Window& w, Menu* menu) {
    if (!w.alive()) return;
    // Setting a menu creates the host if needed; removing one only looks for an existing host.
    // Null here means the window cannot carry a bar or has none.
    FrameHost* host = menu != nullptr ? FrameHost::ensure(w) : FrameHost::of(w);
    if (host == nullptr) return;
    WindowId id = w.id();
    auto it = bars.find(id);
    if (menu == nullptr) {
        if (it == bars.end()) return;
        // The actions must leave the bar before the binding that lists them is erased.
        retire(it->second, host->bar());
        bars.erase(it);
        host->bar()->hide();
        host->layoutParts();
        return;
    }
    BarBinding& b = bars[id];
    b.menu = menu;
    // Runs even when the same menu is set again; it retires the earlier build first.
    rebuild(id, b, host->bar());
    // Shown before the layout, since a hidden bar counts as height 0 and the client area would
    // cover it.
    host->bar()->show();
    host->layoutParts();
}

Menu* menuBar(const Window& w) {
    auto it = bars.find(w.id());
    return it != bars.end() && w.alive() ? it->second.menu : nullptr;
}

void drawMenuBar(Window& w) {
    auto it = bars.find(w.id());
    if (it != bars.end()) refreshBar(it->first, it->second);
}

int menuBarHeight(const Window& w) {
    FrameHost* host = w.alive() ? FrameHost::of(w) : nullptr;
    return host != nullptr ? host->barHeight() : 0;
}

} // namespace plat
