// The widget-container window: construction, the add operations, pages,
// colours, the shared list and the state file. Messages, keys, focus,
// painting and scrolling are in base_wnd_input.cpp.
#include "toolkit/ui/base_wnd.h"

#include <algorithm>
#include <cstring>

#include "toolkit/settings.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/window_state.h"

namespace {

// The pointer is shared by all windows and never deleted here, so the factory has to outlive every
// window that still adds name fields.
NameFieldFactory* installedFactory = nullptr;

// Turns a position and a size into edges: (10, 20, 100, 30) becomes left 10, top 20, right 110,
// bottom 50.
plat::Rect rectOf(int x, int y, int width, int height) {
    return {x, y, x + width, y + height};
}

} // namespace

// The factory is consulted as each field is made, so it must be set before the fields are added.
// Null brings back the plain fields; fields that already exist are not changed.
void setNameFieldFactory(NameFieldFactory* factory) {
    installedFactory = factory;
}

// ---- MyImage ----

MyImage::MyImage(int bitmapResource, int x_, int y_, int width_, int height_, plat::Dc* shared)
    : sharedDc(shared), x(x_), y(y_), height(height_), width(width_) {
    // A shared device context is borrowed and must outlive the image; no bitmap is loaded then,
    // and the resource number is not used.
    if (sharedDc != nullptr) return;
    bitmap = loadBitmapResource(bitmapResource);
    if (!bitmap.isNull()) ownDc = std::make_unique<plat::Dc>(bitmap);
}

// Copies from the source's top left corner at the image's own size, without scaling. An image with
// no source draws nothing.
void MyImage::draw(plat::Dc* dc) const {
    const plat::Dc* src = source();
    if (dc != nullptr && src != nullptr) dc->bitBlt(x, y, width, height, *src, 0, 0);
}

// Bit 0 of moveMask permits horizontal movement and bit 1 vertical: with mask 1, a move by (5, 3)
// shifts the image by (5, 0). Without a device context the position still changes, but nothing is
// erased or drawn.
void MyImage::move(plat::Dc* dc, int dx, int dy, plat::Colorref backgroundColour, bool redraw) {
    if ((moveMask & 1) == 0) dx = 0;
    if ((moveMask & 2) == 0) dy = 0;
    if (dx == 0 && dy == 0) return;
    // The old rectangle has to be taken before x and y change, because the area to erase is worked
    // out from both positions.
    const plat::Rect before = rect();
    x += dx;
    y += dy;
    if (dc == nullptr) return;
    eraseUncovered(dc, backgroundColour, before, rect());
    if (redraw) draw(dc);
}

// ---- DrCButtonA ----

DrCButtonA::DrCButtonA(plat::Window* owner, int press, int release)
    : pressCommand(press), releaseCommand(release), ownerId(owner != nullptr ? owner->id() : 0) {}

// A quick second press arrives as a double-click message in place of a button-down, so both count
// as a press. The commands are posted, so the button's own handling below runs before the owner's
// message loop takes them up. The ordinary click is left to the base class.
plat::LResult DrCButtonA::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == plat::WmLButtonDown || msg == plat::WmLButtonDblClk)
        plat::postMessage(ownerId, plat::WmCommand, static_cast<plat::WParam>(pressCommand), 0);
    else if (msg == plat::WmLButtonUp)
        plat::postMessage(ownerId, plat::WmCommand, static_cast<plat::WParam>(releaseCommand), 0);
    return plat::Button::windowProc(msg, wParam, lParam);
}

// ---- construction ----

baseWnd::baseWnd(plat::Colorref background)
    : labelBackground(background), background_(background), brush_(plat::solidBrush(background)) {
    // The window keeps its own copy of the shared Arial font, or builds a similar one when there
    // is no shared font yet.
    if (textFontArial* arial = sharedArialFont(); arial != nullptr && arial->systemFont() != nullptr)
        arialFont_ = *arial->systemFont();
    else
        arialFont_ = plat::Font{"Arial", 15, 500, false};
}

baseWnd::~baseWnd() {
    // The window goes first, while every item it may still paint or route to exists.
    closing_ = true;
    destroy();
    freeItems();
    // The fields were handed a plain pointer to this list, so it goes only after freeItems has
    // removed them.
    sharedList_.reset();
}

