// fake_kslc: stands in for the controller-language compiler in tests. It is
// started with the compiler's command line (program *main* mode *dbdir*
// *xnr* thread pack slave) and, as the environment tells it:
//   FAKE_KSLC_LOG    append "args=<a1>|<a2>|... cwd=<dir>" to this file
//   FAKE_KSLC_CHECK  write this text as the compile-check file
//                    "ksldetctres.tmp" of the working directory (unset: none)
//   FAKE_KSLC_IMAGE  copy this file as the compiled image
//                    "<cwd>/<last component of cwd>.txt"
//   FAKE_KSLC_POST   blank-separated thread messages to post to the thread of
//                    the command line: 2041 (0, 0), 2040 (mode, slave),
//                    2024 (slave << 24, 7)
//   FAKE_KSLC_CHECK_FAIL  after those, post 2042 (this errno, slave): the
//                    compile-check file could not be written
// Files are written under a temporary name and renamed, so a reader never
// sees half of one.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "platform/sys/thread_messages.h"

namespace {

void fakeKslcWrite(const std::string& path, const std::string& text) {
    const std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::filesystem::rename(temp, path);
}

long fakeKslcNumber(const char* text) {
    return std::strtol(text, nullptr, 10);
}

} // namespace

int main(int argc, char** argv) {
    const std::string cwd = std::filesystem::current_path().string();
    if (const char* log = std::getenv("FAKE_KSLC_LOG")) {
        std::string line = "args=";
        for (int i = 1; i < argc; ++i)
            line += std::string(i > 1 ? "|" : "") + argv[i];
        std::ofstream(log, std::ios::app) << line << " cwd=" << cwd << "\n";
    }
    if (argc < 8) return 2;
    const long mode = fakeKslcNumber(argv[2]);
    const long thread = fakeKslcNumber(argv[5]);
    const long slave = fakeKslcNumber(argv[7]);
    if (const char* image = std::getenv("FAKE_KSLC_IMAGE")) {
        std::ifstream in(image, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string base = std::filesystem::path(cwd).filename().string();
        fakeKslcWrite(cwd + "/" + base + ".txt", bytes.str());
    }
    if (const char* check = std::getenv("FAKE_KSLC_CHECK")) fakeKslcWrite(cwd + "/ksldetctres.tmp", check);
    if (const char* post = std::getenv("FAKE_KSLC_POST"); post != nullptr && thread > 0) {
        std::istringstream list(post);
        for (long msg; list >> msg;) {
            long w = 0, l = 0;
            if (msg == 2040) {
                w = mode;
                l = slave;
            } else if (msg == 2024) {
                w = slave << 24;
                l = 7;
            }
            plat::postThreadMessage(static_cast<int>(thread), static_cast<uint32_t>(msg), w, l);
        }
    }
    if (const char* error = std::getenv("FAKE_KSLC_CHECK_FAIL"); error != nullptr && thread > 0)
        plat::postThreadMessage(static_cast<int>(thread), 2042, fakeKslcNumber(error), slave);
    return 0;
}
