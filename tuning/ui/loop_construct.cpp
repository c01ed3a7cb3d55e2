/*
 * Builds and runs the loop tuning window: filter tabs and controller fields, plot-type boxes,
 * margins, a plant list, the Bode view and a message window. The curves live in one vector of the
 * view, the fixed slots first and then a group of slots for each plant. A control changes its own
 * state, then the window or the list calls the model, which asks back for check marks, selection
 * and frequency range through the window's accessors. `view` is the switch for redrawing: while it
 * is null, redraw requests do nothing, although viewOwned still holds the object. Until
 * buildPanels sets built_, refreshMenus and relayout return at once.
 */
#include "tuning/ui/loop_construct.h"

#include <algorithm>

#include "comm/xnr_database.h"
#include "mainwin/axis_var_table.h"
#include "platform/gui/keys.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/text_functions.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr int loopPanelLeft = 275;
constexpr int loopPanelTop = 110;
// The plot-type group is as wide as its caption and its boxes' texts need in
// the window's font; the margins panel (two frames of 200) stands right of it
// and the client area ends 5 pixels after that.
constexpr int loopTypeGroupLeft = 208;
constexpr int loopTypeGroupWidth = 150;
// Worked out, the margins start at 208 + 150 + 5 = 363 and the client area is 363 + 205 + 200 + 5
// = 773 wide; 205 is one frame of 200 and a gap of 5.
constexpr int loopMarginsLeft = loopTypeGroupLeft + loopTypeGroupWidth + 5;
constexpr int loopClientWidth = loopMarginsLeft + 205 + 200 + 5;
constexpr int loopClientHeight = 600;
// The list is first made higher up; relayout moves it to this line.
constexpr int loopPlantTop = 450;
// The top panels' frames: their titles are centred on the top line, so the
// line stays half a title's height below the client area's top.
constexpr int loopGroupTop = 8;
// Equal to the height of a plant's button, so the rows touch without overlapping.
constexpr int loopPlantPitch = 18;
constexpr plat::Colorref loopUncheckedFace = 0xC8C8C8;
constexpr plat::Colorref loopCheckedFace = 0xFFFFFF;
constexpr unsigned loopTimerId = 1;
// The ids from here up to the kind count must stay below loopVpgToolId, which leaves room for 20
// kinds; onCommand tests this range first and would take a further one for a plot box.
constexpr unsigned loopPlotBoxId = 23000; // + kind
constexpr unsigned loopVpgToolId = 23020;
constexpr unsigned loopVelHalfId = 23021;

// Owns the one window. Pointers handed out by openLoopConstruct and loopConstructWindow are
// borrowed and end with a reset here.
std::unique_ptr<LoopConstruct> loopInstance;
std::function<double()> loopSampleRateSource;

// Given to the parameter fields as their callback: a committed edit recalculates all the curves.
void loopCommit(baseWnd* w, void*) {
    if (auto* l = dynamic_cast<LoopConstruct*>(w)) l->model.calcAllBodes();
}

void loopButton(baseWnd* w, void* argument) {
    auto* l = dynamic_cast<LoopConstruct*>(w);
    if (l == nullptr) return;
    // The small number travels in the pointer argument: the null given for "U" reads as 0, "X"
    // sends 1 and "C" sends 2.
    switch (reinterpret_cast<intptr_t>(argument)) {
    case 0: // "U": clear every plot-type box
        for (plat::Button* b : l->plotBoxes)
            if (b != nullptr) b->setChecked(false);
        l->model.applyCurveVisibility(true);
        break;
    case 1:
        l->setMessageWindowShown(false);
        break;
    default:
        if (l->messageWindow) l->messageWindow->clear();
        break;
    }
}

void plantListButton(baseWnd* w, void* argument) {
    auto* list = dynamic_cast<PlantList*>(w);
    if (list == nullptr) return;
    // Zero and above is a plant's number, sent by its own button; the buttons at the side use -1
    // for "U", -2 for "S" and -3 for "R".
    const intptr_t a = reinterpret_cast<intptr_t>(argument);
    if (a >= 0) {
        list->onPlantClicked(static_cast<int>(a));
        return;
    }
    if (a == -1)
        list->setAll(false);
    else if (a == -2)
        list->setAll(true);
    else
        list->removeSelected();
}

// The tabs of the filter pages and the transfer function each page edits.
constexpr const char* loopTabNames[8][2] = {{"filt", "1"}, {"filt", "2"}, {"filt", "3"}, {"filt", "4"},
                                            {"lag", "1"},  {"lag", "2"},  {"lead", "1"}, {"lead", "2"}};
// A biquad's numerator and denominator on two lines: on one they would run
// out of the parameter frame.
constexpr const char* loopFilterFormulas[8][2] = {{"(k2 s^2 + k1 w s + w^2)/", "(s^2 + 2 xi w s + w^2)"},
                                                  {"(k2 s^2 + k1 w s + w^2)/", "(s^2 + 2 xi w s + w^2)"},
                                                  {"(k2 s^2 + k1 w s + w^2)/", "(s^2 + 2 xi w s + w^2)"},
                                                  {"(k2 s^2 + k1 w s + w^2)/", "(s^2 + 2 xi w s + w^2)"},
                                                  {"(s + w k)/(s + w)", ""},
                                                  {"(s + w k)/(s + w)", ""},
                                                  {"k (s + w)/(s + w k)", ""},
                                                  {"k (s + w)/(s + w k)", ""}};
constexpr plat::Colorref loopUnstableRed = plat::rgb(200, 0, 0);
// showMargins fills the values in this same order, so the two must change together.
constexpr const char* loopMarginRows[3] = {"P margin:", "G margin:", "bandwidth:"};

// The option boxes under the margins panel.
struct LoopOptionRow {
    int x, w;
    const char* caption;
    unsigned id;
    const char* tip;
    // The member of the window that receives the made button, so one loop can build all the rows.
    plat::Button* LoopConstruct::*slot;
};
constexpr LoopOptionRow loopOptionRows[] = {
    {loopMarginsLeft + 3, 100, "vpg tools", loopVpgToolId, "Update vpg by the 0db cross of the -20db sloop",
     &LoopConstruct::vpgToolBox},
    {loopMarginsLeft + 113, 110, "vel_fb half", loopVelHalfId,
     "Calculate vel open/close loop assume vel_fb = d/dt(pos)/2", &LoopConstruct::velFbHalfBox},
};

