#pragma once
// The concrete controller-bound widgets: number rows (PAR and its limited and
// bar variants), check boxes, radio buttons, lamps, sliders and round gauges.
// Each is made with new by its window, draws with the items of its owner
// (a GuiMainPar, which keeps the items and their callbacks) and is handed to
// the owner's registry, which polls it and deletes it.
//
// Values arrive through XNROBJ::onReply, which formats them and calls
// showValue per field (with lastError set); the widgets here turn that into
// their control's state. Writes go through the bound AxisVarTable (waited
// transactions) or, for the 64-bit and by-address writes, the network object.
//
// Check boxes and radio buttons are the platform's own controls, children of
// the owner window: a click reaches the widget through the button's release,
// by which time the control has taken its new state.
//
// GUI thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mainwin/xnr_obj.h"
#include "platform/gui/controls.h"
#include "toolkit/ui/base_wnd.h"
#include "toolkit/ui/list_box.h"

class GuiMainPar;

// The owner's callback table outlives a widget that is unregistered and
// deleted before its window; callbacks check that their widget still exists.
void addLiveWidget(const XNROBJ* widget);
void removeLiveWidget(const XNROBJ* widget);
bool isLiveWidget(const XNROBJ* widget);

constexpr plat::Colorref ParFieldTextColour = 0x960000;
constexpr plat::Colorref ParGreyColour = 0x5A5050;
constexpr int ParFieldStep = 17; // pixels between the fields of one row
constexpr int ParFieldHeightDefault = 16;
constexpr int ParLabelMinChars = 26;
constexpr int ParUnitTextChars = 35;
constexpr int ParFullNameMax = 50;
constexpr char ParNoValueText[] = "---";

// Constructor flags of PAR.
enum ParFlag : int { ParWithLabel = 1, ParWithUnitText = 2 };

// A widget's pop-up menu as the widgets build it; shown as a platform popup
// menu, whose choice goes to the owner window as WmCommand.
struct WidgetMenuItem {
    std::string text;
    unsigned id = 0; // command sent to the owner window; 0 for a separator or a submenu
    bool checked = false;
    bool greyed = false;
    bool separator = false;
    std::vector<WidgetMenuItem> submenu;
};
using WidgetMenu = std::vector<WidgetMenuItem>;

// Variable-kind items of a widget's menu, by the owner's menu flags.
enum WidgetMenuFlag : int32_t {
    MenuFlagGeneral = 1,
    MenuFlagAxis = 2,
    MenuFlagDisable = 8,
    MenuFlagSeparator = 16,
};

// The user unit an owner applies to a widget: copied into the widget on each reply.
struct ParUnit {
    char text[32] = {};
    double scale = 1.0;
    int8_t precision = 6;
    uint8_t alignColumn = 0;
    uint8_t transform = 0;
    uint32_t colour = ParFieldTextColour;
};

// The numeric parameter row: a label, one entry field per element and a unit text.
class PAR : public XNROBJ {
  public:
    // label null: the row's name. font null: field height 16.
    PAR(GuiMainPar* owner, const char* label, int row, int x, int y, int tag, int fieldWidth, int labelOffset,
        int element, plat::Colorref fieldColour, int labelGap, int elementCount, int flags,
        textFont* font = nullptr, AxisVarTable* table = nullptr);
    ~PAR() override;

    void setIndex(int row, int flag) override;
    void setSuspended(int flag) override;
    void bind() override;
    int poll(int s) override;
    void onReply(uint32_t value, int error) override;
    void writeValue() override;
    void showValue(const std::string& text, uint32_t colour, int field) override;
    void notifyChange() override;
    void beginEdit() override;
    void clearFields() override;
    int isFieldGreyed(int field) override;
    int findField(uintptr_t control) override;
    void setDisplayFormat(int format) override;
    // A click of the right button at (x, y) of `window`: on a field of a live
    // page that field becomes current and its menu opens; 1 when a field was hit.
    int onMouse(int x, int y, uintptr_t window, uintptr_t hostWindow) override;
    // The widgets' menu's "clear variable": only a field that names its
    // variable (PARVAR) has one to clear.
    virtual void clearVariable() {}

    // The menu of the current field; kind: the variable kind, -1 when the
    // widget has none. The chosen command goes to the owner window.
    void showPopup(int kind, uintptr_t hostWindow);
    // The items showPopup offers (without the watch submenu).
    WidgetMenu buildPopup(int kind) const;
    // The two characters of the type letter: the type, then the display format.
    std::string typeLetterText() const;
    void showTypeLetter();
    // The name the scope and the recorder take for the current field.
    std::string fieldVarName() const;

