// The program loaders: main and boot DSP program, FPGA images, the
// controller program, and the auto-load over the whole network.
#include "firmware/prog_windows.h"

#include <algorithm>
#include <cstdio>

#include "comm/firmware_verify.h"
#include "comm/ksl_launch.h"
#include "comm/load_kind_table.h"
#include "comm/xnr_database.h"
#include "firmware/firmware_services.h"
#include "platform/gui/keys.h"
#include "platform/sys/log.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/le_bytes.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr const char* ProgWindowsTag = "loaders";
constexpr int ProgLeftButtonX = 15;
constexpr int ProgButtonWidth = 100;
constexpr int ProgRadioX = 190;

// The auto-load's kinds, in the order of loading.
struct AutoLoadKindRow {
    // Bit in needMask_ that says the slave's firmware of this kind differs from its file.
    uint32_t needBit;
    int kind;
    const char* extension;
};
// A row's index is also the index into the kind boxes, their saved flags, texts and positions, and
// step_ - 1 during a run. A change of order must be made in all of them.
constexpr AutoLoadKindRow AutoLoadKinds[4] = {
    {0x004, LoadKindMdp, "edb"},
    {0x010, LoadKindKsl, "ksl"},
    {0x100, LoadKindAlCore, "etf"},
    {0x200, LoadKindAlAppl, "etf"},
};
constexpr const char* AutoLoadKindTexts[4] = {"load MDP", "load KSL", "load AL_Core", "load AL_Appl"};
constexpr int AutoLoadRight = 470;
constexpr int AutoLoadKindY[4] = {70, 92, 114, 136};
// A colour holds red in its lowest byte: 0x0000FF is red and 0x640000 a dark blue.
constexpr plat::Colorref AutoLoadRed = 0x0000FF;
constexpr plat::Colorref AutoLoadGreen = 0x009600;
constexpr plat::Colorref AutoLoadDarkBlue = 0x640000;
constexpr plat::Colorref AutoLoadKindBlue = 0xFA0000;
constexpr plat::Colorref AutoLoadNotLoaded = 0x000064;
constexpr plat::Colorref AutoLoadBootWait = 0x006464;

// The run's log lines by report number: format, what it formats, column,
// colour, and whether it starts a new line.
enum class AutoLoadReportArg { None, SlaveName, Text, Errors, Loaded };
struct AutoLoadReportRow {
    int kind;
    const char* format;
    // Selects the arguments that report hands to the format, so the two must agree: SlaveName
    // passes an int and a string, Text a string, Errors and Loaded a long.
    AutoLoadReportArg arg;
    int column;
    plat::Colorref colour;
    // False puts the text on the current line: the result of a load appears at column 30 behind
    // its "Start loading" line.
    bool newLine;
};
constexpr AutoLoadReportRow AutoLoadReports[] = {
    {0, "%d: %s", AutoLoadReportArg::SlaveName, 0, 0, true},
    {1, "Slave %d, %s not respound", AutoLoadReportArg::SlaveName, 0, AutoLoadRed, true},
    {2, "Slave %d, %s not defined", AutoLoadReportArg::SlaveName, 0, AutoLoadRed, true},
    {3, "Communication fail", AutoLoadReportArg::None, 0, AutoLoadRed, true},
    {4, "Start loading %s ...", AutoLoadReportArg::Text, 2, AutoLoadKindBlue, true},
    {5, "%s Not loaded", AutoLoadReportArg::Text, 2, AutoLoadNotLoaded, true},
    {6, "Fail", AutoLoadReportArg::None, 30, AutoLoadRed, false},
    {7, "loaded ended with %ld errors", AutoLoadReportArg::Errors, 2, AutoLoadRed, true},
    {8, "No program was loaded", AutoLoadReportArg::None, 0, AutoLoadGreen, true},
    {9, "%ld programs were loaded successfully", AutoLoadReportArg::Loaded, 0, AutoLoadGreen, true},
    {14, "Ok", AutoLoadReportArg::None, 30, AutoLoadKindBlue, false},
    {15, "Canceled", AutoLoadReportArg::None, 30, AutoLoadNotLoaded, false},
};

// Returns null for a number without a row, and report then prints nothing.
const AutoLoadReportRow* autoLoadReportRow(int kind) {
    for (const AutoLoadReportRow& row : AutoLoadReports)
        if (row.kind == kind) return &row;
    return nullptr;
}

// Gives an empty suffix when the slave's core type has no entry for this kind.
std::string progSuffix(COMHAND& driver, int slave, int kind) {
    const LoadKindRow* row = loadKindRow(driver.slaveCoreType(slave), kind);
    return row != nullptr ? std::string(row->suffix) : std::string();
}

// The name shown in the log is taken from the entry of core type 0, whatever the slave's own type
// is.
std::string progKindName(int kind) {
    const LoadKindRow* row = loadKindRow(0, kind);
    return row != nullptr ? std::string(row->kindName) : std::string();
}

// Path of the controller program's text image, which is what gets loaded, as opposed to its
// source. It stays empty without a database or for a bad slave.
std::string progProgramImage(COMHAND& driver, int slave) {
    std::string path;
    driver.withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr && !db->isBadSlave(slave)) db->slaveProgFile(slave, "txt", path);
    });
    return path;
}

// Only the lookup's return value counts, where a negative one means not found; kind, address,
// access and index are filled in and dropped.
bool progHasVariable(COMHAND& driver, int slave, const char* name) {
    bool found = false;
    driver.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr || db->isBadSlave(slave)) return;
        std::string n = name;
        int kind = 0, access = 0, index = 0;
        int32_t address = 0;
        found = db->lookupVarByName(n, slave, kind, address, access, index) >= 0;
    });
    return found;
}

bool progSlaveDefined(COMHAND& driver, int slave) {
    std::string name;
    return driver.slaveName(slave, name);
}

bool progHasApplicationBoard(COMHAND& driver, int slave) {
    bool board = false;
    driver.withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr && !db->isBadSlave(slave))
            board = db->applFirmware[static_cast<size_t>(slave)] != 0;
    });
    return board;
}

