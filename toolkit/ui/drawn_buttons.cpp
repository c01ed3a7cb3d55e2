// Coloured push buttons, coloured static text and the bitmap buttons.
//
// A bitmap button keeps its faces in memory contexts and blits the current one
// (or, disabled, the greyed one) one or two pixels in from its top-left corner,
// then draws a one-pixel edge around it; the two-pixel offset and the swapped
// edge colours make the pressed look.
#include "toolkit/ui/drawn_buttons.h"

#include <mutex>

#include "toolkit/ui/drawing.h"

namespace {

// The bitmap buttons' class: buttons report double clicks.
constexpr uint32_t ClassDblClks = 0x8;
constexpr const char* DrCButtonClass = "DrCButton";

void registerButtonClass() {
    std::lock_guard lock(windowClassLock());
    if (plat::findWindowClass(DrCButtonClass)) return;
    plat::WindowClass wc;
    wc.name = DrCButtonClass;
    wc.style = ClassDblClks;
    wc.hasBackground = true;
    wc.background = plat::solidBrush(plat::sysColor(plat::ColorBtnFace));
    plat::registerWindowClass(wc);
}

} // namespace

// ---- CButtonColor ----

CButtonColor::CButtonColor(const plat::Brush* brush_, plat::Colorref textColour_) {
    page = -100;
    moveMask = 3;
    setColors(brush_, textColour_);
}

void CButtonColor::setColors(const plat::Brush* brush_, plat::Colorref textColour_) {
    textColour = textColour_;
    brush = brush_;
    backgroundColour = brush_ != nullptr ? brush_->color : UnreadableBrushColor;
    if (alive()) invalidate(true);
}

const plat::Brush* CButtonColor::onCtlColor(plat::Dc* dc, int) {
    if (dc != nullptr) {
        dc->setTextColor(textColour);
        dc->setBkColor(backgroundColour);
    }
    return brush;
}

// ---- CStaticColor ----

CStaticColor::CStaticColor(const plat::Brush* brush_, plat::Colorref textColour_) {
    page = -100;
    moveMask = 3;
    setColors(brush_, textColour_);
}

bool CStaticColor::create(const plat::CreateParams& params) {
    text_ = params.title;
    return plat::Window::create(params);
}

void CStaticColor::setColors(const plat::Brush* brush_, plat::Colorref textColour_) {
    textColour = textColour_;
    brush = brush_;
    backgroundColour = brush_ != nullptr ? brush_->color : UnreadableBrushColor;
}

const plat::Brush* CStaticColor::onCtlColor(plat::Dc* dc, int) {
    if (dc != nullptr) {
        dc->setTextColor(textColour);
        dc->setBkColor(backgroundColour);
    }
    return brush;
}

void CStaticColor::setText(const std::string& value) {
    text_ = value;
    plat::Window::setText(value);
    if (alive()) invalidate(true);
}

plat::LResult CStaticColor::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == plat::WmEraseBkgnd) return 1; // the paint covers everything
    if (msg != plat::WmPaint) return plat::Window::windowProc(msg, wParam, lParam);
    paint();
    return 0;
}

void CStaticColor::paint() {
    plat::PaintDc dc(*this);
    const plat::Brush* b = onCtlColor(&dc, 0);
    const plat::Rect r = clientRect();
    dc.fillRect(r, b != nullptr ? *b : plat::solidBrush(backgroundColour));
    dc.setBkMode(plat::BkTransparent);
    dc.drawText(text_, r, plat::DtLeft | plat::DtVCenter | plat::DtSingleLine | plat::DtMnemonic);
}

// ---- DrCButton ----

