/*
 * Runs the toolkit's dialogs: modeless ones built on BaseDLG and the modal DlgModal. BaseDLG draws
 * its labels, fields and items itself, so it also does for them what child windows would do alone:
 * it passes clicks and keys to the fields and tracks the focused one by index, with -1 for none.
 * Its windowProc tries painting and closing first, then keys and focus, then the mouse, then the
 * default handling. Closing a modeless dialog only posts a request to the owner, whereas DoModal
 * creates, runs and destroys its window within one call.
 */
#include "toolkit/ui/drawn_dialog.h"

#include <algorithm>
#include <cstring>

#include "platform/gui/keys.h"

namespace {

// Where the caret waits while no field has the focus.
constexpr int NoCaretPos = -10;
// The erase covers more than the client area, so a dialog that grows shows
// no stale strip before its next paint.
constexpr int EraseOverhang = 200;

// A coloured push button into slot i of a dialog's button array: 0, or 1 for
// a slot outside the array, 2 for a taken slot, 3 when it cannot be made.
template <size_t N>
int addSlotButton(std::array<std::unique_ptr<CButtonColor>, N>& slots, int i, const plat::Brush* brush,
                  plat::Colorref textColour, const std::string& caption, uint32_t style,
                  const plat::Rect& rect, plat::Window* parent, int command, const plat::Font& font) {
    if (i < 0 || i >= static_cast<int>(N)) return 1;
    if (slots[static_cast<size_t>(i)]) return 2;
    auto b = std::make_unique<CButtonColor>(brush, textColour);
    plat::CreateParams p;
    p.title = caption;
    p.style = style;
    p.rect = rect;
    p.parent = parent;
    p.controlId = command;
    // The button enters its slot only after it has been created, so a failure leaves the slot
    // empty and the same index can be tried again.
    if (!parent->alive() || !b->create(p, plat::Button::Push)) return 3;
    b->setFont(font);
    slots[static_cast<size_t>(i)] = std::move(b);
    return 0;
}

} // namespace

plat::Font dialogFont() {
    return plat::Font{"Arial", 15, 500, false};
}

// ---- BaseDLG ----

BaseDLG::BaseDLG(plat::Window* owner, plat::Colorref background, DialogFrame frame)
    : owner_(owner), ownerId_(owner != nullptr ? owner->id() : 0), background_(background),
      font_(dialogFont()), frame_(frame) {}

BaseDLG::~BaseDLG() {
    // The lists are owned windows of the dialog: they go first.
    lists_.clear();
    // The window goes while the members still exist, because a message that arrives during
    // destroy() is handled by windowProc, which uses them. Parts of a derived class are already
    // gone by now, so derived dialogs drop their child controls in their own destructors.
    destroy();
}

bool BaseDLG::Create(const plat::CreateParams& params) {
    plat::CreateParams p = params;
    if (frame_ == DialogFrame::MiniFrame) p.exStyle |= plat::WsExToolWindow;
    if (!plat::Window::create(p)) return false;
    // The bitmap is loaded once, here, so bitmapResource has to be set before Create; paint skips
    // a null bitmap.
    bitmap_ = loadBitmapResource(bitmapResource);
    return true;
}

STRW* BaseDLG::label(int i) const {
    return i >= 0 && i < labelCount() ? labels_[static_cast<size_t>(i)].get() : nullptr;
}
// An index outside the list gives null. Callers rely on this to look up focusedField_ directly,
// even while it is -1.
TextButton* BaseDLG::field(int i) const {
    return i >= 0 && i < fieldCount() ? fields_[static_cast<size_t>(i)].get() : nullptr;
}
STRECT* BaseDLG::item(int i) const {
    return i >= 0 && i < itemCount() ? items_[static_cast<size_t>(i)].get() : nullptr;
}

// Gives the index of the new label, or -1 when it is null or the list is full; a refused label is
// destroyed with the argument. addField and addItem work the same way.
int BaseDLG::addLabel(std::unique_ptr<STRW> label) {
    if (!label || labelCount() >= DialogMaxLabels) return -1;
    labels_.push_back(std::move(label));
    return labelCount() - 1;
}

