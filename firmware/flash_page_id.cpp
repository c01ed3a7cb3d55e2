// The id record window: slave id, baud rates of ports A, B and C, CAN
// identifiers and boot delay, and the search of a slave whose id and baud
// rate are unknown. The search probes each slave at every rate the PC can
// use and leaves the link at the rate it tried last (the one the slave
// answered at when it found one), and says so.
#include <cstdio>
#include <optional>

#include "comm/xnr_database.h"
#include "firmware/flash_pages.h"
#include "platform/gui/keys.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/ui/list_box.h"

namespace {

constexpr int IdRows = 7;
constexpr int IdListRows = 4;
constexpr int IdFieldX = 120;
constexpr int IdFieldWidth = 100;
constexpr int IdRowTop = 28;
constexpr int IdRowPitch = 22;
constexpr unsigned IdFirstEnter = 3025;
// List r reports with 9124 + r, so windowProc gets the row back by subtraction: 9126 is row 2, the
// rate of port B.
constexpr unsigned IdFirstList = 9124;
constexpr int IdSysBootDelay = 78;
constexpr int IdSysRstPipe = 32;
constexpr long IdProbeWaitMs = 50;
constexpr int IdSerialModes = 2; // transport modes 0 and 1
constexpr const char* IdCaptions[IdRows] = {
    "Slave id:", "port A br:", "port B br:", "port C br:", "CAN Tr id:", "CAN Rc id:", "Boot delay(sec)"};

std::string idFormat(const char* format, auto... args) {
    char text[160];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// Dated after 31 January 2012, 10:00:00.
bool idSupports921600(const FirmwareAttributes& a) {
    // Packing the parts gives numbers that compare in time order: 2012, 1, 31 becomes 20120131 and
    // 10:00:00 becomes 100000. The comparisons are strict, so 10:00:00 on that day is still too
    // early and 10:00:01 passes. The year must have four digits.
    const long date = (static_cast<long>(a.year) * 100 + a.month) * 100 + a.day;
    const long time = (static_cast<long>(a.hour) * 100 + a.minute) * 100 + a.second;
    return date > 20120131 || (date == 20120131 && time > 100000);
}

} // namespace

LOADID::LOADID(SBOOT** slot, COMHAND* net, int /*mode*/) : LOADFLDATA(slot, net, 0) {
    settingsFile = "loadid.sav";
    defaultExtension = "id";
    // The base's read, write and checksum all take their length from this, so it must be set
    // before the first selectSlave.
    recordLength_ = IdRecordWords;
    extraWidth = 10;
    extraHeight = 120;
    modeLineShift = 150;
    messageShift = 120;
}

LOADID::~LOADID() = default;

// Returns 0 as soon as a field or list cannot be made, 1 at the end. The record fields are added
// in one run, so that recordField(r) is the field captioned IdCaptions[r].
int LOADID::createControls() {
    hideFileControls();
    setText("Id + baud rate + CAN + boot delay");
    addLabel(std::make_unique<STRW>("Id + baud rate + CAN + boot delay", 10, 6, 0x640000, AlignLeft,
                                    background(), 60, nullptr));
    for (int r = 0; r < IdRows; ++r) {
        const int y = IdRowTop + IdRowPitch * r;
        if (addRecordField(IdCaptions[r], IdFieldX - 4, IdFieldX, y, IdFieldWidth, IdFirstEnter + r) ==
            nullptr)
            return 0;
        derived_[static_cast<size_t>(r)] = addLabel(std::make_unique<STRW>(
            "", IdFieldX + IdFieldWidth + 8, y + 2, PageLabelGrey, AlignLeft, background(), 40, nullptr));
    }
    for (int r = 0; r < IdListRows; ++r) {
        auto list = std::make_unique<ListBox>(0, 32, PageFieldWhite, 12);
        // The list hangs just below its field, which is 17 high: row 1 has its field at 28 + 22 =
        // 50 and its list at 68.
        const int y = IdRowTop + IdRowPitch * r + 18;
        if (!list->create("lbwin", {IdFieldX, y, IdFieldX + IdFieldWidth, y + 150}, this, IdFirstList + r))
            return 0;
        lists_[static_cast<size_t>(r)] = std::move(list);
    }
    // List row and slave number are the same for any slave, so this list is filled once;
    // fillBaudLists refills the other three at each selection.
    for (int s = 0; s < 32; ++s)
        lists_[0]->setRow(s, std::to_string(s).c_str());
    const int by = 195;
    createPageButton(8, 10, by, 80, "Load", PageCmdFirst, 4, "Send data to controller");
    createPageButton(9, 95, by, 80, "Search ID", PageCmdSecond, 15, "Search slave id and boud rate");
    createPageButton(10, 180, by, 80, "Default", PageCmdFifth, 15,
                     "Set default parameters (as define in PC)");
    createPageButton(11, 265, by, 90, "Get from Contr", PageCmdSixth, 6, "Update setting from controller");
    const auto radio = [&](std::unique_ptr<plat::Button>& b, const char* text, int id, int x,
                           const char* tip) {
        b = std::make_unique<plat::Button>();
        plat::CreateParams cp;
        cp.title = text;
        cp.style = plat::WsChild | plat::WsVisible;
        cp.rect = {x, by + 30, x + 90, by + 48};
        cp.parent = this;
        cp.controlId = id;
        b->create(cp, plat::Button::Radio);
        toolTips.addTool(id, tip);
        b->setToolTip(tip);
    };
    radio(standard_, "Standart", PageCmdThird, 10, "Standart can id");
    radio(extended_, "Extended", PageCmdFourth, 105, "Extended can id");
    // Comes last because it fills the fields, lists and radio buttons made above.
    selectSlave({}, true, true, 1);
    return 1;
}

bool LOADID::extendedChecked() const {
    return extended_ && extended_->isChecked();
}

int LOADID::selectSlave(const std::string& suffix, bool /*setDefaultFile*/, bool /*clearMessages*/,
                        int /*slaveNamedFile*/) {
    const int result = SBOOT::selectSlave(suffix, false, false, 1);
    // The order matters: readPage needs the page index and address that findPage sets, and both
    // clear the message area, so fillBaudLists comes after them to keep its lines on baud support
    // visible.
    findPage(31);
    readPage();
    fillBaudLists();
    bool hasDelay = false;
    driver_->withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr && !db->isBadSlave(slave()))
            hasDelay =
                db->sysVars[static_cast<size_t>(slave())][IdSysBootDelay].address != XnrUndefinedAddress;
    });
    // A disabled field opens no list and may stay empty in checkMissingData. Port C needs a core
    // type of 10 or more; the boot delay needs its variable in the data base.
    if (TextButton* f = recordField(3)) f->enabled = coreType() >= 10 ? 1 : 0;
    if (TextButton* f = recordField(6)) f->enabled = hasDelay ? 1 : 0;
    invalidate(true);
    return result;
}

