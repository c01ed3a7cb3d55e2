#pragma once
// The frame of every window that writes into a slave's flash (the loaders, the
// auto-load window and the flash-page windows): a slave selector, a file field
// with its recent files, the mode line that says whether the slave runs its
// normal or its boot firmware, a strip of up to 20 buttons enabled by that
// mode, a nine-row message area, a progress bar and a settings file. It hands
// the boot-firmware work to FlashSteps (firmware/core/flash_steps.h), for
// which it is the host: its message area, its own message pump with the Esc
// check, its mode state.
//
// GUI thread only, except showModeState, which the driver's scan calls on its
// receive thread (it only stores and posts).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/boot_status_listener.h"
#include "comm/comhand.h"
#include "comm/ui/slave_menu.h"
#include "firmware/core/flash_steps.h"
#include "platform/gui/menu.h"
#include "toolkit/ui/drawn_dialog.h"
#include "toolkit/ui/progress_bars.h"

class COMHAND;

constexpr plat::Colorref LoaderBackground = 0xEAE6E4;
constexpr int LoaderWidth = 450;
constexpr int LoaderHeight = 380;
constexpr int LoaderButtonSlots = 20;
constexpr int LoaderMessageRows = 9;
constexpr int LoaderMessageColumns = 3;
constexpr int LoaderRecentFiles = 40;

enum LoaderCommand : int {
    LoaderCmdBoot = 6024,
    LoaderCmdNormal = 6025,
    LoaderCmdFile = 6026,
    LoaderCmdClose = 6027,
    LoaderCmdRecent = 6028,
    LoaderCmdBootAccess = 6029,
    LoaderCmdCompareMode = 6030,
    LoaderCmdFirstOwn = 6032,
    LoaderCmdCompare = 6124,
    LoaderCmdSaveBitmap = 6125,
};
enum LoaderMessage : unsigned {
    LoaderMsgModeState = 2024,  // posted by showModeState
    LoaderMsgReloadList = 2025, // after a database load: the slave is selected again
    LoaderMsgSlaveEnter = 3024,
    LoaderMsgRecentPicked = 9024,
};
constexpr int LoaderSlaveMenuBase = 2024;
// The window picture (48 x 48) of the loader windows; a subclass may set its own.
constexpr int LoaderPictureResource = 300;
constexpr int LoaderPictureSize = 48; // commands 2024..2055 pick a slave

class SBOOT : public DLG_BGCOLOR, public BootStatusListener, public FlashHost {
  public:
    // `ownerSlot` (may be null) is cleared when the window closes. The first
    // argument has no role.
    SBOOT(int arg, plat::Colorref background, COMHAND* driver, SBOOT** ownerSlot);
    ~SBOOT() override;

    // The window with its frame; 0 when a button cannot be created or
    // createControls fails.
    int create(const std::string& className, const std::string& title, uint32_t style, const plat::Rect& rect,
               plat::Window* parent = nullptr);

    // ---- the subclasses' operations ------------------------------------------------------
    // Appends / reads the class's own data of the settings file; reading
    // gives the names of the fields it could not use (comma-separated, empty
    // when none), which kept their defaults.
    virtual void writeState(std::vector<uint8_t>& data);
    virtual std::string readState(const std::vector<uint8_t>& data);
    // Enables the buttons for the mode state and acts on it.
    void updateControls() override;
    virtual int createControls();
    // The word-by-word compare of the selected kind; the base does nothing.
    virtual void compareWithFlash();
    // Takes the slave from the slave field: 1, or 0 when it was out of range.
    virtual int selectSlave(const std::string& suffix, bool setDefaultFile, bool clearMessages,
                            int slaveNamedFile);

    // ---- the frame -------------------------------------------------------------------------
    // From the driver's scan (any thread): kind 1 failed (value the code), 2
    // normal, 4 boot.
    void bootStatus(int kind, int slaveByte, uint32_t value) override;
    void showModeState(int modeState, int status, int errorCode);
    void printLine(const std::string& text, uint32_t colour, int column) override;
    // Kept for the loader windows' three-column status rows; no caller here yet.
    void printRow(const std::string& t0, const std::string& t1, const std::string& t2, uint32_t c0,
                  uint32_t c1, uint32_t c2);
    void clearMessages() override;
    void setFileField(const std::string& text);
    int createButton(int slot, int x, int y, int width, const std::string& text, int id, uint32_t mask,
                     uint32_t style, int height, const std::string& toolTip);
    void enableButtons(bool on) override;
    void defaultFileName(const std::string& suffix, int slaveNamedFile);
    void resetToBoot();
    // Resets into boot mode and waits until the slave answers from its boot
    // firmware (or the user presses Esc).
    void goToBootMode();
    void goToNormalMode();
    // Selects the slave of the slave field again, keeping the file field.
    void refreshSlave() { selectSlave({}, false, false, 1); }
    // Hides the file field with its recent-file button, "File", "Boot
    // access", "Compare mode" and "Compare" (windows that load no file).
    void hideFileControls();
    // The answer to a control's tool-tip request: its registered text.
    std::string toolTipRequest(int controlId) const { return toolTipText(controlId); }

