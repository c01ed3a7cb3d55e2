/*
 * Moves controller parameters between entry fields, the axis table and gains-file text. A leaf
 * keeps no copy of its number: the field is the store, so a write sends what the user last typed.
 * Groups pass each operation down to their children in the order they were added, through nested
 * groups too. A mark in the leaf records that setValue ran since the last clearSetMark, and
 * reportUnset relies on it.
 */
#include "tuning/ui/par_alg.h"

#include "mainwin/axis_var_table.h"
#include "mainwin/var_name_tables.h"
#include "toolkit/text_functions.h"
#include "tuning/core/loop_files.h"

namespace {

constexpr int ParAlgLabelCapacity = static_cast<int>(VarNameSize);

// Six significant digits at most, so 0.1234567 starts out as 0.123457.
std::string trimmedNumber(double v) {
    std::string text = printedC("%lg", v);
    trimExponent(text);
    return text;
}

// A row outside the table gives an empty name instead of a read past its end.
const char* tableName(int index) {
    return index >= 0 && index < VarNameCount ? VarNameTable[index].name : "";
}

} // namespace

// ---- ParAlg ----------------------------------------------------------------------------------

ParAlg::ParAlg(baseWnd* owner, AxisVarTable* table, int primary, int alternative, int x, int y, int width,
               int height, int fieldChars, plat::Colorref labelColour, BaseWndCallback callback,
               double defaultValue)
    : default_(defaultValue), primary_(primary), alternative_(alternative), owner_(owner), table_(table) {
    field_ = owner->addField(x, y, width, height, fieldChars, callback, this);
    // Set directly and not through setValue, so the leaf still counts as unset after construction.
    if (field_ != nullptr) field_->setDouble(defaultValue);
    label_ = owner->addText(x - 2, y, "", labelColour, AlignRight, owner->background(), ParAlgLabelCapacity);
    // Kept so that setShown can bring the label back after moving it to the hidden page.
    labelPage_ = label_->page;
    relabel();
}

// Looked up on each call and never cached, so reads, writes and file lines follow the axis table's
// present variables; only the label needs relabel to catch up.
int ParAlg::effectiveIndex() const {
    if (table_ == nullptr || table_->hasVar(primary_)) return primary_;
    if (table_->hasVar(alternative_)) return alternative_;
    return primary_;
}

std::string ParAlg::effectiveName() const {
    return tableName(effectiveIndex());
}

double ParAlg::value() const {
    return field_ != nullptr ? field_->getDouble(false) : 0.0;
}

void ParAlg::showNumber(const std::string& text, double v) {
    if (field_ == nullptr) return;
    field_->setNumber(text, v);
    field_->invalidate();
}

void ParAlg::setValue(double v) {
    if (field_ != nullptr) {
        field_->setDouble(v);
        field_->invalidate();
    }
    set_ = 1;
}

int ParAlg::readFromController() {
    double v = default_;
    int code = table_ != nullptr ? table_->readDouble(effectiveIndex(), v, 0) : AxisVarNotDefined;
    std::string text = trimmedNumber(v);
    if (code == AxisVarNotDefined) {
        // The field then reads, for a default of 0.5 and no table, "0.5 not exist". Clearing the
        // code lets a group go on to its next child.
        text += ParAlgNotExist;
        code = 0;
    }
    showNumber(text.substr(0, TextButtonMaxChars), v);
    return code;
}

int ParAlg::writeToController() {
    const double v = value();
    int code = table_ != nullptr ? table_->writeDouble(effectiveIndex(), v, 0, 0) : AxisVarNotDefined;
    if (code == AxisVarNotDefined) {
        // The number stays usable behind the note because showNumber hands over v along with the
        // text.
        showNumber(trimmedNumber(v) + ParAlgNotExist, v);
        code = 0;
    } else if (field_ != nullptr) {
        field_->invalidate();
    }
    return code;
}

int ParAlg::writeToFile(std::string& out) {
    out += gainsLine(effectiveName(), value());
    return 0;
}

ParAlgBase* ParAlg::findByVariable(int index) {
    // Both rows match, whichever one the axis uses, so a value stored under one name also reaches
    // a leaf that works under the other.
    return index == primary_ || index == alternative_ ? this : nullptr;
}

void ParAlg::resetToDefault() {
    // This goes through setValue and so marks the leaf as set; clearSetMark has to come after a
    // reset, not before it, if reportUnset is to list the leaf.
    setValue(default_);
}

int ParAlg::reportUnset(TuningMessageSink& sink) {
    if (set_ != 0) return 0;
    sink.printMessage("parameter '" + effectiveName() + "' was not set", ParAlgUnsetColour);
    return 1;
}

void ParAlg::relabel() {
    if (label_ != nullptr) label_->setText(effectiveName().c_str(), owner_);
}

void ParAlg::setShown(bool shown) {
    if (field_ != nullptr) field_->shown = shown ? 1 : 0;
    // A label is hidden by a page that is never shown.
    if (label_ != nullptr) label_->page = shown ? labelPage_ : ParAlgHiddenPage;
}

// ---- ParAlgGroup -----------------------------------------------------------------------------

ParAlgBase* ParAlgGroup::add(std::unique_ptr<ParAlgBase> child) {
    children_.push_back(std::move(child));
    // The pointer stays valid when the vector grows, since only the owning pointers move.
    return children_.back().get();
}

int ParAlgGroup::setByVariable(int index, double value) {
    // The cast yields null both when nothing matched and when the match is not a leaf. If several
    // leaves share a row, the first one added gets the value.
    auto* leaf = dynamic_cast<ParAlg*>(findByVariable(index));
    if (leaf == nullptr) return 1;
    leaf->setValue(value);
    return 0;
}

int ParAlgGroup::readFromController() {
    for (auto& c : children_)
        if (const int r = c->readFromController(); r != 0) return r;
    return 0;
}

int ParAlgGroup::writeToController() {
    // Children written before a failure keep their new values in the controller; nothing is rolled
    // back.
    for (auto& c : children_)
        if (const int r = c->writeToController(); r != 0) return r;
    return 0;
}

int ParAlgGroup::writeToFile(std::string& out) {
    int sum = 0;
    for (auto& c : children_)
        sum += c->writeToFile(out);
    return sum;
}

ParAlgBase* ParAlgGroup::findByVariable(int index) {
    for (auto& c : children_)
        if (ParAlgBase* found = c->findByVariable(index)) return found;
    return nullptr;
}

void ParAlgGroup::resetToDefault() {
    for (auto& c : children_)
        c->resetToDefault();
}

void ParAlgGroup::clearSetMark() {
    for (auto& c : children_)
        c->clearSetMark();
}

int ParAlgGroup::reportUnset(TuningMessageSink& sink) {
    int sum = 0;
    for (auto& c : children_)
        sum += c->reportUnset(sink);
    return sum;
}

void ParAlgGroup::relabel() {
    for (auto& c : children_)
        c->relabel();
}
