// The number rows: PAR, the limited PARBL and its bar variants.
//
// A PAR's fields are the owner's entry fields; the widget remembers the
// owner's callback index of each field's Enter, so that an Enter tells it
// which field was typed into without asking the focus.
#include "mainwin/ui/widget_family.h"
#include "platform/gui/keys.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "comm/xnr_answer_router.h"
#include "comm/xnr_database.h"
#include "mainwin/ui/gui_main_par.h"
#include "platform/gui/menu.h"
#include "toolkit/text_functions.h"
#include "toolkit/ui/lamps.h"

namespace {

constexpr int FieldLength = 40;
constexpr int FieldFontMargin = 4;
constexpr int LabelAboveDy = 15;
constexpr int UnitTextGap = 2;

// Menu commands of the widget rows (the owner window handles them).
constexpr unsigned CmdGeneralVariable = 17924;
constexpr unsigned CmdAxisVariable = 17925;
constexpr unsigned CmdDisable = 17926;
constexpr unsigned CmdDisplaySigned = 17927;
constexpr unsigned CmdDisplayHex = 17928;
constexpr unsigned CmdDisplayUnsigned = 17929;
constexpr unsigned CmdCancel = 17933;

WidgetMenuItem item(const std::string& text, unsigned id, bool checked = false, bool greyed = false) {
    WidgetMenuItem i;
    i.text = text;
    i.id = id;
    i.checked = checked;
    i.greyed = greyed;
    return i;
}

WidgetMenuItem separator() {
    WidgetMenuItem i;
    i.separator = true;
    return i;
}

// The platform menu of `items`; its submenus are kept in `subs`, which must
// outlive it.
void fillMenu(plat::Menu& menu, const WidgetMenu& items, std::vector<std::unique_ptr<plat::Menu>>& subs) {
    for (const WidgetMenuItem& i : items) {
        const unsigned flags = (i.greyed ? plat::MfGrayed : 0u) | (i.checked ? plat::MfChecked : 0u);
        if (i.separator) {
            menu.appendSeparator();
        } else if (!i.submenu.empty()) {
            subs.push_back(std::make_unique<plat::Menu>());
            // The plain pointer stays good while the recursive call adds to subs: a growing vector
            // moves the owning pointers, not the menus they own.
            plat::Menu* sub = subs.back().get();
            fillMenu(*sub, i.submenu, subs);
            menu.appendPopup(sub, i.text, flags);
        } else {
            menu.appendItem(i.id, i.text, flags);
        }
    }
}

std::unordered_set<const XNROBJ*>& liveWidgets() {
    // Being local to the function, the set is built at its first use, so it is ready however early
    // a widget registers. It holds addresses only and never reads through them, so a pointer to a
    // destroyed widget may be looked up.
    static std::unordered_set<const XNROBJ*> set;
    return set;
}

} // namespace

void addLiveWidget(const XNROBJ* widget) {
    liveWidgets().insert(widget);
}
void removeLiveWidget(const XNROBJ* widget) {
    liveWidgets().erase(widget);
}
bool isLiveWidget(const XNROBJ* widget) {
    return liveWidgets().contains(widget);
}

// ---- PAR: construction ---------------------------------------------------------------------