void baseWnd::DestroyWindow() {
    closing_ = true;
    // The state must be written while the window still exists, because writeState asks it for its
    // placement. The destructor does not save, so a window that is only deleted leaves its state
    // file as it was.
    saveStateFile(stateFileName_);
    destroy();
}

void baseWnd::freeItems() {
    // Child windows first: they may notify the window while they go.
    bitmapButtons_.clear();
    pushButtons_.clear();
    sliders_.clear();
    rects_.clear();
    propPages_.clear();
    lamps_.clear();
    labels_.clear();
    fields_.clear();
    images_.clear();
    spidometers_.clear();
    progBars_.clear();
}

// Empties the window for a new set of items while the window and the shared list stay. Callback
// slots start again from 0, and since control ids are built from them, the old tool tips have to
// go too. Pointers returned by the add operations are invalid afterwards.
void baseWnd::clearObjects() {
    focusedField_ = -1;
    toolTips = plat::ToolTipControl{};
    // Items that still notify the window while they are freed find no callback, as callback()
    // returns null for an index out of range.
    callbacks_.clear();
    arguments_.clear();
    freeItems();
    invalidate(true);
}

// The two vectors grow together, so one index finds both the callback and its argument. That index
// also forms the control's command id or the field's message number, so slots must keep their
// order and are not removed one by one; a control that fails to be created still uses up its
// slots.
int baseWnd::addCallback(BaseWndCallback cb, void* argument) {
    callbacks_.push_back(cb);
    arguments_.push_back(argument);
    return static_cast<int>(callbacks_.size()) - 1;
}

BaseWndCallback baseWnd::callback(int i) const {
    return i >= 0 && i < callbackCount() ? callbacks_[static_cast<size_t>(i)] : nullptr;
}

TextButton* baseWnd::field(int i) const {
    return i >= 0 && i < fieldCount() ? fields_[static_cast<size_t>(i)].get() : nullptr;
}

// ---- buttons and sliders ----

bool baseWnd::createButton(plat::Button& b, int x, int y, int width, int height, const std::string& caption,
                           uint32_t style, int controlId, const std::string& toolTip) {
    plat::CreateParams p;
    p.title = caption;
    p.style = plat::WsChild | plat::WsVisible | BaseWndClipSiblings | style;
    p.rect = rectOf(x, y, width, height);
    p.parent = this;
    p.controlId = controlId;
    // The parent must exist before a child can be created. The caller still owns the button after
    // a failure and gets rid of it; the tool tip is registered only for a button that was made.
    if (!alive() || !b.create(p, plat::Button::Push)) return false;
    if (!toolTip.empty()) toolTips.addTool(controlId, toolTip);
    return true;
}

plat::Button* baseWnd::addButton(int x, int y, int width, int height, const std::string& caption,
                                 BaseWndCallback cb, uint32_t style, const std::string& toolTip,
                                 void* clickArgument, void* pressArgument, void* releaseArgument) {
    // Each button takes three slots in a row: click, press and release. The first button in an
    // empty window gets 0, 1 and 2, with command ids BaseWndCommandBase + 0 to + 2. All three
    // share one callback and differ in the argument; BaseWndNoCallback as an argument leaves that
    // slot empty.
    const int n = addCallback(cb, clickArgument);
    addCallback(pressArgument == BaseWndNoCallback ? nullptr : cb, pressArgument);
    addCallback(releaseArgument == BaseWndNoCallback ? nullptr : cb, releaseArgument);
    PushButton entry;
    // Only the other kind is given the press and release commands. A coloured button occupies the
    // same three slots, so the numbering is the same for both.
    if ((style & BaseWndColouredButtonBits) != 0) {
        auto b = std::make_unique<CButtonColor>(&brush_, plat::Black);
        entry.item = b.get();
        entry.button = std::move(b);
    } else {
        auto b = std::make_unique<DrCButtonA>(this, BaseWndCommandBase + n + 1, BaseWndCommandBase + n + 2);
        // The item pointer has to be taken before the move empties b. It points into the button
        // that the entry owns, so it stays good when the vector grows.
        entry.item = b.get();
        entry.button = std::move(b);
    }
    // The owner-drawn bits choose the kind; the window itself is a plain push button.
    if (!createButton(*entry.button, x, y, width, height, caption, style & ~BaseWndColouredButtonBits,
                      BaseWndCommandBase + n, toolTip))
        return nullptr;
    entry.item->page = currentPage;
    pushButtons_.push_back(std::move(entry));
    // The window owns the button; the pointer is good until clearObjects or the window's end.
    return pushButtons_.back().button.get();
}