int BaseDLG::addField(std::unique_ptr<TextButton> field) {
    if (!field || fieldCount() >= DialogMaxFields) return -1;
    fields_.push_back(std::move(field));
    return fieldCount() - 1;
}

int BaseDLG::addItem(std::unique_ptr<STRECT> item) {
    if (!item || itemCount() >= DialogMaxItems) return -1;
    items_.push_back(std::move(item));
    return itemCount() - 1;
}

ListBox* BaseDLG::addListField(int x, int y, int width, int listHeight, const char* labelText,
                               unsigned notifyMessage, int currentRow, int& fieldIndex) {
    // Both limits are checked before anything is added, so a label never goes in without its
    // field. fieldIndex is left untouched on this path.
    if (labelCount() >= DialogMaxLabels || fieldCount() >= DialogMaxFields) return nullptr;
    addLabel(std::make_unique<STRW>(labelText != nullptr ? labelText : "", x - 2, y, plat::Black, AlignRight,
                                    background_, DialogListTextBytes, nullptr));
    auto field = std::make_unique<TextButton>(this, plat::Black, 0, 0, plat::White);
    field->place(x, y, x + width, y + DialogFieldHeight, true);
    field->readOnly = 1; // chosen from the list, never typed
    // Read before the move below, which leaves `field` empty. The list is made as wide as the
    // field is after place().
    const int fieldWidth = field->right - field->left;
    fieldIndex = addField(std::move(field));

    auto list = std::make_unique<ListBox>(plat::Black, DialogListRows, ListLightBlue, DialogListRowWidth);
    list->hScrollBar = 0;
    list->deleteKey = 0;
    // When the list cannot be created the result is null, but the label and the field stay in the
    // dialog and fieldIndex names that field.
    if (!list->create("lbwin", {x, y + 20, x + fieldWidth, y + 20 + listHeight}, this, notifyMessage))
        return nullptr;
    list->setCurrent(currentRow);
    lists_.push_back(std::move(list));
    // The dialog keeps ownership; the pointer holds until lists_ is cleared in the destructor.
    return lists_.back().get();
}

// Keeps row 0 of the list and the field's text equal. A null text copies the field into row 0, any
// other text goes into both. Without a list nothing changes, not even the field.
void BaseDLG::setListHead(ListBox* list, const char* text, int fieldIndex) {
    TextButton* f = field(fieldIndex);
    if (list == nullptr) return;
    if (text == nullptr) {
        if (f != nullptr) list->setRow(0, f->text.c_str());
        return;
    }
    list->setRow(0, text);
    if (f == nullptr) return;
    f->setText(text);
    f->invalidate();
}

void BaseDLG::takeListSelection(ListBox* list, int fieldIndex) {
    TextButton* f = field(fieldIndex);
    std::string row;
    // If getRow reports a negative result the field keeps its old text. In every case the keyboard
    // focus returns to the dialog below.
    if (list != nullptr && f != nullptr && list->getRow(list->getCurrent(), row) >= 0) {
        // Cuts a long row to DialogListTextBytes - 1 bytes; a shorter one keeps its size, since
        // min never makes it grow.
        row.resize(std::min(row.size(), static_cast<size_t>(DialogListTextBytes - 1)));
        f->setText(row); // also the saved text, shown from its first character
        f->invalidate();
    }
    setFocus();
}

void BaseDLG::onChar(int) {}
void BaseDLG::onExtKey(int) {}
void BaseDLG::onFunctionKey(plat::LParam) {}

void BaseDLG::paint(plat::Dc& dc) {
    // The order decides what lies on top: the bitmap is drawn first, then labels, fields and
    // items, each over the ones before where they overlap.
    if (!bitmap_.isNull()) {
        plat::Dc src(bitmap_);
        dc.stretchBlt(DialogBitmapX, DialogBitmapY, DialogBitmapSize, DialogBitmapSize, src, 0, 0,
                      bitmap_.width(), bitmap_.height());
    }
    dc.selectFont(font_);
    dc.setBkMode(plat::BkOpaque);
    for (auto& l : labels_)
        l->draw(&dc);
    for (auto& f : fields_)
        f->draw(&dc, true);
    for (auto& i : items_)
        i->draw(&dc);
}

// Focus between fields -------------------------------------------------------