PAR::PAR(GuiMainPar* owner, const char* label, int row_, int x, int y, int tag_, int fieldWidth,
         int labelOffset, int element_, plat::Colorref fieldColour, int labelGap, int elementCount_,
         int flags, textFont* font, AxisVarTable* table)
    : XNROBJ(owner, row_, tag_, element_, elementCount_ < 1 ? 1 : elementCount_, table), window_(owner) {
    // Only a null label takes the name from the variable table. An empty string is kept, which
    // gives a widget with no label text.
    if (label != nullptr)
        labelText_ = label;
    else if (row_ >= 0 && row_ < VarNameCount)
        labelText_ = VarNameTable[static_cast<size_t>(row_)].name;
    const int height = font != nullptr ? font->cellHeight() + FieldFontMargin : ParFieldHeightDefault;
    for (int k = 0; k < elementCount; ++k) {
        // The callback count is read before the field is added, because it is the index the
        // field's Enter callback is about to get. fieldEntered later compares it with the running
        // callback.
        fieldSlots_.push_back(owner->callbackCount());
        TextButton* f = owner->addNumField(x, y + ParFieldStep * k, fieldWidth, height, FieldLength,
                                           fieldEntered, this, nullptr, fieldColour, font);
        if (f == nullptr) continue;
        f->textColour = f->savedTextColour = ParFieldTextColour;
        f->setText(ParNoValueText);
        fields_.push_back(f);
    }
    const int centre = y + height / 2;
    const int width = std::max<int>(ParLabelMinChars, static_cast<int>(labelText_.size()) + 6);
    if ((flags & ParWithLabel) != 0) {
        // A nonzero offset puts the label above the field, aligned left. With 0 it stands beside
        // the field, aligned right, so that it ends labelGap before the field whatever its length.
        if (labelOffset != 0)
            label_ = owner->addText(x + labelOffset - 1, y - LabelAboveDy, labelText_.c_str(), 0, AlignLeft,
                                    owner->background(), width);
        else
            label_ = owner->addText(x - labelGap, centre, labelText_.c_str(), 0, AlignRight | AlignVCenter,
                                    owner->background(), width);
    }
    if ((flags & ParWithUnitText) != 0)
        unitText_ = owner->addText(x + fieldWidth + UnitTextGap, centre, "", 0, AlignLeft | AlignVCenter,
                                   owner->background(), ParUnitTextChars + 1);
    // Counts the fields that were really made, which may be fewer than elementCount.
    fieldCount = static_cast<int32_t>(fields_.size());
    fieldsShown_ = fieldCount > 0 ? 1 : 0;
    addLiveWidget(this);
}

PAR::~PAR() {
    removeLiveWidget(this);
    // The fields stay with the window: nothing more may be typed into them.
    for (TextButton* f : fields_) {
        f->readOnly = 1;
        f->enabled = 0;
    }
}

TextButton* PAR::field(int k) const {
    return k >= 0 && k < static_cast<int>(fields_.size()) ? fields_[static_cast<size_t>(k)] : nullptr;
}

void PAR::fieldEntered(baseWnd* window, void* argument) {
    auto* self = static_cast<PAR*>(argument);
    // The owner's fields outlive the widget and still carry its address, so the address is checked
    // before use.
    if (!isLiveWidget(self)) return;
    const int slot = window->runningCallback();
    for (size_t k = 0; k < self->fieldSlots_.size(); ++k)
        if (self->fieldSlots_[k] == slot) self->currentField_ = static_cast<int>(k);
    self->onFieldEnter();
}

int PAR::focusedField() const {
    // The focus may be on a field of another widget or on none. The field last used then stands in
    // for it.
    const TextButton* focused = window_->field(window_->focusedField());
    for (size_t k = 0; k < fields_.size(); ++k)
        if (fields_[k] == focused) return static_cast<int>(k);
    return currentField_;
}

// ---- PAR: binding and state ----------------------------------------------------------------

void PAR::setIndex(int newRow, int flag) {
    // Without the flag the widget keeps its old label although it shows another row; a row outside
    // the name table keeps it too.
    if (flag != 0 && newRow >= 0 && newRow < VarNameCount)
        labelText_ = VarNameTable[static_cast<size_t>(newRow)].name;
    XNROBJ::setIndex(newRow, flag);
}

void PAR::setEditable(bool on) {
    for (TextButton* f : fields_)
        f->readOnly = on ? 0 : 1;
}

void PAR::setSuspended(int flag) {
    if (flag == suspended) return;
    // Open edits are cancelled with Escape while the fields still have their old state; only then
    // is the flag changed and editing locked or released. Resuming allows typing only if the
    // variable is resolved.
    for (TextButton* f : fields_)
        if (f->inEditState()) f->onKey(CharEscape, false, false);
    suspended = flag;
    setEditable(flag == 0 && resolved());
}

void PAR::showLabel() {
    if (label_ == nullptr) return;
    const bool array = table_ != nullptr && table_->arrayLength(row) > 1;
    std::string text = labelText_;
    // The index goes only into the text shown, not into labelText_, so repeated calls do not pile
    // up brackets. An array variable gets its index even for element 0.
    if ((array || element != 0) && !labelText_.empty())
        text = printedC("%s[%ld]", labelText_.c_str(), long{element});
    label_->setText(text.c_str(), window_);
}

void PAR::bind() {
    XNROBJ::bind();
    showBound();
}

