#include <gtest/gtest.h>

#include <string>

#include "platform/Sys.h"
#include "support/FakeCommon.h"

namespace {

class StdoutTextTest : public LibTest {};

std::string Text(const char *text, bool ansi) {
	std::string out;
	Sys_StdoutText(text, ansi, out);
	return out;
}

} // namespace

TEST_F(StdoutTextTest, ColourEscapesAreDroppedOrBecomeAnsiColours) {
	struct Case {
		const char *text;
		const char *plain;
		const char *ansi;
	};
	const Case cases[] = {
		{"plain text\n", "plain text\n", "plain text\n"},
		{"^3WARNING: ^1bad map\n", "WARNING: bad map\n", "\033[33mWARNING: \033[31mbad map\n\033[0m"},
		{"^2ok^0 back^7", "ok back", "\033[32mok\033[0m back\033[37m\033[0m"},
		{"^c900red^rplain", "redplain", "\033[31mred\033[0mplain"},
		{"^8dim ^9dark", "dim dark", "\033[90mdim \033[90mdark\033[0m"},
		{"^+push^-pop", "pushpop", "pushpop"},
		// Not colours: an escaped caret, an unknown pair, icons and a caret at the end stay text;
		// the caret before a colour escape is text and the escape still goes.
		{"100^^2 a^x ^iabc end^", "100^ a^x ^iabc end^", "100^\033[32m a^x ^iabc end^\033[0m"},
		{"^c12", "^c12", "^c12"},
		{"", "", ""},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(Text(c.text, false), c.plain) << c.text;
		EXPECT_EQ(Text(c.text, true), c.ansi) << c.text;
	}
}
