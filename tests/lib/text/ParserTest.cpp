/*
 * Runs small texts and fake files through kaParser and compares the tokens, the recorded messages
 * and the paths tried with what is expected. ParserTest covers sources held in memory, from
 * conditionals and directives to the token, number, matrix and marker readers; ParserIncludeTest
 * adds a fake file system for #include and load observers. Many tests read one source step by
 * step, so each check depends on what the calls before it consumed. Messages, the observer chain
 * and global defines outlive a single parser, and the tests clear or restore them where a later
 * check would notice.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/text/Parser.h"
#include "support/ConsoleSystems.h"
#include "engine/cvars/CVarSystem.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "ParserTestUtil.h"

namespace VELMOR_FILE_SCOPE {

using namespace parserTest;

namespace {

class ParserTest : public LibTest {
protected:
	const std::vector<std::string> &Messages() { return Common().warnings; }
	bool Reported(const std::string &text) { return Mentions(Common().warnings, text); }
};

/*
==============================================================
	Conditionals
==============================================================
*/

TEST_F(ParserTest, ConditionalsSelectBlocks) {
	// Inside a skipped block directives have no effect: the absent include and the unknown
	// #frobnicate give no message, and Y stays undefined, so it comes out as a plain name.
	const struct {
		const char *text;
		const char *tokens;
	} cases[] = {
		{"#if 0\na\n#if 1\nb\n#endif\nc\n#endif\nd", "d"},                 // skip counts add up
		{"#if 1\na\n#elif 1\nb\n#endif\nc", "a b c"},                       // #elif does not know about #if
		{"#if 0\na\n#elif 1\nb\n#else\nc\n#endif", "b"},
		{"#if 1\na\n#elif 0\nb\n#else\nc\n#endif", "a c"},                  // #else inverts only the #elif
		{"#if 0\na\n#else\nb\n#endif", "b"},
		{"#ifdef X\na\n#else\nb\n#endif", "b"},
		{"#define X\n#ifdef X\na\n#else\nb\n#endif", "a"},
		{"#ifndef X\na\n#endif\n#define X\n#ifndef X\nb\n#endif", "a"},
		{"#if 0\n#include \"no/such/file\"\n#frobnicate\n#define Y 1\n#endif\nY", "Y"},
		{"#if 0\n$evalint(1+1)\n#endif\nz", "z"},
	};
	for (const auto &c : cases) {
		Common().Clear();
		EXPECT_EQ(Preprocess(c.text), c.tokens) << c.text;
		EXPECT_TRUE(Messages().empty()) << c.text << ": " << (Messages().empty() ? "" : Messages()[0]);
	}
}

TEST_F(ParserTest, ConditionalErrors) {
	const struct {
		const char *text;
		const char *message;
		// Reading goes on after the message, and the rest of a refused line may come out as
		// tokens, hence the 1 after a misplaced #elif. A second #else also ends the skipping begun
		// by the first, so the a behind it is read.
		const char *tokens;
	} cases[] = {
		{"#endif\na", "misplaced #endif", "a"},
		{"#else\na", "misplaced #else", "a"},
		{"#elif 1\na", "misplaced #elif", "1 a"},
		{"#if 1\n#else\n#else\na", "#else after #else", "a"},
		{"#if 1\n#else\n#elif 1\na", "misplaced #elif", "1 a"},
		{"#ifdef\na", "#ifdef without name", "a"},
		{"#ifndef 3\na", "expected name after #ifdef, found '3'", "3 a"},
		{"#if 1\na", "missing #endif", "a"},
		{"#if\na", "no value after #if/#elif", "a"},
	};
	for (const auto &c : cases) {
		Common().Clear();
		kaParser p(c.text, static_cast<int>(std::strlen(c.text)), "test", QUIET);
		EXPECT_EQ(ReadThrough(p), c.tokens) << c.text;
		EXPECT_TRUE(Reported(c.message)) << c.text;
	}
}

// A read that ends on an error says so afterwards; a warning, or the plain end, does not.
TEST_F(ParserTest, HadErrorTellsAnErrorFromTheEnd) {
	const struct {
		const char *text;
		bool error;
	} cases[] = {
		{"a b c", false},
		{"#if 1\na", false},       // "missing #endif" is a warning; every token was read
		{"a\n#if\n", true},
		{"a \"unterminated", true}, // the lexer's own error
		{"#error stop\na", true},
	};
	for (const auto &c : cases) {
		Common().Clear();
		kaParser p(c.text, static_cast<int>(std::strlen(c.text)), "test", QUIET);
		// The state is clear before the first read, and FreeSource below clears it again so that
		// the parser can be used for another source.
		EXPECT_FALSE(p.HadError()) << c.text;
		ReadThrough(p);
		EXPECT_EQ(p.HadError(), c.error) << c.text;
		p.FreeSource();
		EXPECT_FALSE(p.HadError()) << c.text;
	}
}

