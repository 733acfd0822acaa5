/*
 * Hands the whole check to the shared contract helper, so this test adds no expectations.
 */
#include <gtest/gtest.h>

#include "pbr_shader_contract.h"

namespace slv {
namespace {

class PbrCompileTest : public test::GlTest {};

TEST_F(PbrCompileTest, BuiltinShadersLoadAndHoldEveryUniformThePassesSet) {
    test::expect_builtin_shaders_honour_contract();
}

}  // namespace
}  // namespace slv
