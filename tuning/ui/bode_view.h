#pragma once
// The frequency-response graph window: a fixed number of curve slots shown
// by two plot panes (the second holds the phase of "Phase & Gain" split in
// two), a left panel of view-mode and option buttons, frequency-range fields
// under the graph, and loading and saving of graph files. The analysers and
// the loop constructor derive from it; the filter property windows use it as
// their preview.
//
// With an owner window, a new frequency range is announced to the owner
// (BodeFreqRangeChanged) instead of redrawing: the owner recomputes its
// curves and redraws.
//
// GUI thread only.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/ui/base_wnd.h"
#include "toolkit/ui/text_window.h"
#include "tuning/core/bode_curve.h"
#include "tuning/ui/graph_bode.h"

constexpr unsigned BodeFreqRangeChanged = 2324;
constexpr int BodeViewNoSlot = -1;
constexpr const char* BodeViewModeCaptions[7] = {"Gain",    "Gain(db)", "Phase",  "ph(deg)",
                                                 "Nyquist", "ph+gain",  "Nichols"};
constexpr const char* BodeSelectPlotText = "You should select a plot to be save";
constexpr const char* BodeNoPlotsText = "There are no plots";
constexpr const char* BodeGraphFilter = "fgr file (*.fgr) | *.fgr||";

// Control ids of the panel's own buttons (their clicks arrive as commands).
enum : int {
    BodeIdViewMode = 21000, // + mode
    BodeIdPoints = 21010,
    BodeIdSplit = 21011,
    BodeIdZeroDb = 21012,
    BodeIdHertz = 21013,
    BodeIdRadian = 21014,
    BodeIdFullScreen = 21015,
};

// A child window holding radio buttons, so that they form a group of their
// own; their clicks go on to its parent as commands.
class BodeRadioGroup : public plat::Window {
  public:
    explicit BodeRadioGroup(plat::Colorref bg) : background(bg) {}
    ~BodeRadioGroup() override { destroy(); }
    bool make(plat::Window* parent, const plat::Rect& rect);
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    plat::Colorref background;
};

// A push, check or radio button child with its control id and tool tip,
// kept in `store`; null when it cannot be made.
plat::Button* addOwnButton(std::vector<std::unique_ptr<plat::Button>>& store, plat::ToolTipControl& tips,
                           plat::Window* parent, int x, int y, int w, int h, const std::string& caption,
                           int id, plat::Button::Kind kind, const std::string& tip);

class BodeView : public baseWnd {
  public:
    // owner: receives BodeFreqRangeChanged (may be null); aliveFlag: set to 0
    // when the window closes (may be null); slots: the fixed curve count.
    BodeView(plat::Window* owner, plat::Colorref background, int* aliveFlag, int slots);
    ~BodeView() override;

    // Creates the window (top-level or child by the parameters), the panes
    // and the panel; false on failure.
    bool make(const plat::CreateParams& params);

    virtual void layout();
    virtual void updateControls() {}
    virtual void setViewMode(int mode);
    virtual void applyFreqRange();
    virtual void selectCurve(int index);

    void redraw();
    void setFreqRange(double min, double max);
    void setFreqRangeFromCurve(int slot);
    void setCurveCount(int n);
    void setZeroDbCut(bool flag);
    void exitFullScreen();
    void setUnit(int unit);
    // The "Full scr" button's action.
    void toggleFullScreen();
    // firstSlot -1: pane 1's curve count. Saving answers the save's result,
    // -101 for an ambiguous choice, -1 when there is nothing to save or the
    // dialog was cancelled; loading 0 when at least one file was loaded.
    int saveOrLoadGraphs(bool load, const std::string* fileName, bool multiple, int firstSlot, int slotStep,
                         bool redrawAfter, TextWindow* log);
    int loadGraphs(bool multiple) { return saveOrLoadGraphs(true, nullptr, multiple, -1, 1, true, nullptr); }
    int saveGraph(bool multiple) { return saveOrLoadGraphs(false, nullptr, multiple, -1, 1, true, nullptr); }

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    void onFunctionKey(plat::LParam keyData) override;

    // ---- state ----
    plat::Window* owner;
    int* aliveFlag;
    std::vector<BodeCurve> curves;
    GraphBode pane1;
    GraphBode pane2;
    int viewMode = 1;
    bool split = true;
    int unit = 0;
    double fmin = 0.5, fmax = 10000, step = 0.1;
    int panelWidth = 80, top = 1, extraLeft = 0, bottomMargin = 25, maxSide = 2000;
    plat::Rect graphRect;
    int panelBottom = 0;
    std::array<plat::Button*, 7> viewButtons{};
    plat::Button* pointsBox = nullptr;
    plat::Button* splitBox = nullptr;
    plat::Button* zeroDbBox = nullptr;
    plat::Button* hertzButton = nullptr;
    plat::Button* radianButton = nullptr;
    plat::Button* fullScreenButton = nullptr;
    TextButton* minField = nullptr;
    TextButton* stepField = nullptr;
    TextButton* maxField = nullptr;
    STRW* stepLabel = nullptr;
    STRW* unitLabel = nullptr;
    bool built = false;

  protected:
    // A button of the panel (kind Push, Check or Radio) with its control id.
    plat::Button* addPanelButton(plat::Window* parent, int x, int y, int w, int h, const std::string& caption,
                                 int id, plat::Button::Kind kind, const std::string& tip);
    void updateUnitLabel();
    void paint(plat::Dc* dc) override;

  private:
    void build();
    void buildPanes();
    void buildRangeFields();
    // The check boxes and the unit group below the view buttons from `y`; the
    // y below them.
    int buildOptionBoxes(int y);
    // The slot to save: the selected one, else the one shown plot; -101 when
    // several are shown, -1 when none (each after its message).
    int graphToSave(int count);
    int saveGraphFile(const std::string* fileName, int count);
    int loadGraphFiles(bool multiple, int firstSlot, int slotStep, bool redrawAfter, TextWindow* log);
    bool onPanelCommand(int id);
    std::vector<std::unique_ptr<plat::Button>> ownButtons_;
    std::unique_ptr<BodeRadioGroup> unitGroup_;
};
