#include "algo/core/diagram.h"

#include <algorithm>

#include "algo/core/compile_state.h"
#include "algo/core/vobjel.h"

namespace {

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
    std::vector<VOBJEL*> lines;
    for (auto& e : elements)
        if (e->isLine()) lines.push_back(e.get());
    std::stable_sort(lines.begin(), lines.end(), [](const VOBJEL* a, const VOBJEL* b) {
        if (a->rect.left != b->rect.left) return a->rect.left < b->rect.left;
        return a->rect.top < b->rect.top;
    });
    for (VOBJEL* line : lines) {
        for (auto& e : elements)
            if (line->ConnectEnds(e.get()) == 0) break;
    }
    // A source found in one repetition travels one line further along a
    // chain of joined lines in the next.
    for (int rep = 0; rep < LineJoinRepetitions; ++rep) {
        for (VOBJEL* line : lines) {
            for (VOBJEL* other : lines)
                if (line->ConnectToLine(other) == 0) break;
        }
    }
}

namespace {

// The top diagram holds no pin blocks: they belong inside sub-blocks.
void dropPinElements(Diagram& d) {
    auto& list = d.elements;
    for (auto it = list.begin(); it != list.end();) {
        if ((*it)->type != TypeGroupIn && (*it)->type != TypeGroupOut) {
            ++it;
            continue;
        }
        if (d.lastSelected == it->get()) d.lastSelected = nullptr;
        (*it)->Disconnect();
        it = list.erase(it);
    }
}

} // namespace

void Diagram::diagramChanged(bool undoStep, int redrawMode) {
    for (Diagram* d = this; d != nullptr; d = d->parent) {
        if (d->insideOwner != nullptr)
            d->insideOwner->fitToInside(*d);
        else
            dropPinElements(*d);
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

// Declared with the compile state (compile_state.h); made here, where the
// window that owns it is complete.
WindowCompile& compileData(Diagram& d) {
    if (!d.compile) d.compile = std::make_unique<WindowCompile>();
    return *d.compile;
}
