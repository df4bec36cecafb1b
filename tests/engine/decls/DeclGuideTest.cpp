#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/common/Exception.h"
#include "lib/text/Lexer.h"
#include "support/FakeCommon.h"
#include "support/LocalFileSystemTest.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// What guide files are read with.
const int GUIDE_FLAGS = LEXER_PATH_NAMES | LEXER_NO_STRING_CONCAT | LEXER_NO_STRING_ESCAPES;

// A lexer over its own copy of the text.
struct TextLexer {
	TextLexer(const std::string &source, int flags)
	    : text(source), lexer(text.c_str(), static_cast<int>(text.size()), "test", flags) {}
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

// A manager of its own over a scratch game directory whose guides folder the test fills.
class DeclGuideTableTest : public LocalFileSystemTest {
protected:
	DeclGuideTableTest() : LocalFileSystemTest("guides") {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		guideDir = MountSaveRoot() + "/base/guides/";
		savedFileSystem = fileSystem;
		savedLibFileSystem = kaLib::fileSystem;
		fileSystem = &fsl;
		kaLib::fileSystem = &fsl;
	}

	void TearDown() override {
		manager.ShutdownGuides();
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
		fsl.ClearSearchChain();
	}

	void Write(const char *name, const std::string &text) { WriteFile(guideDir + name, text); }

	std::string Definition(const char *name) const {
		const moDeclGuide *guide = manager.FindGuide(name);
		return guide != nullptr ? guide->GetDefinition() : "<none>";
	}

	// Loads the usual pair of guides and forgets what loading printed.
	void LoadBasicGuides() {
		Write("basic.guide", "guide Shiny(img, scale) { { map img scale } }\n"
		                     "inlineGuide blend(img) {\n\tblend add\n\tmap img\n}\n"
		                     "inlineGuide pair(a, b) {a+b\n}\n");
		manager.ParseGuides();
		Common().Clear();
	}

