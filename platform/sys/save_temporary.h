#pragma once
// The temporaries of replacing saves (see RawFile): made and locked beside the
// file they replace, put in its place when the save is complete, and removed
// by a later save when the process that wrote them died.
//
// Which files are ours is kept in a registry in the user's runtime directory
// ("saves/", one entry a temporary, named by its device and inode and holding
// its file name): a cleaner removes only a listed temporary, so a user's file
// that happens to end like one ("report.kestra-save-final1") is never touched.
#include <string>
#include <sys/types.h>

namespace plat {

// What follows a replaced file's name before the random part of its temporary.
constexpr const char* SaveTemporaryTag = ".kestra-save-";

// The points of a replacing save, for tests that stop a save part-way as a
// crash would: after each successful write, after the sync just before the
// rename, and after the rename.
enum class SaveStage { Written, Renaming, Renamed };
using SaveStageHook = void (*)(const std::string& target, SaveStage stage);
// Installs `hook` for every thread (nullptr removes it). Tests only.
void setSaveStageHook(SaveStageHook hook);
// The steps of a replacing save a test may make fail, as a full or read-only
// disk would: making the temporary, each write, and the sync and rename.
enum class SaveStep { Create, Write, Commit };
// Returns the errno to fail the step with, 0 to let it go on.
using SaveFaultHook = int (*)(const std::string& target, SaveStep step);
// Installs `hook` for every thread (nullptr removes it). Tests only.
void setSaveFaultHook(SaveFaultHook hook);

// The directory part of `path` ("." for a bare name).
std::string directoryOf(const std::string& path);

// Removes the temporaries that saves into `dir` left behind when they died:
// regular files of this user named like ours whose lock nobody holds and that
// our registry lists (see below). A save in progress holds its lock, so its
// temporary stays; a user's file that only looks like one is not listed.
void removeStaleSaveTemporaries(const std::string& dir);

// Creates the temporary for replacing `path`, with permissions `mode`, holding
// its lock; the stale temporaries of the directory go first. The descriptor,
// or -1 with errno set.
int createSaveTemporary(const std::string& path, mode_t mode, std::string& tempPath);

// Syncs the temporary `fd`, renames it over `target` and syncs the directory,
// so the new file lasts. The caller still closes `fd` (and so its lock). False
// with errno set when the temporary could not be synced or renamed.
bool commitSaveTemporary(int fd, const std::string& tempPath, const std::string& target);

// Forgets the temporary `fd` (before it is renamed away or removed).
void unregisterSaveTemporary(int fd);

// Calls the hook a test installed, if any.
void notifySaveStage(const std::string& target, SaveStage stage);
// The errno a test's hook fails `step` of saving `target` with; 0 to go on.
int injectedSaveFault(const std::string& target, SaveStep step);

} // namespace plat
