#pragma once
// Writing a finished recording for the plot viewer: one raw sample file per
// variable ("ksrec%02ld_%ld.dat"), the record index "gtvo.rec" (rec_index.h
// reads it), and the text table of command-driven recordings.
//
// Every file is named by an explicit directory; nothing here changes the
// process's current directory.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "scope/core/rec_index.h"
#include "scope/core/record_layout.h"

constexpr const char* RecDataFilePrefix = "ksrec";
constexpr size_t RecFileNameSlot = 40;

// Plot i takes entry i mod 16.
extern const std::array<uint32_t, 16> RecPlotColours;

// "ksrec03_1.dat" for variable 1 of slave 3.
std::string recDataFileName(int slave, int variable);

// What the index lists of one plot.
struct RecIndexEntry {
    std::string plotName;
    int wordsPerSample = 1;
    int isFloat = 0;
    std::string fileName;
};

// Writes "gtvo.rec" into `dir`: 0, 3 (cannot be created) or 4 (a write failed).
int writeRecIndex(const std::string& dir, int samples, double period,
                  const std::vector<RecIndexEntry>& plots);

// Where the samples of a finished recording lie in its buffer.
struct RecFinished {
    const RecSampleBuffer* buffer = nullptr;
    int64_t requested = 0; // requested samples (the circular span)
    int64_t samplesToWrite = 0;
    int64_t drop = 0; // leading samples to drop (group recordings)
};

// The bytes of variable `v`'s sample file: samples in time order, little
// endian, 2, 4 or 8 bytes each (four-word variables as doubles: then
// `isFloat` becomes 1). Empty when there is nothing to write or the memory
// cannot be had (`noMemory` then set).
std::vector<uint8_t> buildSampleFile(const RecFinished& rec, const RecVar& v, int& isFloat, bool& noMemory);

// Writes the sample file of `v` into `dir` under `fileName`: 0, 3 (cannot be
// created) or 4 (a failed or short write).
int writeSampleFile(const std::string& dir, const std::string& fileName, const std::vector<uint8_t>& bytes);

// One value column of the text table.
struct RecTextColumn {
    const RecVar* var = nullptr;
    const RecSampleBuffer* buffer = nullptr;
    int64_t drop = 0;
};
// The text table: fixed 30-character columns, "Time(sec)" and the names, then
// one line per sample. Written to `path` (appended when `append`); false when
// the file cannot be opened or written.
std::string formatRecText(const std::vector<std::string>& names, const std::vector<RecTextColumn>& columns,
                          int64_t samples, double period);
bool writeRecText(const std::string& path, const std::string& text, bool append);
