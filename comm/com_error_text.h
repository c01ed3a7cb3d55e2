#pragma once
// Result codes of the communication driver, the controller interface objects
// and the API, and their fixed English texts.
//
// A `ComErrorCode` is a 32-bit integer: bits 0-23 hold the code, bit 30 marks
// a code that came back through the remote relay (its text ends in " R"); the
// other high bits do not change the text.
#include <cstddef>
#include <string>

using ComErrorCode = int;

constexpr ComErrorCode ComRemoteFlag = 0x40000000; // bit 30
constexpr ComErrorCode ComCodeMask = 0x00FFFFFF;   // bits 0-23
constexpr ComErrorCode ComDriverNull = 1000;       // "Communication driver is NULL"

// Size of the text buffers the texts are written into, terminator included.
constexpr size_t ComErrorTextSize = 256;

// What the texts need from the communication driver: the name a slave has in
// the XNR database. The driver implements it and takes its database lock
// inside, so callers may ask from any thread.
class SlaveNameSource {
  public:
    virtual ~SlaveNameSource() = default;
    // True with `name` set when the database knows `slave`.
    virtual bool slaveName(int slave, std::string& name) const = 0;
};

// Which table the texts come from. The API library keeps the older text
// "Invalid addr" for code 506; the program says "Access denied".
enum class ComTextTable { Kestra, Axlink };

// The text of `code`. `name` fills the "%s" of the codes that name a variable,
// function, state or command; the slave text of the "in %s" codes is
// "<database name>(<slave>)" when `driver` knows the slave, else
// "slave <slave>". Codes without a text give "Error <low 24 bits>". At most
// ComErrorTextSize - 1 characters.
std::string comErrorText(ComErrorCode code, const std::string& name, int slave, const SlaveNameSource* driver,
                         ComTextTable table = ComTextTable::Kestra);

// The same into a caller's buffer of at least ComErrorTextSize bytes: always
// terminated, cut to fit. Returns `code`.
ComErrorCode comErrorText(ComErrorCode code, const char* name, int slave, char* text,
                          const SlaveNameSource* driver, ComTextTable table = ComTextTable::Kestra);

// The text of a controller-function run result: 702, 704 and 705 have their
// own texts, 800 + n is the text of 500 + n (without a driver). Any other code
// writes nothing and leaves `text` as it was. Returns true when it wrote.
bool runFuncErrorText(ComErrorCode code, int slave, std::string& text);
// The same into a caller's buffer of at least ComErrorTextSize bytes.
void runFuncErrorText(ComErrorCode code, int slave, char* text);
