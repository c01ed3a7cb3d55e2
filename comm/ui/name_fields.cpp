// The name fields search the slave's sorted name list from the first name not
// below the key in its first key-length characters and list names while they
// begin with the key. The search runs under the database lock and only copies
// texts and colours out; the list window is filled after the lock is let go,
// so painting never waits on the database.
#include "comm/ui/name_fields.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/gui/keys.h"
#include "platform/gui/window.h"
#include "platform/sys/log.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

// Scan code put into the key-up message that releaseShift makes.
constexpr int LeftShiftScanCode = 0x2A;
constexpr uint32_t LowAddressMask24 = 0x00FFFFFFu;
constexpr uint32_t LowAddressMask28 = 0x0FFFFFFFu;
constexpr int CoreTypeBitRegionListed = 5; // below this core type bit-region variables are listed
// Longest stem, in characters, that fillList puts in a row.
constexpr size_t FillListStemMax = 39;
constexpr int FillListWidthPx = 120;
constexpr int FillListExtraHeightPx = 15;
constexpr int FillListMaxHeightPx = 400;

// strncmp over unsigned bytes, as the sorted name lists are ordered.
int compareHead(const char* name, const std::string& key) {
    const auto* a = reinterpret_cast<const unsigned char*>(name);
    const auto* b = reinterpret_cast<const unsigned char*>(key.c_str());
    for (size_t i = 0; i < key.size(); ++i) {
        if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
        if (a[i] == 0) return 0;
    }
    return 0;
}

bool startsWith(const char* name, const std::string& key) {
    return std::strncmp(name, key.c_str(), key.size()) == 0;
}

// Index of the first record whose name is not below `key` in its first
// key-length characters.
template <class Record> int lowerBound(const Record* records, int count, const std::string& key) {
    auto nameOf = [](const Record& r) {
        if constexpr (std::is_same_v<Record, NameEntry>)
            return r.name();
        else
            return static_cast<const char*>(r.name);
    };
    const Record* end = records + count;
    const Record* it =
        std::partition_point(records, end, [&](const Record& r) { return compareHead(nameOf(r), key) < 0; });
    return static_cast<int>(it - records);
}

std::string trimBlanks(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// The decimal number in front of the "^"; a text without one reads 0 and a
// number out of range reads as out of range.
long long slaveNumber(const std::string& text) {
    // strtoll sets errno only on failure, so it is cleared first. The result stays a long long so
    // that a huge number is not wrapped into a valid slave: 4294967297 stays itself and fails the
    // caller's range check, as does the -1 for overflow.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    return errno == ERANGE ? -1 : v;
}

// Falls back to the first screen's rectangle when the toolkit knows no size, and to 0 when there
// is no screen at all.
int screenHeight() {
    int w = 0, h = 0;
    toolkitScreenSize(w, h);
    if (h > 0) return h;
    const auto screens = plat::screenRects();
    return screens.empty() ? 0 : screens.front().bottom - screens.front().top;
}

} // namespace

// ---- colours --------------------------------------------------------------------------

const std::array<plat::Colorref, MessageColorCount>& messageColorTable() {
    using plat::paletteRgb;
    // Indexed by the access classes that varAccessClass returns, so the order of the entries is
    // part of the meaning. It is built once and the reference stays valid for the rest of the
    // program.
    static const std::array<plat::Colorref, MessageColorCount> table = {
        paletteRgb(0, 0, 0),       paletteRgb(255, 0, 0),     paletteRgb(0, 255, 0),
        paletteRgb(0, 0, 255),     paletteRgb(192, 192, 192), paletteRgb(100, 0, 0),
        paletteRgb(150, 150, 180), paletteRgb(100, 100, 100), paletteRgb(0, 0, 160),
        paletteRgb(255, 255, 255), paletteRgb(0, 200, 0),     paletteRgb(200, 0, 200),
        paletteRgb(130, 130, 220), paletteRgb(170, 255, 0),   paletteRgb(190, 190, 190),
        paletteRgb(190, 60, 0),    paletteRgb(100, 100, 60),  paletteRgb(255, 0, 255),
        paletteRgb(100, 100, 100), paletteRgb(100, 100, 60),  paletteRgb(90, 100, 80),
        paletteRgb(100, 100, 100), paletteRgb(100, 0, 100),   paletteRgb(0, 100, 100),
        paletteRgb(192, 192, 192), paletteRgb(255, 255, 255), paletteRgb(255, 255, 255),
        paletteRgb(100, 100, 100), paletteRgb(100, 100, 100), paletteRgb(255, 255, 255),
        paletteRgb(255, 255, 255), paletteRgb(100, 100, 60),  paletteRgb(255, 255, 0),
        paletteRgb(150, 0, 0),     paletteRgb(0, 100, 0),     paletteRgb(0, 0, 150),
        paletteRgb(140, 140, 0),   paletteRgb(0, 100, 100),   paletteRgb(0, 0, 100),
        paletteRgb(0, 0, 0),
    };
    return table;
}

