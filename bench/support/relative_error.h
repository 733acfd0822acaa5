#pragma once

// How far an image is from a reference.

#include <vector>

namespace slv::bench {

// Relative mean squared error of `image` against `reference`, both RGBA
// floats of the same size (alpha ignored): the mean over pixels and RGB
// channels of (x - ref)^2 / (ref^2 + 1e-2). Dividing by the reference's
// square makes an error in a dark corner count as much as the same fraction
// of a bright wall; the 1e-2 keeps pixels near black from dividing by
// nothing. `trimmed` is the same mean with the worst 0.1 % of pixels (by
// their own mean over the channels, rounded down to whole pixels) left out,
// so that a handful of fireflies cannot decide it. A non-finite pixel counts
// as the worst there is.
struct RelativeError {
    double all = 0.0;
    double trimmed = 0.0;
};

RelativeError relative_error(const std::vector<float>& image, const std::vector<float>& reference);

}  // namespace slv::bench