// The message window's buttons left of it; the argument is loopButton's.
struct LoopMessageButtonRow {
    // Distance below the top of the message window; relayout repeats these offsets when it moves
    // the buttons.
    int dy;
    const char* caption;
    const char* tip;
    intptr_t argument;
    plat::Button* LoopConstruct::*slot;
};
constexpr LoopMessageButtonRow loopMessageButtonRows[] = {
    {0, "X", "Close message window", 1, &LoopConstruct::closeMessages},
    {25, "C", "Clear message window", 2, &LoopConstruct::clearMessages},
};

// Puts the text in place of the first "%s" and does no other formatting, so a percent sign in a
// plant's name is copied as it stands. "Save plant '%s' to file..." with "m1" gives "Save plant
// 'm1' to file...". Without "%s" the format comes back unchanged.
std::string loopFormat(const char* format, const std::string& text) {
    std::string out = format;
    const size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, text);
    return out;
}

} // namespace

// Replaces the earlier source; an empty function brings back the default rate in slaveSampleRate.
void setLoopSampleRateSource(std::function<double()> source) {
    loopSampleRateSource = std::move(source);
}

// ---- the services of the main window ---------------------------------------------------------

LoopConstruct* openLoopConstruct(plat::Window* parent, AxisVarTable* axis) {
    // A window that is still open is brought back as it is, and the axis passed in is not used.
    if (loopInstance && loopInstance->alive()) {
        restoreWindow(loopInstance.get());
        return loopInstance.get();
    }
    // A window the user has closed leaves its object here, so that is released before a new one is
    // made.
    loopInstance.reset();
    auto w = std::make_unique<LoopConstruct>(axis);
    if (!w->make(LoopConstructClass, parent)) return nullptr;
    // Stored only after make succeeds. While the panels are being built loopConstructWindow still
    // returns null, and a failed window is destroyed with the local pointer.
    loopInstance = std::move(w);
    return loopInstance.get();
}

LoopConstruct* loopConstructWindow() {
    // The object can outlive its window, so both are tested.
    return loopInstance && loopInstance->alive() ? loopInstance.get() : nullptr;
}

void loopConstructAxisChanged() {
    if (LoopConstruct* l = loopConstructWindow()) l->onAxisChange();
}

void closeLoopConstruct() {
    loopInstance.reset();
}

// ---- BodeViewC ----------------------------------------------------------------------------------

BodeViewC::BodeViewC(LoopConstruct* loop)
    : BodeView(loop, LoopConstructBackground, nullptr, LoopMaxSlots), loop_(loop) {}

void BodeViewC::setViewMode(int mode) {
    BodeView::setViewMode(mode);
    // Which plot-type boxes are enabled depends on the view mode. The refresh waits until the
    // window has stored its view.
    if (loop_ != nullptr && loop_->view != nullptr) loop_->refreshMenus();
}

void BodeViewC::applyFreqRange() {
    // The window's view pointer is taken away while the base class applies the range, so redraw
    // requests that arrive meanwhile find no view. It is put back afterwards and one recalculation
    // covers the new range. A pointer that was null before stays null and nothing is calculated.
    BodeViewC* link = loop_ != nullptr ? loop_->view : nullptr;
    if (loop_ != nullptr) loop_->view = nullptr;
    BodeView::applyFreqRange();
    if (loop_ == nullptr) return;
    loop_->view = link;
    if (link != nullptr) loop_->model.calcAllBodes();
}

void BodeViewC::paint(plat::Dc* dc) {
    // The background goes first because the base class draws over it.
    if (dc != nullptr) dc->fillRect(clientRect(), background());
    BodeView::paint(dc);
}

// ---- the plant list -------------------------------------------------------------------------------

CastCButton::CastCButton(PlantList* owner, int number, const plat::Brush* brush)
    : CButtonColor(brush, 255), list(owner), plant(number) {}

// Changes the state and repaints. The face colour comes from the brush, which
// PlantList::setPlantChecked swaps before it calls this.
void CastCButton::setChecked(bool on) {
    checked_ = on;
    invalidate(true);
}

plat::LResult CastCButton::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    // Keys pressed while a plant's button has the focus steer the list instead; returning 0 keeps
    // them from the button's own handling.
    if (msg == plat::WmKeyDown && list != nullptr) {
        list->onPlantKey(static_cast<int>(wParam));
        return 0;
    }
    if (msg == plat::WmRButtonDown && list != nullptr) {
        list->onPlantRightClick(plant);
        return 0;
    }
    return CButtonColor::windowProc(msg, wParam, lParam);
}

PlantList::PlantList(LoopConstruct* loop) : baseWnd(LoopConstructBackground), owner(loop) {
    // The buttons keep pointers to elements of brushes_, so the vector must not reallocate once
    // they exist. Room is set aside for twice the LoopMaxPlants brushes that make adds.
    brushes_.reserve(static_cast<size_t>(LoopMaxPlants) * 2);
}

PlantList::~PlantList() {
    // The window goes here, while brushes_ still exists and messages still reach this class's
    // windowProc.
    destroy();
}

bool PlantList::make(plat::Window* parent, const plat::Rect& rect) {
    plat::CreateParams p;
    p.title = "Plant list";
    p.style = plat::WsChild | plat::WsVisible | plat::WsVScroll;
    p.rect = rect;
    p.parent = parent;
    if (!create(p)) return false;
    vScrollOn = true;
    const int x = rect.width() - 42;
    unselectButton =
        addButton(x, 2, 20, 20, "U", plantListButton, 0, "Unselect all", reinterpret_cast<void*>(-1));
    selectButton =
        addButton(x, 24, 20, 20, "S", plantListButton, 0, "Select all", reinterpret_cast<void*>(-2));
    removeButton = addButton(x, 46, 20, 20, "R", plantListButton, 0, "Remove selected plants...",
                             reinterpret_cast<void*>(-3));
    // All the buttons are made once and hidden; rebuild later shows as many as there are plants.
    // Button i sits at 2 + 18 * i, so the third one is at 38, and carries i as its argument.
    for (int i = 0; i < LoopMaxPlants; ++i) {
        brushes_.push_back(plat::solidBrush(loopUncheckedFace));
        auto b = std::make_unique<CastCButton>(this, i, &brushes_.back());
        CastCButton* raw = addCustomButton(std::move(b), 12, 2 + loopPlantPitch * i, 200, 18,
                                           printedC("plant %ld", static_cast<long>(i + 1)), plantListButton,
                                           0, "", reinterpret_cast<void*>(static_cast<intptr_t>(i)));
        plants[static_cast<size_t>(i)] = raw;
        if (raw != nullptr) raw->show(plat::SwHide);
    }
    updateButtons();
    return true;
}

