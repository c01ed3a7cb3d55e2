#pragma once
// The algorithm editor window: one diagram drawn through a back buffer and
// edited with the mouse, its undo ring, the program-wide clipboard, the
// message pane along its bottom, its menus, tool buttons, lamps and keys,
// and the file commands on its ".sal" file.
//
// Elements keep client coordinates; the diagram's origin (scroll position)
// is the offset to diagram coordinates, and scrolling moves every element.
//
// GUI thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "algo/core/diagram.h"
#include "algo/core/vobjel.h"
#include "mainwin/help_topic.h"
#include "mainwin/ui/help_view.h"
#include "platform/gui/menu.h"
#include "toolkit/ui/base_wnd.h"
#include "toolkit/ui/text_panel.h"

class AlgEditorContext;
class AlgEditorPool;
class AlgRun;
class AxisVarTable;
class AlgMsgPane;
class BaseSimuWin;
class DlgFind;
class GuiMainPar;
class ListBox;
class MONKESMATCH;
class XnrAnswerRouter;

// ---- internal message numbers and command ids ------------------------------------------------
namespace algmsg {
constexpr unsigned FindClosed = 3024;      // the find window closed (wParam 0)
constexpr unsigned ElementChanged = 9524;  // wParam 0 undo step, 1 diagram-changed procedure
constexpr unsigned WidgetRedraw = 17724;   // lParam: a widget registry tag
constexpr unsigned DockedEdgeDrag = 19674; // to the main window: wParam distance, lParam edge
constexpr unsigned PaneHide = 2024;        // the pane's hide button
constexpr unsigned PaneClear = 2025;       // the pane's clear button
} // namespace algmsg

namespace algcmd {
constexpr unsigned Save = 3024, SaveAs = 3025, Open = 3026, Print = 3027, Export = 3028, Import = 3029,
                   SaveBmp = 3030;
constexpr unsigned Undo = 3124, Redo = 3125;
constexpr unsigned Delete = 18124, Cut = 18125, Copy = 18126, Rotate = 18127, ChangeDisplay = 18128,
                   SelectAll = 18129, Unselect = 18130, Properties = 18131, DefaultVarDisplay = 18154,
                   SelectAllVars = 18155, SelectOutputVars = 18156, SelectInputVars = 18157, Dots = 18174,
                   Paste = 18184, UpdateInit = 18185, ScaleIntegrals = 18186, PasteHere = 18187;
constexpr unsigned ResetScheme = 3524, Compile = 3525, DesignRules = 3526, TestConnection = 3527,
                   LoadToController = 3528, CompileAndLoad = 3529, Recompile = 3530, Find = 3531,
                   CompileAll = 3532, InitParams = 3533, RecompileAll = 3534, CompilerDetails = 3539,
                   CompilerPath = 3540;
constexpr unsigned Float = 10024, OnTop = 10025, EditMode = 10026, MessagePane = 10027,
                   CloseProperties = 10028, ListParams = 10029;
constexpr unsigned SubBlockProperties = 3574;
constexpr unsigned AddBase = 3224;
constexpr unsigned AddInput = 18324, RemoveInput = 18325, GeneralVar = 18224, AxisVar = 18225;
} // namespace algcmd

// Resource ids of the editor's pictures.
namespace algres {
constexpr int FloatFace = 151, TopFace = 152, EditFace = 153, ModifiedIcon = 154, FloatFace2 = 156,
              TopFace2 = 157, EditFace2 = 158, PaneHideFace = 159, PaneClearFace = 160, PaneFace = 161,
              PaneFace2 = 162, CompileLampOk = 168, CompileLampFail = 169, MatchLampOk = 170,
              MatchLampBad = 171;
} // namespace algres

constexpr plat::Colorref AlgEditBackground = plat::rgb(255, 255, 205);
constexpr plat::Colorref AlgGroupEditBackground = plat::rgb(225, 255, 200);
constexpr plat::Colorref AlgFrameBackground = plat::rgb(212, 208, 200);
constexpr plat::Colorref AlgHatchColour = plat::rgb(255, 180, 180);
constexpr plat::Colorref AlgPaneBackground = plat::rgb(230, 255, 255);
constexpr int32_t AlgLampNone = 0x8000000; // no compile-lamp state yet
constexpr int32_t AlgHiddenPage = 100;     // an item page never shown
constexpr int AlgUndoSlots = 20;
constexpr int AlgDragThreshold = 6;
constexpr int AlgPaneLines = 400;
constexpr const char* AlgNoCompilerText = "Not install compiler for DSP %s";
constexpr const char* AlgNoCompilerCaption = "Edit mode denied";
constexpr const char* AlgFieldLimitText = "Fail to alocate more variable object, limit is %ld";

