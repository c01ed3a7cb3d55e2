// The Ethernet record window (ports A, B, C and N) and the protected
// firmware-name window.
#include <cstdio>
#include <cstring>

#include "comm/xnr_database.h"
#include "firmware/flash_pages.h"
#include "platform/sys/user_prompt.h"

namespace {

// Builds two record windows on LOADFLDATA, one for the Ethernet settings of four ports and one for
// the protected firmware names, and converts between their text fields and the flash record.
// Selecting a slave finds the page of the record's predefined variable and reads it;
// fieldsFromPage then shows the decoded words. Edits stay in the fields until a Load button calls
// sendPage, and pageFromFields turns them into image_. Fields are addressed by the order in which
// createControls added them, so that order must match the indexes the other methods use.
constexpr int IpColumnX = 70;
// A field shows (width - 11) / 8 - 1 characters: the MAC address's value,
// "%04x %04x %04x " (15 characters), shows whole.
constexpr int IpColumnWidth = 11 + 8 * 16;
// Leaves 5 pixels between columns: a width of 139 gives a pitch of 144, so the ports start at x
// 70, 214, 358 and 502.
constexpr int IpColumnPitch = IpColumnWidth + 5;
constexpr int IpRowTop = 40; // the port heads go below the window's own heading
constexpr int IpRowPitch = 22;
constexpr int IpFieldsPerPort = 4;
constexpr plat::Colorref IpMacBackground = 0xB4B4B4;
constexpr plat::Colorref IpOtherPortBackground = 0xDCDCDC;
// Indexes of predefined variables, passed to findPage to locate the page that holds each window's
// record.
constexpr int NamesSysApplName = 49;
constexpr int NamesSysIpData = 48;
// A field holds 119 characters.
constexpr size_t NamesCallerChars = 119;

void namesErrorBox(const std::string& text) {
    plat::userPrompt().messageBox(text, "Error", plat::MbOk | plat::MbIconError);
}

} // namespace

// ---- LOADIP -------------------------------------------------------------------------------------
LOADIP::LOADIP(SBOOT** slot, COMHAND* net, int /*mode*/) : LOADFLDATA(slot, net, 0) {
    settingsFile = "loadip.sav";
    defaultExtension = "ip";
    recordLength_ = IpRecordWords;
    extraWidth = 345;
    extraHeight = 35;
    modeLineShift = 65;
    messageShift = 35;
}

// Adds the row captions only; createControls adds the edit fields. A fieldCount above four is cut
// to the four captions.
void LOADIP::createPortFields(int x, int y, int fieldCount) {
    const char* captions[IpFieldsPerPort] = {"IP", "IP Port", "Duplex", "MAC addr"};
    for (int r = 0; r < fieldCount && r < IpFieldsPerPort; ++r)
        addLabel(std::make_unique<STRW>(captions[r], x, y + IpRowPitch * r + 2, 0, AlignRight, background(),
                                        12, nullptr));
}

// Returns 0 as soon as a field cannot be added. Fields go in port by port, four rows each, then
// the Quorv id and the Core S/N, which gives record fields 0 to 15, 16 and 17. portField relies on
// this: the MAC of port C is 2 * 4 + 3 = 11.
int LOADIP::createControls() {
    hideFileControls();
    setText("Ethernet setting");
    addLabel(
        std::make_unique<STRW>("Ethernet setting", 10, 4, 0x640000, AlignLeft, background(), 40, nullptr));
    createPortFields(IpColumnX - 4, IpRowTop, IpFieldsPerPort);
    for (int p = 0; p < IpPorts; ++p) {
        const int x = IpColumnX + IpColumnPitch * p;
        char head[32];
        std::snprintf(head, sizeof head, "Serial port %c", "ABCN"[p]);
        addLabel(
            std::make_unique<STRW>(head, x + 10, IpRowTop - 16, 0, AlignLeft, background(), 20, nullptr));
        for (int r = 0; r < IpFieldsPerPort; ++r) {
            const plat::Colorref bg =
                r == 3 ? IpMacBackground : (p == 0 ? PageFieldWhite : IpOtherPortBackground);
            if (addRecordField(nullptr, 0, x, IpRowTop + IpRowPitch * r, IpColumnWidth, PageFieldEnterMessage,
                               bg) == nullptr)
                return 0;
        }
    }
    const int y = IpRowTop + IpRowPitch * IpFieldsPerPort + 6;
    if (addRecordField("Quorv id(hex):", 116, 120, y, 80, PageFieldEnterMessage) == nullptr) return 0;
    if (addRecordField("Core S/N:", 286, 290, y, 80, PageFieldEnterMessage) == nullptr) return 0;
    createPageButton(8, 400, y - 2, 80, "Load", PageCmdFirst, 4, "Send data to controller");
    createPageButton(9, 485, y - 2, 95, "Get from Contr", PageCmdSecond, 6, "Update setting from controller");
    createPageButton(10, 585, y - 2, 80, "A -> B,C", PageCmdThird, 15,
                     "Set serial port B,C... acording to port A");
    createPageButton(11, 670, y - 2, 80, "set mac", PageCmdFourth, 15,
                     "set MAC address acording to id + Core S/N");
    // Comes last because reading the record fills the fields added above.
    selectSlave({}, true, true, 1);
    return 1;
}