TEST_F(ParserTest, DirectiveLineRuleAndMessages) {
	const struct {
		const char *text;
		const char *message;
		const char *tokens;
	} cases[] = {
		{"#\nname", "found '#' at end of line", "name"},
		{"a #", "found '#' without name", "a"},
		{"#frob x\ny", "unknown precompiler directive 'frob'", "x y"},
		{"# 7\ny", "unknown precompiler directive '7'", "y"},
		{"#line 10 \"x\"\ny", "#line directive not supported", "y"},
		{"#pragma once\ny", "#pragma directive not supported", "y"},
		{"#error \"boom\"\ny", "#error: boom", "y"},
		{"#error 5\ny", "#error without string", "y"},
		{"#warning \"careful\"\ny", "#warning: careful", "y"},
		{"#warning\ny", "#warning without string", "y"},
		{"#define A 1 \\\n 2\nA 3", "", "1 2 3"},     // a backslash continues a directive
	};
	for (const auto &c : cases) {
		Common().Clear();
		kaParser p(c.text, static_cast<int>(std::strlen(c.text)), "test", QUIET);
		EXPECT_EQ(ReadThrough(p), c.tokens) << c.text;
		// An empty message means that the case must be silent, not that its message is left
		// unchecked.
		if (c.message[0] != '\0') {
			EXPECT_TRUE(Reported(c.message)) << c.text;
		} else {
			EXPECT_TRUE(Messages().empty()) << c.text;
		}
	}
	// Messages carry the source's name and line.
	Common().Clear();
	Preprocess("a\n\n#frob");
	// The count is asserted first because the next line indexes the list. It also shows that one
	// bad directive gives a single message.
	ASSERT_EQ(Messages().size(), 1u);
	EXPECT_EQ(Messages()[0], "file test, line 3: unknown precompiler directive 'frob'");
}

TEST_F(ParserTest, ErrorsAreEngineErrorsUnlessTheFlagsSayOtherwise) {
	const char *text = "#frob\nnext";
	kaParser p(text, static_cast<int>(std::strlen(text)), "test", 0);
	kaToken t;
	// With no flags set the error is thrown out of ReadToken. The directive's name has been
	// consumed by then, so the next read returns the token after it.
	EXPECT_THROW(p.ReadToken(&t), kaException);
	// The parser stays usable after the error.
	ASSERT_TRUE(p.ReadToken(&t));
	EXPECT_STREQ(t.c_str(), "next");

	Common().Clear();
	kaParser silent(text, static_cast<int>(std::strlen(text)), "test", LEXER_NO_ERRORS);
	EXPECT_EQ(ReadThrough(silent), "next");
	EXPECT_TRUE(Common().warnings.empty());
	EXPECT_TRUE(Common().errors.empty());
}

/*
==============================================================
	Dollar directives and string joining
==============================================================
*/

TEST_F(ParserTest, DollarDirectives) {
	EXPECT_EQ(Preprocess("a $evalint(1+2) b"), "a 3 b");
	// The directive ends at the parenthesis that matches its own opening one: the inner pair
	// belongs to the expression, and the last one stays in the source.
	EXPECT_EQ(Preprocess("$evalint(2*(3+4)) )"), "14 )");
	EXPECT_EQ(Preprocess("$other 1"), "$ other 1");
	EXPECT_EQ(Preprocess("x $"), "x $");
	EXPECT_EQ(Preprocess("$evalint(1+2)", QUIET | LEXER_NO_DOLLAR_DIRECTIVES), "$ evalint ( 1 + 2 )");
	Common().Clear();
	// The directive name has to follow on the same line. Across a line break the $ is reported,
	// but it still comes out as a token.
	EXPECT_EQ(Preprocess("$\nevalint(1)"), "$ evalint ( 1 )");
	EXPECT_TRUE(Reported("found '$' at end of line"));
}

TEST_F(ParserTest, AdjacentStringsJoin) {
	EXPECT_EQ(Preprocess("#define S \"abc\"\nS \"def\" x"), "\"abcdef\" x");
	EXPECT_EQ(Preprocess("#define S \"abc\"\nS \"def\"", QUIET | LEXER_NO_STRING_CONCAT), "\"abc\" \"def\"");
	// A long run is joined without nesting calls.
	std::string text = "#define S \"a\"\n#define E \"\"\n";
	// One string in 100 is "a" and the rest are empty, so half a million strings join into just
	// 5000 characters. The load is in the number of joins, not in the length of the token.
	for (int i = 0; i < 500000; i++) {
		text += i % 100 == 0 ? "S " : "E ";
	}
	text += "end";
	kaParser p(text.c_str(), static_cast<int>(text.size()), "test", QUIET);
	kaToken t;
	ASSERT_TRUE(p.ReadToken(&t));
	EXPECT_EQ(t.type, TOKEN_STRING);
	EXPECT_EQ(t.Length(), 5000);
	ASSERT_TRUE(p.ReadToken(&t));
	EXPECT_STREQ(t.c_str(), "end");
}

/*
==============================================================
	Includes
==============================================================
*/

class ParserIncludeTest : public ParserTest {
protected:
	ParserIncludeTest() : useFs(fs) {}

