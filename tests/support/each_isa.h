// Tests run once on every instruction set of the build (core/isa.h): a
// fixture that forces each in turn, skips those the processor lacks and
// restores the processor's own at the end, and the instantiation's names.
// A test file derives its own fixture from EachIsa, so that each keeps its
// suite's name:
//   class MyLanes : public testing_support::EachIsa {};
//   INSTANTIATE_TEST_SUITE_P(EachIsa, MyLanes, ::testing::ValuesIn(all_isas()),
//                            testing_support::isa_test_name);
#ifndef PULSE_TESTS_SUPPORT_EACH_ISA_H_
#define PULSE_TESTS_SUPPORT_EACH_ISA_H_

#include <string>

#include <gtest/gtest.h>

#include "core/isa.h"

namespace testing_support {

class EachIsa : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    if (!isa_supported(GetParam())) GTEST_SKIP() << "not on this processor";
    force_isa(GetParam());
  }
  void TearDown() override { force_isa(best_isa()); }
};

inline std::string isa_test_name(const ::testing::TestParamInfo<Isa>& info) {
  return isa_name(info.param);
}

}  // namespace testing_support

#endif  // PULSE_TESTS_SUPPORT_EACH_ISA_H_