// Ownership of the button passes in whatever the result, so after false the button is gone. The
// item must not be null and has to live as long as the button, normally as a part of it, because
// showPage reads its page. One slot is used, for the click.
bool baseWnd::addCustomButtonItem(std::unique_ptr<plat::Button> button, GuiObj* item, int x, int y, int width,
                                  int height, const std::string& caption, BaseWndCallback cb, uint32_t style,
                                  const std::string& toolTip, void* argument) {
    const int n = addCallback(cb, argument);
    if (!button ||
        !createButton(*button, x, y, width, height, caption, style, BaseWndCommandBase + n, toolTip))
        return false;
    item->page = currentPage;
    pushButtons_.push_back(PushButton{std::move(button), item});
    return true;
}

DrCButton* baseWnd::addBitmapButton(int x, int y, int bitmapResource, BaseWndCallback press,
                                    BaseWndCallback release, BaseWndCallback click,
                                    const std::string& toolTip, void* argument, plat::Dc* faceDc,
                                    plat::Dc* greyedDc) {
    // The slot order here is press, release, click, unlike addButton, where click comes first. The
    // click id is therefore n + 2, and the tool tip is registered under that one.
    const int n = addCallback(press, argument);
    addCallback(release, argument);
    addCallback(click, argument);
    if (!alive()) return nullptr;
    auto b = std::make_unique<DrCButton>(this, BaseWndCommandBase + n, bitmapResource, x, y,
                                         BaseWndCommandBase + n + 2, faceDc, greyedDc);
    // The button creates its window in its constructor, so success can only be seen afterwards; a
    // dead one is dropped before it gets a tool tip or enters the list.
    if (!b->alive()) return nullptr;
    if (!toolTip.empty()) toolTips.addTool(BaseWndCommandBase + n + 2, toolTip);
    b->page = currentPage;
    bitmapButtons_.push_back(std::move(b));
    return bitmapButtons_.back().get();
}

// The position is given as four edges, not as a size. Slider ids have their own base but draw
// their numbers from the same slots as the buttons, so slider n uses callback n.
objCSliderCtrl* baseWnd::addSlider(int left, int top, int right, int bottom, uint32_t style,
                                   const std::string& toolTip, BaseWndCallback cb, void* argument, int kind) {
    const int n = addCallback(cb, argument);
    std::unique_ptr<objCSliderCtrl> s =
        kind != 0 ? std::make_unique<myCSliderCtrl>() : std::make_unique<objCSliderCtrl>();
    if (!alive() ||
        !s->create(style | BaseWndClipSiblings, {left, top, right, bottom}, this, BaseWndSliderIdBase + n))
        return nullptr;
    if (!toolTip.empty()) toolTips.addTool(BaseWndSliderIdBase + n, toolTip);
    s->page = currentPage;
    sliders_.push_back(std::move(s));
    return sliders_.back().get();
}

// ---- fields ----

TextButton* baseWnd::makeField(const NameFieldRequest& r, bool nameField) {
    std::unique_ptr<TextButton> f;
    // A name field comes from the factory when there is one. The plain field further down serves
    // number fields, windows without a factory, and a factory that returned no field.
    if (nameField && installedFactory != nullptr) {
        NameField made = installedFactory->makeNameField(r);
        f = std::move(made.field);
        // The first list a factory hands over becomes the window's shared list. Later requests
        // carry that list, so the fields can use it in common.
        if (made.list && !sharedList_) sharedList_ = std::move(made.list);
    }
    if (!f) {
        f = std::make_unique<TextButton>(this, plat::Black, r.enterMessage, r.escapeMessage, r.fieldColour,
                                         r.font);
        f->place(r.rect.left, r.rect.top, r.rect.right, r.rect.bottom, true);
    }
    // The edit colour and the page are set here for both kinds, so a factory need not do it.
    f->editBackground = r.editColour;
    f->page = currentPage;
    fields_.push_back(std::move(f));
    return fields_.back().get();
}