void PAR::showBound() {
    // An unresolved or suspended widget shows empty fields that cannot be edited; otherwise they
    // hold the no-value text until a reply arrives.
    const bool live = resolved() && suspended == 0;
    for (TextButton* f : fields_) {
        f->setText(live ? ParNoValueText : "");
        f->invalidate();
    }
    setEditable(live);
    showLabel();
    setFullName(table_ != nullptr ? composeVarName(row, table_->prefix()) : std::string());
    showTypeLetter();
}

void PAR::setFullName(const std::string& name) {
    fullName_ = name.substr(0, ParFullNameMax);
}

std::string PAR::fieldVarName() const {
    if (fullName_.empty() || (elementCount < 2 && element == 0)) return fullName_;
    // The index is that of the field last used: with element 2 and the second field current, the
    // name ends in [3].
    return printedC("%s[%ld]", fullName_.c_str(), long{element + currentField_});
}

// ---- PAR: type letter and menu ---------------------------------------------------------------

void PAR::addTypeLetter(int x, int y) {
    typeLetter_ = window_->addText(x, y, "  ", 0, AlignLeft | AlignVCenter, window_->background(), 3);
    showTypeLetter();
}

std::string PAR::typeLetterText() const {
    // The text is always two characters: the type letter, then the number format. Blanks stand for
    // what is unknown or does not apply, such as the format of a float.
    std::string t(2, ' ');
    if (!resolved()) return t;
    switch (typeCode) {
    case 1:
        t[0] = 's';
        break;
    case 2:
        t[0] = 'l';
        break;
    case 4:
        t[0] = 'p';
        break;
    case TypeState:
        t[0] = 'S';
        break;
    case TypeInt64:
        t[0] = 'L';
        break;
    case TypeDouble:
        t[0] = 'D';
        break;
    case TypeFloat: {
        bool extended = false;
        if (XnrAnswerRouter* net = network())
            net->withDatabase([&](const XnrDataBase* db) {
                extended =
                    db != nullptr && db->isExtendedFloatAddress(static_cast<uint32_t>(address), slave());
            });
        t[0] = extended ? 'F' : 'f';
        break;
    }
    default:
        break;
    }
    // The format picks its letter by position in the string. The upper limit keeps a larger format
    // number inside the string and shows it as unsigned.
    if (typeCode == 1 || typeCode == 2 || typeCode == 4 || typeCode == TypeInt64)
        t[1] = "dxu"[std::min<int>(displayFormat, FormatUnsigned)];
    return t;
}

void PAR::showTypeLetter() {
    if (typeLetter_ != nullptr) typeLetter_->setText(typeLetterText().c_str(), window_);
}

void PAR::setDisplayFormat(int format) {
    XNROBJ::setDisplayFormat(format);
    showTypeLetter();
}

WidgetMenu PAR::buildPopup(int kind) const {
    WidgetMenu m;
    const int32_t flags = window_->menuFlags;
    // A negative kind, as onMouse passes, leaves out the block for choosing the variable. The
    // display formats follow only for a resolved variable, and Cancel is there in either case.
    if (kind >= 0) {
        const std::string ctrlA = flags < 0 ? "\tCtrl+A" : "";
        m.push_back(
            item("General variable" + ctrlA, CmdGeneralVariable, kind == 0, (flags & MenuFlagGeneral) == 0));
        m.push_back(item("Axis variable" + ctrlA, CmdAxisVariable, kind == 1, (flags & MenuFlagAxis) == 0));
        m.push_back(separator());
        if ((flags & MenuFlagDisable) != 0) m.push_back(item("Disable", CmdDisable));
        if ((flags & MenuFlagSeparator) != 0) m.push_back(separator());
    }
    if (resolved()) {
        const bool signedOnly = typeCode == TypeFloat || typeCode == TypeState || typeCode == TypeDouble;
        m.push_back(item("Display Signed\tCtrl+d", CmdDisplaySigned, displayFormat == FormatSigned));
        m.push_back(item("Display Hex\tCtrl+x", CmdDisplayHex, displayFormat == FormatHex, signedOnly));
        m.push_back(
            item("Display Unsigned", CmdDisplayUnsigned, displayFormat == FormatUnsigned, signedOnly));
        m.push_back(separator());
    }
    m.push_back(item("Cancel", CmdCancel));
    return m;
}

