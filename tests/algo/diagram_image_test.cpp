// The diagram image and ".sal" files: layout, round trips of every element
// class, the restore's error codes and texts, and the bounds on what a file
// may claim.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "algo/core/diagram_image.h"
#include "algo/core/record_bytes.h"
#include "algo_test_support.h"
#include "platform/sys/user_prompt.h"

using algotest::addBlock;
using algotest::addLine;
using algotest::inputAt;
using algotest::outputAt;

namespace {

uint32_t imageU32(const std::vector<uint8_t>& b, size_t off) {
    return RecordIn(b).u32(off);
}

// Returns exactly n bytes, zeros included, so a comparison also covers the padding behind a text.
std::string imageText(const std::vector<uint8_t>& b, size_t off, size_t n) {
    return std::string(reinterpret_cast<const char*>(b.data() + off), n);
}

std::vector<uint8_t> imageOf(Diagram& d) {
    std::vector<uint8_t> out;
    // This is EXPECT and not ASSERT because gtest's ASSERT macros need a function that returns
    // void. After a failure the caller still gets whatever is in the vector.
    EXPECT_TRUE(BuildImage(d, true, 0, 0, out));
    return out;
}

std::string imageTempDir() {
    const auto dir = std::filesystem::path(KESTRA_TEST_OUTPUT_DIR) / "algo_image";
    // An existing directory is no error here, so each test can call this without caring about the
    // order in which tests run.
    std::filesystem::create_directories(dir);
    return dir.string();
}

void imageWriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> imageReadFile(const std::string& path) {
    // A file that cannot be opened reads as an empty vector, so a comparison with a non-empty
    // image fails and does not throw.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "prefix<n>suffix", built by appending (GCC 12 misreads "text" + std::string&&).
std::string imageName(const char* prefix, int n, const char* suffix = "") {
    std::string out(prefix);
    out.append(std::to_string(n));
    out.append(suffix);
    return out;
}

// Distinct values in the root's fields, so that a misplaced field shows.
void imageFillCommon(VOBJEL& e, int seed) {
    e.reserved0 = 0xA5000000u + static_cast<uint32_t>(seed);
    e.frameColour = static_cast<uint32_t>(seed * 3);
    // Longer than the 10-byte label field on purpose. For seed 107 the text "L107abcdefghij" is
    // kept as "L107abcde" and a zero.
    e.setLabel(imageName("L", seed, "abcdefghij"));
    if (e.outputCount > 0) e.setOutputName(0, imageName("out", seed));
    for (int k = 0; k < 3; ++k) {
        e.setParamName(k, imageName("p", seed, "_") + static_cast<char>('0' + k));
        e.params[static_cast<size_t>(k)].value = static_cast<float>(seed) + 0.25f * static_cast<float>(k);
    }
    e.reserved1 = {0x11111111u * static_cast<uint32_t>(seed % 7), 7};
    e.reserved2[0] = static_cast<uint8_t>(seed);
    // The last byte of the reserved block, so a block that is copied one byte short shows up.
    e.reserved2[423] = 0x5A;
    e.grabbed = seed % 4;
}

// One element of every class with its own fields set, lines in the three
// corner modes, and a sub-block two levels deep with pin blocks inside.
void imageFillDiagram(Diagram& d, int depth) {
    int32_t x = 10, y = 10;
    for (int t = FirstElementType; t <= LastElementType; ++t) {
        // Lines need end points and pin blocks belong inside a sub-block, so these three types are
        // added separately further down.
        if (t == TypeLine || t == TypeGroupIn || t == TypeGroupOut) continue;
        // Ends the recursion. A start at depth 0 gives sub-blocks at depths 0 and 1, a start at
        // depth 1 gives just one level inside.
        if (t == TypeGroup && depth >= 2) continue;
        int w = 40, h = 40, ins = 1, outs = 1;
        if (t == TypeWaveSin || t == 38 || t == 43 || t == 44) w = h = 32;
        if (t == TypeCastum || t == TypeCastumC) w = h = 60;
        if (t == TypeAssign) outs = 0;
        if (t == TypeComment) ins = outs = 0;
        if (t == TypeGroup) ins = 2, outs = 1, h = 70;
        VOBJEL* e = addBlock(d, t, x, y, w, h, ins, outs);
        imageFillCommon(*e, t + 100 * depth);
        x += 70;
        // Wraps to a new row well before the right edge of the area at 3000. A block over that
        // edge would be moved during the restore, and the image would no longer compare equal.
        if (x > 2500) x = 10, y += 100;
        if (auto* s = dynamic_cast<VSIGMA*>(e)) {
            s->signs = {1, 0, 1};
            s->reservedWords[18] = 0xDEADBEEF;
        }
        if (auto* r = dynamic_cast<VSRAT*>(e)) {
            r->order = 7;
            // Index 12 is the last numerator and 11 the last denominator. Filling the ends of the
            // arrays shows an overlap with the field that follows.
            r->numerator[12] = 1.5f;
            r->denominator[11] = -2.5f;
        }
        if (auto* lut = dynamic_cast<LUT1IN*>(e)) {
            lut->tableSize = 6;
            if (t == TypeLut1 || t == TypeLut1Xy) lut->yValues[19] = 19.5f;
            if (t == TypeLut1Xy) lut->xValues[0] = -4.0f;
        }
        if (auto* delay = dynamic_cast<DELAY*>(e)) delay->capacity = 333;
        if (auto* c = dynamic_cast<VCASTUM*>(e)) {
            c->setOwnParamCount(4);
            // The last entries of the type arrays: 12 inputs, 15 parameters and 8 outputs, one
            // byte each.
            c->inTypes[11] = 2;
            c->parTypes[14] = 2;
            c->outTypes[7] = 2;
            c->parSegments[0] = 1;
            c->outSegments[1] = 1;
            // 29 characters are the longest text that still leaves room for the closing zero in
            // the 30-byte field; 249 does the same for the 250-byte field below.
            setFieldText(c->routineName, std::string(29, 'r'));
            setFieldText(c->sourceFile, std::string(249, 's'));
            c->passing[3] = 1;
        }
        if (auto* v = dynamic_cast<VVAR*>(e)) {
            v->borrowField(imageName("speed_", t), KindGeneral);
            v->kind = KindGeneral;
            v->driven = 1;
            v->reservedA[15] = 9;
        }
        // The comment text fills its field completely, with no closing zero, so reading it must go
        // by the size of the field.
        if (auto* c = dynamic_cast<VCOMMENT*>(e)) c->setText(std::string(CommentTextBytes, 'c'));
        if (auto* g = dynamic_cast<VGROUP*>(e)) {
            g->setPassword("fifteen-chars-!");
            g->passwordSet = 1;
            g->enableCondition = 3;
            g->windowRect = {50, 60, 600, 500};
            Diagram& in = g->inside();
            // The pin blocks are made in the opposite order to their numbers: the one at the top
            // is number 1. A restore that numbered them by position in the list would therefore be
            // noticed.
            auto* pin1 = static_cast<VGROUPIN*>(addBlock(in, TypeGroupIn, 10, 10, 46, 20, 0, 1));
            auto* out0 = static_cast<VGROUPIN*>(addBlock(in, TypeGroupOut, 300, 10, 46, 20, 1, 0));
            auto* pin0 = static_cast<VGROUPIN*>(addBlock(in, TypeGroupIn, 10, 100, 46, 20, 0, 1));
            pin1->pinNumber = 1;
            pin0->pinNumber = 0;
            out0->pinNumber = 0;
            addLine(in, outputAt(pin0, 0), inputAt(out0, 0));
            imageFillDiagram(in, depth + 1);
        }
    }
    for (int mode = 0; mode < 3; ++mode) {
        LineC* line = addLine(d, {100 + 200 * mode, 2000}, {250 + 200 * mode, 2100}, mode);
        line->startJoint = {mode, -mode};
    }
    // Must come after all the elements are in place. It also clears the driven mark set above on
    // assignments, which the offset test has to set again.
    d.diagramChanged(false, 0);
}

} // namespace

TEST(DiagramImage, EmptyImageGoldenBytes) {
    Diagram d;
    d.scaleIntegrals = 1;
    d.originX = 7;
    d.originY = -3;
    // The expected image starts as zeros, so the bytes not set below, such as the element count at
    // 1036, are checked to be zero as well.
    std::vector<uint8_t> want(ImageHeaderBytes, 0);
    const uint8_t sig[] = {0xEA, 0xF3, 0xFF, 0xFD, 0xEA, 0xFC, 0x1F, 0xFD, 0x2A, 0xF3,
                           0x54, 0xA0, 0xEE, 0xFF, 0xFF, 0xF0, 0x74, 0xF3, 0xF3, 0x4D,
                           0xE4, 0x03, 0xFF, 0xB4, 0x63, 0x23, 0xFF, 0xF8};
    std::memcpy(want.data(), sig, sizeof sig);
    want[32] = 1;
    // Numbers are stored with the low byte first: 0xD0 + 7 * 256 = 2000.
    want[1032] = 0xD0; // 2000
    want[1033] = 0x07;
    want[1040] = 7;
    // The origin is signed: -3 is FD FF FF FF, so three of the four bytes set here stay at FF.
    std::memset(want.data() + 1044, 0xFF, 4);
    want[1044] = 0xFD;
    EXPECT_EQ(imageOf(d), want);

    // Restoring it in replace mode empties the window and takes the origin.
    Diagram other;
    // This block is here only to be removed; without it the size of 0 below would prove nothing.
    addBlock(other, TypeRect, 0, 0, 40, 40, 1, 1);
    ASSERT_EQ(RestoreImage(other, want, true, true, SelNormal, nullptr, nullptr), ImageOk);
    EXPECT_EQ(other.size(), 0u);
    EXPECT_EQ(other.originX, 7);
    EXPECT_EQ(other.originY, -3);
    EXPECT_EQ(other.scaleIntegrals, 1u);
}

TEST(DiagramImage, RecordFieldsStandAtTheirOffsets) {
    Diagram d;
    imageFillDiagram(d, 1);
    // The binding pass makes an assignment in edit mode undriven; mark it
    // again so the field's place shows.
    for (auto& e : d.elements)
        if (e->type == TypeAssign) static_cast<VVAR*>(e.get())->driven = 1;
    const std::vector<uint8_t> image = imageOf(d);
    std::vector<size_t> at; // record offset per element
    // Records differ in length, since a sub-block carries its inside with it. Offsets are
    // therefore added up from RecordSize and cannot be computed from the index.
    size_t pos = ImageHeaderBytes, sum = ImageHeaderBytes;
    for (const auto& e : d.elements) {
        at.push_back(pos);
        pos += e->RecordSize();
        sum += e->RecordSize();
    }
    ASSERT_EQ(image.size(), sum);
    // Finds the record of the first element of a type at the top level. A type that is not present
    // gives offset 0, the start of the header.
    auto recOf = [&](int type) {
        for (size_t i = 0; i < d.size(); ++i)
            if (d.at(i)->type == type) return at[i];
        return size_t{0};
    };
    // The root's fields, in one record.
    const size_t r = recOf(TypeLimit);
    EXPECT_EQ(imageU32(image, r + 0), 0u);
    // The seed is the type plus 100 for depth 1. The limiter therefore has seed 107, which
    // explains the numbers below, such as the frame colour 3 * 107 = 321.
    EXPECT_EQ(imageU32(image, r + 4), static_cast<uint32_t>(TypeLimit));
    EXPECT_EQ(imageU32(image, r + 8), 0xA5000000u + 107);
    EXPECT_EQ(imageU32(image, r + 12), BlockTypeTable[TypeLimit].colour);
    EXPECT_EQ(imageU32(image, r + 16), 321u);
    EXPECT_EQ(imageU32(image, r + 56), 1u); // input count
    EXPECT_EQ(imageText(image, r + 256 + 12, 7), std::string("out107"
                                                             "\0",
                                                             7));
    EXPECT_EQ(imageText(image, r + 488, 8), std::string("p107_0\0\0", 8));
    // Parameters are 20 bytes apart with the value at byte 16, so this is parameter 1: 107 + 0.25.
    EXPECT_EQ(RecordIn(image).f32(r + 488 + 20 + 16), 107.25f);
    EXPECT_EQ(imageText(image, r + 796, 10), std::string("L107abcde\0", 10));
    EXPECT_EQ(imageU32(image, r + 812), 1u); // parameter count from the table
    EXPECT_EQ(image[r + 816 + 423], 0x5A);
    // Links and other pointers mean nothing in another process. They are written as zero, which
    // also keeps the images of equal diagrams equal.
    for (size_t off : {size_t{64 + 8}, size_t{256 + 8}, size_t{1240}, size_t{1244}})
        EXPECT_EQ(imageU32(image, r + off), 0u) << off; // process-local slots

    struct Field {
        const char* name;
        int type;
        size_t offset;
        uint32_t want;
    };
    // Each row checks one 32-bit word at an offset in the first record of its type. Neighbouring
    // bytes share a word, low byte first: the signs 1, 0, 1 read as 0x00010001 and the characters
    // "+-" as 0x2D2B. Floats appear as their bit patterns, for example 1.5 as 0x3FC00000, and -1
    // appears as 0xFFFFFFFF.
    const Field fields[] = {
        {"adder minimum", TypeSigma, 1248, 2},
        {"adder maximum", TypeSigma, 1252, 12},
        {"adder reserved", TypeSigma, 1256 + 72, 0xDEADBEEF},
        {"adder signs", TypeSigma, 1332, 0x00010001},
        {"adder sign characters", TypeSigma, 1344, 0x2D2B},
        {"gate minimum", TypeAnd, 1248, 1},
        {"gate lamp state", TypeXor, 1356, 0xFFFFFFFF},
        {"switch minimum", TypeSelect, 1248, 3},
        {"switch maximum", TypeSelect, 1252, 9},
        {"switch selected", TypeSelect, 1340, 0xFFFFFFFF},
        {"comparator lamp", TypeComp, 1256, 0xFFFFFFFF},
        {"zero switch selected", TypeZeroSwitch, 1256, 0xFFFFFFFF},
        {"order", TypeSrat, 1248, 7},
        {"last numerator", TypeZrat, 1252 + 48, 0x3FC00000},
        {"last denominator", TypeSrat, 1304 + 44, 0xC0200000},
        {"table size", TypeLut1XyIn, 1248, 6},
        {"last Y", TypeLut1, 1252 + 76, 0x419C0000},
        {"first X", TypeLut1Xy, 1332, 0xC0800000},
        {"delay capacity", TypeDelay, 1248, 333},
        {"custom parameter count", TypeCastum, 812, 4},
        {"custom input type 11", TypeCastum, 1248 + 8, 0x02030303},
        {"custom passing", TypeCastumC, 1604, 0x01000000},
        {"custom editor link", TypeCastumC, 1588, 0},
        {"variable kind", TypeVar, 1312, KindGeneral},
        {"variable driven", TypeAssign, 1336, 1},
        {"assign outputs", TypeAssign, 60, 0},
        {"variable live field", TypeVar, 1248, 0},
        {"group window left", TypeGroup, 1248, 50},
        {"group password set", TypeGroup, 1268, 1},
        {"group condition", TypeGroup, 1296, 3},
        {"group live state", TypeGroup, 1312, 0xFFFFFFFF},
        {"group inside signature", TypeGroup, 2000, 0xFDFFF3EA},
        {"group gain geometry", TypeGain, 1248, 0},
        {"limiter monitors", TypePi, 1248, 0},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(imageU32(image, recOf(f.type) + f.offset), f.want);
    }
    // The text is followed by zeros up to 16 bytes, so nothing left over from an earlier name may
    // reach the image.
    EXPECT_EQ(imageText(image, recOf(TypeVar) + 1272, 16), std::string("speed_4\0\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(imageText(image, recOf(TypeGroup) + 1276, 16), std::string("fifteen-chars-!\0", 16));
    EXPECT_EQ(imageText(image, recOf(TypeCastum) + 1306, 30), std::string(29, 'r') + '\0');
    EXPECT_EQ(imageText(image, recOf(TypeCastum) + 1336, 250), std::string(249, 's') + '\0');
    EXPECT_TRUE(imageText(image, recOf(TypeComment) + 1368, CommentTextBytes) ==
                std::string(CommentTextBytes, 'c'));
    // The three lines come last: corner mode, points, corner, length.
    const size_t line = at[d.size() - 2];
    EXPECT_EQ(imageU32(image, line + 4), static_cast<uint32_t>(TypeLine));
    EXPECT_EQ(imageU32(image, line + 480), 1u);
    EXPECT_EQ(imageU32(image, line + 1248), 300u);
    EXPECT_EQ(imageU32(image, line + 1256 + 4), 2100u);
    EXPECT_EQ(imageU32(image, line + 1312), 300u); // corner (start x, end y)
    EXPECT_EQ(imageU32(image, line + 1312 + 4), 2100u);
    // The length is the straight distance between the end points, not the way around the corner:
    // 150 across and 100 down give about 180.28.
    EXPECT_DOUBLE_EQ(RecordIn(image).f64(line + 1296), std::sqrt(150.0 * 150 + 100 * 100));
}

TEST(DiagramImage, ANewElementOfEveryClassWritesItsRecord) {
    // The extension bytes each class writes when new; all others stay zero.
    struct Written {
        int type;
        std::vector<std::pair<size_t, uint32_t>> words;
    };
    // A new custom block: float pins and parameters in the 40-bit block, and its source file.
    auto customWords = [](const char* source) {
        // Covers the extension from 1248 up to 12 bytes into the source file name, 100 bytes in
        // all, which is enough for both names used below.
        std::vector<uint8_t> bytes(1336 + 12 - 1248, 0);
        // The first 35 bytes are the types of 12 inputs, 15 parameters and 8 outputs. The next 23
        // are the segments of the 15 parameters and 8 outputs.
        std::fill(bytes.begin(), bytes.begin() + 35, DataFloat);
        std::fill(bytes.begin() + 35, bytes.begin() + 58, 1);
        std::copy(source, source + std::strlen(source), bytes.begin() + (1336 - 1248));
        std::vector<std::pair<size_t, uint32_t>> words;
        // Packs four bytes into a word, low byte first. The top byte is converted to unsigned
        // before the shift so that it cannot run into the sign bit of an int.
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
            words.push_back(
                {1248 + i, static_cast<uint32_t>(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                                                 static_cast<uint32_t>(bytes[i + 3]) << 24)});
        return words;
    };
    // A type without a row here must leave its whole extension at zero. The value 0x2D2D2D is the
    // placeholder name "---" of an unbound variable.
    const Written written[] = {
        {TypeCastum, customWords("kestra.asm")},
        {TypeCastumC, customWords("func1.c")},
        {TypeDelay, {{1248, 4}}},
        {TypeSigma, {{1248, 2}, {1252, 12}, {1344, 0x2D2B}}},
        {TypeMax, {{1248, 2}, {1252, 12}}},
        {TypeMin, {{1248, 2}, {1252, 12}}},
        {TypeSelect, {{1248, 3}, {1252, 9}, {1340, 0xFFFFFFFF}}},
        {TypeAnd, {{1248, 1}, {1252, 12}, {1344, 0x2D2B}, {1356, 0xFFFFFFFF}}},
        {TypeOr, {{1248, 1}, {1252, 12}, {1344, 0x2D2B}, {1356, 0xFFFFFFFF}}},
        {TypeXor, {{1248, 1}, {1252, 12}, {1344, 0x2D2B}, {1356, 0xFFFFFFFF}}},
        {TypeComp, {{1256, 0xFFFFFFFF}}},
        {TypeZeroSwitch, {{1256, 0xFFFFFFFF}}},
        {TypeSrat, {{1248, 4}}},
        {TypeZrat, {{1248, 4}}},
        {TypeLut1, {{1248, 2}}},
        {TypeLut1Xy, {{1248, 2}}},
        {TypeLut1In, {{1248, 2}}},
        {TypeLut1XyIn, {{1248, 2}}},
        {TypeGroupIn, {{1248, 1000}}},
        {TypeGroupOut, {{1248, 1000}}},
        {TypeVar, {{1272, 0x2D2D2D}, {1312, KindAxis}}},
        {TypeAssign, {{1272, 0x2D2D2D}, {1312, KindAxis}}},
        {TypeGroup,
         {{1248, 40}, {1252, 40}, {1256, 500}, {1260, 450}, {1312, 0xFFFFFFFF}, {2000, 0xFDFFF3EA}}},
    };
    Diagram d;
    for (int t = FirstElementType; t <= LastElementType; ++t) {
        SCOPED_TRACE(t);
        std::unique_ptr<VOBJEL> e = createElement(t, &d, 100, 100);
        ASSERT_TRUE(e);
        // The buffer has exactly the element's own record size and starts as zeros, so bytes that
        // a class does not write compare as zero.
        std::vector<uint8_t> rec(e->RecordSize());
        e->SaveToRecord(rec);
        EXPECT_EQ(imageU32(rec, 4), static_cast<uint32_t>(t));
        EXPECT_EQ(imageU32(rec, 12), BlockTypeTable[static_cast<size_t>(t)].colour);
        EXPECT_EQ(imageU32(rec, 812), static_cast<uint32_t>(BlockTypeTable[static_cast<size_t>(t)].parCount));
        EXPECT_EQ(imageU32(rec, 20), 100u);
        EXPECT_EQ(rec.size(), t == TypeComment ? 6000u : t == TypeGroup ? 2000u + ImageHeaderBytes : 2000u);
        // The common part is copied from the record itself and so always compares equal; it is
        // covered just by the single checks above. The comparison at the end is about the
        // extension.
        std::vector<uint8_t> want(rec.begin(), rec.begin() + RecordBaseBytes);
        want.resize(rec.size(), 0);
        if (t == TypeLine) {
            // Points, derived fields and corner of a new 200-pixel line.
            std::copy(rec.begin() + 1248, rec.begin() + 1324, want.begin() + 1248);
            // The line starts at 100, so a length of 200 puts its end at 300.
            EXPECT_EQ(imageU32(rec, 1256), 300u);
            EXPECT_DOUBLE_EQ(RecordIn(rec).f64(1296), 200.0);
        }
        // The image of the empty inside is taken over as it is, but the table still checks its
        // first signature word at 2000.
        if (t == TypeGroup) std::copy(rec.begin() + 2000, rec.end(), want.begin() + 2000);
        for (const Written& w : written) {
            if (w.type != t) continue;
            for (const auto& [off, v] : w.words) {
                EXPECT_EQ(imageU32(rec, off), v) << off;
                RecordOut(want).u32(off, v);
            }
        }
        EXPECT_TRUE(rec == want);
    }
}

TEST(DiagramImage, EveryClassRoundTripsByteForByteThroughAFile) {
    Diagram d;
    d.scaleIntegrals = 1;
    d.originX = 20;
    d.originY = 30;
    // Depth 0 gives two levels of sub-blocks, so the nested images are tested inside each other
    // too.
    imageFillDiagram(d, 0);
    std::vector<uint8_t> image = imageOf(d);
    size_t sum = ImageHeaderBytes;
    for (const auto& e : d.elements)
        sum += e->RecordSize();
    EXPECT_EQ(image.size(), sum);

    plat::ScriptedPrompt prompt;
    const std::string first = imageTempDir() + "/round1.sal", second = imageTempDir() + "/round2.sal";
    ASSERT_EQ(WriteDiagramFile(d, first, true), 0);
    EXPECT_EQ(imageReadFile(first), image);
    Diagram back;
    ASSERT_EQ(ReadDiagramFile(back, first, false), 0);
    ASSERT_EQ(WriteDiagramFile(back, second, true), 0);
    // The second file is compared with the image made before any reading, so a field that is lost
    // or changed on the way in shows up here.
    EXPECT_TRUE(imageReadFile(second) == image);
    EXPECT_TRUE(prompt.boxes().empty());

    // The sub-block's password of 15 characters still compares, two levels down.
    auto findGroup = [](Diagram& in) -> VGROUP* {
        for (auto& e : in.elements)
            if (e->type == TypeGroup) return static_cast<VGROUP*>(e.get());
        return nullptr;
    };
    VGROUP* g1 = findGroup(back);
    ASSERT_NE(g1, nullptr);
    VGROUP* g2 = findGroup(g1->inside());
    ASSERT_NE(g2, nullptr);
    EXPECT_TRUE(g2->passwordMatches("fifteen-chars-!"));
    // One character less must not match. Comparing just the length of the entered text would let
    // this prefix through.
    EXPECT_FALSE(g2->passwordMatches("fifteen-chars-"));
    EXPECT_EQ(g2->password().size(), 15u);
    // A sub-block with a password comes back locked.
    EXPECT_EQ(g1->unlocked, 0);
    // Pin blocks come back numbered in their order and feed through the sub-block.
    int outPins = 0;
    for (auto& e : g1->inside().elements) {
        if (e->type == TypeGroupIn) {
            EXPECT_EQ(static_cast<VGROUPIN*>(e.get())->pinNumber, e->rect.top == 10 ? 1 : 0);
        }
        outPins += e->type == TypeGroupOut ? 1 : 0;
    }
    EXPECT_EQ(outPins, 1);
}

TEST(DiagramImage, OlderSignatureReadsWithTheScaleFlagOff) {
    Diagram src;
    addBlock(src, TypeGain, 100, 100, 40, 40, 2, 1)->setOutputName(0, "g");
    const std::vector<uint8_t> current = imageOf(src);
    // The older layout: its signature, the header words at 32 and records from 48.
    std::vector<uint8_t> old(OldImageSignature.begin(), OldImageSignature.end());
    // Joins the old signature to the last 16 header bytes and the records of the current image.
    // This drops bytes 32 to 1031, which include the scale flag.
    old.insert(old.end(), current.begin() + 1032, current.end());
    Diagram d;
    // Set beforehand, so the 0 below shows that the restore clears the flag and does not merely
    // leave it alone.
    d.scaleIntegrals = 1;
    ASSERT_EQ(RestoreImage(d, old, true, true, SelNormal, nullptr, nullptr), ImageOk);
    EXPECT_EQ(d.scaleIntegrals, 0u);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d.at(0)->outputName(0), "g");
}

TEST(DiagramImage, MergingSelectsAndMovesByTheOriginDifference) {
    Diagram src;
    src.originX = 100;
    addBlock(src, TypeRect, 10, 20, 40, 40, 1, 1)->selectState = SelSelected;
    addBlock(src, TypeRect, 300, 20, 40, 40, 1, 1);
    std::vector<uint8_t> selected;
    // With false, just the selected elements go into the image, and the two numbers are stored as
    // its origin offset for the merge.
    ASSERT_TRUE(BuildImage(src, false, 5, 6, selected));
    EXPECT_EQ(selected.size(), ImageHeaderBytes + RecordBytes);
    EXPECT_EQ(src.minCorner, (DiagPoint{10, 20}));
    Diagram d;
    addBlock(d, TypeRect, 500, 500, 40, 40, 1, 1);
    ASSERT_EQ(RestoreImage(d, selected, false, false, SelSelected, nullptr, nullptr), ImageOk);
    ASSERT_EQ(d.size(), 2u);
    // The shift is the difference of the origins plus the offset given to BuildImage: 10 + 100 + 5
    // = 115 across and 20 + 0 + 6 = 26 down.
    EXPECT_EQ(d.at(1)->rect, (DiagRect{115, 26, 155, 66}));
    EXPECT_EQ(d.at(1)->selectState, SelSelected);
    EXPECT_TRUE(d.hasSelection);
    // A merge moves the new elements to fit the window; the window's own origin stays where it
    // was.
    EXPECT_EQ(d.originX, 0);
}

namespace {

// A file image of `d` with its count and records changed by `edit`.
struct ImageCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int code;
    size_t elementsKept;
};

// Builds an image of equal blocks. The position wraps after 400 blocks, so the largest right edge
// is 10 + 5 * 399 + 40 = 2045, inside the area. The blocks overlap, which the image allows.
std::vector<uint8_t> imageWithRecords(int count, int type) {
    Diagram d;
    for (int i = 0; i < count; ++i)
        addBlock(d, type, 10 + 5 * (i % 400), 10, 40, 40, 1, 1);
    return imageOf(d);
}

// Goes past the limits that apply when a diagram is built, by repeating the last record and
// raising the count at 1036. The last element must have a plain record of RecordBytes.
void imageAppendCopy(std::vector<uint8_t>& image) {
    // The record is copied out first, because inserting a range of a vector into itself is not
    // allowed.
    const std::vector<uint8_t> rec(image.end() - RecordBytes, image.end());
    image.insert(image.end(), rec.begin(), rec.end());
    RecordOut(image).u32(1036, imageU32(image, 1036) + 1);
}

} // namespace

TEST(DiagramImage, FileErrorsShowTheirTextsAndKeepEarlierElements) {
    std::vector<ImageCase> cases;
    std::vector<uint8_t> bad = imageWithRecords(1, TypeRect);
    bad[5] ^= 1;
    cases.push_back({"bad signature", bad, 1, 0});
    std::vector<uint8_t> cut = imageWithRecords(3, TypeRect);
    // 700 bytes are missing from the third record of 2000, so the first two are complete and are
    // kept.
    cut.resize(cut.size() - 700);
    cases.push_back({"cut record", cut, 2, 2});
    std::vector<uint8_t> longer = imageWithRecords(1, TypeRect);
    // The extra byte is noticed after the records have been read, so the one block stays although
    // the read reports an error.
    longer.push_back(0);
    cases.push_back({"bytes after the records", longer, 2, 1});
    for (uint32_t t : {0u, 61u}) {
        std::vector<uint8_t> unknown = imageWithRecords(2, TypeRect);
        // Changes the type of the second record to a value just outside the valid range, on either
        // side; the first block is kept.
        RecordOut(unknown).u32(ImageHeaderBytes + RecordBytes + 4, t);
        cases.push_back({t == 0 ? "type 0" : "type 61", unknown, 3, 1});
    }
    std::vector<uint8_t> full = imageWithRecords(MaxElements, TypeRect);
    imageAppendCopy(full);
    cases.push_back({"421st element", full, 4, 420});
    // The pool of live fields runs out long before the limit on elements. Both cases give code 4,
    // and the line in the pane tells them apart.
    std::vector<uint8_t> boxes = imageWithRecords(LiveFieldPool::Capacity, TypeVar);
    imageAppendCopy(boxes);
    cases.push_back({"81st variable box", boxes, 4, 80});
    // Indexed by the result code, so the order must match the codes. The spelling is part of what
    // is compared.
    const char* const texts[] = {"", " File format error", " File size conflict", " Unknowen object type",
                                 " Fail to create object"};
    const std::string path = imageTempDir() + "/errors.sal";
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        imageWriteFile(path, c.bytes);
        // A new prompt for each case collects the message boxes, so the count of one below belongs
        // to this file alone.
        plat::ScriptedPrompt prompt;
        algotest::PaneLines pane;
        Diagram d;
        d.services.pane = &pane;
        EXPECT_EQ(ReadDiagramFile(d, path, false), c.code);
        EXPECT_EQ(d.size(), c.elementsKept);
        const auto boxList = prompt.boxes();
        ASSERT_EQ(boxList.size(), 1u);
        EXPECT_EQ(boxList[0].text, texts[c.code]);
        EXPECT_EQ(boxList[0].caption, path);
        if (std::string(c.name) == "81st variable box") {
            ASSERT_EQ(pane.lines.size(), 1u);
            EXPECT_EQ(pane.lines[0].text, "Fail to alocate more variable object, limit is 80");
            EXPECT_EQ(pane.lines[0].colour, 0x0000FFu);
            EXPECT_EQ(pane.shown, 1);
        }
    }
}

