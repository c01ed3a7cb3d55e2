// The editor's file commands: Save, Save as, Open, Export, Import, loading
// on behalf of the main window, the question before a diagram is dropped,
// Reset to basic scheme, printing and the whole diagram as a BMP file.
#include <algorithm>
#include <cstdio>

#include "algo/algo_services.h"
#include "algo/core/blocks.h"
#include "algo/core/diagram_image.h"
#include "algo/core/record_bytes.h"
#include "algo/ui/editor_live.h"
#include "mainwin/ui/gui_main_par.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/ui/print_export.h"

namespace {

constexpr const char* filesDiagramFilter = "Block diagram file (*.sal) | *.sal||";
constexpr const char* filesBitmapFilter = "Bitmap  file (*.bmp) | *.bmp||";
constexpr plat::Colorref filesRed = plat::rgb(255, 0, 0);
constexpr plat::Colorref filesNewColour = plat::rgb(120, 120, 0);

struct FilesBasicBox {
    const char* name;
    int x;
    int y;
};
constexpr FilesBasicBox filesBasicScheme[] = {
    {"acc_ff", 20, 40}, {"vel_ff", 20, 90}, {"perr", 20, 150}, {"vel_fb", 20, 210}, {"command", 600, 140},
};

} // namespace

// Returns IdYes for an unmodified diagram without asking, so that case looks to the caller like an
// answered Yes. Otherwise flags supplies the button set, and only a Yes runs Save before the
// answer goes back.
int BaseSimuWin::querySave(unsigned flags) {
    if (!modified_) return plat::IdYes;
    plat::userPrompt().beep();
    char text[700];
    std::snprintf(text, sizeof text, AlgQuerySaveText, fileName_.c_str());
    const int answer = plat::userPrompt().messageBox(text, AlgQuerySaveCaption,
                                                     flags | plat::MbIconQuestion | plat::MbTopmost);
    if (answer == plat::IdYes) Save();
    return answer;
}

void BaseSimuWin::Save() {
    if (modified_) fileCommand(false, false, false);
}

void BaseSimuWin::saveAs() {
    fileCommand(true, false, false);
}

void BaseSimuWin::open() {
    fileCommand(false, true, false);
    diagram_.diagramChanged(false, 0);
}

// Without dialog or openKind the path stays fileName_, so Save writes without asking. merge turns
// saving into an export that leaves fileName_ alone, and opening into an import that adds to the
// present diagram instead of going through loadFile.
void BaseSimuWin::fileCommand(bool dialog, bool openKind, bool merge) {
    std::string path = fileName_;
    if (dialog || openKind) {
        plat::FileDialogRequest r;
        r.save = !openKind;
        r.filter = filesDiagramFilter;
        r.defaultExt = "sal";
        r.initialPath = fileName_;
        r.overwritePrompt = !openKind;
        if (merge) checksBusy = 1;
        const bool ok = plat::userPrompt().fileDialog(r, path);
        // Lowered before the cancel check, since the return below would otherwise leave it raised.
        if (merge) checksBusy = 0;
        if (!ok) return;
    }
    if (!openKind) {
        if (!merge) {
            fileName_ = path;
            updateTitle();
        }
        WriteDiagramFile(diagram_, path, !merge);
        updateTitle();
        return;
    }
    if (merge) {
        // The old selection has to go before the read, because hasSelection is worked out
        // afterwards from whatever elements are then selected.
        deselectAll(false);
        ReadDiagramFile(diagram_, path, true);
        diagram_.hasSelection = std::any_of(diagram_.elements.begin(), diagram_.elements.end(),
                                            [](const auto& e) { return e->selectState == SelSelected; });
        diagram_.diagramChanged(true, 0);
        return;
    }
    loadFile(path, 0);
}

