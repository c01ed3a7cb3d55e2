#pragma once
// The encoder test window: the axis's encoder and position parameters, and a
// panel per encoder channel (A: the axis's encoder, B: its second one) with
// its parameters, error lamps, "Clr" (clear the encoder errors), "Tune" (the
// controller's sin/cos offset and gain tuning) and an X-Y scope of the
// cosine against the sine signal, in ADC units or volts. Channel B shows only
// when the axis has one. A scope taken out of the window leaves a framed
// rectangle in its place; a click on it brings the scope forward.
//
// GUI thread only.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mainwin/axis_var_table.h"
#include "mainwin/ui/gui_main_par.h"
#include "tuning/tuning_services.h"

class CHECKPAR;
class PAR;
class PARLAMP;
class STATELAMP;
class XNROBJ;

constexpr int EncPanelWidth = 290;
constexpr int EncPanelLeft = 250;
constexpr int EncClientHeight = 576; // a channel panel's last rows, radio buttons and frame
constexpr plat::Colorref EncBackground = 0xC8D0D4;

// A drawn, hit-testable rectangle that posts its message when clicked.
class BaseElement {
  public:
    BaseElement(plat::Window* window, const plat::Rect& rect);
    virtual ~BaseElement() = default;
    virtual bool hitTest(int x, int y) const;
    virtual void draw(plat::Dc& /*dc*/) {}
    // Posts the message with wParam param, lParam (y << 16) + x; 1 (handled).
    virtual int click(int x, int y);
    void invalidate();
    // The hit test; a change of the hover state redraws at once.
    bool updateHover(int x, int y);

    plat::Rect rect;
    plat::Point centre;
    int hover = 0;
    plat::Window* window;
    int visible = 1;
    unsigned message = 0;
    unsigned param = 0;
};

class ERect : public BaseElement {
  public:
    ERect(plat::Window* window, const plat::Rect& rect, plat::Colorref background, plat::Colorref frame,
          const std::string& text, plat::Colorref textColour);
    void draw(plat::Dc& dc) override;

    plat::Colorref background, frame, textColour;
    std::string text;
};

class ENCWIN : public GuiMainPar {
  public:
    // `axis`: the main window's axis table (the caller keeps it);
    // focusAxisList: the main window's "put the pointer on the axis list".
    ENCWIN(plat::Window* owner, XnrAnswerRouter* net, AxisVarTable* axis,
           std::function<void(plat::Window*)> focusAxisList = {},
           std::function<void()> openEncoderResolution = {});
    ~ENCWIN() override;
    // An overlapped window of class "encCl", empty title, EncCreateRect.
    bool create(const plat::CreateParams& params);
    void onAxisChange(int slave, const std::string& prefix);
    void bindChannelScopes();
    void stopScopes();
    // The scope's range entry of its units into encoderScopeRanges; channel
    // A's scope also gives the shared display setting.
    void storeChannelModes(int channel);
    // Channel c's ADC (0) or Volts (1) button was clicked.
    void selectUnits(int channel, int units, bool fromButton);
    void clearErrors(int channel);
    void tune(int channel);
    // Pauses polling, stores the modes, docks and unregisters the scopes,
    // resumes, destroys the window.
    void DestroyWindow();

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    void paint(plat::Dc* dc) override;
    void showTextLine(const std::string& text, uint32_t colour) override;

    AxisVarTable* axis() const;
    TuningXyScope* scope(int c) const { return scopes_[static_cast<size_t>(c)].get(); }
    ERect* element(int c) const { return elements_[static_cast<size_t>(c)].get(); }
    int hoverElement = -1;
    bool channelBShown = true;

    std::array<STRW*, 2> titles{};
    std::array<plat::Button*, 2> adcButtons{}, voltsButtons{}, clrButtons{}, tuneButtons{};
    std::array<PAR*, 2> cosRows{}, sinRows{};
    std::array<STATELAMP*, 2> indLamps{};

  protected:
    // The network object's hold and its X-Y scope slots (overridable to watch the order).
    virtual int holdNetwork();
    virtual void releaseNetwork();
    virtual void registerScope(int channel, ScopeClient* client);

  private:
    void buildMainPanel();
    void buildChannel(int c);
    void applyUnits(int c, int units);
    bool channelHas(int c, const char* name) const;
    int writeZero(AxisVarTable& t, const char* name);

    plat::Window* owner_;
    std::function<void(plat::Window*)> focusAxisList_;
    std::function<void()> openEncoderResolution_;
    GuiMainPar* registry_;
    std::array<std::unique_ptr<AxisVarTable>, 2> tables_;
    std::array<std::unique_ptr<TuningXyScope>, 2> scopes_;
    std::array<std::unique_ptr<ERect>, 2> elements_;
    std::array<std::vector<XNROBJ*>, 2> channelWidgets_; // views into widgets_
    std::vector<XNROBJ*> widgets_; // made here and deleted here; the registry only lists them
    std::vector<std::unique_ptr<plat::Button>> ownButtons_;
    std::array<plat::Rect, 2> scopeRects_{};
    bool destroying_ = false;
};
