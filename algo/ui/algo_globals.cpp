// The process-wide objects of the editor and code generator, the run-lamp
// images of the editor and the tool-chain choice.
#include "algo/algo_services.h"
#include "algo/core/block_type_table.h"
#include "algo/core/record_bytes.h"
#include "algo/core/tool_chain.h"
#include "algo/ui/editor_live.h"
#include "comm/xnr_answer_router.h"
#include "platform/sys/log.h"
#include "toolkit/ui/window_state.h"

namespace {

const char algoGlobalsTag[] = "algo";
constexpr int globalsRunLampY = 54;

} // namespace

CompileState algCompileState;

XnrControllerIo& algControllerIo() {
    static XnrControllerIo io(algCompileState);
    return io;
}
void setAlgNetwork(XnrInt* net) {
    algControllerIo().net = net;
}
XnrInt* algNetwork() {
    return algControllerIo().net;
}
std::array<plat::Bitmap, BlockBitmapCount> blockBitmaps;
std::array<int8_t, BlockDrawOffsetCount> blockDrawOffsets{};
plat::Window* keyReceiverWindow = nullptr;
plat::Window* openEditorDialog = nullptr;
ToolChainSettings toolChainSettings;

std::string blockTypeHelpTopic(int n) {
    return blockDisplayName(n);
}

void loadBlockBitmaps() {
    for (size_t t = 0; t < blockBitmaps.size() && t < BlockTypeTable.size(); ++t)
        blockBitmaps[t] =
            BlockTypeTable[t].bitmap != 0 ? loadBitmapResource(BlockTypeTable[t].bitmap) : plat::Bitmap();
}

void releaseBlockBitmaps() {
    for (plat::Bitmap& b : blockBitmaps)
        b = plat::Bitmap();
}

const plat::Bitmap* loadedBlockBitmap(int id) {
    if (id == 0) return nullptr;
    for (size_t t = 0; t < blockBitmaps.size() && t < BlockTypeTable.size(); ++t)
        if (BlockTypeTable[t].bitmap == id && !blockBitmaps[t].isNull()) return &blockBitmaps[t];
    return nullptr;
}

void postClose(plat::Window* window) {
    if (window != nullptr && window->alive()) plat::postMessage(window->id(), plat::WmClose, 0, 0);
}

namespace {

NetworkToolHost globalsToolHost;
XnrAnswerRouter* globalsToolNet = nullptr;
int globalsToolSlave = 0;
DspToolRunner globalsToolRunner{algToolChain, globalsToolHost};

} // namespace

ToolChain algToolChain;

void ReselectToolChain() {
    SelectToolChain(globalsToolNet, globalsToolSlave);
}

void SelectToolChain(XnrAnswerRouter* net, int slave) {
    ToolChainChoice choice;
    choice.userFlag = toolChainSettings.flag != 0 ? 1 : 0;
    choice.userPath = std::string(fieldText(toolChainSettings.directory));
    if (net != nullptr)
        net->withDatabase([&](const XnrDataBase* db) {
            algToolChain = selectToolChain(db, slave, choice, MachineToolKeyStore());
        });
    else
        algToolChain = selectToolChain(algCompileState.db, slave, choice, MachineToolKeyStore());
    globalsToolHost.net = net;
    globalsToolNet = net;
    globalsToolHost.state = &algCompileState;
    globalsToolSlave = slave;
    if (algCompileState.tools == nullptr) algCompileState.tools = &globalsToolRunner;
    algCompileState.libraryDir = algToolChain.rows[ToolLibrary];
    algCompileState.dspChip = algToolChain.processor;
    BaseSimuWin::dspName = algToolChain.processor;
    BaseSimuWin::compilerInstalled = !algToolChain.installPath.empty();
    BaseSimuWin::applyCompilerInstalledToAll();
    logDebug(algoGlobalsTag, "tool chain for slave %d: DSP %s in '%s'", slave, algToolChain.processor.c_str(),
             algToolChain.installPath.c_str());
}

void BaseSimuWin::attachRunLamp(AlgRun* lamp) {
    runLamp_ = lamp;
    if (lamp == nullptr || runLampImage_ >= 0) return;
    runLampImage_ = static_cast<int>(images().size());
    for (int id : lamp->bitmaps())
        if (MyImage* img = addImage(id, 0, globalsRunLampY, AlgRunSize, AlgRunSize))
            img->page = AlgHiddenPage;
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
