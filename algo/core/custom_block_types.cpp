// The custom code blocks' counts, type clicks and routine captions.
#include "algo/core/custom_block_types.h"

#include <algorithm>

#include "algo/core/blocks.h"
#include "algo/core/diagram.h"

namespace {

// Decides what the property windows of the custom code blocks accept and display. Count clamping
// and type clicks work only on the values handed in, while the captions are built from the block's
// own counts and segment flags.
constexpr uint32_t customI4Colour = 0x00006464; // RGB(100,100,0)
constexpr uint32_t customI3Colour = 0x00646400; // RGB(0,100,100)

} // namespace

CustomCounts customClampCounts(long inputs, long params, long outputs) {
    // Clamped while still long, so a huge typed number cannot wrap into the valid range when
    // narrowed to int.
    return {static_cast<int>(std::clamp<long>(inputs, 0, MaxInputs)),
            static_cast<int>(std::clamp<long>(params, 0, MaxParams)),
            static_cast<int>(std::clamp<long>(outputs, 0, MaxOutputs))};
}

void customCycleType(uint8_t& type, uint8_t& segment, bool firstSegment) {
    // With no first segment the entry is forced into segment 1, and a type other than integer
    // turns into integer.
    if (!firstSegment) {
        type = type == DataInteger ? DataFloat : DataInteger;
        segment = 1;
        return;
    }
    if (type == DataInteger) {
        type = DataFloat;
        segment = 0;
    } else if (type == DataFloat && segment == 0) {
        segment = 1;
    } else if (type == DataFloat) {
        type = DataInteger;
        segment = 0;
    }
}

void customToggleInputType(uint8_t& type) {
    if (type == DataInteger)
        type = DataFloat;
    else if (type == DataFloat)
        type = DataInteger;
}

bool customFirstSegment(const VCASTUM& block) {
    return block.owner != nullptr && block.owner->services.io != nullptr &&
           block.owner->services.io->firstSegmentDefined();
}

// Each segment has one running number, shared by parameters and outputs. Parameters in segments 1,
// 0, 1 and an output in segment 1 give "P (0,i4)", "P (0,i3)", "P (1,i4)", "O (2,i4)", so the
// parameters must be added first.
std::vector<CustomCaption> customAsmCaptions(const VCASTUM& block) {
    std::vector<CustomCaption> captions;
    long wide = 0, narrow = 0;
    auto add = [&](char kind, bool wideSegment) {
        long& n = wideSegment ? wide : narrow;
        std::string text =
            std::string(1, kind) + " (" + std::to_string(n++) + (wideSegment ? ",i4)" : ",i3)");
        captions.push_back({std::move(text), wideSegment ? customI4Colour : customI3Colour});
    };
    for (int k = 0; k < std::clamp(block.paramCount, 0, MaxParams); ++k)
        add('P', block.ParamSegment(k) != 0);
    for (int j = 0; j < std::clamp(block.outputCount, 0, MaxOutputs); ++j)
        add('O', block.OutputSegment(j) != 0);
    return captions;
}

std::string customCOutputCaption(int j) {
    return j == 0 ? std::string("Return") : "Out" + std::to_string(j);
}

std::string customCInputCaption(int i, bool byReference) {
    return (byReference ? "*In" : "In") + std::to_string(i);
}
