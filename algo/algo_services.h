#pragma once
// What the main program needs of the algorithm editor and code generator: the
// docked diagram editor window, its run lamp, the editor's context (the code
// generator's state, block bitmaps, the key-receiver and open-dialog pointers
// and the DSP tool-chain choice), the drawing offsets and the tool-chain
// settings.
//
// The main window codes against this header only; the editor library
// (algo_ui) implements it.
//
// GUI thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "algo/core/compile_state.h"
#include "algo/core/tool_chain.h"
#include "mainwin/xnr_obj.h"
#include "platform/gui/dc.h"
#include "platform/gui/window.h"

class BaseSimuWin;
class GuiMainPar;
class ListBox;
class XnrAnswerRouter;
class XnrDataBase;

// ---- the editor window --------------------------------------------------------------------
// BaseSimuWin (algo/ui/base_simu_win.h): the top diagram is constructed with
// the main window and no parent editor, then created as a child of class
// "algCl" with an empty title, visible, at AlgEditorCreateRect.
constexpr const char* AlgEditorClassName = "algCl";
constexpr plat::Rect AlgEditorCreateRect{0, 0, 100, 100}; // the main window's layout moves it
// querySave: the caption and text of the question (the diagram's path for %s).
constexpr const char* AlgQuerySaveCaption = "File modified";
constexpr const char* AlgQuerySaveText = "File '%s' not saved.\nDo you want to save it?";
// loadFile's reports in the editor's message pane, each followed by the path.
constexpr const char* AlgLoadNewText = "new file:";
constexpr const char* AlgLoadFailText = "Fail to load File:";
constexpr const char* AlgLoadDoneText = "Load file ended successfully:";
// openFind: the find window and its failure text.
constexpr const char* AlgFindTitle = "Find";
constexpr plat::Rect AlgFindRect{200, 200, 900, 750};
constexpr const char* AlgFindFailText = "Fail to open the DlgFind window";
// compile modes of BaseSimuWin::compile.
constexpr int AlgCompileAxisMode = 2;

// The editor's run lamp: a controller-bound lamp on the axis's "%s%s_run"
// (axis prefix + the name, "alg") that shows one of three 16 x 16 pictures.
// The main window registers it as a widget and, at close, unregisters and
// deletes it. The lamp answers to the main window as its owner.
constexpr const char* AlgRunName = "alg";
constexpr const char* AlgRunVarFormat = "%s%s_run";
constexpr int AlgRunRow = 54;
constexpr std::array<int, 3> AlgRunBitmaps{231, 232, 233};
constexpr int AlgRunSize = 16;

class AlgRun : public GENXNROBJ {
  public:
    // The main window passes (editor, AlgRunName, 0, AlgRunRow, 0, 231, 232, 233).
    AlgRun(BaseSimuWin* editor, const char* name, int slave, int row, int element, int bitmapIdle,
           int bitmapRun, int bitmapError);
    ~AlgRun() override;
    // A non-zero value shows running lamp 1 + phase; the phase advances at
    // most every 150 ms, paced by the answers. An error hides the lamps.
    void onReply(uint32_t value, int error) override;
    void notifyChange() override;
    int phase() const { return phase_; }
    // Binds to "%s%s_run" of the bound axis (prefix, name).
    void bind() override;
    // The variable name for the present axis prefix.
    std::string runVariableName() const;
    BaseSimuWin* editor() const { return editor_; }
    const std::array<int, 3>& bitmaps() const { return bitmaps_; }

  private:
    BaseSimuWin* editor_;
    std::string baseName_;
    std::array<int, 3> bitmaps_;
    int phase_ = 0;
    uint32_t lastChange_ = 0;
};

