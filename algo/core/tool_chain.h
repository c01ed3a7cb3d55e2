#pragma once
// The DSP tool chain: which family, processor and boot kernel a slave's core
// type needs, where its programs are installed (a key of the settings store,
// or the user's own directory), and the build of a slave's main DSP program
// from the generated files with those programs. Headless; GUI thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "algo/core/compile_state.h"

constexpr int ToolRowCount = 6;
constexpr size_t ToolRowChars = 350;
constexpr size_t ToolInstallPathChars = 299;
constexpr const char* ToolDefaultUserPath = "c:\\";
constexpr int ToolNoBuildCoreType = 12;

// Rows of the path table.
enum ToolRow : int {
    ToolAsmShared = 0,
    ToolAsmVars = 1,
    ToolCompiler = 2,
    ToolLoader = 3,
    ToolSorter = 4,
    ToolLibrary = 5,
};

struct ToolChain {
    int coreType = 0;
    std::string processor;  // "21262", "21364", "21469" or "F28377D"
    std::string bootKernel; // empty for the TI family
    std::string key;        // the installation's key in the settings store
    bool ti = false;
    std::string installPath; // ends with a separator; empty when none was found
    std::array<std::string, ToolRowCount> rows;
};

// The user's choice, kept in the main window's settings file.
struct ToolChainChoice {
    int32_t userFlag = 0; // 1: the user's directory instead of the installation's
    std::string userPath = ToolDefaultUserPath;
};

// The settings store's view of the installation keys.
class ToolKeyStore {
  public:
    virtual ~ToolKeyStore() = default;
    virtual bool keyExists(const std::string& key) const = 0;
    // False when the key or the value is absent.
    virtual bool readValue(const std::string& key, const std::string& name, std::string& out) const = 0;
};
// The machine settings of platform/sys.
class MachineToolKeyStore : public ToolKeyStore {
  public:
    bool keyExists(const std::string& key) const override;
    bool readValue(const std::string& key, const std::string& name, std::string& out) const override;
};

// Family, processor, boot kernel and key of a core type.
ToolChain toolChainForCore(int coreType);
// Finds the installation and fills the path table.
void setCompilerPaths(ToolChain& chain, const ToolChainChoice& choice, const ToolKeyStore& store);
// The core type of `slave` (clamped to 0..31) in `db`, then the two above.
ToolChain selectToolChain(const XnrDataBase* db, int slave, const ToolChainChoice& choice,
                          const ToolKeyStore& store);
// A directory with a trailing separator (one is added when it ends in neither "/" nor "\").
std::string withTrailingSeparator(const std::string& dir);

// ---- the build -----------------------------------------------------------------------------------
// One C file of the build.
struct CFileEntry {
    std::string path;   // full path
    std::string object; // the file name with ".doj" in place of its extension
    bool compile = false;
};
constexpr int MaxCFiles = 50;

// -1 when the object or the C file is missing or the object is older, else 1.
int compareFileTimes(const std::string& objectPath, const std::string& cPath);

// What the build asks of the program around it.
class ToolHost {
  public:
    virtual ~ToolHost() = default;
    virtual void pausePolling() {}
    virtual void resumePolling() {}
    // The sorter rewrote the slave's variable file: read the database again.
    virtual void reloadDatabase() {}
};

class COMHAND;
// The network's side of a build: polling paused while the tools run, the
// database read again after the sorter rewrote the variable file, and the
// compile's database taken from the fresh one (the reload frees the old).
class NetworkToolHost : public ToolHost {
  public:
    void pausePolling() override;
    void resumePolling() override;
    void reloadDatabase() override;
    COMHAND* net = nullptr;
    CompileState* state = nullptr;
};

// A step's command: the text the pane shows and the argument vector it is
// started with (split from the format before the names are put in, so a name
// holding blanks or quotes stays one argument).
struct ToolCommandLine {
    std::string text;
    std::vector<std::string> argv;
};

// Builds the slave's program with the tool chain's programs.
class DspToolRunner : public ToolRunner {
  public:
    DspToolRunner(const ToolChain& chain, ToolHost& host) : chain_(chain), host_(host) {}
    int RunTools(CompileState& cs, Diagram& window) override;
    // Adds the axis's C files to the build; the number whose object is
    // missing or older than the file (with checkChanges only those compile).
    int checkCFiles(CompileState& cs, bool checkChanges) override;
    void clearCFiles() override { cFiles_.clear(); }
    const std::vector<CFileEntry>& cFiles() const { return cFiles_; }

    // The command lines of the steps (exposed for tests and the benchmark).
    ToolCommandLine cCommand(const CFileEntry& f) const;
    // Steps 0 and 1 assemble, 2 links, 3 makes the boot image, 4 sorts the symbols.
    ToolCommandLine stepCommand(const CompileState& cs, int step) const;

    long stepTimeoutMs = 24000; // 600 periods of 40 ms
    long tickMs = 40;

  private:
    // Runs one step: 0 when its output exists, is not empty and the tool wrote nothing.
    int runStep(CompileState& cs, Diagram& window, const ToolCommandLine& command, const std::string& output,
                int row, bool sorter);
    int fail(CompileState& cs, Diagram& window, bool noObjectList);

    const ToolChain& chain_;
    ToolHost& host_;
    std::vector<CFileEntry> cFiles_;
};
