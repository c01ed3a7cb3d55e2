#include "comm/external_editor.h"

#include <algorithm>
#include <string_view>

#include "comm/ksl_launch.h"
#include "platform/sys/named_event.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/thread_messages.h"
#include "toolkit/text_functions.h"

namespace {
// A source larger than this is not one written for the controller.
constexpr size_t EditorSourceMaxBytes = size_t{16} << 20;
} // namespace

long findRoutineLine(const std::string& path, const std::string& routine) {
    std::string text;
    if (!plat::readWholeFile(path, text, EditorSourceMaxBytes)) return 0;
    const std::string pattern = routine + ":";
    const std::string_view all(text);
    // Whole lines are searched, so a long line does not shift the count.
    long number = 1;
    for (size_t at = 0; at < all.size(); ++number) {
        const size_t end = std::min(all.find('\n', at), all.size());
        if (all.substr(at, end - at).find(pattern) != std::string_view::npos) return number;
        at = end + 1;
    }
    return 0;
}

ExternalEditorLink::~ExternalEditorLink() {
    if (running()) stopThread(slot, ChildCloseMessage);
}

int ExternalEditorLink::open(const std::string& program, const std::string& file,
                             const std::string& directory, const std::string& routine) {
    std::string path = file;
    if (!fullPathName(path, true, directory)) path = file;
    if (running()) {
        runProgramArgv({program, path}, program + " " + path, nullptr, slot, KslMsgEditorRunning);
        return 0;
    }
    const long line = findRoutineLine(path, routine);
    // The event is made and cleared before the start, so an editor that is
    // ready at once is not missed.
    plat::NamedEvent ready;
    const bool haveEvent = ready.open(KslEditorEvent);
    if (haveEvent) ready.reset();
    const char* dir = directory.empty() ? nullptr : directory.c_str();
    if (runProgramArgv({program, path}, program + " " + path, dir, slot, KslMsgEditorRunning) == 0) return 0;
    if (haveEvent) {
        ready.wait(readyWaitMs);
        ready.set();
    }
    if (line > 0) plat::postThreadMessage(slot.threadId, EditorGotoLineMessage, -1, line);
    return 1;
}
