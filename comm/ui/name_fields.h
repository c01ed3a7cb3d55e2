#pragma once
// Entry fields that complete controller variable and function names while they
// are typed. `VarList` offers the variables and states of a slave whose names
// begin with the typed text in a drop-down list, each row coloured by the kind
// of memory the variable lives in; `FuncList` offers the slave's labels
// (function entry points). Choosing a row completes the field.
//
// A typed "3^pos" searches slave 3 and keeps "3^" in front of the chosen name;
// a typed "pos[2]" searches "pos" and keeps "[2]" behind it. A fixed prefix
// (an axis prefix, say) is put in front of what is searched without showing
// in the field; the list shows it in grey.
//
// The database is read through an `XnrNameSource`, under the database lock,
// for the length of one search; the list is filled after the lock is let go.
// GUI thread only, except `varAccessClass`, which is a plain function of the
// database.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/xnr_database.h"
#include "platform/gui/gui_types.h"
#include "toolkit/ui/list_box.h"
#include "toolkit/ui/name_field_factory.h"
#include "toolkit/ui/text_button.h"

// ---- colours -----------------------------------------------------------------------

constexpr int MessageColorCount = 40;
// The program-wide colours indexed by message kind, palette-relative (2 in the
// top byte). Kept here for the name fields until the application object
// takes the table over.
const std::array<plat::Colorref, MessageColorCount>& messageColorTable();

// Access classes of a variable: indices into messageColorTable.
enum VarAccessClass : int {
    AccessPlain = 0,        // ordinary memory, or no address
    AccessExtFloat = 3,     // float at or above "ext_mem"
    AccessPage0 = 5,        // shares an address bit with "page0"
    AccessFloat = 8,        // float below "ext_mem" (or without it)
    AccessState = 15,       // a status state
    AccessCodeSegment = 22, // inside "pm_code" or "d40_data"
    AccessExtMem = 34       // integer at or above "ext_mem"
};

constexpr int SizeCodeState = 0x10; // size-code bit of a state
constexpr int SizeCodeFloat = 0x80; // size-code bit of a float, as the colours read it
constexpr int SysExtMem = 80;       // system-variable slot of "ext_mem"

// The access class of a variable of `slave` with its size code and address.
// A slave outside 0-31 has no segments or system variables: class 0 unless
// the address is missing (0) or the entry is a state (15).
int varAccessClass(const XnrDataBase& db, int slave, int sizeCode, int32_t address);

// ---- the database as the fields reach it -------------------------------------------

class XnrNameSource {
  public:
    virtual ~XnrNameSource() = default;
    // Runs `use` with the current database (null when there is none) while
    // holding the database lock. `use` must not take that lock again.
    virtual void withDatabase(const std::function<void(const XnrDataBase*)>& use) const = 0;
};

// A database held by its owner in `db` and replaced under `lock` (the
// driver's database pointer and lock).
class LockedXnrDataBase final : public XnrNameSource {
  public:
    LockedXnrDataBase(const std::unique_ptr<XnrDataBase>& db, std::mutex& lock) : db_(db), lock_(lock) {}
    void withDatabase(const std::function<void(const XnrDataBase*)>& use) const override {
        std::lock_guard g(lock_);
        use(db_.get());
    }

  private:
    const std::unique_ptr<XnrDataBase>& db_;
    std::mutex& lock_;
};

// The colour of a variable by its access class (RGB without the palette
// byte), read under the source's lock; black without a database.
plat::Colorref varAccessColor(int slave, int sizeCode, int32_t address, const XnrNameSource& source);

// ---- the fields ----------------------------------------------------------------------

constexpr int NameListMaxHeightPx = 260;
constexpr int NameListRowHeightPx = 13;
constexpr int NameListCharWidthPx = 8;
constexpr int NameListExtraWidthPx = 45; // markers, margins and scroll bar beside the text
constexpr int NameListAddAllHeightPx = 20;
constexpr int NameListRows = 100;
// The own list's notification; row moves arrive as NameListMessage + 1
// (row, prefix length), which the owner passes to showList.
constexpr unsigned NameListMessage = 3224;
constexpr unsigned NameListChoiceMessage = NameListMessage + 1;
constexpr plat::Colorref FuncListRowColour = plat::rgb(40, 80, 50);
constexpr plat::Colorref FuncListFieldColour = plat::rgb(255, 255, 255);

