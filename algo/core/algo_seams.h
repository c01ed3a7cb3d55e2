#pragma once
// What the diagram model needs from the editor window and the controller,
// declared here so the model stays headless: drawing (`Canvas`), the live
// value fields of variable boxes (`LiveFieldPool`), live monitors bound to
// controller variables (`LiveMonitor`), controller lookups and block
// transfers by name (`ControllerIo`), property windows, the message pane and
// the editor's own reactions to a changed diagram (`DiagramHooks`). The
// editor registers its implementations on each `Diagram`; without them the
// model draws nothing, monitors nothing and transfers nothing.
//
// GUI thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Diagram;
class VGROUP;
class VOBJEL;

struct DiagPoint {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const DiagPoint&) const = default;
};

// Left and top inside, right and bottom outside.
struct DiagRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const DiagRect&) const = default;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool contains(int32_t x, int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// ---- drawing ---------------------------------------------------------------------------------
enum class PenStyle { Solid, Dot, Null };

class Canvas {
  public:
    virtual ~Canvas() = default;
    virtual void setPen(uint32_t colour, int width, PenStyle style) = 0;
    virtual void setBrush(uint32_t colour) = 0;
    virtual void setNullBrush() = 0;
    // Outline with the pen, inside with the brush.
    virtual void rectangle(const DiagRect& r) = 0;
    virtual void polygon(std::span<const DiagPoint> corners) = 0;
    virtual void ellipse(const DiagRect& r) = 0;
    virtual void polyline(std::span<const DiagPoint> points) = 0;
    // Dashes alternating between two colours around a rectangle.
    virtual void dashedRect(const DiagRect& r, int dash, int gap, uint32_t first, uint32_t second,
                            int width) = 0;
    // A dashed segment of alternating colours starting at `phase` within the pattern.
    virtual void dashedLine(DiagPoint from, DiagPoint to, int dash, int phase, uint32_t first,
                            uint32_t second, int width) = 0;
    // Text with the label font; `align` holds the text-alignment flags.
    virtual void text(int32_t x, int32_t y, std::string_view text, uint32_t colour, uint32_t background,
                      unsigned align) = 0;
    // One character of the editor's bitmap font.
    virtual void glyph(int32_t x, int32_t y, char c, uint32_t colour) = 0;
    virtual void bitmap(int id, const DiagRect& where) = 0;
};

// Keeps every call as one line of text, for tests and for comparing drawings.
class RecordingCanvas : public Canvas {
  public:
    void setPen(uint32_t colour, int width, PenStyle style) override;
    void setBrush(uint32_t colour) override;
    void setNullBrush() override;
    void rectangle(const DiagRect& r) override;
    void polygon(std::span<const DiagPoint> corners) override;
    void ellipse(const DiagRect& r) override;
    void polyline(std::span<const DiagPoint> points) override;
    void dashedRect(const DiagRect& r, int dash, int gap, uint32_t first, uint32_t second,
                    int width) override;
    void dashedLine(DiagPoint from, DiagPoint to, int dash, int phase, uint32_t first, uint32_t second,
                    int width) override;
    void text(int32_t x, int32_t y, std::string_view text, uint32_t colour, uint32_t background,
              unsigned align) override;
    void glyph(int32_t x, int32_t y, char c, uint32_t colour) override;
    void bitmap(int id, const DiagRect& where) override;

    std::vector<std::string> calls;
};

// ---- live values -----------------------------------------------------------------------------
// A monitor of one controller variable; the editor makes it a controller-bound
// widget registered with the main window's widget registry.
class LiveMonitor {
  public:
    virtual ~LiveMonitor() = default;
    virtual void setRefreshDivider(int divider) = 0;
    virtual void bind(const std::string& variableName) = 0;
    // The last reading; false while there is no valid one.
    virtual bool reading(double& /*value*/) const { return false; }
    // Called (as a window message, on the GUI thread) when the value changed.
    std::function<void()> onChange;
};

class LiveMonitorFactory {
  public:
    virtual ~LiveMonitorFactory() = default;
    virtual std::unique_ptr<LiveMonitor> makeMonitor(Diagram& diagram) = 0;
};

// The editor window's pool of live value fields lent to variable boxes and
// assignments: a name field and a value field bound to a general (kind 0) or
// axis (kind 1) variable. The editor's subclass binds the fields.
class LiveFieldPool {
  public:
    static constexpr int Capacity = 80;
    virtual ~LiveFieldPool() = default;
    // A free slot bound to `name` of `kind`, or -1 when all are lent.
    int borrow(std::string_view name, int kind);
    void giveBack(int slot);
    bool valid(int slot) const {
        return slot >= 0 && slot < Capacity && slots_[static_cast<size_t>(slot)].used;
    }
    const std::string& name(int slot) const { return slots_[static_cast<size_t>(slot)].name; }
    int kind(int slot) const { return slots_[static_cast<size_t>(slot)].kind; }
    void setName(int slot, std::string_view name);
    void setKind(int slot, int kind);
    int inUse() const;

    // The box's fields in the window's coordinates: an empty rectangle hides
    // that field; `live` false suspends the value's updates.
    virtual void placeFields(int /*slot*/, const DiagRect& /*name*/, const DiagRect& /*value*/,
                             bool /*live*/) {}
    // The name field: editable (in `colour`) or read-only grey.
    virtual void setNameEditable(int /*slot*/, bool /*editable*/, uint32_t /*colour*/) {}
    // The name field's control, which the editor's Enter commit looks for.
    virtual const void* nameControl(int /*slot*/) const { return nullptr; }

  protected:
    // Hooks of the editor's fields: (re)bind, release.
    virtual void bindField(int /*slot*/) {}
    virtual void releaseField(int /*slot*/) {}

  private:
    struct Slot {
        bool used = false;
        std::string name;
        int kind = 0;
    };
    std::array<Slot, Capacity> slots_;
};

// ---- the controller ---------------------------------------------------------------------------
struct ControllerVar {
    uint32_t address = 0; // bit 29 set: a float variable
    uint8_t type = 3;     // the variable's data-type byte
};

// Result codes of block reads, as the parameter transfers use them.
constexpr int ReadOk = 0;
constexpr int ReadPartial = 100;
constexpr int ReadNoVariable = -100;

class ControllerIo {
  public:
    virtual ~ControllerIo() = default;
    // The current axis prefix put before generated names.
    virtual std::string axisPrefix() const = 0;
    // Whether the slave defines its first (32-bit) algorithm segment.
    virtual bool firstSegmentDefined() const = 0;
    virtual bool lookup(const std::string& name, ControllerVar& out) const = 0;
    // Whether an address lies inside the algorithm's memory segments.
    virtual bool inAlgorithmSegments(uint32_t address) const = 0;
    // Reads values.size() values; ReadOk, ReadPartial, ReadNoVariable or another failure.
    virtual int readBlockByName(const std::string& name, std::span<float> values, std::string& text) = 0;
    // Writes raw 32-bit words (float bits or integers); 0 or a failure with `text`.
    virtual int writeBlockByName(const std::string& name, std::span<const uint32_t> words,
                                 std::string& text) = 0;
};

// A controller in memory: variables by name with their values.
class FakeControllerIo : public ControllerIo {
  public:
    struct Var {
        std::string name;
        ControllerVar info;
        std::vector<uint32_t> words;
    };
    std::string prefix;
    bool firstSegment = true;
    uint32_t segmentLow = 0;
    uint32_t segmentHigh = 0xFFFFFFFFu;
    int failWrites = 0; // non-zero: every write fails with this code
    std::vector<Var> vars;

    std::string axisPrefix() const override { return prefix; }
    bool firstSegmentDefined() const override { return firstSegment; }
    bool lookup(const std::string& name, ControllerVar& out) const override;
    bool inAlgorithmSegments(uint32_t address) const override;
    int readBlockByName(const std::string& name, std::span<float> values, std::string& text) override;
    int writeBlockByName(const std::string& name, std::span<const uint32_t> words,
                         std::string& text) override;
    Var* find(const std::string& name);
};

// ---- windows of the editor --------------------------------------------------------------------
class PropertyWindow {
  public:
    virtual ~PropertyWindow() = default;
    virtual void restoreAndRaise() = 0;
    // Reloads every field from the element.
    virtual void reload() = 0;
    virtual void cancelEdits() = 0;
    virtual void adaptToMode(int editMode) = 0;
    virtual void setFieldText(int field, int row, const std::string& text) = 0;
    virtual void setCountText(const std::string& text) = 0;
    // The user closed the window: the element forgets it and opens a new one next time.
    virtual bool closed() const { return false; }
};

class PropertyWindowFactory {
  public:
    virtual ~PropertyWindowFactory() = default;
    // A property window of the element's class for `element` on `rect`
    // (client coordinates of the element's editor), created with `windowClass`.
    virtual std::unique_ptr<PropertyWindow> open(VOBJEL& element, const std::string& windowClass,
                                                 const DiagRect& rect) = 0;
};

// The window of a sub-block's inside. The editor makes one per sub-block
// element as the element is made (before its inside is restored, so the
// inside's variable boxes take the window's live fields).
class SubBlockWindow {
  public:
    virtual ~SubBlockWindow() = default;
    // Shows the window (after the password when one is set and not yet typed).
    virtual void open() = 0;
    // Closes it: at once, or with the closing animation.
    virtual void close(bool atOnce) = 0;
    virtual bool shown() const = 0;
    // The window takes the editor's mode.
    virtual void editModeChanged(int /*mode*/) {}
    // The sub-block was drawn: its label may have changed the window's title.
    virtual void titleChanged() {}
    // The marking pass of the editor above: the inside's markings are drawn
    // on this window (while it shows), in step with the editor above.
    virtual void drawOverlays() {}
};

class SubBlockWindowFactory {
  public:
    virtual ~SubBlockWindowFactory() = default;
    // The window of `group`'s inside; null when none can be made.
    virtual std::unique_ptr<SubBlockWindow> make(VGROUP& group) = 0;
};

// The editor's message pane: coloured lines, optionally linked to an element.
class MessagePane {
  public:
    virtual ~MessagePane() = default;
    virtual void print(const std::string& text, uint32_t colour, const VOBJEL* link) = 0;
    virtual void show() = 0;
    // Empties the pane, its text and its links.
    virtual void clear() {}
    // The selection state a click on a linked line gives its elements.
    virtual void setLinkMarking(int /*state*/) {}
    // Draws the pane's diagram again (its marks changed).
    virtual void redrawDiagram() {}
};

// The editor window's own reactions that the model triggers.
class DiagramHooks {
  public:
    virtual ~DiagramHooks() = default;
    // After the model's reconnect and binding passes: the undo step and the redraw.
    virtual void diagramChanged(Diagram& /*d*/, bool /*undoStep*/, int /*redrawMode*/) {}
    // The scale flag changed by a restore: update the menu's check mark.
    virtual void scaleFlagChanged(Diagram& /*d*/) {}
    // A file was opened: its image becomes the undo ring's first snapshot.
    virtual void opened(Diagram& /*d*/, std::span<const uint8_t> /*image*/) {}
    // The whole diagram was saved: reset the undo ring.
    virtual void saved(Diagram& /*d*/) {}
    // A restore changed the scroll origin: scroll and update the scroll bars.
    virtual void scrolled(Diagram& /*d*/) {}
    // Message 9524 of an element: wParam 0 an undo step, 1 the diagram-changed procedure.
    virtual void elementChanged(Diagram& /*d*/, int /*wParam*/) {}
    // A live display of element `e` changed: draw it again.
    virtual void redraw(Diagram& /*d*/, VOBJEL* /*e*/) {}
};