// Ignores the caller's flags and hands the base false, false and 1. The slave must be selected
// before findPage rebuilds the page list, and readPage works on the page found there. Only the
// base's result is returned, so a missing page does not show in it.
int LOADIP::selectSlave(const std::string& suffix, bool /*setDefaultFile*/, bool /*clearMessages*/,
                        int /*slaveNamedFile*/) {
    const int result = SBOOT::selectSlave(suffix, false, false, 1);
    findPage(NamesSysIpData);
    readPage();
    return result;
}

// Copies the texts as typed; encodeIpRecord or ::copyPortA judges them later. All sixteen port
// fields must exist, because portField returns null for an index not yet added.
IpRecordFields LOADIP::readFields() const {
    IpRecordFields f;
    for (int p = 0; p < IpPorts; ++p) {
        IpPortFields& port = f[static_cast<size_t>(p)];
        port.ip = portField(p, 0)->text;
        port.port = portField(p, 1)->text;
        port.duplex = portField(p, 2)->text;
        port.mac = portField(p, 3)->text;
    }
    return f;
}

void LOADIP::showFields(const IpRecordFields& fields) {
    for (int p = 0; p < IpPorts; ++p) {
        const IpPortFields& port = fields[static_cast<size_t>(p)];
        portField(p, 0)->setText(port.ip);
        portField(p, 1)->setText(port.port);
        portField(p, 2)->setText(port.duplex);
        portField(p, 3)->setText(port.mac);
    }
}

// With check 0 the missing-data test is skipped, but a text that encodeIpRecord rejects still
// refuses the image, with the reason in an error box.
int LOADIP::pageFromFields(int check) {
    clearMessages();
    if (check != 0 && checkMissingData() != 0) return 1;
    // Clears the whole image so that no word of an earlier record remains.
    std::fill(image_.begin(), image_.end(), uint16_t{0});
    std::string error;
    if (encodeIpRecord(readFields(), image_.data(), error) != 0) {
        namesErrorBox(error);
        return 1;
    }
    return 0;
}

void LOADIP::fieldsFromPage(const uint16_t* words, plat::Colorref colour) {
    std::string maker, serial;
    showFields(decodeIpRecord(words, maker, serial));
    // These two values belong to the record as a whole, not to a port, and go to fields 16 and 17
    // below the grid.
    recordField(IpPorts * IpFieldsPerPort)->setText(maker);
    recordField(IpPorts * IpFieldsPerPort + 1)->setText(serial);
    colourFields(colour);
}

// Works on a copy of the texts, so a refused copy leaves the fields on screen as they were.
void LOADIP::copyPortA() {
    IpRecordFields f = readFields();
    std::string error;
    // The :: is needed: inside the class the plain name finds this member, which takes no
    // arguments.
    if (::copyPortA(f, error) != 0) {
        clearMessages();
        printLine(error, FlashRed, 0);
        return;
    }
    showFields(f);
    colourFields(PageFieldBlack);
}

// Stores the derived MAC in port A only, then lets copyPortA bring the other ports in line. A
// wrong id or serial changes no field; if copyPortA refuses afterwards, the new MAC stays in port
// A.
void LOADIP::setMacFromId() {
    const auto mac = macFromMakerAndSerial(recordField(IpPorts * IpFieldsPerPort)->text,
                                           recordField(IpPorts * IpFieldsPerPort + 1)->text);
    if (!mac) {
        clearMessages();
        printLine("Quorv id or Core S/N not correct", FlashRed, 0);
        return;
    }
    portField(0, 3)->setText(formatMacValue(*mac));
    copyPortA();
}

// The ids are shared between windows but not their meaning: Load is the first command here and the
// third in LOADFIRMNAME. Each switch must follow the buttons of its own createControls.
void LOADIP::onPageCommand(int id) {
    switch (id) {
    case PageCmdFirst:
        sendPage();
        break;
    case PageCmdSecond:
        readPage();
        break;
    case PageCmdThird:
        copyPortA();
        break;
    case PageCmdFourth:
        setMacFromId();
        break;
    default:
        break;
    }
}

