/*
 * Checks kaStr's path, extension, escape, quote, splitting and wildcard functions, largely with
 * tables of an input and the exact result expected. In-place edits run through ExpectEdits, which
 * compares the reported length as well as the text; the Extract calls run through ExpectExtracts
 * with a filled destination. The tables pin down edge behaviour that callers can come to rely on,
 * such as doubled slashes or empty tokens, so a changed result here is a change of contract. The
 * icon code list is static and shared, so its test clears it before and after use.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/strings/Str.h"
#include "lib/containers/List.h"
#include "lib/math/Vector.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class StrPathTest : public LibTest {};

struct EditCase {
	const char *input;
	const char *expected;
};

// Applies edit to a copy of each input.
void ExpectEdits(const char *what, const std::function<void(kaStr &)> &edit, std::initializer_list<EditCase> cases) {
	for (const EditCase &c : cases) {
		kaStr s(c.input);
		edit(s);
		EXPECT_STREQ(s.c_str(), c.expected) << what << "(\"" << c.input << "\")";
		// The length is checked apart from the text, since an edit could end the text early and
		// leave the stored length behind.
		EXPECT_EQ(s.Length(), static_cast<int>(std::strlen(c.expected))) << what << "(\"" << c.input << "\")";
	}
}

// Applies an Extract... call from each input into a separate string.
void ExpectExtracts(const char *what, void (kaStr::*extract)(kaStr &) const, std::initializer_list<EditCase> cases) {
	for (const EditCase &c : cases) {
		const kaStr s(c.input);
		// Starts filled so that an extraction which appends, or returns without writing an empty
		// result, is caught.
		kaStr out("previous text");
		(s.*extract)(out);
		EXPECT_STREQ(out.c_str(), c.expected) << what << "(\"" << c.input << "\")";
	}
}

/*
==============================================================
	Paths
==============================================================
*/

TEST_F(StrPathTest, StripPathAndFilename) {
	// Both kinds of slash separate folders, and a path ending in one has an empty file name.
	ExpectEdits("StripPath", [](kaStr &s) { s.StripPath(); },
	            {{"a/b\\c.txt", "c.txt"}, {"noslash", "noslash"}, {"dir/", ""}, {"", ""}});
	// The separator goes together with the name, so /abc becomes empty rather than "/"; a name
	// without a separator is removed whole.
	ExpectEdits("StripFilename", [](kaStr &s) { s.StripFilename(); },
	            {{"a/bc", "a"}, {"/abc", ""}, {"abc", ""}, {"a", ""}, {"a\\b/c", "a\\b"}, {"ab/", "ab"}, {"", ""}});
}

TEST_F(StrPathTest, ExtractParts) {
	// Unlike StripFilename, this keeps the separator at the end of the folder part.
	ExpectExtracts("ExtractFilePath", &kaStr::ExtractFilePath,
	               {{"a\\b/c.txt", "a\\b/"}, {"file", ""}, {"/", "/"}});
	// A separator in the last position does not split the name: dir/sub/ gives sub/, where
	// StripPath leaves nothing for dir/.
	ExpectExtracts("ExtractFileName", &kaStr::ExtractFileName,
	               {{"dir/file.txt", "file.txt"}, {"dir/sub/", "sub/"}, {"file", "file"}, {"", ""}});
	// The base ends at the first dot or comma after the folders, so level.map,2 gives level and
	// a,b.c gives a.
	ExpectExtracts("ExtractFileBase", &kaStr::ExtractFileBase,
	               {{"maps/game/level.map,2", "level"}, {"x/y", "y"}, {"a,b.c", "a"}, {".rc", ""}});
	// Only the last dot after the last separator counts: a/b.c/d has no extension and
	// archive.tar.gz has gz.
	ExpectExtracts("ExtractFileExtension", &kaStr::ExtractFileExtension,
	               {{"file.", ""}, {".txt", "txt"}, {"a/b.c/d", ""}, {"a\\b.c\\d", ""}, {"a.b/c.d", "d"},
	                {"archive.tar.gz", "gz"}, {"none", ""}});

	// The destination may be the string itself.
	kaStr s("maps/level.map");
	s.ExtractFileName(s);
	EXPECT_STREQ(s.c_str(), "level.map");
	s.ExtractFileExtension(s);
	EXPECT_STREQ(s.c_str(), "map");
	// By now the text is "map", which has no dot, so the result is empty and the string loses its
	// content.
	s.ExtractFileExtension(s);
	EXPECT_STREQ(s.c_str(), "");
}

