#pragma once
// The loop constructor window: the controller parameters with tabbed filter
// pages, the plot-type boxes, the margins panel and the plant list on the
// left, the graph (BodeViewC) on the right and a message window at the
// bottom. Its working side is LoopConstructModel; the window is the model's
// LoopHost.
//
// One instance at a time (openLoopConstruct in tuning/tuning_services.h).
// GUI thread only.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/menu.h"
#include "toolkit/ui/base_wnd.h"
#include "toolkit/ui/drawn_buttons.h"
#include "toolkit/ui/text_window.h"
#include "tuning/tuning_services.h"
#include "tuning/ui/bode_view.h"
#include "tuning/ui/loop_construct_model.h"
#include "tuning/ui/loop_host.h"

constexpr const char* LoopConstructClass = "bodeviewCl";
constexpr const char* LoopConstructCaption = "Loop constructor 0.30";
constexpr plat::Colorref LoopConstructBackground = 0xC8D0D4;
constexpr const char* LoopRemovePlantsText = "Remove selected plants from the list?";
constexpr int LoopMessageHeight = 100;

// Menu commands of the window.
enum : unsigned {
    LoopCmdLoadLop = 2324,
    LoopCmdReplacePlants = 2124,
    LoopCmdAddPlants = 2126,
    LoopCmdLoadGains = 2125,
    LoopCmdSaveLop = 2334,
    LoopCmdSavePlant = 2174,
    LoopCmdSaveGains = 2175,
    LoopCmdSaveGraph = 2176,
    LoopCmdGetGains = 2194,
    LoopCmdDefaultGains = 2195,
    LoopCmdSendGains = 2204,
    LoopCmdMessageWindow = 2224,
    LoopCmdMorePid = 2225,
    LoopCmdPlantColour = 2240,
    LoopCmdSelectOnly = 2241,
};

// Where the loop constructor gets the sample rate of the current axis's
// slave; the program registers it (without one: the controller's default).
void setLoopSampleRateSource(std::function<double()> source);

class LoopConstruct;
class PlantList;

// The message window: a text window without input that paints its own background.
class FrsysTextWin : public TextWindow {
  public:
    FrsysTextWin() : TextWindow(400, 8, 12, LoopMessageBackground, 200) {}
    ~FrsysTextWin() override { destroy(); }
    void createCaret(int) override {}
    int placeCaret() override { return 0; }
    void onExtKey(int) override {}
    void onChar(int) override {}
    void onKeyUp() override {}
    void onCommandLine() override {}
    void onSize() override {}
    void onFocus() override {}
};

class BodeViewC : public BodeView {
  public:
    explicit BodeViewC(LoopConstruct* loop);
    void setViewMode(int mode) override;
    void applyFreqRange() override;
    void paint(plat::Dc* dc) override;

  private:
    LoopConstruct* loop_;
};

// A plant's check box in the list; keys and the right button go to the list.
class CastCButton : public CButtonColor {
  public:
    CastCButton(PlantList* list, int plant, const plat::Brush* brush);
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    void setChecked(bool on);
    bool checked() const { return checked_; }

    PlantList* list;
    int plant;

  private:
    bool checked_ = false;
};

class PlantList : public baseWnd {
  public:
    explicit PlantList(LoopConstruct* owner);
    ~PlantList() override;
    bool make(plat::Window* parent, const plat::Rect& rect);
    // Shows a button per plant of the curve count, named and coloured by its curve.
    void rebuild(int curveCount);
    void select(int plant);
    void onPlantKey(int virtualKey);
    void onPlantClicked(int plant);
    void onPlantRightClick(int plant);
    void removeSelected();
    void setAll(bool checked);
    bool plantChecked(int plant) const;
    void setPlantChecked(int plant, bool checked);
    int visiblePlants() const { return visible_; }
    void updateButtons();
    void paint(plat::Dc* dc) override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    LoopConstruct* owner;
    int buttonCount = LoopMaxPlants;
    int firstSlot = LoopFixedSlots;
    int slotsPerPlant = LoopSlotsPerPlant;
    int selected = -1;
    std::array<CastCButton*, LoopMaxPlants> plants{};
    plat::Button* unselectButton = nullptr;
    plat::Button* selectButton = nullptr;
    plat::Button* removeButton = nullptr;

