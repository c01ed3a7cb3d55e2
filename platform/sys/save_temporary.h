#pragma once
// The temporaries of replacing saves (see RawFile): made and locked beside the
// file they replace, put in its place when the save is complete, and removed
// by a later save when the process that wrote them died.
#include <string>
#include <sys/types.h>

namespace plat {

// The points of a save a test may stop at; raw_file.h, which stands on this
// header, defines it.
enum class SaveStage;

// The directory part of `path` ("." for a bare name).
std::string directoryOf(const std::string& path);

// Removes the temporaries that saves into `dir` left behind when they died:
// regular files of this user named like ours whose lock nobody holds. A save
// in progress holds its lock, so its temporary stays.
void removeStaleSaveTemporaries(const std::string& dir);

// Creates the temporary for replacing `path`, with permissions `mode`, holding
// its lock; the stale temporaries of the directory go first. The descriptor,
// or -1 with errno set.
int createSaveTemporary(const std::string& path, mode_t mode, std::string& tempPath);

// Syncs the temporary `fd`, renames it over `target` and syncs the directory,
// so the new file lasts. The caller still closes `fd` (and so its lock). False
// with errno set when the temporary could not be synced or renamed.
bool commitSaveTemporary(int fd, const std::string& tempPath, const std::string& target);

// Calls the hook a test installed, if any.
void notifySaveStage(const std::string& target, SaveStage stage);

} // namespace plat
