#pragma once
// Parameter sets: a tree of named controller parameters shown as entry
// fields in a tool window. A leaf (ParAlg) is one parameter with its label,
// its field and its default; a group (ParAlgGroup) owns its children. The
// tree reads its parameters from the controller, writes them back, writes
// them as gains-file lines, finds a leaf by controller variable, resets to
// defaults and reports which leaves a file left unset.
//
// A leaf names its variable by two rows of the controller-variable name
// table, a primary and an alternative, because firmwares name some
// parameters differently ("v_i_l" or "vil"): it uses the one the axis of its
// table has, else the primary.
//
// GUI thread only. Fields and labels belong to the owner window's item
// arrays; the tree owns only its nodes.
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/gui_types.h"
#include "toolkit/ui/base_wnd.h"

class AxisVarTable;

// Where the tree prints its lines (the loop constructor's message window).
class TuningMessageSink {
  public:
    virtual ~TuningMessageSink() = default;
    virtual void printMessage(const std::string& text, plat::Colorref colour) = 0;
};

constexpr plat::Colorref ParAlgUnsetColour = 200;
constexpr int ParAlgLabelWidth = 30;
constexpr const char* ParAlgNotExist = " not exist";
constexpr int32_t ParAlgHiddenPage = -100;

class ParAlgBase {
  public:
    virtual ~ParAlgBase() = default;
    // Results are the axis table's codes; a group stops at the first
    // non-zero one. A missing variable (201) counts as success.
    virtual int readFromController() = 0;
    virtual int writeToController() = 0;
    // Appends "name = value" lines; the number of failures (always 0).
    virtual int writeToFile(std::string& out) = 0;
    virtual ParAlgBase* findByVariable(int index) = 0;
    virtual void resetToDefault() = 0;
    virtual void clearSetMark() = 0;
    // Prints a red line per unset leaf; their number.
    virtual int reportUnset(TuningMessageSink& sink) = 0;
    virtual void relabel() = 0;
};

class ParAlg : public ParAlgBase {
  public:
    // Creates the entry field at the rectangle with `callback` (its Enter),
    // shows the default, and a right-aligned label 2 pixels left of x.
    // fieldChars 0: as many as the width holds. `table`: the axis the leaf
    // reads and writes (null: none; the caller keeps it).
    ParAlg(baseWnd* owner, AxisVarTable* table, int primary, int alternative, int x, int y, int width,
           int height, int fieldChars, plat::Colorref labelColour, BaseWndCallback callback,
           double defaultValue);

    int readFromController() override;
    int writeToController() override;
    int writeToFile(std::string& out) override;
    ParAlgBase* findByVariable(int index) override;
    void resetToDefault() override;
    void clearSetMark() override { set_ = 0; }
    int reportUnset(TuningMessageSink& sink) override;
    void relabel() override;

    // The field's value: the number read or set while the field shows it
    // (the field rounds it to 6 digits), else the text's leading number (0
    // when none).
    double value() const;
    void setValue(double v);
    // The row used on the current axis.
    int effectiveIndex() const;
    std::string effectiveName() const;
    double defaultValue() const { return default_; }
    bool isSet() const { return set_ != 0; }
    TextButton* field() const { return field_; }
    STRW* label() const { return label_; }
    void setShown(bool shown);

  private:
    // `text` shows `v`.
    void showNumber(const std::string& text, double v);

    TextButton* field_ = nullptr;
    double default_;
    int primary_;
    int alternative_;
    int set_ = 0;
    STRW* label_ = nullptr;
    int32_t labelPage_ = AllPages;
    baseWnd* owner_;
    AxisVarTable* table_;
};

class ParAlgGroup : public ParAlgBase {
  public:
    ParAlgGroup() = default;
    // The group owns `child`; returns it.
    ParAlgBase* add(std::unique_ptr<ParAlgBase> child);
    // 1 when no leaf uses the row, else the leaf takes the value and 0.
    int setByVariable(int index, double value);

    int readFromController() override;
    int writeToController() override;
    int writeToFile(std::string& out) override;
    ParAlgBase* findByVariable(int index) override;
    void resetToDefault() override;
    void clearSetMark() override;
    int reportUnset(TuningMessageSink& sink) override;
    void relabel() override;

    const std::vector<std::unique_ptr<ParAlgBase>>& children() const { return children_; }

  private:
    std::vector<std::unique_ptr<ParAlgBase>> children_;
};