// The first test that fits decides, so the order matters: a state is recognised before the slave
// number is checked, because it needs no per-slave table, while the tests below index those tables
// and need a slave in range. The caller must hold the database lock, as fillMatches and
// varAccessColor do.
int varAccessClass(const XnrDataBase& db, int slave, int sizeCode, int32_t address) {
    if (address == XnrUndefinedAddress) return AccessPlain;
    if (sizeCode & SizeCodeState) return AccessState;
    if (slave < 0 || slave >= XnrMaxSlaves) return AccessPlain;
    const auto a = static_cast<uint32_t>(address);
    // Segments are compared on the low 24 bits, start included and end excluded: 0x20001234 is
    // looked up as 0x001234.
    const uint32_t low24 = a & LowAddressMask24;
    for (int seg = 0; seg < 2; ++seg)
        if (low24 >= db.segStart[slave][seg] && low24 < db.segEnd[slave][seg]) return AccessCodeSegment;
    const int32_t page0 = db.sysVars[slave][SysPage0].address;
    if (page0 != XnrUndefinedAddress && (static_cast<uint32_t>(page0) & a) != 0) return AccessPage0;
    const bool isFloat = (sizeCode & SizeCodeFloat) != 0;
    const int32_t extMem = db.sysVars[slave][SysExtMem].address;
    // The top four bits are dropped first: with external memory starting at 0x80000, the address
    // 0x20090000 is compared as 0x90000 and counts as external.
    if (extMem != XnrUndefinedAddress && (a & LowAddressMask28) >= static_cast<uint32_t>(extMem))
        return isFloat ? AccessExtFloat : AccessExtMem;
    return isFloat ? AccessFloat : AccessPlain;
}

// Takes the database lock itself, so it is not for use inside a withDatabase callback; use
// varAccessClass there. Without a database the colour is that of a plain variable.
plat::Colorref varAccessColor(int slave, int sizeCode, int32_t address, const XnrNameSource& source) {
    int cls = AccessPlain;
    source.withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr) cls = varAccessClass(*db, slave, sizeCode, address);
    });
    return plat::plainColor(messageColorTable()[static_cast<size_t>(cls)]);
}

// ---- VarList ----------------------------------------------------------------------------

VarList::VarList(plat::Window* owner_, int fieldLength, unsigned enterMessage_, unsigned escapeMessage_,
                 int rowWidth, const XnrNameSource* source_, ListBox* sharedList, plat::Colorref fieldColour,
                 int addAllMessage, textFont* font_)
    : TextButton(owner_, 0, enterMessage_, escapeMessage_, fieldColour, font_), source(source_) {
    (void)fieldLength;
    // With a shared list the field makes none of its own; the list belongs to someone else and
    // must outlive its use here.
    if (sharedList != nullptr) {
        setList(sharedList);
        return;
    }
    ownList_ = std::make_unique<ListColAddAll>(ListLightBlue, NameListRows, rowWidth, false, addAllMessage);
    // A failed creation is only logged; listShown and hideList ask alive() before they use the
    // list.
    if (!ownList_->Create("lbwin", {0, 0, 140, 100}, owner_, NameListMessage, plat::WsPopup | plat::WsBorder))
        logDebug("namefields", "cannot create the drop-down list");
    list_ = ownList_.get();
}

VarList::~VarList() = default;

void VarList::setList(ListBox* list) {
    // A list that is not a ListCol leaves the field without a list; the methods below then do
    // nothing with it. The field's own list is destroyed as soon as another one takes its place.
    list_ = dynamic_cast<ListCol*>(list);
    if (ownList_ && list_ != ownList_.get()) ownList_.reset();
}

bool VarList::listShown() const {
    return list_ != nullptr && list_->alive() && list_->isVisible();
}

void VarList::hideList() {
    if (list_ != nullptr && list_->alive()) list_->show(plat::SwHide);
}

