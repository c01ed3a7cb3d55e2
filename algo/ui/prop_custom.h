#pragma once
// The property windows of the custom code blocks: the pin and parameter
// counts, the routine and its source file, the data type of every pin and
// parameter changed by a click on its letter, where the assembly routine
// finds each parameter and output (the C window: the prototype the block
// expects and how each input is passed), and the external code editor opened
// at the routine's line.
//
// GUI thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algo/ui/prop_window.h"

class VCASTUM;
class VCASTUMC;

class PROPCSTUM : public PROP {
  public:
    PROPCSTUM(BaseSimuWin& editor, VCASTUM& block);
    ~PROPCSTUM() override;

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    void adaptToMode(int editMode) override;

    // Enter in "num in", "num par" or "num out": the counts, clamped, go to
    // the block; the window is built again when the rows change.
    void applyCounts();
    // Enter in "Func" or "File": the routine and the file go to the block.
    void applyFuncFile();
    // A left click in edit mode: every type letter under the point changes;
    // true when one did.
    bool clickTypeLetter(int x, int y);
    // "Type default": every type float, every parameter and output in the 40-bit segment.
    void setTypeDefault();
    // "Edit...": the "File" text (in the slave's directory) in the code
    // editor at the "Func" routine's line; a running editor is only brought up.
    int openCodeEditor();
    // "File...": the chosen file becomes the "File" text and is applied.
    void browseCodeFile();

    TextButton* inCountField() const { return inField_; }
    TextButton* parCountField() const { return parField_; }
    TextButton* outCountField() const { return outField_; }
    TextButton* funcField() const { return funcField_; }
    TextButton* fileField() const { return fileField_; }
    plat::Button* typeDefaultButton() const { return typeDefault_; }
    plat::Button* editButton() const { return editButton_; }
    plat::Button* fileButton() const { return fileButton_; }
    // The caption of parameter k's, output j's and input i's row as shown ("" when none).
    std::string paramCaptionText(int k) const;
    std::string outputCaptionText(int j) const;
    std::string inputCaptionText(int i) const;
    plat::Colorref paramCaptionColour(int k) const;
    // Centre of a type letter (client coordinates), for clicks.
    plat::Point paramMarkCentre(int k) const;
    plat::Point outputMarkCentre(int j) const;
    plat::Point inputMarkCentre(int i) const;

    // The directory the "File" text is relative to (default: the current slave's).
    std::function<std::string()> codeDirectory;

  protected:
    int buildTop() override;
    void build() override;
    virtual void refreshPinLabels();
    bool cBlock() const;

  private:
    void showCounts();
    void changed();
    void updateTypeDefault();

    VCASTUM& custom_;
    TextButton* inField_ = nullptr;
    TextButton* parField_ = nullptr;
    TextButton* outField_ = nullptr;
    TextButton* funcField_ = nullptr;
    TextButton* fileField_ = nullptr;
    plat::Button* typeDefault_ = nullptr;
    plat::Button* editButton_ = nullptr;
    plat::Button* fileButton_ = nullptr;
};

class PROPCSTUMC : public PROPCSTUM {
  public:
    PROPCSTUMC(BaseSimuWin& editor, VCASTUMC& block);
    ~PROPCSTUMC() override;

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    void adaptToMode(int editMode) override;
    void apply() override;

    // An input's check box was clicked: every input takes its box's passing
    // flag and the window applies.
    void takeByRefChecks();
    plat::Button* byRefBox(int i) const;
    plat::Edit* prototypeEdit() const { return prototype_.get(); }

  protected:
    void build() override;
    std::string inputCaption(int i) const override;
    void refreshPinLabels() override;

  private:
    VCASTUMC& cblock_;
    std::vector<std::unique_ptr<plat::Button>> byRef_;
    std::unique_ptr<plat::Edit> prototype_;
};

// The custom blocks' windows; null for any other element.
std::unique_ptr<PROP> makeCustomPropWindow(BaseSimuWin& editor, VOBJEL& element);