void LOADID::fillBaudLists() {
    bool sixteenBit = false;
    driver_->withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr && !db->isBadSlave(slave()))
            sixteenBit = db->wordAddressed[static_cast<size_t>(slave())] != 0;
    });
    int rates = BaudRateRows;
    // Slaves that are not word-addressed get the whole table without being asked. For the others
    // both the BDP and the MDP attributes must be readable and new enough to offer four rates; one
    // failing kind leaves three. List row i is table row i, so the cut drops the last rows.
    if (sixteenBit) {
        bool both = true;
        const struct {
            int kind;
            const char* name;
        } kinds[] = {{0, "BDP"}, {1, "MDP"}};
        for (const auto& k : kinds) {
            FirmwareAttributes a;
            int32_t bootFlag = 0;
            const bool ok =
                driver_->readFirmwareAttributes(slave(), k.kind, a, bootFlag) == 1 && idSupports921600(a);
            printLine(idFormat(ok ? "%s support 921600 bps" : "%s not support 921600 bps", k.name),
                      ok ? PageFieldPurple : FlashRed, 0);
            both = both && ok;
        }
        rates = both ? 4 : 3;
    }
    for (int r = 1; r < IdListRows; ++r) {
        ListBox* l = lists_[static_cast<size_t>(r)].get();
        l->clear();
        for (int i = 0; i < rates; ++i)
            l->setRow(i, BaudRateTable[static_cast<size_t>(i)].text);
    }
}