	std::string guideDir;
	kaDeclManagerLocal manager;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
};

TEST_F(DeclGuideTableTest, ParseGuidesLoadsEveryGuideFileInOrder) {
	Write("a.guide", "// stray words between definitions are passed over\n"
	                 "junk 1 2 { } guide Shiny(img, scale) { { diffusemap img scale } }\n"
	                 "INLINEGUIDE blend(map) {\n\tblend add\n\tmap map\n}\n");
	Write("b.guide", "Guide Shiny(x) { later }\nguide other(a b) { a b }\n");
	Write("notes.txt", "guide ignored(a) { }\n");
	manager.ParseGuides();

	EXPECT_EQ(Common().Output(), "Loading guides.... "
	                             "Guide file 'guides/b.guide' contains duplicate guide 'Shiny'\n"
	                             "3 loaded\n");
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_NE(Common().warnings[0].find("only contains 0 commas for 2 args, expecting 1"), std::string::npos);
	EXPECT_EQ(Definition("Shiny"), "{ { diffusemap img scale } }");
	EXPECT_EQ(Definition("blend"), "\n\tblend add\n\tmap map");
	EXPECT_EQ(Definition("other"), "{ a b }");
	EXPECT_EQ(Definition("shiny"), "<none>");
	EXPECT_EQ(Definition("ignored"), "<none>");
	EXPECT_EQ(manager.GetNumGuides(), 3);

	// Reloading replaces the table instead of finding every guide a duplicate.
	Write("b.guide", "guide other(a) { changed a }\n");
	Common().Clear();
	manager.ParseGuides();
	EXPECT_EQ(Common().Output(), "Loading guides.... 3 loaded\n");
	EXPECT_EQ(Definition("other"), "{ changed a }");

	manager.ShutdownGuides();
	EXPECT_EQ(manager.GetNumGuides(), 0);
	EXPECT_EQ(manager.FindGuide("Shiny"), nullptr);
}

TEST_F(DeclGuideTableTest, ADuplicateIsPassedOverWhole) {
	// Read word by word, the duplicate's body would define "later" from a call and then fail on
	// its missing braces, stopping the engine.
	Write("a.guide", "guide Shiny(x) { x }\n"
	                 "guide Shiny(x) { inlineGuide later(x) }\n"
	                 "guide after(y) { y }\n");
	manager.ParseGuides();
	EXPECT_EQ(Common().Output(), "Loading guides.... "
	                             "Guide file 'guides/a.guide' contains duplicate guide 'Shiny'\n"
	                             "2 loaded\n");
	EXPECT_EQ(Definition("Shiny"), "{ x }");
	EXPECT_EQ(Definition("later"), "<none>");
	EXPECT_EQ(Definition("after"), "{ y }");
}

TEST_F(DeclGuideTableTest, BrokenGuideFilesNeverCrash) {
	// A keyword at the very end has no name.
	Write("a.guide", "guide first(a) { a }\nguide");
	manager.ParseGuides();
	EXPECT_EQ(Common().Output(), "Loading guides.... Guide file 'guides/a.guide' has unknown token ''\n1 loaded\n");

	// A missing bracket is an engine error; what was read before it stays and nothing leaks.
	for (const char *text : {"guide ok(a) { a }\nguide bad a) { }\n", "guide ok(a) { a }\ninlineGuide bad(a) a }"}) {
		Write("a.guide", text);
		Common().Clear();
		EXPECT_THROW(manager.ParseGuides(), kaException) << text;
		EXPECT_EQ(Definition("ok"), "{ a }");
		EXPECT_EQ(Definition("bad"), "<none>");
	}

	// Cut off inside a body: the rest of the file is the body.
	Write("a.guide", "inlineGuide cut(a) { a { b");
	manager.ParseGuides();
	EXPECT_EQ(Definition("cut"), " a { b");
}

TEST_F(DeclGuideTableTest, AListedFileThatCannotBeReadIsSkippedWithAWarning) {
	Write("a.guide", "guide first(a) { a }\n");
	Write("c.guide", "guide third(a) { c }\n");
	// What a broken mod leaves: a link to nothing, and a name the reader takes as a folder.
	std::filesystem::create_symlink(guideDir + "missing", guideDir + "b.guide");
	Write("b\\x.guide", "guide second(a) { b }\n");
	manager.ParseGuides();
	EXPECT_EQ(manager.GetNumGuides(), 2);
	EXPECT_EQ(Definition("first"), "{ a }");
	EXPECT_EQ(Definition("third"), "{ c }");
	for (const char *name : {"guides/b.guide", "guides/b\\x.guide"}) {
		EXPECT_TRUE(Common().Warned(std::string("Skipping guide file ") + name + ": it cannot be opened"))
		    << Common().WarningLines();
	}
}

TEST_F(DeclGuideTableTest, EvaluateGuideReadsTheCall) {
	LoadBasicGuides();
	const struct {
		const char *text;
		bool found;
		const char *result;
		const char *warning;
		const char *next;
	} cases[] = {
		{"Shiny(a.tga, 2) rest", true, "{ { map a.tga 2 } }", nullptr, "rest"},
		{"Shiny(a.tga) rest", true, "", nullptr, "rest"},
		{"nope(a) rest", false, "", "Guide name 'nope' not found in 'decl/x'", "("},
		{"", false, "", "Missing guide name in 'decl/x'", "<end>"},
	};
	for (const auto &c : cases) {
		Common().Clear();
		TextLexer in(c.text, DECL_LEXER_FLAGS);
		kaStr result = "stale";
		EXPECT_EQ(manager.EvaluateGuide("decl/x", &in.lexer, result), c.found) << c.text;
		EXPECT_STREQ(result.c_str(), c.result) << c.text;
		if (c.warning == nullptr) {
			EXPECT_TRUE(Common().warnings.empty()) << c.text;
		} else {
			ASSERT_EQ(Common().warnings.size(), 1u) << c.text;
			EXPECT_NE(Common().warnings[0].find(c.warning), std::string::npos) << Common().warnings[0];
		}
		EXPECT_EQ(in.Next(), c.next) << c.text;
	}
}

TEST_F(DeclGuideTableTest, EvaluateInlineGuideSplicesEveryCall) {
	LoadBasicGuides();
	const struct {
		const char *text;
		bool complete;
		const char *result;
	} cases[] = {
		// The white space before each call goes with it; later calls land at shifted offsets.
		{"{\n\tqer\n\tinlineGuide blend(a.tga)\n\tx InlineGuide pair(1, \"2 3\") y\n}",
		 true, "{\n\tqer\n\tblend add\n\tmap a.tga\n\tx1+2 3 y\n}"},
		{"{inlineguide pair(a,b)inlineguide pair(c,d)}", true, "{a+bc+d}"},
		// A count that differs splices nothing.
		{"{ inlineGuide pair(1) }", true, "{ }"},
		// An unknown guide ends the expansion there, keeping what came before.
		{"{ inlineGuide pair(1, 2) mid inlineGuide nope(3) inlineGuide pair(4, 5) }", false,
		 "{1+2 mid inlineGuide nope(3) inlineGuide pair(4, 5) }"},
		{"{ inlineGuide pair(1, 2) inlineGuide", false, "{1+2 inlineGuide"},
	};
	for (const auto &c : cases) {
		Common().Clear();
		kaStr text = c.text;
		EXPECT_EQ(manager.EvaluateInlineGuide("decl/x", text), c.complete) << c.text;
		EXPECT_STREQ(text.c_str(), c.result) << c.text;
		EXPECT_TRUE(Common().warnings.empty()) << c.text;
	}
}

TEST_F(DeclGuideTableTest, TextWithoutInlineGuidesIsNotLexed) {
	LoadBasicGuides();
	// Lexed, the stray quote and backquote would warn.
	kaStr text = "{ pair(1, 2) ` \"unterminated";
	EXPECT_TRUE(manager.EvaluateInlineGuide("decl/x", text));
	EXPECT_STREQ(text.c_str(), "{ pair(1, 2) ` \"unterminated");
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(DeclGuideTableTest, FindGuideComparesWithCase) {
	Write("a.guide", "guide Alpha(a) { a }\nguide alpha(a) { b }\n");
	ASSERT_EQ(DeclManager_FindGuide("Alpha"), nullptr);
	declManagerLocal.ParseGuides();
	ASSERT_NE(DeclManager_FindGuide("Alpha"), nullptr);
	EXPECT_STREQ(DeclManager_FindGuide("Alpha")->GetDefinition(), "{ a }");
	EXPECT_STREQ(DeclManager_FindGuide("alpha")->GetDefinition(), "{ b }");
	EXPECT_EQ(DeclManager_FindGuide("ALPHA"), nullptr);
	EXPECT_EQ(DeclManager_FindGuide(nullptr), nullptr);
	declManagerLocal.ShutdownGuides();
	EXPECT_EQ(DeclManager_FindGuide("Alpha"), nullptr);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
