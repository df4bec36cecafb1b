// The user-command generator: action names, commands built from held input, the tic ring.

#include "engine/net/UsercmdGenFixture.h"

namespace {

class UsercmdGenTest : public UsercmdGenFixture {};

TEST_F(UsercmdGenTest, AFreshGeneratorHasNoCommandBeforeItsFirstTic) {
	EXPECT_EQ(Access().LastCommandClock(), -1);
}

} // namespace
