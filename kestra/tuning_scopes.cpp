// The scopes the tuning windows embed, built on the scope subsystem's
// ScopeTool: the commutation window's three-channel scope.
#include <array>
#include <memory>

#include "scope/scope_services.h"
#include "tuning/tuning_services.h"

namespace {

class KestraTuningScope : public TuningScope {
  public:
    KestraTuningScope(XnrAnswerRouter* net, plat::Window* parent)
        : tool_(net, parent, ScopeTuningChannels, ScopeTuningBufferSamples, 0, ScopeTuningBackground, 0) {}
    ~KestraTuningScope() override { tool_.stop(1); }
    bool make(plat::Window* parent, const plat::Rect& rect) {
        if (tool_.createWindow(ScopeTuningClassName, ScopeTitle, plat::WsChild | plat::WsVisible, rect, parent,
                               ScopeFirstToolId, ScopeToolBitmap) == 0)
            return false;
        tool_.setTimeScale(ScopeMinTimeScaleSec);
        return true;
    }
    plat::Window* window() override { return &tool_; }
    ScopeClient* client() override { return &tool_; }
    void setAxis(int slave, const std::string& prefix) override {
        tool_.setAxis(slave);
        tool_.setAxisPrefix(prefix, 0);
        tool_.restartSampling();
        if (!tool_.isSampling()) tool_.toggleRun();
    }
    void setChannelCount(int n) override { tool_.setChannelCount(n); }
    void showVariables(const std::vector<std::string>& names, double timeScale, int tool) override {
        std::array<std::string, ScopeMaxChannels> channels{};
        for (size_t i = 0; i < names.size() && i < channels.size(); ++i)
            channels[i] = names[i];
        tool_.showVariables(channels, timeScale, static_cast<uint32_t>(tool), {});
    }
    void stop() override { tool_.stop(1); }

  private:
    ScopeTool tool_;
};

std::unique_ptr<TuningScope> kestraMakeTuningScope(XnrAnswerRouter* net, plat::Window* parent,
                                                   const plat::Rect& rect) {
    auto scope = std::make_unique<KestraTuningScope>(net, parent);
    if (!scope->make(parent, rect)) return nullptr;
    return scope;
}

} // namespace

void registerKestraTuningScopes() {
    setTuningScopeFactory(&kestraMakeTuningScope);
}
