// The numbers the generated code computes: a small evaluator of the
// instructions the library's blocks write (registers shared by their float and
// integer views, the ALU flags, conditions, delayed calls of "divf" and
// "sqrt") runs a block's code on hand-picked inputs.
#include <bit>
#include <cmath>
#include <map>
#include <regex>

#include "block_lib_support.h"

using namespace blocklib;

namespace {

// Executes the algorithm section of generated assembly text on a small register machine and
// compares block outputs with expected values. evalCode() compiles one block to text; a test then
// sets inputs and parameters in memory by variable name, calls run() and reads the output by name.
// run() first collects the instructions and the names behind short operands, then passes the
// instructions one by one to execute(), which tests the condition and hands the comma-separated
// parts to part(). Registers, flags and a pending call stay in the object, so the tests create a
// new one per row while reusing the compiled text.
class EvalDsp {
  public:
    std::map<std::string, uint32_t> memory; // by variable name

    void setFloat(const std::string& name, float v) { memory[name] = std::bit_cast<uint32_t>(v); }
    void setInt(const std::string& name, int32_t v) { memory[name] = static_cast<uint32_t>(v); }
    // Reading a name that was not written inserts it with the value 0, so a misspelt variable
    // shows up as zero and not as an error.
    float getFloat(const std::string& name) { return std::bit_cast<float>(memory[name]); }
    int32_t getInt(const std::string& name) { return static_cast<int32_t>(memory[name]); }

    // Runs the algorithm section of a generated ".s" text.
    void run(const std::string& s) {
        const size_t begin = s.find("ax1_alg:"), end = s.find("ax1_alg.end:");
        // A fatal assertion leaves only run(); the calling test goes on and compares whatever
        // memory holds.
        ASSERT_NE(begin, std::string::npos);
        std::vector<std::string> instructions;
        for (const std::string& raw : libLines(s.substr(begin, end - begin))) {
            std::string line = raw;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t c = line.find("//");
            const std::string comment = c == std::string::npos ? "" : line.substr(c + 2);
            std::string code = c == std::string::npos ? line : line.substr(0, c);
            // Names are learnt before label lines are dropped and before anything executes, so an
            // operand may be used earlier in the text than the line whose comment explains it.
            learnName(code, comment);
            if (code.find(':') != std::string::npos) continue;
            // An instruction counts only once its ';' is reached; text left after the last ';' of
            // a line is dropped, not joined to the next line.
            std::string part;
            for (char ch : code) {
                if (ch == ';') {
                    instructions.push_back(part);
                    part.clear();
                } else {
                    part += ch;
                }
            }
        }
        for (const std::string& in : instructions) {
            // The two instructions after a delayed call run before the routine.
            const bool delayed = static_cast<bool>(pending_);
            execute(in);
            if (delayed && --delay_ == 0) {
                pending_();
                pending_ = nullptr;
            }
        }
    }

  private:
    // One raw 32-bit word per register. f(i) and r(i) view the same word, so writing f0 also
    // replaces r0; loads and stores copy the bits without converting them.
    std::array<uint32_t, 16> reg_{};
    bool az_ = false, an_ = false;
    std::map<std::string, std::string> names_; // short operand -> variable
    // The routine waiting for its two delay slots; empty when no call is outstanding, which is how
    // run() tells the two states apart.
    std::function<void()> pending_;
    int delay_ = 0;

