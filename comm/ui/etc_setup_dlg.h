#pragma once
// The EtherCAT adapter window "EtherCat set up": one radio button per network
// adapter the capture library lists (at most 20; the caption is the adapter's
// description, or its name when it has none, with the name below it), and a
// click writes the chosen adapter's name and description into the setup
// window's working record. Without the library a red line says so. GUI thread.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/com_setup_record.h"
#include "comm/pcap_adapters.h"
#include "platform/gui/controls.h"
#include "platform/gui/window.h"

constexpr const char* EtcSetUpTitle = "EtherCat set up";
constexpr unsigned EtcSetUpRadioId = 1224;
constexpr int EtcSetUpMaxAdapters = 20;
constexpr int EtcSetUpWidth = 700;
constexpr plat::Colorref EtcSetUpNameColour = plat::rgb(0, 0, 140);
constexpr plat::Colorref EtcSetUpErrorColour = plat::rgb(255, 0, 0);

class EtcSetUpDlg : public plat::Window {
  public:
    // `record` is the setup window's working copy and `slot` its pointer to
    // this window (cleared when the window closes); both outlive the window.
    // `lister` replaces the capture library's listing (tests).
    using Lister = std::function<PcapAdapterList()>;
    EtcSetUpDlg(ComSetupRecord& record, EtcSetUpDlg** slot, plat::Colorref background, Lister lister = {});
    ~EtcSetUpDlg() override;

    // Lists the adapters and shows the window at `where` (its top-left).
    bool open(int x, int y);
    // A radio was clicked: the first checked one's adapter goes into the record.
    void onRadioClick();

    int adapterCount() const { return static_cast<int>(list_.adapters.size()); }
    const EcatAdapter& adapter(int i) const { return list_.adapters[static_cast<size_t>(i)]; }
    plat::Button* radio(int i) const { return radios_[static_cast<size_t>(i)].get(); }
    // The red error line ("" when the library is there).
    const std::string& errorText() const { return error_; }
    // Where adapter i's name label is drawn (client coordinates).
    plat::Rect nameRect(int i) const;

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    void markCurrent();
    void paint(plat::Dc& dc);

    ComSetupRecord& record_;
    EtcSetUpDlg** slot_;
    plat::Colorref background_;
    Lister lister_;
    plat::Font font_;
    PcapAdapterList list_;
    std::array<std::unique_ptr<plat::Button>, EtcSetUpMaxAdapters> radios_;
    std::string error_;
};
