#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/framework/Exception.h"
#include "lib/text/Lexer.h"
#include "support/FakeCommon.h"

namespace {

// What guide files are read with.
const int GUIDE_FLAGS = LEXER_PATH_NAMES | LEXER_NO_STRING_CONCAT | LEXER_NO_STRING_ESCAPES;

// A lexer over its own copy of the text.
struct TextLexer {
	TextLexer(const std::string &source, int flags) : text(source), lexer(text.c_str(), static_cast<int>(text.size()), "test", flags) {}
	std::string text;
	kaLexer lexer;

	std::string Next() {
		kaToken token;
		return lexer.ReadToken(&token) ? std::string(token.c_str()) : std::string("<end>");
	}
};

// A guide read from "(parameters) {definition}" text as the guide files write it.
moDeclGuide ParsedGuide(const std::string &text, bool inlineGuide = false) {
	moDeclGuide guide("g");
	TextLexer in(text, GUIDE_FLAGS);
	EXPECT_TRUE(guide.Parse(in.lexer)) << text;
	if (inlineGuide) {
		guide.RemoveOuterBracing();
	}
	return guide;
}

std::string Expand(const moDeclGuide &guide, const std::string &call) {
	TextLexer in(call, DECL_LEXER_FLAGS);
	kaStr result;
	guide.Evaluate(in.lexer, result);
	return result.c_str();
}

class DeclGuideTest : public LibTest {};

TEST_F(DeclGuideTest, ParseReadsParametersAndTheExactDefinition) {
	struct Case {
		const char *text;
		std::vector<std::string> parms;
		int numParms;
		const char *definition;
		const char *warning; // the comma warning's tail, or null for none
	};
	const Case cases[] = {
		{"( a, b ) {\n\tdiffusemap\ta  // b\n}", {"a", "b"}, 2, "{\n\tdiffusemap\ta  // b\n}", nullptr},
		{"(a b) { a b }", {"a", "b"}, 2, "{ a b }", "0 commas for 2 args, expecting 1! Typo?\n"},
		{"() {}", {}, 0, "{}", "0 commas for 0 args, expecting -1! Typo?\n"},
		{"(\"quoted name\", textures/x.tga) { }", {"quoted name", "textures/x.tga"}, 2, "{ }", nullptr},
		{"(p) { { nested } }", {"p"}, 1, "{ { nested } }", nullptr},
	};
	for (const Case &c : cases) {
		Common().Clear();
		const moDeclGuide guide = ParsedGuide(c.text);
		EXPECT_EQ(guide.GetNumParms(), c.numParms) << c.text;
		for (size_t i = 0; i < c.parms.size(); i++) {
			EXPECT_EQ(guide.GetParm(static_cast<int>(i)), c.parms[i]) << c.text;
		}
		EXPECT_STREQ(guide.GetDefinition(), c.definition) << c.text;
		if (c.warning == nullptr) {
			EXPECT_TRUE(Common().warnings.empty()) << c.text;
		} else {
			ASSERT_EQ(Common().warnings.size(), 1u) << c.text;
			EXPECT_NE(Common().warnings[0].find("Guide name 'g' only contains " + std::string(c.warning)),
			          std::string::npos)
			    << Common().warnings[0];
		}
	}
}

TEST_F(DeclGuideTest, ParseCountsParametersPastTheTwentyItKeeps) {
	std::string text = "(";
	for (int i = 0; i < 22; i++) {
		text += (i ? ", p" : "p") + std::to_string(i);
	}
	text += ") { }";
	const moDeclGuide guide = ParsedGuide(text);
	EXPECT_EQ(guide.GetNumParms(), 22);
	EXPECT_STREQ(guide.GetParm(19), "p19");
	// It can never be called: no call keeps more than twenty arguments.
	std::string call = "(";
	for (int i = 0; i < 22; i++) {
		call += " a" + std::to_string(i);
	}
	EXPECT_EQ(Expand(guide, call + ")"), "");
}

TEST_F(DeclGuideTest, MissingBracketsInAGuideFileAreEngineErrors) {
	for (const char *text : {"a, b) { }", "(a, b) body }", "(a, b)"}) {
		moDeclGuide guide("g");
		TextLexer in(text, GUIDE_FLAGS);
		EXPECT_THROW(guide.Parse(in.lexer), kaException) << text;
	}
	// Cut off inside the body: what there is becomes the definition.
	EXPECT_STREQ(ParsedGuide("(a) { a { b").GetDefinition(), "{ a { b");
}

TEST_F(DeclGuideTest, RemoveOuterBracingKeepsTheInside) {
	const struct {
		const char *text;
		const char *inside;
	} cases[] = {
		{"(a) { a }", " a"},
		{"(a) {\n\tstage a\n}", "\n\tstage a"},
		{"(a) {\r\n\ta\r\n}", "\r\n\ta\r"},
		{"(a) { { a } }", " { a }"},
		// Only white space before the closing brace is layout.
		{"(a) {a}", "a"},
		{"(a) {}", ""},
		{"(a) { }", ""},
		{"(a) { a", " a"},
	};
	for (const auto &c : cases) {
		EXPECT_STREQ(ParsedGuide(c.text, true).GetDefinition(), c.inside) << c.text;
	}
}

TEST_F(DeclGuideTest, EvaluateReplacesParametersAsPlainText) {
	const struct {
		const char *guide;
		const char *call;
		const char *expansion;
	} cases[] = {
		{"(a, b) { a-b }", "(1, 2)", "{ 1-2 }"},
		{"(a, b) { a-b }", "(1 2)", "{ 1-2 }"},
		// Every occurrence, inside longer words too.
		{"(x) { x max x }", "(Y)", "{ Y maY Y }"},
		// p goes first and rewrites the p of every p2.
		{"(p, p2) { p p2 }", "(A, B)", "{ A A2 }"},
		// Later parameters see what earlier ones inserted.
		{"(a, b) { a }", "(b, c)", "{ c }"},
		// An argument holding its own parameter name is not rewritten again.
		{"(x) { x x }", "(xx)", "{ xx xx }"},
		{"(x) { x }", "(\"two words\")", "{ two words }"},
		{"(x) { x }", "(\")\")", "{ ) }"},
		{"(x) { x }", "(\"\")", "{  }"},
		{"(\"\", b) { b }", "(1, 2)", "{ 2 }"},
		{"() { none }", "()", "{ none }"},
		// Counts that differ give nothing.
		{"(a, b) { a b }", "(1)", ""},
		{"(a, b) { a b }", "(1, 2, 3)", ""},
		{"(a) { a }", "1, 2", ""},
	};
	for (const auto &c : cases) {
		Common().Clear();
		const moDeclGuide guide = ParsedGuide(c.guide);
		Common().Clear();
		EXPECT_EQ(Expand(guide, c.call), c.expansion) << c.guide << " " << c.call;
		if (c.call[0] == '(') {
			EXPECT_TRUE(Common().warnings.empty()) << c.guide << " " << c.call;
		}
	}
}

TEST_F(DeclGuideTest, EvaluateReadsTheWholeCall) {
	std::string parms = "(";
	std::string args = "(";
	std::string definition = "{";
	for (int i = 0; i < 20; i++) {
		parms += " p" + std::to_string(i) + "_";
		args += " v" + std::to_string(i);
		definition += " p" + std::to_string(i) + "_";
	}
	const moDeclGuide twenty = ParsedGuide(parms + ") " + definition + " }");
	EXPECT_EQ(twenty.GetNumParms(), 20);

	TextLexer full(args + ") after", DECL_LEXER_FLAGS);
	kaStr result;
	twenty.Evaluate(full.lexer, result);
	EXPECT_NE(std::string(result.c_str()).find("v0 v1 "), std::string::npos) << result.c_str();
	EXPECT_NE(std::string(result.c_str()).find(" v19 }"), std::string::npos) << result.c_str();
	EXPECT_EQ(full.Next(), "after");

	// Twenty-one arguments: nothing, and the call still ends at its bracket.
	TextLexer over(args + " v20) after", DECL_LEXER_FLAGS);
	twenty.Evaluate(over.lexer, result);
	EXPECT_STREQ(result.c_str(), "");
	EXPECT_EQ(over.Next(), "after");
}

TEST_F(DeclGuideTest, EvaluateStopsWithoutAnOpeningBracket) {
	const moDeclGuide guide = ParsedGuide("(a) { a }");
	TextLexer in("a ) rest", DECL_LEXER_FLAGS);
	kaStr result = "stale";
	guide.Evaluate(in.lexer, result);
	EXPECT_STREQ(result.c_str(), "");
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_NE(Common().warnings[0].find("expected '(' but found 'a'"), std::string::npos) << Common().warnings[0];
	EXPECT_EQ(in.Next(), ")");
}

TEST_F(DeclGuideTest, EvaluateRefusesRunawayExpansions) {
	// Each parameter multiplies the text by the length of the argument before it.
	std::string token(1000, 'b');
	const moDeclGuide guide = ParsedGuide("(a, b, c) { a }");
	const std::string call = "(" + token + ", " + std::string(1000, 'c') + ", " + std::string(1000, 'd') + ")";
	EXPECT_EQ(Expand(guide, call), "");
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_NE(Common().warnings[0].find("guide 'g' expands past"), std::string::npos) << Common().warnings[0];
}

TEST_F(DeclGuideTest, SetParmRaisesTheCount) {
	moDeclGuide guide("g");
	EXPECT_EQ(guide.GetNumParms(), 0);
	guide.SetParm(2, "c");
	EXPECT_EQ(guide.GetNumParms(), 3);
	EXPECT_STREQ(guide.GetParm(2), "c");
	EXPECT_STREQ(guide.GetParm(0), "");
	guide.SetParm(0, "a");
	EXPECT_EQ(guide.GetNumParms(), 3);
	guide.SetParm(20, "x");
	guide.SetParm(-1, "x");
	EXPECT_EQ(guide.GetNumParms(), 3);
	EXPECT_STREQ(guide.GetParm(0), "a");
}

} // namespace
