// "ui_exportLegacy": a GUI's preprocessed token stream as JSON, read back with Python's json module.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "ui/inspect/InspectFixture.h"
#include "ui/inspect/LegacyExport.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Compared with the whole output, so a refused command may print nothing besides this line.
const char *const USAGE = "usage: ui_exportLegacy <guis/source.gui> <ui-import/output.json>\n";

class LegacyExportTest : public InspectFixture {
protected:
	// Clearing the captured output first makes each expectation cover this run alone. The
	// arguments are joined with spaces and tokenised again, so neither path may contain a space.
	void Export(const std::string &source, const std::string &output) {
		Common().Clear();
		RetainedUI_ExportLegacy(Args("ui_exportLegacy " + source + " " + output));
	}
	// Python's reading of the export: the tokens as "type subtype line crossed script text" lines
	// after a first line that says whether "source_bytes" gives the file back.
	std::vector<std::string> Tokens(const std::string &output, const std::string &source) {
		// Decoding as ASCII raises an error on any raw byte above 0x7F, so this also checks that
		// such bytes were escaped. Latin-1 maps code points 0 to 255 onto the same byte values,
		// which gives the source back exactly. Token text is printed as hex so that spaces or line
		// breaks inside it cannot upset the splitting into lines and fields.
		return PythonLines("import json, sys\nr = json.loads(open(sys.argv[1], 'rb').read().decode('ascii'))\n"
		                   "print(r['source_bytes'].encode('latin-1') == open(sys.argv[2], 'rb').read(), "
		                   "r['parser_flags'], list(r))\n"
		                   "for t in r['tokens']:\n"
		                   "    print(t[0], t[1], t[2], t[3], t[4], t[5].encode('latin-1').hex())\n",
		                   {Written(output), PathOf(source)});
	}
};

TEST_F(LegacyExportTest, TokensCarryTheirScriptAndAppearInTheSourceInOrder) {
	Put("guis/part.inc", "windowDef Inner { text \"from include\" }\n");
	// In \xe9t the escape ends at 't' because that is no hex digit; a letter from a to f there
	// would be read as part of the escape.
	const std::string root = "#define WIDTH 640\n"
	                         "windowDef Desktop {\n"
	                         "\trect 0, 0, WIDTH, 480\n"
	                         "#include \"guis/part.inc\"\n"
	                         "\ttext \"say \\\"hi\\\" \xe9t\xe9\"\n"
	                         "}\n";
	Put("guis/menu.txt", root);
	Export("guis/menu.txt", "ui-import/menu.json");
	// The 20 tokens are 3 for the window's opening, 8 for the rect line with its commas, 6 from
	// the include, 2 for the text line and the closing brace. Directives themselves yield none.
	EXPECT_EQ(Output(), "UI_GUI_EXPORT_BEGIN guis/menu.txt\nUI_GUI_EXPORT_END exported 20 ui-import/menu.json\n")
		<< Common().WarningLines();
	const std::vector<std::string> lines = Tokens("ui-import/menu.json", "guis/menu.txt");
	ASSERT_GE(lines.size(), 2u);
	EXPECT_EQ(lines[0], "True 6156 ['format', 'encoding', 'source', 'source_bytes', 'parser_flags', 'tokens']");
	// The root's tokens, other than the expanded define, are found in its bytes in order; the
	// include's carry its name.
	size_t at = 0;
	int included = 0;
	for (size_t i = 1; i < lines.size(); i++) {
		// Splits at single spaces. The rest after the last space is added even when it is empty,
		// so a token with empty text still has six fields.
		const std::vector<std::string> fields = [&] {
			std::vector<std::string> f;
			size_t start = 0;
			for (size_t end; (end = lines[i].find(' ', start)) != std::string::npos; start = end + 1) {
				f.push_back(lines[i].substr(start, end - start));
			}
			f.push_back(lines[i].substr(start));
			return f;
		}();
		ASSERT_EQ(fields.size(), 6u) << lines[i];
		std::string text;
		// Two hex digits make one byte, for example 363430 becomes "640".
		for (size_t k = 0; k + 1 < fields[5].size(); k += 2) {
			text.push_back(static_cast<char>(std::stoi(fields[5].substr(k, 2), nullptr, 16)));
		}
		// The include's tokens are not in the root's bytes, so they are only counted.
		if (fields[4] == "guis/part.inc") {
			included++;
			continue;
		}
		EXPECT_EQ(fields[4], "guis/menu.txt") << lines[i];
		// The expanded define, and strings, whose text is their content without quotes.
		if (text == "640" || fields[0] == "1") {
			// The root has 640 only in its #define line, which the search has already passed, and
			// a string's text has lost the backslashes that the source has before its inner
			// quotes.
			continue;
		}
		const size_t found = root.find(text, at);
		ASSERT_NE(found, std::string::npos) << text;
		// Moving past each match makes repeated tokens, such as the commas and zeros of the rect,
		// match successive places and so proves their order.
		at = found + text.size();
	}
	EXPECT_EQ(included, 6);
	// The string's quotes and the byte 0xE9 in their escaped forms.
	const std::string json = ReadFileBytes(Written("ui-import/menu.json"));
	EXPECT_NE(json.find(",\"say \\\"hi\\\" \\u00e9t\\u00e9\"]"), std::string::npos) << json;
	EXPECT_FALSE(Exists("ui-import/menu.json.partial"));
}

