// The main window's settings files: "kesstra.sav" (layout, bars, units, mode,
// last axis per slave, tool-chain and encoder settings), "kesnamebox.sav" (the
// texts of every entry field) and "kesgenvarmain.sav" (the generic variable
// widgets). The records and their read rules live in mainwin/main_state_files;
// this file moves their fields to and from the window.
#include <algorithm>
#include <cstring>

#include "algo/algo_services.h"
#include "kestra/main_window.h"
#include "mainwin/main_state_files.h"
#include "mainwin/ui/widget_axis.h"
#include "toolkit/settings.h"
#include "tuning/tuning_services.h"
#include "tuning/ui/dcbl_win.h"
#include "tuning/ui/enc_win.h"

namespace {

// Moves the window's settings between its members and three files. Loading and saving of the main
// state both go through a MainStateRecord: the load fills it from the current members, lets
// readMainState change it and copies it back, while the save fills it and hands it to
// writeMainState. The generic variable file has no widget ids visible here, so save and load both
// take their widget list from genVarWidgets and pair entries with widgets by position. Field texts
// are read before the variable entries are applied.
constexpr const char* NameBoxFileName = "kesnamebox.sav";

// The casts keep the bit pattern, so a range word of 0xFFFFFFFF goes into the record as -1 and
// wordsToRanges turns it back into 0xFFFFFFFF.
void rangesToWords(const EncoderScopeRanges& s, std::array<int32_t, EncoderChannelWords>& out) {
    for (size_t w = 0; w < out.size(); ++w)
        out[w] = static_cast<int32_t>(s.range[w]);
}

void wordsToRanges(const std::array<int32_t, EncoderChannelWords>& words, EncoderScopeRanges& s) {
    for (size_t w = 0; w < words.size(); ++w)
        s.range[w] = static_cast<uint32_t>(words[w]);
}

} // namespace

// The read rules need the unit rows, the screens and the frame's border.
void mywindow::screenLimits(MainStateLimits& limits) {
    // At least one row is reported, even when unitRowCount() gives 0.
    limits.unitRows = std::max(1, unitRowCount());
    limits.borderWidth = borderWidth;
    limits.borderHeight = borderHeight;
    const std::vector<plat::Rect> screens = plat::screenRects();
    // The first screen supplies the single width and height; with no screens, limits keeps the
    // values it came with.
    if (!screens.empty()) {
        limits.screenWidth = screens.front().width();
        limits.screenHeight = screens.front().height();
    }
    // Cleared first, so a limits object used twice doesn't collect the screens twice.
    limits.screens.clear();
    for (const plat::Rect& s : screens)
        limits.screens.push_back({s.left, s.top, s.width(), s.height()});
}

// Seeds the record with the window's present values before reading, so a value that readMainState
// leaves alone comes back unchanged.
void mywindow::loadMainState() {
    // Must stay ahead of the copy of encoderScopeRanges into the record, so that the copy is taken
    // after the encoder window has stored both channels.
    if (encWindow != nullptr) {
        encWindow->storeChannelModes(0);
        encWindow->storeChannelModes(1);
    }
    MainStateRecord r;
    r.modeFlags = modeFlags;
    r.unitScaleIndex = unitScaleIndex;
    r.unitScale = unitScale;
    r.unitIndex = unitIndex;
    r.variableTable = varTableNumber;
    r.rect = {defaultRect.left, defaultRect.top, defaultRect.width(), defaultRect.height()};
    r.panelHeight = panelHeight;
    r.editorColumnWidth = editorColumnWidth;
    rangesToWords(encoderScopeRanges, r.encoderChannels); // kept when the file lacks them
    r.encoderOption = encoderScopeRanges.option;
    MainStateLimits limits;
    screenLimits(limits);
    readMainState(limits, r);

    // Only the two low bits are kept, as in the save: 6 becomes 2.
    modeFlags = r.modeFlags & 3u;
    unitScaleIndex = r.unitScaleIndex;
    unitScale = r.unitScale;
    unitIndex = r.unitIndex;
    // Limits the number to the 8 tables: 9 becomes 7 and -1 becomes 0.
    varTableNumber = std::clamp(r.variableTable, 0, 7);
    wordsToRanges(r.encoderChannels, encoderScopeRanges);
    encoderScopeRanges.option = r.encoderOption;
    applyXyDisplayOption(encoderScopeRanges.option);
    // The record holds position and size, the member holds corners: left 100 with width 800 gives
    // right 900.
    savedClientRect = {r.rect.left, r.rect.top, r.rect.left + r.rect.width, r.rect.top + r.rect.height};
    menuBarShown = r.menuShown;
    toolBarShown = r.toolBarShown;
    statusBarShown = r.statusBarShown;
    panelHeight = r.panelHeight;
    editorColumnWidth = r.editorColumnWidth;
    for (size_t s = 0; s < lastAxisName.size(); ++s)
        lastAxisName[s] = r.lastAxisNames[s];
    toolChainSettings.flag = r.toolChainFlag;
    // Zero fill plus a copy of at most size - 1 bytes keeps the directory terminated; a longer
    // path is cut.
    toolChainSettings.directory.fill(0);
    std::memcpy(toolChainSettings.directory.data(), r.toolChainDir.data(),
                std::min(r.toolChainDir.size(), toolChainSettings.directory.size() - 1));
    context_.displayPrecisionMode = r.displayPrecision;
    XNROBJ::setFloatDisplay(context_.displayPrecisionMode);
    // Stays after the assignments above, since panelHeight is an input of the layout, as
    // onPaneResize shows.
    computeLayout();
}

