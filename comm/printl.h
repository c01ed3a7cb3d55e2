#pragma once
// Controller print lines that are commands to the host ("record", "msgdir",
// "freqstart", ...). A message whose record carries the printl-command flag is
// stored by the receive thread in a locked ring of 20 lines; the store posts
// the slot index to a window, and that window's thread takes the line and
// runs it through the interpreter's command table.
//
// Threads: store() runs on the receive thread, dispatch() and the interpreter
// on the target window's thread. The store's lock guards the slots, the index
// and the flags; a line is copied out under the lock and executed without it.
//
// File names in these commands come from the controller: they are confined
// (no "..", no device names, no absolute paths unless the setting
// "CTRL_ABS_PATHS" is 1) before anything opens them.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/term_core.h"

class COMHAND;

constexpr size_t PrintlTextSize = 332; // at most 331 characters
constexpr int PrintlParams = 8;
constexpr int PrintlSlots = 20;
constexpr int PrintlTableCapacity = 20;
constexpr int PrintlMaxWords = 30;
constexpr int PrintlWordBufferBytes = 280;
constexpr size_t PrintlMessageDirSize = 300; // at most 299 characters
constexpr uint32_t PrintlHelpColour = 0x006400;
constexpr uint32_t PrintlCommandFlag = 0x80000000u; // message record flags: a printl command

struct PrintlLine {
    std::string text;
    uint32_t flags = 0;
    uint32_t terminalId = 0;
    uint32_t paramCount = 0;
    std::array<uint32_t, PrintlParams> params{};
    int32_t slave = 0;
    uint32_t used = 0;
};

// Command ids of the interpreter's table.
enum PrintlCommand : int {
    PrintlRecord = 0,
    PrintlMsgStart = 1,
    PrintlMsgStop = 2,
    PrintlMsgDir = 3,
    PrintlRecordStop = 4,
    PrintlFreqStart = 5,
    PrintlFreqStop = 6,
};

// Checks a file name a controller program gave: false after printing the
// refusal in red. A relative name is joined to `base` (when not empty) in
// `out`; an absolute one, allowed only by "CTRL_ABS_PATHS" = 1, is printed as
// it is used.
bool confineControllerPath(const std::string& name, const std::string& base, std::string& out,
                           TermOutput& window);

class KSL_COM_INTERP : public TERCOM_CONT {
  public:
    // applicationName: named by the not-supported text.
    KSL_COM_INTERP(COMHAND* driver, std::string applicationName);
    ~KSL_COM_INTERP() override = default;

    // Runs one line: split, look up, check the word count, run.
    void execute(const PrintlLine& line, TermOutput& window);

    virtual void record(TermOutput& window, const PrintlLine& line);
    virtual void recordStop(TermOutput& window);
    virtual void msgStart(TermOutput& window);
    virtual void msgStop(TermOutput& window);
    virtual void msgDir(TermOutput& window);
    virtual void freqStart(TermOutput& window, const PrintlLine& line);
    virtual void freqStop(TermOutput& window);
    // "Not support KSL printl command: '%s', in this application (%s)".
    void notSupported(TermOutput& window);

    const std::string& messageDir() const { return messageDir_; }
    const std::vector<std::string>& words() const { return words_; }
    int wordCount() const { return static_cast<int>(words_.size()); }

  protected:
    COMHAND* driver_;
    std::string applicationName_;
    std::string messageDir_;
    std::vector<std::string> words_;
};

class PrintlMsgStore {
  public:
    // Posts (window, message, slot index); false when the window is gone.
    using Poster = std::function<bool(uint32_t window, uint32_t message, uintptr_t slot)>;

    PrintlMsgStore() = default;
    ~PrintlMsgStore();
    PrintlMsgStore(const PrintlMsgStore&) = delete;
    PrintlMsgStore& operator=(const PrintlMsgStore&) = delete;

    // Set once before the link opens.
    void setPoster(Poster poster);
    // The store owns the interpreter from here on (the previous one is deleted).
    void setInterpreter(std::unique_ptr<KSL_COM_INTERP> interpreter);
    KSL_COM_INTERP* interpreter() const { return interpreter_.get(); }

    // Receive thread: a printl-command message. Dropped while disabled; a slot
    // not yet taken is overwritten and counted.
    void store(const std::string& text, uint32_t flags, uint32_t terminalId, uint32_t paramCount,
               const uint32_t* params, int slave);
    // The target window's thread: runs the line of `slot` (after reporting
    // lost lines) when the store is enabled.
    void dispatch(int slot, TermOutput& window);
    // Switches on (window and message kept) or off (both cleared); either
    // change empties the ring.
    void setFileStore(bool enabled, uint32_t window, uint32_t message);
    // "List of commands send by printl from KSL program:" and the help lines.
    void listCommands(TermOutput& window);

    bool enabled() const;
    long lost() const;

  private:
    mutable std::mutex mutex_;
    std::array<PrintlLine, PrintlSlots> slots_{};
    bool enabled_ = false;
    int writeIndex_ = 0;
    uint32_t window_ = 0;
    long lost_ = 0;
    uint32_t message_ = 0;
    Poster poster_;
    std::unique_ptr<KSL_COM_INTERP> interpreter_;
};
