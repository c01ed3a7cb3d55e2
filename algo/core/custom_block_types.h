#pragma once
// What the custom code blocks' property windows decide without drawing:
// the pin and parameter counts the user may give, the data type a click on a
// type letter gives, the default types, and the captions that tell where the
// assembly routine finds each parameter and output.
//
// GUI thread only.
#include <cstdint>
#include <string>
#include <vector>

class VCASTUM;

struct CustomCounts {
    int inputs = 0;
    int params = 0;
    int outputs = 0;
};
// Typed counts clamped into what the block holds: inputs 0..12, parameters 0..15, outputs 0..8.
CustomCounts customClampCounts(long inputs, long params, long outputs);

// A click on a parameter's or output's letter: with the 32-bit segment
// 'l' -> 'f' -> 'F' -> 'l' (other type values stay); without it 'l' and 'F'
// alternate.
void customCycleType(uint8_t& type, uint8_t& segment, bool firstSegment);
// A click on an input's letter: long and float alternate (other values stay).
void customToggleInputType(uint8_t& type);

// Whether the block's slave defines the first (32-bit) algorithm segment.
bool customFirstSegment(const VCASTUM& block);

// One caption of a parameter or output row.
struct CustomCaption {
    std::string text;
    uint32_t colour = 0; // 0x00BBGGRR
};
// The assembly block's parameter captions, then its output captions:
// "P (n,i4)" / "O (n,i4)" for the 40-bit entries, "P (n,i3)" / "O (n,i3)" for
// the others, n counting each kind on from the parameters into the outputs.
std::vector<CustomCaption> customAsmCaptions(const VCASTUM& block);
// The C block's captions: "Return" for output 0, "Out<j>" after it; "*In<i>"
// for an input passed by address, "In<i>" for one passed by value.
std::string customCOutputCaption(int j);
std::string customCInputCaption(int i, bool byReference);