// The object is returned even when its window could not be created, which is just logged. Callers
// can therefore use the pointer without a null test.
std::unique_ptr<plat::Button> progCheckBox(plat::Window* parent, int id, const std::string& text,
                                           plat::Rect r, plat::Button::Kind kind) {
    auto b = std::make_unique<plat::Button>();
    plat::CreateParams cp;
    cp.title = text;
    cp.style = plat::WsChild | plat::WsVisible;
    cp.rect = r;
    cp.parent = parent;
    cp.controlId = id;
    if (!b->create(cp, kind)) logDebug(ProgWindowsTag, "control %d not created", id);
    return b;
}

} // namespace

// ---- the common part of the file loaders -------------------------------------------------------

std::string ProgLoader::loadPath(int /*kind*/) {
    // The kind is ignored here: the file field names what is loaded. MCPDLG overrides this, since
    // its field holds a source file.
    return fileFieldText();
}

// Returns 0 without a flash object. Callers take 1 as loaded and -1 as cancelled by the user.
int ProgLoader::loadFile(int kind, bool confirm, bool suspendTraffic) {
    if (!flash_) return 0;
    // The controller program is sent as its text image, so defaultExtension, "ksl" in MCPDLG,
    // would look for the source instead.
    const std::string extension = kind == LoadKindKsl ? std::string("txt") : defaultExtension;
    return flash_->loadFile(kind, loadPath(kind), extension, confirm, suspendTraffic);
}

int ProgLoader::compareKind(int kind, bool codeOnly, bool checkSize) {
    if (!flash_) return CompareFileError;
    const std::string extension = kind == LoadKindKsl ? std::string("txt") : defaultExtension;
    return flash_->compareKind(kind, loadPath(kind), extension, codeOnly, checkSize);
}

void ProgLoader::showFileAttributes(int kind) {
    if (!flash_) return;
    const std::string extension = kind == LoadKindKsl ? std::string("txt") : defaultExtension;
    flash_->showFileAttributes(kind, loadPath(kind), extension);
}

// Fills the slot that the other radio methods address by index. The mask holds the mode bits in
// which the radio may be used, so mask 0 keeps it disabled in each mode until a command changes
// the mask.
void ProgLoader::addRadio(int index, int id, const std::string& text, int x, int y, uint32_t mask,
                          const std::string& tip, bool /*first*/) {
    LoaderRadio& r = radios_[static_cast<size_t>(index)];
    r.button = progCheckBox(this, id, text, {x, y, x + 150, y + 20}, plat::Button::Radio);
    r.mask = mask;
    if (!tip.empty()) {
        toolTips.addTool(id, tip);
        r.button->setToolTip(tip);
    }
}

// A radio is enabled when its mask shares a bit with the present mode. Whoever changes a mask has
// to call this, or enable the button directly, for the change to show.
void ProgLoader::updateControls() {
    SBOOT::updateControls();
    const auto mode = static_cast<uint32_t>(modeState());
    for (LoaderRadio& r : radios_)
        if (r.button) r.button->enable((r.mask & mode) != 0);
}

bool ProgLoader::radioChecked(int index) const {
    const LoaderRadio& r = radios_[static_cast<size_t>(index)];
    return r.button && r.button->isChecked();
}

bool ProgLoader::radioEnabled(int index) const {
    const LoaderRadio& r = radios_[static_cast<size_t>(index)];
    return r.button && r.button->isEnabled();
}

uint32_t ProgLoader::radioMask(int index) const {
    return radios_[static_cast<size_t>(index)].mask;
}

// Does from code what a user's click does: checks this radio, unchecks the others and runs the
// command. A missing or disabled radio is ignored, so the mode masks hold for code as well.
void ProgLoader::clickRadio(int index) {
    LoaderRadio& r = radios_[static_cast<size_t>(index)];
    if (!r.button || !r.button->isEnabled()) return;
    for (LoaderRadio& other : radios_)
        if (other.button) other.button->setChecked(&other == &r);
    onOwnCommand(r.button->controlId());
}

bool ProgLoader::bootAccess() const {
    return bootAccessBox() != nullptr && bootAccessBox()->isChecked();
}

// The command is run after the box is set, because it is the command that adapts the masks and the
// selected image.
void ProgLoader::setBootAccess(bool on) {
    if (bootAccessBox() == nullptr) return;
    bootAccessBox()->setChecked(on);
    onOwnCommand(LoaderCmdBootAccess);
}

plat::LResult ProgLoader::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == plat::WmCommand) {
        const int id = plat::loWord(wParam);
        // The test needs the ids ProgCmd0 to ProgCmd7 to be consecutive. These commands end here,
        // and the rest goes to SBOOT.
        if ((id >= ProgCmd0 && id <= ProgCmd7) || id == LoaderCmdBootAccess) {
            onOwnCommand(id);
            return 0;
        }
    }
    return SBOOT::windowProc(msg, wParam, lParam);
}

// ---- MBDPDLG ----------------------------------------------------------------------------------

MBDPDLG::MBDPDLG(int arg, plat::Colorref background, COMHAND* driver, SBOOT** ownerSlot)
    : ProgLoader(arg, background, driver, ownerSlot) {
    defaultExtension = "edb";
    settingsFile = "mbdpwin.sav";
    // Here 1 stands for the main program and 0 for the boot program. That is the reverse of the
    // index in radios_, where MDP is 0 and BDP is 1.
    selectedRadio = 1;
}

