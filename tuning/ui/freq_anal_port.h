#pragma once
// The analyser's variables of one slave on the controller network.
#include <string>

#include "tuning/core/freq_anal_protocol.h"

class XnrInt;

class XnrFreqAnalPort : public FreqAnalPort {
  public:
    XnrFreqAnalPort(XnrInt& net, int slave) : net_(net), slave_(slave) {}
    void setSlave(int slave) { slave_ = slave; }
    // The database's word-size flag of the slave (16-bit words).
    bool wideSlave() const;
    // The slave's sample rate from the database.
    double sampleRate() const;

    bool findVariable(const std::string& name, bool prefix, uint32_t& address) override;
    int write32(const std::string& name, uint32_t value) override;
    int writeFloat(const std::string& name, float value) override;
    int writeFloatAt(uint32_t address, float value) override;
    int read32(const std::string& name, uint32_t& value) override;
    int readWords(const std::string& name, uint32_t* out, int count) override;
    int readLongs(const std::string& name, int64_t* out, int count) override;
    int writeZero(uint32_t address) override;
    std::string errorText() override { return text_; }

  private:
    XnrInt& net_;
    int slave_;
    std::string text_;
};
