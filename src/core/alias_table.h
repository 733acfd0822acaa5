#pragma once

#include <cstdint>
#include <vector>

namespace slv {

// Walker's alias method: picks index i of n with probability weight_i / sum
// in constant time, whatever n is. Slot k (chosen uniformly) keeps k with
// probability `threshold` and hands the rest of its 1/n to `alias`; the build
// pairs every slot whose weight is below the mean with one above it, so the
// n slots share the total exactly.
class AliasTable {
  public:
    struct Slot {
        double threshold = 1.0;
        uint32_t alias = 0;
    };

    // Rebuilds over `weights`; a weight that is negative or not finite counts
    // as 0. False (and an empty table) when no weight is positive.
    bool build(const std::vector<double>& weights);
    void clear();

    bool empty() const { return slots_.empty(); }
    uint32_t size() const { return static_cast<uint32_t>(slots_.size()); }
    const std::vector<Slot>& get_slots() const { return slots_; }
    // Sum of the usable weights.
    double get_total() const { return total_; }
    // Probability with which sample() returns `index`: its weight / total.
    double get_probability(uint32_t index) const;
    // The index picked by a slot draw in [0, 1) and a coin in [0, 1), the way
    // the shader picks it.
    uint32_t sample(double slot_draw, double coin) const;

  private:
    std::vector<Slot> slots_;
    std::vector<double> probabilities_;
    double total_ = 0.0;
};

}  // namespace slv