NameFieldRequest baseWnd::fieldRequest(int x, int y, int width, int height, int fieldLength, int slot,
                                       plat::Colorref fieldColour, textFont* font) {
    NameFieldRequest r;
    r.owner = this;
    r.rect = rectOf(x, y, width, height);
    r.fieldLength = fieldLength;
    // A field answers with two messages, Enter at its slot and Escape at the next: slot 4 gives
    // base + 4 and base + 5. Whoever calls this must have reserved both slots in a row.
    r.enterMessage = BaseWndFieldMessageBase + static_cast<unsigned>(slot);
    r.escapeMessage = r.enterMessage + 1;
    r.fieldColour = fieldColour;
    r.editColour = BaseWndEditColor;
    r.font = font;
    return r;
}

TextButton* baseWnd::addField(int x, int y, int width, int height, int fieldLength, BaseWndCallback cb,
                              void* argument, int listRowWidth, XnrInt* controller, int functionListHeight,
                              plat::Colorref fieldColour, textFont* font) {
    const int n = addCallback(cb, argument);
    // The Escape message needs a slot even though it has no callback here; without it the next
    // item would take that number.
    addCallback(nullptr, argument);
    NameFieldRequest r = fieldRequest(x, y, width, height, fieldLength, n, fieldColour, font);
    r.listRowWidth = listRowWidth;
    r.controller = controller;
    r.functionListHeight = functionListHeight;
    r.addAllMessage = static_cast<int>(addAllMessage);
    r.sharedList = sharedList_.get();
    // A row width above 0 is what makes this a name field. With 0 a plain field is made, and the
    // list settings in the request are not used.
    return makeField(r, listRowWidth > 0);
}

TextButton* baseWnd::addNumField(int x, int y, int width, int height, int fieldLength, BaseWndCallback first,
                                 void* argument, BaseWndCallback second, plat::Colorref fieldColour,
                                 textFont* font) {
    // Number fields fill both slots: the first callback belongs to Enter, the second to Escape.
    const int n = addCallback(first, argument);
    addCallback(second, argument);
    return makeField(fieldRequest(x, y, width, height, fieldLength, n, fieldColour, font), false);
}

// ---- drawn items ----

STRW* baseWnd::addText(int x, int y, const char* text, plat::Colorref textColour, uint32_t alignment,
                       plat::Colorref backgroundColour, int capacity, textFont* font) {
    // Null text becomes an empty label, and a null font stands for the shared Arial font.
    labels_.push_back(std::make_unique<STRW>(text != nullptr ? text : "", x, y, textColour, alignment,
                                             backgroundColour, capacity,
                                             font != nullptr ? font : sharedArialFont()));
    labels_.back()->page = currentPage;
    return labels_.back().get();
}

LAMP* baseWnd::addLamp(int x, int y, int size, int colourIndex, const char* label, textFont* font) {
    lamps_.push_back(std::make_unique<LAMP>(x, y, size, colourIndex, label != nullptr ? label : "", this,
                                            font != nullptr ? font : sharedArialFont()));
    lamps_.back()->page = currentPage;
    return lamps_.back().get();
}

ProgBar* baseWnd::addProgBar(int x, int y, int width, int height, int depth, plat::Colorref emptyColour,
                             plat::Colorref barColour, int gridCount) {
    const plat::Rect r = rectOf(x, y, width, height);
    // A positive grid count chooses the divided bar. Both kinds share one list, so the caller gets
    // a plain ProgBar pointer either way.
    if (gridCount > 0)
        progBars_.push_back(
            std::make_unique<ProgBarGrid>(this, r, depth, emptyColour, barColour, gridCount, nullptr));
    else
        progBars_.push_back(std::make_unique<ProgBar>(this, r, depth, emptyColour, barColour));
    return progBars_.back().get();
}