    static std::string trim(std::string t) {
        t.erase(0, t.find_first_not_of(' '));
        // For an all-blank string the search returns npos, and npos + 1 wraps to 0, so the result
        // is empty.
        t.erase(t.find_last_not_of(' ') + 1);
        return t;
    }
    static std::string squeeze(const std::string& t) {
        std::string o;
        for (char c : t)
            if (c != ' ') o += c;
        return o;
    }
    // A short operand's variable, from the comment the loader writes beside it.
    void learnName(const std::string& code, const std::string& comment) {
        static const std::regex op(R"(dm\((-?\d+, *i[0257])\))");
        std::smatch m;
        if (!std::regex_search(code, m, op) || comment.empty()) return;
        // A comment "f2 = ax1_a" yields ax1_a and "ax1_y = f0" yields ax1_y. Without '=' both
        // halves are the whole comment, because npos + 1 is 0, so the choice below makes no
        // difference.
        const size_t eq = comment.find('=');
        std::string l = trim(comment.substr(0, eq)), r = trim(comment.substr(eq + 1));
        // A side counts as a register if it has at most three characters and starts with f or r,
        // which fits f0 to f15; longer names are taken as variables.
        const bool leftIsReg = l.size() <= 3 && (l[0] == 'f' || l[0] == 'r');
        names_[squeeze(m[1])] = leftIsReg ? r : l;
    }
    // Spaces are removed here as in learnName(), so "3, i0" and "3,i0" find the same entry. An
    // operand with no learnt name serves as its own memory key, which covers direct access by
    // variable name.
    std::string variable(const std::string& operand) {
        const std::string key = squeeze(operand);
        auto it = names_.find(key);
        return it != names_.end() ? it->second : key;
    }
    float& f(int i) { return *reinterpret_cast<float*>(&reg_[static_cast<size_t>(i)]); }
    int32_t& r(int i) { return *reinterpret_cast<int32_t*>(&reg_[static_cast<size_t>(i)]); }
    // A NaN fails both comparisons and leaves both flags false, so holds() then answers true for
    // "ne", "gt" and "ge".
    void flagsF(float v) {
        az_ = v == 0.0f;
        an_ = v < 0.0f;
    }
    void flagsR(int32_t v) {
        az_ = v == 0;
        an_ = v < 0;
    }
    bool holds(const std::string& cond) const {
        if (cond == "lt") return an_;
        if (cond == "le") return an_ || az_;
        if (cond == "eq") return az_;
        if (cond == "ne") return !az_;
        if (cond == "gt") return !an_ && !az_;
        if (cond == "ge") return !an_;
        ADD_FAILURE() << "condition " << cond;
        return false;
    }
    // Splits only at commas outside parentheses, so "dm(3,i0)" and "min(f1,f2)" stay whole while
    // parallel operations come apart.
    static std::vector<std::string> parts(const std::string& in) {
        std::vector<std::string> out;
        std::string cur;
        int depth = 0;
        for (char c : in) {
            if (c == '(') ++depth;
            if (c == ')') --depth;
            if (c == ',' && depth == 0) {
                out.push_back(trim(cur));
                cur.clear();
            } else {
                cur += c;
            }
        }
        out.push_back(trim(cur));
        return out;
    }

    void execute(std::string in) {
        in = trim(in);
        if (in.empty()) return;
        std::smatch m;
        static const std::regex cond(R"(^if (\w+) (.*)$)");
        if (std::regex_match(in, m, cond)) {
            // The condition covers the whole instruction and is tested once, before the parts run,
            // so flags set by one part cannot switch off another.
            if (!holds(m[1])) return;
            in = m[2];
        }
        for (const std::string& p : parts(in))
            part(p);
    }

