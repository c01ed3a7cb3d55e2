/*
 * Implements the search dialog of an algorithm editor. Typing in the name field fills a list of
 * matching variable names from the editor's compile state; Go or the field's own message runs the
 * search over the editor's diagram. The text is kept for the whole process, so a later dialog
 * starts with it. The dialog refers to its editor and the editor's context throughout, so it must
 * not outlive them.
 */
#include "algo/ui/find_dlg.h"

#include "algo/algo_services.h"
#include "algo/core/compile_state.h"
#include "algo/core/diagram_search.h"
#include "algo/ui/base_simu_win.h"
#include "toolkit/ui/window_state.h"

std::string& lastFindText() {
    static std::string text;
    return text;
}

KesVarList::KesVarList(plat::Window* owner, const CompileState& cs)
    : VarList(owner, SearchTextChars, findid::Field, 0, FindListWidth, nullptr, nullptr, plat::White, 0),
      cs_(cs) {}

int KesVarList::fillMatches(int& height, int& width) {
    trimText();
    slavePart.clear();
    indexPart.clear();
    const std::string axis = cs_.prefix();
    // With prefix "A." and typed text "po" the lookup is for names starting with "A.po". The
    // prefix length, 2 here, goes to showRows along with the full names.
    const std::vector<std::string> names = algorithmNamesWithPrefix(cs_, axis + text);
    if (names.empty()) return 0;
    std::vector<Row> rows;
    rows.reserve(names.size());
    for (const std::string& n : names)
        rows.push_back({n, IsControllerVariable(cs_, n) ? plat::Black : FindAlgNameColour});
    return showRows(rows, static_cast<int>(axis.size()), height, width);
}

DlgFind::DlgFind(BaseSimuWin& editor) : DLG(&editor, FindBackground), editor_(editor) {}

DlgFind::~DlgFind() {
    destroy();
}

bool DlgFind::open() {
    // The window class is registered once per process, so later dialogs find it and skip this
    // step.
    if (!plat::findWindowClass(FindWindowClass)) {
        plat::WindowClass wc;
        wc.name = FindWindowClass;
        plat::registerWindowClass(wc);
    }
    plat::CreateParams p;
    p.className = FindWindowClass;
    p.title = AlgFindTitle;
    p.style = FindWindowStyle;
    p.rect = AlgFindRect;
    if (!Create(p)) return false;
    setClientSize(this, 280, 70, false);
    // Measured after the client size is set, so centring uses the final outer size: a 300 wide
    // window on a screen from 0 to 1920 starts at 810.
    const plat::Rect w = windowRect();
    const auto screens = plat::screenRects();
    if (!screens.empty()) {
        const plat::Rect& s = screens.front();
        const int x = s.left + (s.right - s.left - w.width()) / 2;
        const int y = s.top + (s.bottom - s.top - w.height()) / 2;
        moveWindow({x, y, x + w.width(), y + w.height()}, false);
    }
    auto field = std::make_unique<KesVarList>(this, editor_.context().compile);
    field->place(50, 10, 270, 27, true);
    field->setText(lastFindText());
    // The raw pointer is taken before ownership moves to the field list, and cleared if the list
    // refuses the field.
    field_ = field.get();
    if (addField(std::move(field)) < 0) field_ = nullptr;
    addPushButton(0, "Go", {60, 40, 145, 65}, findid::Go);
    addPushButton(1, "Cancel", {160, 40, 245, 65}, findid::Cancel);
    show(plat::SwShow);
    return true;
}

int DlgFind::search() {
    std::string text = field_ != nullptr ? field_->text : std::string();
    // The text is cut to the field's limit before it is remembered and searched; without a field
    // it is empty.
    text.resize(std::min(text.size(), static_cast<size_t>(SearchTextChars)));
    lastFindText() = text;
    const int hits = searchObjects(editor_.diagram(), text);
    if (alive()) setFocus();
    return hits;
}

plat::LResult DlgFind::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case findid::Field:
        search();
        return 0;
    case NameListChoiceMessage:
        if (field_ != nullptr) field_->onListMessage(wParam, lParam);
        return 0;
    case plat::WmCommand:
        if (plat::loWord(wParam) == findid::Go) {
            search();
            return 0;
        }
        if (plat::loWord(wParam) == findid::Cancel) {
            postClose(this);
            return 0;
        }
        break;
    case plat::WmKillFocus:
        // The list closes when the dialog loses focus, unless the focus went to the list itself,
        // since hiding it then would prevent a choice.
        if (field_ != nullptr && field_->listWindow() != nullptr && !field_->listWindow()->hasFocus())
            field_->hideList();
        break;
    default:
        break;
    }
    return DLG::windowProc(msg, wParam, lParam);
}