// A result of 0 means the file was read. FileCantOpen starts an empty diagram that keeps the new
// path as its name, while any other result prints the failure text and puts the old name back.
// mustExist changes only the message and its colour.
void BaseSimuWin::loadFile(const std::string& path, int mustExist) {
    updateTitle();
    busy_ = true;
    // Must run while fileName_ still names the old diagram, because a Yes saves to that name. The
    // load goes on after either answer.
    querySave(plat::MbYesNo);
    busy_ = false;
    const std::string oldName = fileName_;
    fileName_ = path;
    busy_ = true;
    const int rc = ReadDiagramFile(diagram_, path, false);
    busy_ = false;
    if (rc == FileCantOpen || rc >= 1) {
        diagram_.clear();
        hot_ = -1;
        modified_ = false;
        diagram_.modified = false;
        std::vector<uint8_t> empty;
        // The undo ring restarts from an image of the emptied diagram, so it holds no step from
        // the one just dropped.
        BuildImage(diagram_, true, 0, 0, empty);
        undoRing_.reset(std::move(empty));
        setModified(false);
    }
    clearMessagePane();
    plat::Colorref colour = plat::Black;
    if (rc != 0) {
        showMessagePane(true);
        // With mustExist 0 a file that can't be opened is announced as a new diagram in
        // filesNewColour; with mustExist 1 the same result is a failure in red.
        const bool fail = mustExist != 0 || rc != FileCantOpen;
        colour = fail ? filesRed : filesNewColour;
        printMessage(fail ? AlgLoadFailText : AlgLoadNewText, colour);
    } else {
        printMessage(AlgLoadDoneText, colour);
    }
    printMessage(path, colour);
    if (rc != 0 && rc != FileCantOpen) {
        fileName_ = oldName;
        updateTitle();
        return;
    }
    diagram_.reconnect();
    diagram_.bindVariables();
    BuildImage(diagram_, true, 0, 0, imageA_);
    redrawAll();
    updateTitle();
    armMatchCheck(*this);
}

void BaseSimuWin::resetToBasicScheme() {
    diagram_.clear();
    hot_ = -1;
    const int oldH = horizontal.position;
    const int oldV = vertical.position;
    horizontal.position = 0;
    vertical.position = 0;
    // onMoveSize takes the previous positions, vertical first, so they are kept before both are
    // set to 0. The box coordinates in the table are then placed in an unscrolled view.
    onMoveSize(oldV, oldH, nullptr);
    updateScrollBars();
    for (const FilesBasicBox& b : filesBasicScheme) {
        std::unique_ptr<VOBJEL> e = createElement(TypeVar, &diagram_, b.x, b.y);
        // A box that can't be created is reported and left out, and the remaining ones are still
        // tried.
        if (!e) {
            reportFieldLimit(*this);
            continue;
        }
        auto* box = static_cast<VVAR*>(e.get());
        box->borrowField(b.name, box->kind);
        setFieldText(box->varName, b.name, NameBytes - 1);
        appendElement(std::move(e));
    }
    diagram_.diagramChanged(true, 2);
}

void BaseSimuWin::printFigure() {
    setFocus();
    printWindow(this);
}

void BaseSimuWin::saveBitmapCommand() {
    plat::FileDialogRequest r;
    r.save = true;
    r.filter = filesBitmapFilter;
    r.defaultExt = "bmp";
    r.overwritePrompt = true;
    std::string path;
    if (!plat::userPrompt().fileDialog(r, path)) return;
    exportBitmap(path);
}

bool BaseSimuWin::exportBitmap(const std::string& path) {
    // The starting rectangle sets a smallest picture: with no elements and no scrolling the bitmap
    // is 102 by 202.
    DiagRect extent{0, 0, 100, 200};
    for (auto& e : diagram_.elements) {
        const DiagRect r = e->GetRect();
        // A separator widens the picture to the right only; its top, bottom and left edges don't
        // count.
        if (e->type == TypeSeparator) {
            extent.right = std::max(extent.right, r.right);
            continue;
        }
        extent = {std::min(extent.left, r.left), std::min(extent.top, r.top), std::max(extent.right, r.right),
                  std::max(extent.bottom, r.bottom)};
    }
    // The scroll offset is added because the rectangles were taken before the view returns to the
    // origin. With a right edge of 400 and a horizontal position of 50 the width is 450 and the
    // bitmap 452 wide.
    const int width = extent.right + horizontal.position;
    const int height = extent.bottom + vertical.position;
    // The view goes back to the origin for the picture, and stays there.
    const int oldH = horizontal.position;
    const int oldV = vertical.position;
    horizontal.position = 0;
    vertical.position = 0;
    onMoveSize(oldV, oldH, nullptr);
    updateScrollBars();
    plat::Bitmap image(width + 2, height + 2);
    {
        plat::Dc dc(image);
        dc.fillRect({0, 0, width + 3, height + 3}, diagram_.background);
        DcCanvas canvas(dc, &context_);
        for (auto& e : diagram_.elements)
            e->DrawBody(canvas, false);
        baseWnd::paint(&dc);
    }
    std::optional<Dib> dib = bitmapToDib(image);
    if (!dib) return false;
    return saveDibFile(&*dib, path) == DibSaved;
}
