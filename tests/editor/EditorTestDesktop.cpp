// The framework opens its X display once, when the first component needs it: tests that paint
// without a window can come first in a run, so the virtual screen is set up before any test.

#include "tests/support/TestDesktop.h"

#include <gtest/gtest.h>

namespace
{
class VirtualScreenFirst : public ::testing::Environment
{
public:
    void SetUp() override { ORV::test::ensureTestDesktop(); }
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment (new VirtualScreenFirst());
} // namespace
