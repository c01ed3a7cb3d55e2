#pragma once
// "Update registry": a small modal dialog that stores the directories of the
// XNR database, of the bitmap fonts, of the tool programs and of the settings
// files as settings of the machine part, so that every program finds them at
// its next start. Checked values are written, unchecked ones deleted; the
// first write that fails stops the run (its box has been shown). GUI thread.
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/gui/controls.h"
#include "toolkit/ui/drawn_dialog.h"

constexpr const char* RegUpdTitle = "Update registry";
constexpr plat::Colorref RegUpdBackground = 0xC8F0FF;
constexpr int RegUpdClientWidth = 530;
constexpr int RegUpdClientHeight = 160;
constexpr int RegUpdValueCount = 4;

class RegUpdModal : public DlgModal {
  public:
    static constexpr int CheckFirst = 1124; // 1124-1127, one per value
    static constexpr int UpdateCommand = 1224;
    static constexpr int CancelCommand = 1225;

    // The store: 1 on success, 0 after the failure was shown (writeSetting,
    // deleteSetting unless replaced).
    struct Store {
        std::function<int(const std::string& key, const std::string& name, const std::string& value)> write;
        std::function<int(const std::string& key, const std::string& name)> remove;
    };

    // Proposes "XNR_DB" = `databaseRoot` and the current directory for the others.
    RegUpdModal(plat::Window* owner, const std::string& databaseRoot, Store store = {});
    ~RegUpdModal() override;

    static const char* valueName(int i);
    const std::string& proposed(int i) const { return values_[static_cast<size_t>(i)]; }
    plat::Button* check(int i) const { return checks_[static_cast<size_t>(i)].get(); }
    // "Update registry": the values in order, then the run ends with 1.
    void update();

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  protected:
    void onInitDialog() override;
    void onOK() override { update(); }
    void onCancel() override { endDialog(0); }

  private:
    Store store_;
    std::array<std::string, RegUpdValueCount> values_;
    std::array<std::unique_ptr<plat::Button>, RegUpdValueCount> checks_;
};

// Runs the dialog over the database's root directory: 1 after "Update
// registry", 0 after "Cancel" (or when it could not run).
int openRegistryUpdate(plat::Window* owner, const std::string& databaseRoot);
