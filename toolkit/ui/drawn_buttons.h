#pragma once
// The buttons of the drawn toolkit. Unlike the other drawn controls these are
// real child windows:
// - `CButtonColor`, a push button with its own text and background colours,
//   and its twin `CStaticColor` for static text;
// - `DrCButton`, an owner-drawn button showing one of up to five bitmap faces
//   with its own raised or pressed edge and a greyed face it makes itself for
//   the disabled state. It posts its command to the owner when the left
//   button goes down and the command + 1 when it comes up, so the owner can
//   act on press and release (a double click counts as another press). Like
//   any push button it also sends its parent the click notice, command
//   (control id, BnClicked), when the button is released over itself.
//
// GUI thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/gui/controls.h"
#include "platform/gui/dc.h"
#include "platform/gui/window.h"
#include "toolkit/ui/drawn_items.h"
#include "toolkit/ui/window_state.h"

// The background colour of a coloured button whose brush cannot be read.
constexpr plat::Colorref UnreadableBrushColor = 255;

// A push button with its own colours. The owner creates the window with
// plat::Button::create(params, plat::Button::Push) after construction.
class CButtonColor : public plat::Button, public GuiObj {
  public:
    // `brush` paints the background and is not owned (null: unreadable).
    CButtonColor(const plat::Brush* brush, plat::Colorref textColour);

    // Stores the text colour, the brush and the brush's colour; a live button
    // is redrawn with them.
    void setColors(const plat::Brush* brush, plat::Colorref textColour);
    // The control-colour answer: sets the context's text and background
    // colours and returns the brush that paints the control's background.
    // The window layer asks it before each paint and shows the answer.
    const plat::Brush* onCtlColor(plat::Dc* dc, int kind) override;

    plat::Colorref backgroundColour = UnreadableBrushColor;
    plat::Colorref textColour = 0;
    const plat::Brush* brush = nullptr; // not owned
};

// Static text with its own colours; a child window that paints its text
// (left-aligned, vertically centred, one line) on the brush's colour. The
// text is a caption: "&" marks its mnemonic, "&&" shows one "&".
class CStaticColor : public plat::Window, public GuiObj {
  public:
    CStaticColor(const plat::Brush* brush, plat::Colorref textColour);
    ~CStaticColor() override { destroy(); }

    // Creates the child window; the title is the text.
    bool create(const plat::CreateParams& params);
    void setColors(const plat::Brush* brush, plat::Colorref textColour);
    const plat::Brush* onCtlColor(plat::Dc* dc, int kind);
    void setText(const std::string& text) override;
    std::string text() const override { return text_; }
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    plat::Colorref backgroundColour = UnreadableBrushColor;
    plat::Colorref textColour = 0;
    const plat::Brush* brush = nullptr; // not owned

  private:
    void paint();
    std::string text_;
};

// The drawing record of an owner-drawn button.
constexpr uint32_t OdsSelected = 0x1;
struct DrawItemRecord {
    plat::Dc* dc = nullptr;
    plat::Rect item;    // the button's client rectangle
    uint32_t state = 0; // OdsSelected while the button is held down
};

// The window style of a bitmap button: child, visible, clip siblings, owner-drawn.
constexpr uint32_t DrCButtonStyle = 0x5400000B;
constexpr int DrCButtonFaces = 5;
constexpr int DrCButtonEmptySize = 16;
constexpr plat::Colorref DrCButtonGrey = 0x808080;
constexpr plat::Colorref DrCButtonWhite = 0xFFFFFF;
constexpr plat::Colorref DrCButtonLightEdge = 0xFAFAFA;

class DrCButton : public plat::Window, public GuiObj {
  public:
    // Creates the child button at (x, y) on `owner` with the control id.
    // With `faceDc`, face 0 and the greyed face are the caller's contexts (not
    // owned) and the size is faceDc's bitmap plus 2 each way; otherwise the
    // face comes from resource `bitmapResource` (loadBitmapResource; 0 or a
    // missing one: a 16 x 16 button without faces). Disabled
    // (plat::Window::enable), it shows the greyed face.
    DrCButton(plat::Window* owner, int command, int bitmapResource, int x, int y, int controlId,
              plat::Dc* faceDc = nullptr, plat::Dc* greyedDc = nullptr);
    ~DrCButton() override;

    // Loads face 0 from the resources, sizes the button to it and makes the
    // greyed face.
    void loadFace(int bitmapResource);
    // Face i (1..4): the caller's context `dc` (not owned), else the resource
    // bitmap. Other numbers are ignored.
    void setFaceBitmap(int i, int bitmapResource, plat::Dc* dc = nullptr);
    // Makes face i (0..4) current; an enabled button shows it at once.
    void showFace(int i);
    // Holds the pressed look while `active` is set (toggle buttons).
    void setState(int active);
    void drawItem(const DrawItemRecord& record);
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    int command() const { return command_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int active() const { return active_; }
    int currentFace() const { return currentFace_; }
    // The context of face i (null when missing) and of the greyed face.
    plat::Dc* faceDc(int i) const;
    plat::Dc* greyedDc() const { return greyedDc_; }

  private:
    void resize(int w, int h);
    void makeGreyedFace();
    void drawFace(plat::Dc* dc, bool pressed);
    plat::LResult buttonDefProc(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    // Sends the parent the click notice: command (control id, BnClicked).
    void notifyClick();
    void paint();

    plat::Window* owner_ = nullptr;
    int command_ = 0;
    int width_ = DrCButtonEmptySize;
    int height_ = DrCButtonEmptySize;
    std::array<plat::Dc*, DrCButtonFaces> faceDcs_{};
    std::array<std::unique_ptr<plat::Dc>, DrCButtonFaces> ownedFaceDcs_;
    plat::Dc* greyedDc_ = nullptr;
    std::unique_ptr<plat::Dc> ownedGreyedDc_;
    int currentFace_ = 0;
    plat::Colorref topLeftEdge_ = 0;
    plat::Colorref bottomRightEdge_ = 0;
    int imageOffset_ = 1;
    int active_ = 0;
    bool held_ = false; // the left button went down on the button and is still down
};
