#pragma once
// The block property windows: the names of an element's parameters and
// outputs, its initial values and its label, applied to the element on Enter
// as one undo step. The family of the element chooses the extra controls: a
// count field (adder, gates, max/min, selector, delay, look-up tables), the
// variable box's own small layout, or the comment's text editor.
//
// GUI thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "algo/core/prop_logic.h"
#include "mainwin/ui/gui_main_par.h"
#include "mainwin/ui/help_view.h"
#include "mainwin/ui/watch_windows.h"
#include "platform/gui/controls.h"

class BaseSimuWin;
class GENVAR;
class ListBox;
class PARVAR;
class STRW;
class TextButton;
class XNROBJ;

constexpr plat::Colorref PropBackground = plat::rgb(220, 220, 202);
constexpr plat::Colorref PropEditableName = plat::rgb(255, 225, 235);
constexpr plat::Colorref PropEditableValue = plat::rgb(155, 255, 235);
constexpr plat::Colorref PropReadOnly = plat::rgb(205, 200, 200);
constexpr int PropInitPanelWidth = 137;

enum class PropKind { Plain, CountInputs, Delay, Lut, Var, FixedGain, Comment };
PropKind propKindOf(int type);

// The data-type letter a declaration gives: type byte t ('F' for a float in
// the second segment), else the t-th character of " slfp S LD".
char propDeclaredLetter(uint8_t type, uint8_t segment);

// One type letter beside a live widget: a 14 x 16 frame with the letter.
struct PinTypeMark {
    plat::Rect rect{};
    int pen = 1;
    char letter = '-';
};

// "View array..." of the look-up tables: an array window of the element's
// array variables (inputs, parameters, outputs; at most 6), without a state file.
class PropArrayWin : public ArrayWin {
  public:
    explicit PropArrayWin(GuiMainPar* mainWindow);
    // Creates the window owned by `owner` with a column per name.
    bool open(plat::Window* owner, const std::vector<std::string>& names);
};

// The property window is a widget window: its live widgets (the variables of
// the parameters, outputs and shown inputs) join the main window's registry,
// which polls them while the window is open.
class PROP : public GuiMainPar, public PropertyWindow, public HelpTargetWindow {
  public:
    PROP(BaseSimuWin& editor, VOBJEL& block, plat::Colorref background = PropBackground);
    ~PROP() override;
    // Creates the window on `screenRect` (class `windowClass`), built and shown.
    bool createOn(const plat::Rect& screenRect, const std::string& windowClass);

    // PropertyWindow.
    void restoreAndRaise() override;
    void reload() override;
    void cancelEdits() override { GuiMainPar::cancelEdits(); }
    void adaptToMode(int editMode) override;
    void setFieldText(int k, int i, const std::string& text) override;
    void setCountText(const std::string& text) override;
    bool closed() const override { return !alive(); }

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    // Enter in a field: applies the window when anything differs.
    void applyIfModified();
    // Whether the window's fields differ from the element, and writing them
    // into it (one undo step); families with fields of their own extend both.
    virtual bool isModified();
    virtual void apply();
    void toggleInitPanel();
    // The window keeps this content width; its height may shrink below the
    // content height (the controls scroll) but never exceed it. With `reset`
    // the scroll position goes back to the top.
    void setContentSize(int width, int height, bool reset);
    int contentHeight() const { return contentHeight_; }
    // The window rectangle the sizing rule gives for a proposed one.
    plat::Rect sizedRect(int edges, const plat::Rect& proposed) const;
    // In edit mode the type letters under the pointer are drawn bold.
    void setHoverMarks(bool on) { hoverMarks_ = on; }
    // The letters under (x, y) (client coordinates) get the bold frame.
    void hoverAt(int x, int y);
    const std::vector<PinTypeMark>& paramMarks() const { return paramMarks_; }
    const std::vector<PinTypeMark>& outputMarks() const { return outputMarks_; }
    const std::vector<PinTypeMark>& inputMarks() const { return inputMarks_; }
    // "?": the main window opens the help page of the element's type.
    void openHelp();
    // F1 opens the same topic.
    HelpTarget helpTarget() const override;
    // "Show inputs": the window is built again with (without) the input widgets.
    void setShowInputs(bool on);
    bool showInputs() const { return showInputs_; }
    plat::Button* showInputsBox() const { return showInputsBox_.get(); }
    // The input widgets follow what feeds the element's inputs.
    virtual void refreshInputs();
    // The type letters from the controller's database, else from the declarations.
    void refreshTypeMarks();
    // A right click on a live widget: the widget's menu; true when one was hit.
    bool rightClick(int x, int y);
    // A choice of a widget's menu (0 general, 1 axis variable, ...): 1 when
    // the window took it (the variable window changes its box's kind).
    int onWidgetMenuCommand(XNROBJ* widget, int choice);
    PARVAR* paramWidget(int k) const;
    PARVAR* outputWidget(int j) const;
    GENVAR* inputWidget(int i) const;
    int inputWidgetCount() const { return static_cast<int>(inputWidgets_.size()); }
    char paramLetter(int k) const;
    char outputLetter(int j) const;
    char inputLetter(int i) const;
    // "View array...": the array window of the element's arrays (restored when
    // open); `size` gives a variable's words (default: the last compile's
    // table, else the controller's database).
    void openArrayWindow(const std::function<int64_t(const std::string&)>& size = {});
    PropArrayWin* arrayWindow() const { return arrayWin_ && arrayWin_->alive() ? arrayWin_.get() : nullptr; }
    // Widgets the window made (registered with the main window when there is one).
    int liveWidgetCount() const { return static_cast<int>(widgets_.size()); }

