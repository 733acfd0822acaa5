// The edge-value comparisons with the literal builder, for the earlier engine.
#include "bvh_edge_values_test.cpp"
