/*
 * Runs the shared shader contract check as a single test under the GlTest fixture.
 */
#include <gtest/gtest.h>

#include "pbr_shader_contract.h"

namespace slv {
namespace {

class PbrCompileR1Test : public test::GlTest {};

TEST_F(PbrCompileR1Test, BuiltinShadersLoadAndHoldEveryUniformThePassesSet) {
    test::expect_builtin_shaders_honour_contract();
}

}  // namespace
}  // namespace slv
