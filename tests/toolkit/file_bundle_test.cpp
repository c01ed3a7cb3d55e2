/*
 * Packs files into a bundle and unpacks them again in a temporary directory, comparing the results
 * with bundles built by hand. A bundle is a 16-byte code block followed by entries, each a
 * zero-padded 100-byte name, a 4-byte size and the data. The fixture's write() and read() share
 * one bundle path, and setBundle() puts handmade bytes there for the reading tests. The policy
 * given to read() decides where an entry goes or refuses its name. The scripted prompt records
 * message boxes and supplies answers, so a refusal can be checked by return code, box text and
 * files on disk.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"
#include "toolkit/file_bundle.h"

namespace {

constexpr size_t NameWidth = 100;
constexpr std::array<uint8_t, 16> Code = {0x58, 0x60, 0x82, 0x49, 0xa1, 0xa2, 0x60, 0x56,
                                          0xa1, 0xa9, 0xb5, 0xd4, 0x7a, 0x91, 0xf2, 0xeb};

std::string codeBytes() {
    return std::string(Code.begin(), Code.end());
}

std::string sizeBytes(uint32_t n) {
    // Lowest byte first: 1000 is 0x3e8 and becomes e8 03 00 00.
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(n >> (8 * i));
    return s;
}

// One entry as the format lays it out; `field` is the name field's raw bytes.
std::string entry(const std::string& field, const std::string& data) {
    std::string f = field;
    // This both pads and cuts: "a.sav" gets 95 zero bytes, a 100-character field gets none and so
    // has no terminator, and anything longer loses its tail.
    f.resize(NameWidth, '\0');
    return f + sizeBytes(static_cast<uint32_t>(data.size())) + data;
}

size_t fileCount(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}

std::string contents(const std::string& path) {
    std::string s;
    // ASSERT can't be used in a function that returns a value, so a failed read is only recorded
    // and the caller goes on with whatever s holds.
    EXPECT_TRUE(plat::readWholeFile(path, s, 1 << 24)) << path;
    return s;
}

class FileBundleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(plat::makeDirectories(src));
        ASSERT_TRUE(plat::makeDirectories(dst));
        ASSERT_TRUE(plat::writeFileAtomic(src + "/a.sav", "alpha"));
        // The literal is split because \xff would otherwise take the b of "bin" as another hex
        // digit. The length 7 is given because the data starts with a zero byte, where a plain C
        // string would already end.
        ASSERT_TRUE(plat::writeFileAtomic(src + "/b.sav", std::string("\0\x01\xff"
                                                                      "bin\0",
                                                                      7)));
        ASSERT_TRUE(plat::writeFileAtomic(src + "/empty.sav", ""));
    }

    int write(const std::vector<std::string>& names, const std::string& sourceDir) {
        plat::RawFile out = plat::RawFile::createWrite(bundle);
        EXPECT_TRUE(out.valid());
        const int rc = writeFileBundle(out, Code, names, NameWidth, sourceDir);
        if (rc == 0) {
            EXPECT_TRUE(out.close());
        }
        return rc;
    }
    int read(const FileBundlePolicy& policy) {
        plat::RawFile in = plat::RawFile::openRead(bundle);
        EXPECT_TRUE(in.valid());
        return readFileBundle(in, Code, NameWidth, policy);
    }
    void setBundle(const std::string& bytes) { ASSERT_TRUE(plat::writeFileAtomic(bundle, bytes)); }

    // dir has to stay ahead of src, dst and bundle: members are initialised in declaration order,
    // and these three are built from it.
    test::TempDir dir;
    std::string src = dir.file("src");
    std::string dst = dir.file("dst");
    std::string bundle = dir.file("env.tvw");
    // Its boxes pile up over a whole test, so the loops clear it before each case to be able to
    // expect exactly one.
    plat::ScriptedPrompt prompt;
};

// A missing file has no entry; everything else is laid out byte for byte and
// unpacks to identical files.
TEST_F(FileBundleTest, RoundTripByteForByte) {
    ASSERT_EQ(write({"a.sav", "missing.sav", "b.sav", "empty.sav"}, src), 0);
    std::string want = codeBytes() + entry("a.sav", "alpha") + entry("b.sav", contents(src + "/b.sav")) +
                       entry("empty.sav", "");
    EXPECT_EQ(contents(bundle), want);
    // 16 + 3 * 104 + 5 + 7 = 340 bytes; the empty file still costs a full 104-byte header.
    EXPECT_EQ(contents(bundle).size(), 16u + 3 * (NameWidth + 4) + 5 + 7);

    ASSERT_EQ(read(bareNamesInto(dst)), 0);
    EXPECT_EQ(fileCount(dst), 3u);
    for (const char* name : {"a.sav", "b.sav", "empty.sav"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(contents(dst + "/" + name), contents(src + "/" + name));
    }
    // Skipping missing.sav must be silent, so neither packing nor unpacking may have shown a box.
    EXPECT_TRUE(prompt.boxes().empty());
}

TEST_F(FileBundleTest, UnpackReplacesExistingFiles) {
    // The old content is longer than the new, so an unpack that overwrote without truncating would
    // leave a tail behind "new".
    ASSERT_TRUE(plat::writeFileAtomic(dst + "/a.sav", "a much longer old content"));
    setBundle(codeBytes() + entry("a.sav", "new"));
    ASSERT_EQ(read(bareNamesInto(dst)), 0);
    EXPECT_EQ(contents(dst + "/a.sav"), "new");
}

// A "*.sav" name in the settings directory that is a symbolic link is not
// written through: the file it points at stays as it was.
TEST_F(FileBundleTest, EnvironmentUnpackDoesNotWriteThroughALink) {
    const std::string outside = dir.file("outside.txt");
    ASSERT_TRUE(plat::writeFileAtomic(outside, "keep me"));
    ASSERT_EQ(::symlink(outside.c_str(), (dst + "/a.sav").c_str()), 0);
    setBundle(codeBytes() + entry("a.sav", "overwritten"));
    EXPECT_EQ(read(environmentBundlePolicy(dst)), 1);
    auto boxes = prompt.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Fail to open file '" + dst + "/a.sav' for writing");
    EXPECT_EQ(boxes[0].text, "The file is a symbolic link; it is not written through.");
    EXPECT_EQ(contents(outside), "keep me");
}

// Damaged bundles are refused with the format's own texts before any file is written.
TEST_F(FileBundleTest, DamagedBundlesWriteNothing) {
    // 16 + 109 + 108 = 233 bytes. The cut at 16 + 104 + 5 + 50 = 175 below therefore leaves the
    // first entry whole and the second with half its name field.
    std::string good = codeBytes() + entry("a.sav", "alpha") + entry("b.sav", "beta");
    std::string wrongCode = good;
    wrongCode[3] ^= 0x01;
    const struct {
        const char* name;
        std::string bytes;
        const char* text;
    } cases[] = {
        {"one byte appended", good + "x", "File size conflict"},
        {"last entry cut short", good.substr(0, good.size() - 1), "File size conflict"},
        {"cut inside a name", good.substr(0, 16 + 104 + 5 + 50), "File size conflict"},
        {"stray byte after an entry", codeBytes() + entry("a.sav", "") + "x", "File size conflict"},
        {"size beyond the file",
         codeBytes() + std::string("a.sav").append(NameWidth - 5, '\0') + sizeBytes(1000) + "abc",
         "File size conflict"},
        {"wrong signature", wrongCode, "File format error"},
        {"shorter than the signature", codeBytes().substr(0, 10), "File format error"},
        {"empty file", "", "File format error"},
        {"only the code block", codeBytes(), "File is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompt.clear();
        setBundle(c.bytes);
        EXPECT_EQ(read(bareNamesInto(dst)), 1);
        auto boxes = prompt.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].caption, "ERROR");
        EXPECT_EQ(boxes[0].style, plat::MbOk | plat::MbIconError | plat::MbTopmost);
        // dst is shared by all cases and starts empty, so a file written by one case would also
        // fail the ones after it.
        EXPECT_EQ(fileCount(dst), 0u);
    }
}

// Names that would write outside the target are refused before anything is
// written, even the good entries in front of them.
TEST_F(FileBundleTest, UnsafeNamesWriteNothing) {
    // These paths, and the longer dst + "/../conf.xnr", go into a name field, so the temporary
    // directory's path must be short enough to keep them under 100 bytes. Otherwise entry() would
    // cut them and the expected texts would not match.
    const std::string absSav = dir.file("abs.sav");
    const std::string absXnr = dir.file("conf.xnr");
    const struct {
        const char* name;
        FileBundlePolicy policy;
        std::string badField;
        bool last;
        std::string text;
    } cases[] = {
        {"dot-dot", environmentBundlePolicy(dst), "../a.sav", true,
         "File name not allowed in bundle: '../a.sav'"},
        {"dot-dot with backslash", environmentBundlePolicy(dst), "..\\a.sav", true,
         "File name not allowed in bundle: '..\\a.sav'"},
        {"subdirectory", environmentBundlePolicy(dst), "sub/a.sav", true,
         "File name not allowed in bundle: 'sub/a.sav'"},
        {"absolute non-xnr", environmentBundlePolicy(dst), absSav, true,
         "File name not allowed in bundle: '" + absSav + "'"},
        {"xnr not last", environmentBundlePolicy(dst), absXnr, false,
         "File name not allowed in bundle: '" + absXnr + "'"},
        {"xnr through dot-dot", environmentBundlePolicy(dst), dst + "/../conf.xnr", true,
         "File name not allowed in bundle: '" + dst + "/../conf.xnr'"},
        {"relative xnr", environmentBundlePolicy(dst), "conf.xnr", true,
         "File name not allowed in bundle: 'conf.xnr'"},
        {"not a sav file", environmentBundlePolicy(dst), "a.txt", true,
         "File name not allowed in bundle: 'a.txt'"},
        {"bare policy: absolute", bareNamesInto(dst), absSav, true,
         "File name not allowed in bundle: '" + absSav + "'"},
        {"bare policy: dot-dot alone", bareNamesInto(dst), "..", true,
         "File name not allowed in bundle: '..'"},
        {"bare policy: empty", bareNamesInto(dst), "", true, "File name not allowed in bundle: ''"},
        {"lop: other name", lopBundlePolicy(dst), "tmp_2.fgr", true,
         "File name not allowed in bundle: 'tmp_2.fgr'"},
        {"unterminated name", bareNamesInto(dst), std::string(NameWidth, 'a'), true,
         "Bad file name in bundle: the name is not terminated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompt.clear();
        // The good entry needs a name that the case's policy accepts, or the box could be about it
        // instead of the bad one. The lop case, recognised by tmp_2 in its text, takes tmp_1.fgr;
        // the others take ok.sav.
        std::string good = entry(c.text.find("tmp_2") != std::string::npos ? "tmp_1.fgr" : "ok.sav", "ok");
        std::string bad = entry(c.badField, "bad");
        setBundle(codeBytes() + (c.last ? good + bad : bad + good));
        EXPECT_EQ(read(c.policy), 1);
        auto boxes = prompt.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].caption, "ERROR");
        EXPECT_EQ(fileCount(dst), 0u);
        // dst lies directly in dir, so this is where "../a.sav" would land; "/../conf.xnr" after
        // dst would land on absXnr.
        EXPECT_FALSE(plat::fileExists(dir.file("a.sav")));
        EXPECT_FALSE(plat::fileExists(absSav));
        EXPECT_FALSE(plat::fileExists(absXnr));
    }
}

// The environment bundle writes its configuration file back to its absolute
// path, but only when the user agrees.
TEST_F(FileBundleTest, EnvironmentConfigurationNeedsConsent) {
    const std::string xnr = dir.file("conf.xnr");
    setBundle(codeBytes() + entry("a.sav", "alpha") + entry(xnr, "config"));
    // The declined case must run first: it expects an empty dst and no conf.xnr, and the agreed
    // case creates files in both places. Declining drops the whole unpack, including a.sav,
    // although that entry comes before the configuration.
    const struct {
        const char* name;
        int answer;
        int result;
        size_t savFiles;
    } cases[] = {{"declined", plat::IdNo, 1, 0}, {"agreed", plat::IdYes, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompt.clear();
        prompt.queueAnswer(c.answer);
        EXPECT_EQ(read(environmentBundlePolicy(dst)), c.result);
        auto boxes = prompt.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Restore the configuration file\n" + xnr + "\nfrom the environment file?");
        EXPECT_EQ(boxes[0].style & plat::MbTypeMask, plat::MbYesNo);
        EXPECT_EQ(fileCount(dst), c.savFiles);
        EXPECT_EQ(plat::fileExists(xnr), c.result == 0);
    }
    EXPECT_EQ(contents(xnr), "config");
    EXPECT_EQ(contents(dst + "/a.sav"), "alpha");
}

// Plant files travel as bare names and unpack into the caller's private directory.
TEST_F(FileBundleTest, LopBundleUsesPrivateDirectory) {
    ASSERT_TRUE(plat::writeFileAtomic(src + "/tmp_1.fgr", "graph"));
    ASSERT_TRUE(plat::writeFileAtomic(src + "/tmp_1.gns", "gains"));
    ASSERT_EQ(write({"tmp_1.fgr", "tmp_1.gns"}, src), 0);
    EXPECT_EQ(contents(bundle), codeBytes() + entry("tmp_1.fgr", "graph") + entry("tmp_1.gns", "gains"));
    ASSERT_EQ(read(lopBundlePolicy(dst)), 0);
    EXPECT_EQ(contents(dst + "/tmp_1.fgr"), "graph");
    EXPECT_EQ(contents(dst + "/tmp_1.gns"), "gains");
}

TEST_F(FileBundleTest, WriteFailures) {
    // A name that would not be terminated in its field.
    std::string longName(NameWidth, 'n');
    // The file really exists, because a missing one would be skipped without an error. Its 100
    // characters fill the name field; 99 is the longest name that leaves room for the terminator.
    ASSERT_TRUE(plat::writeFileAtomic(src + "/" + longName, "x"));
    EXPECT_EQ(write({"a.sav", longName}, src), 1);
    auto boxes = prompt.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Fail to write to file(name)");
    EXPECT_EQ(boxes[0].text, "File name too long");
    EXPECT_EQ(boxes[0].style, plat::MbIconError | plat::MbTopmost | plat::MbTaskModal);

    // A full device fails on the code block.
    prompt.clear();
    // /dev/full can be opened, but writes to it fail with ENOSPC. The test calls writeFileBundle
    // directly because the fixture's write() opens the bundle path instead.
    plat::RawFile full = plat::RawFile::open("/dev/full", plat::GenericWrite, plat::OpenExisting);
    if (!full.valid()) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(writeFileBundle(full, Code, std::vector<std::string>{"a.sav"}, NameWidth, src), 1);
    boxes = prompt.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Fail to write to file(code)");
    EXPECT_EQ(boxes[0].text, "No space left on device");
}

TEST_F(FileBundleTest, UnpackStopsAtFirstFailureKeepingEarlierFiles) {
    setBundle(codeBytes() + entry("a.sav", "alpha") + entry("b.sav", "beta"));
    std::string missingDir = dir.file("nowhere");
    // Accepts every name, so the check made before writing passes and the failure comes from
    // opening the second target. Index 0 goes to dst, index 1 to a directory that was never
    // created. The lambda captures by reference, so policy must not outlive missingDir.
    FileBundlePolicy policy{[&](const std::string& name, size_t index, size_t, std::string& target) {
        target = (index == 0 ? dst : missingDir) + "/" + name;
        return BundlePlace::Write;
    }};
    EXPECT_EQ(read(policy), 1);
    auto boxes = prompt.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Fail to open file '" + missingDir + "/b.sav' for writing");
    EXPECT_EQ(boxes[0].text, "No such file or directory");
    EXPECT_EQ(contents(dst + "/a.sav"), "alpha");
}

} // namespace