int MBDPDLG::createControls() {
    if (createButton(8, ProgLeftButtonX, 40, ProgButtonWidth, "Load", ProgCmd0, 4, 0, 22,
                     "Send file to slave") == 0 ||
        createButton(9, ProgLeftButtonX, 70, ProgButtonWidth, "Verify", ProgCmd1, 6, 0, 22,
                     "Print attributes of file against slave contains") == 0)
        return 0;
    addRadio(0, ProgCmd2, "MDP", ProgRadioX, 40, 15, "Load/verify MDP (Main Dsp Program)", true);
    // BDP starts with mask 0 and stays disabled until the boot access box is ticked and its
    // command sets the mask to 15.
    addRadio(1, ProgCmd3, "BDP", ProgRadioX, 65, 0, "Load/verify BDP (BOOT Dsp Program)", false);
    radios_[0].button->setChecked(true);
    selectedRadio = 1;
    return 1;
}

void MBDPDLG::compareWithFlash() {
    compareKind(selectedKind(), false, true);
}

void MBDPDLG::onOwnCommand(int id) {
    switch (id) {
    case ProgCmd0:
        // A loaded boot program needs nothing more. After a main program was loaded, the slave's
        // controller program is compiled as well; compileSlaveProgram returns early for a slave
        // that has none.
        if (selectedRadio == 0) {
            loadFile(LoadKindBdp, true, true);
        } else if (loadFile(LoadKindMdp, true, true) == 1 && driver_ != nullptr) {
            driver_->setNotifyState(5);
            compileSlaveProgram(*driver_, slave(), 2);
        }
        break;
    case ProgCmd1:
        showFileAttributes(selectedKind());
        break;
    case ProgCmd2:
        // The radio state is changed before selectSlave runs again for the same slave with the
        // flag of the chosen image, 1 for the main and 0 for the boot program.
        selectedRadio = 1;
        selectSlave(nameSuffix, true, true, 1);
        break;
    case ProgCmd3:
        selectedRadio = 0;
        selectSlave(nameSuffix, true, true, 0);
        break;
    case LoaderCmdBootAccess:
        // Without boot access the boot program may not stay selected, so the window goes back to
        // the main program. Ticking the box just opens the choice and leaves the selection alone.
        if (!bootAccess()) {
            radios_[1].mask = 0;
            radios_[1].button->setChecked(false);
            radios_[0].button->setChecked(true);
            selectedRadio = 1;
            selectSlave(nameSuffix, true, true, 1);
        } else {
            radios_[1].mask = 15;
        }
        updateControls();
        break;
    default:
        break;
    }
}

// ---- ALTERADLG --------------------------------------------------------------------------------

ALTERADLG::ALTERADLG(int arg, plat::Colorref background, COMHAND* driver, SBOOT** ownerSlot)
    : ProgLoader(arg, background, driver, ownerSlot) {
    defaultExtension = "etf";
    settingsFile = "altwin.sav";
    selectedRadio = 1;
}

// Maps the image index to its load kind: 0 boot core, 1 normal core, 2 application board. An index
// outside that range is clamped to the nearest end.
int ALTERADLG::selectedKind() const {
    constexpr int kinds[3] = {LoadKindAlBoot, LoadKindAlCore, LoadKindAlAppl};
    return kinds[std::clamp(image_, 0, 2)];
}

int ALTERADLG::createControls() {
    if (createButton(8, ProgLeftButtonX, 40, ProgButtonWidth, "Load", ProgCmd0, 4, 0, 22,
                     "Send file to slave") == 0 ||
        createButton(9, ProgLeftButtonX, 70, ProgButtonWidth, "Verify", ProgCmd1, 6, 0, 22,
                     "Print attributes of file against slave contains") == 0)
        return 0;
    // Radio index = image index: 0 boot core, 1 normal core, 2 application board.
    addRadio(2, ProgCmd2, "Application board", ProgRadioX, 35, 15, "Load/verify Application altera", true);
    addRadio(1, ProgCmd3, "Normal core", ProgRadioX, 58, 15, "Load/verify Core altera of normal mode", false);
    addRadio(0, ProgCmd4, "Boot core", ProgRadioX, 81, 0, "Load/verify Core altera of boot mode", false);
    radios_[1].button->setChecked(true);
    // The checked radio, image_, selectedRadio and the suffix all have to name the normal core
    // from the start, as later loads take the kind from image_.
    image_ = 1;
    selectedRadio = 1;
    nameSuffix = driver_ != nullptr ? progSuffix(*driver_, slave(), LoadKindAlCore) : std::string();
    // Mask 0 keeps the application radio disabled in later mode changes too, as long as the slave
    // has no such board.
    if (driver_ != nullptr && !progHasApplicationBoard(*driver_, slave())) {
        radios_[2].button->setChecked(false);
        radios_[2].mask = 0;
    }
    return 1;
}

void ALTERADLG::compareWithFlash() {
    compareKind(selectedKind(), false, true);
}

// Brings image_, selectedRadio, the checks and the suffix into line before the slave is selected
// again. The request may not last: for index 2 on a slave without an application board,
// selectSlave puts the window back to index 1.
void ALTERADLG::selectImage(int index) {
    image_ = std::clamp(index, 0, 2);
    selectedRadio = image_;
    for (int i = 0; i < 3; ++i)
        if (radios_[static_cast<size_t>(i)].button)
            radios_[static_cast<size_t>(i)].button->setChecked(i == image_);
    nameSuffix = driver_ != nullptr ? progSuffix(*driver_, slave(), selectedKind()) : std::string();
    selectSlave(nameSuffix, true, true, image_);
}

int ALTERADLG::selectSlave(const std::string& suffix, bool setDefaultFile, bool clearMsgs,
                           int slaveNamedFile) {
    // The base class goes first, because the board test below must see the newly selected slave.
    // The return value stays that of this first call, even when the fallback selects again.
    const int r = SBOOT::selectSlave(suffix, setDefaultFile, clearMsgs, slaveNamedFile);
    LoaderRadio& appl = radios_[2];
    if (driver_ == nullptr || !appl.button) return r;
    if (progHasApplicationBoard(*driver_, slave())) {
        appl.mask = 15;
        // The radio is enabled at once for the present mode, without waiting for the next
        // updateControls.
        appl.button->enable((appl.mask & static_cast<uint32_t>(modeState())) != 0);
    } else {
        appl.button->setChecked(false);
        appl.button->enable(false);
        appl.mask = 0;
        // A slave without the board cannot take its image: back to the normal core.
        if (image_ == 2) {
            image_ = 1;
            selectedRadio = 1;
            radios_[1].button->setChecked(true);
            nameSuffix = progSuffix(*driver_, slave(), LoadKindAlCore);
            // Calls the base class directly, so this method is not entered a second time, and does
            // not clear the messages that the first selection may have left.
            SBOOT::selectSlave(nameSuffix, setDefaultFile, false, 1);
        }
    }
    return r;
}

