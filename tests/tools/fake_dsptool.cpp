// fake_dsptool: stands in for the DSP tool chain in tests and in the demo. The
// build installs it under the tool chain's program names ("cc21k", "easm21k",
// "elfloader", "vordex") in a fake installation directory; the name it was
// started under says which tool it is. It checks its arguments and working
// directory as the build passes them and writes the tool's output file:
//   cc21k -c "<file.c>" ... -proc ADSP-<p> -o <name>.doj  -> <name>.doj
//   easm21k <name>.asm -proc ADSP-<p>                    -> <name>.doj
//   cc21k @ <S>.ind ... -o <S>.dxe -proc ADSP-<p>        -> <S>.dxe and <S>.map.xml
//                                                           (a symbol "<A>alg" in pm_code per "<A>alg.h")
//   elfloader <S>.dxe ... -o <S>.ldr -proc ADSP-<p>       -> <S>.ldr
//   vordex <S> 1                                          -> <S>.vrs: the variables it held, the
//                                                           declarations of every "<A>alg.h" and
//                                                           "<A>kes_ver", then the version lines ("//") it
//                                                           held
// Every run appends one line to "fake_dsptool.log" in the working directory:
// the tool, the directory, "dsplib=" and the value, then the arguments, each
// field ended by the character 0x1f.
// Faults come from "fake_dsptool.ctl" in the working directory, lines of
// "<tool> <fault> [argument]": print <text> (writes the text, and the output),
// none (no output file), empty (an empty output file), sleep <seconds>,
// exit <n> (nothing written), flood (64 KB of text, and the output).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string fakeDspRead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void fakeDspWrite(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

int fakeDspBad(const std::string& why) {
    std::printf("fake_dsptool: %s\n", why.c_str());
    return 2;
}

// The value after `flag`, or empty.
std::string fakeDspAfter(const std::vector<std::string>& a, const std::string& flag) {
    for (size_t i = 0; i + 1 < a.size(); ++i)
        if (a[i] == flag) return a[i + 1];
    return {};
}

bool fakeDspHasProc(const std::vector<std::string>& a) {
    const std::string p = fakeDspAfter(a, "-proc");
    return p.compare(0, 5, "ADSP-") == 0 && p.size() > 5;
}

// The prefixes "<A>" of the "<A>alg.h" files of the directory.
std::vector<std::string> fakeDspAxes() {
    std::vector<std::string> axes;
    for (const auto& e : fs::directory_iterator(".")) {
        const std::string name = e.path().filename().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, "alg.h") == 0)
            axes.push_back(name.substr(0, name.size() - 5));
    }
    return axes;
}

// The variable file as the sorter leaves it: the table sorted by name (as
// the database compares names: bytes, unsigned), the version line last.
std::string fakeDspVrs(const std::string& old) {
    std::multimap<std::string, std::string> rows;
    std::string revision;
    std::istringstream in(old);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // The version line ends the file, where the verification reads it.
        if (line.compare(0, 2, "//") == 0) {
            revision += line + "\n";
            continue;
        }
        rows.emplace(line.substr(0, line.find(' ')), line + "\n");
    }
    unsigned address = 0x3000;
    auto add = [&](const std::string& name) {
        if (name.empty() || rows.count(name) != 0) return;
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s %08x %02x %08x\n", name.c_str(), address, 4u, 1u);
        address += 4;
        rows.emplace(name, buf);
    };
    for (const std::string& a : fakeDspAxes()) {
        std::istringstream h(fakeDspRead(a + "alg.h"));
        while (std::getline(h, line)) {
            if (line.compare(0, 4, "init") != 0 && line.compare(0, 3, "def") != 0) continue;
            const size_t comma = line.find(',');
            if (comma == std::string::npos) continue;
            size_t end = comma + 1;
            while (end < line.size() &&
                   (std::isalnum(static_cast<unsigned char>(line[end])) != 0 || line[end] == '_'))
                ++end;
            add(line.substr(comma + 1, end - comma - 1));
        }
        add(a + "kes_ver");
    }
    std::string out;
    for (const auto& row : rows)
        out += row.second;
    return out + revision;
}

