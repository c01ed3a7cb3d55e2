// The editor's context (block pictures, tool-chain choice), the program's
// tool-chain settings and the run-lamp images of the editor.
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

ToolChainSettings toolChainSettings;

// The topic is the display name itself, so renaming a block also changes the topic asked for.
std::string blockTypeHelpTopic(int n) {
    return blockDisplayName(n);
}

// Posting rather than sending lets the caller finish before the window handles its close. A null
// or already destroyed window is ignored.
void postClose(plat::Window* window) {
    if (window != nullptr && window->alive()) plat::postMessage(window->id(), plat::WmClose, 0, 0);
}

// ---- the editor's context --------------------------------------------------------------------------

void AlgEditorContext::loadBlockBitmaps() {
    // Slot t belongs to table row t, and the shorter of the two arrays ends the loop. A row with
    // bitmap id 0 gets an empty picture.
    for (size_t t = 0; t < blockBitmaps_.size() && t < BlockTypeTable.size(); ++t)
        blockBitmaps_[t] =
            BlockTypeTable[t].bitmap != 0 ? loadBitmapResource(BlockTypeTable[t].bitmap) : plat::Bitmap();
}

void AlgEditorContext::releaseBlockBitmaps() {
    for (plat::Bitmap& b : blockBitmaps_)
        b = plat::Bitmap();
}

// The pointer leads into blockBitmaps_, so it must not be kept across a release or reload. Null
// means id 0 or a picture that is not loaded.
const plat::Bitmap* AlgEditorContext::loadedBlockBitmap(int id) const {
    if (id == 0) return nullptr;
    for (size_t t = 0; t < blockBitmaps_.size() && t < BlockTypeTable.size(); ++t)
        if (BlockTypeTable[t].bitmap == id && !blockBitmaps_[t].isNull()) return &blockBitmaps_[t];
    return nullptr;
}

// The choice comes first because everything after it copies from toolChain_. With a router the
// database pointer is used only inside the callback; without one, compile.db serves.
void AlgEditorContext::SelectToolChain(XnrAnswerRouter* net, int slave) {
    ToolChainChoice choice;
    choice.userFlag = toolChainSettings.flag != 0 ? 1 : 0;
    choice.userPath = std::string(fieldText(toolChainSettings.directory));
    if (net != nullptr)
        net->withDatabase([&](const XnrDataBase* db) {
            toolChain_ = ::selectToolChain(db, slave, choice, MachineToolKeyStore());
        });
    else
        toolChain_ = ::selectToolChain(compile.db, slave, choice, MachineToolKeyStore());
    toolHost_.net = net;
    toolNet_ = net;
    toolHost_.state = &compile;
    toolSlave_ = slave;
    // A runner that is already set stays in place across later selections.
    if (compile.tools == nullptr) compile.tools = &toolRunner_;
    compile.libraryDir = toolChain_.rows[ToolLibrary];
    compile.dspChip = toolChain_.processor;
    dspName = toolChain_.processor;
    compilerInstalled = !toolChain_.installPath.empty();
    logDebug(algoGlobalsTag, "tool chain for slave %d: DSP %s in '%s'", slave, toolChain_.processor.c_str(),
             toolChain_.installPath.c_str());
}

// The images are added once, for the first non-null lamp; later calls only swap the pointer.
void BaseSimuWin::attachRunLamp(AlgRun* lamp) {
    runLamp_ = lamp;
    if (lamp == nullptr || runLampImage_ >= 0) return;
    // Taken before the images are added, so it is the index of the first. With 7 images present it
    // becomes 7, and showRunLamp(1) shows image 8 and hides 7 and 9.
    runLampImage_ = static_cast<int>(images().size());
    for (int id : lamp->bitmaps())
        if (MyImage* img = addImage(id, 0, globalsRunLampY, AlgRunSize, AlgRunSize))
            img->page = AlgHiddenPage;
}

// A k of -1 matches no image and hides all three. Calls made before the images exist are not
// recorded, so the same k still takes effect afterwards.
void BaseSimuWin::showRunLamp(int k) {
    if (runLampImage_ < 0 || k == runLampShown_) return;
    runLampShown_ = k;
    for (int i = 0; i < 3; ++i)
        setImageShown(runLampImage_ + i, i == k);
}

// An image on a specific page counts as not shown, as does an index of -1.
bool BaseSimuWin::imageShown(int index) const {
    if (index < 0 || index >= static_cast<int>(images().size())) return false;
    return images()[static_cast<size_t>(index)]->page == AllPages;
}