TEST_F(StrPathTest, ExtensionEdits) {
	// A dot in a parent folder's name is never the file's extension.
	ExpectEdits("StripFileExtension", [](kaStr &s) { s.StripFileExtension(); },
	            {{"a.b/c", "a.b/c"}, {"a.b\\c", "a.b\\c"}, {"a.b/c.d", "a.b/c"}, {"x.tga", "x"}, {"x.tar.gz", "x.tar"},
	             {"plain", "plain"}});
	// This one cuts all the extensions, x.tar.gz to x, where StripFileExtension takes only the
	// last and leaves x.tar.
	ExpectEdits("StripAbsoluteFileExtension", [](kaStr &s) { s.StripAbsoluteFileExtension(); },
	            {{"x.tar.gz", "x"}, {"plain", "plain"}});
	ExpectEdits("SetFileExtension", [](kaStr &s) { s.SetFileExtension("tga"); },
	            {{"dir.b/img.jpg", "dir.b/img.tga"}, {"dir.b/img", "dir.b/img.tga"}, {"img", "img.tga"},
	             {"/srv/game.d/maps/golden", "/srv/game.d/maps/golden.tga"}, {"a.b\\img", "a.b\\img.tga"}});
	ExpectEdits("SetFileExtension", [](kaStr &s) { s.SetFileExtension(".tga"); }, {{"img.jpg", "img.tga"}});
	// The argument points into the string being edited: offset 4 of img.jpg is jpg. Cutting the
	// old extension before the new one is kept elsewhere would destroy the argument.
	ExpectEdits("SetFileExtension", [](kaStr &s) { s.SetFileExtension(s.c_str() + 4); }, {{"img.jpg", "img.jpg"}});
	// A dot in the file name is enough to count as an extension, so "file." stays as it is, while
	// the dot in my.config does not count.
	ExpectEdits("DefaultFileExtension", [](kaStr &s) { s.DefaultFileExtension(".cfg"); },
	            {{"my.config/autoexec", "my.config/autoexec.cfg"}, {"autoexec", "autoexec.cfg"}, {"a.cfg", "a.cfg"},
	             {"file.", "file."}});
	ExpectEdits("DefaultFileExtension", [](kaStr &s) { s.DefaultFileExtension("cfg"); }, {{"autoexec", "autoexec.cfg"}});
}

TEST_F(StrPathTest, DefaultAndAppendPath) {
	// A leading slash of either kind marks the path as absolute and keeps the default away.
	ExpectEdits("DefaultPath", [](kaStr &s) { s.DefaultPath("base/"); },
	            {{"maps/x", "base/maps/x"}, {"/abs", "/abs"}, {"\\abs", "\\abs"}, {"", "base/"}});
	ExpectEdits("DefaultPath", [](kaStr &s) { s.DefaultPath(nullptr); }, {{"x", "x"}});
	// A leading forward slash in the argument does not double the one already there, and nothing
	// is put in front when the string is empty.
	ExpectEdits("AppendPath", [](kaStr &s) { s.AppendPath("/sub"); }, {{"base/", "base/sub"}, {"", "sub"}});
	// A leading backslash is treated differently: a slash is added after base and the backslash
	// itself then becomes a second one. A backslash at the end of the existing text does not count
	// as a separator and is not converted.
	ExpectEdits("AppendPath", [](kaStr &s) { s.AppendPath("\\sub\\file"); },
	            {{"base", "base//sub/file"}, {"a\\", "a\\//sub/file"}});
	ExpectEdits("AppendPath", [](kaStr &s) { s.AppendPath(""); }, {{"base", "base"}});
	ExpectEdits("AppendPath", [](kaStr &s) { s.AppendPath(nullptr); }, {{"base", "base"}});
	// Appending a string to itself must read the old text correctly even if the buffer grows. Only
	// the appended half has its backslash turned, which shows that the existing half is left
	// alone.
	ExpectEdits("AppendPath", [](kaStr &s) { s.AppendPath(s.c_str()); }, {{"0123456789a\\b", "0123456789a\\b/0123456789a/b"}});
	ExpectEdits("BackSlashesToSlashes", [](kaStr &s) { s.BackSlashesToSlashes(); }, {{"a\\b/c\\", "a/b/c/"}});
	ExpectEdits("SlashesToBackSlashes", [](kaStr &s) { s.SlashesToBackSlashes(); }, {{"a\\b/c/", "a\\b\\c\\"}});
}