	std::string ReadFile(const char *name, int flags = QUIET) {
		kaParser p(flags);
		// The marker text tells a file that could not be loaded from one that loaded and gave no
		// tokens, which reads as an empty string.
		if (!p.LoadFile(name)) {
			return "<not loaded>";
		}
		return ReadThrough(p);
	}

	// Members are constructed in the order of declaration, so fs must stay ahead of useFs, which
	// is given a reference to it. Destruction runs the other way round, and fs outlives its user.
	FakeFileSystem fs;
	ScopedFileSystem useFs;
};

TEST_F(ParserIncludeTest, QuotedFormTriesFolderThenNameThenIncludePath) {
	fs.AddFile("gui/main.gui", "a\n#include \"inc.h\"\nb\n#include \"gui/inc.h\"\nc");
	fs.AddFile("gui/inc.h", "x");
	EXPECT_EQ(ReadFile("gui/main.gui"), "a x b x c");
	// A name that already starts with the folder is not given it twice.
	EXPECT_EQ(fs.readLog, "gui/main.gui\ngui/inc.h\ngui/inc.h\n");

	fs.readLog.clear();
	fs.AddFile("top.gui", "#include \"other/x.h\"\ny");
	fs.AddFile("other/x.h", "x");
	EXPECT_EQ(ReadFile("top.gui"), "x y");

	fs.readLog.clear();
	fs.AddFile("lib/y.h", "lib_y");
	fs.AddFile("gui/deep/z.gui", "#include \"y.h\"");
	kaParser p(QUIET);
	p.SetIncludePath("lib");
	ASSERT_TRUE(p.LoadFile("gui/deep/z.gui"));
	EXPECT_EQ(ReadAll(p), "lib_y");
	// The log holds failed attempts too, so it shows the whole search order: the includer's
	// folder, the bare name, then the include path. A slash is put after "lib" because it was set
	// without one.
	EXPECT_EQ(fs.readLog, "gui/deep/z.gui\ngui/deep/y.h\ny.h\nlib/y.h\n");

	Common().Clear();
	fs.AddFile("gui/missing.gui", "#include \"nothere.h\"");
	// The main file loads and only its include fails, so the result is empty and not the "<not
	// loaded>" text.
	EXPECT_EQ(ReadFile("gui/missing.gui"), "");
	EXPECT_TRUE(Reported("file 'nothere.h' not found"));
}

TEST_F(ParserIncludeTest, GameFoldersAndArchivesAreStrippedFromTheIncludersName) {
	ScopedConsoleSystems console;
	// The trailing backslash must not spoil the match with the folder name, and neither must case,
	// as the MyMod entry shows.
	cvarSystem->SetCVarString("fs_game", "mymod\\");
	const struct {
		const char *includer;
		const char *tried;
	} cases[] = {
		{"mymod/gui/a.gui", "gui/inc.h"},
		{"MyMod/gui/b.gui", "gui/inc.h"},
		{"basevlq/gui/c.gui", "gui/inc.h"},
		{"tzmp/gui/d.gui", "gui/inc.h"},
		{"mymodx/gui/e.gui", "mymodx/gui/inc.h"},      // a longer folder name is not the game folder
		{"base/pak0.pk4/gui/f.gui", "gui/inc.h"},
		{"base/pak0.pk4", "inc.h"},
	};
	// The include exists at every place listed under tried, so the first attempt succeeds and the
	// log has exactly two lines. If a folder were not stripped, a different path would be tried
	// first and show up there.
	fs.AddFile("inc.h", "inc");
	fs.AddFile("gui/inc.h", "inc");
	fs.AddFile("mymodx/gui/inc.h", "inc");
	for (const auto &c : cases) {
		fs.AddFile(c.includer, "#include \"inc.h\"");
		fs.readLog.clear();
		EXPECT_EQ(ReadFile(c.includer), "inc") << c.includer;
		EXPECT_EQ(fs.readLog, std::string(c.includer) + "\n" + c.tried + "\n") << c.includer;
	}
}

TEST_F(ParserIncludeTest, AngleForm) {
	fs.AddFile("main.gui", "#include <a/b.h> x");
	fs.AddFile("inc/a/b.h", "ab");
	kaParser p(QUIET);
	// This path already ends in a slash and gets no second one: the file is found as inc/a/b.h.
	p.SetIncludePath("inc/");
	ASSERT_TRUE(p.LoadFile("main.gui"));
	EXPECT_EQ(ReadAll(p), "ab x");

	fs.readLog.clear();
	// With the flag the directive is still parsed up to its >, so x survives, but the log shows
	// that no file was opened.
	EXPECT_EQ(ReadFile("main.gui", QUIET | LEXER_NO_ANGLE_INCLUDES), "x");
	EXPECT_EQ(fs.readLog, "main.gui\n");

	Common().Clear();
	fs.AddFile("open.gui", "#include <a/b.h\ny");
	// The flag does not silence the syntax check. The unclosed name ends with its line, and y is
	// read as usual.
	EXPECT_EQ(ReadFile("open.gui", QUIET | LEXER_NO_ANGLE_INCLUDES), "y");
	EXPECT_TRUE(Reported("#include missing trailing >"));

	Common().Clear();
	fs.AddFile("empty.gui", "#include <>\ny");
	EXPECT_EQ(ReadFile("empty.gui"), "y");
	EXPECT_TRUE(Reported("#include without file name between < >"));

	Common().Clear();
	fs.AddFile("bad.gui", "#include 5\ny");
	EXPECT_EQ(ReadFile("bad.gui"), "y");
	EXPECT_TRUE(Reported("#include without file name"));
}

