#pragma once
// The loop constructor's working side: its parameter tree, the
// recomputation of every curve, curve visibility, the margins panel, the
// gains commands, the vpg tool, and the gains and plant files. It talks to
// its window through LoopHost and to the user through the window's message
// window and the prompts.
//
// GUI thread only.
#include <memory>
#include <span>
#include <string>

#include "toolkit/ui/base_wnd.h"
#include "tuning/ui/loop_host.h"
#include "tuning/ui/par_alg.h"

constexpr const char* LoopPlantFullText = "plant list is full, maximum is %ld";
constexpr const char* LoopMeasuredPlantName = "DCBL_plant";
constexpr const char* LoopGainsFilter =
    "Close loop paramter file (*.gns)|*.gns|prm files (*.prm)|*.prm|All files (*.*)|*.*||";
constexpr const char* LoopGainsSaveFilter = "Close loop paramter file (*.gns)|*.gns|All files (*.*)|*.*||";
constexpr const char* LoopLopSaveFilter = "plant+paramter file (*.lop)|*.lop|All files (*.*)|*.*||";
constexpr const char* LoopLopOpenFilter = "Plant+paramter file (*.lop)|*.lop|All files (*.*)|*.*||";

class LoopConstructModel {
  public:
    explicit LoopConstructModel(LoopHost& host);
    ~LoopConstructModel();
    LoopConstructModel(const LoopConstructModel&) = delete;
    LoopConstructModel& operator=(const LoopConstructModel&) = delete;

    // Creates the 32 leaves in `owner`: the PID column on every page, each
    // filter's leaves on its tab page (pages 0..7); `commit` is every
    // field's Enter. The extra PID leaves start hidden.
    void buildParameters(baseWnd* owner, BaseWndCallback commit);
    ParAlgGroup& root() { return root_; }
    // The leaf whose primary name is `tableName`, or null.
    ParAlg* leaf(const char* tableName);
    // The values of the tree as the model reads them.
    LoopGains gains();
    // Shows or hides pig, the two integral limits and sg_idle.
    void setMorePidShown(bool shown);

    // Recomputes every curve, then visibility, view and margins.
    void calcAllBodes();
    double sampleRate() const { return fs_; }
    void applyCurveVisibility(bool redraw);
    void updateMargins();

    void setGainsToDefault();
    void getGainsFromController();
    void sendGainsToController();
    // The timer step while "vpg tools" is checked, and the box's toggle.
    void vpgTool();
    void vpgToolToggled(bool checked);

    // Gains files: 0 written, -1 not created (a red line).
    int writeGains(const std::string& path);
    void readGains(const std::string& path, bool recalc);
    // "Load gains from file..." and "Save gains to file...".
    void loadGainsCommand();
    void saveGainsCommand();

    // Plant files of the selected plant, and loading one as a new plant.
    void saveLop();
    void loadLop();
    // Takes the curve named "DCBL_plant" of another view's curves as a new plant.
    void reloadMeasuredPlant(std::span<const BodeCurve> curves);
    // After the window loaded graph files into plant slots (result 0: done).
    void plantsLoaded(int result, bool replace);

  private:
    void reportError(const std::string& text);
    // The filter that leaves the loops without margins, in the message
    // window when it is a new one.
    void reportUnstable(const std::string& unstable);
    // The next free plant slot, or -1 after the full-list message.
    int freePlantSlot();
    ParAlg* addLeaf(ParAlgGroup& group, baseWnd* owner, const char* primary, const char* alternative, int x,
                    int y, plat::Colorref colour, BaseWndCallback commit, double defaultValue);

    LoopHost& host_;
    ParAlgGroup root_;
    std::vector<ParAlg*> morePid_;
    double fs_ = 0.0;
    std::string unstableReported_;
};