// Brings the buttons in line with the curve slots. Run it after the number of curves, or a plant's
// name or colour, has changed.
void PlantList::rebuild(int curveCount) {
    // An incomplete group at the end doesn't count. With firstSlot 20, 5 slots per plant and 32
    // curves, 12 / 5 gives 2 plants; fewer curves than firstSlot give 0.
    visible_ = std::clamp((curveCount - firstSlot) / slotsPerPlant, 0, buttonCount);
    std::vector<BodeCurve>& c = owner->curves();
    for (int i = 0; i < buttonCount; ++i) {
        CastCButton* b = plants[static_cast<size_t>(i)];
        if (b == nullptr) continue;
        if (i < visible_) {
            // The first slot of a plant's group supplies the name, colour and source path for its
            // button.
            const BodeCurve& curve = c[static_cast<size_t>(firstSlot + slotsPerPlant * i)];
            b->textColour = plat::plainColor(curve.colour);
            b->setColors(b->brush, b->textColour);
            b->setText(printedC("%2ld) %s", static_cast<long>(i + 1), curve.name().c_str()));
            toolTips.addTool(b->controlId(), curve.sourcePath());
            b->show(plat::SwShowNoActivate);
        } else {
            // Hidden buttons lose their check mark and white face, so a plant that later gets this
            // number starts unchecked.
            b->setChecked(false);
            brushes_[static_cast<size_t>(i)] = plat::solidBrush(loopUncheckedFace);
            b->show(plat::SwHide);
        }
    }
    // The selected plant may be gone after a reload or a removal.
    if (selected >= visible_) selected = -1;
    // The scroll range covers the rows plus 4 pixels: 3 plants give 18 * 3 + 4 = 58.
    vertical.maximum = std::max(loopPlantPitch * visible_ + 4, 1);
    updateScrollBars();
    updateButtons();
    invalidate(true);
}

bool PlantList::plantChecked(int plant) const {
    return plant >= 0 && plant < buttonCount && plants[static_cast<size_t>(plant)] != nullptr &&
           plants[static_cast<size_t>(plant)]->checked();
}

void PlantList::setPlantChecked(int plant, bool checked) {
    if (plant < 0 || plant >= buttonCount || plants[static_cast<size_t>(plant)] == nullptr) return;
    // Assigning to the element keeps its address, so the button's brush pointer sees the new
    // colour. It is done before setChecked, which triggers the repaint. The model is not told
    // here; callers do that once, after their last change.
    brushes_[static_cast<size_t>(plant)] = plat::solidBrush(checked ? loopCheckedFace : loopUncheckedFace);
    plants[static_cast<size_t>(plant)]->setChecked(checked);
}

void PlantList::setAll(bool checked) {
    for (int i = 0; i < visible_; ++i)
        setPlantChecked(i, checked);
    owner->model.applyCurveVisibility(true);
    updateButtons();
}

void PlantList::updateButtons() {
    bool anyChecked = false, anyClear = false;
    // Each plant sets one of the two flags. "U" and "R" need a checked plant and "S" an unchecked
    // one, so an empty list disables all three.
    for (int i = 0; i < visible_; ++i)
        (plantChecked(i) ? anyChecked : anyClear) = true;
    if (unselectButton != nullptr) unselectButton->enable(anyChecked);
    if (removeButton != nullptr) removeButton->enable(anyChecked);
    if (selectButton != nullptr) selectButton->enable(anyClear);
}

void PlantList::select(int plant) {
    // A number outside the list leaves the selection as it is.
    if (plant < 0 || plant >= visible_) return;
    // Set before the calls below, because the model and refreshMenus read it back through
    // selectedPlant.
    selected = plant;
    owner->model.applyCurveVisibility(true);
    updateButtons();
    owner->model.updateMargins();
    owner->refreshMenus();
    invalidate(true);
}

void PlantList::onPlantClicked(int plant) {
    // The check mark turns over first, since select is what makes the model apply it.
    setPlantChecked(plant, !plantChecked(plant));
    select(plant);
}

void PlantList::onPlantKey(int vk) {
    // The ends hold: Down on the last plant stays there. With nothing selected, -1 moves to 0
    // either way, and in an empty list Down asks for -1, which select refuses.
    if (vk == plat::VkDown)
        select(std::min(selected + 1, visible_ - 1));
    else if (vk == plat::VkUp)
        select(std::max(selected - 1, 0));
    else if (vk == plat::VkReturn && selected >= 0) {
        setPlantChecked(selected, !plantChecked(selected));
        select(selected);
    }
}

void PlantList::onPlantRightClick(int plant) {
    // Selecting first makes the menu's commands act on the plant under the mouse; it also runs
    // refreshMenus, which builds the two save texts used below.
    select(plant);
    if (selected < 0) return;
    const std::string name = owner->curves()[static_cast<size_t>(plantSlot(selected))].name();
    plat::Menu menu;
    menu.appendItem(LoopCmdPlantColour, "Change color....");
    menu.appendItem(LoopCmdSelectOnly, loopFormat("select only '%s'", name));
    menu.appendSeparator();
    menu.appendItem(LoopCmdSaveLop, owner->savePlantGainsText);
    menu.appendItem(LoopCmdSavePlant, owner->savePlantText);
    plat::Point at{12, 2 + loopPlantPitch * plant};
    clientToScreen(at);
    // The chosen command comes back to this list's windowProc, which passes it on to the owner.
    plat::trackPopupMenu(menu, at.x, at.y, *this);
}