TEST_F(ParserIncludeTest, RecursiveIncludesAreRefused) {
	fs.AddFile("a.h", "a1\n#include \"b.h\"\na2");
	fs.AddFile("b.h", "b1\n#include \"A.H\"\nb2");
	// b.h names the file in capitals and is still refused, so the comparison ignores case. Only
	// that one #include is dropped: b2 and a2 are read as both files finish.
	EXPECT_EQ(ReadFile("a.h"), "a1 b1 b2 a2");
	EXPECT_EQ(CountMentions(Messages(), "'A.H' recursively included"), 1);
}

TEST_F(ParserIncludeTest, LongChainsOfDistinctFilesAreCapped) {
	const int files = kaParser::MAX_INCLUDE_DEPTH + 10;
	for (int i = 0; i < files; i++) {
		const std::string name = "chain/f" + std::to_string(i) + ".h";
		const std::string next = "f" + std::to_string(i + 1) + ".h";
		// The token stands after the #include, so the deepest file that was read delivers its
		// token first and f0 the last one.
		fs.AddFile(name.c_str(), "#include \"" + next + "\"\nt" + std::to_string(i));
	}
	const std::string tokens = ReadFile("chain/f0.h");
	EXPECT_TRUE(Reported("#include nested more than 64 files deep"));
	// The chain is read up to the cap and then unwinds normally.
	EXPECT_EQ(tokens.substr(0, 4), "t63 ");
	EXPECT_EQ(tokens.substr(tokens.size() - 3), " t0");
	// Refusing the include must not leave the files above it open.
	EXPECT_EQ(fs.OpenFileCount(), 0);
}

TEST_F(ParserIncludeTest, ConditionalsBelongToTheirFile) {
	fs.AddFile("main.gui", "#if 1\n#include \"e.h\"\nx\n#endif\ny");
	fs.AddFile("e.h", "#endif\ne");
	// The #endif in e.h cannot close the #if of main.gui. That one stays open, so x is read and
	// the #endif of main.gui itself finds its match.
	EXPECT_EQ(ReadFile("main.gui"), "e x y");
	EXPECT_TRUE(Reported("misplaced #endif"));

	Common().Clear();
	fs.AddFile("main2.gui", "#include \"open.h\"\nz");
	fs.AddFile("open.h", "#if 1\n#if 0\nq\n");
	// open.h ends inside an #if 0 block, yet z is read: both open conditionals are reported and
	// dropped along with the file.
	EXPECT_EQ(ReadFile("main2.gui"), "z");
	EXPECT_EQ(CountMentions(Messages(), "missing #endif"), 2);

	// A file given up on after an error leaves no skipped block behind in its includer.
	Common().Clear();
	fs.AddFile("main3.gui", "#include \"broken.h\"\nz");
	fs.AddFile("broken.h", "#if 0\nq\n\"never closed\nr\n#endif\n");
	// The unclosed string makes the parser abandon broken.h before its #endif. The block is
	// dropped without a "missing #endif" message, and reading resumes in the includer.
	EXPECT_EQ(ReadFile("main3.gui"), "z");
	EXPECT_TRUE(Reported("newline inside string"));
	EXPECT_EQ(CountMentions(Messages(), "missing #endif"), 0);
}

TEST_F(ParserIncludeTest, FirstTokenAfterAnIncludedFileCrossesALine) {
	fs.AddFile("main.gui", "#include \"a.h\" y");
	fs.AddFile("a.h", "x");
	kaParser p(QUIET);
	ASSERT_TRUE(p.LoadFile("main.gui"));
	kaToken t;
	ASSERT_TRUE(p.ReadToken(&t));
	EXPECT_STREQ(t.c_str(), "x");
	ASSERT_TRUE(p.ReadToken(&t));
	EXPECT_STREQ(t.c_str(), "y");
	// y stands on the same line as the #include, but returning from the included file counts as a
	// line break.
	EXPECT_EQ(t.linesCrossed, 1);
}

// One call adds one entry to all three lists, so equal indexes belong to the same load attempt.
struct observed_t {
	std::vector<std::string> paths;
	std::vector<int> lengths;
	std::vector<std::string> texts;
};

void Observe(void *user, const char *path, const char *text, int length) {
	observed_t *o = static_cast<observed_t *>(user);
	o->paths.push_back(path);
	o->lengths.push_back(length);
	// A failed load comes with a null text and a length of -1, which would turn into a huge size
	// if converted, so the pointer is tested first. The text is copied by its length and need not
	// be terminated.
	o->texts.push_back(text != nullptr ? std::string(text, static_cast<size_t>(length)) : "<null>");
}

