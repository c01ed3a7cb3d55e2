#pragma once
// The filter configuration window: one or two second-order sections of an
// axis filter (frequency, damping and two numerator coefficients each) with
// their frequency response drawn while the user edits. The parameter page
// that opens it does all talking with the controller: it pushes the
// controller's values (setParam), reads the edited ones (getParam) and
// writes them when the window asks (FilterSendMessage).
//
// Parameter states: -1 disabled, 1 follows the controller, 2 edited by the
// user (pushes leave it alone until "Update from Cont").
//
// GUI thread only.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "mainwin/help_topic.h"
#include "mainwin/ui/help_view.h"
#include "toolkit/ui/base_wnd.h"
#include "tuning/core/bode_curve.h"
#include "tuning/ui/graph_bode.h"

// Requests posted to the owner (wParam: the filter id).
constexpr unsigned FilterCloseMessage = 20000;
constexpr unsigned FilterSendMessage = 20001;
constexpr unsigned FilterHelpMessage = 2899; // wParam 0
constexpr int FilterStateDisabled = -1;
constexpr int FilterStateFollows = 1;
constexpr int FilterStateEdited = 2;
constexpr plat::Colorref FilterEditColour = plat::rgb(0, 0, 50);
constexpr plat::Colorref FilterDefaultTextColour = plat::rgb(80, 80, 80);
constexpr int FilterClientWidth = 560;
constexpr int FilterClientHeight = 620;

// Control ids of the window's own radio and check buttons.
enum : int {
    FilterIdMode = 22000, // + view mode
    FilterIdPoints = 22010,
    FilterIdHertz = 22011,
    FilterIdRadian = 22012,
    FilterIdFullScreen = 22013,
};

class FilterWnd : public baseWnd, public HelpTargetWindow {
  public:
    FilterWnd(plat::Window* owner, int filterId, int paramCount, double sampleRate,
              plat::Colorref background);
    ~FilterWnd() override;

    // A captioned window with the owner's class and title; the client area
    // becomes 560 x 620. False on failure.
    bool make(const plat::CreateParams& params);
    // F1 opens the biquad filter's topic, as "Help..." does.
    HelpTarget helpTarget() const override { return {HelpMainPage, HelpTopicBiquad}; }

    void enableParam(int k, bool on);
    void resetParamStates(bool resetColours);
    // The committed value of parameter k: the full-precision number it was
    // pushed or computed as while its committed text is the one shown for
    // it, else the text read as a decimal number.
    double getParam(int k) const;
    // `value`: the number `text` shows (rounded), kept for getParam.
    void setParam(int k, const std::string& text, plat::Colorref colour,
                  std::optional<double> value = std::nullopt);
    virtual void updateResponse();

    // The buttons' actions.
    void updateFromController();
    void sendToController();
    void setDefaults(bool disable);
    void setUnit(int unit);
    // Enter and Escape in parameter field k.
    void paramEntered(int k);
    void paramEscaped(int k);
    // Enter in a range field (low or high) and in the step field.
    void rangeEntered();
    void stepEntered();

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    plat::Window* owner;
    int filterId;
    int paramCount;
    double sampleRate;
    bool changed = false;
    bool edited = false;
    double low = 1.0, high = 1000.0;
    std::vector<std::string> texts;
    std::vector<int> states;
    int unit = 0;
    int mode = 1;
    std::vector<BodeCurve> curve;
    GraphBode pane;
    int responseUpdates = 0; // how often the response was computed and drawn

    TextButton* lowField = nullptr;
    TextButton* stepField = nullptr;
    TextButton* highField = nullptr;
    STRW* unitLabel = nullptr;
    std::vector<TextButton*> paramFields;
    std::vector<STRW*> marks;
    // Beside the coefficients' title: red "unstable: pole radius r" while a
    // section's poles lie on or outside the unit circle, else empty.
    STRW* stabilityMark = nullptr;
    plat::Button* updateButton = nullptr;
    plat::Button* sendButton = nullptr;
    plat::Button* defaultButton = nullptr;
    plat::Button* disableButton = nullptr;
    plat::Button* helpButton = nullptr;
    std::array<plat::Button*, 7> modeButtons{};
    plat::Button* pointsBox = nullptr;
    plat::Button* hertzButton = nullptr;
    plat::Button* radianButton = nullptr;

  private:
    void build();
    void buildRangeFields();
    void buildGraphButtons();
    void buildControllerButtons();
    void buildParamFields();
    void updateControllerButtons();
    void updateStabilityMark();
    void commitParam(int k, const std::string& text, std::optional<double> value);
    // The number behind texts[k] while it is the text shown for it.
    std::optional<double> shownValue(int k) const;
    TextButton* paramField(int k) const;
    plat::Button* addOwnButton(plat::Window* parent, int x, int y, int w, int h, const char* caption, int id,
                               plat::Button::Kind kind, const char* tip);
    struct ShownValue {
        std::string text;
        double value = 0;
    };
    // Per parameter: a pushed or computed value shown rounded, which is
    // what goes back to the controller while the user does not change it.
    std::vector<std::optional<ShownValue>> shownValues_;
    std::vector<std::unique_ptr<plat::Button>> ownButtons_;
    std::unique_ptr<plat::Window> unitGroup_;
};