// The writer runs in the close: the generic variables, the field texts, then
// the window's state.
void mywindow::saveMainState() {
    std::vector<GenVarFileEntry> entries;
    for (XNROBJ* w : genVarWidgets()) {
        auto* v = static_cast<PARVAR*>(w);
        GenVarFileEntry e;
        // A widget without a name field still gets an entry, under ParVarNoName, so later entries
        // keep their positions.
        e.name = v->nameField() != nullptr ? v->nameField()->getText() : std::string(ParVarNoName);
        e.kind = static_cast<uint32_t>(v->variableKind());
        e.format = v->displayFormat;
        entries.push_back(std::move(e));
    }
    writeGenVarFile(entries);
    if (plat::RawFile f = openSettingsFileForWrite(NameBoxFileName); f.valid()) {
        // close() is reached only when writeFieldTexts succeeds; otherwise f simply goes out of
        // scope.
        if (writeFieldTexts(f)) f.close();
    }

    if (encWindow != nullptr) {
        encWindow->storeChannelModes(0);
        encWindow->storeChannelModes(1);
    }
    MainStateRecord r;
    rangesToWords(encoderScopeRanges, r.encoderChannels);
    r.modeFlags = modeFlags & 3u;
    r.unitScaleIndex = unitScaleIndex;
    r.unitScale = unitScale;
    r.unitIndex = unitIndex;
    r.variableTable = varTableNumber;
    r.encoderOption = encoderScopeRanges.option;
    // The saved position is the frame's corner but the saved size is the client area's. Without a
    // live window both come from defaultRect.
    const plat::Rect frame = alive() ? windowRect() : defaultRect;
    const plat::Rect inner = alive() ? clientRect() : defaultRect;
    r.rect = {frame.left, frame.top, inner.width(), inner.height()};
    r.menuShown = menuBarShown;
    r.toolBarShown = toolBarShown;
    r.panelHeight = panelHeight;
    r.editorColumnWidth = editorColumnWidth;
    for (size_t s = 0; s < lastAxisName.size(); ++s)
        r.lastAxisNames[s] = lastAxisName[s];
    r.toolChainFlag = toolChainSettings.flag;
    // strnlen stops at the array's end, so a directory without a terminator is not read past it.
    r.toolChainDir.assign(toolChainSettings.directory.data(),
                          strnlen(toolChainSettings.directory.data(), toolChainSettings.directory.size()));
    r.displayPrecision = context_.displayPrecisionMode;
    r.statusBarShown = statusBarShown;
    writeMainState(r);
}

// The generic variable widgets in file order: the 8 tables, then the two pages.
std::vector<XNROBJ*> mywindow::genVarWidgets() const {
    // This order is part of the file format: changing it would give stored names and kinds to
    // other widgets. The ranges must hold only PARVAR widgets, because both callers cast without a
    // check.
    std::vector<XNROBJ*> out;
    auto add = [&](const WidgetRange& r) {
        for (int k = r.first; k < r.end; ++k)
            if (XNROBJ* w = widget(k)) out.push_back(w);
    };
    for (const WidgetRange& t : varTables)
        add(t);
    add(page0GenVars);
    add(page1GenVars);
    return out;
}

void mywindow::loadWidgetFiles() {
    if (plat::RawFile f = openSettingsFileForRead(NameBoxFileName); f.valid()) {
        SettingsFaults faults;
        readFieldTexts(f, &faults);
        reportSettingsFaults(settingsFilePath(NameBoxFileName), faults);
    }
    const std::vector<XNROBJ*> widgets = genVarWidgets();
    const std::vector<GenVarFileEntry> entries = readGenVarFile(widgets.size());
    // Stops at the shorter list; widgets beyond the last entry keep their present kind, name and
    // format, as do those whose entry lacks the matching has-flag.
    for (size_t i = 0; i < entries.size() && i < widgets.size(); ++i) {
        auto* v = static_cast<PARVAR*>(widgets[i]);
        const GenVarFileEntry& e = entries[i];
        if (e.hasKind) v->setVariableKind(static_cast<int>(e.kind), 0);
        if (e.hasName) v->setVariableName(e.name);
        if (e.hasFormat) v->setDisplayFormat(static_cast<int>(e.format));
    }
    for (int k = 0; k < widgetCount(); ++k)
        widget(k)->clearFields();
    if (controllerField != nullptr) pendingControllerName = controllerField->getText();
}