bool BaseDLG::enterField(int i) {
    TextButton* f = field(i);
    if (f == nullptr) return false;
    f->focused = 0; // what counts is whether it takes the focus now
    // placeCaret reports through `focused` whether the field accepted. On a refusal focusedField_
    // is left as it was, so moveFieldFocus clears it before it tries the fields.
    f->placeCaret();
    if (f->focused == 0) return false;
    focusedField_ = i;
    return true;
}

void BaseDLG::dropFieldFocus() {
    if (TextButton* f = field(focusedField_)) {
        // The point (-1, -1) is outside the client area, so to the field this is a click
        // elsewhere.
        f->onClick(-1, -1);
        // A field disabled while focused ignores the click; it loses the focus all the same.
        f->focused = 0;
    }
    focusedField_ = -1;
}

void BaseDLG::moveFieldFocus(int step) {
    const int n = fieldCount();
    // Saved first, because dropFieldFocus resets focusedField_ to -1.
    const int from = focusedField_;
    dropFieldFocus();
    // With no field focused the search starts just outside the list: forward from -1, so that
    // field 0 is tried first, and backward from n, so that n - 1 is.
    int i = from < 0 ? (step > 0 ? -1 : n) : from;
    for (int tries = 0; tries < n; ++tries) {
        // Adding n keeps the sum from going negative for a step of -1. With three fields, 2 goes
        // forward to (2 + 1 + 3) % 3 = 0 and 0 goes back to (0 - 1 + 3) % 3 = 2. The n-th try is
        // the starting field itself, so a sole willing field gets the focus back. With no fields
        // the loop never divides.
        i = (i + step + n) % n;
        if (enterField(i)) return;
    }
    plat::Window::setCaretPos(NoCaretPos, NoCaretPos);
}

void BaseDLG::setCursorAt(int x, int y) {
    const plat::Point p{x, y};
    bool overField = false;
    for (const auto& f : fields_)
        overField =
            overField || (f->shown != 0 && plat::Rect{f->left, f->top, f->right, f->bottom}.contains(p));
    setCursorShape(overField ? plat::CursorShape::IBeam : plat::CursorShape::Arrow);
}

void BaseDLG::showCaretAtField() {
    // Made anew on each focus gain, since WmKillFocus destroys it. That message also drops the
    // field focus, so the caret normally waits off screen until a click or an arrow key picks a
    // field.
    createCaret(TextButtonCaretWidth, TextButtonCaretHeight);
    if (TextButton* f = field(focusedField_))
        f->setCaret();
    else
        plat::Window::setCaretPos(NoCaretPos, NoCaretPos);
    plat::Window::showCaret();
}

// Messages ------------------------------------------------------------------

void BaseDLG::requestClose() {
    // The owner destroys the dialog; a dialog without one stays.
    if (ownerId_ != 0) plat::postMessage(ownerId_, DialogCloseMessage, closeTag, 0);
}

void BaseDLG::onKeyDown(plat::WParam vk, plat::LParam keyData) {
    const auto bits = static_cast<uint32_t>(keyData);
    // Only the left shift key is tracked, here and on key up; the fields receive the state with
    // each key.
    if (vk == plat::VkShift && plat::scanCodeOf(keyData) == plat::ScanLeftShift) shiftHeld_ = true;
    // The repeat bit is set while a key is held down, so a function key is reported once for each
    // press.
    if (plat::isFunctionKey(vk) && !(bits & plat::KeyRepeatBit)) onFunctionKey(keyData);
    // Only extended keys, such as the arrows, go on from here. Keys that make characters reach the
    // field through WmChar, so passing them on here too would handle them twice.
    if (!(bits & plat::KeyExtendedBit)) return;
    const int scan = plat::scanCodeOf(keyData);
    TextButton* f = field(focusedField_);
    bool consumed = f != nullptr && f->onKey(scan, true, shiftHeld_) != 0;
    // The focused field has the first say on the arrows; only one it leaves unused moves the focus
    // to the next or previous field.
    if (!consumed && (scan == plat::ScanDown || scan == plat::ScanUp))
        moveFieldFocus(scan == plat::ScanDown ? 1 : -1);
    // Called for each extended key, also when a field consumed it or the focus has just moved.
    onExtKey(scan);
}