void LOADID::showLabels(const IdRecordLabels& labels, bool red) {
    const std::string texts[IdRows] = {"",
                                       labels.baud[0],
                                       labels.baud[1],
                                       labels.baud[2],
                                       labels.canTransmit,
                                       labels.canReceive,
                                       labels.bootDelay};
    // Starts at 1 because the slave id has no derived text. Red applies to the two CAN rows, 4 and
    // 5; the others stay grey.
    for (int r = 1; r < IdRows; ++r)
        if (STRW* l = derivedLabel(r)) {
            const bool canRow = r == 4 || r == 5;
            l->setTextColor(texts[r].c_str(), canRow && red ? FlashRed : PageLabelGrey, this);
        }
}

// Builds image_ from the fields and returns 0 to accept, 1 to refuse. With check 0 the
// missing-data test and the questions are skipped, so fields and labels are refreshed without
// interrupting the user; encoding errors are still printed.
int LOADID::pageFromFields(int check) {
    clearMessages();
    if (check != 0 && checkMissingData() != 0) return 1;
    // A write clears the page, so encoding starts from the words the page holds now and not from
    // an image_ left by another action. They are read from the page start because the write begins
    // there.
    if (readWords(pageStart_, image_.data(), recordLength_) != 0) {
        printLine("Communication error when read data already in page", FlashRed, 0);
        return 1;
    }
    IdRecordFields f;
    f.slaveId = recordField(0)->text;
    for (int p = 0; p < 3; ++p)
        f.baud[static_cast<size_t>(p)] = recordField(1 + p)->text;
    f.canTransmit = recordField(4)->text;
    f.canReceive = recordField(5)->text;
    f.extended = extendedChecked();
    f.bootDelay = recordField(6)->text;
    IdRecordLabels labels;
    std::string error;
    if (encodeIdRecord(f, image_.data(), labels, error) != 0) {
        printLine(error, FlashRed, 0);
        return 1;
    }
    recordField(0)->setLong(image_[0]);
    for (int p = 0; p < 3; ++p)
        recordField(1 + p)->setText(
            BaudRateTable[static_cast<size_t>(baudRowOfText(f.baud[static_cast<size_t>(p)]))].text);
    showLabels(labels, false);
    if (check == 0) return 0;
    const ComSetupRecord& setup = driver_->activeSetup();
    const IdRecordChecks c = checkIdRecord(image_.data(), slave(), setup.baudIndex, setup.mode, coreType());
    const unsigned warn = plat::MbOkCancel | plat::MbIconWarning | plat::MbTaskModal | plat::MbTopmost;
    // The && asks the question only when the condition holds. Anything but OK returns 1, which
    // ends writePage with -2 before the page is touched.
    if (c.slaveDiffers && plat::userPrompt().messageBox("Slave id different from current one\nContinue?",
                                                        "Warnning", warn) != plat::IdOk)
        return 1;
    if (c.bothFast && plat::userPrompt().messageBox(
                          "Port A,B both are configured to more then 115200 ( be sore you have USB "
                          "interface)\nContinue?",
                          "Warnning", warn) != plat::IdOk)
        return 1;
    // There is no Continue here: an unsupported rate is refused outright, after any warnings above
    // were accepted.
    if (c.unsupported) {
        plat::userPrompt().messageBox("This controller not suppurt this baudrate", "Error",
                                      plat::MbOk | plat::MbIconError);
        return 1;
    }
    return 0;
}

