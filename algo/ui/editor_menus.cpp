// The editor's menus, their commands and enabling, and the tool buttons.
#include <cstdio>

#include "algo/algo_services.h"
#include "algo/core/blocks.h"
#include "algo/core/compiler.h"
#include "algo/core/editor_commands.h"
#include "algo/core/init_params.h"
#include "algo/core/tool_chain.h"
#include "algo/ui/editor_live.h"
#include "algo/ui/find_dlg.h"
#include "algo/ui/set_comp_dlg.h"
#include "comm/xnr_int.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"

namespace {

// Positions in menus_. MenuSub is filled and put on the bar only for an editor that has a parent;
// in a top editor that slot stays unused.
enum EditorMenuIndex { MenuFile = 0, MenuEdit = 1, MenuAdd = 2, MenuTools = 3, MenuView = 4, MenuSub = 5 };

// One row of a menu table. In the text, & marks the mnemonic letter and a tab starts the
// right-hand shortcut column. The shortcut is only shown there; the row does not bind the key.
struct EditorMenuItem {
    unsigned id; // 0: separator
    const char* text;
};

// Rows of this menu are enabled by command id, so their order can change freely, unlike the Edit
// and Add menus, where updateModeMenus works by position.
constexpr EditorMenuItem editorFileItems[] = {
    {algcmd::Save, "&Save\tCtrl+S"},
    {algcmd::SaveAs, "Save &as..."},
    {algcmd::Open, "&Open\tCtrl+O..."},
    {0, ""},
    {algcmd::Export, "&Export..."},
    {algcmd::Import, "&Import..."},
    {0, ""},
    {algcmd::Print, "&Print figure window..."},
    {algcmd::SaveBmp, "Save the &figure to BMP file..."},
};
// 24 rows, separators included. updateModeMenus greys by position, so a row's place in this table
// decides whether run mode reaches it; with 24 rows under the limit of 30, the whole menu is
// greyed.
constexpr EditorMenuItem editorEditItems[] = {
    {algcmd::Undo, "&Undo\tCtrl+Z"},
    {algcmd::Redo, "&Redo\tCtrl+Y"},
    {0, ""},
    {algcmd::Delete, "&Delete\tDelete"},
    {algcmd::Cut, "Cut\tCtrl+X"},
    {algcmd::Copy, "&Copy\tCtrl+C"},
    {algcmd::Paste, "&Paste\tCtrl+V"},
    {0, ""},
    {algcmd::UpdateInit, "Update init value"},
    {0, ""},
    {algcmd::ScaleIntegrals, "Scale Integrals/differential "},
    {0, ""},
    {algcmd::Rotate, "&Rotate\tCtrl+R"},
    {algcmd::ChangeDisplay, "&Change display\tCtrl+D"},
    {0, ""},
    {algcmd::SelectAll, "&Select all\tCtrl+A"},
    {algcmd::Unselect, "&Unselect\tEsc"},
    {0, ""},
    {algcmd::DefaultVarDisplay, "&Default Var disp"},
    {algcmd::SelectAllVars, "&Select all variables"},
    {algcmd::SelectOutputVars, "&Select  Output variables"},
    {algcmd::SelectInputVars, "&Select  non Output variables"},
    {0, ""},
    {algcmd::Dots, "&Visible dots for wire connection\tCtrl+p"},
};
// The rows that stay usable in run mode are the ones missing from editorRunGreyTools: load, find,
// and the two compiler setup entries. A new row that needs edit mode has to be added to that list
// as well.
constexpr EditorMenuItem editorToolItems[] = {
    {algcmd::ResetScheme, "Reset to basic scheme"},
    {0, ""},
    {algcmd::Compile, "Compile\tF7"},
    {algcmd::Recompile, "Recompile"},
    {algcmd::CompileAll, "Compile all axes"},
    {algcmd::RecompileAll, "ReCompile all axes"},
    {algcmd::LoadToController, "Load to controller"},
    {algcmd::CompileAndLoad, "Compile + Load"},
    {0, ""},
    {algcmd::DesignRules, "Design rule check"},
    {algcmd::TestConnection, "Test connection"},
    {0, ""},
    {algcmd::Find, "&Find\tCtrl+F"},
    {algcmd::InitParams, "Compile+&Add parameters to init.ksl"},
    {0, ""},
    {algcmd::CompilerDetails, "Compiler details..."},
    {algcmd::CompilerPath, "Compiler path setup..."},
};
constexpr EditorMenuItem editorViewItems[] = {
    {algcmd::Float, "Float window\t(Ctrl+W)"},
    {algcmd::OnTop, "Window on top"},
    {algcmd::MessagePane, "Show message window\t(Ctrl+T)"},
    {algcmd::CloseProperties, "Close all properties"},
    {algcmd::ListParams, "List paramters/Outputs"},
};
// Tools items greyed in run mode.
constexpr unsigned editorRunGreyTools[] = {
    algcmd::ResetScheme,    algcmd::Compile,        algcmd::DesignRules,
    algcmd::TestConnection, algcmd::CompileAndLoad, algcmd::Recompile,
    algcmd::CompileAll,     algcmd::InitParams,     algcmd::RecompileAll};
// Upper limit on positions, not an exact count: updateModeMenus takes the smaller of this and the
// real item count, so 24 rows give 24 steps. Rows at position 30 or later would keep their state
// in run mode.
constexpr int editorRunGreyEditItems = 30;
// Counts positions at the top level of the Add menu: the direct items first, then the separator,
// then the group submenus. A greyed submenu position closes off the blocks inside it, so they need
// no step of their own.
constexpr int editorRunGreyAddItems = 20;

// Appends the rows in table order to whatever the menu already holds. Id 0 is reserved for
// separators and so cannot serve as a command.
void editorFill(plat::Menu& m, std::span<const EditorMenuItem> items) {
    for (const EditorMenuItem& i : items) {
        if (i.id == 0)
            m.appendSeparator();
        else
            m.appendItem(i.id, i.text);
    }
}

// Tools > Compiler details: the chosen tool chain in the message pane, every
// path but the variables file's assembler.
void editorCompilerDetails(BaseSimuWin& editor) {
    // The pane is cleared before anything is printed, so the listing stands alone and does not
    // follow older compiler messages.
    editor.clearMessagePane();
    editor.showMessagePane(true);
    const AlgEditorContext& context = editor.context();
    editor.printMessage("DSP: " + context.dspName, plat::Black);
    editor.printMessage("Loader file: " + context.toolChain().bootKernel, plat::Black);
    editor.printMessage("Tools:", plat::Black);
    for (int row = 0; row < ToolRowCount; ++row)
        if (row != ToolAsmVars)
            editor.printMessage("  " + context.toolChain().rows[static_cast<size_t>(row)], plat::Black);
}

} // namespace