void PAR::showPopup(int kind, uintptr_t hostWindow) {
    WidgetMenu items = buildPopup(kind);
    if (hostWindow != 0)
        window_->appendWatchMenu(items, fieldVarName(),
                                 resolved() ? address + currentField_ : XnrObjUnresolved);
    plat::Menu menu;
    std::vector<std::unique_ptr<plat::Menu>> subs;
    fillMenu(menu, items, subs);
    const TextButton* f = field(currentField_);
    // The menu opens just under the field last used. Without a field it opens at the window's own
    // origin.
    plat::Point corner{f != nullptr ? f->left : 0, f != nullptr ? f->bottom + 1 : 0};
    window_->clientToScreen(corner);
    // The choice reaches the owner window as its command.
    plat::trackPopupMenu(menu, corner.x, corner.y, *window_);
}

int PAR::onMouse(int x, int y, uintptr_t window, uintptr_t hostWindow) {
    if (window != static_cast<uintptr_t>(window_->id()) || !live()) return 0;
    for (size_t k = 0; k < fields_.size(); ++k) {
        const TextButton* f = fields_[k];
        // The right and bottom edges are outside the field, so a point on a shared border belongs
        // to one field only. Hidden fields are passed over.
        if (f->shown == 0 || x < f->left || x >= f->right || y < f->top || y >= f->bottom) continue;
        // This must come before showPopup, which takes the menu's place, the variable name and the
        // address from the current field.
        currentField_ = static_cast<int>(k);
        showPopup(-1, hostWindow);
        return 1;
    }
    return 0;
}

int PAR::isFieldGreyed(int k) {
    const TextButton* f = field(k);
    return f != nullptr && f->textColour == ParGreyColour ? 1 : 0;
}

int PAR::findField(uintptr_t control) {
    for (size_t k = 0; k < fields_.size(); ++k)
        if (reinterpret_cast<uintptr_t>(fields_[k]) == control) {
            currentField_ = static_cast<int>(k);
            return 2;
        }
    return 0;
}

// ---- PAR: polling and display --------------------------------------------------------------

int PAR::poll(int s) {
    // A lone greyed field needs no value, so the controller is not asked; onReply drops a late
    // answer in the same way. With several fields, showNumber skips the greyed ones one by one.
    if (fields_.size() == 1 && isFieldGreyed(0) != 0) return PollNotDue;
    return XNROBJ::poll(s);
}

void PAR::onReply(uint32_t v, int error) {
    // The unit is copied before the base class handles the reply, so a unit changed since the last
    // reply already applies to this one.
    if (unit != nullptr) {
        scale = unit->scale;
        precision = unit->precision;
        alignColumn = unit->alignColumn;
        transform = unit->transform;
        textColour = unit->colour;
        if (unitText_ != nullptr && unitText_->text != unit->text) setUnitText(unit->text);
    }
    if (fields_.size() == 1 && isFieldGreyed(0) != 0) return;
    XNROBJ::onReply(v, error);
}

void PAR::showValue(const std::string& text, uint32_t colour, int k) {
    // A float shown rounded stands for the value read.
    showNumber(text, colour, k, text == formattedText_ ? formattedNumber_ : std::nullopt);
}

void PAR::showNumber(const std::string& text, uint32_t colour, int k, std::optional<double> number) {
    TextButton* f = field(k);
    if (f == nullptr || fieldsShown_ == 0 || f->textColour == ParGreyColour) return;
    if (f->entryPending) return;                    // the typed value is still to be written
    if (f->holdValue(text, colour, number)) return; // shown when the user's edit ends without an entry
    // Equal text and colour save a repaint, but the number is still stored: 1.001 and 1.002 may
    // both read 1.00, and the field must remember the newer one.
    if (f->text == text && f->textColour == colour) {
        f->rememberNumber(number);
        return;
    }
    f->setText(text);
    f->rememberNumber(number);
    f->textColour = colour;
    f->invalidate();
}

void PAR::notifyChange() {
    if (live() && suspended == 0 && fieldsShown_ != 0) {
        // An open edit is finished and its colour reset first; then every field drops to the
        // no-value text, so an old reading is not taken for the new variable's.
        beginEdit();
        for (TextButton* f : fields_) {
            f->endEdit();
            f->setText(ParNoValueText);
            f->invalidate();
        }
    }
    XNROBJ::notifyChange();
}