TEST_F(StrPathTest, CheckExtension) {
	// The first character of a longer extension, normally the dot, is not compared, so atxt passes
	// for .txt. The name still needs a character in that place, so txt fails. A one-character
	// extension is compared, but needs something in front of it: ab ends in b, yet t does not end
	// in t.
	const struct {
		const char *name;
		const char *ext;
		bool expected;
	} cases[] = {
		{"photo.PNG", ".png", true}, {"a.txt", ".txt", true}, {"atxt", ".txt", true}, {"t", "t", false},
		{"ab", "b", true}, {"a.tga", ".png", false}, {"", ".txt", false}, {"a.txt", "", false},
		// A name shorter than the extension does not end in it.
		{"xt", ".txt", false}, {"txt", ".txt", false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(kaStr::CheckExtension(c.name, c.ext), c.expected) << c.name << " / " << c.ext;
	}
	EXPECT_FALSE(kaStr::CheckExtension(nullptr, ".txt"));
	EXPECT_TRUE(kaStr("model.LWO").CheckExtension(".lwo"));
}

TEST_F(StrPathTest, IcmpPathSortsFoldersFirstAndIgnoresCaseAndSeparators) {
	// Results are exactly -1, 0 or 1. At the level where two paths differ, one that goes on into a
	// folder sorts before a file, so b/c precedes a. Letters compare as lower case, which puts the
	// underscore (95) before a (97).
	const struct {
		const char *a;
		const char *b;
		int expected;
	} cases[] = {
		{"Maps\\a.map", "maps/A.MAP", 0}, {"b/c", "a", -1}, {"a", "b/c", 1}, {"a", "b", -1},
		{"a/b", "a/c", -1}, {"_", "a", -1}, {"a", "a/b", 1}, {"", "", 0}, {"x/Y", "X\\y", 0},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(kaStr::IcmpPath(c.a, c.b), c.expected) << c.a << " / " << c.b;
		// Swapping the arguments must flip the sign; the sort below depends on an ordering that is
		// consistent both ways.
		EXPECT_EQ(kaStr::IcmpPath(c.b, c.a), -c.expected) << c.b << " / " << c.a;
	}
	EXPECT_EQ(kaStr::IcmpnPath("abcX", "ABCY", 3), 0);
	// The fourth character decides here, x against y; with a count of 3 it is not looked at.
	EXPECT_EQ(kaStr::IcmpnPath("abcX", "ABCY", 4), -1);
	EXPECT_EQ(kaStr("Maps\\x.map").IcmpPrefixPath("maps/"), 0);

	std::vector<std::string> names = {"z.txt", "m.txt", "B/a.txt", "a/b.txt", "a/A/x"};
	std::sort(names.begin(), names.end(),
	          [](const std::string &a, const std::string &b) { return kaStr::IcmpPath(a.c_str(), b.c_str()) < 0; });
	// Inside folder a, the subfolder A comes before the file b.txt; the files without a folder
	// come last.
	EXPECT_EQ(names, (std::vector<std::string>{"a/A/x", "a/b.txt", "B/a.txt", "m.txt", "z.txt"}));
}

TEST_F(StrPathTest, NameCanonicalisationAndHash) {
	// The hash adds each lower-case character times its position plus 119, stops at the extension
	// and keeps the remainder by 1024: 97 * 119 = 11543, and 11543 - 11 * 1024 = 279.
	EXPECT_EQ(kaStr("A.tga").FileNameHash(), 279);
	EXPECT_EQ(kaStr("a.bmp").FileNameHash(), 279);
	EXPECT_EQ(kaStr("ab").FileNameHash(), (97 * 119 + 98 * 120) % 1024);
	EXPECT_EQ(kaStr("Dir\\File").FileNameHash(), kaStr("dir/file.ext").FileNameHash());
	EXPECT_EQ(kaStr("").FileNameHash(), 0);

	kaStr media;
	// Lower-casing covers high bytes too, so 0xC0 becomes 0xE0; the separator is turned and the
	// extension dropped.
	kaStr::StripMediaName("Textures\\Wall\xC0.TGA", media);
	EXPECT_STREQ(media.c_str(), "textures/wall\xE0");
	kaStr::StripMediaName(".hidden", media);
	EXPECT_STREQ(media.c_str(), "");

	ExpectEdits("MakeNameCanonical", [](kaStr &s) { s.MakeNameCanonical(); },
	            {{"Maps\\Level.Map", "maps/level"}, {"a.b\\C", "a.b/c"}, {"a.b\\C.d", "a.b/c"}});
	// Escapes and the extension go first from the result, then what is not a letter or digit shows
	// up as an underscore: "^1my map!.map" gives my_map_. The high letter 0xE9 is kept.
	ExpectEdits("ScrubFileName", [](kaStr &s) { s.ScrubFileName(); },
	            {{"^1my map!.map", "my_map_"}, {"Caf\xE9-2", "Caf\xE9_2"}, {"^iabcx^nQy.z", "xy"}});
}

/*
==============================================================
	Escapes
==============================================================
*/

TEST_F(StrPathTest, IsEscapeLengthsAndKinds) {
	// A value no kind uses, to tell a kind that was written from one left untouched. Text that
	// does not start with a caret, or starts with two, must not write it.
	const int NOT_STORED = -100;
	const struct {
		const char *text;
		int len;
		int kind;
	} cases[] = {
		{"^1x", 2, 4}, {"^0", 2, 4}, {"^:", 2, 4}, {"^c123", 5, 2}, {"^C12", 0, 1}, {"^+", 2, 2}, {"^-", 2, 2},
		{"^iabc", 5, 8}, {"^Iab", 0, 1}, {"^nX", 3, 16}, {"^n", 0, 16}, {"^r", 2, 16}, {"^R", 2, 16},
		{"^x", 0, 1}, {"^", 0, 1}, {"^^1", 0, NOT_STORED}, {"a^1", 0, NOT_STORED}, {"", 0, NOT_STORED},
	};
	for (const auto &c : cases) {
		int kind = NOT_STORED;
		EXPECT_EQ(kaStr::IsEscape(c.text, &kind), c.len) << c.text;
		EXPECT_EQ(kind, c.kind) << c.text;
		EXPECT_EQ(kaStr::IsEscape(c.text), c.len) << c.text;
	}
}

TEST_F(StrPathTest, ColorEscapes) {
	// No colour component is negative, so -1 shows whether a call wrote the colour; reset starts
	// true so that clearing it is visible.
	kaVec4 color(-1.0f, -1.0f, -1.0f, -1.0f);
	bool reset = true;
	EXPECT_EQ(kaStr::ColorEscapeLength("^c900", &color, &reset), 5);
	EXPECT_FALSE(reset);
	EXPECT_FLOAT_EQ(color.x, 1.0f);
	EXPECT_FLOAT_EQ(color.y, 0.0f);
	EXPECT_FLOAT_EQ(color.z, 0.0f);
	EXPECT_FLOAT_EQ(color.w, 1.0f);

	color.Set(-1.0f, -1.0f, -1.0f, -1.0f);
	EXPECT_EQ(kaStr::ColorEscapeLength("^0", &color, &reset), 2);
	EXPECT_TRUE(reset);
	// The reset escape only raises the flag and leaves the colour to the caller.
	EXPECT_EQ(color.x, -1.0f);

	EXPECT_EQ(kaStr::ColorEscapeLength("^3", &color, &reset), 2);
	EXPECT_FALSE(reset);
	EXPECT_TRUE(color.Compare(g_color_table[3]));

	EXPECT_EQ(kaStr::ColorEscapeLength("^R", &color, &reset), 2);
	EXPECT_TRUE(reset);
	// reset is still true from ^R, so the first refused escape here proves that a refusal clears
	// it as well.
	const char *rejected[] = {"^+", "^-", "^nX", "^iabc", "^^1", "^x", "^c12", "x"};
	for (const char *s : rejected) {
		EXPECT_EQ(kaStr::ColorEscapeLength(s, &color, &reset), 0) << s;
		EXPECT_FALSE(reset) << s;
	}
	EXPECT_EQ(kaStr::ColorEscapeLength("^5"), 2);

	// Indices 0 to 36 are used directly. Character codes begin at '0' (48), so they cannot clash
	// with those: digits give 0 to 9, the colon 10 and letters of either case 11 to 36. Anything
	// else gives entry 7.
	const struct {
		int index;
		int entry;
	} indices[] = {
		{0, 0}, {36, 36}, {'0', 0}, {'9', 9}, {':', 10}, {'a', 11}, {'A', 11}, {'z', 36}, {'Z', 36},
		{37, 7}, {-1, 7}, {'~', 7}, {1000, 7},
	};
	for (const auto &c : indices) {
		// Addresses are compared, so the result must refer to the table entry itself and not to an
		// equal copy.
		EXPECT_EQ(&kaStr::ColorForIndex(c.index), &g_color_table[c.entry]) << c.index;
	}
}

TEST_F(StrPathTest, RemovingEscapes) {
	// A writable array, because the text is shortened in place; the icon escape is not a colour
	// and stays.
	char text[] = "^1red^0 ^iabcX";
	EXPECT_STREQ(kaStr::RemoveColors(text), "red ^iabcX");
	char text2[] = "^1red^0 ^iabcX";
	// The mask 30 is 2 + 4 + 8 + 16, the kinds that have a length in the IsEscape table.
	EXPECT_STREQ(kaStr::RemoveEscapes(text2, 30), "red X");
	// A doubled caret becomes one; a caret pair that stays loses its second byte.
	char text3[] = "^1a^^b^ix";
	// The mask 6 covers kinds 2 and 4 only. ^ix is too short for an icon escape, so it is handled
	// as an unknown pair.
	EXPECT_STREQ(kaStr::RemoveEscapes(text3, 6), "a^b^x");
	char text4[] = "end^";
	EXPECT_STREQ(kaStr::RemoveEscapes(text4, 30), "end^");
	EXPECT_EQ(kaStr::RemoveColors(nullptr), nullptr);

	// ^r goes too: it counts as a colour escape here although IsEscape reports it as kind 16.
	kaStr s("^c123Player^rName^5");
	s.RemoveColors();
	EXPECT_STREQ(s.c_str(), "PlayerName");
	EXPECT_EQ(s.Length(), 10);
	s = "^iabcIcon^n1";
	s.RemoveEscapes(S_ESCAPE_ICON | S_ESCAPE_COMMAND);
	EXPECT_STREQ(s.c_str(), "Icon");
	EXPECT_EQ(s.Length(), 4);

	// A doubled caret counts as two characters here, although RemoveEscapes would shorten it to
	// one.
	EXPECT_EQ(kaStr::LengthWithoutEscapes("^^x"), 3);
	EXPECT_EQ(kaStr::LengthWithoutEscapes("^1ab^c123"), 2);
	EXPECT_EQ(kaStr::LengthWithoutEscapes("^"), 1);
	EXPECT_EQ(kaStr::LengthWithoutEscapes(nullptr), 0);
	EXPECT_EQ(kaStr("^1hi").LengthWithoutEscapes(), 2);

	EXPECT_EQ(kaStr::IcmpNoEscape("^1Hello", "hel^2lo^iabc"), 0);
	EXPECT_EQ(kaStr::IcmpNoEscape("^1a", "b"), -1);
	EXPECT_EQ(kaStr::IcmpNoEscape("B", "^c999a"), 1);
	// The underscore is compared with lower-case a, 95 against 97; against the capital (65) the
	// sign would be the other way round.
	EXPECT_EQ(kaStr("^2_").IcmpNoEscape("A"), -1);
}

TEST_F(StrPathTest, GetLastColorCode) {
	// A ^r forgets the codes before it, so "^2a^rb" gives nothing while "^3a^r^5" gives ^5. A lone
	// caret at the end does not hide the code before it.
	const EditCase cases[] = {
		{"^2a^c123b", "^c123"}, {"^2a^rb", ""}, {"plain", ""}, {"^3a^r^5", "^5"}, {"^+x", "^+"}, {"^1^", "^1"},
	};
	for (const auto &c : cases) {
		EXPECT_STREQ(kaStr(c.input).GetLastColorCode().c_str(), c.expected) << c.input;
	}
}

TEST_F(StrPathTest, IconEscapeCodes) {
	kaStr::ClearIconEscapeCodes();
	kaStr::RegisterIconEscapeCode("abc");
	kaStr::RegisterIconEscapeCode("abcdef");
	kaStr::RegisterIconEscapeCode("ab");
	kaStr::RegisterIconEscapeCode(nullptr);
	kaStr::RegisterIconEscapeCode("ABC");
	// Only codes of exactly three characters are kept, and case matters, so abc and ABC are two
	// entries.
	ASSERT_EQ(kaStr::iconEscapeCodes.Num(), 2);
	EXPECT_STREQ(kaStr::iconEscapeCodes[0].c_str(), "abc");
	EXPECT_STREQ(kaStr::iconEscapeCodes[1].c_str(), "ABC");
	kaStr::ClearIconEscapeCodes();
	EXPECT_EQ(kaStr::iconEscapeCodes.Num(), 0);

	// Many codes, each registered twice, stay in their first order once each; so do codes
	// registered after the list was emptied behind the functions' back.
	const auto code = [](int i) {
		// Writes i in base 90 with the lowest digit first, starting at '!', so the 20000 codes
		// differ and stay printable: 997 is 7 + 11 * 90 and gives the characters '(' ',' '!'.
		const char text[4] = {static_cast<char>('!' + i % 90), static_cast<char>('!' + i / 90 % 90),
		                      static_cast<char>('!' + i / 8100), '\0'};
		return std::string(text);
	};
	for (int pass = 0; pass < 2; pass++) {
		for (int i = 0; i < 20000; i++) {
			kaStr::RegisterIconEscapeCode(code(i).c_str());
		}
	}
	ASSERT_EQ(kaStr::iconEscapeCodes.Num(), 20000);
	for (int i = 0; i < 20000; i += 997) {
		EXPECT_STREQ(kaStr::iconEscapeCodes[i].c_str(), code(i).c_str()) << i;
	}
	// Empties the list directly. Code 5 was registered before, so any record of known codes kept
	// beside the list must notice this, or it would be turned away as a duplicate.
	kaStr::iconEscapeCodes.Clear();
	kaStr::RegisterIconEscapeCode("xyz");
	kaStr::RegisterIconEscapeCode(code(5).c_str());
	kaStr::RegisterIconEscapeCode("xyz");
	ASSERT_EQ(kaStr::iconEscapeCodes.Num(), 2);
	EXPECT_STREQ(kaStr::iconEscapeCodes[1].c_str(), code(5).c_str());
	kaStr::ClearIconEscapeCodes();
}

/*
==============================================================
	Quotes, splitting and filters
==============================================================
*/

TEST_F(StrPathTest, Quotes) {
	// A leading quote is required before anything is removed, so a text with only a closing quote
	// is unchanged; StripDoubleQuotes below treats the two ends separately.
	ExpectEdits("StripQuotes", [](kaStr &s) { s.StripQuotes(); },
	            {{"\"abc\"", "abc"}, {"\"abc", "abc"}, {"\"", ""}, {"abc\"", "abc\""}, {"\"\"", ""}, {"", ""}});
	ExpectEdits("StripDoubleQuotes", [](kaStr &s) { s.StripDoubleQuotes(); },
	            {{"\"abc\"", "abc"}, {"abc\"", "abc"}, {"\"abc", "abc"}, {"\"", ""}, {"a", "a"}});
}

std::vector<std::string> Tokens(const kaList<kaStr> &list) {
	std::vector<std::string> out;
	for (int i = 0; i < list.Num(); i++) {
		// Built with the stored length, so a token whose length and text disagree does not compare
		// equal.
		out.emplace_back(list[i].c_str(), static_cast<size_t>(list[i].Length()));
	}
	return out;
}

TEST_F(StrPathTest, Split) {
	kaList<kaStr> list;
	list.Append("stale");
	// Delimiters inside a group are plain text. The group's closing character ends its token, so
	// the comma right after it yields an empty one before d.
	kaStr::Split("a,|b,c|,d", list, ',', '|');
	EXPECT_EQ(Tokens(list), (std::vector<std::string>{"a", "b,c", "", "d"}));
	// An empty token between two delimiters is kept, but a delimiter at the very end adds none.
	kaStr::Split("a,,b,", list, ',', '"');
	EXPECT_EQ(Tokens(list), (std::vector<std::string>{"a", "", "b"}));
	kaStr::Split("\"x y\" z", list, ' ', '"');
	EXPECT_EQ(Tokens(list), (std::vector<std::string>{"x y", "", "z"}));
	kaStr::Split(nullptr, list, ',', '|');
	EXPECT_EQ(list.Num(), 0);
	kaStr("one two").Split(list, ' ', '"');
	EXPECT_EQ(Tokens(list), (std::vector<std::string>{"one", "two"}));
}

TEST_F(StrPathTest, SplitWithoutClosingGroupRaisesAndKeepsTheList) {
	kaList<kaStr> list;
	list.Append("keep");
	EXPECT_THROW(kaStr::Split("a,|b,c", list, ',', '|'), kaException);
	ASSERT_EQ(Common().errors.size(), 1u);
	EXPECT_EQ(Common().errors[0], "Couldn't find expected char | in kaStr::Split\n");
	// The list is untouched when the split fails, so its old content may only be replaced once the
	// whole text has been read.
	EXPECT_EQ(Tokens(list), (std::vector<std::string>{"keep"}));
}

TEST_F(StrPathTest, Filter) {
	// A filter that runs out first still matches, so a accepts abc, but a name that runs out first
	// does not satisfy ? or a set. [[ stands for one literal bracket. Inside a set ]] stands for a
	// closing bracket, so []]] matches it, and [A-]]] is the range 65 to 93, which holds the
	// backslash (92). A dash right before the end is literal, and an unclosed set matches nothing.
	const struct {
		const char *filter;
		const char *name;
		bool caseSensitive;
		bool expected;
	} cases[] = {
		{"*.tga", "textures/wall.TGA", false, true},
		{"*.tga", "textures/wall.TGA", true, false},
		{"[a-c]?x", "bzx", true, true},
		{"a", "abc", true, true},
		{"", "anything", true, true},
		{"abc", "ab", true, false},
		{"*", "", true, true},
		{"?", "", true, false},
		{"*?", "a", true, true},
		{"*?", "", true, false},
		{"a*b*c", "aXXbYYc", true, true},
		{"a*b*c", "aXXcYYb", true, false},
		{"[[x", "[x", true, true},
		{"[[", "a", true, false},
		{"*[[x", "ab[x", true, true},
		{"[]]", "]", true, false},
		{"[]]]", "]", true, true},
		{"[A-]]]", "\\", true, true},
		{"[a-]", "-", true, true},
		{"[a-]", "b", true, false},
		{"[]", "a", true, false},
		{"[abc", "a", true, false},
		{"[a-c]", "B", false, true},
		{"[a-c]", "B", true, false},
		{"[a-c]", "", true, false},
		{"x?", "x", true, false},
		{"ABC", "abc", false, true},
		{"*d*", "ABCDEF", false, true},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(kaStr::Filter(c.filter, c.name, c.caseSensitive), c.expected)
			<< "\"" << c.filter << "\" on \"" << c.name << "\" caseSensitive " << c.caseSensitive;
	}
	// In the member form the string is the name and the argument is the filter.
	EXPECT_TRUE(kaStr("maps/e1m1.map").Filter("maps/*.map", true));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
