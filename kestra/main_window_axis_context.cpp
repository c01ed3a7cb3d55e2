// The main window as the code generator's current axis: its slave, its axis
// prefix and its axis list, whose rows the all-axes compile walks through.
#include <memory>
#include <string>

#include "algo/algo_services.h"
#include "algo/core/compile_state.h"
#include "algo/ui/base_simu_win.h"
#include "comm/ui/my_xnr.h"
#include "kestra/main_window.h"
#include "toolkit/ui/list_box.h"

namespace {

// Answers the axis queries by reading the main window at each call, keeping nothing but a
// reference to it. Attaching lends the editor's compile state raw pointers to this adapter and to
// a clock, and refreshing adds the database pointer. Detaching clears all three before the adapter
// is destroyed.
class MainWindowAxisContext final : public AxisContext {
  public:
    explicit MainWindowAxisContext(mywindow& w) : w_(w) {}
    int slave() const override { return w_.context().currentAxis; }
    std::string axisPrefix() const override { return w_.context().currentAxisPrefix; }
    int rowCount() const override { return w_.axisList != nullptr ? w_.axisList->count() : 0; }
    std::string rowText(int row) const override {
        std::string text;
        if (w_.axisList != nullptr) w_.axisList->getText(row, text);
        return text;
    }
    int currentRow() const override { return w_.axisList != nullptr ? w_.axisList->getCurrent() : -1; }
    void setAllAxesFlag(int flag) override { w_.allAxesFlag = flag; }
    void switchToRow(int row) override {
        // MsgAxisSelect follows only a select that returned 0; otherwise the call ends silently,
        // so a caller gets no sign that the switch failed.
        if (w_.axisList == nullptr || w_.axisList->select(row) != 0) return;
        w_.sendMessage(MsgAxisSelect, 0, 0);
    }

  private:
    mywindow& w_;
};

const SystemClock mainWindowCompileClock;

} // namespace

// The compile state is the editor's: only with an editor is there one to attach to.
void mywindow::attachCompileAxis() {
    if (editor == nullptr) return;
    compileAxis_ = std::make_unique<MainWindowAxisContext>(*this);
    CompileState& cs = editor->context().compile;
    cs.axis = compileAxis_.get();
    cs.clock = &mainWindowCompileClock;
    // Has to come after compileAxis_ is set, since the refresh returns early without it.
    refreshCompileDatabase();
}

void mywindow::refreshCompileDatabase() {
    if (compileAxis_ == nullptr || editor == nullptr) return;
    const XnrDataBase* current = nullptr;
    // With no network object, current stays null and that null is stored, replacing an earlier
    // pointer.
    if (netObject_ != nullptr) netObject_->withDatabase([&](const XnrDataBase* db) { current = db; });
    editor->context().compile.db = current;
}

void mywindow::detachCompileAxis() {
    if (compileAxis_ == nullptr) return;
    CompileState* cs = editor != nullptr ? &editor->context().compile : nullptr;
    // If another axis context has been installed since, its axis, database and clock stay
    // untouched.
    if (cs != nullptr && cs->axis == compileAxis_.get()) {
        cs->axis = nullptr;
        cs->db = nullptr;
        cs->clock = nullptr;
    }
    compileAxis_.reset();
}