// Removes the checked plants, not the highlighted one, and closes the gaps by copying whole slot
// groups down.
void PlantList::removeSelected() {
    if (plat::userPrompt().messageBox(LoopRemovePlantsText, "Remove plants",
                                      plat::MbYesNo | plat::MbIconWarning) != plat::IdYes)
        return;
    std::vector<BodeCurve>& c = owner->curves();
    int kept = 0;
    // With plants 0 to 3 and plant 1 checked, 0 stays, 2 moves to 1, 3 moves to 2 and kept ends at
    // 3. kept is at most i, so a group is never overwritten before it has been copied.
    for (int i = 0; i < visible_; ++i) {
        if (plantChecked(i)) continue;
        if (kept != i)
            for (int s = 0; s < slotsPerPlant; ++s)
                c[static_cast<size_t>(plantSlot(kept) + s)] = c[static_cast<size_t>(plantSlot(i) + s)];
        ++kept;
    }
    // Cleared only now, because the loop above reads the check marks; left on, they would belong
    // to other plants after the move.
    for (int i = 0; i < buttonCount; ++i)
        setPlantChecked(i, false);
    owner->setCurveCount(firstSlot + slotsPerPlant * kept);
    // The old number may now stand for another plant.
    selected = -1;
    rebuild(owner->curveCount());
    owner->redrawView();
    owner->model.updateMargins();
    owner->refreshMenus();
}

void PlantList::paint(plat::Dc* dc) {
    baseWnd::paint(dc);
    if (dc == nullptr || selected < 0 || plants[static_cast<size_t>(selected)] == nullptr) return;
    const plat::Rect r = plants[static_cast<size_t>(selected)]->rectInParent();
    // Marks the selected plant with a square of 8 pixels in the strip left of the buttons, which
    // start at x = 12; 5 pixels above and below centre it on a row of 18.
    dc->fillRect({1, r.top + 5, 9, r.top + 13}, 0xFF0000);
}

plat::LResult PlantList::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == plat::WmCommand) {
        const unsigned id = static_cast<unsigned>(plat::loWord(wParam));
        // Picks from the context menu arrive here because the list is the menu's window; the
        // commands themselves belong to the owner.
        if (id == LoopCmdPlantColour || id == LoopCmdSelectOnly || id == LoopCmdSaveLop ||
            id == LoopCmdSavePlant) {
            owner->onCommand(id);
            return 0;
        }
    }
    if (msg == plat::WmSize) {
        // The base class handles the size first; then the three side buttons follow the right edge
        // and keep their heights. At a client width of 200 they run from 178 to 198.
        const plat::LResult r = baseWnd::windowProc(msg, wParam, lParam);
        const int x = clientRect().width() - 22;
        for (plat::Button* b : {unselectButton, selectButton, removeButton})
            if (b != nullptr) {
                const plat::Rect br = b->rectInParent();
                b->moveWindow({x, br.top, x + 20, br.bottom});
            }
        return r;
    }
    return baseWnd::windowProc(msg, wParam, lParam);
}

// ---- LoopConstruct: creation -------------------------------------------------------------------------

LoopConstruct::LoopConstruct(AxisVarTable* axis)
    : baseWnd(LoopConstructBackground), model(*this), axis_(axis) {}

LoopConstruct::~LoopConstruct() {
    // Cleared before the window is destroyed, so messages sent during that find no view to redraw.
    view = nullptr;
    destroy();
}

bool LoopConstruct::make(const std::string& className, plat::Window* parent) {
    // The class is registered only once, so the window can be closed and opened again.
    if (!plat::findWindowClass(className)) {
        plat::WindowClass wc;
        wc.name = className;
        plat::registerWindowClass(wc);
    }
    plat::CreateParams p;
    p.className = className;
    p.style = plat::WsOverlappedWindow;
    p.rect = LoopConstructRect;
    (void)parent;
    if (!plat::Window::create(p)) return false;
    // The menus come first because buildPanels ends with calls that rewrite the Save menu and tick
    // entries of the View menu.
    buildMenus();
    buildPanels();
    return true;
}

void LoopConstruct::buildMenus() {
    loadMenu.appendItem(LoopCmdLoadLop, "Load plant+gains from file...");
    loadMenu.appendSeparator();
    loadMenu.appendItem(LoopCmdReplacePlants, "Clear and Load plant(s) from file(s)...");
    loadMenu.appendItem(LoopCmdAddPlants, "Add plant(s) from file(s)...");
    loadMenu.appendSeparator();
    loadMenu.appendItem(LoopCmdLoadGains, "Load gains from file...");
    // refreshMenus empties this menu and fills it again, so a new entry has to be added in both
    // places.
    saveMenu.appendItem(LoopCmdSaveLop, "Save plant+gains to file...");
    saveMenu.appendItem(LoopCmdSavePlant, "Save plant to file...");
    saveMenu.appendSeparator();
    saveMenu.appendItem(LoopCmdSaveGains, "Save gains to file...");
    saveMenu.appendSeparator();
    saveMenu.appendItem(LoopCmdSaveGraph, "Save selected graph...");
    fileMenu.appendPopup(&loadMenu, "Load");
    fileMenu.appendPopup(&saveMenu, "Save");
    fileMenu.appendItem(LoopCmdGetGains, "Get gains from controller/drive");
    fileMenu.appendSeparator();
    fileMenu.appendItem(LoopCmdDefaultGains, "Set gains to default");
    fileMenu.appendSeparator();
    fileMenu.appendItem(LoopCmdSendGains, "Send gains to controller/drive");
    viewMenu.appendItem(LoopCmdMessageWindow, "Show message window");
    viewMenu.appendItem(LoopCmdMorePid, "Show more PID parameters");
    menuBar.appendPopup(&fileMenu, "File");
    menuBar.appendPopup(&viewMenu, "View");
    plat::setMenuBar(*this, &menuBar);
}

plat::Button* LoopConstruct::addCheckBox(int x, int y, int w, const char* caption, unsigned id,
                                         const char* tip) {
    return addOwnButton(ownButtons_, toolTips, this, x, y, w, 17, caption, static_cast<int>(id),
                        plat::Button::Check, tip);
}