TEST_F(ParserIncludeTest, ObserversSeeTheLoadsOfTheirParserOnTheirThread) {
	fs.AddFile("gui/obs.gui", "#include \"inc.h\"\nx");
	fs.AddFile("inc.h", "y");
	kaParser p(QUIET);
	kaParser other(QUIET);
	observed_t seen, otherSeen;
	// An observer holds the parser it watches, its user data, the callback and the one installed
	// before it. New ones go in front, so the chain now runs from theirs to mine, and a load by p
	// has to get past theirs.
	kaParserSourceObserver mine = {&p, &seen, Observe, kaParserSourceObserver::current};
	kaParserSourceObserver::current = &mine;
	kaParserSourceObserver theirs = {&other, &otherSeen, Observe, kaParserSourceObserver::current};
	kaParserSourceObserver::current = &theirs;

	ASSERT_TRUE(p.LoadFile("gui/obs.gui"));
	EXPECT_EQ(ReadAll(p), "y x");
	kaParser mem("a", 1, "mem", QUIET);   // memory sources are not reported

	// The observers are removed in reverse order of installation. They live on this stack frame,
	// so current must no longer point at them when the test returns.
	kaParserSourceObserver::current = theirs.previous;
	kaParserSourceObserver::current = mine.previous;
	EXPECT_EQ(kaParserSourceObserver::current, nullptr);

	const std::vector<std::string> paths = {"gui/obs.gui", "gui/inc.h", "inc.h"};
	EXPECT_EQ(seen.paths, paths);
	// The first text has 18 characters: 16 for the #include, one line break and the x. The -1 is
	// the failed attempt in the gui folder, which is reported before the bare name succeeds.
	const std::vector<int> lengths = {18, -1, 1};
	EXPECT_EQ(seen.lengths, lengths);
	EXPECT_EQ(seen.texts[2], "y");
	EXPECT_TRUE(otherSeen.paths.empty());

	// The chain is per thread: a load made on another thread is not reported here.
	observed_t mainSeen;
	kaParser q(QUIET);
	kaParserSourceObserver watch = {&q, &mainSeen, Observe, nullptr};
	kaParserSourceObserver::current = &watch;
	std::thread worker([&] {
		EXPECT_EQ(kaParserSourceObserver::current, nullptr);
		q.LoadFile("inc.h");
	});
	// The join has to come before q and mainSeen are looked at, since nothing else orders the two
	// threads.
	worker.join();
	kaParserSourceObserver::current = nullptr;
	// Shows that the load on the worker did succeed; without this check an empty list would prove
	// nothing.
	EXPECT_TRUE(q.IsLoaded());
	EXPECT_TRUE(mainSeen.paths.empty());
}

/*
==============================================================
	Loading
==============================================================
*/

TEST_F(ParserTest, LoadingStates) {
	kaParser p(QUIET);
	kaToken t;
	EXPECT_THROW(p.ReadToken(&t), kaFatalErrorForTest);
	EXPECT_EQ(Common().fatalErrors.back(), "kaParser::ReadSourceToken: not loaded");

	ASSERT_TRUE(p.LoadMemory("#define K 4\nK", 13, "one"));
	// A second load is refused and leaves the first source untouched: its name and its tokens are
	// still there below.
	EXPECT_THROW(p.LoadMemory("x", 1, "two"), kaFatalErrorForTest);
	EXPECT_EQ(Common().fatalErrors.back(), "kaParser::loadMemory: another source already loaded");
	EXPECT_STREQ(p.GetFileName(), "one");
	EXPECT_EQ(ReadAll(p), "4");
	EXPECT_FALSE(p.ReadToken(&t));   // the end stays the end

	// Keeping the table keeps the defines.
	p.FreeSource(true);
	EXPECT_FALSE(p.IsLoaded());
	ASSERT_TRUE(p.LoadMemory("K", 1, "three"));
	EXPECT_EQ(ReadAll(p), "4");
	// Here the define table goes as well, so K is read back as a plain name instead of 4.
	p.FreeSource(false);
	ASSERT_TRUE(p.LoadMemory("K", 1, "four"));
	EXPECT_EQ(ReadAll(p), "K");

	FakeFileSystem fs;
	ScopedFileSystem useFs(fs);
	kaParser f(QUIET);
	EXPECT_FALSE(f.LoadFile("absent.txt"));
	// A failed load leaves the parser empty, so the same object can load another file without
	// FreeSource.
	EXPECT_FALSE(f.IsLoaded());
	fs.AddFile("present.txt", "p");
	ASSERT_TRUE(f.LoadFile("present.txt"));
	EXPECT_THROW(f.LoadFile("present.txt"), kaFatalErrorForTest);
	EXPECT_EQ(Common().fatalErrors.back(), "kaParser::loadFile: another source already loaded");
}

