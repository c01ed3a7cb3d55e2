// The editor's live side: value fields of the variable boxes, block
// monitors, the algorithm-match widget, the run lamps, the variable tip, the
// hatch flags and the watch keys.
#include "algo/ui/editor_live.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "algo/algo_services.h"
#include "algo/core/blocks.h"
#include "algo/core/compiler.h"
#include "algo/core/line_c.h"
#include "algo/ui/tip_var.h"
#include "comm/xnr_answer_router.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/ui/gui_main_par.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/ui/resource_art.h"

namespace {

constexpr int liveMatchDivider = 4;
// The tip appears on the third tick after its request, as the count has to exceed this number.
constexpr int liveTipTicks = 2;
constexpr uint32_t liveBlinkMs = 150;
constexpr plat::Colorref liveRed = plat::rgb(255, 0, 0);
constexpr plat::Colorref liveValueColour = plat::rgb(0, 0, 160);
constexpr int liveRunRow = 56;  // "algrun"
constexpr int liveDsblRow = 8;  // "dsbl"
constexpr int liveStpRow = 9;   // "stp"
constexpr int liveDcblRow = 10; // "dcbl"
constexpr int liveDcRow = 24;   // "dc"

int liveHatch = 0;
plat::Window* liveMessageWindow = nullptr;

// The clock behind the run lamp's blinking, kept in a function so that setAlgTickSource can
// replace it. The milliseconds are cut to 32 bits and wrap, which does no harm to users that only
// subtract two readings as unsigned numbers.
std::function<uint32_t()>& liveTickSource() {
    static std::function<uint32_t()> source = [] {
        using namespace std::chrono;
        return static_cast<uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
    return source;
}

// A negative state bit means that the axis table doesn't define this row.
bool editorStateDefined(const AxisVarTable& t, int row) {
    return t.stateBit(row) >= 0;
}

XnrOwnerWindow* liveOwner(BaseSimuWin& editor) {
    return editor.mainWindow();
}

// The widgets an editor registered with the main window, so that they can all
// leave the registry before the main window deletes what it still holds.
struct LiveRegistry {
    std::vector<XNROBJ*> widgets;
    // Once set, liveRegister refuses further widgets for this editor until forgetEditorRegistry
    // drops the entry.
    bool detached = false;
};
std::map<const BaseSimuWin*, LiveRegistry>& liveRegistries() {
    static std::map<const BaseSimuWin*, LiveRegistry> r;
    return r;
}

// A widget enters the editor's list only after the main window has accepted it, so the list holds
// just what has to be unregistered later. False means that there is no main window, the editor is
// already detached or the main window refused.
bool liveRegister(BaseSimuWin& editor, XNROBJ* w) {
    GuiMainPar* m = editor.mainWindow();
    LiveRegistry& r = liveRegistries()[&editor];
    if (m == nullptr || r.detached || !m->registerWidget(w)) return false;
    r.widgets.push_back(w);
    return true;
}

// Does nothing for a widget that isn't in the list. Destructors can therefore call it after
// releaseEditorWidgets has emptied the list, and the main window isn't asked a second time.
void liveUnregister(BaseSimuWin& editor, XNROBJ* w) {
    auto it = liveRegistries().find(&editor);
    if (it == liveRegistries().end()) return;
    auto& v = it->second.widgets;
    const auto at = std::find(v.begin(), v.end(), w);
    if (at == v.end()) return;
    v.erase(at);
    if (GuiMainPar* m = editor.mainWindow()) m->unregisterWidget(w);
}

// The widget behind a block monitor: keeps whether its last answer was a
// good reading and tells the monitor's block after every answer or rebinding.
class EditorMonitorWidget : public GENXNROBJ {
  public:
    EditorMonitorWidget(XnrOwnerWindow* owner, LiveMonitor& monitor)
        : GENXNROBJ(owner, 0, {}, -1, 0, 1), monitor_(monitor) {
        // Blocks read their monitors whichever page the main window shows.
        page = -1;
    }
    // The base class handles the answer first, and valid is settled before onChange runs, so a
    // block that calls reading() from the callback gets the state after this answer.
    void onReply(uint32_t v, int error) override {
        GENXNROBJ::onReply(v, error);
        valid = error == 0 && resolved();
        if (monitor_.onChange) monitor_.onChange();
    }
    void notifyChange() override {
        GENXNROBJ::notifyChange();
        // After a rebinding the old value belongs to another binding, so reading() fails until the
        // next good answer.
        valid = false;
        if (monitor_.onChange) monitor_.onChange();
    }
    bool valid = false;

  private:
    LiveMonitor& monitor_;
};

// A block monitor: a named widget registered with the main window.
class EditorMonitor : public LiveMonitor {
  public:
    explicit EditorMonitor(BaseSimuWin& editor) : editor_(editor), widget_(liveOwner(editor), *this) {
        liveRegister(editor, &widget_);
    }
    // The destructor body runs before the members are destroyed, so the main window lets go of
    // widget_ while it still exists.
    ~EditorMonitor() override { liveUnregister(editor_, &widget_); }
    void setRefreshDivider(int divider) override { widget_.setRefreshDivider(divider, true); }
    void bind(const std::string& variableName) override {
        widget_.valid = false;
        widget_.setVariable(variableName, -1);
    }
    // v is left untouched when the result is false. A reading needs both a good last answer and a
    // variable that is still resolved.
    bool reading(double& v) const override {
        if (!widget_.valid || !widget_.resolved()) return false;
        v = widget_.value;
        return true;
    }

    GENXNROBJ& widget() { return widget_; }

  private:
    BaseSimuWin& editor_;
    EditorMonitorWidget widget_;
};

class EditorMonitorFactory : public LiveMonitorFactory {
  public:
    explicit EditorMonitorFactory(BaseSimuWin& editor) : editor_(editor) {}
    std::unique_ptr<LiveMonitor> makeMonitor(Diagram& /*diagram*/) override {
        return std::make_unique<EditorMonitor>(editor_);
    }

  private:
    BaseSimuWin& editor_;
};

// The compile driver's messages in the pane of the diagram's editor.
class EditorCompileSink : public MessageSink {
  public:
    // Finds the editor through the diagram's pane service. A diagram whose pane is missing or of
    // another kind gives null, and the sink's methods then drop the message.
    static BaseSimuWin* editorOf(const Diagram& d) {
        auto* sink = dynamic_cast<AlgPaneSink*>(d.services.pane);
        return sink != nullptr ? &sink->editor() : nullptr;
    }
    void print(const Diagram& pane, const std::string& text, int column, uint32_t fg, uint32_t bg,
               bool newLine) override {
        BaseSimuWin* e = editorOf(pane);
        if (e == nullptr || e->pane() == nullptr || !e->pane()->alive()) return;
        KesMsgWindow& w = e->pane()->lines();
        if (newLine) {
            // A new line has no column of its own, so the column becomes leading spaces: column 3
            // puts three blanks before the text, and a negative column counts as 0. The background
            // colour isn't used here.
            w.addLine(std::string(static_cast<size_t>(std::max(0, column)), ' ') + text, fg);
            return;
        }
        w.print(text.c_str(), column, fg, bg, 0, 0);
    }
    void link(const Diagram& pane, const VOBJEL* a, const VOBJEL* b, const Diagram* second) override {
        BaseSimuWin* e = editorOf(pane);
        if (e == nullptr || e->pane() == nullptr) return;
        BaseSimuWin* other = second != nullptr ? editorOf(*second) : nullptr;
        // If the second diagram is absent or has no editor, the link points to the editor that
        // shows the message.
        e->pane()->lines().setLink(a, b, other != nullptr ? other : e);
    }
    void clear(const Diagram& pane) override {
        if (BaseSimuWin* e = editorOf(pane)) e->clearMessagePane();
    }
    void clearLinks(const Diagram& pane) override {
        BaseSimuWin* e = editorOf(pane);
        if (e != nullptr && e->pane() != nullptr) e->pane()->lines().clearLinks();
    }
    void show(const Diagram& pane) override {
        if (BaseSimuWin* e = editorOf(pane)) e->showMessagePane(true);
    }
    void setLinkMarking(const Diagram& pane, int state) override {
        BaseSimuWin* e = editorOf(pane);
        if (e != nullptr && e->pane() != nullptr) e->pane()->lines().markState = state;
    }
    // The editor's command beeps on success; the driver's beep here is for failures.
    void beep(bool error) override {
        if (error) plat::userPrompt().beep();
    }
};

// One object serves all editors: it keeps no state, and each call that writes to a pane names its
// diagram.
EditorCompileSink liveCompileSink;

// The variable tip of one editor.
struct LiveTip {
    std::unique_ptr<TipVar> window; // goes after its field
    std::unique_ptr<GENXNROBJ> field;
    bool pending = false;
    bool shown = false;
    int ticks = 0;
    int requestTick = 0;
    std::string name;
    plat::Point at;
};

// The live objects of one editor, held outside the editor class and found by its address.
// releaseEditorLive has to erase the entry before that address can belong to another editor.
struct LiveEditorParts {
    std::unique_ptr<EditorMonitorFactory> monitors;
    std::unique_ptr<MONKESMATCH> match;
    LiveTip tip;
};

std::map<const BaseSimuWin*, LiveEditorParts>& liveParts() {
    static std::map<const BaseSimuWin*, LiveEditorParts> parts;
    return parts;
}

} // namespace

// An empty function restores the steady clock. Lamps keep the time of their last phase change from
// the earlier source, so a switch while one exists makes its next comparison mix two clocks.
void setAlgTickSource(std::function<uint32_t()> source) {
    liveTickSource() = source ? std::move(source) : std::function<uint32_t()>([] {
        using namespace std::chrono;
        return static_cast<uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    });
}

plat::CursorShape editorCursor(int id) {
    return resart::resourceCursor(id);
}

int editorHatchFlags() {
    return liveHatch;
}

// The flags are shared by all editors. With bit 2 switched on, a value of 1 becomes 5; switching
// it off again gives 1 and leaves the other bits alone.
void setEditorHatchBit(int bit, bool on) {
    liveHatch = on ? (liveHatch | 1 << bit) : (liveHatch & ~(1 << bit));
}

// Takes the editor's widgets out of the main window but deletes none of them, as the list doesn't
// own them. The entry stays behind, marked as detached, so that a late registration is refused.
void releaseEditorWidgets(BaseSimuWin& editor) {
    LiveRegistry& r = liveRegistries()[&editor];
    GuiMainPar* m = editor.mainWindow();
    for (XNROBJ* w : r.widgets)
        if (m != nullptr) m->unregisterWidget(w);
    r.widgets.clear();
    r.detached = true;
}

void forgetEditorRegistry(BaseSimuWin& editor) {
    liveRegistries().erase(&editor);
}

bool registerEditorWidget(BaseSimuWin& editor, XNROBJ* widget) {
    return liveRegister(editor, widget);
}

void unregisterEditorWidget(BaseSimuWin& editor, XNROBJ* widget) {
    liveUnregister(editor, widget);
}

// Hiding suspends the registered widgets and the pool's fields. Showing first wakes them all and
// then lets each variable box place its fields again, so this order must stay: PlaceFields has the
// last word on which fields rest.
void showEditorWidgets(BaseSimuWin& editor, bool shown) {
    auto it = liveRegistries().find(&editor);
    if (it != liveRegistries().end())
        for (XNROBJ* w : it->second.widgets)
            w->suspended = shown ? 0 : 1;
    AlgEditorPool& pool = editor.pool();
    for (int slot = 0; slot < LiveFieldPool::Capacity; ++slot)
        if (EditorLiveField* f = pool.field(slot)) f->suspended = shown ? 0 : 1;
    if (!shown) return;
    // The boxes that show no value keep their fields still.
    for (auto& e : editor.diagram().elements)
        if (auto* box = dynamic_cast<VVAR*>(e.get())) box->PlaceFields();
}

void setCurrentMessageWindow(plat::Window* w) {
    liveMessageWindow = w;
}

// ---- live value fields -------------------------------------------------------------------------------

EditorLiveField::EditorLiveField(BaseSimuWin& editor, int slot)
    : GENXNROBJ(liveOwner(editor), 0, {}, -1, 0, 1), text("---"), editor_(editor), slot_(slot) {}

// An error answer is turned into a text and colour of its own and shown in place of the value.
// Only a text that differs from the last one goes on to the pool, which saves a redraw for each
// repeated answer.
void EditorLiveField::onReply(uint32_t v, int error) {
    std::string shown;
    uint32_t colour = 0;
    if (error != 0) {
        replyErrorText(error, shown, colour);
    } else {
        formatValue(v, colour, shown);
    }
    if (shown == text) return;
    text = shown;
    editor_.pool().showValue(slot_, text, colour);
}

// Each field has to leave the main window's registry before it is destroyed, and releaseField does
// both in that order.
AlgEditorPool::~AlgEditorPool() {
    for (int i = 0; i < Capacity; ++i)
        releaseField(i);
}

EditorLiveField* AlgEditorPool::field(int slot) const {
    if (slot < 0 || slot >= Capacity) return nullptr;
    return fields_[static_cast<size_t>(slot)].get();
}

// A slot of nonzero kind belongs to the axis, so the table's prefix goes in front: prefix "A" and
// name "perr" give "Aperr". Kind 0, or an editor without a table, leaves the name as it is.
std::string AlgEditorPool::fullName(int slot) const {
    std::string n = name(slot);
    if (kind(slot) != 0)
        if (AxisVarTable* t = editor_.axisTable()) n = std::string(t->prefix()) + n;
    return n;
}

// The live field is made on the first binding and reused afterwards. The slot must be in range,
// since it isn't checked here. The value returns to "---" so that the old variable's reading
// doesn't stand beside the new name.
void AlgEditorPool::bindField(int slot) {
    auto& f = fields_[static_cast<size_t>(slot)];
    if (!f) {
        f = std::make_unique<EditorLiveField>(editor_, slot);
        liveRegister(editor_, f.get());
    }
    f->text = "---";
    f->setVariable(fullName(slot), -1);
    if (TextButton* n = names_[static_cast<size_t>(slot)]; n != nullptr && n->getText() != name(slot)) {
        n->setText(name(slot));
        redrawField(n);
    }
    showValue(slot, f->text, liveValueColour);
}

void AlgEditorPool::releaseField(int slot) {
    auto& f = fields_[static_cast<size_t>(slot)];
    if (!f) return;
    // Unregistering comes first because the registry holds a plain pointer to the field that
    // reset() destroys.
    liveUnregister(editor_, f.get());
    f.reset();
    // The slot's entry fields stay with the window for the next box, hidden.
    for (TextButton* t : {names_[static_cast<size_t>(slot)], values_[static_cast<size_t>(slot)]})
        if (t != nullptr && t->shown != 0) {
            t->place(-20000, -20000, -19900, -19980, false);
            editor_.redrawRect(t->left, t->top, t->right + 1, t->bottom + 1);
        }
}

TextButton* AlgEditorPool::nameField(int slot) const {
    return slot >= 0 && slot < Capacity ? names_[static_cast<size_t>(slot)] : nullptr;
}

TextButton* AlgEditorPool::valueField(int slot) const {
    return slot >= 0 && slot < Capacity ? values_[static_cast<size_t>(slot)] : nullptr;
}

const void* AlgEditorPool::nameControl(int slot) const {
    return nameField(slot);
}

// Runs when a name has been typed; argument is the slot's entry in entries_, handed over when the
// field was made. Since a text field outlives its box, the slot may be free by now, and then, as
// outside edit mode, the entry is ignored.
void AlgEditorPool::nameEntered(baseWnd* /*window*/, void* argument) {
    auto* entry = static_cast<NameEntry*>(argument);
    AlgEditorPool& pool = *entry->pool;
    TextButton* f = pool.nameField(entry->slot);
    if (f == nullptr || !pool.valid(entry->slot) || pool.editor_.editMode() == 0) return;
    // The typed name binds the live value; the box takes it (cut to its
    // field) at the diagram-changed procedure the commit runs.
    pool.setName(entry->slot, f->getText());
    pool.editor_.commitFieldEntry(f);
}

// Text fields are created only when first needed: an empty rectangle creates nothing, and one that
// already exists is moved far outside the window instead of being destroyed. live decides
// separately whether the slot's value goes on being refreshed.
void AlgEditorPool::placeFields(int slot, const DiagRect& name, const DiagRect& value, bool live) {
    if (slot < 0 || slot >= Capacity) return;
    const auto i = static_cast<size_t>(slot);
    // f is a reference to the slot's pointer, so a field created here is stored in names_ or
    // values_ and found again next time.
    auto place = [&](TextButton*& f, const DiagRect& r, bool isName) {
        const bool show = r.right > r.left && r.bottom > r.top;
        if (f == nullptr) {
            if (!show) return;
            if (isName) {
                // Filled in before its address goes to addField, as the callback reads the pool
                // and slot from it. The entry must stay at this address for as long as the field
                // exists.
                entries_[i] = {this, slot};
                f = editor_.addField(r.left, r.top, r.width(), r.height(), NameBytes - 1, nameEntered,
                                     &entries_[i]);
                f->setText(this->name(slot));
            } else {
                f = editor_.addField(r.left, r.top, r.width(), r.height(), 40, nullptr, nullptr);
                f->readOnly = 1;
                f->textColour = liveValueColour;
            }
        }
        // Taken before the move, so that the area the field leaves can be redrawn as well as its
        // new place.
        const plat::Rect before{f->left, f->top, f->right + 1, f->bottom + 1};
        const bool wasShown = f->shown != 0;
        if (show)
            f->place(r.left, r.top, r.right, r.bottom, true);
        else
            f->place(-20000, -20000, -19900, -19980, false);
        if (wasShown) editor_.redrawRect(before.left, before.top, before.right, before.bottom);
        redrawField(f);
    };
    place(names_[i], name, true);
    place(values_[i], value, false);
    if (auto& w = fields_[i]) {
        w->suspended = live ? 0 : 1;
        if (live) {
            // Resetting the text also makes the next answer count as a change. onReply compares
            // with it and would otherwise skip a value equal to the one before, leaving "---" on
            // show.
            w->text = "---";
            showValue(slot, w->text, liveValueColour);
        }
    }
}

void AlgEditorPool::setNameEditable(int slot, bool editable, uint32_t colour) {
    TextButton* f = nameField(slot);
    if (f == nullptr) return;
    // The packed colour has red in its lowest byte: 0x0000FF becomes rgb(255, 0, 0), and the top
    // byte is ignored.
    const plat::Colorref c = plat::rgb(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    if (f->readOnly == (editable ? 0 : 1) && f->normalBackground == c) return;
    f->readOnly = editable ? 0 : 1;
    f->normalBackground = f->background = c;
    redrawField(f);
}

// Finds a name field that can be typed into at this point. The comparisons are strict, so a point
// on the border misses, and where fields overlap the lowest slot wins.
TextButton* AlgEditorPool::editableNameAt(int x, int y) const {
    for (int slot = 0; slot < Capacity; ++slot) {
        TextButton* f = names_[static_cast<size_t>(slot)];
        if (f != nullptr && valid(slot) && f->shown != 0 && f->readOnly == 0 && f->left < x && x < f->right &&
            f->top < y && y < f->bottom)
            return f;
    }
    return nullptr;
}

// A hidden field is skipped altogether. The colour is stored even if the text is unchanged, but
// only a new text causes a redraw.
void AlgEditorPool::showValue(int slot, const std::string& text, uint32_t colour) {
    TextButton* f = valueField(slot);
    if (f == nullptr || f->shown == 0) return;
    f->textColour = colour & 0xFFFFFF;
    if (f->getText() == text) return;
    f->setText(text);
    redrawField(f);
}

void AlgEditorPool::redrawField(TextButton* f) {
    if (f != nullptr && f->shown != 0) editor_.redrawRect(f->left, f->top, f->right + 1, f->bottom + 1);
}

// Needed when the axis prefix may have changed, because the full name is put together only at
// binding time.
void AlgEditorPool::rebindAll() {
    for (int i = 0; i < Capacity; ++i)
        if (valid(i)) bindField(i);
}

void reportFieldLimit(BaseSimuWin& editor) {
    char text[120];
    std::snprintf(text, sizeof text, AlgFieldLimitText, static_cast<long>(LiveFieldPool::Capacity));
    editor.printMessage(text, liveRed);
    editor.showMessagePane(true);
}

// Gives null for a monitor that didn't come from this file's factory.
GENXNROBJ* editorMonitorWidget(LiveMonitor& monitor) {
    auto* m = dynamic_cast<EditorMonitor*>(&monitor);
    return m != nullptr ? &m->widget() : nullptr;
}

// Made on first request and kept with the editor's parts, so the reference holds until
// releaseEditorLive erases them.
LiveMonitorFactory& editorMonitorFactory(BaseSimuWin& editor) {
    LiveEditorParts& p = liveParts()[&editor];
    if (!p.monitors) p.monitors = std::make_unique<EditorMonitorFactory>(editor);
    return *p.monitors;
}

// ---- the match widget -----------------------------------------------------------------------------------

MONKESMATCH::MONKESMATCH(BaseSimuWin& editor) : XNROBJ(liveOwner(editor), KeyRow, 0, 0, 1), editor_(editor) {}

// A negative skipCount switches the check off, and a positive one swallows that many answers.
// After armMatchCheck sets it to 1, the first answer is dropped and the second is compared with
// expectedKey. The lamp state is 1 for a match, 0 for a different key and -1 for an error, and the
// lamp is touched only when that state changes.
void MONKESMATCH::onReply(uint32_t v, int error) {
    if (skipCount < 0) return;
    if (skipCount > 0) {
        --skipCount;
        return;
    }
    value = static_cast<int32_t>(v);
    const int state = error != 0 ? -1 : static_cast<int32_t>(v) == expectedKey ? 1 : 0;
    if (state == lastState) return;
    lastState = state;
    editor_.setMatchLamp(state);
}

void MONKESMATCH::notifyChange() {
    XNROBJ::notifyChange();
    // A rebinding is handled as an error answer, so it passes the same gate: it uses up a pending
    // skip, or else turns the lamp to unknown.
    onReply(0, 1);
}

// Looks up the key that the drive's answer should equal, under the axis prefix plus "kes_ver", in
// the loaded header file. An editor with a parent has no check of its own.
void armMatchCheck(BaseSimuWin& editor) {
    if (editor.parentEditor() != nullptr) return;
    MONKESMATCH* m = editor.matchWidget();
    if (m == nullptr) return;
    std::string name = "kes_ver";
    if (AxisVarTable* t = editor.axisTable()) name = std::string(t->prefix()) + name;
    long key = 0;
    if (editor.context().compile.headerKey.findKeyValue(name, key) == 0) {
        // Without a key there is nothing to compare with, so later answers are ignored and the
        // lamp stays unknown.
        m->skipCount = -1;
        editor.setMatchLamp(-1);
        return;
    }
    m->skipCount = 1;
    m->expectedKey = static_cast<int32_t>(key);
    // No comparison result has been shown since arming, so the next one counts as a change and
    // reaches the lamp.
    m->lastState = AlgLampNone;
}

// The key files are loaded before armMatchCheck, which searches headerKey. With no database loaded
// that step is left out and the keys already in memory are used.
void BaseSimuWin::armAlgorithmMatch() {
    CompileState& cs = context_.compile;
    if (cs.db != nullptr) {
        readDefprf(cs);
        checkMapFile(cs, diagram_);
        std::string s;
        std::string h;
        algFileNames(cs, s, h);
        cs.headerKey.loadFile(h);
        cs.asmKey.loadFile(s);
    }
    pool().rebindAll();
    compileLampState_ = AlgLampNone;
    setMatchLamp(-1);
    if (match_ != nullptr) match_->bind();
    armMatchCheck(*this);
    cancelEdits();
}

// Call it once the editor has its main window, since the widgets are built with that window as
// owner and registered there. releaseEditorLive is its counterpart.
void createEditorLive(BaseSimuWin& editor) {
    LiveEditorParts& p = liveParts()[&editor];
    p.match = std::make_unique<MONKESMATCH>(editor);
    p.match->setRefreshDivider(liveMatchDivider, true);
    liveRegister(editor, p.match.get());
    p.tip.window = std::make_unique<TipVar>(editor, [&editor] { hideVariableTip(editor); });
    p.tip.window->createHidden();
    p.tip.field = std::make_unique<TipVarField>(liveOwner(editor), *p.tip.window);
    // The tip's field rests until showVariableTip gives it a variable.
    p.tip.field->suspended = 1;
    liveRegister(editor, p.tip.field.get());
    editor.attachMatchWidget(p.match.get());
    CompileState& cs = editor.context().compile;
    // A sink that is already set is respected, and releaseEditorLive likewise clears only the
    // shared one.
    if (cs.sink == nullptr) cs.sink = &liveCompileSink;
}

// The widgets leave the registry and the editor drops its pointer to the match widget before
// erase() destroys them. An entry that was created only for its monitor factory has null pointers
// here, which liveUnregister simply doesn't find.
void releaseEditorLive(BaseSimuWin& editor) {
    auto it = liveParts().find(&editor);
    if (it == liveParts().end()) return;
    LiveEditorParts& p = it->second;
    liveUnregister(editor, p.match.get());
    liveUnregister(editor, p.tip.field.get());
    editor.attachMatchWidget(nullptr);
    CompileState& cs = editor.context().compile;
    if (cs.sink == &liveCompileSink) cs.sink = nullptr;
    // The pool's fields go before the monitors' factory.
    liveParts().erase(it);
}

// ---- the tip ----------------------------------------------------------------------------------------------

void showVariableTip(BaseSimuWin& editor, VOBJEL& line, int x, int y) {
    std::string name;
    if (ResolveInputName(&line, 0, name, nullptr) == 0) {
        hideVariableTip(editor);
        return;
    }
    LiveTip& t = liveParts()[&editor].tip;
    t.name = name;
    t.at = {x, y};
    if (t.window) {
        plat::Point screen{x, y};
        editor.clientToScreen(screen);
        t.window->place(screen, name);
    }
    if (t.field) {
        t.field->setVariable(name, -1);
        t.field->suspended = 0;
    }
    // This only files the request; tickVariableTip opens the window later. Another call before
    // then starts the wait again.
    t.requestTick = t.ticks;
    t.pending = true;
}

// A tip that is still waiting is cancelled by clearing pending. Hiding the window and redrawing
// the editor are needed only for one already on screen.
void hideVariableTip(BaseSimuWin& editor) {
    auto it = liveParts().find(&editor);
    if (it == liveParts().end()) return;
    LiveTip& t = it->second.tip;
    t.pending = false;
    if (!t.shown) return;
    t.shown = false;
    if (t.field) t.field->suspended = 1;
    if (t.window) t.window->hideTip();
    editor.redrawAll();
}

bool tickVariableTip(BaseSimuWin& editor) {
    auto it = liveParts().find(&editor);
    if (it == liveParts().end()) return false;
    LiveTip& t = it->second.tip;
    ++t.ticks;
    // With a request made at tick 10, ticks 11 and 12 return false and tick 13 shows the tip. True
    // is returned on that one tick only, and the caller redraws on it.
    if (!t.pending || t.ticks - t.requestTick <= liveTipTicks) return false;
    t.pending = false;
    t.shown = true;
    if (t.window) t.window->showTip();
    return true;
}

bool variableTipShown(BaseSimuWin& editor) {
    auto it = liveParts().find(&editor);
    return it != liveParts().end() && it->second.tip.shown;
}

TipVar* variableTipWindow(BaseSimuWin& editor) {
    auto it = liveParts().find(&editor);
    return it != liveParts().end() ? it->second.tip.window.get() : nullptr;
}

std::string variableTipName(BaseSimuWin& editor) {
    auto it = liveParts().find(&editor);
    return it != liveParts().end() ? it->second.tip.name : std::string();
}

// ---- run lamps
// -------------------------------------------------------------------------------------------------

void stepEditorRunLamp(BaseSimuWin& editor) {
    // Comes before the lamp's early return, so the tip's delay also runs on while an AlgRun drives
    // the lamp.
    if (tickVariableTip(editor)) editor.redrawAll();
    AlgRun* lamp = editor.runLamp();
    // A resolved AlgRun sets the lamp from its own answers. The state bits below are the fallback
    // when there is none or its variable isn't found.
    if (lamp != nullptr && lamp->resolved()) return;
    editor.showRunLamp(-1);
    AxisVarTable* t = editor.axisTable();
    if (t == nullptr) return;
    // The slave's memory segments as the loaded database has them.
    const XnrAnswerRouter* net = t->network();
    const bool segmentsValid = net != nullptr && net->checkSlaveSegments(t->slave()) != 0;
    // -1 stands for unknown and leaves the lamp as it was set above. The "algrun" bit decides
    // alone where it is defined; the other bits are consulted only if "dsbl" exists and the match
    // lamp has a result.
    int running = -1;
    if (editorStateDefined(*t, liveRunRow)) {
        running = segmentsValid && t->testState(liveRunRow) != 0 ? 1 : 0;
    } else if (editorStateDefined(*t, liveDsblRow) && editor.matchLampState() >= 0) {
        // The dc condition also holds if the table has no "dcbl" row. For example, valid segments
        // with "dsbl" 0, "stp" 0 and "dc" 1 count as running.
        const bool dcOk = t->testState(liveDcRow) != 0 || t->testState(liveDcblRow) != 0 ||
                          !editorStateDefined(*t, liveDcblRow);
        running =
            segmentsValid && t->testState(liveDsblRow) == 0 && t->testState(liveStpRow) == 0 && dcOk ? 1 : 0;
    }
    if (running < 0) return;
    if (running == 1) {
        // The lamp alternates between pictures 1 and 2 on each call, so the blink rate here
        // follows the caller's timer.
        editor.showRunLamp(1 + editor.runLampPhase);
        editor.runLampPhase ^= 1;
    } else {
        editor.showRunLamp(0);
    }
}

AlgRun::AlgRun(BaseSimuWin* editor, const char* name, int /*slave*/, int /*row*/, int element, int bitmapIdle,
               int bitmapRun, int bitmapError)
    : GENXNROBJ(editor != nullptr ? liveOwner(*editor) : nullptr, 0, {}, -1, element, 1), editor_(editor),
      baseName_(name != nullptr ? name : ""), bitmaps_{bitmapIdle, bitmapRun, bitmapError},
      lastChange_(liveTickSource()()) {
    // The editor keeps a plain pointer to the lamp, which the destructor takes back.
    if (editor_ != nullptr) editor_->attachRunLamp(this);
}

AlgRun::~AlgRun() {
    if (editor_ != nullptr) editor_->attachRunLamp(nullptr);
}

// Without a table the prefix is empty. The result is cut to 95 characters by the buffer.
std::string AlgRun::runVariableName() const {
    const char* prefix = table() != nullptr ? table()->prefix() : "";
    char name[96];
    std::snprintf(name, sizeof name, AlgRunVarFormat, prefix, baseName_.c_str());
    return name;
}

void AlgRun::bind() {
    // setVariable binds again through here, then with the name in place.
    if (std::string want = runVariableName(); want != variableName()) {
        setVariable(want, -1);
        return;
    }
    GENXNROBJ::bind();
    if (editor_ != nullptr) editor_->showRunLamp(-1);
}

void AlgRun::onReply(uint32_t v, int error) {
    if (editor_ == nullptr) return;
    // Set to unknown first, so that an error or an unresolved variable can simply return.
    editor_->showRunLamp(-1);
    if (error != 0 || !resolved()) return;
    float f = 0;
    std::memcpy(&f, &v, sizeof f);
    // The raw bits can't be tested directly for a float: 0x80000000 is minus zero, which is
    // nonzero as an integer but means not running. 0x3F800000 is 1.0 and means running.
    const bool running = (typeCode == TypeFloat) ? (f != 0.0f || std::isnan(f)) : v != 0;
    if (!running) {
        editor_->showRunLamp(0);
        return;
    }
    editor_->showRunLamp(1 + phase_);
    const uint32_t now = liveTickSource()();
    // Limits the blinking however fast the answers come. With the last change at 0 ms, an answer
    // at 100 ms keeps the phase and one at 200 ms flips it, which shows from the following answer
    // on.
    if (now - lastChange_ > liveBlinkMs) {
        phase_ ^= 1;
        lastChange_ = now;
    }
}

void AlgRun::notifyChange() {
    GENXNROBJ::notifyChange();
    if (editor_ != nullptr) editor_->showRunLamp(-1);
}

// ---- watch keys
// ------------------------------------------------------------------------------------------------

void watchSelection(BaseSimuWin& editor, int target) {
    GuiMainPar* m = editor.mainWindow();
    Diagram& d = editor.diagram();
    if (m == nullptr || d.elements.empty()) return;
    // Targets 0 to 7 take a single variable: the last element of the diagram, and only if it is
    // selected and isn't a line.
    if (target >= 0 && target < 8) {
        VOBJEL& last = *d.elements.back();
        if (last.selectState != SelSelected || last.isLine()) return;
        m->putVarInScope(target, last.GetOutputName(0), 1);
        return;
    }
    int taken = 0;
    int mode = target == WatchRecordReplace ? 1 : 0;
    // Goes from the last element backwards and stops at 16 variables, so with 20 selected blocks
    // the four nearest the front of the list are left out. Lines and unselected elements don't
    // count towards the limit.
    for (auto it = d.elements.rbegin(); it != d.elements.rend() && taken < 16; ++it) {
        if ((*it)->selectState != SelSelected || (*it)->isLine()) continue;
        m->addToRecord((*it)->GetOutputName(0), mode);
        ++taken;
    }
}