int VarList::onClick(int x, int y) {
    // The bounds are exclusive, so a click exactly on the edge also hides the list.
    if (!(left < x && x < right && top < y && y < bottom)) hideList();
    return TextButton::onClick(x, y);
}

// Decides first what the key means for the list, lets the base class edit the text, then acts.
// Refilling must come after the edit, as the search reads the new text. Delete, Backspace and
// printable characters refill; Left, Right, Home and End leave the list as it is; Enter and the
// other extended keys hide it.
int VarList::onKey(int code, bool extended, bool shift) {
    bool refill = false;
    bool hide = false;
    if (extended) {
        refill = code == plat::ScanDelete;
        hide = !refill && code != plat::ScanLeft && code != plat::ScanRight && code != plat::ScanHome &&
               code != plat::ScanEnd;
    } else if (code == CharEnter) {
        hide = true;
        // Only when no row is chosen, and before the base class handles Enter, so that it already
        // finds the completed name in the field.
        if (completeOnEnter != 0 && listShown() && list_->getCurrent() < 0) completeFromFirstRow();
    } else if ((code >= 32 && code <= 127) || code == CharBackspace) {
        refill = true;
    }
    // While the list is showing, the base class is told that Shift is up.
    if (listShown()) shift = false;
    const int result = TextButton::onKey(code, extended, shift);
    if (hide) hideList();
    if (refill) {
        placeList();
        releaseShift();
    }
    return result;
}

// Completes as choosing the first row would: the slave part and the index
// part stay, so a name completed for another slave still names that slave.
void VarList::completeFromFirstRow() {
    if (list_->count() > 0) showList(0, list_->prefixLength);
}

void VarList::releaseShift() const {
    if (owner == nullptr) return;
    const plat::KeyInfo key{plat::VkShift, LeftShiftScanCode, false};
    // Posts a left-Shift key-up to the owner window, which handles it after the present key.
    plat::postMessage(owner->id(), plat::WmKeyUp, plat::VkShift, plat::keyLParam(key, false, true, false));
}

void VarList::redrawField() const {
    // The rectangle's right and bottom are exclusive, hence the extra pixel.
    if (owner != nullptr) owner->invalidateRect({left, top, right + 1, bottom + 1}, false);
}

// The scroll offset is clamped first because the caret column counts from it. With the offset at 0
// and the caret at 8, a new five-character text puts the caret at 5. Text beyond the field's limit
// is cut off.
void VarList::setTextKeepCaret(const std::string& value) {
    text = value.substr(0, TextButtonMaxChars);
    const int n = static_cast<int>(text.size());
    firstVisible = std::clamp(firstVisible, 0, n);
    caretColumn = std::clamp(caretColumn, 0, n - firstVisible);
    selectionAnchor = std::clamp(selectionAnchor, 0, n);
    selectionEnd = std::clamp(selectionEnd, 0, n);
}

void VarList::trimText() {
    const std::string trimmed = trimBlanks(text);
    // Nothing is redrawn when there was nothing to trim. As typing refills the list, a blank typed
    // at the end of the name is removed again at once.
    if (trimmed == text) return;
    setTextKeepCaret(trimmed);
    redrawField();
}

