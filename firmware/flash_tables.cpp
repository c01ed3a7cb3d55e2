// The tables window: loads a table file into a free flash page of a slave in
// boot mode (a page no firmware kind, record or save area uses).
#include <cstdio>
#include <cstring>
#include <mutex>

#include "firmware/flash_pages.h"
#include "toolkit/ui/list_box.h"

namespace {

// Offers the free flash pages of a slave in a drop list and writes a table file into the one
// picked. rebuildList fills the list from pages_, and takeSelectedPage turns the current row's
// text back into selected_. That value is an index into pages_, not a row number, and comparing,
// loading and the saved state all use it. It has to be set again whenever pages_ is rebuilt, which
// selectSlave does through rebuildList.
constexpr unsigned TablesPagePicked = PageCmdPagePicked;
constexpr int TablesStateBytes = 4;

// Text beyond 299 characters is cut, which can shorten a question with a long path.
std::string tablesFormat(const char* format, auto... args) {
    char text[300];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

} // namespace

PTB::PTB(SBOOT** slot, COMHAND* net, int /*mode*/) : SBOOT(0, LoaderBackground, net, slot) {
    settingsFile = "ptb.sav";
    defaultExtension = "dat";
}

// Defined here because the header only declares ListBox, and destroying list_ needs the complete
// type.
PTB::~PTB() = default;

// Refuses without a driver, which rebuildList dereferences. The XOR toggles the two style bits: a
// caller that passes them set gets them cleared.
int PTB::create(const std::string& className, const std::string& title, uint32_t style,
                const plat::Rect& rect) {
    if (driver_ == nullptr) return 0;
    return SBOOT::create(className, title, style ^ 0x50000u, rect);
}

int PTB::createControls() {
    setText("Tables");
    addLabel(std::make_unique<STRW>("Tables", 10, 45, 0x640000, AlignLeft, background(), 20, nullptr));
    createButton(8, 15, 75, 120, "Load", PageCmdFirst, 4, 0, 27, "Load table file to slave");
    addLabel(std::make_unique<STRW>("Page[size]:", 90, 15, 0, AlignRight, background(), 20, nullptr));
    auto f = std::make_unique<TextButton>(this, 0, 0, 0, PageFieldWhite);
    f->readOnly = 1;
    f->place(92, 15, 342, 32, true);
    pageField_ = addField(std::move(f));
    // The base's "Boot access" box would lie over the page field.
    if (plat::Button* b = bootAccessBox()) b->moveWindow({190, 45, 330, 65});
    list_ = std::make_unique<ListBox>(0, 200, PageFieldWhite, 40);
    // Sits just below the page field with the same left and right edges. Picks come back to
    // windowProc as TablesPagePicked.
    if (!list_->create("lbwin", {92, 35, 342, 185}, this, TablesPagePicked)) return 0;
    refreshSlave();
    return 1;
}

int PTB::selectSlave(const std::string& suffix, bool /*setDefaultFile*/, bool /*clearMessages*/,
                     int /*slaveNamedFile*/) {
    const int result = SBOOT::selectSlave(suffix, false, false, 1);
    rebuildList();
    return result;
}

// Rows and page indexes differ because pages in use are skipped: if pages 0, 2 and 5 are free they
// become rows 0, 1 and 2, and a selected_ of 5 keeps row 2. If the selected page is no longer
// free, row 0 is taken.
void PTB::rebuildList() {
    buildPageList(slave(), pages_, *driver_);
    if (!list_) return;
    list_->clear();
    int keepRow = -1;
    int row = 0;
    for (size_t i = 0; i < pages_.size(); ++i) {
        const PAGEITEM& p = pages_[i];
        if (!isFreeTablePage(p, coreType())) continue;
        list_->setRow(
            row,
            tablesFormat("%s[%ld], %s", p.name.c_str(), static_cast<long>(p.size), p.use.c_str()).c_str());
        if (static_cast<int>(i) == selected_) keepRow = row;
        ++row;
    }
    TextButton* f = pageField();
    // With no free page the selection is dropped, so loadTable returns -2.
    if (row == 0) {
        selected_ = -1;
        if (f != nullptr) {
            f->setText({});
            f->invalidate();
        }
        return;
    }
    list_->select(keepRow >= 0 ? keepRow : 0);
    takeSelectedPage();
    if (f != nullptr) f->invalidate();
}

// Cuts the row text at the first '[', so "P7[1024], free" gives "P7", and takes the first page of
// that name. This relies on page names being unique and free of '['. Without a current row the
// text is empty and selected_ ends as -1.
void PTB::takeSelectedPage() {
    std::string text;
    if (list_ == nullptr || list_->getRow(list_->getCurrent(), text) < 0) text.clear();
    if (TextButton* f = pageField()) f->setText(text);
    selected_ = -1;
    const size_t cut = text.find('[');
    if (cut == std::string::npos) return;
    const std::string name = text.substr(0, cut);
    for (size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i].name == name) {
            selected_ = static_cast<int>(i);
            return;
        }
}

std::vector<std::string> PTB::rows() const {
    std::vector<std::string> out;
    for (int i = 0; list_ && i < list_->count(); ++i) {
        std::string t;
        list_->getRow(i, t);
        out.push_back(t);
    }
    return out;
}

