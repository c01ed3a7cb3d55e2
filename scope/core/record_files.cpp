/*
 * Turns the samples of a finished recording into bytes and text and writes them out.
 * buildSampleFile picks one variable's words out of each sample in the buffer, in time order and
 * after the group's leading drop; writeSampleFile stores the result, and writeRecIndex lists such
 * files with their sample width and float flag. The text table takes a separate path:
 * formatRecText builds it in memory and writeRecText saves it. The buffer is read without a lock
 * here, so it must not be filled meanwhile.
 */
#include "scope/core/record_files.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/sys/raw_file.h"

const std::array<uint32_t, 16> RecPlotColours = {
    0x02000064, 0x02006400, 0x02640000, 0x02640064, 0x02006464, 0x02646400, 0x02640032, 0x02461E3C,
    0x02B400B4, 0x020000C8, 0x0200B400, 0x02B40000, 0x02FA0000, 0x02009614, 0x020000FA, 0x02B43200,
};

namespace {

// Low byte first whatever the host's byte order. The vector must already reach past at + 1, since
// nothing here grows it.
void recFilesPut16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void recFilesPut32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

void recFilesPut64(std::vector<uint8_t>& out, size_t at, uint64_t v) {
    recFilesPut32(out, at, static_cast<uint32_t>(v));
    recFilesPut32(out, at + 4, static_cast<uint32_t>(v >> 32));
}

// Words arrive high one first: {0x0001, 0x0002} gives 0x00010002. The cast precedes the shift so
// that a word of 0x8000 or more is not shifted into the sign of an int.
uint32_t recFilesPair(const uint16_t* w) {
    return static_cast<uint32_t>(w[0]) << 16 | w[1];
}

// The buffer sample that holds the file's sample i: after a wrap the oldest
// sample is the one at the write position.
int64_t recFilesSourceSample(const RecFinished& rec, int64_t i) {
    const RecSampleBuffer& b = *rec.buffer;
    if (!b.wrapped() || rec.requested <= 0) return i;
    // The write position counts words. With 3 words per sample, position 6 and 5 requested
    // samples, first is 2 and the file's samples 0 to 4 come from buffer samples 2, 3, 4, 0, 1.
    const int64_t first = static_cast<int64_t>(b.writePosition()) / b.wordsPerSample();
    return (first + i) % rec.requested;
}

std::string recFilesCell(const std::string& text) {
    std::string cell = text;
    // Text of 30 characters or more is neither cut nor followed by a space, so it pushes the later
    // columns of its line to the right.
    if (cell.size() < 30) cell.append(30 - cell.size(), ' ');
    return cell;
}

std::string recFilesValueText(const RecVar& v, const uint16_t* w) {
    char text[64];
    if (v.words <= 1) {
        const int16_t value =
            v.stateBit && v.bit < 16 ? static_cast<int16_t>((w[0] >> v.bit) & 1) : static_cast<int16_t>(w[0]);
        std::snprintf(text, sizeof text, "%hd", value);
    } else if (v.words == 2) {
        if (v.isFloat)
            std::snprintf(text, sizeof text, "%1.8f", recSampleValue(v, w));
        else
            std::snprintf(text, sizeof text, "%ld", static_cast<long>(static_cast<int32_t>(recFilesPair(w))));
    } else {
        // The second pair is the high half: words 3, 4, 1, 2 make 0x0001000200030004. Integers are
        // printed from these bits because recSampleValue returns a double, which rounds beyond
        // 2^53.
        const uint64_t bits = static_cast<uint64_t>(recFilesPair(w + 2)) << 32 | recFilesPair(w);
        if ((v.address & (1u << 29)) != 0)
            std::snprintf(text, sizeof text, "%1.10f", recSampleValue(v, w));
        else
            std::snprintf(text, sizeof text, "%" PRId64, static_cast<int64_t>(bits));
    }
    return text;
}

} // namespace

std::string recDataFileName(int slave, int variable) {
    char name[48];
    std::snprintf(name, sizeof name, "%s%02ld_%ld.dat", RecDataFilePrefix, static_cast<long>(slave),
                  static_cast<long>(variable));
    return name;
}

int writeRecIndex(const std::string& dir, int samples, double period,
                  const std::vector<RecIndexEntry>& plots) {
    plat::RawFile f = plat::RawFile::createWrite(pathInDir(dir, RecIndexName));
    if (!f.valid()) return 3;
    RecHeader h;
    h.count = static_cast<int32_t>(plots.size());
    h.samplesPerPlot = samples;
    h.period = period;
    uint8_t header[RecHeaderBytes];
    encodeRecHeader(h, header);
    if (!f.write(header, sizeof header)) return 4;
    for (size_t i = 0; i < plots.size(); ++i) {
        RecPlot p;
        p.dataFile = plots[i].fileName;
        p.plotName = plots[i].plotName;
        p.scale = 1.0;
        // The index counts bytes, a variable 16-bit words: a four-word variable gives 8.
        p.bytesPerSample = plots[i].wordsPerSample * 2;
        p.isFloat = plots[i].isFloat;
        p.colour = RecPlotColours[i % RecPlotColours.size()];
        uint8_t record[RecPlotBytes];
        encodeRecPlot(p, record);
        if (!f.write(record, sizeof record)) return 4;
    }
    return f.close() ? 0 : 4;
}