TEST_F(LegacyExportTest, BadArgumentsPrintTheUsageOnly) {
	Put("guis/menu.gui", "windowDef Desktop {}\n");
	// The rows cover too few and too many arguments, an output without the .json extension, a
	// source outside guis/, ".." in either path, a leading slash and an output outside ui-import/.
	for (const char *line : {"ui_exportLegacy guis/menu.gui", "ui_exportLegacy guis/menu.gui ui-import/a.json x",
	                         "ui_exportLegacy guis/menu.gui ui-import/a.txt", "ui_exportLegacy guis/menu.gui ui-import/a",
	                         "ui_exportLegacy maps/menu.gui ui-import/a.json", "ui_exportLegacy guis/../x ui-import/a.json",
	                         "ui_exportLegacy guis/menu.gui ui-import/../a.json", "ui_exportLegacy guis/menu.gui /ui-import/a.json",
	                         "ui_exportLegacy guis/menu.gui saves/a.json"}) {
		Common().Clear();
		RetainedUI_ExportLegacy(Args(line));
		EXPECT_EQ(Output(), USAGE) << line;
	}
	// A refused command must not even create the output folder.
	EXPECT_FALSE(Exists("ui-import"));
}

TEST_F(LegacyExportTest, LimitsAndFailedWritesLeaveNoFile) {
	// 8388609 is 8 MiB plus one byte. A missing file gets the same warning as an oversized one.
	Put("guis/huge.gui", std::string(8388609, ' '));
	Export("guis/huge.gui", "ui-import/huge.json");
	EXPECT_EQ(Output(), "UI_GUI_EXPORT_BEGIN guis/huge.gui\nUI_GUI_EXPORT_END failed\n");
	EXPECT_EQ(Common().warnings, std::vector<std::string>{"UI import: missing or oversized source guis/huge.gui"});
	Export("guis/missing.gui", "ui-import/missing.json");
	EXPECT_EQ(Common().warnings, std::vector<std::string>{"UI import: missing or oversized source guis/missing.gui"});

	std::string many;
	many.reserve(2100000);
	// One token over the budget of 1000000. At two bytes each the file is about 2 MB, well below
	// the source size limit, so only the token count can stop it.
	for (int i = 0; i < 1000001; i++) {
		many += "a\n";
	}
	Put("guis/many.gui", many);
	Export("guis/many.gui", "ui-import/many.json");
	EXPECT_EQ(Output(), "UI_GUI_EXPORT_BEGIN guis/many.gui\nUI_GUI_EXPORT_END failed\n");
	EXPECT_EQ(Common().warnings, std::vector<std::string>{"UI import: token budget or output write failed for guis/many.gui"});
	// One token fewer is within the budget.
	Put("guis/many.gui", many.substr(2));
	Export("guis/many.gui", "ui-import/many.json");
	EXPECT_EQ(Output(), "UI_GUI_EXPORT_BEGIN guis/many.gui\nUI_GUI_EXPORT_END exported 1000000 ui-import/many.json\n");
	std::filesystem::remove(Written("ui-import/many.json"));

	Put("guis/menu.gui", "windowDef Desktop {}\n");
	// A directory in the output's place makes the write fail at a valid path, and the .partial
	// file must not be left behind.
	std::filesystem::create_directories(Written("ui-import/taken.json"));
	Export("guis/menu.gui", "ui-import/taken.json");
	EXPECT_TRUE(Output().find("\nUI_GUI_EXPORT_END failed\n") != std::string::npos) << Output();
	EXPECT_TRUE(Common().Warned("UI import: token budget or output write failed for guis/menu.gui"));
	EXPECT_FALSE(Exists("ui-import/taken.json.partial"));

	// A link in the output's place is replaced, never written through.
	ScopedTempDir victim("export-victim");
	const std::string kept = victim.Write("kept.json", "untouched");
	std::filesystem::create_symlink(kept, Written("ui-import/link.json"));
	Export("guis/menu.gui", "ui-import/link.json");
	// The four tokens are windowDef, Desktop and the two braces.
	EXPECT_NE(Output().find("UI_GUI_EXPORT_END exported 4 ui-import/link.json\n"), std::string::npos) << Output();
	EXPECT_EQ(ReadFileBytes(kept), "untouched");
	// symlink_status does not follow links, so this shows that the path itself is now a regular
	// file.
	EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(Written("ui-import/link.json"))));

	ScopedTempDir outside("export-outside");
	// The real folder has to go before a link can take its name. With ui-import itself leading
	// elsewhere the export is refused, and the empty target shows that no partial file was written
	// there either.
	std::filesystem::remove_all(Written("ui-import"));
	std::filesystem::create_directory_symlink(outside.Path(), Written("ui-import"));
	Export("guis/menu.gui", "ui-import/menu.json");
	EXPECT_TRUE(Output().find("\nUI_GUI_EXPORT_END failed\n") != std::string::npos) << Output();
	EXPECT_TRUE(Common().Warned("UI import: token budget or output write failed for guis/menu.gui"));
	EXPECT_TRUE(std::filesystem::is_empty(outside.Path()));
}

