#pragma once
// The filter blocks' property windows: the block property window with a
// second panel holding a frequency-response graph of the filter as the
// panel's coefficients now stand, a column of coefficient fields that feed
// it, and buttons that read the coefficients from the controller, write them
// to it or take them as the element's initial values. The rational functions
// add their order field and draw the polynomial's powers beside the
// coefficient columns.
//
// The graph belongs to the tuning subsystem and the sample rate to the scope
// subsystem: the program registers how they are had (PropBodeServices).
// Without them the panel has no graph and the rate is 20000 Hz; the fields
// and transfers work all the same.
//
// GUI thread only.
#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "algo/ui/prop_window.h"

class DrCButton;
class STRW;
class XnrInt;

// The graph tells its owner window that its frequency range changed.
constexpr unsigned PropBodeRangeChanged = 2324;
constexpr double PropDefaultSampleRate = 20000.0;
constexpr int PropBodeGraphWidth = 439;
constexpr int PropBodeGraphHeight = 369;
constexpr plat::Colorref PropCoefficientBackground = plat::rgb(210, 255, 200);
constexpr plat::Colorref PropErrorColour = plat::rgb(255, 0, 0);

struct PropBodePoint {
    double frequency = 0;
    double gain = 0;
    double phase = 0;
};

// What the panel needs of a frequency-response graph with two curve slots.
class PropBodeGraph {
  public:
    virtual ~PropBodeGraph() = default;
    virtual plat::Window* window() = 0;
    virtual void setFreqRange(double min, double max) = 0;
    virtual void freqRange(double& min, double& max) const = 0;
    virtual void setCurveCount(int n) = 0;
    virtual void exitFullScreen() = 0;
    virtual void redraw() = 0;
    // Curve slot 0 swept over the graph's range at sample rate fs.
    virtual void showSecondOrder(double k1, double k2, double xi, double naturalFrequency, double fs) = 0;
    // kind 0 low pass {F}, 1 lag {F, k}, 2 lead {F, k}, 3 PI {limit, kp, ki}.
    virtual void showFirstOrder(std::span<const double> coefficients, double fs, int kind) = 0;
    // form 0: in s, 1: in z; order + 1 values in each array.
    virtual void showRational(std::span<const double> numerator, std::span<const double> denominator,
                              int order, double fs, int form) = 0;
    virtual std::vector<PropBodePoint> curve() const = 0;
    // "unstable: pole radius r" while the filter last shown has a pole on or
    // outside the unit circle, else empty.
    virtual std::string stabilityMark() const { return {}; }
};

struct PropBodeServices {
    // A visible child graph of `owner` at `rect` (owner coordinates) that
    // sends PropBodeRangeChanged to its owner; null when it cannot be made.
    std::unique_ptr<PropBodeGraph> (*makeGraph)(plat::Window* owner, plat::Colorref background,
                                                const plat::Rect& rect) = nullptr;
    // The sample rate in Hz of the slave's axis named by the prefix.
    double (*sampleRate)(XnrInt* net, int slave, const std::string& prefix) = nullptr;
};
void setPropBodeServices(const PropBodeServices& services);

// The types whose property window has the Bode panel: the biquad, the
// low passes, lag, lead, PI and the rational functions.
bool isFilterPropType(int type);
// The window of such a block; null for any other type.
std::unique_ptr<PROP> makeFilterPropWindow(BaseSimuWin& editor, VOBJEL& block);

// The marks drawn right of a rational function's coefficient column, one
// text per row: the numerator's rows, then the denominator's, whose last row
// ends with the implied leading term. '*' stands for the raised dot and
// "^n" for a raised power.
std::vector<std::string> propRatMarks(char letter, int numeratorRows, int denominatorRows);

class PROPFILTER : public PROP {
  public:
    PROPFILTER(BaseSimuWin& editor, VOBJEL& block);
    ~PROPFILTER() override;

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    void onMoveSize(int dy, int dx, plat::Dc* dc) override;
    void adaptToMode(int editMode) override;

    void toggleBodePanel();
    // Reads (writes) every shown parameter's panel values as one block of
    // single-precision floats; the first failure ends the loop, its text in
    // the error line when `report` is set. The curve follows in every case.
    // 0 or the failed transfer's result.
    int transferParams(bool write, bool report);
    // "upd init": the initial values take the panel's values; applied when
    // anything differs.
    void takePanelValuesAsInit();
    virtual void recomputeBode();

    bool bodeShown() const { return bodeShown_; }
    PropBodeGraph* graph() const { return graph_.get(); }
    // Panel field i of parameter k, or null.
    TextButton* panelField(int k, int i) const;
    int panelFieldCount() const;
    // True when the coefficient column stands beside the graph (else under it).
    bool fieldsBesideGraph() const { return beside_; }
    std::string errorText() const;
    std::string rateText() const;
    double sampleRate() const { return sampleRate_; }
    DrCButton* bodeButton() const { return bodeButton_; }
    plat::Button* sendButton() const { return sendButton_; }
    plat::Button* updInitButton() const { return updButton_; }
    int panelWidth() const { return panelWidth_; }
    int panelHeight() const { return panelHeight_; }
    // The height of the controls above the panel.
    int baseHeight() const { return baseHeight_; }

  protected:
    void build() override;
    uint32_t frameStyle() const override;
    // Controls a derived window adds below the base's from y (moved on).
    virtual void buildOwnControls(int& /*y*/) {}
    // Enabled state of "upd init".
    void updateInitButton();
    // The error line: the last transfer's failure, then the graph's
    // stability mark.
    void showErrorLine();

    int panelFieldWidth_ = 135;
    std::vector<std::vector<TextButton*>> panelFields_; // per parameter k (empty when hidden)

  private:
    void placeGraph();
    // The steps of build after the common controls; h is their height.
    void buildPanelFields(int h);
    void buildCoefficientFields(int k, int x, int& row);
    void makeGraph(int h);
    void buildPanelButtons(int h);
    void sizeAfterBuild(int cw, int h);
    void sizeWindow(int width, int height);

    bool bodeShown_ = false;
    std::unique_ptr<PropBodeGraph> graph_;
    STRW* errorLabel_ = nullptr;
    std::string transferFailure_;
    STRW* rateLabel_ = nullptr;
    DrCButton* bodeButton_ = nullptr;
    plat::Button* getButton_ = nullptr;
    plat::Button* sendButton_ = nullptr;
    plat::Button* updButton_ = nullptr;
    int panelHeight_ = 0;
    int panelWidth_ = 0;
    int baseHeight_ = 0;
    bool beside_ = false;
    double sampleRate_ = PropDefaultSampleRate;
};

class PROPRATFUNC : public PROPFILTER {
  public:
    PROPRATFUNC(BaseSimuWin& editor, VOBJEL& block);

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    void paint(plat::Dc* dc) override;
    void onMoveSize(int dy, int dx, plat::Dc* dc) override;
    void adaptToMode(int editMode) override;
    // The degree field takes the element's order; a new order rebuilds the window.
    void setCountText(const std::string& text) override;
    void recomputeBode() override;

    TextButton* degreeField() const { return degreeField_; }
    int shownDegree() const { return shownDegree_; }
    // Enter in the degree field: the element takes the order.
    void onDegreeEntered();

  protected:
    void build() override;
    void buildOwnControls(int& y) override;

  private:
    // The top-left corners of the two mark columns (x < 0: none).
    std::array<plat::Point, 2> markOrigins() const;

    TextButton* degreeField_ = nullptr;
    int shownDegree_ = 0;
    std::array<int, 2> markBottom_{};
};
