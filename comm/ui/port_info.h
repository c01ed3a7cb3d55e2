#pragma once
// The ports-details window "(%s) Ports details": for the slave chosen in its
// drop list, the communication ports the slave's controller program declares
// (worked out from the names of its variables), one row each with the port's
// name, type, hardware and, for Ethernet ports, its socket count. GUI thread.
#include <string>
#include <vector>

#include "comm/comhand.h"
#include "comm/port_table.h"
#include "toolkit/ui/drawn_dialog.h"

constexpr plat::Colorref PortInfoBackground = plat::rgb(255, 255, 250);
constexpr unsigned PortInfoSlaveMessage = 2034;
// Posted to the window when the network database was loaded again.
constexpr unsigned PortInfoReloadMessage = 2035;
constexpr int PortInfoWidth = 250;
constexpr int PortInfoHeight = 200;
constexpr int PortInfoClientWidth = 365;

class PortInfo : public DLG_BGCOLOR {
  public:
    explicit PortInfo(COMHAND& driver);
    ~PortInfo() override;

    // Creates the window (class "firmclassname") at (x, y), 250 x 200, with
    // the "Slave:" list; fills it and shows the window.
    bool open(const std::string& title, int x, int y);
    // Fills the slave list again (the selection is kept) and rescans the
    // selected slave.
    void reloadSlaves();
    // The list's current row was chosen.
    void onSlaveChosen();
    // Chooses the list row of `slave` as a click would; false when not listed.
    bool chooseSlave(int slave);

    // The address of the chosen slave's variable named by port `port`'s
    // name followed by `suffix` ("A" + "et_soc"), bit-region variables
    // included and states not; -100 when there is none. `index`, when
    // given, receives the variable's index in the slave's table.
    int32_t portVarAddress(int port, const std::string& suffix, int* index = nullptr) const;

    int selectedSlave() const { return selected_; }
    const std::vector<PortEntry>& ports() const { return ports_; }

    void paint(plat::Dc& dc) override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    int fillSlaveList();
    int listedSlave() const;
    void scanPorts();

    COMHAND& driver_;
    int selected_ = -1;
    ListBox* list_ = nullptr;
    int fieldIndex_ = -1;
    std::vector<int> listSlaves_;
    std::vector<PortEntry> ports_;
};