// ---- the canvas on a drawing context ----------------------------------------------------------
class DcCanvas : public Canvas {
  public:
    // `pictures`: the editor whose loaded block pictures it draws (null: each
    // picture is loaded as it is asked for).
    explicit DcCanvas(plat::Dc& dc, const AlgEditorContext* pictures = nullptr)
        : dc_(dc), pictures_(pictures) {}
    void setPen(uint32_t colour, int width, PenStyle style) override;
    void setBrush(uint32_t colour) override;
    void setNullBrush() override;
    void rectangle(const DiagRect& r) override;
    void polygon(std::span<const DiagPoint> corners) override;
    void ellipse(const DiagRect& r) override;
    void polyline(std::span<const DiagPoint> points) override;
    void dashedRect(const DiagRect& r, int dash, int gap, uint32_t first, uint32_t second,
                    int width) override;
    void dashedLine(DiagPoint from, DiagPoint to, int dash, int phase, uint32_t first, uint32_t second,
                    int width) override;
    void text(int32_t x, int32_t y, std::string_view text, uint32_t colour, uint32_t background,
              unsigned align) override;
    void glyph(int32_t x, int32_t y, char c, uint32_t colour) override;
    void bitmap(int id, const DiagRect& where) override;

  private:
    plat::Dc& dc_;
    const AlgEditorContext* pictures_;
};

// ---- the undo ring ------------------------------------------------------------------------------
class UndoRing {
  public:
    explicit UndoRing(BaseSimuWin& owner) : owner_(owner) {}
    // The ring holds only `image` (none when empty) in slot 0.
    void reset(std::vector<uint8_t> image);
    void push(std::vector<uint8_t> image);
    void undo();
    void redo();
    void markSaved() { savedSlot_ = current_; }
    void updateMenu();
    bool canUndo() const { return current_ != first_; }
    bool canRedo() const { return current_ != last_; }

  private:
    void restoreCurrent();
    BaseSimuWin& owner_;
    std::array<std::vector<uint8_t>, AlgUndoSlots> images_;
    std::array<bool, AlgUndoSlots> used_{};
    int first_ = 0;
    int last_ = 0;
    int current_ = 0;
    int savedSlot_ = -1;
};

// ---- the message pane ---------------------------------------------------------------------------
// The text window of the pane: selectable lines, each with an optional link
// to one or two elements of an editor window. The links move with the lines
// when old lines are pushed out.
class KesMsgWindow : public TEXTP {
  public:
    struct Link {
        const VOBJEL* a = nullptr;
        const VOBJEL* b = nullptr;
        BaseSimuWin* window = nullptr;
    };
    explicit KesMsgWindow(BaseSimuWin& owner);
    ~KesMsgWindow() override { destroy(); }
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    void createCaret(int) override {}
    void onChar(int) override {}
    void onKeyUp() override {}
    void onCommandLine() override {}
    void onSize() override {}
    void onFocus() override {}
    // A coloured line; its link is the one set before it (setLink).
    void addLine(const std::string& text, plat::Colorref colour);
    void setLink(const VOBJEL* a, const VOBJEL* b, BaseSimuWin* window);
    void clearLinks();
    void clearAll();
    // Marks the elements of the selected line's link.
    void followLink();
    const std::vector<Link>& links() const { return links_; }
    int markState = SelError;
    bool linksLocked = false;

  private:
    BaseSimuWin& owner_;
    std::vector<Link> links_; // one per line
    Link pending_;
};

// The bar along the editor's bottom: the text window, the hide and clear
// buttons, and a top edge that drags the height.
class AlgMsgPane : public plat::Window {
  public:
    explicit AlgMsgPane(BaseSimuWin& owner);
    ~AlgMsgPane() override;
    bool createIn(BaseSimuWin& owner);
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    KesMsgWindow& lines() { return *text_; }
    int height = 120;
    // Lays the text window out for the pane's size.
    void layout();