// Expects empty menus: it only appends to menus_ and bar_, so a second call would add the rows
// again. Menus are filled first and hung on the bar last.
void BaseSimuWin::buildMenus() {
    const bool sub = parentEditor_ != nullptr;
    editorFill(menus_[MenuFile], editorFileItems);
    editorFill(menus_[MenuEdit], editorEditItems);
    menus_[MenuEdit].checkItem(algcmd::Dots, diagram_.dotsVisible);
    // Add: group 1 directly, groups 2..12 in their submenus after a separator.
    plat::Menu& add = menus_[MenuAdd];
    // groupMenus_ owns the submenus, while the Add menu is handed plain pointers to them. They
    // have to live as long as the Add menu uses them.
    groupMenus_.clear();
    for (int g = 0; g < BlockGroupCount; ++g)
        groupMenus_.push_back(std::make_unique<plat::Menu>());
    for (int t = 0; t < BlockTypeCount; ++t) {
        // The block type's index is its command: type t gets AddMenuCommandBase + t, and onCommand
        // subtracts the base again to find the type. Changing the order of the type table
        // therefore changes the ids.
        const BlockType& row = blockType(t);
        // A type without a name or with menu group 0 is not offered to the user, but its index is
        // still used up, so the ids of later types do not shift.
        if (row.name == nullptr || row.name[0] == 0 || row.menuGroup == 0) continue;
        // The two group pin types are greyed only in an editor without a parent. updateModeMenus
        // has to repeat this rule, since it enables items by position.
        const unsigned flags = (!sub && (t == TypeGroupIn || t == TypeGroupOut)) ? plat::MfGrayed : 0u;
        const unsigned id = static_cast<unsigned>(AddMenuCommandBase + t);
        // Group 1 goes straight into Add; group g from 2 up goes to submenu g - 2, so group 4
        // lands in groupMenus_[2]. A group beyond the last submenu gets no item.
        if (row.menuGroup == 1)
            add.appendItem(id, row.name, flags);
        else if (row.menuGroup >= 2 && row.menuGroup < 2 + BlockGroupCount)
            groupMenus_[static_cast<size_t>(row.menuGroup - 2)]->appendItem(id, row.name, flags);
    }
    add.appendSeparator();
    // Submenus go in after the loop over the types, so the direct items hold the first positions.
    // A group with no types still gets its submenu, which is then empty.
    for (int g = 0; g < BlockGroupCount; ++g)
        add.appendPopup(groupMenus_[static_cast<size_t>(g)].get(), BlockGroupNames[static_cast<size_t>(g)]);
    // Each item shows its block's icon (loaded once by the top editor).
    for (int t = 0; t < BlockTypeCount; ++t)
        if (const plat::Bitmap* icon = context_.loadedBlockBitmap(blockType(t).bitmap))
            add.setItemBitmap(static_cast<unsigned>(AddMenuCommandBase + t), *icon);
    editorFill(menus_[MenuTools], editorToolItems);
    editorFill(menus_[MenuView], editorViewItems);
    if (sub) menus_[MenuSub].appendItem(algcmd::SubBlockProperties, "Properties...");
    bar_.appendPopup(&menus_[MenuFile], "&File");
    bar_.appendPopup(&menus_[MenuEdit], "&Edit");
    bar_.appendPopup(&menus_[MenuAdd], "&Add");
    bar_.appendPopup(&menus_[MenuTools], "&Tools");
    bar_.appendPopup(&menus_[MenuView], "&View");
    if (sub) bar_.appendPopup(&menus_[MenuSub], "&SubBlock");
}