void ALTERADLG::onOwnCommand(int id) {
    switch (id) {
    case ProgCmd0:
        loadFile(selectedKind(), true, true);
        break;
    case ProgCmd1:
        showFileAttributes(selectedKind());
        break;
    // The commands count against the image index: ProgCmd2 is image 2, ProgCmd3 image 1 and
    // ProgCmd4 image 0.
    case ProgCmd2:
        selectImage(2);
        break;
    case ProgCmd3:
        selectImage(1);
        break;
    case ProgCmd4:
        selectImage(0);
        break;
    case LoaderCmdBootAccess:
        if (!bootAccess()) {
            radios_[0].mask = 0;
            // A selected boot core is given up together with the access; another selected image is
            // left as it is.
            if (image_ == 0) {
                radios_[0].button->setChecked(false);
                selectImage(1);
            }
        } else {
            radios_[0].mask = 15;
        }
        updateControls();
        break;
    default:
        break;
    }
}

// ---- MCPDLG -----------------------------------------------------------------------------------

MCPDLG::MCPDLG(int arg, plat::Colorref background, COMHAND* driver, SBOOT** ownerSlot)
    : ProgLoader(arg, background, driver, ownerSlot) {
    defaultExtension = "ksl";
    settingsFile = "mcpwin.sav";
    selectedRadio = 1;
}

// The compiler has one slot for the whole process, so closing this window ends it whichever slave
// it is working for.
MCPDLG::~MCPDLG() {
    closeCompiler();
}

int MCPDLG::createControls() {
    struct Row {
        int slot, x, y;
        const char* text;
        int id;
        uint32_t mask;
        const char* tip;
    };
    const Row rows[] = {
        {8, ProgLeftButtonX, 40, "Compile", ProgCmd0, 15, "Compile the KSL program"},
        {9, ProgLeftButtonX, 70, "Edit", ProgCmd1, 15, "Open KSL source file(s) ( *.ksx )"},
        {10, 122, 40, "Load", ProgCmd2, 6, "Send file to slave"},
        {11, 122, 70, "Verify", ProgCmd3, 6, "Print attributes of file against slave contains"},
        // Wider for their captions, and clear of the Boot column at x 345.
        {12, 227, 40, "Compare code only", ProgCmd4, 6, "Compare code only witout KSL zip files"},
        {13, 227, 70, "Compile no zip", ProgCmd5, 15, "Compile the KSL program witout zipping source"},
    };
    // Slots 12 and 13 are 115 pixels wide and end at 227 + 115 = 342, just before the Boot column.
    // The narrower ones of the middle column end at 222, before these begin.
    for (const Row& r : rows)
        if (createButton(r.slot, r.x, r.y, r.slot >= 12 ? 115 : ProgButtonWidth, r.text, r.id, r.mask, 0, 22,
                         r.tip) == 0)
            return 0;
    // This window's commands do not use the boot access choice of the base class, so its box is
    // hidden.
    if (bootAccessBox() != nullptr) bootAccessBox()->show(plat::SwHide);
    if (driver_ != nullptr) {
        // The two buttons that deal with zipped sources are shown just for a slave whose database
        // has the variable ZIPKSL.
        const bool zip = progHasVariable(*driver_, slave(), "ZIPKSL");
        slotButton(12)->show(zip ? plat::SwShow : plat::SwHide);
        slotButton(13)->show(zip ? plat::SwShow : plat::SwHide);
    }
    return 1;
}

// The file field names the source to compile or edit, while loading, verifying and comparing work
// on the image that belongs to the slave. Without a driver the field is used as it is.
std::string MCPDLG::loadPath(int kind) {
    if (kind == LoadKindKsl && driver_ != nullptr) return progProgramImage(*driver_, slave());
    return fileFieldText();
}

void MCPDLG::compareWithFlash() {
    compareKind(LoadKindKsl, false, true);
}

int MCPDLG::selectSlave(const std::string& suffix, bool setDefaultFile, bool clearMsgs, int slaveNamedFile) {
    const int r = SBOOT::selectSlave(suffix, setDefaultFile, clearMsgs, slaveNamedFile);
    // slot 12 is missing until createControls has run, and a selection before that has no buttons
    // to adapt. The lookup follows the base call so that slave() is the new one.
    if (driver_ != nullptr && slotButton(12) != nullptr) {
        const bool zip = progHasVariable(*driver_, slave(), "ZIPKSL");
        slotButton(12)->show(zip ? plat::SwShow : plat::SwHide);
        slotButton(13)->show(zip ? plat::SwShow : plat::SwHide);
    }
    return r;
}

// packSources is 1 for the normal compile and 0 for the one without zipping.
void MCPDLG::compile(int packSources) {
    if (driver_ == nullptr) return;
    // The path is cut to 400 characters and written back, so the field shows exactly what the
    // compiler is given.
    std::string source = fileFieldText().substr(0, 400);
    setFileField(source);
    driver_->compileKsl(source, slave(), 0, packSources);
}

void MCPDLG::edit() {
    if (driver_ == nullptr) return;
    const std::string source = fileFieldText().substr(0, 300);
    // A non-zero result from setting the source is passed on as notify state 8. Unlike compile,
    // edit leaves the field as it was typed.
    if (setKslSourceName(source, slave(), *driver_, 0) != 0) driver_->setNotifyState(8);
}

