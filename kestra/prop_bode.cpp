// The filter property windows' graph: a child BodeView with two curve slots
// whose first slot the window fills with the filter's response.
#include "kestra/prop_bode.h"

#include <memory>
#include <span>
#include <vector>

#include "algo/core/vobjel.h"
#include "algo/ui/prop_filter.h"
#include "comm/xnr_int.h"
#include "scope/scope_services.h"
#include "tuning/core/filter_poles.h"
#include "tuning/ui/bode_view.h"

namespace {

// The view's notification reaches listeners untranslated, so the build stops if the two constants
// drift apart.
static_assert(PropBodeRangeChanged == BodeFreqRangeChanged);

class KestraPropBode : public PropBodeGraph {
  public:
    // Only sets up the view with its two curve slots; the child window exists once make() has
    // succeeded.
    KestraPropBode(plat::Window* owner, plat::Colorref background) : view_(owner, background, nullptr, 2) {}
    bool make(plat::Window* owner, const plat::Rect& rect) {
        plat::CreateParams p;
        p.className = PropertyWindowClass;
        p.title = "Bode View";
        p.style = plat::WsChild | plat::WsVisible;
        p.rect = rect;
        p.parent = owner;
        return view_.make(p);
    }
    plat::Window* window() override { return &view_; }
    void setFreqRange(double min, double max) override { view_.setFreqRange(min, max); }
    void freqRange(double& min, double& max) const override {
        min = view_.fmin;
        max = view_.fmax;
    }
    void setCurveCount(int n) override { view_.setCurveCount(n); }
    void exitFullScreen() override { view_.exitFullScreen(); }
    void redraw() override { view_.redraw(); }
    // Like the other show functions, computes slot 0 over the range and step the view holds at the
    // call, so a new range must be set first. The stability text is replaced in the same call and
    // thus describes the filter last shown.
    void showSecondOrder(double k1, double k2, double xi, double naturalFrequency, double fs) override {
        view_.curves[0].fromSecondOrderFilter(view_.fmin, view_.fmax, view_.step, k1, k2, xi,
                                              naturalFrequency, fs);
        // The gains k1 and k2 are left out because they scale the response but do not move the
        // poles.
        stability_ = poleCheckText(secondOrderPoles(xi, naturalFrequency, fs));
    }
    void showFirstOrder(std::span<const double> coefficients, double fs, int kind) override {
        view_.curves[0].fromFirstOrderFilter(view_.fmin, view_.fmax, view_.step, coefficients, fs, kind);
        stability_ = poleCheckText(firstOrderPoles(coefficients, fs, kind));
    }
    void showRational(std::span<const double> numerator, std::span<const double> denominator, int order,
                      double fs, int form) override {
        view_.curves[0].fromRationalFunction(view_.fmin, view_.fmax, view_.step, numerator, denominator,
                                             order, fs, form);
        // Poles come from the denominator alone, so the numerator plays no part in the stability
        // text.
        stability_ = poleCheckText(rationalPoles(denominator, order, fs, form));
    }
    // Returns a copy of slot 0, which the caller may keep while later show calls replace the
    // curve; without points it is empty.
    std::vector<PropBodePoint> curve() const override {
        std::vector<PropBodePoint> out;
        for (const ONEFREQ& p : view_.curves[0].points)
            out.push_back({p.frequency, p.gain, p.phase});
        return out;
    }
    std::string stabilityMark() const override { return stability_; }

  private:
    BodeView view_;
    std::string stability_;
};

std::unique_ptr<PropBodeGraph> kestraMakePropBode(plat::Window* owner, plat::Colorref background,
                                                  const plat::Rect& rect) {
    auto graph = std::make_unique<KestraPropBode>(owner, background);
    // On failure the unique_ptr destroys the unfinished graph and the caller gets null, which it
    // must test for.
    if (!graph->make(owner, rect)) return nullptr;
    return graph;
}

double kestraPropSampleRate(XnrInt* net, int slave, const std::string& prefix) {
    // An empty prefix is passed as null, meaning none; otherwise the pointer is valid only as long
    // as the caller's string.
    return getSlaveSampleRate(slave, net, prefix.empty() ? nullptr : prefix.c_str());
}

} // namespace

void registerKestraPropBode() {
    PropBodeServices s;
    s.makeGraph = &kestraMakePropBode;
    s.sampleRate = &kestraPropSampleRate;
    setPropBodeServices(s);
}