void BaseDLG::onLButtonDown(int x, int y) {
    // Comes before the caret is placed: gaining the focus creates the caret that setCaret then
    // positions.
    setFocus();
    int accepted = -1;
    // The loop does not stop at the first hit, because the other fields must see the click too in
    // order to give up their focus. If several accept, the last one counts.
    for (int i = 0; i < fieldCount(); ++i)
        if (fields_[static_cast<size_t>(i)]->onClick(x, y) != 0) accepted = i;
    focusedField_ = accepted;
    if (accepted < 0)
        plat::Window::setCaretPos(NoCaretPos, NoCaretPos);
    else
        fields_[static_cast<size_t>(accepted)]->setCaret();
}

plat::LResult BaseDLG::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    const int x = plat::xOfLParam(lParam);
    const int y = plat::yOfLParam(lParam);
    // Relies on the mouse messages from WmMouseMove to WmMButtonUp having consecutive numbers. For
    // other messages x and y are just lParam split in two and are not used as a position.
    if (msg >= plat::WmMouseMove && msg <= plat::WmMButtonUp) setCursorAt(x, y);
    switch (msg) {
    case plat::WmPaint: {
        // The caret is kept off while the fields are redrawn under it. The inner block ends the
        // paint context before the caret is shown again.
        plat::Window::hideCaret();
        {
            plat::PaintDc dc(*this);
            paint(dc);
        }
        plat::Window::showCaret();
        return 0;
    }
    case plat::WmEraseBkgnd: {
        // For this message wParam carries a pointer to the context to erase in.
        auto* dc = reinterpret_cast<plat::Dc*>(wParam);
        plat::Rect c = clientRect();
        if (dc != nullptr)
            dc->fillRect({0, 0, c.right + EraseOverhang, c.bottom + EraseOverhang}, background_);
        return 1;
    }
    case plat::WmClose:
        // The message stops here, so the default handling does not destroy the window; that is
        // left to the owner, which receives closeTag.
        requestClose();
        return 0;
    default:
        break;
    }
    if (onKeyOrFocusMessage(msg, wParam, lParam) || onMouseMessage(msg, wParam, x, y)) return 0;
    return defWindowProc(msg, wParam, lParam);
}

bool BaseDLG::onKeyOrFocusMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmChar: {
        if (wParam == plat::CharEscape) {
            // Posted rather than closed directly, so Escape takes the same route as any WmClose,
            // including a derived class's handling of it, after this key is done with.
            plat::postMessage(id(), plat::WmClose, 0, 0);
            return true;
        }
        TextButton* f = field(focusedField_);
        // onChar receives just the characters no field used: those typed without a focused field
        // and those the field answered with 0.
        if (f == nullptr || f->onKey(static_cast<int>(wParam), false, shiftHeld_) == 0)
            onChar(static_cast<int>(wParam));
        return true;
    }
    case plat::WmKeyDown:
        onKeyDown(wParam, lParam);
        return true;
    case plat::WmKeyUp:
        if (wParam == plat::VkShift && plat::scanCodeOf(lParam) == plat::ScanLeftShift) shiftHeld_ = false;
        return true;
    case plat::WmSetFocus:
        showCaretAtField();
        return true;
    case plat::WmKillFocus:
        // The field gives up its focus while the caret still exists; the caret is destroyed after
        // that.
        dropFieldFocus();
        plat::Window::destroyCaret();
        return true;
    default:
        return false;
    }
}

bool BaseDLG::onMouseMessage(unsigned msg, plat::WParam wParam, int x, int y) {
    switch (msg) {
    case plat::WmLButtonDown:
        onLButtonDown(x, y);
        return true;
    case plat::WmMouseMove:
        // Moving with the left button held extends the selection in the focused field, even when
        // the pointer has left that field.
        if ((wParam & plat::MkLButton) != 0)
            if (TextButton* f = field(focusedField_)) f->dragSelect(x, y);
        return true;
    case plat::WmLButtonDblClk:
        if (TextButton* f = field(focusedField_)) f->clickAt(x, y);
        return true;
    default:
        return false;
    }
}

// ---- DLG ----

