#pragma once
// The flash configuration windows on the loader frame (firmware/sboot.h):
//   LOADFLDATA, the base of the three record windows: finds the page of the
//     record's predefined variable, reads the record into a page image, and
//     writes an edited record back (boot mode when needed, protection lifted
//     for the write, checksum verify, read again);
//   LOADID (slave id, baud rates, CAN identifiers, boot delay, and the search
//     of a slave whose id and rate are unknown), LOADIP (Ethernet settings of
//     ports A, B, C and N), LOADFIRMNAME (the protected firmware names);
//   PTB, which loads a table file into a free flash page;
//   FLASH, the map of the slave's flash pages with their protection.
// Every write holds the network's load lock and suspends the driver's
// background traffic until it ends; every path out of it (a refusal
// included) lifts what it set: the temporary unprotect, the boot mode it
// entered, the suspended traffic.
//
// GUI thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "firmware/core/flash_records.h"
#include "firmware/core/page_list.h"
#include "firmware/sboot.h"

class ListBox;

constexpr plat::Colorref PageFieldBlue = 0xC80000;   // read from the controller
constexpr plat::Colorref PageFieldPurple = 0x640064; // proposed by the program
constexpr plat::Colorref PageFieldBlack = 0;
constexpr plat::Colorref PageFieldWhite = 0xFFFFFF;
constexpr plat::Colorref PageFieldEdit = 0xA0FFFF; // light yellow while edited
constexpr plat::Colorref PageLabelGrey = 0x646464;
constexpr int PageImageWords = 1000;
constexpr const char* PageUnknownName = "page unknowen";
constexpr unsigned PageFieldEnterMessage = 3124;

enum FlashPageCommand : int {
    PageCmdFirst = 6032,
    PageCmdSecond = 6033,
    PageCmdThird = 6034,
    PageCmdFourth = 6035,
    PageCmdFifth = 6036,
    PageCmdSixth = 6037,
    PageCmdPagePicked = 6524, // the tables window's list; the map's check boxes from here
};

class LOADFLDATA : public SBOOT {
  public:
    LOADFLDATA(SBOOT** ownerSlot, COMHAND* comHand, int pictureId);
    int create(const std::string& className, const std::string& title, uint32_t style,
               const plat::Rect& rect);

    // 0 image ready, 1 refused (reason shown). check 1: missing data and the
    // questions too.
    virtual int pageFromFields(int check);
    virtual void fieldsFromPage(const uint16_t* words, plat::Colorref colour);

    // Rebuilds the page list and finds the page of predefined variable
    // `systemVarIndex`; the page index stays -1 when there is none.
    void findPage(int systemVarIndex);
    void readPage();
    // 1 written and verified, 0 cancelled or failed, -1 no page, -2 refused.
    int writePage(bool ask);
    int sendPage() { return writePage(true); }
    int recompute() { return pageFromFields(0); }
    int checkMissingData();
    void setEmpty();
    void colourFields(plat::Colorref colour);
    void compareWithFlash() override {}

    // ---- state (tests) ----------------------------------------------------------------------
    const std::vector<PAGEITEM>& pages() const { return pages_; }
    uint32_t pageStart() const { return pageStart_; }
    const std::string& pageName() const { return pageName_; }
    const uint16_t* image() const { return image_.data(); }
    TextButton* recordField(int i) const {
        return i >= 0 && i < fieldCount_ ? field(firstField_ + i) : nullptr;
    }
    int recordFieldCount() const { return fieldCount_; }

  protected:
    // Adds a record field (white, light yellow while edited) and its caption.
    TextButton* addRecordField(const char* caption, int captionX, int x, int y, int width,
                               unsigned enterMessage, plat::Colorref background = PageFieldWhite);
    // Reads `words` 16-bit words from `address` (pairs as 32-bit units).
    int readWords(uint32_t address, uint16_t* words, int count);
    // Offset of the record from its page start in 16-bit words.
    int recordOffsetWords() const;
    int createPageButton(int slot, int x, int y, int width, const char* text, int id, uint32_t mask,
                         const char* tip, uint32_t style = 0);
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    virtual void onPageCommand(int /*id*/) {}

    std::vector<PAGEITEM> pages_;
    int pageIndex_ = -1;
    uint32_t varAddress_ = 0;
    uint32_t pageStart_ = 0;
    int32_t pageSize_ = 0;
    std::string pageName_ = PageUnknownName;
    int recordLength_ = 0;
    // A record further than this from its page start is refused (reads look
    // at the variable, the write starts at the page).
    int maxRecordOffset_ = 0;
    bool fallbackRefused_ = false;
    std::array<uint16_t, PageImageWords> image_{};
    int firstField_ = -1;
    int fieldCount_ = 0;

  private:
    int writeLocked(bool& switched);
};

class LOADID : public LOADFLDATA {
  public:
    LOADID(SBOOT** slot, COMHAND* net, int mode = 0);
    ~LOADID() override;
    int createControls() override;
    int selectSlave(const std::string& suffix, bool setDefaultFile, bool clearMessages,
                    int slaveNamedFile) override;
    int pageFromFields(int check) override;
    void fieldsFromPage(const uint16_t* words, plat::Colorref colour) override;
    void setDefault();
    // Probes slaves 0..31 at every rate the PC can use until one answers;
    // 1 found.
    int searchIdAndBaud();
    bool probeSlave(int s, ComSetupRecord& copy, bool serial);
    bool searching() const { return searching_; }
    STRW* derivedLabel(int row) const { return label(derived_[static_cast<size_t>(row)]); }
    bool extendedChecked() const;

