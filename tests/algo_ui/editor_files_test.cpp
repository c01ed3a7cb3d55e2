// The editor's file commands: new and missing files, a rejected file, Save
// of an unmodified diagram, the bitmap of the whole diagram, Reset to basic
// scheme at the field limit.
#include "editor_fixture.h"

#include <fstream>
#include <sys/stat.h>

#include "temp_dir.h"

namespace {

class EditorFiles : public EditorFixture {};

uint32_t filesLe32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST_F(EditorFiles, LoadOpenSaveAndRejectedFiles) {
    test::TempDir dir;
    place(TypeGain, 100, 100);

    // Open of a name that does not exist: an empty diagram under that name.
    const std::string fresh = dir.file("fresh.sal");
    prompt.queueAnswer(plat::IdNo); // do not save the old diagram
    prompt.queuePath(fresh);
    editor->open();
    EXPECT_EQ(diagram().size(), 0u);
    EXPECT_EQ(editor->fileName(), fresh);
    EXPECT_NE(editor->text().find(fresh), std::string::npos);
    EXPECT_EQ(paneLine(paneLineCount() - 2), AlgLoadNewText);
    EXPECT_TRUE(editor->messagePaneShown());

    // The axis change's load of a missing file reports a failure, in red.
    const std::string missing = dir.file("missing.sal");
    editor->loadFile(missing, 1);
    EXPECT_EQ(paneLine(paneLineCount() - 2), AlgLoadFailText);
    EXPECT_EQ(editor->fileName(), missing);
    const auto& lines = editor->pane()->lines().lines();
    const int slot = lines.slotOf(paneLineCount() - 2);
    EXPECT_EQ(lines.paletteColor(lines.attributes(slot)[0] & 0x0F), plat::rgb(255, 0, 0));

    // Save with nothing modified writes nothing, even to a missing file.
    editor->Save();
    struct stat st {};
    EXPECT_NE(::stat(missing.c_str(), &st), 0);

    // A saved diagram loads back; a rejected one keeps the previous name.
    place(TypeAbs, 200, 100);
    editor->Save();
    ASSERT_EQ(::stat(missing.c_str(), &st), 0);
    const std::string bad = dir.file("bad.sal");
    std::ofstream(bad) << "not a diagram file at all, but long enough to be read as one........";
    editor->loadFile(bad, 1);
    EXPECT_EQ(editor->fileName(), missing);
    EXPECT_EQ(diagram().size(), 0u);
    EXPECT_EQ(paneLine(paneLineCount() - 2), AlgLoadFailText);
    editor->loadFile(missing, 1);
    EXPECT_EQ(diagram().size(), 1u);
    EXPECT_FALSE(editor->isModified());
    EXPECT_EQ(paneLine(paneLineCount() - 2), AlgLoadDoneText);
}

TEST_F(EditorFiles, BitmapOfTheEmptyDiagramAndBasicSchemeAtTheFieldLimit) {
    test::TempDir dir;
    // Scrolled by (30, 20): the picture grows by the scroll position.
    editor->horizontal.position = 30;
    editor->vertical.position = 20;
    const std::string bmp = dir.file("empty.bmp");
    ASSERT_TRUE(editor->exportBitmap(bmp));
    std::ifstream in(bmp, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 26u);
    EXPECT_EQ(filesLe32(bytes, 18), 102u + 30u);
    EXPECT_EQ(filesLe32(bytes, 22), 202u + 20u);
    EXPECT_EQ(editor->horizontal.position, 0);

    // 76 fields lent already: four boxes and the limit line.
    std::vector<int> held;
    for (int i = 0; i < 76; ++i)
        held.push_back(diagram().pool().borrow("x", 0));
    editor->resetToBasicScheme();
    int boxes = 0;
    for (auto& e : diagram().elements)
        if (e->type == TypeVar) ++boxes;
    EXPECT_EQ(boxes, 4);
    EXPECT_TRUE(paneHas("Fail to alocate more variable object, limit is 80"));
    for (int slot : held)
        diagram().pool().giveBack(slot);
}

} // namespace
