// The variable box's and the assignment's live fields: the box's size and
// where its name and value fields go in each display mode, which edge stays
// when a pin is wired, and when the name field may be typed in.
#include <gtest/gtest.h>

#include "algo/core/blocks.h"
#include "algo/core/diagram.h"
#include "algo/core/line_c.h"
#include "block_lib_support.h"

namespace {

// A pool that keeps what the boxes asked of their fields.
struct VarFieldPool : LiveFieldPool {
    struct Placed {
        DiagRect name{}, value{};
        bool live = false;
        bool editable = false;
        uint32_t colour = 0;
    };
    void placeFields(int slot, const DiagRect& name, const DiagRect& value, bool live) override {
        Placed& p = placed[static_cast<size_t>(slot)];
        p.name = name;
        p.value = value;
        p.live = live;
    }
    void setNameEditable(int slot, bool editable, uint32_t colour) override {
        placed[static_cast<size_t>(slot)].editable = editable;
        placed[static_cast<size_t>(slot)].colour = colour;
    }
    const void* nameControl(int slot) const override { return &placed[static_cast<size_t>(slot)]; }
    std::array<Placed, Capacity> placed{};
};

struct VarFieldBench {
    VarFieldBench() {
        auto p = std::make_unique<VarFieldPool>();
        pool = p.get();
        d.setPool(std::move(p));
    }
    VVAR* add(int type, int32_t x, int32_t y) {
        std::unique_ptr<VOBJEL> e = createElement(type, &d, x, y);
        auto* raw = static_cast<VVAR*>(e.get());
        d.append(e);
        return raw;
    }
    const VarFieldPool::Placed& of(const VVAR* box) const {
        return pool->placed[static_cast<size_t>(box->slot)];
    }
    Diagram d;
    VarFieldPool* pool = nullptr;
};

} // namespace

TEST(VarBoxFields, SizeAndFieldsByDisplayMode) {
    VarFieldBench b;
    VVAR* box = b.add(TypeVar, 100, 200);
    ASSERT_NE(box, nullptr);
    // New: display mode 2, sized by its name "---", no fields, the value not polled.
    EXPECT_EQ(box->rect, (DiagRect{100, 200, 100 + 8 * 3 + 14, 217}));
    EXPECT_FALSE(b.of(box).live);
    struct Row {
        int mode;
        DiagRect rect, name, value;
    };
    const Row rows[] = {
        {0, {100, 200, 235, 240}, {106, 202, 230, 219}, {106, 221, 230, 237}},
        {1, {100, 200, 235, 221}, {}, {106, 202, 230, 218}},
        {2, {100, 200, 138, 217}, {}, {}},
        {3, {100, 200, 235, 235}, {}, {106, 215, 230, 231}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        box->SetDisplayMode(r.mode);
        EXPECT_EQ(box->rect, r.rect);
        EXPECT_EQ(b.of(box).name, r.name);
        EXPECT_EQ(b.of(box).value, r.value);
        EXPECT_EQ(b.of(box).live, r.mode != 2);
        // The pins follow the size: the output on the right edge.
        EXPECT_EQ(box->outputs[0].x, box->rect.width() - PinBox);
    }
    EXPECT_EQ(box->CycleDisplayMode(), 1);
    EXPECT_EQ(box->displayMode, 0);
    // A typed name sizes a mode-2 box at the next binding.
    box->SetDisplayMode(2);
    b.d.pool().setName(box->slot, "speed_ref");
    b.d.diagramChanged(false, 0);
    EXPECT_EQ(box->rect.width(), 8 * 9 + 14);
    // Its name field is the control the editor's Enter commit looks for.
    EXPECT_TRUE(box->OwnsControl(b.pool->nameControl(box->slot)));
    EXPECT_FALSE(box->OwnsControl(&b));
    // A drag re-places the fields; a scroll leaves them to the window.
    box->SetDisplayMode(0);
    box->MoveBy(10, 5, 1, false);
    EXPECT_EQ(b.of(box).name, (DiagRect{116, 207, 240, 224}));
    box->MoveBy(10, 5, 0, false);
    EXPECT_EQ(b.of(box).name, (DiagRect{116, 207, 240, 224}));
}

TEST(VarBoxFields, AssignmentWiredEdgesAndTheEditableName) {
    VarFieldBench b;
    VVAR* a = b.add(TypeAssign, 300, 100);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->rect.width(), 8 * 3 + 24);
    a->SetDisplayMode(0);
    EXPECT_EQ(a->rect.width(), 142);
    EXPECT_EQ(b.of(a).name.left, 306);
    // Mirrored, its fields move past the half circle.
    EXPECT_EQ(a->Rotate(), 1);
    EXPECT_EQ(a->orientation, 2);
    EXPECT_EQ(b.of(a).name.left, 313);

    // A box whose output (its right side) is wired keeps its right edge.
    VVAR* box = b.add(TypeVar, 100, 300);
    box->SetDisplayMode(0);
    auto line = std::make_unique<LineC>(&b.d, 0, 0);
    const int32_t y = box->rect.top + box->outputs[0].y + PinBox / 2;
    line->setPoints({box->rect.right - 2, y}, {400, y});
    std::unique_ptr<VOBJEL> owned = std::move(line);
    b.d.append(owned);
    b.d.diagramChanged(false, 0);
    ASSERT_NE(box->outputs[0].link, nullptr);
    const int32_t right = box->rect.right;
    box->SetDisplayMode(2);
    EXPECT_EQ(box->rect.right, right);
    EXPECT_EQ(box->rect.left, right - (8 * 3 + 14));

    // The name field is typed in only in edit mode and while nothing drives the box.
    VVAR* free = b.add(TypeVar, 100, 500);
    b.d.diagramChanged(false, 0);
    EXPECT_TRUE(b.of(free).editable);
    EXPECT_EQ(b.of(free).colour, AxisVarColour);
    free->driven = 0;
    b.d.editMode = 0;
    free->OnEditModeChanged(0);
    EXPECT_FALSE(b.of(free).editable);
    EXPECT_EQ(b.of(free).colour, 0xC8C8CDu);
    b.d.editMode = 1;
    free->OnEditModeChanged(1);
    EXPECT_TRUE(b.of(free).editable);
    // Fed by a block: driven, the name read-only grey.
    VOBJEL* abs = blocklib::addLib(b.d, TypeAbs, 500, 600, "mag");
    VVAR* fed = b.add(TypeVar, 700, 600);
    algotest::wire(b.d, abs, 0, fed, 0);
    b.d.diagramChanged(false, 0);
    EXPECT_EQ(fed->driven, 1);
    EXPECT_FALSE(b.of(fed).editable);
    EXPECT_EQ(b.of(fed).colour, 0xC8C8CDu);
}
