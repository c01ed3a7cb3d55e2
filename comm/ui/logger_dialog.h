#pragma once
// The history logger's settings dialog: the log file's name and the ring's
// size, written to "hisparam.sav" by Apply, and the switches that start and
// stop the logger. Once the logger runs, four value fields show when the
// logged stretch began, how long it is, the number of events and the bytes
// held. GUI thread only.
#include <cstdint>
#include <string>

#include "comm/comhand.h"
#include "toolkit/ui/drawn_dialog.h"

constexpr plat::Colorref HisDlgBackground = 0xD2DADE;
constexpr int HisDlgClientWidth = 440;
constexpr int HisDlgClientHeight = 169;
// The window's size when it is placed beside the status window.
constexpr int HisDlgWidth = 440;
constexpr int HisDlgHeight = 250;

// Where the dialog goes beside the status window: left of it when the status
// window's right edge is at 800 or more, else right of it.
plat::Rect hisDlgPlacement(const plat::Rect& statusWindow);

class hisDlg : public DLG_BGCOLOR {
  public:
    static constexpr int ApplyCommand = 8124;
    static constexpr int StartCommand = 8125;
    static constexpr int StopCommand = 8126;
    static constexpr int CloseCommand = 8127;
    // The value fields, in order from the top.
    enum Value { TimeStart, TimeLog, NumEvents, SizeBytes, ValueCount };

    // `driver` must outlive the dialog.
    hisDlg(plat::Window* owner, COMHAND& driver);
    ~hisDlg() override;

    // Creates the window ("History logger configuration" unless the params
    // name a title), lays out the labels, fields and buttons and shows the
    // driver's settings. False when the window cannot be created.
    bool Create(const plat::CreateParams& params);

    // Takes the file name (99 characters at most) and size from the fields
    // into the driver's settings and writes "hisparam.sav"; the fields then
    // show the settings as stored. 0, or 1 when the file cannot be written.
    int apply();
    // Applies, starts the logger and fills the value fields.
    void startLog();
    // Saves the log and stops the logger.
    void stopLog();
    // Shows the running logger's span, or nothing without a ring.
    void showValues(uint32_t count);

    TextButton* fileNameField() const { return field(fileField_); }
    TextButton* maxSizeField() const { return field(sizeField_); }
    STRW* valueLabel(Value v) const { return label(values_[v]); }

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    void layOut();
    void showSettings();

    COMHAND& driver_;
    int fileField_ = -1;
    int sizeField_ = -1;
    int values_[ValueCount] = {-1, -1, -1, -1};
};

// Formats the logger's start time and span as the dialog shows them.
std::string hisFormatStart(int64_t unixSeconds);
std::string hisFormatSpan(uint32_t seconds);