    void paint(plat::Dc* dc) override;
    void onMoveSize(int dy, int dx, plat::Dc* dc) override;
    int keyToField(int character) override;
    void rebuild();
    // "<-" and "->".
    int sendToController();
    int fetchFromController();

    PropKind kind() const { return kind_; }
    VOBJEL& block() { return block_; }
    bool initPanelShown() const { return initPanelShown_; }
    bool hasInitFields() const { return hasInitFields_; }
    TextButton* labelField() const { return labelField_; }
    TextButton* paramField(int k) const;
    TextButton* outputField(int j) const;
    // Initial-value field i of parameter k, or null when it has none.
    TextButton* initField(int k, int i) const;
    int initFieldCount() const;
    TextButton* countField() const { return countField_; }
    plat::Edit* commentEdit() const { return comment_.get(); }
    // The gain-set window's drop list under the label field (null for other kinds).
    ListBox* gainList() const { return gainList_.get(); }
    // The gain set of row `row` of the drop list was chosen: the label takes
    // it, the shared gain its own name, and the window applies.
    void chooseGainSet(int row);
    int shownTableSize() const { return shownTableSize_; }
    int contentWidth() const { return contentWidth_; }
    // The buttons ">>", "<-" and "->" (null without initial values).
    plat::Button* panelButton() const { return panelButton_; }

  protected:
    // Builds the controls from the element; a family adds its own after these.
    virtual void build();
    // The caption of input row i ("in 0", ...).
    virtual std::string inputCaption(int i) const;
    // A family's controls above the common ones, built first: the y at which
    // the common controls start.
    virtual int buildTop() { return 0; }
    // Extra style bits of the frame (a sizing frame, scroll bars).
    virtual uint32_t frameStyle() const { return 0; }
    void buildVar();
    PropEdit currentEdit() const;
    void applyEdit(const PropEdit& edit, int changedParam);
    void renameFromLabel(const std::string* explicitName);
    void onCount();
    // The widgets leave the registry and are deleted.
    void releaseWidgets();
    void adopt(XNROBJ* widget);
    PARVAR* makeVariableWidget(const std::string& name, int kind, int nameX, int y, int values, bool hidden,
                               std::vector<PinTypeMark>& marks, int nameWidth = 130, int valueWidth = 130);
    void buildInputs(int w, int& y);
    // windowProc's message groups.
    std::optional<plat::LResult> onOwnMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    std::optional<plat::LResult> onFrameMessage(unsigned msg, plat::WParam wParam);
    std::optional<plat::LResult> onMouseMessage(unsigned msg, plat::LParam lParam);
    bool onCommandMessage(plat::WParam wParam);
    void onApplyMessage(plat::WParam wParam);
    void onWidgetChoice(int choice);
    void onCommentChanged();
    // The steps of build, top to bottom; y is where the next row goes.
    int nameColumnWidth() const;
    void buildShowInputs(int w, int top, int& y);
    void buildParam(const PropParamRow& r, int w, int& y);
    std::vector<TextButton*> buildInitFields(const PropParamRow& r, int y, bool shown);
    void buildOutputs(int w, int& y);
    void buildLabelField(int top);
    void buildInitPanel(int top, int& y);
    void buildCountRow();
    void buildComment();
    void buildGainList();
    bool openGainList(int x, int y);

    BaseSimuWin& editor_;
    VOBJEL& block_;
    PropKind kind_;
    PropLayout layout_;
    TextButton* labelField_ = nullptr;
    std::vector<TextButton*> paramFields_;
    std::vector<TextButton*> outputFields_;
    std::vector<std::vector<TextButton*>> initFields_;
    TextButton* countField_ = nullptr;
    plat::Button* panelButton_ = nullptr;
    plat::Button* sendButton_ = nullptr;
    plat::Button* fetchButton_ = nullptr;
    std::unique_ptr<plat::Edit> comment_;
    std::unique_ptr<ListBox> gainList_;
    std::unique_ptr<plat::Button> showInputsBox_;
    std::unique_ptr<PropArrayWin> arrayWin_;
    std::vector<std::unique_ptr<XNROBJ>> widgets_;
    std::vector<PARVAR*> paramWidgets_;
    std::vector<PARVAR*> outputWidgets_;
    std::vector<GENVAR*> inputWidgets_;
    std::vector<PinTypeMark> paramMarks_;
    std::vector<PinTypeMark> outputMarks_;
    std::vector<PinTypeMark> inputMarks_;
    XNROBJ* menuWidget_ = nullptr;
    bool showInputs_ = false;
    int contentWidth_ = 0;
    int contentHeight_ = 0;
    int initX_ = 0;
    bool initPanelShown_ = false;
    bool hasInitFields_ = false;
    int shownTableSize_ = 0;
    int shownInputCount_ = 0;
    bool applying_ = false;
    int changedParam_ = -1;
    // A family widens the window by extraWidth_; labelFieldX_ >= 0 places the
    // "Name:" field there instead of left of the ">>" button.
    int extraWidth_ = 0;
    int labelFieldX_ = -1;
    // The sizing rule's width and largest height (client area).
    int sizedWidth_ = 0;
    int sizedHeight_ = 0;
    bool hoverMarks_ = false;
    plat::Colorref markColour_ = plat::rgb(100, 100, 100);
    // The captions of the shown parameters, outputs and inputs, as built.
    std::vector<STRW*> paramCaptions_;
    std::vector<STRW*> outputCaptions_;
    std::vector<STRW*> inputCaptions_;
};

// The factory an editor registers on its diagram.
std::unique_ptr<PropertyWindowFactory> makePropertyWindowFactory(BaseSimuWin& editor);