    void prefixLabel(const std::string& text);
    void setLabel(const std::string& text);
    void setUnitText(const std::string& text);
    void setUnitTextColor(const std::string& text, plat::Colorref colour);
    void putTextAndWrite(const std::string& text);
    void setVisibleFields(int n);
    void setFieldsReadOnly(int flag);
    void setColors(int readOnly, plat::Colorref text, plat::Colorref fieldBackground);

    TextButton* field(int k) const;
    int fieldsShown() const { return fieldsShown_; }
    const std::string& labelText() const { return labelText_; }
    const std::string& fullName() const { return fullName_; }
    STRW* labelItem() const { return label_; }
    STRW* unitItem() const { return unitText_; }
    STRW* typeLetterItem() const { return typeLetter_; }

    const ParUnit* unit = nullptr; // set by the owner, not owned
    int lastWriteResult = 0;

  protected:
    // showValue of a text that shows `number` rounded (none: it stands for
    // what it reads as): an Enter on it unchanged writes the number.
    void showNumber(const std::string& text, uint32_t colour, int k, std::optional<double> number);
    // The field whose Enter or focus is being handled, else the current field.
    int focusedField() const;
    // The typed number of field k by the display format; false when it holds none.
    bool readField(int k, double& out) const;
    void write64(int k);
    // writeValue of the widgets bound by name: the typed value divided by the
    // scale, plus `offset`, written by address on the widget's slave.
    void writeByAddress(double offset);
    void writeStateField();
    void setEditable(bool on);
    void showLabel();
    // What every binding of a row ends with: fields live or blank, the
    // label, the full name.
    void showBound();
    void setFullName(const std::string& name);
    // Adds the type-letter item with its left end at (x, centre y).
    void addTypeLetter(int x, int y);
    GuiMainPar* window_;

  private:
    static void fieldEntered(baseWnd* window, void* argument);

    std::vector<TextButton*> fields_; // owned by the window
    std::vector<int> fieldSlots_;     // the window's callback index of each field's Enter
    STRW* label_ = nullptr;
    STRW* unitText_ = nullptr;
    STRW* typeLetter_ = nullptr;
    std::string labelText_;
    std::string fullName_;
    int currentField_ = 0;
    int fieldsShown_ = 1;
};

// Named values: a reply in the normal colour shows the text of entry
// (integer value) in that entry's colour. The field is read-only.
class PAR_STR2VAL : public PAR {
  public:
    PAR_STR2VAL(GuiMainPar* owner, const char* label, int row, int x, int y, int tag, int fieldWidth,
                int count, int flags, AxisVarTable* table = nullptr);
    void bind() override;
    void showValue(const std::string& text, uint32_t colour, int field) override;
    // Nothing for k outside the table.
    void setItemText(int k, const std::string& text, plat::Colorref colour);

    int outOfRangeEntry = 0; // shown for values below 0 or at or above the count

  private:
    struct Item {
        std::string text;
        plat::Colorref colour = ParFieldTextColour;
    };
    std::vector<Item> items_;
};

// A drop-down list: a reply in the normal colour selects list row (integer
// value, clamped to the rows) and shows that row's text in the field. The
// owner fills the list and opens it (list()->showAtOwner()).
class PAR_LIST : public PAR {
  public:
    PAR_LIST(GuiMainPar* owner, const char* label, int row, int x, int y, int tag, int fieldWidth,
             int listRows, int flags, AxisVarTable* table = nullptr);
    void bind() override;
    void showValue(const std::string& text, uint32_t colour, int field) override;
    void notifyChange() override;
    ListBox* list() const { return list_.get(); }
    int lastRow() const { return lastRow_; }
    // Shows the list under the field (a left click on the field does).
    void openList();

  private:
    std::unique_ptr<ListBox> list_;
    int lastRow_ = -1;
};

// A parameter with limits, a display offset and a compensation count.
class PARBL : public PAR {
  public:
    using PAR::PAR;
    void writeValue() override;
    void onReply(uint32_t value, int error) override;
    // Back to the state after construction: the next reply takes the base offset.

    double lowLimit = -2147483648.0;
    double highLimit = 2147483647.0;
    double compensation = 0.0;
    double baseOffset = 0.0;
    PARBL* partner = nullptr; // not owned
    int32_t lastReply = 0;