// ---- the editor's context ---------------------------------------------------------------------
// What one algorithm editor shares with its sub-block windows and offers the
// main window: the code generator's state, the controller it talks to, the
// block pictures, the window that takes raw keys, the dialog of a modal run
// and the tool chain chosen for the current axis. The top editor owns it
// (BaseSimuWin::context()); its sub-block windows reach it through their top
// editor and the main window through the editor it made, so two editors
// never see each other's state.
constexpr int BlockBitmapCount = 61;
class XnrInt;
class AlgEditorContext {
  public:
    AlgEditorContext() = default;
    AlgEditorContext(const AlgEditorContext&) = delete;
    AlgEditorContext& operator=(const AlgEditorContext&) = delete;

    // The code generator's state: the assembly text being generated and the
    // key copies of the compiled algorithm (BaseSimuWin::armAlgorithmMatch).
    CompileState compile;
    // The controller the editor reads and writes parameters on and loads its
    // programs into (null: none, every transfer and load fails).
    XnrControllerIo io{compile};
    void setNetwork(XnrInt* net) { io.net = net; }
    XnrInt* network() const { return io.net; }

    // The block pictures: empty until the top editor's window is made; the
    // editor lets them go when it goes.
    void loadBlockBitmaps();
    void releaseBlockBitmaps();
    // The loaded picture of bitmap resource `id` of a block type; null when none.
    const plat::Bitmap* loadedBlockBitmap(int id) const;

    // A window of the editor that wants raw key presses, or null: while set,
    // the application's message filter hands each key-down addressed to it
    // straight to its window procedure.
    plat::Window* keyReceiverWindow = nullptr;
    // The editor's dialog during its modal run, or null: while set the main
    // window refuses to close and gives that dialog the focus.
    plat::Window* openEditorDialog = nullptr;

    // Chooses the tool chain (names, target and boot-image names, the suite's
    // settings key) from the DSP family of `slave` and the user's choice in
    // toolChainSettings; the editor applies the result (BaseSimuWin::SelectToolChain).
    void SelectToolChain(XnrAnswerRouter* net, int slave);
    // The same for the axis of the last choice (after the user changed the paths).
    void reselectToolChain() { SelectToolChain(toolNet_, toolSlave_); }
    // The tool chain chosen last (algo/core/tool_chain.h).
    const ToolChain& toolChain() const { return toolChain_; }
    // Its DSP name and whether its compiler is installed; until the first
    // choice the editor takes the compiler for installed.
    std::string dspName = "ADSP-21xxx";
    bool compilerInstalled = true;

  private:
    std::array<plat::Bitmap, BlockBitmapCount> blockBitmaps_;
    ToolChain toolChain_;
    NetworkToolHost toolHost_;
    XnrAnswerRouter* toolNet_ = nullptr;
    int toolSlave_ = 0;
    DspToolRunner toolRunner_{toolChain_, toolHost_};
};

// Small signed offsets of the block drawing: a fixed table.
constexpr int BlockDrawOffsetCount = 32;
// clang-format off
inline constexpr std::array<int8_t, BlockDrawOffsetCount> blockDrawOffsets{
    0, -3, 0, 7, 5, 2, -3, 0, 7, 0, 2, 5, 4, -3, 4, 7, -1, 2, -3, 4, 7, 4, 2, -1, 5, 0, 0, 6, -5, 0, 0, -5};
// clang-format on

// Message 19664's help topic: the display name of block type n up to its
// first "," (algo/core/block_type_table.h); empty for n outside the table.
std::string blockTypeHelpTopic(int n);

// Posts WM_CLOSE to `window` (nothing for null).
void postClose(plat::Window* window);

// ---- the DSP tool chain settings ---------------------------------------------------------------
// Kept in "kesstra.sav": a flag (0 or 1) and a 350-byte directory. They are
// the program's settings, read before any editor exists and written at the
// main window's close, so they stay process-wide; every editor's tool-chain
// choice reads them.
constexpr size_t ToolChainDirBytes = 350;
constexpr const char* ToolChainDefaultDir = "c:\\";
struct ToolChainSettings {
    int32_t flag = 0;
    std::array<char, ToolChainDirBytes> directory{'c', ':', '\\'};
};
extern ToolChainSettings toolChainSettings;