// A stream cut by a preprocessing error is still written, with a warning that says so; a source
// that only leaves a block open at its end is whole.
TEST_F(LegacyExportTest, AStreamCutByAPreprocessingErrorIsMarked) {
	// The #if has no condition, so reading stops there with windowDef, Desktop and the opening
	// brace already taken: three tokens.
	Put("guis/cut.gui", "windowDef Desktop {\n#if\n}\n");
	Export("guis/cut.gui", "ui-import/cut.json");
	EXPECT_EQ(Output(), "UI_GUI_EXPORT_BEGIN guis/cut.gui\nUI_GUI_EXPORT_END exported 3 ui-import/cut.json\n");
	EXPECT_TRUE(Common().Warned("UI import: guis/cut.gui stopped at a preprocessing error after 3 tokens"))
		<< Common().WarningLines();
	// One header line and three token lines.
	EXPECT_EQ(Tokens("ui-import/cut.json", "guis/cut.gui").size(), 4u);

	// The missing #endif costs no tokens: all four are exported and no warning about a cut stream
	// appears.
	Put("guis/open.gui", "#if 1\nwindowDef Desktop {\n}\n");
	Export("guis/open.gui", "ui-import/open.json");
	EXPECT_EQ(Output(), "UI_GUI_EXPORT_BEGIN guis/open.gui\nUI_GUI_EXPORT_END exported 4 ui-import/open.json\n");
	EXPECT_FALSE(Common().Warned("stopped at a preprocessing error")) << Common().WarningLines();
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