  protected:
    void onPageCommand(int id) override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    bool searchStopRequested();
    void fillBaudLists();
    void showLabels(const IdRecordLabels& labels, bool red);
    std::array<int, 7> derived_{};
    std::array<std::unique_ptr<ListBox>, 4> lists_;
    std::unique_ptr<plat::Button> standard_;
    std::unique_ptr<plat::Button> extended_;
    bool searching_ = false;
    bool stopSearch_ = false;
};

class LOADIP : public LOADFLDATA {
  public:
    LOADIP(SBOOT** slot, COMHAND* net, int mode = 0);
    int createControls() override;
    int selectSlave(const std::string& suffix, bool setDefaultFile, bool clearMessages,
                    int slaveNamedFile) override;
    int pageFromFields(int check) override;
    void fieldsFromPage(const uint16_t* words, plat::Colorref colour) override;
    virtual void createPortFields(int x, int y, int fieldCount);
    void copyPortA();
    void setMacFromId();
    TextButton* portField(int port, int row) const { return recordField(port * 4 + row); }

  protected:
    void onPageCommand(int id) override;

  private:
    IpRecordFields readFields() const;
    void showFields(const IpRecordFields& fields);
};

class LOADFIRMNAME : public LOADFLDATA {
  public:
    LOADFIRMNAME(SBOOT** slot, COMHAND* net, int mode = 0);
    int createControls() override;
    int selectSlave(const std::string& suffix, bool setDefaultFile, bool clearMessages,
                    int slaveNamedFile) override;
    int pageFromFields(int check) override;
    void fieldsFromPage(const uint16_t* words, plat::Colorref colour) override;
    void setCurrentNames();
    // For a program that names the firmware itself: selects `slave` (0 when
    // outside 0..31), which reads its record, then puts `name` into the
    // main-program field (the KSL name stays as read), or without a name
    // the slave's current names.
    void setFromCaller(const char* name, int slave);

  protected:
    void onPageCommand(int id) override;
};

class PTB : public SBOOT {
  public:
    PTB(SBOOT** slot, COMHAND* net, int mode = 0);
    ~PTB() override;
    int create(const std::string& className, const std::string& title, uint32_t style,
               const plat::Rect& rect);
    int createControls() override;
    int selectSlave(const std::string& suffix, bool setDefaultFile, bool clearMessages,
                    int slaveNamedFile) override;
    void compareWithFlash() override;
    void writeState(std::vector<uint8_t>& data) override;
    std::string readState(const std::vector<uint8_t>& data) override;
    // 1 written and verified, 0 failed, -1 cancelled, -2 no page selected.
    int loadTable(bool ask, bool switchToBoot, const std::string& question);
    void takeSelectedPage();
    // The drop list's rows and the selection (tests).
    std::vector<std::string> rows() const;
    int selectedPage() const { return selected_; }
    TextButton* pageField() const { return field(pageField_); }
    ListBox* pageList() const { return list_.get(); }
    const std::vector<PAGEITEM>& pages() const { return pages_; }

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    void rebuildList();
    std::vector<PAGEITEM> pages_;
    int selected_ = -1;
    int pageField_ = -1;
    std::unique_ptr<ListBox> list_;
};

class FLASH : public SBOOT {
  public:
    FLASH(SBOOT** slot, COMHAND* net, int mode = 0);
    ~FLASH() override;
    int create(const std::string& className, const std::string& title, uint32_t style,
               const plat::Rect& rect);
    int selectSlave(const std::string& suffix, bool setDefaultFile, bool clearMessages,
                    int slaveNamedFile) override;
    void updateControls() override;
    void buildMap();
    void readProtection();
    void pollProtection();
    void readDeviceId();
    int runProtectionCommand(int k);
    void protectChecked();
    bool checkProtectSupport();
    void onPageCheck(int i);
    bool onMapCommand(int id); // false: not a command of the map page
    void setupScroll();

    // ---- state (tests) ---------------------------------------------------------------------
    const std::vector<PAGEITEM>& pages() const { return pages_; }
    plat::Button* pageBox(int i) const;
    int firstRow() const { return firstRow_; }
    int visibleRows() const { return visibleRows_; }
    std::string statusText() const;
    std::string sizeText() const;
    std::string columnHead(int i) const;

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  protected:
    void paint(plat::Dc& dc) override;

  private:
    void drawMap(plat::Dc& dc);
    void drawProtection(plat::Dc& dc);
    void clearBoxes();
    void scrollTo(int row);
    void setStatus(const std::string& text, plat::Colorref colour);
    void enableProtect();
    std::vector<PAGEITEM> pages_;
    std::vector<std::unique_ptr<plat::Button>> boxes_;
    bool live_ = true;
    bool layoutReady_ = false;
    int firstRow_ = 0;
    int visibleRows_ = 0;
    int maxRow_ = 0;
    int sizeLabel_ = -1;
    int deviceLabel_ = -1;
    int statusLabel_ = -1;
    std::array<int, 6> buttonSlots_{};
};