TEST_F(ParserTest, SetFlagsReachesOpenSources) {
	const char *text = "#define S \"a\"\nS \"b\"";
	kaParser p(text, static_cast<int>(std::strlen(text)), "test", QUIET);
	// The source was opened by the constructor with joining enabled, so the new flags must be
	// passed on to it. Otherwise the result would be one string, "ab".
	p.SetFlags(QUIET | LEXER_NO_STRING_CONCAT);
	EXPECT_EQ(p.GetFlags(), QUIET | LEXER_NO_STRING_CONCAT);
	EXPECT_EQ(ReadAll(p), "\"a\" \"b\"");
}

TEST_F(ParserTest, PunctuationLookups) {
	kaParser p;
	EXPECT_STREQ(p.GetPunctuationFromId(P_BRACEOPEN), "{");
	EXPECT_EQ(p.GetPunctuationId(">>="), P_RSHIFT_ASSIGN);
	EXPECT_EQ(p.GetPunctuationId("@"), 0);
	// The entry with the null pointer ends the table. The new table replaces the default one
	// completely, so { has no id afterwards. An id of 0 means not found and is no use for a real
	// entry.
	static const punctuation_s table[] = {{"@", 7}, {"#", 8}, {"(", 9}, {nullptr, 0}};
	p.SetPunctuations(table);
	EXPECT_STREQ(p.GetPunctuationFromId(7), "@");
	EXPECT_STREQ(p.GetPunctuationFromId(P_BRACEOPEN), "unkown punctuation");
	EXPECT_EQ(p.GetPunctuationId("@"), 7);
	EXPECT_EQ(p.GetPunctuationId("{"), 0);
	// Sources loaded afterwards read with the table.
	ASSERT_TRUE(p.LoadMemory("@ a", 3, "t"));
	kaToken t;
	ASSERT_TRUE(p.ReadToken(&t));
	EXPECT_EQ(t.type, TOKEN_PUNCTUATION);
	EXPECT_EQ(t.subtype, 7);
}

/*
==============================================================
	Token interface
==============================================================
*/

TEST_F(ParserTest, ExpectationsAndChecks) {
	const char *text = "a 12 ) b\nc \"s\" 0x1f";
	kaParser p(text, static_cast<int>(std::strlen(text)), "test", QUIET);
	kaToken t;
	// The Expect calls consume their token even when it does not match: a, 12 and ) are gone after
	// the first three. The Check calls take a token only on a match, which is why "x" leaves b for
	// the next line.
	EXPECT_FALSE(p.ExpectTokenString("b"));
	EXPECT_TRUE(Reported("expected 'b' but found 'a'"));
	EXPECT_FALSE(p.ExpectTokenType(TOKEN_NUMBER, NUMBER_HEX | NUMBER_UNSIGNED | NUMBER_INTEGER, &t));
	EXPECT_TRUE(Reported("expected hex unsigned integer but found '12'"));
	EXPECT_FALSE(p.ExpectTokenType(TOKEN_PUNCTUATION, P_BRACEOPEN, &t));
	EXPECT_TRUE(Reported("expected '{' but found ')'"));
	EXPECT_FALSE(p.CheckTokenString("x"));
	EXPECT_TRUE(p.CheckTokenString("b"));
	EXPECT_FALSE(p.ReadTokenOnLine(&t));          // c is on the next line and stays
	EXPECT_FALSE(p.CheckTokenType(TOKEN_STRING, 0, &t));
	EXPECT_TRUE(p.ExpectTokenType(TOKEN_NAME, 0, &t));
	EXPECT_STREQ(t.c_str(), "c");
	EXPECT_FALSE(p.ExpectTokenType(TOKEN_NAME, 0, &t));
	EXPECT_TRUE(Reported("expected a name but found 's'"));
	// Naming NUMBER_HEX alone is enough to accept 0x1f; the other number bits need not be given.
	EXPECT_TRUE(p.CheckTokenType(TOKEN_NUMBER, NUMBER_HEX, &t));
	EXPECT_EQ(t.GetIntValue(), 31);
	EXPECT_FALSE(p.ExpectAnyToken(&t));
	EXPECT_TRUE(Reported("couldn't read expected token"));
	EXPECT_FALSE(p.ExpectTokenString("z"));
	EXPECT_TRUE(Reported("couldn't find expected 'z'"));
	EXPECT_FALSE(p.ExpectTokenType(TOKEN_NUMBER, 0, &t));

	Common().Clear();
	kaParser q("(", 1, "test", QUIET);
	EXPECT_FALSE(q.ExpectTokenType(TOKEN_PUNCTUATION, -1, &t));
	EXPECT_TRUE(Reported("BUG: wrong punctuation subtype"));
}