TEST(DiagramImage, FileSizeLimitsAndMissingFiles) {
    const std::string dir = imageTempDir();
    plat::ScriptedPrompt prompt;
    Diagram d;
    struct Case {
        const char* name;
        size_t size;
        int code;
        const char* text;
    };
    // The upper limit itself is refused. One byte less is read, and then fails on its zero
    // signature, which shows that the size check let it pass.
    const Case cases[] = {{"empty", 0, FileSizeOutOfRange, "File size 0 out of range"},
                          {"too large", 2000000, FileSizeOutOfRange, "File size 2000000 out of range"},
                          {"largest read", 1999999, ImageBadFormat, " File format error"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompt.clear();
        const std::string path = dir + "/size.sal";
        imageWriteFile(path, std::vector<uint8_t>(c.size, 0));
        EXPECT_EQ(ReadDiagramFile(d, path, false), c.code);
        ASSERT_EQ(prompt.boxes().size(), 1u);
        EXPECT_EQ(prompt.boxes()[0].text, c.text);
        EXPECT_EQ(prompt.boxes()[0].caption, path);
    }
    std::filesystem::remove(dir + "/size.sal");
    prompt.clear();
    const std::string missing = dir + "/missing.sal";
    // With false a missing file is reported just by the result; with true, as below, a box appears
    // as well.
    EXPECT_EQ(ReadDiagramFile(d, missing, false), FileCantOpen);
    EXPECT_TRUE(prompt.boxes().empty());
    EXPECT_EQ(ReadDiagramFile(d, missing, true), FileCantOpen);
    ASSERT_EQ(prompt.boxes().size(), 1u);
    EXPECT_EQ(prompt.boxes()[0].caption, "Cant open file: '" + missing + "'");
    EXPECT_EQ(prompt.boxes()[0].text, "No such file or directory");
}

TEST(DiagramImage, OutOfRangeFieldsGiveACleanFormatError) {
    Diagram src;
    addBlock(src, TypeRect, 10, 10, 40, 40, 1, 1);
    auto* rat = static_cast<VSRAT*>(addBlock(src, TypeSrat, 100, 10, 40, 40, 1, 1));
    rat->order = 3;
    auto* lut = static_cast<LUT1IN*>(addBlock(src, TypeLut1, 200, 10, 40, 40, 1, 1));
    lut->tableSize = 4;
    auto* g = static_cast<VGROUP*>(addBlock(src, TypeGroup, 300, 10, 80, 70, 0, 0));
    addBlock(g->inside(), TypeRect, 10, 10, 40, 40, 1, 1);
    const std::vector<uint8_t> good = imageOf(src);
    // The group comes last, so its nested image starts at r3 + 2000 and the other records keep
    // fixed offsets of RecordBytes each.
    const size_t r0 = ImageHeaderBytes, r1 = r0 + RecordBytes, r2 = r1 + RecordBytes, r3 = r2 + RecordBytes;
    struct Case {
        const char* name;
        size_t offset;
        uint32_t value;
        int code;
    };
    // Each case changes one 32-bit word of a good image. Code 1 is a format error and code 2 a
    // size conflict. Nested images follow the same rules: a count of 2 with one record present is
    // a conflict, and 13 inputs are one more than the 12 a block can have.
    const Case cases[] = {
        {"input count 50", r0 + 56, 50, 1},
        {"output count 9", r0 + 60, 9, 1},
        {"negative input count", r0 + 56, 0xFFFFFFFF, 1},
        {"orientation 9", r0 + 36, 9, 1},
        {"order 100", r1 + 1248, 100, 1},
        {"order 0", r1 + 1248, 0, 1},
        // A table longer than the kept 20 values lives in the controller: it restores.
        {"table size 21", r2 + 1248, 21, 0},
        {"huge coordinate", r0 + 20, 0x7FFFFFF0, 1},
        {"huge pin position", r0 + 64, 0x80000000, 1},
        {"origin far out", 1040, 0x40000000, 1},
        {"nested count too large", r3 + 2000 + 1036, 2, 2},
        {"nested bad signature", r3 + 2000, 0, 1},
        {"nested input count", r3 + 2000 + ImageHeaderBytes + 56, 13, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        RecordOut(bytes).u32(c.offset, c.value);
        Diagram d;
        EXPECT_EQ(RestoreImage(d, bytes, true, true, SelNormal, nullptr, nullptr), c.code);
    }
    // A nested image cut short, with nothing after it.
    std::vector<uint8_t> cut = good;
    // Ends 100 bytes into the record inside the group. The three blocks before it are kept, but
    // the group itself is not added half read.
    cut.resize(r3 + 2000 + ImageHeaderBytes + 100);
    Diagram d;
    EXPECT_EQ(RestoreImage(d, cut, true, true, SelNormal, nullptr, nullptr), ImageSizeConflict);
    EXPECT_EQ(d.size(), 3u);
}

TEST(DiagramImage, UnterminatedTextsStayInsideTheirFields) {
    Diagram src;
    addBlock(src, TypeRect, 10, 10, 40, 40, 1, 1);
    addBlock(src, TypeVar, 100, 10, 135, 40, 1, 1);
    addBlock(src, TypeCastum, 300, 10, 60, 60, 1, 1);
    addBlock(src, TypeGroup, 400, 10, 80, 70, 0, 0);
    addBlock(src, TypeComment, 500, 10, 80, 35, 0, 0);
    std::vector<uint8_t> bytes = imageOf(src);
    const size_t r0 = ImageHeaderBytes, r1 = r0 + RecordBytes, r2 = r1 + RecordBytes, r3 = r2 + RecordBytes;
    // The group's record carries the header of its empty inside, so the comment starts
    // ImageHeaderBytes later than a plain record would put it.
    const size_t r4 = r3 + RecordBytes + ImageHeaderBytes;
    std::memset(bytes.data() + r0 + 256 + 12, 'n', 16); // output name
    std::memset(bytes.data() + r0 + 488, 'p', 16);      // parameter name
    std::memset(bytes.data() + r0 + 796, 'l', 10);      // label
    std::memset(bytes.data() + r1 + 1272, 'v', 40);     // variable name
    std::memset(bytes.data() + r2 + 1306, 'r', 30);     // routine
    std::memset(bytes.data() + r2 + 1336, 's', 250);    // source file
    std::memset(bytes.data() + r3 + 1276, 'w', 16);     // password and the byte after it
    std::memset(bytes.data() + r4 + 1368, 'c', CommentTextBytes);
    FakeControllerIo io;
    io.prefix = "AX_";
    Diagram d;
    d.services.io = &io;
    ASSERT_EQ(RestoreImage(d, bytes, true, true, SelNormal, nullptr, nullptr), ImageOk);
    ASSERT_EQ(d.size(), 5u);
    // All 16 bytes of the field are returned, one more than setOutputName would store, because
    // reading stops at the end of the field even without a zero.
    EXPECT_EQ(d.at(0)->GetOutputName(0), "AX_" + std::string(16, 'n'));
    EXPECT_EQ(d.at(0)->paramName(0), std::string(16, 'p'));
    EXPECT_EQ(d.at(0)->labelText(), std::string(10, 'l'));
    // Variable names and passwords are cut to 15 characters, although 40 and 16 bytes were filled.
    EXPECT_EQ(static_cast<VVAR*>(d.at(1))->boundName(), std::string(15, 'v'));
    EXPECT_EQ(fieldText(static_cast<VCASTUM*>(d.at(2))->routineName).size(), 30u);
    EXPECT_EQ(fieldText(static_cast<VCASTUM*>(d.at(2))->sourceFile).size(), 250u);
    EXPECT_EQ(static_cast<VGROUP*>(d.at(3))->password(), std::string(15, 'w'));
    EXPECT_EQ(static_cast<VCOMMENT*>(d.at(4))->text().size(), static_cast<size_t>(CommentTextBytes));
}

TEST(DiagramImage, AFailedWriteLeavesTheOldFileAsItWas) {
    const std::string dir = imageTempDir() + "/write";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/keep.sal";
    Diagram small;
    addBlock(small, TypeRect, 10, 10, 40, 40, 1, 1);
    plat::ScriptedPrompt prompt;
    imageWriteFile(path, imageOf(small));
    const std::vector<uint8_t> before = imageReadFile(path);
    Diagram big;
    for (int i = 0; i < 10; ++i)
        addBlock(big, TypeRect, 10 + 50 * i, 10, 40, 40, 1, 1);
    big.modified = true;
    // A file-size limit below the new image makes its write fail part way.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process when a write passes the limit. Ignoring it makes the
    // write return an error instead.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit low = old;
    // Lowers just the soft limit. The hard limit stays, so the old value can be set again without
    // special rights.
    low.rlim_cur = 8192;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    const int rc = WriteDiagramFile(big, path, true);
    // The limit holds for the whole process, so it is lifted before the checks, which may write
    // output of their own.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(rc, FileWriteFailed);
    EXPECT_EQ(imageReadFile(path), before);
    // The diagram still counts as unsaved, so the user's changes are not taken for stored.
    EXPECT_TRUE(big.modified);
    ASSERT_EQ(prompt.boxes().size(), 1u);
    EXPECT_EQ(prompt.boxes()[0].caption, "Fail to write " + path);
    // One entry means that the failed write left no partial file beside the old one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()),
              1);
    // A directory that does not exist: the file cannot be made.
    prompt.clear();
    EXPECT_EQ(WriteDiagramFile(small, dir + "/no/such.sal", true), FileCantOpen);
    ASSERT_EQ(prompt.boxes().size(), 1u);
    EXPECT_EQ(prompt.boxes()[0].caption, "Cant open file: '" + dir + "/no/such.sal' for writing");
}

namespace {

// Writes down each call from the diagram code as text or a count, so the tests can compare both
// how often and in which order the editor was told.
struct ImageHooks : DiagramHooks {
    void diagramChanged(Diagram& /*d*/, bool undoStep, int redrawMode) override {
        changes.push_back(std::to_string(undoStep ? 1 : 0) + "/" + std::to_string(redrawMode));
    }
    void scaleFlagChanged(Diagram& /*d*/) override { ++scaleChecks; }
    void opened(Diagram& d, std::span<const uint8_t> image) override {
        // The span is just a view of the caller's bytes, so they are copied to be compared after
        // the call has returned.
        openedImages.emplace_back(&d, std::vector<uint8_t>(image.begin(), image.end()));
    }
    void saved(Diagram& /*d*/) override { ++saves; }
    std::vector<std::string> changes;
    std::vector<std::pair<Diagram*, std::vector<uint8_t>>> openedImages;
    int scaleChecks = 0;
    int saves = 0;
};

} // namespace

TEST(DiagramImage, TheEditorHearsOfOpensSavesAndChanges) {
    ImageHooks hooks;
    Diagram src;
    // Set before the sub-block is made, because its inside must report to the same hooks from the
    // start.
    src.services.hooks = &hooks;
    std::unique_ptr<VOBJEL> made = createElement(TypeGroup, &src, 10, 10);
    ASSERT_TRUE(made);
    auto* group = static_cast<VGROUP*>(made.get());
    ASSERT_EQ(hooks.openedImages.size(), 1u); // a new sub-block's empty inside
    EXPECT_EQ(hooks.openedImages[0].first, &group->inside());
    // An empty inside is a bare header without records. It is reported already when the element is
    // created, before it is appended.
    EXPECT_EQ(hooks.openedImages[0].second.size(), ImageHeaderBytes);
    addBlock(group->inside(), TypeRect, 10, 10, 40, 40, 1, 1);
    src.append(made);
    addBlock(src, TypeGain, 200, 10, 40, 40, 2, 1);
    src.modified = true;
    plat::ScriptedPrompt prompt;
    const std::string path = imageTempDir() + "/hooks.sal";
    ASSERT_EQ(WriteDiagramFile(src, path, true), 0);
    EXPECT_EQ(hooks.saves, 2); // the diagram and the sub-block's inside
    EXPECT_FALSE(src.modified);

    ImageHooks readHooks;
    Diagram d;
    d.services.hooks = &readHooks;
    // Marked as changed beforehand, so the check after the read proves that opening a file clears
    // the mark.
    d.modified = true;
    ASSERT_EQ(ReadDiagramFile(d, path, false), 0);
    EXPECT_FALSE(d.modified);
    // Once for the inside of the sub-block and once for the diagram itself.
    EXPECT_EQ(readHooks.scaleChecks, 2);
    // The inside's snapshot, then the whole file's.
    ASSERT_EQ(readHooks.openedImages.size(), 2u);
    EXPECT_EQ(readHooks.openedImages[1].first, &d);
    EXPECT_EQ(readHooks.openedImages[1].second, imageReadFile(path));
    EXPECT_EQ(readHooks.openedImages[0].second.size(), ImageHeaderBytes + RecordBytes);
    // Each entry is the undo flag and the redraw mode. Opening a file makes no undo step, either
    // for the inside or for the diagram.
    EXPECT_EQ(readHooks.changes, (std::vector<std::string>{"0/2", "0/2"}));
    readHooks.changes.clear();
    ASSERT_EQ(ReadDiagramFile(d, path, true), 0);
    // Reading with true adds to the diagram, so a third call follows the other two and records an
    // undo step. The two blocks of the file join the two already there.
    EXPECT_EQ(readHooks.changes, (std::vector<std::string>{"0/2", "0/2", "1/1"}));
    EXPECT_EQ(d.size(), 4u);
}