void PAR::clearFields() {
    for (TextButton* f : fields_) {
        f->setText("");
        f->invalidate();
    }
}

void PAR::beginEdit() {
    TextButton* f = field(focusedField());
    if (f == nullptr) return;
    if (f->inEditState()) f->onKey(plat::ScanEnd, true, false);
    f->textColour = 0; // black until the next reply recolours it
    f->invalidate();
}

// ---- PAR: owner settings -------------------------------------------------------------------

void PAR::prefixLabel(const std::string& text) {
    // The prefix becomes part of the stored label, so calling this twice puts it there twice.
    setLabel(text + labelText_);
}

void PAR::setLabel(const std::string& text) {
    labelText_ = text;
    if (label_ != nullptr) label_->setText(text.c_str(), window_);
}

void PAR::setUnitText(const std::string& text) {
    if (unitText_ != nullptr) unitText_->setText(text.c_str(), window_);
}

void PAR::setUnitTextColor(const std::string& text, plat::Colorref colour) {
    if (unitText_ != nullptr) unitText_->setTextColor(text.c_str(), colour, window_);
}

void PAR::putTextAndWrite(const std::string& text) {
    TextButton* f = field(0);
    if (f == nullptr) return;
    f->setText(text);
    currentField_ = 0;
    writeValue();
}

void PAR::setVisibleFields(int n) {
    n = std::clamp(n, 0, static_cast<int>(fields_.size()));
    for (int k = 0; k < static_cast<int>(fields_.size()); ++k) {
        TextButton* f = fields_[static_cast<size_t>(k)];
        // A field that comes into view is emptied so that it does not show an old value. With two
        // of four shown and n = 3, the third is emptied, the first two keep their text and the
        // fourth is hidden. fieldsShown_ must therefore change only after the loop.
        if (k < n && (k >= fieldsShown_ || f->shown == 0)) f->setText("");
        f->shown = k < n ? 1 : 0;
        f->invalidate();
    }
    fieldsShown_ = n;
    fieldCount = n;
}

void PAR::setFieldsReadOnly(int flag) {
    for (TextButton* f : fields_)
        f->readOnly = flag != 0 ? 1 : 0;
}

void PAR::setColors(int readOnly, plat::Colorref text, plat::Colorref fieldBackground) {
    setFieldsReadOnly(readOnly);
    textColour = text;
    for (TextButton* f : fields_) {
        f->normalBackground = f->background = fieldBackground;
        f->invalidate();
    }
}

// ---- PAR: writes ---------------------------------------------------------------------------

bool PAR::readField(int k, double& out) const {
    const TextButton* f = field(k);
    if (f == nullptr) return false;
    if (displayFormat == FormatHex) {
        if (f->text.find_first_not_of(" \t") == std::string::npos) return false;
        // Hex entries are taken as unsigned: FFFFFFFF yields 4294967295, not -1. Blank text is
        // refused above, so that it is not written as 0.
        out = static_cast<double>(static_cast<uint32_t>(f->getLong(true)));
        return true;
    }
    return f->readDouble(out);
}

void PAR::writeValue() {
    // The field is determined first, because the prompt and setFocus below can take the focus away
    // from it.
    const int k = focusedField();
    const int ok = confirmWriteProtected(writeProtected);
    window_->setFocus();
    if (ok == 0 || table_ == nullptr) {
        beginEdit();
        return;
    }
    if (typeCode == TypeInt64 || typeCode == TypeDouble) {
        write64(k);
    } else if (typeCode == TypeState) {
        writeStateField();
    } else if (double typed = 0; readField(k, typed) && scale != 0.0) {
        // Typing undoes the display scale: 25 with scale 0.1 becomes 250. The test above rules out
        // a division by 0.
        double q = typed / scale;
        if (typeCode == TypeFloat) {
            // The display shows the root of such a value, so the entry is squared: typing 3 writes
            // 9.
            if (transform == TransformSqrt) q *= q;
        } else {
            // Whole variables are rounded up: 2.1 becomes 3 and -2.5 becomes -2. This also mends
            // quotients that fall just short, as 0.7 / 0.1 does of 7.
            q = std::ceil(q);
        }
        lastWriteResult = table_->writeDouble(row, q, element + k, displayFormat);
    }
    beginEdit();
}