TEST_F(ParserTest, SkippingAndLines) {
	const char *text = "a b\nc d\ne { f { g } } h";
	kaParser p(text, static_cast<int>(std::strlen(text)), "test", QUIET);
	kaToken t;
	EXPECT_TRUE(p.SkipRestOfLine());
	// The old content shows that ParseRestOfLine empties the string even when nothing is left on
	// the line.
	kaStr rest("x");
	EXPECT_STREQ(p.ParseRestOfLine(rest), "");   // c starts a later line
	ASSERT_TRUE(p.ReadToken(&t));
	EXPECT_STREQ(t.c_str(), "c");
	EXPECT_STREQ(p.ParseRestOfLine(rest), "d");
	// The string searched for is consumed too, so the braced section starts with the next token.
	// Its inner pair is counted, and the skip ends at the second closing brace.
	EXPECT_TRUE(p.SkipUntilString("e"));
	EXPECT_TRUE(p.SkipBracedSection(true));
	EXPECT_TRUE(p.ReadToken(&t));
	EXPECT_STREQ(t.c_str(), "h");
	// A search without a hit runs to the end of the source, so nothing could be read from p after
	// this.
	EXPECT_FALSE(p.SkipUntilString("zz"));

	kaParser q("x { } y", 7, "test", QUIET);
	EXPECT_TRUE(q.SkipBracedSection(true));     // x is not a brace: only it goes
	EXPECT_EQ(ReadAll(q), "{ } y");

	kaParser r("a } b", 5, "test", QUIET);
	// False means that the opening brace has been read already, so the first unmatched } ends the
	// section.
	EXPECT_TRUE(r.SkipBracedSection(false));
	EXPECT_EQ(ReadAll(r), "b");
	kaParser s("{ a", 3, "test", QUIET);
	EXPECT_FALSE(s.SkipBracedSection(true));
}

TEST_F(ParserTest, BracedSections) {
	kaStr out;
	kaParser p("{ a \"b\" }", 9, "test", QUIET);
	// The text is rebuilt from tokens: strings get their quotes back, and a space follows every
	// token but the opening brace.
	EXPECT_STREQ(p.ParseBracedSection(out), "{a \"b\" } ");
	kaParser q("{\nb\n}", 5, "test", QUIET);
	// With an indent given, a line break in the source becomes \r\n plus tabs for the current
	// depth. A closing brace takes one tab less, so it lines up with its opening one.
	EXPECT_STREQ(q.ParseBracedSection(out, 1), "{\r\n\tb \r\n} ");
	kaParser r("{\n{\nc\n}\n}", 9, "test", QUIET);
	EXPECT_STREQ(r.ParseBracedSection(out, 0), "{\r\n{ \r\n\tc \r\n} \r\n} ");

	Common().Clear();
	kaParser s("{ a", 3, "test", QUIET);
	// When the source ends early, the part collected so far is returned along with the message.
	EXPECT_STREQ(s.ParseBracedSection(out), "{a ");
	EXPECT_TRUE(Reported("missing closing brace"));
	kaParser u("a", 1, "test", QUIET);
	EXPECT_STREQ(u.ParseBracedSection(out), "");

	const char *exact = "{ a  /* c */ b\n\t}";
	kaParser e(exact, static_cast<int>(std::strlen(exact)), "test", QUIET);
	// The exact form returns the source characters unchanged, with comments, tabs and line breaks.
	EXPECT_STREQ(e.ParseBracedSectionExact(out), exact);
}

TEST_F(ParserTest, NumberReaders) {
	const char *text = "- 5 - x 7 2.7 - 1.5 y 0 3 , - 1";
	kaParser p(text, static_cast<int>(std::strlen(text)), "test", QUIET);
	// The minus is a token of its own, so "- 5" is read as two tokens. In "- x" both are consumed
	// and the result is 0, which leaves 7 for the next call.
	EXPECT_EQ(p.ParseInt(), -5);
	EXPECT_EQ(p.ParseInt(), 0);
	EXPECT_TRUE(Reported("expected a number but found 'x'"));
	EXPECT_EQ(p.ParseInt(), 7);
	EXPECT_EQ(p.ParseInt(), 2);
	EXPECT_FLOAT_EQ(p.ParseFloat(), -1.5f);
	EXPECT_EQ(p.ParseFloat(), 0.0f);
	EXPECT_TRUE(Reported("expected float value, found 'y'"));
	EXPECT_FALSE(p.ParseBool());
	// Any number but zero counts as true, here the 3. The comma after it is no number, so it is
	// consumed, reported and read as false.
	EXPECT_TRUE(p.ParseBool());
	EXPECT_FALSE(p.ParseBool());
	EXPECT_TRUE(Reported("couldn't read expected boolean"));
	EXPECT_EQ(p.ParseInt(), -1);
	EXPECT_EQ(p.ParseInt(), 0);
	EXPECT_TRUE(Reported("couldn't read expected integer"));
	EXPECT_EQ(p.ParseFloat(), 0.0f);
	EXPECT_TRUE(Reported("couldn't read expected floating point number"));

	kaParser q("- z", 3, "test", QUIET);
	const float negZero = q.ParseFloat();
	EXPECT_EQ(negZero, 0.0f);
	// The sign is applied to the fallback value as well. Since -0.0f compares equal to 0.0f, only
	// signbit can show it.
	EXPECT_TRUE(std::signbit(negZero));
}

