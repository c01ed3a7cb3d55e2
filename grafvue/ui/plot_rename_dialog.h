#pragma once
// The plot window's rename dialog: the plot's name in an entry field, "Apply"
// (the field's text becomes the name, cut to 30 characters), "Ok" (the same,
// then close) and "Close". Close and Esc ask the owner to close it
// (DialogCloseMessage with wParam 1).
#include <functional>
#include <memory>
#include <string>

#include "grafvue/core/plot_object.h"
#include "toolkit/ui/drawn_dialog.h"

constexpr uint32_t PlotRenameCloseTag = 1;

class PlotRenameDialog : public ApplyOkCloseDlg {
  public:
    // `target` gives the plot to rename when Apply is pressed (null: none);
    // `applied` runs after a rename.
    PlotRenameDialog(plat::Window* owner, std::function<PlotObj*()> target, std::function<void()> applied);
    ~PlotRenameDialog() override;

    // Creates the dialog centred on the owner with the plot's name.
    bool createFor(const PlotObj& plot);
    // Takes another plot's name (the dialog opened again from the pop-up).
    void setPlot(const PlotObj& plot);
    void apply() override;
    plat::Edit* edit() const { return edit_.get(); }

  private:
    std::function<PlotObj*()> target_;
    std::function<void()> applied_;
    std::unique_ptr<plat::Edit> edit_;
};