// Splits the text into slave part, name and index part, then lists the matching names. "3^temp[2]"
// gives slave 3, slavePart "3^", key "temp" and indexPart "[2]"; without a "^" the default slave
// is searched. Returns 1 with the list's size set, or 0 when there is nothing to show.
int VarList::fillMatches(int& height, int& width) {
    long long slave = defaultSlave;
    trimText();
    std::string key;
    const size_t caret = text.find('^');
    if (caret != std::string::npos) {
        slavePart = text.substr(0, caret + 1);
        slave = slaveNumber(slavePart);
        key = fixedPrefix + text.substr(caret + 1);
    } else {
        slavePart.clear();
        key = fixedPrefix + text;
    }
    // The number of leading characters showList cuts from a chosen row. With fixedPrefix "g." and
    // slavePart "3^" it is 4, so the row "3^g.speed" leaves "speed" and the field reads "3^speed".
    const int prefixLength = static_cast<int>(fixedPrefix.size() + slavePart.size());
    const size_t bracket = key.find('[');
    indexPart = bracket == std::string::npos ? std::string() : key.substr(bracket);
    if (bracket != std::string::npos) key.resize(bracket);
    // A slave number outside the network lists nothing rather than reading
    // past the per-slave tables.
    if (key.empty() || source == nullptr || slave < 0 || slave >= XnrMaxSlaves) return 0;

    // Narrowed to int only after the range check above.
    const int s = static_cast<int>(slave);
    std::vector<Row> rows;
    bool found = false;
    source->withDatabase([&](const XnrDataBase* db) {
        int count = 0;
        const NameEntry* names = db != nullptr ? db->nameTable(s, count) : nullptr;
        if (names == nullptr || count <= 0) return;
        int i = lowerBound(names, count, key);
        // The search only finds where the key would stand; the name there may begin differently,
        // which means there is no match.
        if (i >= count || !startsWith(names[i].name(), key)) return;
        found = true;
        const bool oldCore = db->slaves[s].coreType < CoreTypeBitRegionListed;
        for (; i < count && startsWith(names[i].name(), key); ++i) {
            const NameEntry& e = names[i];
            // States depend on includeStates alone. A variable needs includeVariables and, from
            // core type 5 up, an access value of 0 as well.
            if (e.isState ? includeStates == 0 : includeVariables == 0 || !(oldCore || e.var->access == 0))
                continue;
            std::string row = slavePart + e.name();
            // Arrays show their length after the name, so ten elements add " [10]".
            if (!e.isState && e.var->length > 1) row += " [" + std::to_string(e.var->length) + "]";
            const int cls =
                varAccessClass(*db, s, nameEntryType(e), static_cast<int32_t>(nameEntryAddress(e)));
            rows.push_back({std::move(row), plat::plainColor(messageColorTable()[static_cast<size_t>(cls)])});
        }
    });
    // The list keeps its old rows here, but placeList hides it and Enter completes only from a
    // list that is showing.
    if (!found) return 0;
    return showRows(rows, prefixLength, height, width);
}

int VarList::showRows(const std::vector<Row>& rows, int prefixLength, int& height, int& width) {
    if (list_ == nullptr) return 0;
    list_->clear();
    // No row is selected after a refill, which is how onKey knows on Enter that the first row
    // should be taken.
    list_->selectRow(-1);
    list_->prefixLength = prefixLength;
    size_t longest = 0;
    for (const Row& r : rows) {
        // Grows the list by one row when it is full, so matches are not lost to its initial
        // capacity.
        if (list_->count() >= list_->capacity()) list_->grow(list_->count() + 1);
        const int i = list_->addRow(r.text.c_str(), r.colour);
        if (i >= 0) longest = std::max(longest, std::strlen(list_->rows().row(i)));
    }
    const int n = list_->count();
    if (n == 0) return 0;
    // One row more than the count, up to maxListHeight.
    height = std::min((n + 1) * NameListRowHeightPx, static_cast<int>(maxListHeight));
    width = std::max(list_->rows().rowWidth(),
                     static_cast<int>(longest) * NameListCharWidthPx + NameListExtraWidthPx);
    return 1;
}

void VarList::placeList() {
    if (list_ == nullptr) return;
    int height = 0, width = 0;
    if (fillMatches(height, width) == 0) {
        hideList();
        return;
    }
    const int x = left - 1;
    int y = bottom + 1;
    plat::Point end{x, y + height};
    // Client coordinates are turned into screen coordinates only for this test. A list that would
    // reach past the bottom of the screen goes above the field instead.
    if (owner != nullptr && owner->clientToScreen(end) && end.y > screenHeight()) y = top - height - 1;
    auto* withButton = dynamic_cast<ListColAddAll*>(list_);
    // The add-all button is offered only for two or more rows, and only by a list that has one.
    const bool addAll = list_->count() >= 2 && withButton != nullptr && withButton->button() != nullptr;
    if (addAll) height += NameListAddAllHeightPx;
    list_->setPlacement(x, y, width, height, addAll);
    if (withButton == nullptr) list_->showAtOwner();
    if (list_->alive()) list_->invalidate(true);
}

void VarList::showList(int row, int prefixLength) {
    if (row >= 0 && list_ != nullptr) {
        std::string name;
        list_->getText(row, name);
        const size_t cut = static_cast<size_t>(std::max(prefixLength, 0));
        // A row shorter than the prefix gives an empty name rather than an out-of-range substr.
        // The slave and index parts come from the last fillMatches, so what was typed around the
        // name survives the choice.
        name = cut < name.size() ? name.substr(cut) : std::string();
        setTextKeepCaret(slavePart + name + indexPart);
    }
    redrawField();
    setCaret();
}