    // Each pattern must match the complete part. Arithmetic, conversions and comp set the flags;
    // loads, stores, copysign, clip, min/max, immediates and plain moves leave them as they were,
    // so a condition may refer to a result several instructions back.
    void part(const std::string& p) {
        std::smatch m;
        static const std::regex call(R"(^call (\w+)\(DB\)$)");
        static const std::regex load(R"(^([fr])(\d+) *= *dm\((.*)\)$)");
        static const std::regex store(R"(^dm\((.*)\) *= *([fr]?)(\w+)$)");
        static const std::regex binF(R"(^f(\d+) *= *f(\d+) *([-+*]) *f(\d+)$)");
        static const std::regex binR(R"(^r(\d+) *= *r(\d+) *([-+]) *(r(\d+)|\d+)$)");
        static const std::regex unF(R"(^f(\d+) *= *(pass|abs|-) *f(\d+)$)");
        static const std::regex toF(R"(^f(\d+) *= *float r(\d+)$)");
        static const std::regex toR(R"(^r(\d+) *= *(trunc|fix) *f(\d+)$)");
        static const std::regex comp(R"(^comp\(f(\d+),f(\d+)\)$)");
        static const std::regex copysign(R"(^f(\d+) *= *f(\d+) copysign f(\d+)$)");
        static const std::regex clip(R"(^f(\d+) *= *clip f(\d+) by f(\d+)$)");
        static const std::regex minmax(R"(^f(\d+) *= *(min|max)\(f(\d+),f(\d+)\)$)");
        static const std::regex immF(R"(^f(\d+) *= *(-?\d+\.\d+)$)");
        static const std::regex immR(R"(^r(\d+) *= *(0x[0-9a-fA-F]+|m1)$)");
        static const std::regex move(R"(^f(\d+) *= *f(\d+)$)");
        auto n = [&](int k) { return std::stoi(m[static_cast<size_t>(k)].str()); };
        if (std::regex_match(p, m, call)) {
            const std::string routine = m[1];
            delay_ = 2;
            if (routine == "divf")
                pending_ = [this] {
                    // A zero divisor leaves -1 in r0, whose bits read as a NaN through f0. Block
                    // code has to replace that value itself, or the conversion check below or the
                    // final comparison fails.
                    if (f(12) == 0.0f)
                        r(0) = -1;
                    else
                        f(0) = f(0) / f(12);
                };
            else if (routine == "sqrt")
                pending_ = [this] { f(2) = std::sqrt(std::fabs(f(2))); };
            else
                ADD_FAILURE() << "routine " << routine;
        } else if (std::regex_match(p, m, load)) {
            reg_[static_cast<size_t>(n(2))] = memory[variable(m[3])];
        } else if (std::regex_match(p, m, store)) {
            // For "m1" the optional register letter stays unmatched and the integer 1 is stored;
            // otherwise the third group is the register number.
            memory[variable(m[1])] = m[3] == "m1" ? 1u : reg_[static_cast<size_t>(std::stoi(m[3].str()))];
        } else if (std::regex_match(p, m, binF)) {
            const float a = f(n(2)), b = f(n(4));
            const char op = m[3].str()[0];
            f(n(1)) = op == '+' ? a + b : op == '-' ? a - b : a * b;
            flagsF(f(n(1)));
        } else if (std::regex_match(p, m, binR)) {
            // Group 5 exists only for a register operand: "r1 = r1 - 1" takes the literal 1 from
            // group 4, while "r0 = r0 + r2" reads register 2.
            const int32_t b = m[5].matched ? r(n(5)) : n(4);
            r(n(1)) = m[3] == "+" ? r(n(2)) + b : r(n(2)) - b;
            flagsR(r(n(1)));
        } else if (std::regex_match(p, m, unF)) {
            const float a = f(n(3));
            f(n(1)) = m[2] == "abs" ? std::fabs(a) : m[2] == "-" ? -a : a;
            flagsF(f(n(1)));
        } else if (std::regex_match(p, m, toF)) {
            f(n(1)) = static_cast<float>(r(n(2)));
            flagsF(f(n(1)));
        } else if (std::regex_match(p, m, toR)) {
            const float a = f(n(3));
            // Converting a NaN to an integer is undefined in C++, so it is reported and the target
            // register keeps its old value.
            if (std::isnan(a)) {
                ADD_FAILURE() << "conversion of a NaN: " << p;
                return;
            }
            // "trunc" cuts toward zero and "fix" rounds to nearest: -2.7 becomes -2 with the first
            // and -3 with the second.
            r(n(1)) = static_cast<int32_t>(m[2] == "trunc" ? std::trunc(a) : std::nearbyint(a));
            flagsR(r(n(1)));
        } else if (std::regex_match(p, m, comp)) {
            flagsF(f(n(1)) - f(n(2)));
        } else if (std::regex_match(p, m, copysign)) {
            f(n(1)) = std::copysign(f(n(2)), f(n(3)));
        } else if (std::regex_match(p, m, clip)) {
            // std::clamp needs its low bound not above the high one, hence the magnitude: clipping
            // -5 by -2 gives -2.
            const float lim = std::fabs(f(n(3)));
            f(n(1)) = std::clamp(f(n(2)), -lim, lim);
        } else if (std::regex_match(p, m, minmax)) {
            f(n(1)) = m[2] == "min" ? std::min(f(n(3)), f(n(4))) : std::max(f(n(3)), f(n(4)));
        } else if (std::regex_match(p, m, immF)) {
            f(n(1)) = std::stof(m[2]);
        } else if (std::regex_match(p, m, immR)) {
            // Parsed as unsigned because a pattern such as 0xffffffff does not fit a signed 32-bit
            // integer; the cast then keeps its bits.
            r(n(1)) = m[2] == "m1" ? 1 : static_cast<int32_t>(std::stoul(m[2].str(), nullptr, 16));
        } else if (std::regex_match(p, m, move)) {
            f(n(1)) = f(n(2));
        } else if (p.compare(0, 2, "i0") == 0 || p.compare(0, 2, "i2") == 0) {
            // index-register set-up
        } else {
            // An unknown form fails the test instead of being passed over, so a new instruction
            // needs its own pattern. Index-register set-up can be ignored since operands are
            // resolved by name.
            ADD_FAILURE() << "not evaluated: " << p;
        }
    }
};

// Compiles one block of `type` fed by boxes "a" (and "b") and returns its code.
std::string evalCode(int type, int inputs, const std::function<void(VOBJEL&)>& setup = {}) {
    CompileBench b(libSlave(true, false, true, 9));
    VOBJEL* e = addLib(b.d, type, 200, 10, "y");
    if (setup) setup(*e);
    for (int k = 0; k < inputs; ++k)
        wire(b.d, addVar(b.d, TypeVar, 10, 10 + 60 * k, std::string(1, static_cast<char>('a' + k))), 0, e, k);
    const LibCompile o = libCompile(b);
    // A non-fatal check, because the fatal assertions cannot be used in a function that returns a
    // value.
    EXPECT_EQ(o.rc, 0) << testing::PrintToString(o.messages);
    return o.s;
}

} // namespace