// The plant list, the two option boxes above the graph and the controller's
// parameter fields.
void LoopConstruct::buildParameterSide() {
    plantList = std::make_unique<PlantList>(this);
    plantList->make(this, {0, 400, 200, 700});
    for (const LoopOptionRow& r : loopOptionRows)
        this->*r.slot = addCheckBox(r.x, 88, r.w, r.caption, r.id, r.tip);
    model.buildParameters(this, loopCommit);
}

// The filter pages' tabs and formulas, and the texts and frame every page shows.
void LoopConstruct::buildFilterPages() {
    tabs = addPropPage(2, 72, 200, 200, 24, 28, 8);
    if (tabs != nullptr)
        for (int i = 0; i < 8; ++i)
            tabs->setTabText(i, loopTabNames[i][0], loopTabNames[i][1]);
    // currentPage tells which page the added texts belong to. It is changed for each page and for
    // the shared texts, then put back.
    const int page = currentPage;
    for (int i = 0; i < 8; ++i) {
        currentPage = i;
        for (int line = 0; line < 2; ++line)
            if (loopFilterFormulas[i][line][0] != '\0')
                addText(4 + 12 * line, 205 + 15 * line, loopFilterFormulas[i][line], 0x3200, 0, background(),
                        30);
    }
    currentPage = AllPages;
    addText(4, 190, "H(s)=", 0x3200, 0, background(), 8);
    addText(100, 190, "w=2*pi*fr", 0x3200, 0, background(), 12);
    addGroupFrame(0, 18, 205, 426, "Control parameters", 0);
    currentPage = page;
}

// The graph on the right with its fixed slots styled.
void LoopConstruct::buildView() {
    viewOwned = std::make_unique<BodeViewC>(this);
    plat::CreateParams vp;
    vp.title = "Bode View";
    vp.style = plat::WsChild | plat::WsVisible;
    vp.rect = {loopPanelLeft, loopPanelTop, loopClientWidth - 5, loopClientHeight};
    vp.parent = this;
    // `view` is set only if the window could be made. viewOwned stays either way, so curves() has
    // its vector even then.
    if (viewOwned->make(vp)) view = viewOwned.get();
    styleFixedSlots(viewOwned->curves);
}

// One box per filter page at the same place (the current page's shows), the
// controllers' boxes, then the plot-type group with its boxes and "U".
void LoopConstruct::buildPlotTypeBoxes() {
    // These eight share one spot and onTabSelect shows the one of the current tab. Each id is the
    // base plus the kind, from which onCommand works the kind out again.
    for (int k = 0; k < 8; ++k)
        plotBoxes[static_cast<size_t>(k)] = addCheckBox(
            20, 236, 150, CurveKindTable[static_cast<size_t>(k)].name,
            loopPlotBoxId + static_cast<unsigned>(k), CurveKindTable[static_cast<size_t>(k)].name);
    plotBoxes[KindVelController] =
        addCheckBox(20, 404, 150, "Vel controller", loopPlotBoxId + KindVelController, "");
    plotBoxes[KindPosController] =
        addCheckBox(20, 424, 150, "Pos controller", loopPlotBoxId + KindPosController, "");
    addGroupFrame(loopTypeGroupLeft, loopGroupTop, loopTypeGroupWidth, 106 - loopGroupTop,
                  "PLot type selection", 0);
    // Rows are 17 pixels apart from y = 16, so the third box is at 50.
    for (int k = KindVelPlant; k < LoopKindCount; ++k)
        plotBoxes[static_cast<size_t>(k)] = addCheckBox(
            loopTypeGroupLeft + 14, 16 + 17 * (k - KindVelPlant), loopTypeGroupWidth - 34,
            CurveKindTable[static_cast<size_t>(k)].name, loopPlotBoxId + static_cast<unsigned>(k), "");
    unselectTypes = addButton(loopTypeGroupLeft + loopTypeGroupWidth - 20, 86, 18, 18, "U", loopButton, 0,
                              "Unselect all type checkbox", nullptr);
}

// Both loops' margins ("---" until computed) and the plant's label under them.
void LoopConstruct::buildMarginsPanel() {
    for (int g = 0; g < 2; ++g) {
        // The frames start at 363 and at 363 + 205 = 568.
        const int x = loopMarginsLeft + 205 * g;
        addGroupFrame(x, loopGroupTop, 200, 82 - loopGroupTop, g == 0 ? "Vel loop" : "Pos loop", 0);
        for (int r = 0; r < 3; ++r) {
            addText(x + 8, 18 + 18 * r, loopMarginRows[r], 0, 0, background(), 12);
            marginValues[static_cast<size_t>(g)][static_cast<size_t>(r)] =
                addText(x + 85, 18 + 18 * r, "---", 0, 0, background(), 40);
        }
    }
    plantLabel = addText(loopMarginsLeft + 233, 90, "   ", 0, 0, background(), 60);
}

// The message window (hidden until asked for) and its close and clear buttons.
void LoopConstruct::buildMessageWindow() {
    messageWindow = std::make_unique<FrsysTextWin>();
    plat::CreateParams mp;
    // Created without the visible style; relayout shows it once messageHeight is above 0.
    mp.style = plat::WsChild | plat::WsVScroll;
    mp.rect = {300, loopClientHeight - LoopMessageHeight, loopClientWidth, loopClientHeight};
    mp.parent = this;
    messageWindow->create(mp);
    for (const LoopMessageButtonRow& r : loopMessageButtonRows)
        this->*r.slot = addButton(275, loopClientHeight - LoopMessageHeight + r.dy, 24, 25, r.caption,
                                  loopButton, 0, r.tip, reinterpret_cast<void*>(r.argument));
}