PropPage* baseWnd::addPropPage(int x, int y, int width, int height, int tabWidth, int tabHeight,
                               int tabCount) {
    propPages_.push_back(std::make_unique<PropPage>(this, rectOf(x, y, width, height), tabWidth, tabHeight,
                                                    tabCount, background_));
    // The page points at the window's own font member and does not copy it; freeItems removes the
    // pages before that member goes.
    propPages_.back()->font = &arialFont_;
    propPages_.back()->page = currentPage;
    return propPages_.back().get();
}

SPIDOMETER* baseWnd::addSpidometer(int x, int y, int radius, int rimWidth) {
    spidometers_.push_back(std::make_unique<SPIDOMETER>(this, x, y, radius, rimWidth, true));
    spidometers_.back()->page = currentPage;
    return spidometers_.back().get();
}

STRECT* baseWnd::addRect(int x, int y, int width, int height, int depth) {
    rects_.push_back(std::make_unique<STRECT>(rectOf(x, y, width, height), depth, true));
    rects_.back()->page = currentPage;
    return rects_.back().get();
}

MyImage* baseWnd::addImage(int bitmapResource, int x, int y, int width, int height, plat::Dc* sharedDc) {
    images_.push_back(std::make_unique<MyImage>(bitmapResource, x, y, width, height, sharedDc));
    images_.back()->page = currentPage;
    return images_.back().get();
}

STRECT* baseWnd::addGroupFrame(int x, int y, int width, int height, const char* caption,
                               plat::Colorref captionColour) {
    STRECT* frame = addRect(x, y, width, height, 0);
    // The caption sits on the frame's top edge, 10 to the right of its corner, on the window's
    // background colour. It is a separate label, and only the frame is returned.
    if (caption != nullptr && caption[0] != '\0')
        addText(x + 10, y, caption, captionColour, AlignVCenter, background_,
                static_cast<int>(std::strlen(caption)) + 1);
    return frame;
}

int baseWnd::addToolBar(plat::ToolBar* bar, const int (*buttons)[2], int count, int bitmapResource,
                        const char* title, int idOffset, int imageSize, uint32_t extraStyle) {
    if (bar == nullptr || !alive()) return 0;
    plat::CreateParams p;
    p.style = plat::WsChild | plat::WsVisible | extraStyle;
    // The width comes from the stored client rectangle, which getBorderSize refreshes. With images
    // of 16 the bar is 25 high and its buttons measure 23.
    p.rect = {0, 0, client_.width(), imageSize + 7 + 2};
    p.parent = this;
    p.controlId = BaseWndToolBarIdBase + idOffset;
    if (!bar->create(p)) return 0;
    bar->setText(title != nullptr ? title : "");
    bar->setBorders(0, 0, 1, 1);
    bar->setButtonSize(imageSize + 7);
    bar->setImageSize(imageSize);
    if (plat::Bitmap strip = loadBitmapResource(bitmapResource); !strip.isNull()) bar->setBitmap(strip);
    // The bar gets the address of the member. clearObjects assigns a new control to that same
    // member, so the address stays valid.
    bar->setToolTips(&toolTips);
    int image = 0;
    for (int i = 0; buttons != nullptr && i < count; ++i) {
        const auto style = static_cast<uint8_t>(buttons[i][1]);
        const bool separator = (style & plat::TbStyleSep) != 0;
        // Each pair holds a command id and a style. Separators take no picture, so button,
        // separator, button get images 0, -1 and 1, and the bitmap strip must hold its pictures
        // without gaps for separators.
        bar->addButton(separator ? -1 : image, buttons[i][0], plat::TbStateEnabled, style);
        if (!separator) ++image;
    }
    return 1;
}

// ---- pages, colours, drawing ----

