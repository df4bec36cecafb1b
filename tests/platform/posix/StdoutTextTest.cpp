#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "platform/Sys.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class StdoutTextTest : public LibTest {};

std::string Text(const char *text, bool ansi) {
	std::string out;
	Sys_StdoutText(text, ansi, out);
	return out;
}

// A text and what standard output gets of it without and with colours.
struct TextCase {
	const char *text;
	const char *plain;
	const char *ansi;
};

void ExpectTexts(std::initializer_list<TextCase> cases) {
	for (const TextCase &c : cases) {
		EXPECT_EQ(Text(c.text, false), c.plain) << c.text;
		EXPECT_EQ(Text(c.text, true), c.ansi) << c.text;
	}
}

} // namespace

TEST_F(StdoutTextTest, ColourEscapesAreDroppedOrBecomeAnsiColours) {
	ExpectTexts({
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
	});
}

// Text from data (a mod's name, a map's message) must not drive the terminal: only the colours
// the engine writes itself reach it.
TEST_F(StdoutTextTest, ControlBytesOtherThanNewlineAndTabAreNeutralised) {
	ExpectTexts({
		{"a\tb\nc\n", "a\tb\nc\n", "a\tb\nc\n"},
		{"mod \033]0;owned\007 name\n", "mod ?]0;owned? name\n", "mod ?]0;owned? name\n"},
		{"\033[2J\033[31mred", "?[2J?[31mred", "?[2J?[31mred"},
		{"^1x\033[0m^7y", "x?[0my", "\033[31mx?[0m\033[37my\033[0m"},
		{"cr\rbs\bdel\x7f" "end\x01\x1f", "cr?bs?del?end??", "cr?bs?del?end??"},
		// C1 controls as UTF-8: the CSI U+009B, the OSC U+009D and U+0080; U+00A0 is text.
		{"x\xc2\x9b" "2Jy\xc2\x9d" "0;t\xc2\x80z\xc2\xa0", "x?2Jy?0;t?z\xc2\xa0", "x?2Jy?0;t?z\xc2\xa0"},
		// Bytes of UTF-8 characters are text.
		{"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
	});
}

}  // namespace VELMOR_FILE_SCOPE
