#include "core/alias_table.h"

#include <algorithm>
#include <cmath>

namespace slv {
namespace {

double usable(double weight) { return std::isfinite(weight) && weight > 0.0 ? weight : 0.0; }

// A slot still to be settled and its share of the mean (1 = exactly the mean).
struct Pending {
    uint32_t index;
    double share;
};

}  // namespace

bool AliasTable::build(const std::vector<double>& weights) {
    clear();
    for (const double weight : weights) {
        total_ += usable(weight);
    }
    if (!(total_ > 0.0) || !std::isfinite(total_)) {
        total_ = 0.0;
        return false;
    }
    const auto n = static_cast<uint32_t>(weights.size());
    slots_.assign(n, Slot{});
    probabilities_.resize(n);
    std::vector<Pending> below;
    std::vector<Pending> above;
    for (uint32_t i = 0; i < n; ++i) {
        probabilities_[i] = usable(weights[i]) / total_;
        const Pending pending{i, probabilities_[i] * n};
        (pending.share < 1.0 ? below : above).push_back(pending);
    }
    // Each slot below the mean is filled up by one above it, which keeps what
    // it has left over and goes back into the lists.
    while (!below.empty() && !above.empty()) {
        const Pending small = below.back();
        below.pop_back();
        Pending& large = above.back();
        slots_[small.index] = Slot{small.share, large.index};
        large.share -= 1.0 - small.share;
        if (large.share < 1.0) {
            below.push_back(large);
            above.pop_back();
        }
    }
    // What is left is at the mean up to rounding: it keeps its whole slot. A
    // zero weight cannot be among it, since it lacks a whole slot's share.
    for (const Pending& rest : above) {
        slots_[rest.index] = Slot{1.0, rest.index};
    }
    for (const Pending& rest : below) {
        slots_[rest.index] = Slot{1.0, rest.index};
    }
    return true;
}

void AliasTable::clear() {
    slots_.clear();
    probabilities_.clear();
    total_ = 0.0;
}

double AliasTable::get_probability(uint32_t index) const {
    return index < probabilities_.size() ? probabilities_[index] : 0.0;
}

uint32_t AliasTable::sample(double slot_draw, double coin) const {
    if (slots_.empty()) {
        return 0;
    }
    const auto slot =
        std::min(static_cast<uint32_t>(slot_draw * static_cast<double>(size())), size() - 1);
    return coin < slots_[slot].threshold ? slot : slots_[slot].alias;
}

}  // namespace slv