// Counts the blocks on offer, not the rows: a submenu adds its items but not itself, and top-level
// separators are left out. Three direct items, a separator and submenus of 4 and 2 give 9.
int BaseSimuWin::addMenuItemCount() const {
    int n = 0;
    const plat::Menu& add = menus_[MenuAdd];
    for (int p = 0; p < add.itemCount(); ++p) {
        if (const plat::Menu* sub = add.subMenu(p)) {
            n += sub->itemCount();
        } else if ((add.itemFlags(p) & plat::MfSeparator) == 0) {
            ++n;
        }
    }
    return n;
}

// Enables what depends on the selection. Export sits in the File menu but is handled here, because
// it needs a selection as well as edit mode.
void BaseSimuWin::updateEditMenu() {
    const bool sel = diagram_.hasSelection;
    const bool edit = editMode_ != 0;
    plat::Menu& e = menus_[MenuEdit];
    for (unsigned id :
         {algcmd::Delete, algcmd::Cut, algcmd::Copy, algcmd::Rotate, algcmd::ChangeDisplay, algcmd::Unselect})
        e.enableItem(id, sel && edit);
    menus_[MenuFile].enableItem(algcmd::Export, sel && edit);
    undoRing_.updateMenu();
}

// Switches menus between edit and run mode. Going to edit mode enables Edit rows by position
// whatever the selection, so updateEditMenu has to run afterwards to grey Cut, Copy and the like
// when nothing is selected.
void BaseSimuWin::updateModeMenus() {
    const bool edit = editMode_ != 0;
    plat::Menu& e = menus_[MenuEdit];
    for (int p = 0; p < std::min(editorRunGreyEditItems, e.itemCount()); ++p)
        e.enableItemAt(p, edit);
    // Export is left out on purpose of this list: edit mode alone is not enough for it, and
    // updateEditMenu sets it.
    for (unsigned id : {algcmd::Save, algcmd::SaveAs, algcmd::Open, algcmd::Import})
        menus_[MenuFile].enableItem(id, edit);
    for (unsigned id : editorRunGreyTools)
        menus_[MenuTools].enableItem(id, edit);
    plat::Menu& add = menus_[MenuAdd];
    // This can enable the pin blocks if they lie within the first positions, so the top editor
    // must grey them after this loop, not before.
    for (int p = 0; p < std::min(editorRunGreyAddItems, add.itemCount()); ++p)
        add.enableItemAt(p, edit);
    // The pin blocks stay grey in the top diagram.
    if (parentEditor_ == nullptr) {
        add.enableItem(static_cast<unsigned>(AddMenuCommandBase + TypeGroupIn), false);
        add.enableItem(static_cast<unsigned>(AddMenuCommandBase + TypeGroupOut), false);
    }
}