DLG::~DLG() {
    // The buttons are child windows of this dialog, so they go before the base destructor destroys
    // their parent.
    for (auto& b : buttons_)
        b.reset();
}

int DLG::addPushButton(int i, const std::string& caption, const plat::Rect& rect, int command,
                       const std::string& toolTip) {
    // The results match addSlotButton: 1 for a slot outside the array, 2 for a taken slot, 3 when
    // creation fails.
    if (i < 0 || i >= ButtonSlots) return 1;
    if (buttons_[static_cast<size_t>(i)]) return 2;
    auto b = std::make_unique<plat::Button>();
    plat::CreateParams p;
    p.title = caption;
    p.style = plat::WsChild | plat::WsVisible;
    p.rect = rect;
    p.parent = this;
    p.controlId = command;
    if (!b->create(p, plat::Button::Push)) return 3;
    b->setFont(font());
    // Registered under the command id, and only once the button exists, so a failed button leaves
    // no tip behind.
    if (!toolTip.empty()) toolTips.addTool(command, toolTip);
    buttons_[static_cast<size_t>(i)] = std::move(b);
    return 0;
}

plat::Button* DLG::button(int i) const {
    return i >= 0 && i < ButtonSlots ? buttons_[static_cast<size_t>(i)].get() : nullptr;
}

// ---- DLG_BGCOLOR ----

DLG_BGCOLOR::DLG_BGCOLOR(plat::Window* owner, plat::Colorref background)
    : BaseDLG(owner, background), brush_(plat::solidBrush(background)) {}

DLG_BGCOLOR::~DLG_BGCOLOR() {
    // Each button points to brush_ without owning it, so the buttons must go before the brush and
    // before the parent window.
    for (auto& b : buttons_)
        b.reset();
}

int DLG_BGCOLOR::addButton(int i, plat::Colorref textColour, const std::string& caption, uint32_t style,
                           const plat::Rect& rect, plat::Window* parent, int command) {
    // All buttons share the address of this dialog's brush, so their background matches the
    // dialog. A null parent means the dialog itself.
    return addSlotButton(buttons_, i, &brush_, textColour, caption, style, rect,
                         parent != nullptr ? parent : this, command, font());
}

CButtonColor* DLG_BGCOLOR::button(int i) const {
    return i >= 0 && i < ButtonSlots ? buttons_[static_cast<size_t>(i)].get() : nullptr;
}

// ---- ApplyOkCloseDlg ----

plat::LResult ApplyOkCloseDlg::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == plat::WmCommand) {
        // The low word is the command id. An id not listed here goes on to DLG, so a derived
        // dialog can add commands of its own.
        switch (plat::loWord(wParam)) {
        case ApplyCommand:
            apply();
            return 0;
        case OkCommand:
            // The text is applied before the close request, because the owner destroys the dialog
            // in answer to it.
            apply();
            requestClose();
            return 0;
        case CloseCommand:
            requestClose();
            return 0;
        default:
            break;
        }
    }
    return DLG::windowProc(msg, wParam, lParam);
}

// ---- RnemaeDlg ----

RnemaeDlg::RnemaeDlg(plat::Window* owner, uint32_t closeTag_, char* buffer, int bufferSize,
                     plat::Colorref background)
    : ApplyOkCloseDlg(owner, background), buffer_(buffer), bufferSize_(bufferSize) {
    // Sent back with the close message, so the owner can tell which dialog asks to go.
    closeTag = closeTag_;
}

RnemaeDlg::~RnemaeDlg() {
    edit_.reset();
}