  private:
    int visible_ = 0;
    std::vector<plat::Brush> brushes_;
};

class LoopConstruct : public baseWnd, public LoopHost {
  public:
    // `axis`: the main window's axis table (the caller keeps it).
    explicit LoopConstruct(AxisVarTable* axis);
    ~LoopConstruct() override;
    // Creates the window with the class at LoopConstructRect; false on failure.
    bool make(const std::string& className, plat::Window* parent);
    void onAxisChange();

    // ---- LoopHost ----
    void printMessage(const std::string& text, plat::Colorref colour) override;
    std::vector<BodeCurve>& curves() override;
    int curveCount() const override;
    void setCurveCount(int count) override;
    double viewFmin() const override;
    double viewFmax() const override;
    double viewStep() const override;
    void selectCurve(int slot) override;
    void setFreqRangeFromCurve(int slot) override;
    void redrawView() override;
    bool slopeGuideCrossing(double& f0) override;
    bool plotTypeChecked(int kind) const override;
    void setPlotTypeChecked(int kind, bool checked) override;
    bool plantChecked(int plant) const override;
    void setPlantChecked(int plant, bool checked) override;
    int selectedPlant() const override;
    bool velFbHalf() const override;
    bool vpgToolChecked() const override;
    void rebuildPlantList() override;
    void showMessageWindow() override;
    void showMargins(const std::array<LoopMarginTexts, 2>& texts, const std::string& plantLabel,
                     plat::Colorref colour) override;
    void refreshMenus() override;
    double slaveSampleRate() override;
    std::string axisPrefix() const override;
    AxisVarTable* axisTable() const override { return axis_; }

    // ---- window ----
    void relayout();
    void setMessageWindowShown(bool shown);
    // Graph files into plant slots (2124 replaces, 2126 appends).
    void loadPlants(bool replace);
    void onTabSelect(int stripIndex, int tab) override;
    void paint(plat::Dc* dc) override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    void onCommand(unsigned id);
    void plotTypeToggled(int kind);

    LoopConstructModel model;
    std::unique_ptr<BodeViewC> viewOwned;
    BodeViewC* view = nullptr; // cleared while the view applies a new range
    std::unique_ptr<PlantList> plantList;
    std::unique_ptr<FrsysTextWin> messageWindow;
    int messageHeight = 0;
    PropPage* tabs = nullptr;
    std::array<plat::Button*, LoopKindCount> plotBoxes{};
    plat::Button* vpgToolBox = nullptr;
    plat::Button* velFbHalfBox = nullptr;
    plat::Button* unselectTypes = nullptr;
    plat::Button* closeMessages = nullptr;
    plat::Button* clearMessages = nullptr;
    std::array<std::array<STRW*, 3>, 2> marginValues{};
    STRW* plantLabel = nullptr;
    bool morePidShown = false;
    double lastSampleRate = 0;
    std::string savePlantGainsText, savePlantText;
    plat::Menu menuBar, fileMenu, viewMenu, loadMenu, saveMenu;

  private:
    void buildMenus();
    void buildPanels();
    void buildParameterSide();
    void buildFilterPages();
    void buildView();
    void buildPlotTypeBoxes();
    void buildMarginsPanel();
    void buildMessageWindow();
    // Handlers of the menu commands that do more than one call.
    void saveSelectedPlant();
    void toggleMorePid();
    void recolourSelectedPlant();
    void checkOnlySelectedPlant();
    // A check box of the window (17 high) that the window owns.
    plat::Button* addCheckBox(int x, int y, int w, const char* caption, unsigned id, const char* tip);
    std::vector<std::unique_ptr<plat::Button>> ownButtons_;
    bool built_ = false;
    AxisVarTable* axis_;
};
