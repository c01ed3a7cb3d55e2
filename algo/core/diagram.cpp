#include "algo/core/diagram.h"

#include <algorithm>

#include "algo/core/blocks.h"
#include "algo/core/compile_state.h"
#include "algo/core/line_c.h"

namespace {

// Sub-block windows keep at most this many pin blocks; the top diagram none.
constexpr int MaxGroupInputs = 10;
constexpr int MaxGroupOutputs = 8;
constexpr int GroupPinPitch = 12;
constexpr int GroupMinSide = 70;
constexpr int LineJoinRepetitions = 4;

} // namespace

Diagram::Diagram(Diagram* parent_, VGROUP* owningGroup_)
    : owningGroup(owningGroup_), parent(parent_), pool_(std::make_unique<LiveFieldPool>()) {}

Diagram::~Diagram() {
    clear();
}

void Diagram::setPool(std::unique_ptr<LiveFieldPool> pool) {
    if (pool) pool_ = std::move(pool);
}

bool Diagram::append(std::unique_ptr<VOBJEL>& e) {
    if (elements.size() >= static_cast<size_t>(MaxElements)) return false;
    elements.push_back(std::move(e));
    return true;
}

void Diagram::clear() {
    lastSelected = nullptr;
    hasSelection = false;
    // Links between the elements die with them; none is followed while they go.
    for (auto& e : elements)
        e->Disconnect();
    elements.clear();
}

int Diagram::indexOf(const VOBJEL* e) const {
    for (size_t i = 0; i < elements.size(); ++i)
        if (elements[i].get() == e) return static_cast<int>(i);
    return -1;
}

Diagram* Diagram::top() {
    Diagram* d = this;
    while (d->parent != nullptr)
        d = d->parent;
    return d;
}

void Diagram::reconnect() {
    for (auto& e : elements) {
        e->Disconnect();
        e->SyncFromControls();
    }
    std::vector<LineC*> lines;
    for (auto& e : elements)
        if (e->isLine()) lines.push_back(static_cast<LineC*>(e.get()));
    std::stable_sort(lines.begin(), lines.end(), [](const LineC* a, const LineC* b) {
        if (a->rect.left != b->rect.left) return a->rect.left < b->rect.left;
        return a->rect.top < b->rect.top;
    });
    for (LineC* line : lines) {
        for (auto& e : elements)
            if (line->ConnectEnds(e.get()) == 0) break;
    }
    // A source found in one repetition travels one line further along a
    // chain of joined lines in the next.
    for (int rep = 0; rep < LineJoinRepetitions; ++rep) {
        for (LineC* line : lines) {
            for (LineC* other : lines)
                if (line->ConnectToLine(other) == 0) break;
        }
    }
}

namespace {

// Keeps the first `max` pin blocks of `type`, deletes the others, and
// numbers the kept ones 0, 1, ... in the order of their pin numbers.
int keepPinElements(Diagram& d, int type, int max) {
    std::vector<VGROUPIN*> kept;
    auto& list = d.elements;
    for (auto it = list.begin(); it != list.end();) {
        if ((*it)->type != type) {
            ++it;
            continue;
        }
        if (static_cast<int>(kept.size()) < max) {
            kept.push_back(static_cast<VGROUPIN*>(it->get()));
            ++it;
            continue;
        }
        if (d.lastSelected == it->get()) d.lastSelected = nullptr;
        (*it)->Disconnect();
        it = list.erase(it);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const VGROUPIN* a, const VGROUPIN* b) { return a->pinNumber < b->pinNumber; });
    for (size_t i = 0; i < kept.size(); ++i)
        kept[i]->pinNumber = static_cast<int32_t>(i);
    return static_cast<int>(kept.size());
}

// The sub-block's pins follow the pin blocks inside it.
void fitGroupPins(VGROUP& g, int n, int m) {
    const int wantInputs = n + (g.enableInput != 0 ? 1 : 0);
    if (g.inputCount == wantInputs && g.outputCount == m) return;
    g.inputCount = std::min(wantInputs, MaxInputs);
    g.outputCount = m;
    const int32_t side = std::max(GroupPinPitch * std::max(n, m) + PinBox, GroupMinSide);
    if (g.orientation == 0 || g.orientation == 2)
        g.rect.bottom = g.rect.top + side;
    else
        g.rect.right = g.rect.left + side;
    g.Disconnect();
    g.LayoutPins();
    if (g.propertyWindow() != nullptr) g.propertyWindow()->reload();
}

void tidyPins(Diagram& d) {
    if (d.owningGroup == nullptr) {
        keepPinElements(d, TypeGroupIn, 0);
        keepPinElements(d, TypeGroupOut, 0);
        return;
    }
    const int n = keepPinElements(d, TypeGroupIn, MaxGroupInputs);
    const int m = keepPinElements(d, TypeGroupOut, MaxGroupOutputs);
    fitGroupPins(*d.owningGroup, n, m);
}

} // namespace

void Diagram::diagramChanged(bool undoStep, int redrawMode) {
    for (Diagram* d = this; d != nullptr; d = d->parent) {
        tidyPins(*d);
        d->reconnect();
    }
    top()->bindVariables();
    if (services.hooks != nullptr) services.hooks->diagramChanged(*this, undoStep, redrawMode);
}

void Diagram::bindVariables() {
    // A sub-block binds its inside itself.
    for (auto& e : elements)
        e->BindVariables();
}