void LOADID::fieldsFromPage(const uint16_t* words, plat::Colorref colour) {
    IdRecordLabels labels;
    int radio = 0;
    const IdRecordFields f = decodeIdRecord(words, labels, radio);
    recordField(0)->setText(f.slaveId);
    for (int p = 0; p < 3; ++p)
        recordField(1 + p)->setText(f.baud[static_cast<size_t>(p)]);
    recordField(4)->setText(f.canTransmit);
    recordField(5)->setText(f.canReceive);
    recordField(6)->setText(f.bootDelay);
    // A radio value of 1 means standard and 2 extended; any other value clears both buttons.
    if (standard_) standard_->setChecked(radio == 1);
    if (extended_) extended_->setChecked(radio == 2);
    showLabels(labels, labels.canRed);
    // The colour tells where the values come from: blue for a read, purple for defaults, black
    // after setEmpty.
    colourFields(colour);
}

void LOADID::setDefault() {
    clearMessages();
    printLine("Set default", PageFieldPurple, 0);
    // The selected slave's number and the PC link's present rate go into the defaults. Nothing is
    // written until "Load" is pressed, so "Get from Contr" can still bring back the controller's
    // record.
    defaultIdRecord(image_.data(), slave(), driver_->activeSetup().baudIndex);
    if (standard_) standard_->setChecked(true);
    if (extended_) extended_->setChecked(false);
    fieldsFromPage(image_.data(), PageFieldPurple);
}

bool LOADID::searchStopRequested() {
    // The search runs inside a button's command, so a Stop click or Escape gets handled when
    // messages are pumped here. The request is kept in stopSearch_ until the next search clears
    // it.
    if (pumpMessages()) stopSearch_ = true;
    return stopSearch_;
}

int LOADID::searchIdAndBaud() {
    driver_->waitIdle(1);
    CButtonColor* button = slotButton(9);
    if (button != nullptr) button->setText("Stop");
    searching_ = true;
    stopSearch_ = false;
    // The link recovery must not re-arm the slaves while numbers are probed,
    // and the window must not close under the probes' message peeking; every
    // way out of the search lifts both.
    struct IdSearchFlag {
        LOADID* w;
        explicit IdSearchFlag(LOADID* window) : w(window) {
            w->driver_->setSlaveIdSearch(true);
            w->setOperationRunning(true);
        }
        ~IdSearchFlag() {
            w->driver_->setSlaveIdSearch(false);
            w->setOperationRunning(false);
        }
        IdSearchFlag(const IdSearchFlag&) = delete;
        IdSearchFlag& operator=(const IdSearchFlag&) = delete;
    };
    std::optional<IdSearchFlag> flag(std::in_place, this);
    // probeSlave stores each rate it tries in this copy, so afterwards it names the rate the link
    // was left at.
    ComSetupRecord copy = driver_->activeSetup();
    const bool serial = copy.mode < IdSerialModes;
    int found = -1;
    // Goes upward and ends at the first answer: if slaves 3 and 7 would both answer, 3 is
    // reported.
    for (int s = 0; s < ComSlaveCount && found < 0 && !stopSearch_; ++s)
        if (probeSlave(s, copy, serial)) found = s;
    searching_ = false;
    // Ended by hand so that selectSlave reads the page with the search mode already off; the
    // destructor still covers an exception before this point.
    flag.reset();
    if (button != nullptr) button->setText("Search ID");
    if (found >= 0) slaveField()->setLong(found);
    selectSlave({}, true, true, 1);
    // Ends the pause begun by waitIdle at the top, after the selection has read the page.
    driver_->resume();
    // After the selection, which clears the message area.
    printLine(found >= 0 ? "Found OK" : "Not Found", found >= 0 ? PageFieldPurple : FlashRed, 0);
    if (serial) {
        // A negative row is raised to 0 so that the table index stays valid.
        const int row = std::max(0, baudRowOfPcIndex(copy.baudIndex));
        printLine(idFormat("The PC link stays at %s", BaudRateTable[static_cast<size_t>(row)].text),
                  PageFieldPurple, 0);
    }
    return found >= 0 ? 1 : 0;
}

