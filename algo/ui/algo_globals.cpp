// The process-wide objects of the editor and code generator, the run-lamp
// images of the editor and the tool-chain choice.
#include "algo/algo_services.h"
#include "algo/core/block_type_table.h"
#include "algo/ui/editor_live.h"
#include "platform/sys/log.h"

namespace {

const char algoGlobalsTag[] = "algo";
constexpr int globalsRunLampY = 54;

} // namespace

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
    logDebug(algoGlobalsTag, "tool chain for slave %d: none in this version", slave);
}

void BaseSimuWin::attachRunLamp(AlgRun* lamp) {
    runLamp_ = lamp;
    if (lamp == nullptr || runLampImage_ >= 0) return;
    runLampImage_ = static_cast<int>(images().size());
    for (int id : lamp->bitmaps())
        if (MyImage* img = addImage(id, 0, globalsRunLampY, AlgRunSize, AlgRunSize)) img->page = AlgHiddenPage;
}

void BaseSimuWin::showRunLamp(int k) {
    if (runLampImage_ < 0 || k == runLampShown_) return;
    runLampShown_ = k;
    for (int i = 0; i < 3; ++i)
        setImageShown(runLampImage_ + i, i == k);
}

bool BaseSimuWin::imageShown(int index) const {
    if (index < 0 || index >= static_cast<int>(images().size())) return false;
    return images()[static_cast<size_t>(index)]->page == AllPages;
}