DrCButton::DrCButton(plat::Window* owner, int command, int bitmapResource, int x, int y, int controlId,
                     plat::Dc* faceDc, plat::Dc* greyedDc)
    : owner_(owner), command_(command) {
    page = -100;
    moveMask = 3;
    registerButtonClass();
    plat::CreateParams p;
    p.className = DrCButtonClass;
    p.style = DrCButtonStyle;
    p.rect = {x, y, x + DrCButtonEmptySize, y + DrCButtonEmptySize};
    p.parent = owner;
    p.controlId = controlId;
    create(p);
    if (faceDc != nullptr) {
        faceDcs_[0] = faceDc;
        greyedDc_ = greyedDc;
        resize(faceDc->bitmap().width() + 2, faceDc->bitmap().height() + 2);
    } else {
        loadFace(bitmapResource);
    }
    currentFace_ = 0;
    active_ = 0;
}

DrCButton::~DrCButton() {
    // The owned contexts release their bitmaps with them; the window goes
    // before them so no paint reaches a half-destroyed button.
    destroy();
}

void DrCButton::resize(int w, int h) {
    width_ = w;
    height_ = h;
    if (!alive()) return;
    const plat::Rect r = rectInParent();
    moveWindow({r.left, r.top, r.left + w, r.top + h}, false);
}

void DrCButton::loadFace(int bitmapResource) {
    if (bitmapResource == 0) {
        resize(DrCButtonEmptySize, DrCButtonEmptySize);
        return;
    }
    const plat::Bitmap face = loadBitmapResource(bitmapResource);
    ownedFaceDcs_[0].reset();
    faceDcs_[0] = nullptr;
    if (face.isNull()) {
        // A missing resource leaves a plain button, as without one.
        resize(DrCButtonEmptySize, DrCButtonEmptySize);
        return;
    }
    resize(face.width() + 2, face.height() + 2);
    ownedFaceDcs_[0] = std::make_unique<plat::Dc>(face);
    faceDcs_[0] = ownedFaceDcs_[0].get();
    ownedGreyedDc_ = std::make_unique<plat::Dc>(plat::Bitmap(width_, height_));
    greyedDc_ = ownedGreyedDc_.get();
    makeGreyedFace();
}

// The shape turns grey with a white highlight right of and below it: each run
// of one colour other than the background becomes grey and the pixel that
// ends it white; a background pixel under a shape pixel becomes white too.
void DrCButton::makeGreyedFace() {
    const plat::Bitmap& src = faceDcs_[0]->bitmap();
    plat::Bitmap dst = greyedDc_->bitmap();
    const int w = src.width(), h = src.height();
    const plat::Colorref bg = src.pixel(1, 1);
    for (int y = 0; y < h; ++y) {
        bool run = false;
        plat::Colorref runColour = 0;
        for (int x = 0; x < w; ++x) {
            const plat::Colorref c = src.pixel(x, y);
            if (!run) {
                if (c == bg) {
                    dst.setPixel(x, y, c);
                } else {
                    run = true;
                    runColour = c;
                    dst.setPixel(x, y, DrCButtonGrey);
                }
            } else if (c == runColour) {
                dst.setPixel(x, y, DrCButtonGrey);
            } else {
                dst.setPixel(x, y, DrCButtonWhite);
                run = false;
            }
        }
    }
    for (int x = 0; x < w; ++x)
        for (int y = 1; y < h; ++y)
            if (src.pixel(x, y) == bg && src.pixel(x, y - 1) != bg) dst.setPixel(x, y, DrCButtonWhite);
}

void DrCButton::setFaceBitmap(int i, int bitmapResource, plat::Dc* dc) {
    if (i < 1 || i > 4) return;
    if (dc != nullptr) {
        ownedFaceDcs_[i].reset();
        faceDcs_[i] = dc;
        return;
    }
    if (bitmapResource == 0) return;
    const plat::Bitmap face = loadBitmapResource(bitmapResource);
    if (face.isNull()) return;
    ownedFaceDcs_[i] = std::make_unique<plat::Dc>(face);
    faceDcs_[i] = ownedFaceDcs_[i].get();
}

plat::Dc* DrCButton::faceDc(int i) const {
    return i >= 0 && i < DrCButtonFaces ? faceDcs_[i] : nullptr;
}

void DrCButton::showFace(int i) {
    if (i < 0 || i >= DrCButtonFaces || faceDcs_[i] == nullptr || i == currentFace_) return;
    currentFace_ = i;
    if (!isEnabled()) return;
    plat::Dc dc(*this);
    drawFace(&dc, active_ != 0 || held_);
}

