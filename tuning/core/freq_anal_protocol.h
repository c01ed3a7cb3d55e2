#pragma once
// The stepped-sine measurement as the analyser runs it against a controller:
// the sine generator and the correlators run in the controller's firmware;
// the analyser sets them up through named controller variables, polls until
// a frequency is done, reads back the correlation sums and turns them into
// one gain and phase point.
//
// The controller is reached through FreqAnalPort (the analyser window
// implements it on the controller network); this side is headless.
#include <cstdint>
#include <string>
#include <vector>

// Result codes of the protocol besides the controller's own.
constexpr int FreqAnalNotFound = 201;
constexpr int FreqAnalFailed = -1;
constexpr int FreqAnalNoAddress = -100;
constexpr int FreqAnalSumWords = 11; // "in_i_cos" of an ordinary slave
constexpr int FreqAnalSumFloats = 7; // "in_i_cos_f"
constexpr int FreqAnalWideSums = 4;  // 64-bit sums of a slave with 16-bit words
constexpr int FreqAnalWideFloats = 5;
constexpr const char* FreqAnalNotFoundText = "Variable '%s' not found";
constexpr const char* FreqAnalNumericErrorText = "!!! Detect numeric error";
constexpr const char* FreqAnalBadFrequencyText = "Frequency %s can not be measured";

// One slave's analyser variables, reached by name.
class FreqAnalPort {
  public:
    virtual ~FreqAnalPort() = default;
    // The address of a variable or state of the slave; `prefix`: also the
    // first variable whose name begins with `name`. False when there is none.
    virtual bool findVariable(const std::string& name, bool prefix, uint32_t& address) = 0;
    virtual int write32(const std::string& name, uint32_t value) = 0;
    virtual int writeFloat(const std::string& name, float value) = 0;
    virtual int writeFloatAt(uint32_t address, float value) = 0;
    virtual int read32(const std::string& name, uint32_t& value) = 0;
    // `count` 32-bit elements of an array.
    virtual int readWords(const std::string& name, uint32_t* out, int count) = 0;
    // `count` 64-bit elements of an array (slaves with 16-bit words).
    virtual int readLongs(const std::string& name, int64_t* out, int count) = 0;
    // Writes 0.0, as the variable at `address` takes it.
    virtual int writeZero(uint32_t address) = 0;
    // The text of the last failed transfer.
    virtual std::string errorText() = 0;
};

// The window in samples: rate·t rounded up to whole periods of
// `samplesPerPeriod` samples, at least `minCycles` periods.
int freqAnalSampleCount(double rate, double samplesPerPeriod, double seconds, int minCycles);
// h·2^32 + l, l unsigned.
int64_t freqAnalJoin(uint32_t high, uint32_t low);

struct FreqAnalSums {
    double iIn = 0, qIn = 0, iOut = 0, qOut = 0, energy = 0;
};
// The sums of an ordinary slave's 11 words and 7 floats: I_in (w2:w0)+f0,
// Q_in (w3:w1)+f1, I_out (w7:w5)+f3, Q_out (w8:w6)+f4, E (w10:w9)+f5.
FreqAnalSums freqAnalSums(const uint32_t (&w)[FreqAnalSumWords], const float (&f)[FreqAnalSumFloats]);
// The sums of a slave with 16-bit words: L0+f0, L1+f1, L2+f3, L3+f4 in
// 32-bit floats; no energy.
FreqAnalSums freqAnalWideSums(const int64_t (&l)[FreqAnalWideSums], const float (&f)[FreqAnalWideFloats]);

struct FreqAnalPoint {
    double gain = 0;  // |out| / |in|, 0 when |in| is 0
    double phase = 0; // radians
    double extra = -1;
};
// The point of one frequency from its sums, the data window's sample count
// and the excitation amplitude; extra -1 on a slave with 16-bit words.
FreqAnalPoint freqAnalPoint(const FreqAnalSums& s, double samples, double amplitude, bool wideSlave);

// One run on one slave: the set-up writes, then per frequency the step
// writes, the polls and the result reads.
class FreqAnalProtocol {
  public:
    explicit FreqAnalProtocol(FreqAnalPort& port) : port_(port) {}

    // Looks up the three names (201 and FreqAnalNotFoundText for a missing
    // one) and writes their addresses into "inject_addr", "in_faddr" and
    // "out_faddr", the amplitude into "inject_ampl" and, when the slave has
    // "inject_offs" (or a variable beginning with it), the offset there (else
    // the offset counts as 0). A failed write returns its code.
    int start(const std::string& signal, const std::string& input, const std::string& output,
              double amplitude, double offset, std::string& message);
    // The step of frequency f at `rate` Hz: "fstart_time", "sig_time",
    // "freq", then "freqanl" = -1. A frequency that is not above 0, or a window
    // beyond 2^31-1 samples, is refused with FreqAnalFailed.
    int startStep(double frequency, double rate, double idleTime, double dataTime, int minCycles,
                  std::string& message);
    // Reads "fstart_count", "sig_count", "freqanl"; running is 0 when the
    // controller is done ("numerr_flag" set: FreqAnalFailed).
    int poll(int& running, std::string& message);
    // Reads the sums (and "sig_count" on an ordinary slave) into the point.
    int readResult(bool wideSlave, FreqAnalPoint& point, std::string& message);
    // Writes 0 into the signal and offset variables found at the start.
    void zeroInjection();

    double amplitude() const { return amplitude_; }
    double offset() const { return offset_; }
    int idleSamples() const { return idleSamples_; }
    int dataSamples() const { return dataSamples_; }
    int idleCount() const { return idleCount_; }
    int dataCount() const { return dataCount_; }
    int32_t offsetAddress() const { return offsetAddress_; }

  private:
    int failed(int rc, std::string& message);
    FreqAnalPort& port_;
    double amplitude_ = 0, offset_ = 0;
    int idleSamples_ = 0, dataSamples_ = 0, idleCount_ = 0, dataCount_ = 0;
    int32_t signalAddress_ = FreqAnalNoAddress, offsetAddress_ = FreqAnalNoAddress;
};
