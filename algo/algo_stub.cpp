// Stand-in for the algorithm editor until it exists. The editor is a real
// child window, so the main window docks and lays it out as it will the real
// one; it paints its class background and a caption and keeps the flags the
// main window reads (floating, edit mode). Its diagram is always unmodified,
// so the close never asks to save. What needs the editor proper (find window,
// compiler) reports one line in the message pane.
#include <cstring>

#include "algo/algo_services.h"
#include "algo/core/block_type_table.h"
#include "comm/xnr_database.h"
#include "mainwin/service_notice.h"
#include "mainwin/ui/gui_main_par.h"
#include "platform/sys/log.h"
#include "platform/sys/user_prompt.h"

namespace {

const char AlgoStubTag[] = "algo";
const char EditorCaption[] = "Algorithm editor";
const char CompilerName[] = "Algorithm compiler";
constexpr plat::Colorref CaptionColour = plat::rgb(100, 100, 100);

XnrOwnerWindow* ownerOf(BaseSimuWin* editor) {
    return editor != nullptr ? static_cast<XnrOwnerWindow*>(editor->mainWindow()) : nullptr;
}

} // namespace

// ---- process-wide objects -------------------------------------------------------------------
CompileState algCompileState;
std::array<plat::Bitmap, BlockBitmapCount> blockBitmaps;
std::array<int8_t, BlockDrawOffsetCount> blockDrawOffsets{};
plat::Window* keyReceiverWindow = nullptr;
plat::Window* openEditorDialog = nullptr;
ToolChainSettings toolChainSettings;

std::string blockTypeHelpTopic(int n) { return blockDisplayName(n); }

void postClose(plat::Window* window) {
    if (window != nullptr && window->alive()) plat::postMessage(window->id(), plat::WmClose, 0, 0);
}

void SelectToolChain(XnrAnswerRouter* /*net*/, int slave) {
    logDebug(AlgoStubTag, "tool chain for slave %d: none in this version", slave);
}

// ---- the editor window ------------------------------------------------------------------------
BaseSimuWin::BaseSimuWin(GuiMainPar* mainWindow, BaseSimuWin* parentEditor)
    : mainWindow_(mainWindow), parentEditor_(parentEditor) {}

BaseSimuWin::~BaseSimuWin() {
    if (keyReceiverWindow == this) keyReceiverWindow = nullptr;
    destroy();
}

void BaseSimuWin::Save() {}

void BaseSimuWin::toggleEditMode() {
    SetEditMode(editMode_ == 0 ? 1 : 0, 1);
}

void BaseSimuWin::compileAxis() {
    busy_ = true;
    compile(AlgCompileAxisMode);
    busy_ = false;
}

int BaseSimuWin::compile(int /*mode*/) {
    noticeNotAvailable(CompilerName);
    return 0;
}

void BaseSimuWin::armAlgorithmMatch() {}

void BaseSimuWin::invalidateObjects() {}

void BaseSimuWin::loadFile(const std::string& path, int /*flag*/) {
    fileName_ = path;
}

void BaseSimuWin::openFind() {
    reportServiceUnavailable(AlgFindTitle);
}

// The stand-in never changes a diagram, so there is never anything to save.
int BaseSimuWin::querySave(unsigned /*flags*/) {
    return plat::IdYes;
}

void BaseSimuWin::toggleFloat() {
    floating_ = !floating_;
    plat::Window* host = mainWindow_;
    if (host == nullptr || !host->alive()) return;
    const plat::Rect client = host->clientRect();
    const auto size = static_cast<plat::LParam>((client.bottom & 0xFFFF) << 16 | (client.right & 0xFFFF));
    plat::postMessage(host->id(), plat::WmSize, 0, size);
}

void BaseSimuWin::SetEditMode(int on, int redraw) {
    editMode_ = on != 0 ? 1 : 0;
    if (redraw != 0 && alive()) invalidate();
}

plat::LResult BaseSimuWin::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg != plat::WmPaint) return defWindowProc(msg, wParam, lParam);
    plat::PaintDc dc(*this);
    dc.setBkMode(plat::BkTransparent);
    dc.setTextColor(CaptionColour);
    dc.textOut(4, 4, EditorCaption);
    return 0;
}

// ---- the run lamp -----------------------------------------------------------------------------
AlgRun::AlgRun(BaseSimuWin* editor, const char* name, int /*slave*/, int /*row*/, int element, int bitmapIdle,
               int bitmapRun, int bitmapError)
    // The lamp follows the bound axis, so it keeps no slave of its own.
    : GENXNROBJ(ownerOf(editor), 0, {}, -1, element, 1), editor_(editor),
      baseName_(name != nullptr ? name : ""), bitmaps_{bitmapIdle, bitmapRun, bitmapError} {}

std::string AlgRun::runVariableName() const {
    const char* prefix = table() != nullptr ? table()->prefix() : "";
    return std::string(prefix) + baseName_ + "_run";
}

void AlgRun::bind() {
    // setVariable binds again through here, then with the name in place.
    if (std::string want = runVariableName(); want != variableName()) {
        setVariable(want, -1);
        return;
    }
    GENXNROBJ::bind();
}