std::vector<uint8_t> buildSampleFile(const RecFinished& rec, const RecVar& v, int& isFloat, bool& noMemory) {
    // Both outputs are set before the first return, so the caller finds them defined even when the
    // result is empty.
    noMemory = false;
    isFloat = v.isFloat ? 1 : 0;
    std::vector<uint8_t> out;
    if (rec.buffer == nullptr || rec.samplesToWrite <= 0) return out;
    const size_t bytesPer = static_cast<size_t>(v.words) * 2;
    try {
        // The whole file is sized up front. Running out of memory and having nothing to write both
        // return an empty vector; noMemory tells them apart.
        out.assign(static_cast<size_t>(rec.samplesToWrite) * bytesPer, 0);
    } catch (const std::bad_alloc&) {
        noMemory = true;
        return {};
    }
    const RecSampleBuffer& b = *rec.buffer;
    // A two-word variable at or above page 0 keeps only its low word unless
    // the slave addresses its FIFO that way.
    const bool lowWordOnly =
        v.words == 2 && !v.stateBit && (v.address & 0xFFFFFFu) >= v.page0 && v.fifoAddressing != 1;
    // Leading samples to drop: the samples from d on move to the front; the
    // last d slots keep what the file would have held there.
    const int64_t d = rec.drop > 0 && rec.drop < rec.samplesToWrite ? rec.drop : 0;
    for (int64_t i = 0; i < rec.samplesToWrite; ++i) {
        // With 10 samples to write and d = 3, slots 0 to 6 take samples 3 to 9, and slots 7 to 9
        // take samples 7 to 9 again. The file's length therefore stays samplesToWrite.
        const int64_t from = i + d < rec.samplesToWrite ? i + d : i;
        // The drop counts in time order, so it is applied before the wrap is undone.
        const int64_t s = recFilesSourceSample(rec, from);
        uint16_t w[4] = {};
        for (int k = 0; k < v.words && k < 4; ++k)
            w[k] = b.word(s, v.offset + k);
        const size_t at = static_cast<size_t>(i) * bytesPer;
        if (v.words <= 1) {
            recFilesPut16(out, at,
                          v.stateBit && v.bit < 16 ? static_cast<uint16_t>((w[0] >> v.bit) & 1) : w[0]);
        } else if (v.words == 2) {
            // w[1] is the low word. The slot stays 4 bytes wide with its upper half zero, which
            // keeps the width the index gives for two words.
            recFilesPut32(out, at, lowWordOnly ? w[1] : recFilesPair(w));
        } else {
            const uint64_t bits = static_cast<uint64_t>(recFilesPair(w + 2)) << 32 | recFilesPair(w);
            if ((v.address & (1u << 29)) != 0) {
                recFilesPut64(out, at, bits);
            } else {
                // A 64-bit integer is stored as a double of the same value, rounded beyond 2^53.
                const double value = static_cast<double>(static_cast<int64_t>(bits));
                uint64_t dbits = 0;
                std::memcpy(&dbits, &value, sizeof dbits);
                recFilesPut64(out, at, dbits);
            }
            // Both branches above wrote a double, so the flag is raised even for an integer
            // variable.
            isFloat = 1;
        }
    }
    return out;
}

int writeSampleFile(const std::string& dir, const std::string& fileName, const std::vector<uint8_t>& bytes) {
    plat::RawFile f = plat::RawFile::createWrite(pathInDir(dir, fileName));
    if (!f.valid()) return 3;
    // An empty vector may have a null data pointer, so the write is skipped; the file still
    // exists, with no bytes.
    if (!bytes.empty() && !f.write(bytes.data(), bytes.size())) return 4;
    return f.close() ? 0 : 4;
}

std::string formatRecText(const std::vector<std::string>& names, const std::vector<RecTextColumn>& columns,
                          int64_t samples, double period) {
    std::string text = recFilesCell("Time(sec)");
    for (const std::string& n : names)
        text += recFilesCell(n);
    text += "\n";
    char time[64];
    for (int64_t i = 0; i < samples; ++i) {
        // Time comes from the sample index instead of a running sum, so rounding errors do not add
        // up: with a period of 0.00025, sample 4 prints 0.001000.
        std::snprintf(time, sizeof time, "%0.6f", static_cast<double>(i) * period);
        text += recFilesCell(time);
        for (const RecTextColumn& c : columns) {
            // Samples are read at drop + i with no unwrapping, so lines are in time order just for
            // a buffer that has not wrapped. A position outside the buffer prints as 0.
            uint16_t w[4] = {};
            for (int k = 0; k < c.var->words && k < 4; ++k)
                w[k] = c.buffer->word(c.drop + i, c.var->offset + k);
            text += recFilesCell(recFilesValueText(*c.var, w));
        }
        text += "\n";
    }
    return text;
}

bool writeRecText(const std::string& path, const std::string& text, bool append) {
    if (!append) return plat::writeFileAtomic(path, text);
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed even after a short write; its own failure
    // counts too, as buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}