// Appends selected_ as four bytes, lowest first: 5 becomes 05 00 00 00 and -1 becomes FF FF FF FF.
void PTB::writeState(std::vector<uint8_t>& data) {
    const auto v = static_cast<uint32_t>(selected_);
    for (int k = 0; k < TablesStateBytes; ++k)
        data.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// Returns an empty string when accepted, otherwise the name of the bad item. Fewer than four bytes
// leave the selection unchanged; a value below -1 resets it to -1 and is reported.
std::string PTB::readState(const std::vector<uint8_t>& data) {
    if (data.size() < TablesStateBytes) return {};
    uint32_t v = 0;
    for (int k = 0; k < TablesStateBytes; ++k)
        v |= static_cast<uint32_t>(data[static_cast<size_t>(k)]) << (8 * k);
    // A table's row, or -1 for none; the rows are checked again when used.
    const auto row = static_cast<int32_t>(v);
    selected_ = row >= -1 ? row : -1;
    return row >= -1 ? "" : "selected table";
}

void PTB::compareWithFlash() {
    if (selected_ < 0 || selected_ >= static_cast<int>(pages_.size())) return;
    const PAGEITEM& p = pages_[static_cast<size_t>(selected_)];
    driver_->waitIdle(1);
    flash().compareFileWithFlash(fileFieldText(), {}, p.start, static_cast<uint32_t>(p.size), p.name, "Table",
                                 false, false, false);
    driver_->resume();
}

// Reads the file before asking or touching the slave, so an unreadable or oversized file ends with
// 0 while the slave is still in its old mode.
int PTB::loadTable(bool ask, bool switchToBoot, const std::string& question) {
    if (selected_ < 0 || selected_ >= static_cast<int>(pages_.size())) return -2;
    // A copy, so that rebuilding pages_ during the operation cannot change the target.
    const PAGEITEM page = pages_[static_cast<size_t>(selected_)];
    hideCaret();
    int result = 0;
    const std::string path = fileFieldText();
    if (const int rc = flash().readImageFile(path, {}, true, static_cast<uint32_t>(page.size)); rc < 0) {
        beep();
        printLine(loadFileErrorText(rc, page.size), FlashRed, 0);
    } else if (ask && !this->ask(question.empty() ? tablesFormat("Load file: '%s'\nto page: %s", path.c_str(),
                                                                 page.name.c_str())
                                                  : question,
                                 "confirm", FlashQuestion::ConfirmTopmost)) {
        result = -1;
    } else {
        setOperationRunning(true);
        setForeground();
        bool switched = false;
        {
            // Tries the lock without waiting, because blocking here would freeze the GUI thread.
            // It is released at the end of this block, before the return to normal mode.
            std::unique_lock lock(driver_->loadLock(), std::try_to_lock);
            if (!lock.owns_lock()) {
                printLine("Another flash operation is running", FlashRed, 0);
            } else {
                clearMessages();
                // switched records that the mode was changed here, so a slave already in boot mode
                // is left there at the end.
                if (modeState() == FlashModeNormal && switchToBoot) {
                    goToBootMode();
                    switched = true;
                }
                setFileField({});
                invalidate(true);
                driver_->waitIdle(1);
                // Asked once and kept, so that lifting the protection and restoring it stay paired
                // even when the write fails.
                const bool lifted = flash().hasFlashCommand();
                std::string text;
                if (lifted) flash().unprotectTemporary(&text);
                const auto& image = flash().image();
                const auto count = static_cast<uint32_t>(image.words.size());
                const int written =
                    flash().writePages(page.start, image.words.data(), count, false, true, 1, page.name);
                if (lifted) flash().removeTemporaryUnprotect(&text);
                // The checksum is compared only after a write that returned 0; any other write
                // result counts as failed.
                result = written == 0 ? flash().verifyByChecksum(-1, image.sum, count) : 0;
                driver_->resume();
            }
        }
        hideProgress();
        if (switched) goToNormalMode();
    }
    setOperationRunning(false);
    showCaret();
    return result;
}

// Handles a picked row, the Load button and a click on the page field; the rest goes to the base.
// The button asks first and does not switch the slave to boot mode.
plat::LResult PTB::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == TablesPagePicked) {
        takeSelectedPage();
        if (list_) list_->show(plat::SwHide);
        if (TextButton* f = pageField()) f->invalidate();
        return 0;
    }
    if (msg == plat::WmCommand && plat::loWord(wParam) == PageCmdFirst) {
        loadTable(true, false, {});
        return 0;
    }
    if (msg == plat::WmLButtonDown) {
        const int x = plat::xOfLParam(lParam), y = plat::yOfLParam(lParam);
        TextButton* f = pageField();
        // Right and bottom edges are outside: in a field from 92 to 342, x 341 opens the list and
        // 342 does not.
        if (f != nullptr && list_ && x >= f->left && x < f->right && y >= f->top && y < f->bottom) {
            list_->showAtOwner();
            return 0;
        }
    }
    return SBOOT::windowProc(msg, wParam, lParam);
}