namespace {

// Edit > Select all / Output / non Output variables.
void editorSelectBoxes(Diagram& diagram, unsigned id) {
    // Adds to the current selection: boxes that do not match keep their state, and hasSelection is
    // only ever raised here.
    for (auto& e : diagram.elements) {
        auto* box = dynamic_cast<VVAR*>(e.get());
        if (box == nullptr || e->type != TypeVar) continue;
        // The two sides must agree. For the output command the left side is true, so only driven
        // boxes match; for the non-output command it is false, so a box with driven 0 matches. The
        // all command skips the comparison.
        const bool want =
            id == algcmd::SelectAllVars || (id == algcmd::SelectOutputVars) == (box->driven != 0);
        if (want) {
            e->SetSelectState(SelSelected);
            diagram.hasSelection = true;
        }
    }
}

} // namespace

// Ranges of ids are tested first, then the four handlers in turn. Each returns true once it knows
// the id, even if it did nothing, which stops the search. What is left goes to the element under
// the pointer.
void BaseSimuWin::onCommand(unsigned id) {
    // The lower bound is exclusive, so type 0 cannot be armed by a command.
    if (id > AddMenuCommandBase && id < AddMenuCommandBase + static_cast<unsigned>(BlockTypeCount)) {
        armAdd(static_cast<int>(id) - AddMenuCommandBase);
        return;
    }
    // Eight consecutive ids stand for scope channels 0 to 7; 18027, for example, gives channel 3.
    if (id >= 18024 && id < 18032) {
        watchSelection(*this, static_cast<int>(id) - 18024);
        return;
    }
    if (onFileCommand(id) || onEditCommand(id) || onToolsCommand(id) || onViewCommand(id)) return;
    onElementCommand(id);
}

bool BaseSimuWin::onFileCommand(unsigned id) {
    switch (id) {
    case algcmd::Save:
        Save();
        return true;
    case algcmd::SaveAs:
        saveAs();
        return true;
    case algcmd::Open:
        open();
        return true;
    case algcmd::Export:
        // The menu condition is checked again, so the command has no effect without a selection or
        // in run mode, however it arrives. It still counts as handled.
        if (diagram_.hasSelection && editMode_ != 0) fileCommand(true, false, true);
        return true;
    case algcmd::Import:
        fileCommand(true, true, true);
        return true;
    case algcmd::Print:
        printFigure();
        return true;
    case algcmd::SaveBmp:
        saveBitmapCommand();
        return true;
    case algcmd::Undo:
        undo();
        return true;
    case algcmd::Redo:
        redo();
        return true;
    case algcmd::Delete:
        deleteSelection();
        return true;
    case algcmd::Cut:
        cutSelection();
        return true;
    case algcmd::Copy:
        copySelection();
        return true;
    case algcmd::Paste:
        paste(false);
        return true;
    case algcmd::PasteHere:
        paste(true);
        return true;
    default:
        return false;
    }
}