void MCPDLG::load() {
    if (driver_ == nullptr) return;
    // checkKslSupport has already told the user why when it returns 0, so the load is simply not
    // started.
    if (checkKslSupport(*driver_, slave()) != 0 && loadFile(LoadKindKsl, true, true) == 1)
        driver_->setNotifyState(5);
}

// Loads a slave's program without the user choosing it in this window. The window closes itself
// when the slave has no KSL support, after a successful load and after a cancel; after another
// failure it stays open so that its messages can be read.
void MCPDLG::loadAfterCompile(int slave, bool confirm) {
    if (driver_ == nullptr) return;
    if (checkKslSupport(*driver_, slave) == 0) {
        // The close is posted and not carried out here, since this method is still running on the
        // window.
        plat::postMessage(id(), plat::WmClose, 0, 0);
        return;
    }
    if (kslCurrentSource(slave).empty()) return;
    // selectSlave is given no slave number, so the number goes into the field first. The
    // comparison with slave() below stops the load if a different slave ended up selected.
    if (TextButton* f = slaveField()) f->setLong(slave);
    invalidate(true);
    if (SBOOT::selectSlave({}, false, true, 1) == 0 || this->slave() != slave) return;
    // The field can be emptied, because loadPath takes the image of this kind from the database.
    setFileField({});
    // Opened just now for this load, the window has not yet seen the scan's
    // answer: the load must know whether to switch the slave to boot mode.
    if (modeState() == FlashModeUnknown) {
        const int boot = driver_->isSlaveInBoot(slave);
        // -1 means the slave is in boot mode and 0 that it is in normal mode. With another answer
        // the mode stays unknown.
        if (boot == -1 || boot == 0) showModeState(boot == -1 ? FlashModeBoot : FlashModeNormal, -1, 0);
    }
    const int r = loadFile(LoadKindKsl, confirm, true);
    invalidate(true);
    if (r == 1) {
        driver_->setNotifyState(5);
        plat::postMessage(id(), plat::WmClose, 0, 0);
    } else if (r == -1) {
        plat::postMessage(id(), plat::WmClose, 0, 0);
    }
}

void MCPDLG::onOwnCommand(int id) {
    switch (id) {
    case ProgCmd0:
        compile(1);
        break;
    case ProgCmd1:
        edit();
        break;
    case ProgCmd2:
        load();
        break;
    case ProgCmd3:
        showFileAttributes(LoadKindKsl);
        break;
    case ProgCmd4:
        compareKind(LoadKindKsl, true, true);
        break;
    case ProgCmd5:
        compile(0);
        break;
    default:
        break;
    }
}

// ---- the auto-load window -----------------------------------------------------------------------

AutoLoadLog::AutoLoadLog() : TextWindow(50, 8, 12, LoaderBackground, 150) {}

// Strips trailing blanks and line ends, so the text compares equal to what was printed. A line
// outside the log gives an empty string.
std::string AutoLoadLog::lineText(int line) const {
    if (line < 0 || line >= lines_.lineCount()) return {};
    std::string t = lines_.lineText(line);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\r' || t.back() == '\n'))
        t.pop_back();
    return t;
}

plat::Colorref AutoLoadLog::colourAt(int line, int column) const {
    if (line < 0 || line >= lines_.lineCount() || column < 0 || column >= lines_.lineLength()) return 0;
    // The low four bits of a cell's attribute are the palette index of its text colour. Cells
    // outside the log give 0, the same value as black.
    return lines_.paletteColor(lines_.attribute(TextCell{column, line}) & 0x0F);
}

AUTOLDLG::AUTOLDLG(int arg, plat::Colorref background, COMHAND* driver, bool modal, SBOOT** ownerSlot)
    : SBOOT(arg, background, driver, ownerSlot), modal_(modal) {
    defaultExtension = "";
    settingsFile = "autolwin.sav";
    buttonStripEnabled = 0;
    modeLineShown = 0;
}

AUTOLDLG::~AUTOLDLG() {
    // The log is a child window of this one and is released before the other members and the base
    // class.
    log_.reset();
}

// Writes 20 bytes: the confirm flag and the four kinds, each as a 32-bit 0 or 1. Boxes that exist
// count before the stored flags, which may be older. The compile box is not saved.
void AUTOLDLG::writeState(std::vector<uint8_t>& data) {
    std::array<int32_t, 5> values{confirm_, kindFlags_[0], kindFlags_[1], kindFlags_[2], kindFlags_[3]};
    if (bootAccessBox() != nullptr) values[0] = bootAccessBox()->isChecked() ? 1 : 0;
    for (size_t i = 0; i < 4; ++i)
        if (kinds_[i]) values[i + 1] = kinds_[i]->isChecked() ? 1 : 0;
    for (int32_t v : values) {
        const auto* b = reinterpret_cast<const uint8_t*>(&v);
        data.insert(data.end(), b, b + 4);
    }
}

// Takes as many whole values as the data holds: 9 bytes give the confirm flag and the first kind,
// and the rest read as unchecked. A value such as 2 also makes the method return a text that names
// the bad part, while the good values are still used.
std::string AUTOLDLG::readState(const std::vector<uint8_t>& data) {
    // Five check boxes, written as 0 or 1; anything else reads as unchecked.
    std::array<int32_t, 5> values{};
    bool bad = false;
    for (size_t i = 0; i < values.size() && (i + 1) * 4 <= data.size(); ++i) {
        const auto v = static_cast<int32_t>(loadU32(data.data() + i * 4));
        bad = bad || (v != 0 && v != 1);
        values[i] = v == 1 ? 1 : 0;
    }
    // The flags are just stored here. createControls copies them to the boxes, so the state has to
    // be read before the controls are made.
    confirm_ = values[0];
    for (size_t i = 0; i < 4; ++i)
        kindFlags_[i] = values[i + 1];
    return bad ? "check box state" : "";
}