bool RnemaeDlg::Create(const plat::CreateParams& params) {
    plat::CreateParams p = params;
    // Created hidden whatever the caller's style says, and shown below when the size and the
    // controls are in place.
    p.style &= ~plat::WsVisible;
    if (!BaseDLG::Create(p)) return false;
    // Must come before clientRect(), since the buttons and the edit field are placed from the
    // resulting size.
    setClientSize(this, 400, 65, false);
    const plat::Rect c = clientRect();
    struct ButtonRow {
        const char* caption;
        int command;
        const char* tip;
    };
    static constexpr ButtonRow Buttons[] = {
        {"Apply", ApplyCommand, "Apply to window title"},
        {"Ok", OkCommand, "Apply+close this dialog"},
        {"Close", CloseCommand, "Close"},
    };
    for (int i = 0; i < 3; ++i) {
        // The left edges are 5, 125 and 245: buttons 105 wide with gaps of 15. In a client area 65
        // high they run from 36 to 62, below the edit field, which ends at 26.
        int left = 5 + 120 * i;
        int top = c.bottom - 29;
        addPushButton(i, Buttons[i].caption, {left, top, left + 105, top + 26}, Buttons[i].command,
                      Buttons[i].tip);
    }
    edit_ = std::make_unique<plat::Edit>();
    plat::CreateParams e;
    e.style = plat::WsChild | plat::WsVisible | plat::WsBorder;
    e.rect = {5, 5, c.right - 5, 26};
    e.parent = this;
    // A failed edit field does not fail Create: the dialog still opens, and apply() then does
    // nothing.
    if (edit_->create(e)) {
        plat::Window* o = liveOwner();
        std::string title = o != nullptr ? o->text() : std::string();
        title.resize(std::min(title.size(), static_cast<size_t>(TitleChars)));
        edit_->setText(title);
    }
    show(plat::SwShow);
    if (edit_->alive()) {
        edit_->setFocus();
        edit_->selectAll();
    }
    return true;
}

void RnemaeDlg::apply() {
    if (!edit_ || !edit_->alive()) return;
    std::string text = edit_->text();
    text.resize(std::min(text.size(), static_cast<size_t>(TitleChars)));
    // The owner is looked up at each apply. If it has gone, the buffer below is still filled.
    if (plat::Window* o = liveOwner()) o->setText(text);
    if (buffer_ == nullptr || bufferSize_ <= 0) return;
    // One byte is kept for the terminator: a bufferSize_ of 8 takes at most 7 bytes of text. The
    // caller owns the buffer and must keep it for as long as the dialog can apply.
    size_t n = std::min(text.size(), static_cast<size_t>(bufferSize_ - 1));
    std::memcpy(buffer_, text.data(), n);
    buffer_[n] = '\0';
}

// ---- DlgModal ----

DlgModal::DlgModal(plat::Window* owner, plat::Colorref background)
    : ownerId_(owner != nullptr ? owner->id() : 0), background_(background),
      brush_(plat::solidBrush(background)), font_(dialogFont()) {}

DlgModal::~DlgModal() {
    // The buttons use brush_ and are child windows, so they go before both the brush and the
    // window.
    for (auto& b : buttons_)
        b.reset();
    destroy();
}

// The template's rectangle is in the owner's client coordinates.
bool DlgModal::createFromTemplate() {
    plat::Point at{template_.rect.left, template_.rect.top};
    plat::Window* owner = liveOwner();
    if (owner != nullptr) owner->clientToScreen(at);
    plat::CreateParams p;
    p.title = template_.title;
    // Stays hidden until DoModal shows it, so onInitDialog can add controls and move the window
    // unseen.
    p.style = template_.style & ~plat::WsVisible;
    p.exStyle = template_.exStyle;
    p.rect = {at.x, at.y, at.x + template_.rect.width(), at.y + template_.rect.height()};
    p.parent = owner;
    return plat::Window::create(p);
}

void DlgModal::centreOnOwner() {
    plat::Window* owner = liveOwner();
    plat::Rect area;
    if (owner != nullptr) {
        area = owner->windowRect();
    } else {
        std::vector<plat::Rect> screens = plat::screenRects();
        // With neither an owner nor a screen to centre on, the dialog stays where it is.
        if (screens.empty()) return;
        area = screens.front();
    }
    const plat::Rect r = windowRect();
    // An owner from 100 to 900 and a dialog 300 wide give 100 + (800 - 300) / 2 = 350. A dialog
    // wider than its owner sticks out equally on both sides.
    const int left = area.left + (area.width() - r.width()) / 2;
    const int top = area.top + (area.height() - r.height()) / 2;
    moveWindow({left, top, left + r.width(), top + r.height()}, false);
}