  private:
    void drawBar(int y);
    BaseSimuWin& owner_;
    std::unique_ptr<KesMsgWindow> text_;
    std::unique_ptr<DrCButton> hide_;
    std::unique_ptr<DrCButton> clear_;
    bool dragging_ = false;
    int barY_ = 0;
};

// The diagram's message pane seam, printing into the editor's pane.
class AlgPaneSink : public MessagePane {
  public:
    explicit AlgPaneSink(BaseSimuWin& owner) : owner_(owner) {}
    void print(const std::string& text, uint32_t colour, const VOBJEL* link) override;
    void show() override;
    void clear() override;
    void setLinkMarking(int state) override;
    void redrawDiagram() override;
    BaseSimuWin& editor() const { return owner_; }

  private:
    BaseSimuWin& owner_;
};

// ---- the editor ---------------------------------------------------------------------------------
class BaseSimuWin : public baseWnd, public DiagramHooks, public HelpTargetWindow {
  public:
    // F1 in the editor, docked or floating, opens the editor's page.
    HelpTarget helpTarget() const override { return {HelpEditorPage, ""}; }
    // `inside`: the diagram the window shows instead of one of its own (a
    // sub-block's inside, owned by the sub-block element).
    BaseSimuWin(GuiMainPar* mainWindow, BaseSimuWin* parentEditor, Diagram* inside = nullptr);
    ~BaseSimuWin() override;
    // The top-level editor's animation timer: wire dashes, the run lamp's blink.
    static constexpr unsigned AnimationTimerId = 0;

    // The main window's axis list (not owned).
    void setAxisList(ListBox* list) { axisList_ = list; }
    ListBox* axisList() const { return axisList_; }
    GuiMainPar* mainWindow() const { return mainWindow_; }
    // The main window's axis table: the axis the editor's names and lamps
    // follow (null without a main window or table).
    AxisVarTable* axisTable() const;
    BaseSimuWin* parentEditor() const { return parentEditor_; }
    BaseSimuWin* topEditor();
    // The top editor's context, shared by its sub-block windows (algo/algo_services.h).
    AlgEditorContext& context() const { return context_; }

    // ---- operations of the main program --------------------------------------------------------
    // Ctrl+S: writes the diagram when it is modified.
    virtual void Save();
    // Ctrl+E: edit mode only with a compiler installed for the DSP.
    virtual void toggleEditMode();
    // F7: the compile with the busy flag around it.
    virtual void compileAxis();
    int compile(int mode);
    void armAlgorithmMatch();
    void invalidateObjects();
    // Takes the editor's live widgets out of the main window's registry for
    // good; the main window calls it before it deletes its registered widgets.
    void releaseWidgets();
    // Loads `path`; a missing file gives an empty diagram under that name.
    void loadFile(const std::string& path, int mustExist);
    // The window exists (a sub-block's window is made hidden on first need).
    virtual bool ensureCreated() { return alive(); }
    // Tools > Find, Ctrl+F: the editor's find window, or a beep and that window brought up.
    void openFind();
    DlgFind* findWindow() const { return findWindow_.get(); }
    int querySave(unsigned flags);
    void toggleFloat();
    void SetEditMode(int on, int redraw);
    // Loads the built programs into every slave; "Fail" when the loader fails.
    void loadToController();
    // "Compile+Add parameters to init.ksl", always on the top-level editor.
    void addParamsToInitSource();

    bool isFloating() const { return floating_; }
    int editMode() const { return editMode_; }
    bool isModified() const { return modified_; }
    bool isBusy() const { return busy_; }
    const std::string& fileName() const { return fileName_; }

    // ---- the editor's own operations -----------------------------------------------------------
    void updateTitle();
    void setModified(bool on);
    void saveAs();
    void open();
    // show dialog, open, merge: Save (0,0,0), Save as (1,0,0), Open (0,1,0),
    // Export (1,0,1), Import (1,1,1).
    void fileCommand(bool dialog, bool openKind, bool merge);
    void resetToBasicScheme();
    // Writes the whole diagram as a BMP file; false when nothing was written.
    bool exportBitmap(const std::string& path);
    void printFigure();
    void saveBitmapCommand();
    // Items of the Add menu and its submenus (separators and popups not counted).
    int addMenuItemCount() const;
    void toggleMessagePane();
    void showMessagePane(bool show);
    bool messagePaneShown() const;
    void clearMessagePane();
    void printMessage(const std::string& text, plat::Colorref colour, const VOBJEL* link = nullptr);

