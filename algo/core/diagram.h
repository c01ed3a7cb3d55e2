#pragma once
// The element owner: one diagram as an editor window holds it (the top
// diagram or the inside of a sub-block), with its scroll origin, drawing
// extent, mode flags and the services the editor registers on it. The editor
// window owns its Diagram; a sub-block element owns the Diagram of its inside.
//
// The elements read this header; the diagram handles them through the
// element root's operation table (algo/core/vobjel.h) and knows no block
// class.
//
// GUI thread only.
#include <cstdint>
#include <memory>
#include <vector>

#include "algo/core/algo_seams.h"

class Diagram;
class VGROUP;
class VOBJEL;
struct WindowCompile;

// The sub-block whose inside a diagram is: after every change of the inside
// it keeps the inside's pin blocks and follows them with its own pins. The
// sub-block element implements it; a diagram without one (the top diagram)
// holds no pin blocks.
class InsideOwner {
  public:
    virtual void fitToInside(Diagram& inside) = 0;

  protected:
    ~InsideOwner() = default;
};

constexpr int MaxElements = 420;
constexpr int32_t DiagramExtentX = 3000;
constexpr int32_t DiagramExtentY = 2400;
// Where BuildImage starts its search for the smallest anchor.
constexpr int32_t MinCornerStart = 1000000;

// The services an editor registers; a sub-block's inside inherits its
// parent's when it is made.
struct DiagramServices {
    ControllerIo* io = nullptr;
    LiveMonitorFactory* monitors = nullptr;
    PropertyWindowFactory* propertyWindows = nullptr;
    MessagePane* pane = nullptr;
    DiagramHooks* hooks = nullptr;
    SubBlockWindowFactory* groupWindows = nullptr;
};

class Diagram {
  public:
    explicit Diagram(Diagram* parent = nullptr, VGROUP* owningGroup = nullptr);
    ~Diagram();
    Diagram(const Diagram&) = delete;
    Diagram& operator=(const Diagram&) = delete;

    // Appends `e` (its owner set to this); false, and `e` left with the
    // caller, when the diagram already holds MaxElements.
    bool append(std::unique_ptr<VOBJEL>& e);
    // Deletes every element.
    void clear();
    int indexOf(const VOBJEL* e) const;
    size_t size() const { return elements.size(); }
    VOBJEL* at(size_t i) const { return elements[i].get(); }

    // The reconnect pass: every link rebuilt from geometry.
    void reconnect();
    // The diagram-changed procedure: reconnect here and in every parent, bind
    // the variables from the top diagram down, then the editor's undo step and
    // redraw (DiagramHooks).
    void diagramChanged(bool undoStep, int redrawMode);
    // BindVariables on every element, sub-block insides included.
    void bindVariables();
    Diagram* top();

    // The pool of live fields lent to this window's variable boxes.
    LiveFieldPool& pool() { return *pool_; }
    void setPool(std::unique_ptr<LiveFieldPool> pool);

    std::vector<std::unique_ptr<VOBJEL>> elements;
    int32_t originX = 0;
    int32_t originY = 0;
    int32_t extentX = DiagramExtentX;
    int32_t extentY = DiagramExtentY;
    int editMode = 1;
    uint32_t scaleIntegrals = 0;
    bool modified = false;
    bool hasSelection = false;
    VOBJEL* lastSelected = nullptr;
    DiagPoint minCorner{MinCornerStart, MinCornerStart};
    // Drawing options of the editor.
    bool dotsVisible = true;
    int dashPhase = 0;
    uint32_t background = 0xFFFFFF;
    int32_t screenWidth = 1920;
    int32_t screenHeight = 1080;
    // The height of the editor's client area, 0 while unknown.
    int32_t viewHeight = 0;

    VGROUP* owningGroup;
    // The same sub-block as the keeper of this inside's pins (null for the top diagram).
    InsideOwner* insideOwner = nullptr;
    Diagram* parent;
    DiagramServices services;
    // What the compile keeps with this window (compile_state.h), made on first use.
    std::unique_ptr<WindowCompile> compile;

  private:
    std::unique_ptr<LiveFieldPool> pool_;
};
