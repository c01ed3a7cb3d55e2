// The tuning windows' settings files after their placement, read as bytes
// from outside: random bytes give texts a field could hold and ranges the
// analyser takes as they are, or nothing, and name what they could not use.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "settings_garbage.h"
#include "tuning/core/bode_plot.h"
#include "tuning/core/tuning_settings.h"

namespace {

// An absent text passes, since the decoder may refuse a field. A present one must be shorter than
// its record, which leaves room for the terminator, and hold printable ASCII alone.
void expectFieldText(const std::optional<std::string>& t, size_t record) {
    if (!t) return;
    EXPECT_LT(t->size(), record);
    for (const char c : *t)
        EXPECT_TRUE(c >= 0x20 && c <= 0x7e);
}

// The text goes to the front of a zeroed record, so the bytes behind it terminate it. It must not
// be longer than the record, or memcpy would run past the vector.
std::vector<uint8_t> tuningText(const std::string& t, size_t record) {
    std::vector<uint8_t> b(record, 0);
    std::memcpy(b.data(), t.data(), t.size());
    return b;
}

// Lays the three doubles out in the host's byte order: minimum at byte 0, maximum at 8, step at
// 16.
std::vector<uint8_t> rangeBytes(double min, double max, double step) {
    std::vector<uint8_t> b(FreqRangeRecordBytes);
    std::memcpy(b.data(), &min, 8);
    std::memcpy(b.data() + 8, &max, 8);
    std::memcpy(b.data() + 16, &step, 8);
    return b;
}

} // namespace

TEST(TuningSettings, RandomBytesOfEachFormatsSizeGiveUsableTextsAndRanges) {
    // The trace names the seed, so a failure can be repeated with that seed alone.
    for (unsigned seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        const DcblTexts d = decodeDcblTexts(test::seededBytes(DcblTextCount * DcblTextBytes, seed));
        EXPECT_EQ(d.count, DcblTextCount);
        for (const auto& t : d.texts)
            expectFieldText(t, DcblTextBytes);
        // With random bytes, at least one text is expected to be refused for each of these seeds.
        EXPECT_NE(d.invalidFields, "");

        // One buffer serves both decoders: the range record lies in front, the 24 text records
        // behind it.
        const auto analyser = test::seededBytes(FreqRangeRecordBytes + 24 * FieldTextRecordBytes, seed);
        const FreqRangeRecord r = decodeFreqRangeRecord(std::span(analyser).first<FreqRangeRecordBytes>());
        // A refused range is a fair result here. An accepted one must already satisfy the
        // correction rules, so correcting it changes nothing.
        if (r.valid) {
            const FreqRangeFix fix = correctFreqRange(r.min, r.max, r.step);
            EXPECT_FALSE(fix.minFixed || fix.maxFixed || fix.stepFixed);
        }
        const FieldTexts f = decodeFieldTexts(std::span(analyser).subspan(FreqRangeRecordBytes), 24);
        EXPECT_EQ(f.texts.size(), 24u);
        for (const auto& t : f.texts)
            expectFieldText(t, FieldTextRecordBytes);
        // The name is expected once, however many of the 24 records were refused.
        EXPECT_EQ(f.invalidFields, "field text");
    }
}

TEST(TuningSettings, OneBadFieldIsLeftOutAndNamed) {
    // dcblwin.sav: the BW text without its terminator.
    std::vector<uint8_t> dcbl;
    for (const char* t : {"2", "1", "2"}) {
        const auto r = tuningText(t, DcblTextBytes);
        dcbl.insert(dcbl.end(), r.begin(), r.end());
    }
    // The fill covers the whole record, so no zero byte ends the text. The three records before it
    // must still decode.
    dcbl.insert(dcbl.end(), DcblTextBytes, '5');
    const DcblTexts d = decodeDcblTexts(dcbl);
    EXPECT_EQ(d.count, 4);
    EXPECT_EQ(d.texts[0], "2");
    EXPECT_EQ(d.texts[3], std::nullopt);
    EXPECT_EQ(d.invalidFields, "BW field");

    // kestonmapwin.sav: ranges the window would correct are not taken.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first row shows that a good range passes; each later row spoils it in one way.
    const struct {
        const char* what;
        double min, max, step;
        bool valid;
    } ranges[] = {
        {"as written", 1.0, 1000.0, 0.05, true},
        {"minimum not a number", nan, 1000.0, 0.05, false},
        {"maximum below minimum", 10, 1, 0.05, false},
        {"step below a thousandth", 1, 10, 0, false},
        {"infinite step", 1, 10, std::numeric_limits<double>::infinity(), false},
    };
    for (const auto& c : ranges) {
        SCOPED_TRACE(c.what);
        const auto b = rangeBytes(c.min, c.max, c.step);
        EXPECT_EQ(decodeFreqRangeRecord(std::span(b).first<FreqRangeRecordBytes>()).valid, c.valid);
    }

    // Field texts: a control character leaves that field as it is.
    auto texts = tuningText("0.5", FieldTextRecordBytes);
    auto bad = tuningText("a\tb", FieldTextRecordBytes);
    texts.insert(texts.end(), bad.begin(), bad.end());
    texts.resize(texts.size() + 60, 0); // half a record: not read
    // Five texts are asked for, but the bytes hold two whole records, so two come back.
    const FieldTexts f = decodeFieldTexts(texts, 5);
    // A fatal check, because the lines below index the vector.
    ASSERT_EQ(f.texts.size(), 2u);
    EXPECT_EQ(f.texts[0], "0.5");
    EXPECT_EQ(f.texts[1], std::nullopt);
    EXPECT_EQ(f.invalidFields, "field text");
}