int DlgModal::DoModal() {
    // One object can run only once at a time; -1 also reports a window that could not be created
    // or that went away during its initialisation.
    if (alive()) return -1;
    // Reset before WmInitDialog, because onInitDialog may already call endDialog; the dialog is
    // then never shown.
    ended_ = false;
    if (!createFromTemplate()) return -1;
    const plat::Rect before = windowRect();
    sendMessage(plat::WmInitDialog, 0, 0);
    if (!alive()) return -1;
    const plat::Rect after = windowRect();
    // Centred only if the initialisation left the top-left corner alone, so a position chosen in
    // onInitDialog is kept. A change of size alone does not prevent centring.
    const bool centre = after.left == before.left && after.top == before.top;

    plat::Window* owner = liveOwner();
    // An owner that was already disabled is not recorded, so it is not enabled by mistake at the
    // end.
    const plat::WindowId disabledOwner = owner != nullptr && owner->isEnabled() ? owner->id() : 0;
    if (disabledOwner != 0) owner->enable(false);
    if (!ended_) {
        show(plat::SwShow);
        // Centred once shown, when the frame's size is known.
        if (centre) centreOnOwner();
        setForeground();
        setFocus();
    }
    const int code = runModal();
    // The owner may have gone during the run: it is found again by id. It is
    // enabled before the dialog goes, so that the activation goes back to it.
    if (plat::Window* o = plat::findWindow(disabledOwner)) o->enable(true);
    destroy();
    return code;
}

void DlgModal::endDialog(int code) {
    // Tells DoModal of an end that came before runModal started.
    ended_ = true;
    endModal(code);
}

int DlgModal::addButton(int i, plat::Colorref textColour, const std::string& caption, uint32_t style,
                        const plat::Rect& rect, plat::Window* parent, int command) {
    return addSlotButton(buttons_, i, &brush_, textColour, caption, style, rect,
                         parent != nullptr ? parent : this, command, font_);
}

CButtonColor* DlgModal::button(int i) const {
    return i >= 0 && i < ButtonSlots ? buttons_[static_cast<size_t>(i)].get() : nullptr;
}

int DlgModal::addLabel(std::unique_ptr<STRW> label) {
    if (!label || labelCount() >= MaxLabels) return -1;
    labels_.push_back(std::move(label));
    return labelCount() - 1;
}

STRW* DlgModal::label(int i) const {
    return i >= 0 && i < labelCount() ? labels_[static_cast<size_t>(i)].get() : nullptr;
}

void DlgModal::paintContents(plat::Dc& dc) {
    dc.selectFont(font_);
    dc.setBkMode(plat::BkOpaque);
    for (auto& l : labels_)
        l->draw(&dc);
}

plat::LResult DlgModal::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmInitDialog:
        onInitDialog();
        return 1;
    case plat::WmSize:
        // The new client size arrives packed in lParam, width in the low word and height in the
        // high word.
        client_ = {0, 0, plat::loWord(static_cast<uintptr_t>(lParam)),
                   plat::hiWord(static_cast<uintptr_t>(lParam))};
        return 0;
    case plat::WmPaint: {
        // Hidden while painting and shown again, so a derived dialog's caret
        // is not left hidden for good.
        plat::Window::hideCaret();
        {
            plat::PaintDc dc(*this);
            paintContents(dc);
        }
        plat::Window::showCaret();
        return 0;
    }
    case plat::WmEraseBkgnd:
        if (auto* dc = reinterpret_cast<plat::Dc*>(wParam)) dc->fillRect(clientRect(), brush_);
        return 1;
    case plat::WmCommand:
        // Other command ids are dropped with 0, so a derived dialog has to handle its own buttons
        // before it calls this.
        if (plat::loWord(wParam) == plat::IdOk)
            onOK();
        else if (plat::loWord(wParam) == plat::IdCancel)
            onCancel();
        return 0;
    case plat::WmKeyDown:
        // These keys arrive here while the dialog itself has the focus, which DoModal gives it on
        // showing.
        if (wParam == plat::VkEscape)
            onCancel();
        else if (wParam == plat::VkReturn)
            onOK();
        return 0;
    case plat::WmClose:
        // Closing the window counts as cancelling, so onCancel alone decides whether the dialog
        // ends.
        onCancel();
        return 0;
    default:
        return defWindowProc(msg, wParam, lParam);
    }
}
