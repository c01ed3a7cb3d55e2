#pragma once
// What runs inside a simulated slave between requests: its sample clock, the
// plant blocks that stand for the machine (discrete transfer functions from
// one variable to another, and differences that close loops), and the
// firmware side of the stepped-sine frequency analyser.
//
// Each sample runs, in this order: the analyser's injection, the axes
// (sim_axis.h) in the order added, the plant blocks in their declaration
// order, the analyser's correlation; so a plant block can take an axis's
// output as its input. A block whose output an axis wrote in the same sample
// adds its value to the axis's (the response to a disturbance on top of the
// axis's velocity feedback); while the axis rests and writes nothing, the
// block's value stands alone. Variables keep their types: a float variable
// holds a float, an integer one the rounded value.
//
// The analyser is armed by writing -1 into "freqanl". It then reads
// "inject_addr", "in_faddr", "out_faddr" (variable addresses, the float bit
// included), "inject_ampl", "inject_offs" (when the slave has it), "freq",
// "fstart_time" and "sig_time"; injects offset + A sin(phi) from phi = 0;
// counts the idle window ("fstart_count") and the data window ("sig_count"),
// each ending at the first period end at or after its count; correlates the
// data window, I = sum x cos(phi), Q = -sum x sin(phi) (a lag reads
// negative), E = sum out^2; stores the sums in "in_i_cos"/"in_i_cos_f" and
// writes 0 into "freqanl".
//   Ordinary slave: 11 words w0..w10 and 7 floats f0..f6, each sum a signed
//   64-bit (h:l) word pair plus a float remainder: I_in (w2:w0)+f0,
//   Q_in (w3:w1)+f1, I_out (w7:w5)+f3, Q_out (w8:w6)+f4, E (w10:w9)+f5.
//   Slave with 16-bit words: four 64-bit integers L0..L3 (I_in, Q_in, I_out,
//   Q_out) and five floats (f0, f1, -, f3, f4 their remainders).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/simctl/sim_axis.h"
#include "tools/simctl/slave_memory.h"
#include "tools/simctl/slave_model.h"

namespace sim {

// A plant block of one slave: out = b(z^-1)/a(z^-1) in, or, with a
// subtrahend, out = in - subtrahend.
struct PlantSpec {
    int slave = 0;
    std::string input;
    std::string subtrahend;
    std::string output;
    std::vector<double> b, a;
};

// "SLAVE:IN>OUT:b0,b1,../a0,a1,.." (a transfer function) or
// "SLAVE:A-B>OUT" (a difference). False on anything else, or a0 = 0.
bool parsePlantOption(std::string_view text, PlantSpec& out);

// Test switches of the analyser, each for its next run.
enum class AnalyserFault { NumericError, ZeroInput };

class SlaveDynamics {
  public:
    explicit SlaveDynamics(const SlaveSpec& spec);

    // Resolves the block's variables; false when the slave lacks one.
    bool addPlant(const PlantSpec& plant);
    // The axis of `prefix` (sim_axis.h), at rest where `memory` puts it;
    // false when the slave lacks its "trg" or "ref_pos".
    bool addAxis(const std::string& prefix, const SlaveMemory& memory);
    void setFault(AnalyserFault fault);
    // Runs `samples` samples on the slave's memory.
    void run(SlaveMemory& memory, long samples);
    // Whether anything runs: an axis, a plant block or an analyser armed or
    // running.
    bool busy(const SlaveMemory& memory) const;
    // Runs the controller function of label `name` on every axis whose own
    // it is (sim_axis.h); false when none has it.
    bool runFunction(const std::string& name, SlaveMemory& memory);
    // The state bits the axes stand for, as their variables say now.
    std::vector<StateBitValue> axisStateBits(const SlaveMemory& memory) const;

  private:
    using Typed = TypedVar;
    struct Block {
        Typed in, minus, out;
        bool difference = false;
        std::vector<double> b, a;   // a normalised to a0 = 1
        std::vector<double> xs, ys; // past inputs and outputs, newest first
    };
    struct Run {
        bool active = false;
        Typed inject, in, out;
        double amplitude = 0, offset = 0, cyclesPerSample = 0;
        long idleTime = 0, dataTime = 0;
        long sample = 0, idleCount = 0, dataCount = 0;
        bool inData = false, zeroInput = false;
        long double iIn = 0, qIn = 0, iOut = 0, qOut = 0, energy = 0;
    };

    std::optional<Typed> variable(std::string_view name) const;
    void arm(SlaveMemory& m);
    void finish(SlaveMemory& m);
    void sampleOnce(SlaveMemory& m);
    void runBlock(SlaveMemory& m, Block& b, const std::vector<uint32_t>& axisWrote);

    SlaveSpec spec_;
    std::vector<Block> blocks_;
    std::vector<SimAxis> axes_;
    Run run_;
    bool nextNumericError_ = false, nextZeroInput_ = false;
};

} // namespace sim