class VarList : public TextButton, public NameFieldListHandler {
  public:
    // Without a shared list the field makes its own light-blue drop-down list
    // (100 rows of `rowWidth` bytes, not deletable, with the "Add all" button
    // when addAllMessage > 0) as a hidden pop-up of `owner`. `fieldLength`
    // is the caller's character count; the text is bounded by the field. A
    // null font takes the shared 8 x 12 font.
    VarList(plat::Window* owner, int fieldLength, unsigned enterMessage, unsigned escapeMessage, int rowWidth,
            const XnrNameSource* source, ListBox* sharedList, plat::Colorref fieldColour, int addAllMessage,
            textFont* font = nullptr);
    ~VarList() override;

    // The list's row moves (message 3225: row, prefix length) as showList.
    void onListMessage(plat::WParam wParam, plat::LParam lParam) override;

    // Hides the list for a point outside the field, then as TextButton.
    int onClick(int x, int y) override;
    // As TextButton, refilling the list after typing and hiding it after
    // Enter and the navigation keys.
    int onKey(int code, bool extended, bool shift) override;
    // Attaches a (shared) drop-down list; one that is not a ListCol is none.
    void setList(ListBox* list) override;
    // Fills the list with the matches of the field's text: 1 with rows (and
    // the list's height and width in pixels), 0 with none.
    virtual int fillMatches(int& height, int& width);

    ListCol* listWindow() const { return list_; }
    void hideList();
    // Fills the list and shows it under the field (above it when it would
    // leave the screen), or hides it when nothing matches.
    void placeList();
    // A list choice: with row >= 0 the field becomes slave part + the row's
    // name without its first prefixLength characters + index part. Redraws
    // the field and places the caret in every case.
    void showList(int row, int prefixLength);
    // Hands the field's own list to a window that keeps it as its shared
    // list; the field keeps using it. Null when the field owns none.
    std::unique_ptr<ListColAddAll> releaseOwnList() { return std::move(ownList_); }

    // The stems of the slave's variables whose names end with `suffix` (its
    // first occurrence at the end), at most 39 characters each, as the rows
    // of `list`, placed at (x, y), 120 wide; the current row is kept. Nothing
    // when `show` is 0.
    static void fillList(ListBox& list, const XnrNameSource& source, int slave, int x, int y,
                         const std::string& suffix, bool show);

    int32_t maxListHeight = NameListMaxHeightPx;
    int32_t defaultSlave = 0;
    std::string fixedPrefix; // searched in front of the typed text, not shown
    std::string slavePart;   // "n^" as typed, or empty
    std::string indexPart;   // from the first "[" on, or empty
    int32_t includeStates = 1;
    int32_t includeVariables = 1;
    const XnrNameSource* source = nullptr; // not owned
    int32_t completeOnEnter = 0;

  protected:
    struct Row {
        std::string text;
        plat::Colorref colour;
    };
    // Empties the list, sets its grey prefix and adds the rows; the fill
    // result with the list's height and width.
    int showRows(const std::vector<Row>& rows, int prefixLength, int& height, int& width);
    // Leading and trailing blanks off the text, redrawing when that changed.
    void trimText();
    void redrawField() const;
    void setTextKeepCaret(const std::string& value);

    ListCol* list_ = nullptr;

  private:
    void completeFromFirstRow();
    void releaseShift() const;
    bool listShown() const;

    std::unique_ptr<ListColAddAll> ownList_;
};

class FuncList : public VarList {
  public:
    // A white VarList without the "Add all" button.
    FuncList(plat::Window* owner, int fieldLength, unsigned enterMessage, unsigned escapeMessage,
             int rowWidth, const XnrNameSource* source, ListBox* sharedList, textFont* font = nullptr);

    // The default slave's labels that begin with the field's text.
    int fillMatches(int& height, int& width) override;
};

// The name fields for the widget-container windows. The controller interface
// of a request is turned into the database access by `sourceOf` (the owner of
// the controller interface knows its database and lock); a request whose
// controller has no source gets fields that list nothing.
class XnrNameFieldFactory final : public NameFieldFactory {
  public:
    using SourceOf = std::function<const XnrNameSource*(XnrInt*)>;
    explicit XnrNameFieldFactory(SourceOf sourceOf) : sourceOf_(std::move(sourceOf)) {}
    // A FuncList when the request gives a function-list height (its maximum
    // list height), else a VarList; placed, with the edit colour set. A field
    // that had to make its list hands it back in `list`.
    NameField makeNameField(const NameFieldRequest& request) override;

  private:
    SourceOf sourceOf_;
};