// Reshapes the window of the base class: unneeded controls are hidden or disabled, the close
// button moves to the right column, and the run's own controls are added there. Returns 0 when one
// of the three buttons cannot be made.
int AUTOLDLG::createControls() {
    if (TextButton* f = slaveField()) f->setText("");
    setClientSize(this, AutoLoadWidth - 70, 358, false);
    if (plat::Edit* e = fileEditControl()) e->enable(false);
    for (int slot : {0, 1, 2, 4, 7})
        if (CButtonColor* b = slotButton(slot)) b->show(plat::SwHide);
    if (compareModeBox() != nullptr) compareModeBox()->show(plat::SwHide);
    if (CButtonColor* close = slotButton(3))
        close->moveWindow({AutoLoadRight, 320, AutoLoadRight + 120, 342});
    // The base class's boot access box serves as the confirm flag here. It is hidden, but its
    // check is still what confirmLoads and writeState read.
    if (plat::Button* confirm = bootAccessBox()) {
        confirm->setText("Confirm");
        confirm->setChecked(confirm_ != 0);
        toolTips.addTool(LoaderCmdBootAccess, "User should confirm each load");
        confirm->setToolTip("User should confirm each load");
        confirm->moveWindow({AutoLoadRight, 10, AutoLoadRight + 120, 28});
        confirm->show(plat::SwHide);
    }
    if (createButton(8, AutoLoadRight, 285, 120, "Verify DB", ProgCmd0, 15, 0, 22,
                     "Verify all database with all slaves") == 0 ||
        createButton(9, AutoLoadRight, 250, 120, "Stop", ProgCmd1, 15, 0, 22, "Stop auto load") == 0 ||
        createButton(10, AutoLoadRight, 215, 120, "Run", ProgCmd2, 15, 0, 22, "Start auto load") == 0)
        return 0;
    // Stop makes sense during a run alone; enableIdle switches it against the other buttons.
    slotButton(9)->enable(false);
    for (size_t i = 0; i < 4; ++i) {
        const int y = AutoLoadKindY[i];
        // The box of kind i gets the id ProgCmd3 + i, so the four take ProgCmd3 to ProgCmd6 and
        // the compile box follows with ProgCmd7.
        kinds_[i] = progCheckBox(this, ProgCmd3 + static_cast<int>(i), AutoLoadKindTexts[i],
                                 {AutoLoadRight, y, AutoLoadRight + 120, y + 18}, plat::Button::Check);
        kinds_[i]->setChecked(kindFlags_[i] != 0);
    }
    compileBox_ = progCheckBox(this, ProgCmd7, "Compile KSL", {AutoLoadRight, 20, AutoLoadRight + 120, 38},
                               plat::Button::Check);
    compileBox_->setChecked(true);
    toolTips.addTool(ProgCmd7, "If needed then compile KSL");
    compileBox_->setToolTip("If needed then compile KSL");

    log_ = std::make_unique<AutoLoadLog>();
    plat::CreateParams lp;
    lp.style = plat::WsChild | plat::WsVisible | plat::WsVScroll | plat::WsHScroll;
    lp.rect = {2, 2, 448, 128};
    lp.parent = this;
    if (!log_->create(lp)) logDebug(ProgWindowsTag, "auto-load log not created");
    log_->clear();
    enableKinds();
    // The modal loop comes last, when the controls and the log it works with exist.
    if (modal_) runModal();
    return 1;
}

void AUTOLDLG::updateControls() {
    // The window manages its buttons itself; nothing follows the mode line.
}

// The box decides once it exists; before that the saved flag does.
bool AUTOLDLG::confirmLoads() const {
    return bootAccessBox() != nullptr ? bootAccessBox()->isChecked() : confirm_ != 0;
}

// A kind is enabled when at least one defined slave can take it. The MDP box is left out here and
// handled by enableIdle. Check marks are not changed, so a disabled box can still be checked.
void AUTOLDLG::enableKinds() {
    bool ksl = false, core = false, appl = false;
    if (driver_ != nullptr)
        for (int s = 0; s < ComSlaveCount; ++s) {
            if (!progSlaveDefined(*driver_, s)) continue;
            ksl = ksl || driver_->slaveHasTaskVars(s);
            const LoadKindRow* row = loadKindRow(driver_->slaveCoreType(s), LoadKindAlCore);
            core = core || (row != nullptr && row->start != 0);
            appl = appl || progHasApplicationBoard(*driver_, s);
        }
    if (kinds_[1]) kinds_[1]->enable(ksl);
    if (compileBox_) compileBox_->enable(ksl);
    if (kinds_[2]) kinds_[2]->enable(core);
    if (kinds_[3]) kinds_[3]->enable(appl);
}

// During a run Stop is the one button left of the four. Close, Verify DB and Run are blocked along
// with the kind boxes, so the choice cannot change halfway.
void AUTOLDLG::enableIdle(bool idle) {
    if (CButtonColor* b = slotButton(9)) b->enable(!idle);
    for (int slot : {3, 8, 10})
        if (CButtonColor* b = slotButton(slot)) b->enable(idle);
    if (idle) {
        // enableKinds does not touch the MDP box, so it has to be enabled again here.
        if (kinds_[0]) kinds_[0]->enable(true);
        enableKinds();
    } else {
        for (auto& k : kinds_)
            if (k) k->enable(false);
        if (compileBox_) compileBox_->enable(false);
    }
}

// Prints the log line with this number. The slave's name and the counters come from the run's
// state, so current_ and the totals must be right before the call. Only a Text row uses arg.
void AUTOLDLG::report(int kind, const std::string& arg) {
    if (!log_) return;
    std::string name;
    if (driver_ != nullptr) driver_->slaveName(current_, name);
    const AutoLoadReportRow* row = autoLoadReportRow(kind);
    if (row == nullptr) return;
    char text[200] = {};
    switch (row->arg) {
    case AutoLoadReportArg::None:
        std::snprintf(text, sizeof text, "%s", row->format);
        break;
    case AutoLoadReportArg::SlaveName:
        std::snprintf(text, sizeof text, row->format, current_, name.c_str());
        break;
    case AutoLoadReportArg::Text:
        std::snprintf(text, sizeof text, row->format, arg.c_str());
        break;
    case AutoLoadReportArg::Errors:
        std::snprintf(text, sizeof text, row->format, static_cast<long>(runErrors_));
        break;
    case AutoLoadReportArg::Loaded:
        std::snprintf(text, sizeof text, row->format, static_cast<long>(loaded_));
        break;
    }
    log_->print(text, row->column, row->colour, LoaderBackground, row->newLine ? 1 : 0, 0);
}