  private:
    int32_t adjustedReply(int32_t r);
    bool firstReply_ = true;
    int32_t lastDifference_ = 0;
};

// A limited parameter with a progress bar beside its fields.
class BARPAR : public PARBL {
  public:
    BARPAR(GuiMainPar* owner, const char* label, int row, int x, int y, int tag, int fieldWidth, int barWidth,
           int barMaximum, int flags, AxisVarTable* table = nullptr);
    void derivedUpdate() override;
    void showValue(const std::string& text, uint32_t colour, int field) override;
    void notifyChange() override;
    ProgBar* bar() const { return bar_; }

    double barScale = 1.0;
    int barColour = 1; // lamp colour index

  protected:
    void showBar(double v);
    ProgBar* bar_ = nullptr;
};

// The motor current: the square root, the value or the scaled magnitude.
class CURRBAR : public BARPAR {
  public:
    using BARPAR::BARPAR;
    void showValue(const std::string& text, uint32_t colour, int field) override;

    double factor = 100.0;
    int mode = 1;
};

// A platform button that tells its widget of each release.
class WidgetButton : public plat::Button {
  public:
    using Released = void (*)(void* widget, WidgetButton* button);
    WidgetButton(Released released, void* widget) : released_(released), widget_(widget) {}
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    Released released_;
    void* widget_;
};

// A check box: checked = (value not 0) XOR the invert flag.
class CHECKPAR : public XNROBJ {
  public:
    CHECKPAR(GuiMainPar* owner, const char* caption, int row, int x, int y, int width, int tag, int invert,
             AxisVarTable* table = nullptr);
    void bind() override;
    void showValue(const std::string& text, uint32_t colour, int field) override;
    void notifyChange() override;
    WidgetButton* box() const { return box_.get(); }

    int32_t invert = 0;

  private:
    static void released(void* widget, WidgetButton* button);
    void setAtRest();
    std::unique_ptr<WidgetButton> box_;
    bool shownChecked_ = false;
};

// 1 to 9 radio buttons, each with a value.
class RDIOPAR : public XNROBJ {
  public:
    // Buttons `step` pixels apart (down when vertical, else across).
    RDIOPAR(GuiMainPar* owner, const std::vector<std::string>& captions, int row, int x, int y, int step,
            bool vertical, int tag, AxisVarTable* table = nullptr);
    void bind() override;
    void showValue(const std::string& text, uint32_t colour, int field) override;
    void setChecked(int k);
    void setButtonValue(int k, int32_t v);
    int buttonCount() const { return static_cast<int>(buttons_.size()); }
    WidgetButton* button(int k) const;

  private:
    static void released(void* widget, WidgetButton* button);
    void setAtRest();
    std::vector<std::unique_ptr<WidgetButton>> buttons_;
    std::vector<int32_t> values_;
    int checked_ = -1;
};

// A lamp: off, on, blinking or red by the value.
class PARLAMP : public XNROBJ {
  public:
    PARLAMP(GuiMainPar* owner, const char* label, int row, int x, int y, int size, int tag,
            AxisVarTable* table = nullptr);
    void bind() override;
    void setSuspended(int flag) override;
    void showValue(const std::string& text, uint32_t colour, int field) override;
    void updateLamp() override;
    LAMP* lamp() const { return lamp_; }

    int32_t steadyOne = 0;
    int32_t blinkTwo = 0;

  private:
    // The lamp for the last reply, in the present blink phase.
    void showState();
    LAMP* lamp_ = nullptr;
};

// A slider showing (integer) display scale x value; moving it writes the
// position (or, reversed, the span minus it) x write scale to the write row.
class PARSLIDER : public XNROBJ {
  public:
    // sliderKind 0: the plain trackbar; 1: the range slider with selection
    // handles and limit lines (myCSliderCtrl).
    PARSLIDER(GuiMainPar* owner, int row, int left, int top, int right, int bottom, int tag,
              AxisVarTable* table = nullptr, int sliderKind = 0);
    ~PARSLIDER() override;
    void bind() override;
    void showValue(const std::string& text, uint32_t colour, int field) override;
    void setRange(int low, int high, int pad);
    // The page the owner's jog logic compares positions with.
    void setPageSize(int n);
    objCSliderCtrl* slider() const { return slider_; }

    double displayScale = 1.0;
    double writeScale = 1.0;
    int tickCount = 4;
    int32_t reverse = 0;
    int32_t writeRow = -1; // -1: the widget's own row
    int32_t pageSize = 0;
    int lastWriteResult = 0;

