#pragma once
// The start and stop conditions of a record session: a line that names a
// state of a slave (set, or clear with '~'), or a variable, a relation and a
// value; either may begin with a slave number and '^'.
//   "3^~ready"  state "ready" of slave 3 is clear
//   "pos>=1.5"  the window slave's variable "pos" is at least 1.5
#include <cstdint>
#include <string>

class XnrDataBase;

enum RecRelation : int {
    RecRelEqual = 0,    // =
    RecRelAtLeast = 1,  // >=
    RecRelAtMost = 2,   // <=
    RecRelAbove = 3,    // >
    RecRelBelow = 4,    // <
    RecRelNotEqual = 5, // <>
    RecRelStateSet = 6,
    RecRelStateClear = 7,
};

struct RecCondition {
    int slave = 0;
    int relation = RecRelEqual;
    uint32_t address = 0; // a variable's address
    int bit = 0;          // a state's bit number
    int kind = 0;         // the variable's database type (3: float)
    float threshold = 0;
    std::string name; // the name as found (or as typed when not found)
};

// What the parser needs of the database (so it can be tried without one).
class RecNameLookup {
  public:
    virtual ~RecNameLookup() = default;
    // The state's bit number, or negative when the slave has no such state.
    virtual int findState(const std::string& name, int slave) const = 0;
    // True when found: the full name replaces `name`, with its type and address.
    virtual bool findVariable(std::string& name, int slave, int& kind, uint32_t& address) const = 0;
};

// The database's answers (the caller holds its lock while parsing).
class XnrRecNameLookup : public RecNameLookup {
  public:
    explicit XnrRecNameLookup(const XnrDataBase& db) : db_(db) {}
    int findState(const std::string& name, int slave) const override;
    bool findVariable(std::string& name, int slave, int& kind, uint32_t& address) const override;

  private:
    const XnrDataBase& db_;
};

// 0, or the error kind: 10 no relation, 11 syntax (slave number or value),
// 12 the variable is not found (cond.name and cond.slave say which).
int parseRecCondition(const std::string& line, int windowSlave, const RecNameLookup& lookup,
                      RecCondition& cond);

// A variable condition against value v: true or false.
bool recConditionHolds(int relation, double value, float threshold);