bool BaseSimuWin::onEditCommand(unsigned id) {
    switch (id) {
    case algcmd::UpdateInit: {
        // Works on the top editor's diagram even when chosen in a sub-block window, so the busy
        // mark is set on the top editor too.
        BaseSimuWin* top = topEditor();
        top->busy_ = true;
        updateInitValues(context_.compile, top->diagram_, nullptr);
        top->busy_ = false;
        return true;
    }
    case algcmd::ScaleIntegrals:
        if (editMode_ == 0) return true;
        // The setting is held twice, in the editor and in its diagram, and both are written
        // together with the menu tick. The diagram is then reported as changed.
        scaleIntegrals = scaleIntegrals != 0 ? 0 : 1;
        diagram_.scaleIntegrals = static_cast<uint32_t>(scaleIntegrals);
        diagram_.diagramChanged(true, 0);
        menus_[MenuEdit].checkItem(algcmd::ScaleIntegrals, scaleIntegrals != 0);
        return true;
    case algcmd::Rotate:
        rotateOrCycle(true);
        return true;
    case algcmd::ChangeDisplay:
        rotateOrCycle(false);
        return true;
    case algcmd::SelectAll:
        selectAll();
        return true;
    case algcmd::Unselect:
        // Besides the selection, this drops a block waiting to be placed and the element under the
        // pointer; -1 means none for both.
        pendingAdd_ = -1;
        deselectAll(true);
        hot_ = -1;
        updateCursor(-1);
        return true;
    case algcmd::DefaultVarDisplay:
        for (auto& e : diagram_.elements)
            if (e->type == TypeVar) e->SetDisplayMode(0);
        redrawAll();
        return true;
    case algcmd::SelectAllVars:
    case algcmd::SelectOutputVars:
    case algcmd::SelectInputVars:
        editorSelectBoxes(diagram_, id);
        redrawAll();
        return true;
    case algcmd::Dots:
        diagram_.dotsVisible = !diagram_.dotsVisible;
        menus_[MenuEdit].checkItem(algcmd::Dots, diagram_.dotsVisible);
        redrawAll();
        return true;
    default:
        return false;
    }
}

bool BaseSimuWin::onToolsCommand(unsigned id) {
    switch (id) {
    case algcmd::ResetScheme:
        if (editMode_ != 0) resetToBasicScheme();
        return true;
    case algcmd::Compile:
        compileAxis();
        return true;
    case algcmd::Recompile:
        runCompile(CompileFull, false);
        return true;
    case algcmd::CompileAll:
    case algcmd::RecompileAll:
        busy_ = true;
        // Compile all passes true and recompile all passes false, the same split as checkChanges
        // for a single axis. The result 0 gives the beep, as in runCompile.
        if (compileAllAxes(context_.compile, diagram_, id == algcmd::CompileAll) == 0)
            plat::userPrompt().beep();
        busy_ = false;
        return true;
    case algcmd::DesignRules:
        runCompile(CompileCheck, true);
        return true;
    case algcmd::TestConnection:
        runCompile(CompileConnections, true);
        return true;
    case algcmd::LoadToController:
        loadToController();
        return true;
    case algcmd::CompileAndLoad:
        // This is the member function, where nonzero means success, the reverse of the global
        // compile. Loading is skipped when the compile fails.
        if (compile(CompileFull) != 0) loadToController();
        return true;
    case algcmd::Find:
        openFind();
        return true;
    case algcmd::InitParams:
        topEditor()->addParamsToInitSource();
        return true;
    case algcmd::CompilerDetails:
        editorCompilerDetails(*this);
        return true;
    case algcmd::CompilerPath: {
        // The callback goes to the top editor, so a tool chain chosen from a sub-block window is
        // applied there and not to the sub-block.
        SetCompDlg dialog(this, context_, [this] { topEditor()->reselectToolChain(); });
        dialog.DoModal();
        return true;
    }
    default:
        return false;
    }
}

bool BaseSimuWin::onViewCommand(unsigned id) {
    switch (id) {
    case algcmd::Float:
        toggleFloat();
        return true;
    case algcmd::OnTop:
        onTop_ = !onTop_;
        // The flag flips even without a live window; only the window call is skipped. The tool
        // button and the menu tick follow the flag in either case.
        if (alive()) setTopmost(onTop_);
        setToolFace(1, onTop_);
        menus_[MenuView].checkItem(algcmd::OnTop, onTop_);
        return true;
    case algcmd::EditMode:
        toggleEditMode();
        return true;
    case algcmd::MessagePane:
        toggleMessagePane();
        return true;
    case algmsg::PaneHide:
        toggleMessagePane();
        return true;
    case algmsg::PaneClear:
        clearMessagePane();
        return true;
    case algcmd::CloseProperties:
        invalidateObjects();
        return true;
    case algcmd::ListParams:
        listParamsOutputs(context_.compile, diagram_);
        return true;
    default:
        return false;
    }
}