    // ---- what the window shows (tests, subclasses) ----------------------------------------
    int slave() const { return slave_; }
    int coreType() const { return coreType_; }
    int modeState() override { return modeState_.load(); }
    std::string modeText();
    std::string messageText(int row, int column) const;
    int currentRow() const { return currentRow_; }
    std::string fileFieldText() const;
    const std::vector<std::string>& recentFiles() const { return recent_; }
    bool buttonEnabled(int slot) const;
    CButtonColor* slotButton(int slot) const;
    TextButton* slaveField() const { return field(slaveField_); }
    FlashSteps& flash() { return *flash_; }
    bool operationRunning() const { return operationRunning_; }
    // The busy mark: a mode-line update is on its way to the window. While it
    // is set, scan answers leave the mode line alone (errors still reach it);
    // the window's own message clears it, and so does the driver when it lets
    // the background traffic run again, in case that message never came.
    // Any thread.
    bool busy() const { return modePending_.load(); }
    void setBusy(bool on) { modePending_.store(on); }
    bool hasPicture() const { return !picture_.isNull(); }
    uint32_t messageColour(int row, int column) const {
        return row >= 0 && row < LoaderMessageRows && column >= 0 && column < LoaderMessageColumns
                   ? messageColours_[static_cast<size_t>(row)][static_cast<size_t>(column)]
                   : 0;
    }
    // The frame's own controls, for the subclasses that relabel or hide them.
    plat::Button* bootAccessBox() const { return bootAccess_.get(); }
    plat::Button* compareModeBox() const { return compareMode_.get(); }
    plat::Edit* fileEditControl() const { return fileEdit_.get(); }
    // The distance between the message area's rows, and how many pixels the
    // client area and what lies below the rows move down for it.
    static int messagePitch();
    int messageRowsGrowth() const;
    // The progress bar's frame and colour as last set, and whether it shows.
    ProgBar* progressBar() const { return progress_.get(); }
    bool progressShown() const { return progressShown_; }
    // The settings file's name (set by the subclass constructor) and the
    // default extension of the window's files.
    std::string settingsFile = "sboot.sav";
    std::string defaultExtension = "edb";
    std::string nameSuffix;
    int selectedRadio = 1;
    // Set by the subclass constructor; 0: no picture.
    int pictureResource = LoaderPictureResource;
    // How often the mode line took a new text (each one redraws it).
    int modeLineUpdates = 0;
    // 0 in the auto-load window, which manages its buttons and has no mode line.
    int buttonStripEnabled = 1;
    int modeLineShown = 1;
    // Set by a subclass constructor that puts its own fields above the frame's
    // lines: the mode and slave lines and the message area move down by these
    // many pixels, and the client area grows.
    int modeLineShift = 0;
    int messageShift = 0;
    int extraWidth = 0;
    int extraHeight = 0;
    // Where the grooves beside the button column end.
    int grooveBottom = 135;
    // Set by an owner that made the window with new and keeps no other
    // pointer than its slot: the window then deletes itself when it closes.
    bool deleteOnClose = false;

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  protected:
    void onChar(int character) override;
    void paint(plat::Dc& dc) override;

    // ---- FlashHost ---------------------------------------------------------------------------
    void stepBackRow() override;
    void showBusy(const std::string& text, uint32_t colour) override;
    void showProgress(int range, int step, uint32_t colour) override;
    void stepProgress(int position) override;
    void hideProgress() override;
    bool pumpMessages() override;
    void letPaintThrough() override;
    void sleepMs(long ms) override;
    int64_t nowMs() override;
    void clearModePending() override { modePending_ = false; }
    void setOperationRunning(bool on) override;
    bool ask(const std::string& text, const std::string& title, FlashQuestion kind) override;
    void beep() override;
    void fileUsed() override { setFileField({}); }
    void hideCaret() override { plat::Window::hideCaret(); }
    void showCaret() override { plat::Window::showCaret(); }

    COMHAND* driver_;
    std::unique_ptr<FlashSteps> flash_;

  private:
    // What lies below the message rows moves down by this much.
    int bottomShift() const { return extraHeight + messageRowsGrowth(); }
    void restoreState();
    void saveState();
    void layOut();
    void layOutLabels();
    void layOutFileControls();
    plat::LResult onCloseMessage();
    void onModeState();
    void onRecentPicked();
    void showSlaveNames();
    void onCommand(int id);
    void browseFile();
    void showSlaveMenu(int x, int y);

    SBOOT** ownerSlot_;
    int slave_ = 0;
    int coreType_ = 0;
    std::atomic<int> modeState_{FlashModeUnknown};
    int lastStatus_ = -1;
    int lastError_ = 0;
    int lastCore_ = -1;
    std::atomic<bool> modePending_{false};
    std::mutex modeMutex_;
    std::string modeText_;
    plat::Colorref modeColour_ = 0;
    std::array<uint32_t, LoaderButtonSlots> masks_{};
    std::array<CButtonColor*, LoaderButtonSlots> slots_{};
    std::unique_ptr<plat::Button> bootAccess_;
    std::unique_ptr<plat::Button> compareMode_;
    std::unique_ptr<plat::Edit> fileEdit_;
    std::unique_ptr<ListBox> recentList_;
    std::vector<std::string> recent_;
    std::array<std::array<std::string, LoaderMessageColumns>, LoaderMessageRows> messages_{};
    std::array<std::array<uint32_t, LoaderMessageColumns>, LoaderMessageRows> messageColours_{};
    int currentRow_ = 0;
    std::unique_ptr<ProgBar> progress_;
    bool progressShown_ = false;
    plat::Bitmap picture_;
    std::string busyText_;
    uint32_t busyColour_ = 0;
    int slaveField_ = -1;
    int slaveNameLabel_ = -1;
    int fileLabel_ = -1;
    int modelLabel_ = -1;
    bool operationRunning_ = false;
    bool reloadPending_ = false; // a database load came during an operation
    bool escPressed_ = false;
    bool registered_ = false;
};