void VarList::onListMessage(plat::WParam wParam, plat::LParam lParam) {
    // The list's message carries the chosen row in wParam and its prefix length in lParam.
    showList(static_cast<int>(wParam), static_cast<int>(lParam));
}

// Lists the stems of variables that end in the suffix: with ".cmd", the name "axis1.cmd" gives the
// row "axis1". Stems are copied under the lock and the list is filled afterwards. The selected row
// is remembered by its index, not its text, and set again after the refill.
void VarList::fillList(ListBox& list, const XnrNameSource& source, int slave, int x, int y,
                       const std::string& suffix, bool show) {
    if (!show) return;
    const int current = list.getCurrent();
    std::vector<std::string> stems;
    source.withDatabase([&](const XnrDataBase* db) {
        int count = 0;
        const XnrVariable* vars = db != nullptr ? db->varTable(slave, count) : nullptr;
        for (int i = 0; vars != nullptr && i < count; ++i) {
            const char* name = vars[i].name;
            const char* at = std::strstr(name, suffix.c_str());
            if (at == nullptr || at + suffix.size() != name + std::strlen(name)) continue;
            stems.emplace_back(name, std::min(static_cast<size_t>(at - name), FillListStemMax));
        }
    });
    list.clear();
    for (const std::string& stem : stems)
        list.setRow(list.count(), stem.c_str());
    const int height =
        std::min(list.count() * NameListRowHeightPx + FillListExtraHeightPx, FillListMaxHeightPx);
    list.setPlacement(x, y, FillListWidthPx, height, false);
    if (current >= 0)
        list.setCurrent(current);
    else
        list.selectRow(-1);
}

// ---- FuncList ----------------------------------------------------------------------------

FuncList::FuncList(plat::Window* owner_, int fieldLength, unsigned enterMessage_, unsigned escapeMessage_,
                   int rowWidth, const XnrNameSource* source_, ListBox* sharedList, textFont* font_)
    : VarList(owner_, fieldLength, enterMessage_, escapeMessage_, rowWidth, source_, sharedList,
              FuncListFieldColour, 0, font_) {}

// Searches the default slave's labels with the text as it stands: no slave number, index or blanks
// are split off. Unlike the variable field, an empty text matches every label and lists them all.
// Rows are bare names, so the prefix length is 0.
int FuncList::fillMatches(int& height, int& width) {
    slavePart.clear();
    indexPart.clear();
    const std::string key = text;
    const int slave = defaultSlave;
    if (source == nullptr || slave < 0 || slave >= XnrMaxSlaves) return 0;
    std::vector<Row> rows;
    source->withDatabase([&](const XnrDataBase* db) {
        int count = 0;
        const XnrLabel* labels = db != nullptr ? db->labelTable(slave, count) : nullptr;
        if (labels == nullptr) return;
        for (int i = lowerBound(labels, count, key); i < count && startsWith(labels[i].name, key); ++i)
            rows.push_back({labels[i].name, FuncListRowColour});
    });
    return showRows(rows, 0, height, width);
}

// ---- the factory ---------------------------------------------------------------------------

NameField XnrNameFieldFactory::makeNameField(const NameFieldRequest& r) {
    // Without a source the field still works as a text field, but its list finds nothing.
    const XnrNameSource* source = sourceOf_ ? sourceOf_(r.controller) : nullptr;
    std::unique_ptr<VarList> field;
    // A positive height chooses the function field and also caps its list. That field has a fixed
    // colour and no add-all message, so those two request values are not used for it.
    if (r.functionListHeight > 0) {
        field = std::make_unique<FuncList>(r.owner, r.fieldLength, r.enterMessage, r.escapeMessage,
                                           r.listRowWidth, source, r.sharedList, r.font);
        field->maxListHeight = r.functionListHeight;
    } else {
        field =
            std::make_unique<VarList>(r.owner, r.fieldLength, r.enterMessage, r.escapeMessage, r.listRowWidth,
                                      source, r.sharedList, r.fieldColour, r.addAllMessage, r.font);
    }
    field->editBackground = r.editColour;
    field->place(r.rect.left, r.rect.top, r.rect.right, r.rect.bottom, true);
    NameField made;
    // Must come before the move below, which leaves field null.
    made.list = field->releaseOwnList();
    made.field = std::move(field);
    return made;
}