// The element menu's commands act on the element under the pointer.
void BaseSimuWin::onElementCommand(unsigned id) {
    // hot_ may be -1 or may lie past the end once the diagram has shrunk, so it is checked before
    // use. Ids that no handler knew also end here and are dropped.
    if (hot_ < 0 || hot_ >= static_cast<int>(diagram_.size())) return;
    VOBJEL& e = *diagram_.at(static_cast<size_t>(hot_));
    switch (id) {
    case algcmd::Properties:
        e.OpenProperties(PropertyWindowClass);
        break;
    case algcmd::GeneralVar:
    case algcmd::AxisVar:
        // Only variable boxes have a kind; for another element the cast gives null and the command
        // does nothing.
        if (auto* box = dynamic_cast<VVAR*>(&e)) box->setKind(id == algcmd::AxisVar ? 1u : 0u);
        break;
    case algcmd::AddInput:
    case algcmd::RemoveInput:
        e.SetPinCounts(e.inputCount + (id == algcmd::AddInput ? 1 : -1), e.outputCount);
        diagram_.diagramChanged(true, 0);
        break;
    default:
        break;
    }
}

// ---- compile commands --------------------------------------------------------------------------

void BaseSimuWin::runCompile(int mode, bool checkChanges) {
    // The global compile returns 0 for success, which is what the beep signals. The :: is needed
    // because the member of the same name would hide it. The last argument is true only for a full
    // compile.
    busy_ = true;
    const int rc = ::compile(context_.compile, diagram_, mode, checkChanges, true, mode == CompileFull);
    busy_ = false;
    if (rc == 0) plat::userPrompt().beep();
}

void BaseSimuWin::compileAxis() {
    runCompile(CompileFull, true);
}

// Turns the global result round for callers: 0 becomes 1, anything else becomes 0. Unlike
// runCompile it gives no beep, as its callers go on to a further step.
int BaseSimuWin::compile(int mode) {
    busy_ = true;
    const int rc = ::compile(context_.compile, diagram_, mode, true, true, mode == CompileFull);
    busy_ = false;
    return rc == 0 ? 1 : 0;
}

void BaseSimuWin::loadToController() {
    CompileState& cs = context_.compile;
    cs.print(diagram_, LoadToControllerText, 0, PaneBlack);
    setMatchLamp(-1);
    XnrInt* net = context_.network();
    // Without a network the result is -2, so a missing link takes the same failure path as a load
    // that went wrong.
    const int rc = net != nullptr ? net->autoLoadPrograms(true, 31, 0) : -2;
    if (rc != 0)
        cs.print(diagram_, "Fail", 0, PaneRed, false);
    else
        cs.passMark(diagram_);
    if (editMode_ != 0) SetEditMode(0, 1);
}

void BaseSimuWin::addParamsToInitSource() {
    // Parameters are added only after a full compile has succeeded; on failure nothing is printed
    // or written here.
    if (compile(CompileFull) == 0) return;
    context_.compile.print(diagram_, "", 0, PaneBlack);
    addParamsToSlaveInitSource(context_.compile, diagram_, context_.network());
}

void BaseSimuWin::openFind() {
    // One find window per editor: an existing one is reused, first restored in case it is
    // minimised, then hidden and shown again.
    if (findWindow_) {
        findWindow_->show(plat::SwRestore);
        findWindow_->show(plat::SwHide);
        plat::userPrompt().beep();
        findWindow_->show(plat::SwShow);
        return;
    }
    auto w = std::make_unique<DlgFind>(*this);
    // The window is stored only once it has opened. If opening fails, the local pointer destroys
    // it and findWindow_ stays null, so the next call tries afresh.
    if (!w->open()) {
        showOsError(AlgFindFailText, plat::MbIconError);
        return;
    }
    findWindow_ = std::move(w);
}