    // Editing.
    int hitTest(int x, int y, bool ctrl);
    void selectObject(int index, bool redraw, bool exclusive);
    void selectOnly(const VOBJEL* e);
    void deselectAll(bool redraw);
    void moveSelection(int dx, int dy, bool undoStep);
    void placePending(int x, int y);
    void armAdd(int type);
    void deleteSelection();
    void copySelection();
    void cutSelection();
    void paste(bool atOffset);
    void undo();
    void redo();
    void stepElements();
    void selectAll();
    // Enter in an element's entry field: the element that owns the field takes
    // it (an undo step and a redraw), and every other element of the top
    // editor takes the values of a parameter of its output's name. False when
    // no element owns the field.
    bool commitFieldEntry(const void* control);
    void rotateOrCycle(bool rotate);
    // Appends an element; false (the element deleted) when the list is full.
    bool appendElement(std::unique_ptr<VOBJEL> e);

    // Drawing.
    void redrawAll();
    void redrawRect(int left, int top, int right, int bottom);
    void drawAnimation();
    bool hatchShown() const;
    void setCompileLamp(int state);
    void setMatchLamp(int state);

    // DiagramHooks.
    void diagramChanged(Diagram& d, bool undoStep, int redrawMode) override;
    void opened(Diagram& d, std::span<const uint8_t> image) override;
    void saved(Diagram& d) override;
    void scaleFlagChanged(Diagram& d) override;
    void elementChanged(Diagram& d, int wParam) override;
    // A live display changed: the element's area (a separator's lamp beside it) is drawn again.
    void redraw(Diagram& d, VOBJEL* e) override;

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    void paint(plat::Dc* dc) override;
    void onShift() override;
    void onMoveSize(int dy, int dx, plat::Dc* dc) override;

    // Commands by id (menus, buttons, keys).
    void command(unsigned id) { onCommand(id); }
    // State the tests and the windows read.
    Diagram& diagram() { return diagram_; }
    UndoRing& undoRing() { return undoRing_; }
    AlgMsgPane* pane() { return pane_.get(); }
    plat::Menu& menu(int k) { return menus_[static_cast<size_t>(k)]; }
    plat::Menu& addMenu() { return menus_[2]; }
    plat::Menu& menuBarMenu() { return bar_; }
    AlgEditorPool& pool();
    const plat::Bitmap& backBuffer() const { return buffer_; }
    int pendingAddType() const { return pendingAdd_; }
    bool hasSelection() const { return diagram_.hasSelection; }
    int matchLampState() const { return matchLampState_; }
    MONKESMATCH* matchWidget() const { return match_; }
    DrCButton* toolButton(int k) const { return toolButtons_[static_cast<size_t>(k)]; }
    // The run lamp (set by the lamp itself) and its three images at (0, 54).
    void attachRunLamp(AlgRun* lamp);
    AlgRun* runLamp() const { return runLamp_; }
    // Shows run-lamp image k (0 stopped, 1 and 2 running), or none for -1.
    void showRunLamp(int k);
    int runLampShown() const { return runLampShown_; }
    void attachMatchWidget(MONKESMATCH* m) { match_ = m; }
    bool imageShown(int index) const;
    int matchLampImage() const { return matchLamp_; }
    int checksBusy = 0;
    int scaleIntegrals = 1;
    // Without a tool chain installation (context().compilerInstalled) the
    // edit-mode button is greyed and an editor in edit mode goes to run mode;
    // with one the button is enabled.
    void applyCompilerInstalled();
    // The context's tool-chain choice for `slave` (the main window passes its
    // current axis after every change of controller), applied to this editor.
    void SelectToolChain(XnrAnswerRouter* net, int slave);
    // The same for the axis of the last choice (after the user changed the paths).
    void reselectToolChain();
    // The runs-in-the-fallback-lamp phase (0 or 1) of the top editor.
    int runLampPhase = 0;

  protected:
    virtual void createContents();
    virtual void onCommand(unsigned id);
    void setFileName(const std::string& name) { fileName_ = name; }
    void runCompile(int mode, bool checkChanges);
    void updateEditMenu();
    void updateModeMenus();
    void layoutPane();

