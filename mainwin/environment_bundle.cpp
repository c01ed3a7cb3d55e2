// Packing and unpacking the environment bundle.
#include "mainwin/environment_bundle.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "platform/sys/log.h"
#include "toolkit/file_bundle.h"

namespace {

constexpr const char* EnvironmentBundleTag = "envbundle";

// Setting bit 0x20 folds the letters to lower case, so ".SAV" matches too. The bare name ".sav"
// also passes here; environmentSavFiles drops it for its leading dot.
bool endsWithSav(const std::string& name) {
    if (name.size() < 4) return false;
    const std::string tail = name.substr(name.size() - 4);
    return tail[0] == '.' && (tail[1] | 0x20) == 's' && (tail[2] | 0x20) == 'a' && (tail[3] | 0x20) == 'v';
}

// stat follows symbolic links, so a link to a regular file counts; a path that cannot be examined
// does not.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

} // namespace

std::vector<std::string> environmentSavFiles(const std::string& dir) {
    std::vector<std::string> names;
    const std::string base = dir.empty() ? "." : dir;
    std::unique_ptr<DIR, DirCloser> d(::opendir(base.c_str()));
    if (!d) return names;
    // The limit counts accepted names, so skipped entries do not use it up.
    while (names.size() < EnvironmentMaxSavFiles) {
        const dirent* e = ::readdir(d.get());
        if (e == nullptr) break;
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.' || !endsWithSav(name)) continue;
        // A name of 99 characters still fits the field of 100; one of 100 is left out.
        if (name.size() >= EnvironmentNameWidth) {
            // Its name would not be terminated within the bundle's name field.
            logWarn(EnvironmentBundleTag, "\"%s\" left out: name too long", name.c_str());
            continue;
        }
        // The entry name is bare, so without the directory in front stat would look in the current
        // directory.
        if (!isRegularFile(base + "/" + name)) continue;
        names.push_back(name);
    }
    return names;
}

int packEnvironment(plat::RawFile& out, const std::string& dir, const std::string& xnrConfigPath,
                    std::string& errorText) {
    errorText.clear();
    std::vector<std::string> names = environmentSavFiles(dir);
    if (names.empty()) {
        errorText = "not found any '.sav' file";
        return 1;
    }
    // Added only after the check for an empty list, so the configuration file alone does not make
    // a bundle.
    if (!xnrConfigPath.empty()) names.push_back(xnrConfigPath);
    return writeFileBundle(out, EnvironmentBundleCode, names, EnvironmentNameWidth, dir.empty() ? "." : dir);
}

int packEnvironment(const std::string& bundlePath, const std::string& dir, const std::string& xnrConfigPath,
                    std::string& errorText) {
    plat::RawFile out = plat::RawFile::createWrite(bundlePath);
    if (!out.valid()) {
        errorText = "Cant open file: '" + bundlePath + "' for writing";
        return 1;
    }
    // A pack that failed part-way (a missing file, a read error) keeps the
    // old bundle: only a whole one replaces it.
    if (int rc = packEnvironment(out, dir, xnrConfigPath, errorText); rc != 0) return rc;
    // Even after a complete pack, a failed close counts as a failed write and is reported through
    // errorText.
    if (!out.close()) {
        errorText = "Fail to write file '" + bundlePath + "'";
        return 1;
    }
    return 0;
}

int unpackEnvironment(plat::RawFile& in, const std::string& dir) {
    // The code and the name width must stay the same as those packEnvironment hands to the writer.
    return readFileBundle(in, EnvironmentBundleCode, EnvironmentNameWidth, environmentBundlePolicy(dir));
}

// errorText is filled only when the bundle cannot be opened; a failure while unpacking returns
// nonzero with it empty.
int unpackEnvironment(const std::string& bundlePath, const std::string& dir, std::string& errorText) {
    errorText.clear();
    plat::RawFile in = plat::RawFile::openRead(bundlePath);
    if (!in.valid()) {
        errorText = "Cant open file: '" + bundlePath + "'";
        return 1;
    }
    return unpackEnvironment(in, dir);
}