void DrCButton::setState(int active) {
    active_ = active;
    if (alive()) invalidate(true);
}

void DrCButton::drawFace(plat::Dc* dc, bool pressed) {
    if (pressed) {
        topLeftEdge_ = 0;
        bottomRightEdge_ = DrCButtonLightEdge;
        imageOffset_ = 2;
    } else {
        topLeftEdge_ = DrCButtonLightEdge;
        bottomRightEdge_ = 0;
        imageOffset_ = 1;
    }
    const plat::Dc* face = isEnabled() ? faceDcs_[currentFace_] : greyedDc_;
    if (face != nullptr)
        dc->bitBlt(imageOffset_, imageOffset_, width_, height_, *face, 0, 0, plat::RopSrcCopy);
    plat::Pen old = selectPen(dc, topLeftEdge_, plat::PsSolid, 1);
    dc->moveTo(0, height_ - 1);
    dc->lineTo(0, 0);
    dc->lineTo(width_ - 1, 0);
    selectPen(dc, bottomRightEdge_, plat::PsSolid, 1);
    dc->lineTo(width_ - 1, height_ - 1);
    dc->lineTo(-1, height_ - 1);
    dc->selectPen(old);
}

void DrCButton::drawItem(const DrawItemRecord& record) {
    if (record.dc == nullptr) return;
    drawFace(record.dc, (record.state & OdsSelected) != 0 || active_ != 0);
}

void DrCButton::paint() {
    plat::PaintDc dc(*this);
    drawItem({&dc, clientRect(), held_ ? OdsSelected : 0u});
}

plat::LResult DrCButton::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    const plat::WindowId to = owner_ != nullptr ? owner_->id() : 0;
    switch (msg) {
    case plat::WmLButtonDown:
        plat::postMessage(to, plat::WmCommand, static_cast<plat::WParam>(command_), 0);
        return buttonDefProc(msg, wParam, lParam);
    case plat::WmLButtonUp:
        plat::postMessage(to, plat::WmCommand, static_cast<plat::WParam>(command_ + 1), 0);
        return buttonDefProc(msg, wParam, lParam);
    case plat::WmLButtonDblClk:
        plat::postMessage(to, plat::WmCommand, static_cast<plat::WParam>(command_), 0);
        return buttonDefProc(plat::WmLButtonDown, wParam, lParam);
    default:
        return buttonDefProc(msg, wParam, lParam);
    }
}

void DrCButton::notifyClick() {
    if (plat::Window* p = parent())
        p->sendMessage(plat::WmCommand, plat::makeWParam(controlId(), plat::BnClicked),
                       static_cast<plat::LParam>(id()));
}

// What the framework's push button does with the messages: it shows itself
// pressed while the left button is held on it and draws itself on paint.
plat::LResult DrCButton::buttonDefProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmLButtonDown:
        held_ = true;
        setCapture();
        invalidate(false);
        return 0;
    case plat::WmLButtonUp:
        if (held_) {
            held_ = false;
            if (capture() == this) releaseCapture();
            invalidate(false);
            const int x = plat::xOfLParam(lParam), y = plat::yOfLParam(lParam);
            // Released over the button: a click, which the parent hears of by
            // the control id as from any push button. Last: the parent may
            // delete the button meanwhile.
            if (x >= 0 && y >= 0 && x < width() && y < height()) notifyClick();
        }
        return 0;
    case plat::WmEnable:
        // Redrawn with the matching face; a disabled button is not held.
        if (wParam == 0 && held_) {
            held_ = false;
            if (capture() == this) releaseCapture();
        }
        invalidate(true);
        return 0;
    case plat::WmCaptureChanged:
        if (held_) {
            held_ = false;
            invalidate(false);
        }
        return 0;
    case plat::WmPaint:
        paint();
        return 0;
    default:
        return plat::Window::windowProc(msg, wParam, lParam);
    }
}