TEST(BlocksEval, QuantizerFloorsNonWholeNegativeQuotients) {
    // -1.2 by 0.5 is -2.4, which goes down to -3 and gives -1.5; truncation alone would give -1.0.
    const std::string code = evalCode(TypeQuant, 1);
    struct Row {
        float in, q, out;
    };
    // Whole quotients stay; non-whole negative ones go one step down.
    for (const Row& r : {Row{1.2f, 0.5f, 1.0f}, Row{-1.2f, 0.5f, -1.5f}, Row{-1.0f, 0.5f, -1.0f},
                         Row{1.0f, 0.5f, 1.0f}, Row{0.0f, 0.5f, 0.0f}, Row{7.0f, 2.0f, 6.0f}}) {
        SCOPED_TRACE(testing::Message() << r.in << " by " << r.q);
        EvalDsp dsp;
        dsp.setFloat("ax1_a", r.in);
        dsp.setFloat("ax1_y_Q", r.q);
        dsp.run(code);
        EXPECT_FLOAT_EQ(dsp.getFloat("ax1_y"), r.out);
    }
}

TEST(BlocksEval, DivisionModuloSignAndRoot) {
    struct Row {
        int type;
        float a, b;
        float out;    // float results
        int32_t iout; // modulo: an integer
    };
    // The largest finite float. Division by zero is expected to saturate to it with the sign of
    // the dividend.
    const float big = std::bit_cast<float>(0x7f7fffffu);
    const Row rows[] = {
        {TypeDiv, 6.0f, 3.0f, 2.0f, 0}, {TypeDiv, 5.0f, 0.0f, big, 0},   {TypeDiv, -5.0f, 0.0f, -big, 0},
        {TypeModulo, 7.0f, 3.0f, 0, 1}, {TypeModulo, -7.0f, 3.0f, 0, 2}, {TypeModulo, 6.0f, 3.0f, 0, 0},
        {TypeSign, 0.0f, 0, 1.0f, 0},   {TypeSign, -3.0f, 0, -1.0f, 0},  {TypeSqrt, -4.0f, 0, -2.0f, 0},
        {TypeSqrt, 9.0f, 0, 3.0f, 0},   {TypeAbs, -2.5f, 0, 2.5f, 0},
    };
    std::map<int, std::string> code;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << blockDisplayName(r.type) << " " << r.a << ", " << r.b);
        const int inputs = r.type == TypeDiv || r.type == TypeModulo ? 2 : 1;
        if (code.count(r.type) == 0) code[r.type] = evalCode(r.type, inputs);
        EvalDsp dsp;
        dsp.setFloat("ax1_a", r.a);
        dsp.setFloat("ax1_b", r.b);
        dsp.run(code[r.type]);
        // The modulo result is an integer: -7 by 3 gives 2, since -7 = 3 * -3 + 2. Seen as a
        // float, such a small integer is a denormal within the tolerance of 0, so a float
        // comparison would accept wrong values.
        if (r.type == TypeModulo)
            EXPECT_EQ(dsp.getInt("ax1_y"), r.iout);
        else
            EXPECT_FLOAT_EQ(dsp.getFloat("ax1_y"), r.out);
    }
}

