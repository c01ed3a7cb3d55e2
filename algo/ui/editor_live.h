#pragma once
// The editor's live side: the pool of live value fields lent to variable
// boxes and assignments, the monitors of the blocks, the algorithm-match
// widget, the run lamp's fallback, the variable tip, the hatch flags and the
// watch keys. GUI thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "algo/core/algo_seams.h"
#include "algo/ui/base_simu_win.h"
#include "mainwin/xnr_obj.h"
#include "platform/gui/dc.h"
#include "toolkit/ui/text_button.h"

// Cursor resources of the editor.
enum EditorCursor : int {
    CursorElement = 133,
    CursorWire = 134,
    CursorAdd = 135,
    CursorHand = 147,
    CursorGrab = 148,
    CursorMove = 182
};
plat::CursorShape editorCursor(int id);

// The live value of one pool slot: a controller-bound widget by name.
class EditorLiveField : public GENXNROBJ {
  public:
    EditorLiveField(BaseSimuWin& editor, int slot);
    void onReply(uint32_t value, int error) override;
    // The text shown in the box ("---" before the first good answer).
    std::string text;

  private:
    BaseSimuWin& editor_;
    int slot_;
};

class AlgEditorPool : public LiveFieldPool {
  public:
    explicit AlgEditorPool(BaseSimuWin& editor) : editor_(editor) {}
    ~AlgEditorPool() override;
    EditorLiveField* field(int slot) const;
    // The axis changed: every field binds its name again.
    void rebindAll();

    // The box's entry fields on the editor window (made when first placed).
    void placeFields(int slot, const DiagRect& name, const DiagRect& value, bool live) override;
    void setNameEditable(int slot, bool editable, uint32_t colour) override;
    const void* nameControl(int slot) const override;
    TextButton* nameField(int slot) const;
    TextButton* valueField(int slot) const;
    // An editable name field shown at (x, y) of the editor, or null.
    TextButton* editableNameAt(int x, int y) const;

  protected:
    void bindField(int slot) override;
    void releaseField(int slot) override;

  private:
    // What a name field's Enter hands its callback.
    struct NameEntry {
        AlgEditorPool* pool = nullptr;
        int slot = -1;
    };
    static void nameEntered(baseWnd* window, void* argument);
    void showValue(int slot, const std::string& text, uint32_t colour);
    void redrawField(TextButton* f);
    std::string fullName(int slot) const;
    BaseSimuWin& editor_;
    std::array<std::unique_ptr<EditorLiveField>, Capacity> fields_;
    std::array<TextButton*, Capacity> names_{};
    std::array<TextButton*, Capacity> values_{};
    std::array<NameEntry, Capacity> entries_{};
    friend class EditorLiveField;
};

// The key of the compiled algorithm against the controller's key variable.
class MONKESMATCH : public XNROBJ {
  public:
    static constexpr int KeyRow = 130;
    explicit MONKESMATCH(BaseSimuWin& editor);
    void onReply(uint32_t value, int error) override;
    void notifyChange() override;
    int32_t expectedKey = 0;
    int32_t lastState = AlgLampNone;
    int32_t skipCount = -1;

  private:
    BaseSimuWin& editor_;
};

// The block monitors' factory of an editor.
LiveMonitorFactory& editorMonitorFactory(BaseSimuWin& editor);
// The controller-bound widget behind a monitor that factory made; null for any other monitor.
GENXNROBJ* editorMonitorWidget(LiveMonitor& monitor);

// Takes every widget of the editor out of the main window's registry, for
// good (the main window deletes what its registry still holds when the link
// closes); the editor's own objects delete them.
void releaseEditorWidgets(BaseSimuWin& editor);
// A widget of one of the editor's windows joins (leaves) the main window's
// registry on the editor's account; false when there is no main window.
bool registerEditorWidget(BaseSimuWin& editor, XNROBJ* widget);
void unregisterEditorWidget(BaseSimuWin& editor, XNROBJ* widget);
// A sub-block window hidden (shown): the live values of its inside stop (resume).
void showEditorWidgets(BaseSimuWin& editor, bool shown);
void forgetEditorRegistry(BaseSimuWin& editor);
// Top editor: the match widget and the tip; the reverse at destruction.
void createEditorLive(BaseSimuWin& editor);
void releaseEditorLive(BaseSimuWin& editor);
// Arms the match check from the header key copy (top editor).
void armMatchCheck(BaseSimuWin& editor);
// "Fail to alocate more variable object, limit is 80" in red, pane shown.
void reportFieldLimit(BaseSimuWin& editor);
// The fallback run lamp step of the 100 ms timer.
void stepEditorRunLamp(BaseSimuWin& editor);

// The process-wide hatch flags: bit 0 compile failure, bit 1 key mismatch.
int editorHatchFlags();
void setEditorHatchBit(int bit, bool on);

// The variable tip over a wire (run mode).
void showVariableTip(BaseSimuWin& editor, VOBJEL& line, int x, int y);
void hideVariableTip(BaseSimuWin& editor);
// The tip's timer tick; true when the tip became visible.
bool tickVariableTip(BaseSimuWin& editor);
bool variableTipShown(BaseSimuWin& editor);
std::string variableTipName(BaseSimuWin& editor);
// The tip's pop-up window (null before createEditorLive).
class TipVar;
TipVar* variableTipWindow(BaseSimuWin& editor);

// The pane that takes the arrow keys (the one of the focused editor).
void setCurrentMessageWindow(plat::Window* w);

// The millisecond tick of the run lamp's blink (tests inject one; null restores the clock).
void setAlgTickSource(std::function<uint32_t()> source);

// Watch keys: scope channel 0..7, or the record window.
constexpr int WatchRecordAdd = 100;
constexpr int WatchRecordReplace = 101;
void watchSelection(BaseSimuWin& editor, int target);