// The order matters: the view must exist before its range and curve count are set, and all the
// controls before built_ lets refreshMenus and relayout work on them.
void LoopConstruct::buildPanels() {
    buildParameterSide();
    buildFilterPages();
    buildView();
    buildPlotTypeBoxes();
    buildMarginsPanel();
    viewOwned->setFreqRange(1.0, 2000.0);
    viewOwned->setCurveCount(LoopFixedSlots);
    buildMessageWindow();
    setControlsFont(nullptr);
    int bw = 0, bh = 0;
    getBorderSize(bw, bh);
    const plat::Rect wr = windowRect();
    // The border is added to the outer size so that the client area itself comes out at 773 by
    // 600, for which the panels are placed.
    moveWindow({wr.left, wr.top, wr.left + loopClientWidth + bw, wr.top + loopClientHeight + bh});
    // Size messages that arrived during the building were ignored by relayout, which is therefore
    // called explicitly just below.
    built_ = true;
    refreshMenus();
    relayout();
    show(plat::SwShow);
    currentPage = 0;
    showPage();
    // Hides the plot boxes of the other seven filter pages, which were all made at the same spot.
    onTabSelect(0, 0);
    model.calcAllBodes();
    // Every 100 ms windowProc lets the model run its vpg tool.
    setTimer(loopTimerId, 100);
    // Goes through the command so that the flag, the model and the menu's tick change together.
    onCommand(LoopCmdMorePid);
    onAxisChange();
    model.calcAllBodes();
}

// ---- LoopConstruct: LoopHost ---------------------------------------------------------------------------

void LoopConstruct::printMessage(const std::string& text, plat::Colorref colour) {
    // Text printed before the message window exists, or after it has gone, is dropped.
    if (messageWindow && messageWindow->alive())
        messageWindow->print(text.c_str(), 0, colour, LoopMessageBackground, 1, 0);
}

std::vector<BodeCurve>& LoopConstruct::curves() {
    // Needs viewOwned, which buildView makes; the accessors below fall back to a default without
    // it.
    return viewOwned->curves;
}

int LoopConstruct::curveCount() const {
    // This is the number of slots in use; the vector itself may be longer.
    return viewOwned ? viewOwned->pane1.curveCount : 0;
}

void LoopConstruct::setCurveCount(int count) {
    if (viewOwned) viewOwned->setCurveCount(count);
}

double LoopConstruct::viewFmin() const {
    return viewOwned ? viewOwned->fmin : 1.0;
}

double LoopConstruct::viewFmax() const {
    return viewOwned ? viewOwned->fmax : 2000.0;
}

double LoopConstruct::viewStep() const {
    return viewOwned ? viewOwned->step : 0.01;
}

void LoopConstruct::selectCurve(int slot) {
    if (viewOwned) viewOwned->selectCurve(slot);
}

void LoopConstruct::setFreqRangeFromCurve(int slot) {
    if (viewOwned) viewOwned->setFreqRangeFromCurve(slot);
}

void LoopConstruct::redrawView() {
    // Tests `view` rather than viewOwned, so it does nothing while BodeViewC::applyFreqRange has
    // the pointer set aside or once the window is being destroyed.
    if (view != nullptr) view->redraw();
}

bool LoopConstruct::slopeGuideCrossing(double& f0) {
    // A crossing counts only while the guide is on the graph. The negated test turns away the
    // initial -1 and also a NaN; f0 is left untouched when false is returned.
    if (!viewOwned || !viewOwned->pane1.guideDrawn || !(viewOwned->pane1.crossingFrequency > 0)) return false;
    f0 = viewOwned->pane1.crossingFrequency;
    return true;
}

bool LoopConstruct::plotTypeChecked(int kind) const {
    return kind >= 0 && kind < LoopKindCount && plotBoxes[static_cast<size_t>(kind)] != nullptr &&
           plotBoxes[static_cast<size_t>(kind)]->isChecked();
}

void LoopConstruct::setPlotTypeChecked(int kind, bool checked) {
    if (kind >= 0 && kind < LoopKindCount && plotBoxes[static_cast<size_t>(kind)] != nullptr)
        plotBoxes[static_cast<size_t>(kind)]->setChecked(checked);
}

bool LoopConstruct::plantChecked(int plant) const {
    return plantList && plantList->plantChecked(plant);
}

void LoopConstruct::setPlantChecked(int plant, bool checked) {
    if (plantList) plantList->setPlantChecked(plant, checked);
}

int LoopConstruct::selectedPlant() const {
    // -1 stands for no selection, and callers test for it before they work out a slot.
    return plantList ? plantList->selected : -1;
}

bool LoopConstruct::velFbHalf() const {
    return velFbHalfBox != nullptr && velFbHalfBox->isChecked();
}

bool LoopConstruct::vpgToolChecked() const {
    return vpgToolBox != nullptr && vpgToolBox->isChecked();
}

void LoopConstruct::rebuildPlantList() {
    if (plantList) plantList->rebuild(curveCount());
}

void LoopConstruct::showMessageWindow() {
    setMessageWindowShown(true);
}

void LoopConstruct::showMargins(const std::array<LoopMarginTexts, 2>& texts, const std::string& label,
                                plat::Colorref colour) {
    for (size_t g = 0; g < 2; ++g) {
        const std::string* values[3] = {&texts[g].phase, &texts[g].gain, &texts[g].bandwidth};
        // One unstable loop turns all three of its own values red and leaves the other loop's as
        // they are.
        const plat::Colorref ink = texts[g].unstable ? loopUnstableRed : 0;
        for (size_t r = 0; r < 3; ++r)
            if (STRW* s = marginValues[g][r]) s->setTextColor(values[r]->c_str(), ink, this);
    }
    if (plantLabel != nullptr) plantLabel->setTextColor(label.c_str(), colour, this);
}