// "--help" and "--version" alone: answered without a log line or an output.
bool fakeDspInfo(int argc, char** argv, const std::string& tool) {
    if (argc != 2) return false;
    const std::string a = argv[1];
    if (a == "--help")
        std::printf("usage: %s <tool arguments>  (stand-in for the DSP tool chain: cc21k, easm21k,\n"
                    "       elfloader and vordex, by the name it is started under)\n"
                    "       %s --help | --version\n",
                    tool.c_str(), tool.c_str());
    else if (a == "--version")
        std::printf("%s (stand-in DSP tool) %s\n", tool.c_str(), KESTRA_VERSION);
    else
        return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::string tool = fs::path(argv[0]).filename().string();
    if (fakeDspInfo(argc, argv, tool)) return 0;
    std::vector<std::string> a(argv + 1, argv + argc);
    {
        std::string entry = tool + "\x1f" + fs::current_path().string() + "\x1f" +
                            "dsplib=" + (std::getenv("dsplib") != nullptr ? std::getenv("dsplib") : "") +
                            "\x1f";
        for (const std::string& s : a)
            entry += s + "\x1f";
        std::ofstream("fake_dsptool.log", std::ios::app) << entry << "\n";
    }
    std::string fault, argument;
    {
        std::istringstream ctl(fakeDspRead("fake_dsptool.ctl"));
        std::string line;
        while (std::getline(ctl, line)) {
            std::istringstream l(line);
            std::string who, what;
            l >> who >> what;
            if (who != tool) continue;
            fault = what;
            std::getline(l >> std::ws, argument);
        }
    }
    if (fault == "sleep") std::this_thread::sleep_for(std::chrono::seconds(std::atol(argument.c_str())));
    if (fault == "exit") return std::atoi(argument.c_str());
    if (fault == "print") std::printf("%s\n", argument.c_str());
    if (fault == "flood") {
        const std::string row(63, 'x');
        for (int i = 0; i < 1024; ++i)
            std::printf("%s\n", row.c_str());
    }
    std::fflush(stdout);

    std::string output, text = "fake " + tool + " output\n";
    if (tool == "cc21k" && !a.empty() && a[0] == "-c") {
        if (a.size() < 2 || !fs::exists(a[1]))
            return fakeDspBad("no C file '" + (a.size() > 1 ? a[1] : "") + "'");
        output = fakeDspAfter(a, "-o");
        if (!fakeDspHasProc(a) || output.empty()) return fakeDspBad("bad compile arguments");
    } else if (tool == "cc21k") {
        if (a.size() < 2 || a[0] != "@" || !fs::exists(a[1])) return fakeDspBad("no object list");
        output = fakeDspAfter(a, "-o");
        const std::string map = fakeDspAfter(a, "-map");
        if (!fakeDspHasProc(a) || output.empty() || map.empty()) return fakeDspBad("bad link arguments");
        std::string m = "<map>\n<SEGMENT name='pm_code'>\n";
        for (const std::string& axis : fakeDspAxes())
            m += "<SYMBOL name='" + axis + "alg' address=\"0x00000800\"/>\n";
        fakeDspWrite(map, m + "</SEGMENT>\n</map>\n");
    } else if (tool == "easm21k") {
        if (a.empty() || !fs::exists(a[0]) || !fakeDspHasProc(a))
            return fakeDspBad("bad assembler arguments");
        output = fs::path(a[0]).stem().string() + ".doj";
    } else if (tool == "elfloader") {
        if (a.empty() || !fs::exists(a[0]) || !fakeDspHasProc(a)) return fakeDspBad("bad loader arguments");
        output = fakeDspAfter(a, "-o");
    } else if (tool == "vordex") {
        if (a.size() != 2 || a[1] != "1") return fakeDspBad("bad sorter arguments");
        output = a[0] + ".vrs";
        text = fakeDspVrs(fakeDspRead(output));
    } else {
        return fakeDspBad("unknown tool " + tool);
    }
    if (fault == "none") return 0;
    fakeDspWrite(output, fault == "empty" ? std::string() : text);
    return 0;
}