// Runs the whole auto-load and returns when it has ended or was stopped. A refused question
// returns the user's answer; otherwise the result is IdOk even when loads failed, and runErrors_
// tells how many.
int AUTOLDLG::runAutoLoad(bool ask) {
    if (ask) {
        const int answer = plat::userPrompt().messageBox("Start auto loading", "confirm", plat::MbOkCancel);
        if (answer != plat::IdOk) return answer;
    }
    invalidate(true);
    updateWindow();
    enableIdle(false);
    // The run counts down, so firstSlave is the highest slave and lastSlave the lowest.
    current_ = std::clamp(firstSlave, 0, 31);
    step_ = 0;
    bootNeeded_ = false;
    runErrors_ = 0;
    loaded_ = 0;
    if (log_) log_->clear();
    running_ = true;
    // Holds the normal traffic for the length of the run; the resume after the loop ends the hold.
    // Code that lifts it in between, as enterBootMode does, has to set it again.
    if (driver_ != nullptr) driver_->waitIdle(1);
    setOperationRunning(true);
    // Each pass does one step and then handles waiting messages, which is how Stop gets through.
    // running_ is tested again after the step, so a run that has just finished is not logged as
    // stopped by the user.
    while (running_) {
        autoLoadStep();
        if (running_ && pumpMessages()) userStop();
    }
    setOperationRunning(false);
    if (driver_ != nullptr) driver_->resume();
    return plat::IdOk;
}

// Ticks the four kinds, disabled boxes included, and starts without asking. Returns the number of
// errors. The ticks remain afterwards, while the compile choice goes back to true.
int AUTOLDLG::runAutoLoadAll(bool compileIfNeeded) {
    for (auto& k : kinds_)
        if (k) k->setChecked(true);
    compileIfNeeded_ = compileIfNeeded;
    runAutoLoad(false);
    compileIfNeeded_ = true;
    return runErrors_;
}

// Clears the flag that keeps the loop going and frees the buttons. Work already under way is not
// broken off, and runAutoLoad itself resumes the traffic once its loop ends.
void AUTOLDLG::stop() {
    running_ = false;
    enableIdle(true);
    beep();
    invalidate(true);
}

void AUTOLDLG::userStop() {
    if (log_) log_->print("User stop", 0, AutoLoadRed, LoaderBackground, 1, 0);
    stop();
}

// Moves down by one slave and ends the run below lastSlave. From 3 down to 1 the run visits 3, 2
// and 1, and the step to 0 stops it.
void AUTOLDLG::nextSlave() {
    --current_;
    step_ = 0;
    if (current_ < lastSlave) {
        // With lastSlave 0 the number has just become -1; it is raised to 0 because report still
        // looks up the name of current_.
        current_ = std::max(current_, 0);
        stop();
        // Errors decide the closing line even when some programs were loaded; without errors it
        // gives the number loaded or says that there were none.
        report(runErrors_ > 0 ? 7 : loaded_ > 0 ? 9 : 8);
        if (driver_ != nullptr) driver_->setNotifyState(5);
    }
}

// Step 0 checks the slave, and steps 1 to 4 handle the rows 0 to 3 of AutoLoadKinds. The method
// does one of these and returns, so the caller can handle messages in between.
void AUTOLDLG::autoLoadStep() {
    if (driver_ == nullptr) {
        stop();
        return;
    }
    if (step_ == 0) {
        startSlave();
        return;
    }
    const int index = step_ - 1;
    // The dry run finds out whether this kind will really be loaded, so a slave is not sent to
    // boot mode for nothing. step_ stays the same after the switch, and the next pass loads this
    // same kind.
    if (bootNeeded_ && loadKind(index, true) == 1) {
        enterBootMode();
        return;
    }
    // While boot mode is still needed, the dry run above has already reported an unticked kind,
    // and a second call would print that line twice.
    if (!bootNeeded_) loadKind(index, false);
    ++step_;
    if (step_ < 5) return;
    // Just a slave without errors is taken back to normal mode; after a failed load it stays in
    // boot mode. A slave that needed no switch and whose mode is unknown is left alone.
    if (slaveErrors_ == 0 && modeState() == FlashModeBoot) {
        driver_->loadNetworkDb(false);
        goToNormalMode();
        if (log_) log_->print("Go back to normal mode", 2, AutoLoadDarkBlue, LoaderBackground, 1, 0);
    }
    nextSlave();
}

// Step 0 of a slave: checks its firmware against the files and, when some
// differ, selects it and notes whether it must go to boot mode first.
void AUTOLDLG::startSlave() {
    if (!progSlaveDefined(*driver_, current_)) {
        nextSlave();
        return;
    }
    if (TextButton* f = slaveField()) f->setLong(current_);
    // The compile test goes before the firmware check, because a fresh compile can change the
    // files that are compared. Its outcome appears in the log, and the run goes on either way.
    if (compileIfNeeded_) testCompileNeeded(*driver_, current_, log_.get(), 4);
    if (!slaveNeedsLoads()) {
        nextSlave();
        return;
    }
    if (TextButton* f = slaveField()) f->setLong(current_);
    selectSlave({}, true, true, 1);
    // The count starts again for each slave that has something to load, so an earlier slave's
    // failure does not keep this one in boot mode.
    slaveErrors_ = 0;
    step_ = 1;
    if (driver_->isSlaveInBoot(current_) == -1) {
        showModeState(FlashModeBoot, -1, 0);
        bootNeeded_ = false;
    } else {
        // The mode shown may still be that of the slave before. It is set to unknown, so that the
        // end of this slave does not take it for boot mode.
        showModeState(FlashModeUnknown, -1, 0);
        bootNeeded_ = true;
    }
    invalidate(true);
}