// ---- LOADFIRMNAME -------------------------------------------------------------------------------
LOADFIRMNAME::LOADFIRMNAME(SBOOT** slot, COMHAND* net, int /*mode*/) : LOADFLDATA(slot, net, 0) {
    settingsFile = "loadfirmname.sav";
    defaultExtension = "fir";
    recordLength_ = FirmNameRecordWords;
    // Lets the record start up to this many words into its page; pageFromFields then has to carry
    // over the words in front of it.
    maxRecordOffset_ = FirmNameMaxOffsetWords;
    extraHeight = -30;
    messageShift = -30;
}

int LOADFIRMNAME::createControls() {
    hideFileControls();
    setText("Protected firmware name set");
    addLabel(std::make_unique<STRW>("Protected firmware name set", 10, 6, 0x640000, AlignLeft, background(),
                                    40, nullptr));
    if (addRecordField("MDP Firmware name:", 156, 160, 30, 170, PageFieldEnterMessage) == nullptr) return 0;
    if (addRecordField("KSL Firmware name:", 156, 160, 54, 170, PageFieldEnterMessage) == nullptr) return 0;
    createPageButton(8, 5, 84, 78, "Set current", PageCmdFirst, 15, "Set current slave name");
    createPageButton(9, 87, 84, 78, "Clear", PageCmdSecond, 15, "Set empty name");
    createPageButton(10, 169, 84, 78, "Load", PageCmdThird, 6, "Send data to controller");
    createPageButton(11, 251, 84, 90, "Get from Contr", PageCmdFourth, 6, "Update setting from controller");
    selectSlave({}, true, true, 1);
    return 1;
}

int LOADFIRMNAME::selectSlave(const std::string& suffix, bool /*setDefaultFile*/, bool /*clearMessages*/,
                              int /*slaveNamedFile*/) {
    const int result = SBOOT::selectSlave(suffix, false, false, 1);
    findPage(NamesSysApplName);
    readPage();
    return result;
}

// The write starts at the page, not at the record, so the words in front of the record are read
// from flash first and the names are encoded behind them.
int LOADFIRMNAME::pageFromFields(int check) {
    clearMessages();
    if (check != 0 && checkMissingData() != 0) return 1;
    std::fill(image_.begin(), image_.begin() + recordLength_, uint16_t{0});
    const int offset = recordOffsetWords();
    // At offset 0 there is nothing in front to keep. A negative or too large offset skips the read
    // as well and encodes at 0.
    const bool inside = offset >= 1 && offset <= FirmNameMaxOffsetWords;
    // Pairs are read as 32-bit units, so the count is rounded down to even: offsets 6 and 7 both
    // read 6 words. A failed read must stop here, or zeros would replace the words in front of the
    // record.
    if (inside && readWords(pageStart_, image_.data(), offset / 2 * 2) != 0) {
        printLine("Communication error when read data already in page", FlashRed, 0);
        return 1;
    }
    encodeFirmNameRecord(recordField(0)->text, recordField(1)->text, inside ? offset : 0, image_.data());
    return 0;
}

void LOADFIRMNAME::fieldsFromPage(const uint16_t* words, plat::Colorref colour) {
    std::string main, ksl;
    decodeFirmNames(words, main, ksl);
    recordField(0)->setText(main);
    recordField(1)->setText(ksl);
    colourFields(colour);
}

// Copies the strings inside the callback and uses them after it. Without a database, or for a bad
// slave, both stay empty and the fields show an empty name and ".". Only the fields change; the
// controller is not written.
void LOADFIRMNAME::setCurrentNames() {
    std::string name, dir;
    driver_->withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr || db->isBadSlave(slave())) return;
        name = db->slaves[static_cast<size_t>(slave())].name;
        dir = db->slaves[static_cast<size_t>(slave())].programDir;
    });
    recordField(0)->setText(name);
    recordField(1)->setText(dir.empty() ? "." : dir);
    colourFields(PageFieldBlack);
}

void LOADFIRMNAME::setFromCaller(const char* name, int slave) {
    if (slave < 0 || slave >= ComSlaveCount) slave = 0;
    slaveField()->setLong(slave);
    // Must come before the name is set, since it reads the record and would overwrite the field.
    selectSlave(nameSuffix, true, true, 1);
    if (name == nullptr) {
        setCurrentNames();
        return;
    }
    // strnlen looks at no more than 119 characters, so a name of 200 is cut to its first 119.
    recordField(0)->setText(std::string(name, strnlen(name, NamesCallerChars)));
    colourFields(PageFieldBlack);
}

void LOADFIRMNAME::onPageCommand(int id) {
    switch (id) {
    case PageCmdFirst:
        setCurrentNames();
        break;
    case PageCmdSecond:
        setEmpty();
        break;
    case PageCmdThird:
        sendPage();
        break;
    case PageCmdFourth:
        readPage();
        break;
    default:
        break;
    }
}
