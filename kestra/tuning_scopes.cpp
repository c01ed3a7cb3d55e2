// The scopes the tuning windows embed, built on the scope subsystem's
// ScopeTool: the commutation window's three-channel scope.
#include <array>
#include <memory>

#include "scope/scope_services.h"
#include "scope/xy_scope.h"
#include "tuning/tuning_services.h"

namespace {

// Wraps the ScopeTool held by value in tool_. Both window() and client() return the address of
// that member, so the pointers they give out die with this object.
class KestraTuningScope : public TuningScope {
  public:
    KestraTuningScope(XnrAnswerRouter* net, plat::Window* parent, int number)
        : tool_(net, parent, ScopeTuningChannels, ScopeTuningBufferSamples, number, ScopeTuningBackground,
                nullptr) {}
    // The body runs before the members are destroyed, so the scope is stopped while tool_ still
    // exists.
    ~KestraTuningScope() override { tool_.stop(1); }
    // Window creation is kept out of the constructor so that a failure can be returned:
    // createWindow giving 0 yields false, and the time scale is then left unset.
    bool make(plat::Window* parent, const plat::Rect& rect) {
        if (tool_.createWindow(ScopeTuningClassName, ScopeTitle, plat::WsChild | plat::WsVisible, rect,
                               parent, ScopeFirstToolId, ScopeToolBitmap) == 0)
            return false;
        tool_.setTimeScale(ScopeMinTimeScaleSec);
        return true;
    }
    plat::Window* window() override { return &tool_; }
    ScopeClient* client() override { return &tool_; }
    // The slave and the prefix are in place before sampling restarts, so the new samples belong to
    // the new axis. toggleRun flips the state, so it is called only when the restart has left the
    // scope idle; on a running scope it would stop it.
    void setAxis(int slave, const std::string& prefix) override {
        tool_.setAxis(slave);
        tool_.setAxisPrefix(prefix, 0);
        tool_.restartSampling();
        if (!tool_.isSampling()) tool_.toggleRun();
    }
    void setChannelCount(int n) override { tool_.setChannelCount(n); }
    // Names beyond ScopeMaxChannels are dropped and channels without a name stay empty: two names
    // fill channels 0 and 1, and the rest are passed as empty strings.
    void showVariables(const std::vector<std::string>& names, double timeScale, int tool) override {
        std::array<std::string, ScopeMaxChannels> channels{};
        for (size_t i = 0; i < names.size() && i < channels.size(); ++i)
            channels[i] = names[i];
        tool_.showVariables(channels, timeScale, static_cast<uint32_t>(tool), {});
    }
    void stop() override { tool_.stop(1); }
    void showControls(bool show) override { tool_.showControls(show); }
    void hideToolButtons(const std::array<int, TuningScopeToolCount>& flags) override {
        // The flag array is handed on unchanged, so both counts must agree; changing one alone
        // stops the build here.
        static_assert(TuningScopeToolCount == ScopeToolButtonCount);
        tool_.hideToolButtons(flags);
    }
    void checkTool(int tool) override {
        // A check tool's command flips it: run only while it is clear.
        if (!tool_.isToolChecked(tool)) tool_.runTool(tool);
    }

  private:
    ScopeTool tool_;
};

// Gives null when the window cannot be made. The unique_ptr then deletes the scope, whose
// destructor still calls stop(1) on a tool without a window.
std::unique_ptr<TuningScope> kestraMakeTuningScope(XnrAnswerRouter* net, plat::Window* parent, int number,
                                                   const plat::Rect& rect) {
    auto scope = std::make_unique<KestraTuningScope>(net, parent, number);
    if (!scope->make(parent, rect)) return nullptr;
    return scope;
}

// An encoder channel's X-Y scope: docked in the encoder window.
class KestraTuningXyScope : public TuningXyScope {
  public:
    KestraTuningXyScope(XnrAnswerRouter* net, plat::Window* parent, int number)
        : scope_(parent, number, net) {}
    ~KestraTuningXyScope() override { scope_.stop(); }
    bool make(plat::Window* parent, const plat::Rect& rect) {
        return scope_.create(XyScopeWindowClass, plat::WsChild | plat::WsVisible, rect, parent) != 0;
    }
    plat::Window* window() override { return &scope_; }
    ScopeClient* client() override { return &scope_; }
    void setNames(const std::string& x, const std::string& y) override {
        scope_.setName(0, x);
        scope_.setName(1, y);
    }
    void setUnits(int units) override { scope_.setUnits(units); }
    int units() const override { return scope_.units(); }
    void selectRange(int entry) override { scope_.selectRange(entry); }
    int rangeEntry() const override { return scope_.rangeEntry(); }
    void restart(int slave) override { scope_.restart(-1.0, slave); }
    void stop() override { scope_.stop(); }
    bool isFloating() const override { return scope_.isFloating(); }
    void toggleFloat() override { scope_.toggleFloat(); }
    void bringToFront() override {
        scope_.show(plat::SwShowNormal);
        scope_.setForeground();
    }
    // Both option calls go to static functions of XYscope and not to scope_, so the value is not
    // tied to this one scope.
    int sharedDisplayOption() const override { return XYscope::sharedDisplayOption(); }
    void setSharedDisplayOption(int option) override { XYscope::setSharedDisplayOption(option); }

  private:
    XYscope scope_;
};

std::unique_ptr<TuningXyScope> kestraMakeTuningXyScope(XnrAnswerRouter* net, plat::Window* parent, int number,
                                                       const plat::Rect& rect) {
    auto scope = std::make_unique<KestraTuningXyScope>(net, parent, number);
    if (!scope->make(parent, rect)) return nullptr;
    return scope;
}

} // namespace

// The factories sit in the unnamed namespace, so other files reach them through the pointers
// stored here. A tuning window can get these scopes only after this call.
void registerKestraTuningScopes() {
    setTuningScopeFactory(&kestraMakeTuningScope);
    setTuningXyScopeFactory(&kestraMakeTuningXyScope);
}

void applyXyDisplayOption(int option) {
    XYscope::setSharedDisplayOption(option);
}
