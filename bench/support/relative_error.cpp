/*
 * Scores each pixel by its squared difference relative to the reference, then averages the scores
 * twice, over all pixels and without the largest ones. A partial sort splits the scores at the
 * trim boundary, and the sums of the two sides give both means.
 */
#include "relative_error.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace slv::bench {
namespace {

constexpr double kDarkFloor = 1e-2;
constexpr size_t kTrimmedPerMille = 1;

double pixel_error(const float* x, const float* reference) {
    double sum = 0.0;
    for (int c = 0; c < 3; ++c) {
        const double d = static_cast<double>(x[c]) - static_cast<double>(reference[c]);
        const double r = static_cast<double>(reference[c]);
        sum += d * d / (r * r + kDarkFloor);
    }
    // A NaN would break the ordering nth_element relies on. As infinity, the pixel sorts last and
    // is among the first to be trimmed.
    return std::isfinite(sum) ? sum / 3.0 : std::numeric_limits<double>::infinity();
}

}  // namespace

RelativeError relative_error(const std::vector<float>& image, const std::vector<float>& reference) {
    RelativeError error;
    const size_t pixels = std::min(image.size(), reference.size()) / 4;
    if (pixels == 0) {
        return error;
    }
    std::vector<double> errors(pixels);
    for (size_t p = 0; p < pixels; ++p) {
        errors[p] = pixel_error(&image[4 * p], &reference[4 * p]);
    }
    // Integer division rounds down: 1,000,000 pixels drop 1000 and 999 drop none. At least one
    // pixel is therefore kept, and kept - 1 below cannot wrap.
    const size_t trimmed = pixels * kTrimmedPerMille / 1000;
    const size_t kept = pixels - trimmed;
    // The kept pixels first, in no particular order.
    std::nth_element(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(kept - 1),
                     errors.end());
    double kept_sum = 0.0;
    for (size_t p = 0; p < kept; ++p) {
        kept_sum += errors[p];
    }
    double dropped_sum = 0.0;
    for (size_t p = kept; p < pixels; ++p) {
        dropped_sum += errors[p];
    }
    error.trimmed = kept_sum / static_cast<double>(kept);
    error.all = (kept_sum + dropped_sum) / static_cast<double>(pixels);
    return error;
}

}  // namespace slv::bench