void baseWnd::invalidatePageArea() {
    const plat::Rect area = pageArea.empty() ? clientRect() : pageArea;
    const plat::Rect k = keptArea;
    // The bands only make sense when the kept area lies inside the page area; if it is empty or
    // sticks out, the whole page area is repainted.
    if (k.empty() || k.left < area.left || k.top < area.top || k.right > area.right ||
        k.bottom > area.bottom) {
        invalidateRect(area, true);
        return;
    }
    // The page area less the kept area: the bands above, below, left and right of it.
    const plat::Rect bands[] = {{area.left, area.top, area.right, k.top},
                                {area.left, k.bottom, area.right, area.bottom},
                                {area.left, k.top, k.left, k.bottom},
                                {k.right, k.top, area.right, k.bottom}};
    for (const plat::Rect& b : bands)
        if (!b.empty()) invalidateRect(b, true);
}

// Buttons and sliders are child windows and have to be shown or hidden one by one. The items the
// window draws itself follow with the repaint requested at the end, so currentPage must be set
// before the call.
void baseWnd::showPage() {
    auto showOrHide = [this](plat::Window& w, int32_t page) {
        w.show(onCurrentPage(page) ? plat::SwShow : plat::SwHide);
    };
    for (auto& b : bitmapButtons_)
        showOrHide(*b, b->page);
    for (auto& b : pushButtons_)
        showOrHide(*b.button, b.item->page);
    for (auto& s : sliders_)
        showOrHide(*s, s->page);
    invalidatePageArea();
}

// Changes only the stored colour and the brush. Existing labels and buttons are brought into line
// by applyBackground, which also repaints.
void baseWnd::setBackground(plat::Colorref colour) {
    background_ = colour;
    brush_ = plat::solidBrush(colour);
}

void baseWnd::applyBackground() {
    labelBackground = background_;
    // Each label keeps its text colour, but its background is replaced even if it was added with a
    // different one.
    for (auto& l : labels_)
        l->setColors(l->textColour, background_);
    brush_ = plat::solidBrush(background_);
    for (auto& b : pushButtons_)
        if (auto* c = dynamic_cast<CButtonColor*>(b.button.get())) {
            // The brush has already been replaced at this point, so the button is given the new
            // colour and then repainted.
            c->setColors(&brush_, c->textColour);
            c->invalidate(true);
        }
    invalidate(true);
}

void baseWnd::setControlsFont(const plat::Font* font) {
    // Null stands for a default font. Only the push buttons are changed; bitmap buttons and drawn
    // items keep theirs.
    const plat::Font f = font != nullptr ? *font : plat::Font{};
    for (auto& b : pushButtons_)
        b.button->setFont(f);
}

std::unique_ptr<plat::Dc> baseWnd::beginDraw() {
    auto dc = std::make_unique<plat::Dc>(*this);
    // There is one place for the saved font, so beginDraw and endDraw must come in pairs and not
    // be nested; a second beginDraw would overwrite the font to restore.
    savedFont_ = dc->selectFont(arialFont_);
    dc->setBkMode(plat::BkOpaque);
    return dc;
}

void baseWnd::endDraw(std::unique_ptr<plat::Dc>& dc) {
    if (!dc) return;
    // The old font goes back before the device context is released. The caller's pointer is null
    // afterwards, so a second call does nothing.
    dc->selectFont(savedFont_);
    dc.reset();
}

void baseWnd::getBorderSize(int& width, int& height) {
    const plat::Rect w = windowRect();
    // The stored client rectangle is refreshed on the way, and addToolBar takes its width from it.
    client_ = clientRect();
    width = w.width() - client_.width();
    height = w.height() - client_.height();
}

// ---- fields and the shared list ----

void baseWnd::fieldCommand(ListBox* list, int fieldIndex, int width, int height) {
    TextButton* f = field(fieldIndex);
    if (list == nullptr || f == nullptr) return;
    // The list opens just below the field, or above it when it would reach the bottom of the first
    // screen. For a field from 500 to 520 and a list 100 high, top is 521, or 399 if it has to go
    // above. Screen coordinates serve only for that test; the placement stays in client
    // coordinates.
    int top = f->bottom + 1;
    plat::Point bottom{f->left, top + height};
    const std::vector<plat::Rect> screens = plat::screenRects();
    const int screenBottom = screens.empty() ? 0 : screens.front().bottom;
    if (clientToScreen(bottom) && !screens.empty() && bottom.y >= screenBottom) top = f->top - 1 - height;
    list->setPlacement(f->left, top, width, height, false);
    list->showAtOwner();
}