  protected:
    // A scroll message of the slider (SbThumbTrack while dragged, SbEndScroll at the end).
    virtual void onScroll(int code);
    void writePosition();
    GuiMainPar* window_;
    objCSliderCtrl* slider_ = nullptr;
    bool dragging_ = false;

  private:
    static void scrolled(baseWnd* window, void* argument);
};

// A round gauge drawing value x scale.
class SPIDOPAR : public XNROBJ {
  public:
    SPIDOPAR(GuiMainPar* owner, int row, int x, int y, int radius, double low, double high,
             plat::Colorref colour, int tag, AxisVarTable* table = nullptr);
    void bind() override;
    void setSuspended(int flag) override;
    void showValue(const std::string& text, uint32_t colour, int field) override;
    SPIDOMETER* gauge() const { return gauge_; }
    bool showingValue() const { return showing_; }

  protected:
    void showNoValue();
    GuiMainPar* window_;
    SPIDOMETER* gauge_ = nullptr;

  private:
    plat::Colorref colour_;
    bool showing_ = false;
};

// A lamp for an AxisStateTable row: never polled; on each poll step it lights
// in its colour while the state (inverted by the table) differs from its
// normal value, and is off while the slave answers with an error or the
// state is unresolved.
class STATELAMP : public XNROBJ {
  public:
    // caption null or empty: the state's name is shown once bound.
    STATELAMP(GuiMainPar* owner, const char* caption, int stateRow, int x, int y, int size, int colourIndex,
              int tag, AxisVarTable* table = nullptr);
    void bind() override;
    void setSuspended(int flag) override;
    int poll(int s) override;
    void updateLamp() override;
    LAMP* lamp() const { return lamp_; }

    int32_t normalValue = 0;
    int32_t blink = 0;
    int colourIndex;

  protected:
    // Whether the state is active now (inversion applied); false when unknown.
    virtual bool stateActive() const;
    // Lit or off by `lit`, blinking when asked.
    void showLit(bool lit);
    int32_t invertState = 0;

  private:
    LAMP* lamp_ = nullptr;
    bool captionGiven_ = false;
};

// A lamp for a state given by name, looked up for the table's slave.
class STATELAMPGEN : public STATELAMP {
  public:
    STATELAMPGEN(GuiMainPar* owner, const char* caption, const std::string& stateName, int x, int y, int size,
                 int colourIndex, int tag, AxisVarTable* table = nullptr);
    void bind() override;
    void setStateName(const std::string& name);
    const std::string& stateName() const { return name_; }

  private:
    std::string name_;
};

// A closed-loop stepper lamp: lit only while the axis is enabled, the
// stepper state and state row 9 are clear and row 24 is clear or absent.
class STATELAMPSMCL : public STATELAMP {
  public:
    using STATELAMP::STATELAMP;
    void updateLamp() override;
};

// A check box on a variable given by name, on the bound table's current
// slave: checked while the value is not 0; a click writes the state (2 or 0)
// or the value (1 or 0).
class GENCHECKPAR : public GENXNROBJ {
  public:
    GENCHECKPAR(GuiMainPar* owner, const char* caption, const std::string& name, int x, int y, int width,
                int tag, AxisVarTable* table = nullptr);
    void bind() override;
    void writeValue() override;
    void showValue(const std::string& text, uint32_t colour, int field) override;
    void notifyChange() override;
    WidgetButton* box() const { return box_.get(); }
    // Inverted reading: checked for 0, and a check writes 0.
    int32_t invert = 0;

  private:
    static void released(void* widget, WidgetButton* button);
    void setAtRest();
    std::unique_ptr<WidgetButton> box_;
    bool shownChecked_ = false;
};

// The full scale of a gauge drawn by its window (the main panel's speed
// gauge): after a good reply the range becomes 0 to 1.05 x value x scale x
// factor (x the linked widget's value when that is bound), 1.0 when that is
// not above 1e-7; a changed range draws the dial again.
class PARSCALESPIDO : public XNROBJ {
  public:
    PARSCALESPIDO(XnrOwnerWindow* owner, int row, SPIDOMETER* gauge, double factor, int tag,
                  AxisVarTable* table = nullptr);
    void onReply(uint32_t value, int error) override;

    double factor;
    XNROBJ* linked = nullptr; // not owned

  private:
    SPIDOMETER* gauge_;
};
