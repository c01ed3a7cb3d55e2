#pragma once
// The scope's range dialog ("Scope range setup"): per channel a "Fix range"
// box and the "Max:" and "Min:" fields, enabled only while the box is
// checked. A change gives the channel's pane its fixed range. The dialog's
// placement is kept in "AutoScalesetup.sav". GUI thread only.
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/controls.h"
#include "platform/gui/window.h"

class ScopeTool;

constexpr const char* ScopeRangeTitle = "Scope range setup";
constexpr const char* ScopeRangeSettingsFile = "AutoScalesetup.sav";
constexpr const char* ScopeRangeOpenFailText = "Fail to open the scope range setup window";
constexpr int ScopeRangeBlockHeight = 85;

class ScopeRangeDialog : public plat::Window {
  public:
    explicit ScopeRangeDialog(ScopeTool& scope);
    ~ScopeRangeDialog() override;
    bool open();
    // Puts the panes' ranges into the controls.
    void refill();
    // The controls of channel k (tests).
    plat::Button* fixBox(int k) const;
    plat::Edit* maxField(int k) const;
    plat::Edit* minField(int k) const;

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    void apply(int k);
    void savePlacement();

    ScopeTool& scope_;
    // A field shows its bound with "%g"; while it still shows that text the
    // bound counts whole, so applying the other field does not round it.
    struct Shown {
        std::string text;
        double value = 0;
    };
    struct Row {
        std::unique_ptr<plat::Button> fix;
        std::unique_ptr<plat::Edit> max, min;
        Shown maxShown, minShown;
    };
    static void showBound(plat::Edit& field, Shown& shown, double value);
    static double boundValue(const plat::Edit& field, const Shown& shown);
    std::vector<Row> rows_;
    bool filling_ = false;
};