// Shows `s` and asks it for "bootst" at each PC baud rate of a serial link
// (once on other links); true when it answered.
bool LOADID::probeSlave(int s, ComSetupRecord& copy, bool serial) {
    slaveField()->setLong(s);
    slaveField()->invalidate();
    // A slave the data base does not describe has no "bootst" to ask.
    bool described = false;
    driver_->withDatabase([&](const XnrDataBase* db) {
        described = db != nullptr && !db->isBadSlave(s) &&
                    db->sysVars[static_cast<size_t>(s)][SysBootst].address != XnrUndefinedAddress;
    });
    if (!described) return false;
    for (int b = 0; b < BaudRateRows; ++b) {
        const BaudRateRow& row = BaudRateTable[static_cast<size_t>(b)];
        if (serial) {
            // Ends the whole loop and not just this row, so the rates the PC can use must come
            // first in BaudRateTable.
            if (row.pcIndex < 0) break;
            copy.baudIndex = row.pcIndex;
            driver_->applyComSetup(copy, -1);
        } else if (b > 0) {
            break;
        }
        clearMessages();
        printLine(serial ? idFormat("slave %ld, boadrate=%s", static_cast<long>(s), row.text)
                         : idFormat("slave %ld", static_cast<long>(s)),
                  PageFieldPurple, 0);
        if (driver_->sendWriteByIndex(s, IdSysRstPipe, 0, 0) == 0) driver_->waitIdle(1);
        sleepMs(IdProbeWaitMs);
        uint32_t value = 0;
        // Any answer counts; the value is not looked at. This comes before the stop test, so a
        // slave that answers is reported even if Stop was pressed meanwhile.
        if (driver_->readVarByIndex(s, SysBootst, 0, value) == 0) return true;
        if (searchStopRequested()) break;
    }
    return false;
}

void LOADID::onPageCommand(int id) {
    switch (id) {
    case PageCmdFirst:
        sendPage();
        break;
    case PageCmdSecond:
        // During a search this command arrives through the search's own message pump, and starting
        // another would nest a second search inside the first.
        if (searching_)
            stopSearch_ = true;
        else
            searchIdAndBaud();
        break;
    case PageCmdThird:
    case PageCmdFourth:
        // Both buttons are set from the id, so exactly one is on. This comes before recompute
        // because pageFromFields takes the identifier kind from extendedChecked.
        if (standard_) standard_->setChecked(id == PageCmdThird);
        if (extended_) extended_->setChecked(id == PageCmdFourth);
        recompute();
        break;
    case PageCmdFifth:
        setDefault();
        break;
    case PageCmdSixth:
        readPage();
        break;
    default:
        break;
    }
}

plat::LResult LOADID::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg >= IdFirstList && msg < IdFirstList + IdListRows) {
        const auto r = static_cast<size_t>(msg - IdFirstList);
        std::string row;
        // When the list gives no text the field keeps its own; the list is hidden either way.
        if (lists_[r]->getText(lists_[r]->getCurrent(), row) >= 0)
            recordField(static_cast<int>(r))->setText(row);
        lists_[r]->show(plat::SwHide);
        recordField(static_cast<int>(r))->invalidate();
        recompute();
        return 0;
    }
    if (msg >= IdFirstEnter + 5 && msg <= IdFirstEnter + 7) {
        recompute();
        return 0;
    }
    // There is no return, so the key still reaches the base; the search ends at its next stop
    // test.
    if (msg == plat::WmKeyDown && wParam == plat::VkEscape && searching_) stopSearch_ = true;
    if (msg == plat::WmLButtonDown) {
        const int x = plat::xOfLParam(lParam), y = plat::yOfLParam(lParam);
        for (int r = 0; r < IdListRows; ++r) {
            TextButton* f = recordField(r);
            // The right and bottom edges are outside the field, and a disabled field lets the
            // click go on to the base.
            if (f != nullptr && f->enabled != 0 && x >= f->left && x < f->right && y >= f->top &&
                y < f->bottom) {
                lists_[static_cast<size_t>(r)]->showAtOwner();
                return 0;
            }
        }
    }
    return LOADFLDATA::windowProc(msg, wParam, lParam);
}
