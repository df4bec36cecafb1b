// The canonical text of image programs as the material parser reads them past.

#include <string>

#include <gtest/gtest.h>

#include "lib/text/Lexer.h"
#include "renderer/codecs/ImageProgramText.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class ImageProgramTextTest : public LibTest {};

TEST_F(ImageProgramTextTest, ProgramsReadBackInTheRegistrySpelling) {
	struct Case {
		const char *text;
		const char *program;
		const char *next; // the token left for the caller, "" at the end
	};
	const Case cases[] = {
	    {"downsize( models/monsters/a4x_tactical/tzx_tt_body_s, 1) blend", "downsize( models/monsters/a4x_tactical/tzx_tt_body_s, 1)", "blend"},
	    {"downsize   (models/x,1   )", "downsize( models/x, 1)", ""},
	    {"textures/base/wall\nblend add", "textures/base/wall", "blend"},
	    {"addnormals( a, heightmap( b, 2 ) ) }", "addnormals( a, heightmap( b, 2))", "}"},
	    {"\"textures/quoted name\" x", "textures/quoted name", "x"},
	    {"heightmap(\n textures/h,\n 4 )", "heightmap( textures/h, 4)", ""},
	    // A brace before the parentheses balance ends the program and is left for the material.
	    {"heightmap( textures/h, 4 } map x", "heightmap( textures/h, 4", "}"},
	    {"add( a, { b", "add( a,", "{"},
	    {"} rest", "", "}"},
	    {"", "", ""},
	};
	for (const Case &c : cases) {
		kaLexer src;
		src.LoadMemory(c.text, static_cast<int>(std::string(c.text).size()), "program");
		src.SetFlags(0x189c);
		EXPECT_STREQ(R_ParsePastImageProgram(src), c.program) << c.text;
		kaToken token;
		EXPECT_EQ(src.ReadToken(&token) ? std::string(token.c_str()) : std::string(), c.next) << c.text;
	}
}

TEST_F(ImageProgramTextTest, DeepNestingCostsNoRecursion) {
	std::string text;
	for (int i = 0; i < 200000; i++) {
		text += "f( ";
	}
	text += "x";
	for (int i = 0; i < 200000; i++) {
		text += " )";
	}
	kaLexer src;
	src.LoadMemory(text.c_str(), static_cast<int>(text.size()), "program");
	src.SetFlags(0x189c);
	const std::string program = R_ParsePastImageProgram(src);
	EXPECT_EQ(program.substr(0, 9), "f( f( f( ");
	EXPECT_EQ(program.substr(program.size() - 3), ")))");
	EXPECT_TRUE(src.EndOfFile());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