TEST_F(ParserTest, MatrixReaders) {
	float m[8] = {};
	kaParser a("1 , 2", 5, "test", QUIET);
	// With the last argument true the values are separated by commas and have no parentheses
	// around them.
	EXPECT_TRUE(a.Parse1DMatrix(2, m, true));
	EXPECT_EQ(m[0], 1.0f);
	EXPECT_EQ(m[1], 2.0f);

	Common().Clear();
	kaParser b("1 2 3", 5, "test", QUIET);
	EXPECT_TRUE(b.Parse1DMatrix(2, m, true));   // 2 is taken for the missing comma
	EXPECT_EQ(m[1], 3.0f);
	EXPECT_TRUE(Reported("expected ',' but found '2'"));

	const char *two = "( ( 1 2 ) ( 3 4 ) ) ( ( ( 5 ) ) ( ( 6 ) ) ) ( )";
	kaParser c(two, static_cast<int>(std::strlen(two)), "test", QUIET);
	EXPECT_TRUE(c.Parse2DMatrix(2, 2, m));
	// The values are stored flat, row after row, so the second value of the second row lands in
	// m[3]. The three matrices are read from c one after the other.
	EXPECT_EQ(m[3], 4.0f);
	EXPECT_TRUE(c.Parse3DMatrix(2, 1, 1, m));
	EXPECT_EQ(m[0], 5.0f);
	EXPECT_EQ(m[1], 6.0f);
	EXPECT_TRUE(c.Parse1DMatrix(0, m));

	kaParser d("( 1 2", 5, "test", QUIET);
	EXPECT_FALSE(d.Parse1DMatrix(2, m));
	kaParser e("( ( 1 ) 2", 9, "test", QUIET);
	// The second row starts with 2 where its opening parenthesis is needed.
	EXPECT_FALSE(e.Parse2DMatrix(2, 1, m));

	kaParser f("{ 1, 2, 3 } { 1 2 }", 19, "test", QUIET);
	EXPECT_TRUE(f.Parse1DMatrixLegacy(3, m));
	EXPECT_EQ(m[2], 3.0f);
	// Here a missing comma makes the call fail, whereas the comma form of Parse1DMatrix above
	// reports it and still returns true.
	EXPECT_FALSE(f.Parse1DMatrixLegacy(2, m));
}

TEST_F(ParserTest, MarkerGivesTheSourceText) {
	const char *text = "a /* note */ b\n  c d";
	kaParser p(text, static_cast<int>(std::strlen(text)), "test", QUIET);
	kaStr out("junk");
	p.GetStringFromMarker(out);
	EXPECT_STREQ(out.c_str(), "");   // nothing read yet

	kaToken t;
	p.ReadToken(&t);
	p.SetMarker();
	p.ReadToken(&t);
	p.ReadToken(&t);
	p.GetStringFromMarker(out);
	// The range starts at the first token read after the marker, so the comment between a and b is
	// left out, and it ends with the last token read.
	EXPECT_STREQ(out.c_str(), "b\n  c");
	// A token pushed back ends the range before its white space.
	p.UnreadToken(&t);
	p.GetStringFromMarker(out);
	EXPECT_STREQ(out.c_str(), "b");

	out = ">";
	p.GetStringFromMarker(out, true);
	// The second argument re-reads the range as tokens and appends them to the string, while the
	// plain form replaces the old content. That is why out is emptied before the later calls.
	EXPECT_STREQ(out.c_str(), ">b");
	ASSERT_TRUE(p.ReadToken(&t));
	EXPECT_STREQ(t.c_str(), "c");

	const char *defs = "#define TWO 2\nx TWO \"s\" \"t\" y";
	kaParser q(defs, static_cast<int>(std::strlen(defs)), "test", QUIET);
	q.ReadToken(&t);
	q.SetMarker();
	// Reading to the end moves the end of the marked range to the last token, y.
	while (q.ReadToken(&t)) {
	}
	out.Empty();
	q.GetStringFromMarker(out, true);
	EXPECT_STREQ(out.c_str(), "TWOsty");   // re-read without this parser's defines
	kaParser::AddGlobalDefine("TWO 2");
	out.Empty();
	q.GetStringFromMarker(out, true);
	EXPECT_STREQ(out.c_str(), "2sty");
	// A global define applies to other parsers too, so it must be removed here or later tests
	// would see TWO replaced.
	kaParser::RemoveGlobalDefine("TWO");
}

TEST_F(ParserTest, LastWhiteSpace) {
	const char *text = "a  /* c */ b";
	kaParser p(text, static_cast<int>(std::strlen(text)), "test", QUIET);
	kaToken t;
	p.ReadToken(&t);
	p.ReadToken(&t);
	kaStr ws;
	// Two spaces, seven characters of comment and one more space make 10: a comment counts as part
	// of the white space before the token.
	EXPECT_EQ(p.GetLastWhiteSpace(ws), 10);
	EXPECT_STREQ(ws.c_str(), "  /* c */ ");
	kaParser empty;
	ws = "x";
	// A parser with no source returns 0 and empties the string, so nothing old is left in it.
	EXPECT_EQ(empty.GetLastWhiteSpace(ws), 0);
	EXPECT_STREQ(ws.c_str(), "");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