void LoopConstruct::refreshMenus() {
    if (!built_ || !viewOwned) return;
    const int n = curveCount();
    // In view modes 4 and 6 a plot box is enabled only if its curve is marked to be shown there.
    // The first slots match the kinds one to one, so kind k reads slot k.
    const bool bode = viewOwned->viewMode != 4 && viewOwned->viewMode != 6;
    bool any = false;
    for (int k = 0; k < LoopKindCount; ++k) {
        plat::Button* b = plotBoxes[static_cast<size_t>(k)];
        if (b == nullptr) continue;
        const bool inUse = k < n;
        b->enable(inUse && (bode || curves()[static_cast<size_t>(k)].shownComplex != 0));
        // Boxes that are checked but disabled count too, so "U" can still clear them.
        any = any || b->isChecked();
    }
    if (unselectTypes != nullptr) unselectTypes->enable(any);
    const int plant = selectedPlant();
    // The plant's first slot must lie within the curves in use, as the list's selection can be
    // older than the count.
    const bool has = plant >= 0 && plantSlot(plant) < n;
    const std::string name = has ? curves()[static_cast<size_t>(plantSlot(plant))].name() : std::string();
    savePlantGainsText =
        has ? loopFormat("Save plant '%s'+ gains to file...", name) : "Save plant+gains to file...";
    savePlantText = has ? loopFormat("Save plant '%s' to file...", name) : "Save plant to file...";
    for (int pos = 0; pos < saveMenu.itemCount(); ++pos) {
        if (saveMenu.itemId(pos) == LoopCmdSaveLop) {
            // The captions carry the plant's name, so the whole menu is emptied and filled again.
            // The break is needed because the loop's positions no longer hold after that.
            saveMenu.removeAll();
            break;
        }
    }
    saveMenu.appendItem(LoopCmdSaveLop, savePlantGainsText, has ? 0u : plat::MfGrayed);
    saveMenu.appendItem(LoopCmdSavePlant, savePlantText, has ? 0u : plat::MfGrayed);
    saveMenu.appendSeparator();
    saveMenu.appendItem(LoopCmdSaveGains, "Save gains to file...");
    saveMenu.appendSeparator();
    saveMenu.appendItem(LoopCmdSaveGraph, "Save selected graph...");
    invalidate(true);
}

double LoopConstruct::slaveSampleRate() {
    // Asked anew on each call, so a changed rate takes effect at once; the last answer is kept in
    // lastSampleRate.
    lastSampleRate = loopSampleRateSource ? loopSampleRateSource() : XnrDefaultSampleRateHz;
    return lastSampleRate;
}

std::string LoopConstruct::axisPrefix() const {
    const AxisVarTable* t = axis_;
    // No table or no prefix gives an empty string, since a std::string must not be built from a
    // null pointer.
    return t != nullptr && t->prefix() != nullptr ? t->prefix() : "";
}

// ---- LoopConstruct: window -----------------------------------------------------------------------------

void LoopConstruct::onAxisChange() {
    // Only names and title change here; the curves are not recalculated.
    model.root().relabel();
    setText(printedC("%s, Axis: %s", LoopConstructCaption, axisPrefix().c_str()));
}

void LoopConstruct::setMessageWindowShown(bool shown) {
    // The height doubles as the shown flag: the menu command toggles by testing it for 0, and
    // relayout takes it off the graph's bottom.
    messageHeight = shown ? LoopMessageHeight : 0;
    viewMenu.checkItem(LoopCmdMessageWindow, shown);
    relayout();
}

void LoopConstruct::relayout() {
    if (!built_) return;
    const plat::Rect c = clientRect();
    // With a client area of 773 by 600 and no messages the graph fills (275, 110) to (768, 600);
    // the message window takes its height from that bottom edge.
    const int bottom = c.bottom - messageHeight;
    if (viewOwned)
        viewOwned->moveWindow({loopPanelLeft, loopPanelTop, std::max(c.right - 5, loopPanelLeft + 50),
                               std::max(bottom, loopPanelTop + 50)});
    if (messageWindow) {
        if (messageHeight > 0) {
            messageWindow->moveWindow({300, bottom, c.right, c.bottom});
            // Shown without activation so that the field the user is typing in keeps the focus.
            messageWindow->show(plat::SwShowNoActivate);
        } else {
            messageWindow->show(plat::SwHide);
        }
    }
    for (plat::Button* b : {closeMessages, clearMessages}) {
        if (b == nullptr) continue;
        const int y = bottom + (b == clearMessages ? 25 : 0);
        b->moveWindow({275, y, 299, y + 25});
        b->show(messageHeight > 0 ? plat::SwShowNoActivate : plat::SwHide);
    }
    if (plantList)
        plantList->moveWindow({0, loopPlantTop, loopPanelLeft - 2, std::max(c.bottom, loopPlantTop + 40)});
}

void LoopConstruct::onTabSelect(int, int tab) {
    // Set before showPage, which goes by it.
    currentPage = tab;
    showPage();
    for (plat::Button* b : {vpgToolBox, velFbHalfBox})
        if (b != nullptr) b->setChecked(false);
    for (int k = 0; k < 8; ++k) {
        plat::Button* b = plotBoxes[static_cast<size_t>(k)];
        if (b == nullptr) continue;
        // All eight filter boxes are cleared, the new page's too, so changing tabs leaves no
        // filter curve chosen by a box that can't be seen.
        b->setChecked(false);
        b->show(k == tab ? plat::SwShowNoActivate : plat::SwHide);
    }
    model.applyCurveVisibility(true);
}

void LoopConstruct::paint(plat::Dc* dc) {
    baseWnd::paint(dc);
    if (dc == nullptr) return;
    for (int k = 0; k < LoopKindCount; ++k) {
        plat::Button* b = plotBoxes[static_cast<size_t>(k)];
        // Seven of the filter boxes are hidden at the same spot; without this test their markers
        // would be painted over each other.
        if (b == nullptr || !b->isVisible()) continue;
        const CurveKind& kind = CurveKindTable[static_cast<size_t>(k)];
        const plat::Rect r = b->rectInParent();
        const plat::Colorref colour = kind.colour;
        if (kind.hollowMarkers != 0) {
            dc->selectPen({plat::PsSolid, 1, colour});
            dc->selectBrush(plat::nullBrush());
        } else {
            dc->selectPen(plat::nullPen());
            dc->selectBrush(plat::solidBrush(colour));
        }
        // Drawn with the graph's own marker routine, so the boxes serve as its legend. The
        // marker's centre is 8 pixels left of the box: a box at 20 has it at 12.
        drawPlotMarker(*dc, static_cast<int>(kind.markerShape), r.left - 8, (r.top + r.bottom) / 2, 4);
    }
}

void LoopConstruct::loadPlants(bool replace) {
    if (!viewOwned) return;
    const int first = replace ? LoopFixedSlots : curveCount();
    // Cutting the count back to the fixed slots makes the new plants start at the first plant
    // slot; otherwise they go after the curves in use.
    if (replace) setCurveCount(LoopFixedSlots);
    const int result = viewOwned->saveOrLoadGraphs(true, nullptr, true, first, LoopSlotsPerPlant, false,
                                                   messageWindow.get());
    model.plantsLoaded(result, replace);
}