void baseWnd::takeListSelection(ListBox* list, int fieldIndex) {
    takeListSelectionTo(list, field(fieldIndex));
}

void baseWnd::takeListSelectionTo(ListBox* list, TextButton* f) {
    std::string row;
    // A negative result means there is no current row, and the field then keeps its text.
    if (list == nullptr || f == nullptr || list->getRow(list->getCurrent(), row) < 0) return;
    row.resize(std::min(row.size(), static_cast<size_t>(TextButtonMaxChars)));
    f->setText(row); // also the saved text, shown from its first character
    f->invalidate();
    if (focusAfterList != 0) setFocus();
}

void baseWnd::cancelEdits() {
    // Every field gets an Escape key, as if the user had left each edit without accepting it.
    for (auto& f : fields_)
        f->onKey(CharEscape, false, false);
}

void baseWnd::createDropList() {
    sharedList_.reset();
    auto list = std::make_unique<ListColAddAll>(ListLightBlue, BaseWndListRows, BaseWndListRowWidth, false,
                                                static_cast<int>(addAllMessage));
    if (!list->Create("lbwin", {0, 0, 140, 100}, this, BaseWndListMessage, plat::WsPopup | plat::WsBorder))
        return;
    // The list is stored only once its window exists. Fields already present get the pointer here;
    // addField puts it into the requests of later ones.
    sharedList_ = std::move(list);
    for (auto& f : fields_)
        f->setList(sharedList_.get());
}

// ---- state file ----

void baseWnd::setStateFileName(const std::string& name) {
    // One character less than the capacity is kept, and a longer name is cut without notice. An
    // empty name switches saving and loading off.
    stateFileName_ = name.substr(0, BaseWndStateNameCapacity - 1);
}

void baseWnd::saveStateFile(const std::string& name) {
    if (name.empty()) return;
    plat::RawFile f = openSettingsFileForWrite(name);
    if (!f.valid()) return;
    // A failed write keeps the old file; close() puts a whole one in place.
    writeState(f);
    f.close();
}

void baseWnd::loadStateFile(const std::string& name) {
    if (name.empty()) return;
    plat::RawFile f = openSettingsFileForRead(name);
    if (!f.valid()) return;
    SettingsFaults faults;
    // The collector is a local variable, so the member points to it only while readState runs and
    // is cleared before the function ends. Faults are gathered first and reported together.
    stateFaults_ = &faults;
    readState(f);
    stateFaults_ = nullptr;
    reportSettingsFaults(settingsFilePath(name), faults);
}

void baseWnd::writeState(plat::RawFile& f) {
    WindowStateFile::writePlacement(f, placement());
}

void baseWnd::readState(plat::RawFile& f) {
    applySavedPlacement(f, *this, stateFaults_);
}

bool baseWnd::writeFieldTexts(plat::RawFile& f) {
    for (auto& fld : fields_) {
        // Each text takes a record of fixed size, filled up with 0 and cut so that at least one 0
        // remains. Neither a count nor a name is stored, so reading relies on the same fields in
        // the same order.
        char record[BaseWndFieldTextBytes] = {};
        std::memcpy(record, fld->text.data(), std::min(fld->text.size(), sizeof record - 1));
        if (!f.write(record, sizeof record)) return false;
    }
    return true;
}

void baseWnd::readFieldTexts(plat::RawFile& f, SettingsFaults* faults) {
    // One flag serves all the fields, so several bad records are noted as a single fault.
    bool bad = false;
    for (auto& fld : fields_) {
        uint8_t record[BaseWndFieldTextBytes];
        // A file that ends early stops the loop; the remaining fields keep the text they have, and
        // this alone is not noted as a fault.
        if (!f.readExact(record, sizeof record)) break;
        // A record without a terminator is cut to 119 characters; one with a
        // control character holds nothing anyone typed and leaves the field empty.
        fld->setText(settingsFieldTextCut(record, bad));
        fld->invalidate();
    }
    if (bad) noteSettingsFault(faults != nullptr ? faults : stateFaults_, "field text");
}