// True when some of the slave's firmware differs from its files; a slave
// that is not defined or does not answer is reported (the latter counts as
// an error).
bool AUTOLDLG::slaveNeedsLoads() {
    std::array<FirmwareAttributes, FirmwareBlockKinds> blocks{};
    std::array<FirmwareAttributes, FirmwareFileKinds> files{};
    std::array<FirmwareFileRecord, FirmwareFileKinds> records{};
    const int r = driver_->checkSlaveFirmware(current_, blocks.data(), files.data(), records.data());
    // Kept for loadKind, which tests one bit of it for each kind.
    needMask_ = driver_->firmwareFileMask(current_);
    report(0);
    if (r == 3) {
        report(2);
        return false;
    }
    if (r == -1) {
        report(1);
        ++runErrors_;
        ++slaveErrors_;
        return false;
    }
    // -3 is the one result that leads to loads; the remaining codes let the run pass on to the
    // next slave.
    return r == -3;
}

// Sends the slave to boot mode before its first load.
void AUTOLDLG::enterBootMode() {
    clearModePending();
    if (log_) log_->print("Go to boot mode", 2, AutoLoadBootWait, LoaderBackground, 1, 0);
    // The hold set by runAutoLoad is lifted for the mode switch and set again right after it, so
    // the rest of the run is under the same conditions as before.
    driver_->resume();
    flash().goToBootMode();
    const bool inBoot = modeState() == FlashModeBoot;
    driver_->waitIdle(1);
    setOperationRunning(true);
    if (inBoot) {
        // step_ is unchanged, so the next pass loads the kind that asked for boot mode.
        bootNeeded_ = false;
        invalidate(true);
        return;
    }
    // A slave that does not reach boot mode is not tried again and again:
    // it counts as failed and the run goes on with the next slave.
    report(6);
    ++runErrors_;
    ++slaveErrors_;
    nextSlave();
}

int AUTOLDLG::doLoadFile(int kind, bool confirm) {
    const std::string path = kind == LoadKindKsl ? progProgramImage(*driver_, current_) : fileFieldText();
    const std::string extension = kind == LoadKindKsl ? std::string("txt") : defaultExtension;
    // The last argument is false because runAutoLoad already holds the traffic for the whole run.
    // The other loader windows pass true.
    return flash().loadFile(kind, path, extension, confirm, false);
}

// Returns 0 when there is nothing to load, 1 when a dry run finds that there is, and 2 after an
// attempt, whatever its outcome. With needMask_ 0x110 the rows for KSL (0x010) and AL_Core (0x100)
// go on, and the other two return 0.
int AUTOLDLG::loadKind(int index, bool dryRun) {
    const AutoLoadKindRow& row = AutoLoadKinds[static_cast<size_t>(index)];
    if ((needMask_ & row.needBit) == 0) return 0;
    const std::string name = progKindName(row.kind);
    if (!kinds_[static_cast<size_t>(index)] || !kinds_[static_cast<size_t>(index)]->isChecked()) {
        report(5, name);
        return 0;
    }
    if (dryRun) return 1;
    if (TextButton* f = slaveField()) f->setLong(current_);
    // Set before the slave is selected, since the selection of the default file and doLoadFile
    // both follow it.
    defaultExtension = row.extension;
    // The slave is the same: its mode stays what the run has seen (the scan
    // is suspended and would not tell it again).
    const int mode = modeState();
    selectSlave(progSuffix(*driver_, current_, row.kind), true, true, 1);
    showModeState(mode, -1, 0);
    report(4, name);
    const int r = doLoadFile(row.kind, confirmLoads());
    if (r == 1) {
        ++loaded_;
        report(14);
    } else if (r == -1) {
        report(15);
    } else {
        // The run's count decides the closing report, the slave's count whether it goes back to
        // normal mode.
        ++runErrors_;
        ++slaveErrors_;
        report(6);
        // The red message lines are copied to the log now, because the next selectSlave asks for
        // the messages to be cleared.
        for (int line = 0; line < 4; ++line)
            if (messageColour(line, 0) == FlashRed && !messageText(line, 0).empty() && log_)
                log_->print(messageText(line, 0).c_str(), 4, AutoLoadRed, LoaderBackground, 1, 0);
    }
    return 2;
}

plat::LResult AUTOLDLG::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmClose:
        // The first close just ends the modal loop. It posts a second one, which finds the window
        // no longer modal and goes to the base class.
        if (inModal()) {
            endModal(0);
            plat::postMessage(id(), plat::WmClose, 0, 0);
            return 0;
        }
        break;
    case plat::WmChar:
        // Escape closes the window, but not during a run.
        if (wParam == 27 && !running_) {
            plat::postMessage(id(), plat::WmClose, 0, 0);
            return 0;
        }
        break;
    case plat::WmCommand:
        switch (plat::loWord(wParam)) {
        case ProgCmd0:
            if (driver_ != nullptr) driver_->verifyDb(0, 31, true);
            return 0;
        case ProgCmd1:
            userStop();
            return 0;
        case ProgCmd2:
            // The compile box applies to this run; afterwards the flag returns to true, the value
            // that other callers of runAutoLoad start from.
            compileIfNeeded_ = compileBox_ && compileBox_->isChecked();
            runAutoLoad(true);
            compileIfNeeded_ = true;
            return 0;
        // Clicks on the check boxes need no action, as their state is read when a run or the
        // saving needs it. They end here so that the base class does not act on the reused boot
        // access box.
        case ProgCmd3:
        case ProgCmd4:
        case ProgCmd5:
        case ProgCmd6:
        case ProgCmd7:
        case LoaderCmdBootAccess:
            return 0;
        default:
            break;
        }
        break;
    default:
        break;
    }
    return SBOOT::windowProc(msg, wParam, lParam);
}