  private:
    friend class UndoRing;
    void buildMenus();
    // windowProc's message groups: the result of a message they take, nothing for the others.
    std::optional<plat::LResult> onFrameMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    std::optional<plat::LResult> onMouseMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    std::optional<plat::LResult> onInputMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    // One group of menu commands each; false when the id is not of the group.
    bool onFileCommand(unsigned id);
    bool onEditCommand(unsigned id);
    bool onToolsCommand(unsigned id);
    bool onViewCommand(unsigned id);
    void onElementCommand(unsigned id);
    void ensureBuffer();
    void drawScene(plat::Dc& dc, const plat::Rect& area);
    void drawHatch(plat::Dc& dc, const plat::Rect& area);
    void present(const plat::Rect& r);
    void updateCursor(int index);
    void onMouseMove(int x, int y, plat::WParam keys);
    void onDragMove(int x, int y);
    void onHoverMove(int x, int y);
    void panTo(int x, int y);
    void startNewWire(int x, int y);
    void dragWireEnd(int x, int y);
    void onLeftDown(int x, int y, plat::WParam keys);
    void onLeftUp(int x, int y);
    int dockedEdgeAt(int x, int y) const;
    void onRightDown(int x, int y);
    void onKeyDownMsg(plat::WParam vk);
    bool onCharMsg(int c);
    void onTimerStep();
    void insertIntoWire();
    void selectInBand();
    void setBandFrame(const plat::Rect& r);
    DiagRect selectionExtent(bool withLinks) const;
    void restoreImage(std::span<const uint8_t> image);
    void setToolFace(int k, bool second);
    void setImageShown(int index, bool shown);
    void redrawForHatch();

    GuiMainPar* mainWindow_;
    BaseSimuWin* parentEditor_;
    // Made by the top editor; declared before the sub-block windows, which
    // still reach it while they go.
    std::unique_ptr<AlgEditorContext> ownContext_;
    AlgEditorContext& context_;
    ListBox* axisList_ = nullptr;
    std::unique_ptr<Diagram> ownDiagram_;
    Diagram& diagram_;
    std::unique_ptr<SubBlockWindowFactory> groupWindows_;
    std::unique_ptr<PropertyWindowFactory> propertyWindows_;
    UndoRing undoRing_;
    AlgPaneSink paneSink_;
    std::unique_ptr<AlgMsgPane> pane_;
    std::unique_ptr<DlgFind> findWindow_;
    std::array<plat::Menu, 6> menus_;
    plat::Menu bar_;
    std::vector<std::unique_ptr<plat::Menu>> groupMenus_;
    std::array<DrCButton*, 4> toolButtons_{};
    std::array<std::unique_ptr<DrCButton>, 4> ownedToolButtons_;
    MONKESMATCH* match_ = nullptr;
    AlgRun* runLamp_ = nullptr;
    int runLampImage_ = -1;
    int runLampShown_ = -1;
    bool floating_ = false;
    plat::WindowPlacement dockedPlacement_{};
    plat::Window* dockParent_ = nullptr; // the window the editor docks in
    plat::Rect floatRect_{0, 0, 900, 680};
    bool onTop_ = false;
    int editMode_ = 0;
    bool modified_ = false;
    bool busy_ = false;
    std::string fileName_;
    int compileLampState_ = AlgLampNone;
    int matchLampState_ = -1;
    int modifiedIcon_ = -1;
    int compileLamp_ = -1;
    int matchLamp_ = -1;
    // Interaction.
    bool focus_ = false;
    int hot_ = -1;
    bool dragPending_ = false;
    bool buttonDown_ = false;
    plat::Point press_;
    bool rubberBand_ = false;
    bool panning_ = false;
    int edgeDrag_ = -1; // the docked edge being dragged
    plat::Rect band_{};
    bool bandShown_ = false;
    bool moved_ = false;
    bool wireEndDrag_ = false;
    bool newWireFromPin_ = false;
    int pendingAdd_ = -1;
    plat::Point pasteOffset_;
    std::vector<int> steps_;
    size_t stepPos_ = 0;
    plat::Bitmap buffer_;
    plat::Rect bufferClient_{};
    std::vector<uint8_t> imageA_;
    std::vector<uint8_t> imageB_;
};