TEST(BlocksEval, LimitersAndHysteresis) {
    const std::string updn = evalCode(TypeLimitUpDn, 1);
    struct Row {
        float in, up, dn, out;
    };
    // Crossed bounds: the lower one, applied last, wins.
    for (const Row& r :
         {Row{5.0f, 2.0f, -1.0f, 2.0f}, Row{-5.0f, 2.0f, -1.0f, -1.0f}, Row{0.5f, 2.0f, -1.0f, 0.5f},
          Row{0.0f, -1.0f, 1.0f, 1.0f}, Row{5.0f, -1.0f, 1.0f, 1.0f}}) {
        // With up -1 and down 1, an input of 0 is first lowered to -1 and then raised to 1.
        SCOPED_TRACE(testing::Message() << r.in << " in " << r.dn << ".." << r.up);
        EvalDsp dsp;
        dsp.setFloat("ax1_a", r.in);
        dsp.setFloat("ax1_y_Limup", r.up);
        dsp.setFloat("ax1_y_Limdn", r.dn);
        dsp.run(updn);
        EXPECT_FLOAT_EQ(dsp.getFloat("ax1_y"), r.out);
    }
    // Window 1 (entering) / 2 (leaving): 1.5 keeps the previous state.
    const std::string hyst = evalCode(TypeDzMinMax, 1);
    struct Step {
        float previous, in, out;
    };
    for (const Step& s : {Step{1.0f, 1.5f, 1.0f}, Step{0.0f, 1.5f, 0.0f}, Step{0.0f, 0.5f, 1.0f},
                          Step{1.0f, 3.0f, 0.0f}, Step{0.0f, -0.5f, 1.0f}}) {
        SCOPED_TRACE(testing::Message() << "previous " << s.previous << " in " << s.in);
        EvalDsp dsp;
        dsp.setFloat("ax1_a", s.in);
        // The block's own output variable carries its state between runs, so the previous state is
        // set there before the code executes.
        dsp.setFloat("ax1_y", s.previous);
        dsp.setFloat("ax1_y_dzmin", 1.0f);
        dsp.setFloat("ax1_y_dzmax", 2.0f);
        dsp.run(hyst);
        EXPECT_FLOAT_EQ(dsp.getFloat("ax1_y"), s.out);
    }
}