void PAR::writeByAddress(double offset) {
    const int k = focusedField();
    const int ok = confirmWriteProtected(writeProtected);
    window_->setFocus();
    XnrAnswerRouter* net = network();
    double typed = 0;
    if (ok != 0 && net != nullptr && resolved() && scale != 0.0) {
        if (typeCode == TypeInt64 || typeCode == TypeDouble) {
            write64(k);
        } else if (typeCode == TypeState) {
            writeStateField();
        } else if (readField(k, typed)) {
            // The offset is added after the scaling, in the variable's own units: 10 typed with
            // scale 0.5 and offset 3 gives 23.
            double q = typed / scale + offset;
            if (typeCode != TypeFloat) q = std::ceil(q);
            // Later fields lie elementStride apart from the bound address, so field k is written k
            // strides on.
            const auto a = static_cast<uint32_t>(address) + static_cast<uint32_t>(elementStride * k);
            lastWriteResult = net->writeVarValue(a, q, slave(), displayFormat);
        }
    }
    beginEdit();
}

void PAR::write64(int k) {
    XnrAnswerRouter* net = network();
    const TextButton* f = field(k);
    if (net == nullptr || f == nullptr || scale == 0.0) return;
    uint64_t bits = 0;
    // Without a scale the integer is read directly. A double holds whole numbers exactly only up
    // to 2^53, so 9007199254740993 would lose its last digit on the way.
    if (typeCode == TypeInt64 && scale == 1.0) {
        bits = static_cast<uint64_t>(f->getInt64(displayFormat == FormatHex));
    } else if (double typed = 0; f->readDouble(typed)) {
        if (typeCode == TypeInt64) {
            bits = static_cast<uint64_t>(truncToInt64(typed / scale));
        } else {
            const double d = typed / scale;
            // The bit pattern of the double is copied, not its value converted, because the two
            // words must carry the number in its floating form.
            std::memcpy(&bits, &d, sizeof bits);
        }
    } else {
        return;
    }
    // The low word goes first: 0x0000000100000002 is sent as 2, then 1.
    const uint32_t words[2] = {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
    const uint32_t a = static_cast<uint32_t>(address) + static_cast<uint32_t>(elementStride * k);
    lastWriteResult = net->writeVar64(slave(), a, words);
    if (lastWriteResult != 0)
        window_->showTextLine(comErrorText(lastWriteResult, std::string(), slave(), net), ColourRed);
}

void PAR::writeStateField() {
    XnrAnswerRouter* net = network();
    const TextButton* f = field(0);
    if (net == nullptr || f == nullptr) return;
    double typed = 0;
    f->readDouble(typed);
    // The scale plays no part here: any positive entry sends 2, while 0 and negative entries send
    // 0.
    lastWriteResult = net->setState(slave(), stateCode, typed > 0 ? 2 : 0);
}

// ---- PAR_STR2VAL --------------------------------------------------------------------------

PAR_STR2VAL::PAR_STR2VAL(GuiMainPar* owner, const char* label, int row_, int x, int y, int tag_,
                         int fieldWidth, int count, int flags, AxisVarTable* table)
    : PAR(owner, label, row_, x, y, tag_, fieldWidth, 0, 0, plat::rgb(255, 255, 255), 6, 1, flags, nullptr,
          table),
      items_(static_cast<size_t>(std::max(count, 1))) {
    setFieldsReadOnly(1);
}

void PAR_STR2VAL::bind() {
    PAR::bind();
    // PAR::bind makes the fields of a resolved variable editable, so the read-only mark has to be
    // set again after it.
    setFieldsReadOnly(1);
}

void PAR_STR2VAL::setItemText(int k, const std::string& text, plat::Colorref colour) {
    if (k < 0 || k >= static_cast<int>(items_.size())) return;
    items_[static_cast<size_t>(k)] = {text.substr(0, TextButtonMaxChars), colour};
}

void PAR_STR2VAL::showValue(const std::string& text, uint32_t colour, int k) {
    // Errors, and replies in another colour than the normal one, keep their own text instead of
    // being translated.
    if (lastError != 0 || colour != textColour) {
        PAR::showValue(text, colour, k);
        return;
    }
    const int count = static_cast<int>(items_.size());
    const int64_t v = truncToInt64(value);
    // The fraction is dropped first. With four items 2.7 shows item 2, while 9 shows
    // outOfRangeEntry, itself held between 0 and 3. The constructor makes at least one item, so
    // there is always an entry to show.
    const int entry = v >= 0 && v < count ? static_cast<int>(v) : std::clamp(outOfRangeEntry, 0, count - 1);
    const Item& item = items_[static_cast<size_t>(entry)];
    PAR::showValue(item.text, item.colour, k);
}

// ---- PAR_LIST ------------------------------------------------------------------------------

namespace {
constexpr int ListRowHeight = 14;
constexpr int ListRowWidth = 64;
constexpr int ListGap = 20;
} // namespace

PAR_LIST::PAR_LIST(GuiMainPar* owner, const char* label, int row_, int x, int y, int tag_, int fieldWidth,
                   int listRows, int flags, AxisVarTable* table)
    : PAR(owner, label, row_, x, y, tag_, fieldWidth, 0, 0, plat::rgb(255, 255, 255), 6, 1, flags, nullptr,
          table) {
    const int rows = std::max(listRows, 1);
    list_ = std::make_unique<ListBox>(0, rows, ListLightBlue, ListRowWidth);
    list_->hScrollBar = 0;
    list_->deleteKey = 0;
    if (!owner->alive() ||
        !list_->create("lbwin", {x, y + ListGap, x + fieldWidth, y + ListGap + ListRowHeight * rows}, owner,
                       0))
        list_.reset();
    setFieldsReadOnly(1);
}

void PAR_LIST::bind() {
    PAR::bind();
    setFieldsReadOnly(1);
}

void PAR_LIST::openList() {
    const TextButton* f = field(0);
    if (!list_ || f == nullptr || resolved() == false) return;
    const plat::Rect& r = list_->placementRect();
    // The list is placed anew at each opening, directly below the field and as wide as it; only
    // its height is kept.
    list_->setPlacement(f->left, f->bottom + 1, f->right - f->left, r.bottom - r.top, false);
    list_->showAtOwner();
}

void PAR_LIST::notifyChange() {
    lastRow_ = -1;
    PAR::notifyChange();
}

void PAR_LIST::showValue(const std::string& text, uint32_t colour, int k) {
    // An empty or missing list falls back to the plain number. The count must be tested before the
    // clamp below, whose upper limit would otherwise lie under its lower one.
    if (lastError != 0 || colour != textColour || !list_ || list_->count() < 1) {
        PAR::showValue(text, colour, k);
        return;
    }
    // Values past either end show the nearest row.
    const int64_t v = std::clamp<int64_t>(truncToInt64(value), 0, list_->count() - 1);
    const int rowShown = static_cast<int>(v);
    list_->select(rowShown);
    std::string rowText;
    list_->getText(rowShown, rowText);
    lastRow_ = rowShown;
    PAR::showValue(rowText, colour, k);
}

// ---- PARBL ---------------------------------------------------------------------------------

void PARBL::writeValue() {
    const int k = focusedField();
    const int ok = confirmWriteProtected(writeProtected);
    window_->setFocus();
    double typed = 0;
    if (ok != 0 && table_ != nullptr && scale != 0.0 && readField(k, typed)) {
        // The limits apply to the scaled and rounded value, not to the typed one: 10.2 with scale
        // 1, no offset and limits 0 and 100 gives 11.
        double w = std::clamp(std::ceil(typed / scale + displayOffset), lowLimit, highLimit);
        const double current = std::trunc(value);
        // A downward move is written lower by the compensation: going from 50 to 40 with
        // compensation 2 writes 38, and adjustedReply later turns a reply of 38 back into 40. An
        // entry equal to the current value writes nothing.
        if (w < current) w -= compensation;
        if (w != current) {
            lastWriteResult = table_->writeDouble(row, w, element + k, displayFormat);
            repliesToSkip = 1;
        }
    }
    beginEdit();
}

int32_t PARBL::adjustedReply(int32_t r) {
    // The raw reply is kept beside the adjusted value, so that a partner can work out from the two
    // how much was added here.
    lastReply = r;
    if (firstReply_) {
        firstReply_ = false;
        return r + static_cast<int32_t>(baseOffset);
    }
    const int32_t comp = static_cast<int32_t>(compensation);
    if (partner != nullptr) {
        // This is the correction the partner applies at present. When it has grown, this widget
        // adds its own compensation; when it is unchanged, it adds the same difference; when it
        // has shrunk, the reply passes as it is.
        const int32_t d = static_cast<int32_t>(partner->value) - partner->lastReply;
        if (d > lastDifference_) {
            lastDifference_ = d;
            return r + comp;
        }
        if (d == lastDifference_) return r + d;
        lastDifference_ = d;
        return r;
    }
    const int32_t current = static_cast<int32_t>(value);
    // A lower reply is raised by the compensation but never above the present value. With value 40
    // and compensation 2, replies of 38 and 39 both stay at 40, 37 shows 39, and 41 is taken as it
    // is.
    return r < current ? comp + std::min(r, current - comp) : r;
}

void PARBL::onReply(uint32_t v, int error) {
    // Float and 64-bit values are left out, because the adjustment works on the reply as one
    // signed 32-bit integer.
    const bool integer = typeCode != TypeFloat && typeCode != TypeInt64 && typeCode != TypeDouble;
    // Only a reply that is shown changes the remembered values.
    if (error == 0 && integer && repliesToSkip <= 0 && suspended == 0 && resolved() && live())
        v = static_cast<uint32_t>(adjustedReply(static_cast<int32_t>(v)));
    PAR::onReply(v, error);
}

// ---- BARPAR and CURRBAR --------------------------------------------------------------------

BARPAR::BARPAR(GuiMainPar* owner, const char* label, int row_, int x, int y, int tag_, int fieldWidth,
               int barWidth, int barMaximum, int flags, AxisVarTable* table)
    : PARBL(owner, label, row_, x, y, tag_, fieldWidth, 0, 0, plat::rgb(255, 255, 255), 4, 1, flags, nullptr,
            table) {
    // The bar starts further to the right when a unit text has to fit between it and the field.
    const int barX = x + fieldWidth + ((flags & ParWithUnitText) != 0 ? 60 : 6);
    bar_ = owner->addProgBar(barX, y, barWidth, ParFieldHeightDefault, 1, plat::rgb(255, 255, 255),
                             lampColorTable[1].on, 0);
    if (bar_ != nullptr) bar_->setRange(0, barMaximum);
}

void BARPAR::showBar(double v) {
    if (bar_ == nullptr) return;
    if (lastError != 0) {
        // An error empties the bar by setting it to its minimum, so no old length remains beside
        // the error text.
        bar_->setColor(0, false);
        bar_->setValue(bar_->minimum);
        return;
    }
    // The colour index is held within 0 to 7 before it is used in the lamp colour table.
    bar_->setColor(lampColorTable[static_cast<size_t>(std::clamp(barColour, 0, 7))].on, false);
    bar_->setValue(static_cast<int32_t>(v));
}

void BARPAR::showValue(const std::string& text, uint32_t colour, int k) {
    PARBL::showValue(text, colour, k);
    showBar(barScale * value);
}

void BARPAR::derivedUpdate() {
    // Redraws only the bar from the stored value; the text in the field is left alone.
    showBar(barScale * value);
}

void BARPAR::notifyChange() {
    PARBL::notifyChange();
    if (bar_ != nullptr) bar_->setValue(bar_->minimum);
}

void CURRBAR::showValue(const std::string& text, uint32_t colour, int k) {
    if (lastError != 0) {
        // The base class shows the error text and empties the bar.
        BARPAR::showValue(text, colour, k);
        return;
    }
    // The current stays 0 while the StateDsbl row is set, whatever the reply says. Without a table
    // the reply is used.
    double current = 0.0;
    if (table_ == nullptr || table_->testState(StateDsbl) == 0) {
        // A value of 9 gives 3 in mode 1, by the root of its size. Mode 2 takes it with its sign,
        // and any other mode multiplies its size by factor.
        if (mode == 1)
            current = std::sqrt(std::fabs(value));
        else if (mode == 2)
            current = value;
        else
            current = std::fabs(value) * factor;
    }
    // BARPAR::showValue is passed over on purpose, as it would draw the bar from the raw value
    // instead of the current worked out here.
    PARBL::showValue(printedC("%g", current), colour, k);
    // The bar counts in thousandths of the number shown, so 2.5 in the field sets it to 2500 and
    // its maximum has to be given in the same measure.
    showBar(1000.0 * current);
}