void LoopConstruct::plotTypeToggled(int) {
    // The kind is not needed, since the model reads the boxes' states itself; refreshMenus then
    // updates "U".
    model.applyCurveVisibility(true);
    refreshMenus();
}

void LoopConstruct::saveSelectedPlant() {
    if (selectedPlant() >= 0 && viewOwned) {
        // saveGraph works on the view's selected curve, so the plant's first slot is selected
        // beforehand and stays selected.
        viewOwned->selectCurve(plantSlot(selectedPlant()));
        viewOwned->saveGraph(false);
    }
}

void LoopConstruct::toggleMorePid() {
    morePidShown = !morePidShown;
    model.setMorePidShown(morePidShown);
    viewMenu.checkItem(LoopCmdMorePid, morePidShown);
    invalidate(true);
}

// The selected plant's slots take the colour the user picks.
void LoopConstruct::recolourSelectedPlant() {
    const int plant = selectedPlant();
    if (plant < 0) return;
    uint32_t colour = plat::plainColor(curves()[static_cast<size_t>(plantSlot(plant))].colour);
    // The dialog starts from the present colour and writes the chosen one back; on cancel nothing
    // has changed yet.
    if (!plat::userPrompt().colorDialog(colour)) return;
    // All slots of the group change together, so every curve of the plant keeps one colour. The
    // list is rebuilt afterwards because its button texts use it.
    for (int s = 0; s < LoopSlotsPerPlant; ++s)
        curves()[static_cast<size_t>(plantSlot(plant) + s)].colour = colour;
    model.applyCurveVisibility(false);
    redrawView();
    rebuildPlantList();
    model.updateMargins();
}

// Only the selected plant stays checked.
void LoopConstruct::checkOnlySelectedPlant() {
    const int plant = selectedPlant();
    if (plant < 0 || !plantList) return;
    for (int i = 0; i < plantList->visiblePlants(); ++i)
        plantList->setPlantChecked(i, i == plant);
    // setPlantChecked tells neither the model nor the side buttons, so both are brought up to date
    // once the loop is done.
    model.applyCurveVisibility(true);
    plantList->updateButtons();
}

void LoopConstruct::onCommand(unsigned id) {
    if (id >= loopPlotBoxId && id < loopPlotBoxId + LoopKindCount) {
        plotTypeToggled(static_cast<int>(id - loopPlotBoxId));
        return;
    }
    // Pairs a command with a lambda that captures nothing, which is why it fits a plain function
    // pointer and the table can be constant. An id without a row does nothing.
    struct Row {
        unsigned id;
        void (*run)(LoopConstruct&);
    };
    static constexpr Row rows[] = {
        {loopVpgToolId, [](LoopConstruct& l) { l.model.vpgToolToggled(l.vpgToolChecked()); }},
        {loopVelHalfId, [](LoopConstruct& l) { l.model.calcAllBodes(); }},
        {LoopCmdLoadLop, [](LoopConstruct& l) { l.model.loadLop(); }},
        {LoopCmdReplacePlants, [](LoopConstruct& l) { l.loadPlants(true); }},
        {LoopCmdAddPlants, [](LoopConstruct& l) { l.loadPlants(false); }},
        {LoopCmdLoadGains, [](LoopConstruct& l) { l.model.loadGainsCommand(); }},
        {LoopCmdSaveLop, [](LoopConstruct& l) { l.model.saveLop(); }},
        {LoopCmdSavePlant, [](LoopConstruct& l) { l.saveSelectedPlant(); }},
        {LoopCmdSaveGains, [](LoopConstruct& l) { l.model.saveGainsCommand(); }},
        {LoopCmdSaveGraph,
         [](LoopConstruct& l) {
             if (l.viewOwned) l.viewOwned->saveGraph(false);
         }},
        {LoopCmdGetGains, [](LoopConstruct& l) { l.model.getGainsFromController(); }},
        {LoopCmdDefaultGains, [](LoopConstruct& l) { l.model.setGainsToDefault(); }},
        {LoopCmdSendGains, [](LoopConstruct& l) { l.model.sendGainsToController(); }},
        {LoopCmdMessageWindow, [](LoopConstruct& l) { l.setMessageWindowShown(l.messageHeight == 0); }},
        {LoopCmdMorePid, [](LoopConstruct& l) { l.toggleMorePid(); }},
        {LoopCmdPlantColour, [](LoopConstruct& l) { l.recolourSelectedPlant(); }},
        {LoopCmdSelectOnly, [](LoopConstruct& l) { l.checkOnlySelectedPlant(); }},
    };
    for (const Row& r : rows)
        if (r.id == id) {
            r.run(*this);
            return;
        }
}

plat::LResult LoopConstruct::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmEraseBkgnd:
        // wParam carries the drawing context here. Returning 1 reports the background as erased.
        if (wParam != 0) reinterpret_cast<plat::Dc*>(wParam)->fillRect(clientRect(), background());
        return 1;
    case plat::WmSize: {
        // The base class goes first, then the panels are fitted to the new client area.
        const plat::LResult r = baseWnd::windowProc(msg, wParam, lParam);
        relayout();
        return r;
    }
    case plat::WmDestroy:
        // The view is cut off and the timer stopped before the base class handles the destruction.
        view = nullptr;
        killTimer(loopTimerId);
        break;
    case plat::WmTimer:
        if (wParam == loopTimerId) {
            model.vpgTool();
            return 0;
        }
        break;
    case BodeFreqRangeChanged:
        // The same number is also the "Load plant+gains" menu command, which
        // arrives as WmCommand and never here.
        if (view != nullptr) view->redraw();
        return 0;
    case plat::WmCommand: {
        const unsigned id = static_cast<unsigned>(plat::loWord(wParam));
        // The window's own checkboxes and the menu ids 2124 to 2334 go to onCommand; everything
        // else is left to the base class. A new menu command with an id outside that range would
        // not reach onCommand from here.
        if ((id >= loopPlotBoxId && id < loopPlotBoxId + LoopKindCount) || id == loopVpgToolId ||
            id == loopVelHalfId || (id >= 2124 && id <= 2334)) {
            onCommand(id);
            return 0;
        }
        break;
    }
    default:
        break;
    }
    return baseWnd::windowProc(msg, wParam, lParam);
}
