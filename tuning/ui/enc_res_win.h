#pragma once
// The encoder resolution set-up: the axis's encoder in physical terms (axis
// type, encoder type, grating period or counts per revolution, multiplier,
// screw pitch), kept consistent with the controller's count ("cntperunit"
// for a linear axis, "enc_360" otherwise). The count row shows the count
// through a scale in the unit the user thinks in and writes the count back
// when the user edits it; the two status lines give the resolutions.
//
// The recomputation runs each time the axis-type widget has been refreshed
// by the owner's polling, and settles for a few refreshes after a rebinding
// or a parameter write so that it works on values read back.
//
// GUI thread only.
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "mainwin/ui/gui_main_par.h"
#include "mainwin/ui/widget_family.h"
#include "tuning/core/enc_res.h"
#include "tuning/tuning_services.h"

class RDIOPAR;

constexpr int EncResClientWidth = 500, EncResClientHeight = 270;
constexpr int EncResPageShown = -1, EncResPageHidden = 100;
constexpr int EncResSettleTicks = 4; // the owner's refresh interval, in recomputations
constexpr const char* EncResCommFail = "Communication fail";
constexpr const char* EncResRefused = "Enter a value above 0";

// A parameter whose edits also schedule a rewrite of the count.
class PARENCRES : public PAR {
  public:
    using PAR::PAR;
    void writeValue() override;
    std::function<void()> afterWrite;
};

// The count shown through a scale: scale / count in the linear mode (3),
// count x scale otherwise; an edit writes ceil(scale / v) or ceil(v / scale),
// an Enter on the value shown the count it shows.
class PARCNTPERUNIT : public PAR {
  public:
    using PAR::PAR;
    void showValue(const std::string& text, uint32_t colour, int field) override;
    void writeValue() override;
    // The physical value the field shows for count c.
    double shownValue(double count) const;

    double countScale = 1.0;
    int displayMode = EncResCountMode;
    int digits = 10;
    int64_t lastWritten = 0;
    // An entry that gives no count (0 or below): the field is restored, the
    // owner told.
    std::function<void()> refused;

  private:
    // The count field f gives; false for none (0 or below).
    bool countOf(const TextButton& f, int64_t& count) const;
};

class EncResSetUp : public GuiMainPar {
  public:
    // `axis`: the table of the axis whose encoder is set up (the caller keeps it).
    EncResSetUp(GuiMainPar* parameterWindow, XnrAnswerRouter* net, AxisVarTable* axis,
                plat::Colorref background);
    ~EncResSetUp() override;
    // class, title EncResTitle, style, rectangle; 0 on failure.
    int create(const std::string& className, const std::string& title, uint32_t style,
               const plat::Rect& rect);
    // The multiplier and sign rows, the validity check and the title.
    void onAxisChange(int slave, const std::string& prefix);
    // One recomputation (the axis-type widget was refreshed).
    void recompute();
    void setAdvanced(bool on);
    void setExternalEncoder(bool on);
    // Saves "encressetup.sav" and destroys the window.
    void DestroyWindow();

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    void showTextLine(const std::string& text, uint32_t colour) override;
    // The placement, then the field texts.
    void writeState(plat::RawFile& f) override;
    void readState(plat::RawFile& f) override;

    AxisVarTable* axis() const;
    const std::array<int, 5>& rowPages() const { return rowPages_; }

    RDIOPAR* axisTypeWidget = nullptr;
    RDIOPAR* encoderTypeWidget = nullptr;
    PARENCRES* signRow = nullptr;
    PARENCRES* refRow = nullptr;
    PARENCRES* multiplierRow = nullptr;
    PAR* pitchRow = nullptr;
    PARCNTPERUNIT* countRow = nullptr;
    STRW* typeCaption = nullptr;
    STRW* line1 = nullptr;
    STRW* line2 = nullptr;
    plat::Button* advancedButton = nullptr;
    plat::Button* externalButton = nullptr;
    int valid = 1;
    int forceRecompute = 1;
    int settleTicks = 0;
    int rewritePending = 0;
    int externalEncoder = 0;

  private:
    void buildTypeSelectors(AxisVarTable* t);
    void buildValueRows(AxisVarTable* t);
    EncResInputs readInputs(int axisType) const;
    void showResult(const EncResResult& r, int encoderType);
    void applyRowPages(const std::array<int, 5>& pages, bool force = false);
    void showLines(const std::string& a, const std::string& b, uint32_t colour);
    void resetInputs() { lastInputs_.reset(); }
    bool hasVar(const char* name) const;

    GuiMainPar* registry_;
    std::vector<XNROBJ*> widgets_; // made here and deleted here; the registry only lists them
    std::vector<std::unique_ptr<plat::Button>> ownButtons_;
    std::array<int, 5> rowPages_{{1, 1, 1, 1, -1}};
    std::optional<EncResInputs> lastInputs_;
    double lastScale_ = 0.0;
};
