/*
 * Checks that declarations gathered from loose source files can be written into one packed file
 * and read back at the same indexes with the same texts. One group of tests puts files on disk,
 * scans them with the packed setting off, parses some records, writes the file, then shuts down
 * and starts again from it. Reading runs in two steps: Init takes the first section and a later
 * LoadDeclsFromFile the second, so types used by the second must be registered in between. Another
 * group writes the packed file by hand to try bad numbers, large gaps, letter case and rereads.
 * The manager and the settings are shared, so state left by one test would reach the next unless
 * it is put back.
 */
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclPlain.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/hash/MD5.h"
#include "support/DeclFixture.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Init does not know this type; StartLoose and StartPacked both register it under this number,
// which has to match for the index checks to compare the same list.
const declType_t MODELDEF = 5;
const std::string reader = std::string(VELMOR_FIXTURES_DIR) + "/decls/packed_decls.py";

// GetText also writes a terminating zero, so the buffer is one byte longer than the text and is
// cut back afterwards. A comparison then covers the exact bytes, carriage returns included.
std::string PackedText(const kaDeclLocal *decl) {
	std::string text(static_cast<size_t>(decl->GetTextLength()) + 1, '\0');
	decl->GetText(text.data());
	text.resize(static_cast<size_t>(decl->GetTextLength()));
	return text;
}

// Two lowercase digits per byte keep a text with tabs or line breaks inside one column of one row;
// "{ }" becomes "7b207d".
std::string Hex(const std::string &bytes) {
	static const char digits[] = "0123456789abcdef";
	std::string out;
	// The loop variable is unsigned so that bytes from 0x80 up do not become negative and index in
	// front of the digit table.
	for (unsigned char c : bytes) {
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	return out;
}

// True when one line contains the part anywhere, so callers can test a piece of a message or a few
// columns of a row.
bool AnyHas(const std::vector<std::string> &lines, const std::string &part) {
	return std::any_of(lines.begin(), lines.end(),
	                   [&](const std::string &line) { return line.find(part) != std::string::npos; });
}

// One entry as the writer lays it out.
std::string Entry(int index, const std::string &text) {
	// The length counts the line break that follows the text, hence the 1 added: Entry(0, "{ }")
	// gives "0", then "4", then "{ }" and its newline. The reader tests rely on this to place the
	// next entry.
	return std::to_string(index) + "\n" + std::to_string(text.size() + 1) + "\n" + text + "\n";
}

std::vector<std::string> Commands() {
	// The completion callback takes a plain function, so its lambda can capture nothing and the
	// list has to be static. It is emptied on each call, and the caller gets its own copy.
	static std::vector<std::string> names;
	names.clear();
	cmdSystem->CommandCompletion([](const char *name) { names.push_back(name); });
	return names;
}

// Adds the two ways to start the manager, from loose files and from the packed file, and a second
// reader in Python that checks the written bytes without going through the engine's own loader.
class DeclPackedTest : public DeclFixture {
protected:
	void TearDown() override {
		DeclFixture::TearDown();
		// Both settings outlive the fixture. Left on, packed mode would make the next test's loose
		// scan look for a packed file instead.
		com_SingleDeclFile.SetBool(false);
		com_singleDeclFileName.SetString("");
	}

	// The loose tree: materials of two files, a mapDef file, entity, model and player-model files.
	void PutTree() {
		Put("materials/a.mtr", "material m0 { noFog }\nmaterial m1 { sky }\nmaterial m2 { mirror }\n");
		// The carriage return inside the braces belongs to the declaration's text, so the round
		// trip also proves that line endings in a body are kept.
		Put("materials/b.mtr", "material m3 { twoSided\r\n }\n");
		Put("def/x.mapdef", "mapDef maps/x { \"name\" \"x\" }\nmapDef maps/y { }\n");
		// Three types share one file here, which lets the retail test drop two of them while the
		// file keeps its block for e1.
		Put("def/e.def", "entityDef e1 { \"a\" \"b\" }\nmodelDef md { mesh }\nplayerModel pm { \"model\" \"pm\" }\n");
	}

	// Call it after the files are in place and with packed mode off. The folders are registered
	// here because the mapdef and def files are scanned through them.
	void StartLoose() {
		declManagerLocal.Init();
		declManagerLocal.RegisterDeclType("modelDef", MODELDEF, kaDeclAllocator<kaDeclPlain>);
		declManagerLocal.RegisterDeclFolder("def", ".mapdef", DECL_MAPDEF);
		declManagerLocal.RegisterDeclFolder("def", ".def", DECL_ENTITYDEF);
	}

	// Start-up in packed mode reads the engine section; the module's types come before the second.
	void StartPacked() {
		// The loose session has to end first, or its records would still be found and hide entries
		// that failed to load. Clearing the log afterwards leaves only what the packed start
		// reports.
		declManagerLocal.Shutdown();
		Common().Clear();
		com_SingleDeclFile.SetBool(true);
		declManagerLocal.Init();
		// The second section can hold modelDef entries, so the type must exist before
		// LoadDeclsFromFile reaches them.
		declManagerLocal.RegisterDeclType("modelDef", MODELDEF, kaDeclAllocator<kaDeclPlain>);
		declManagerLocal.LoadDeclsFromFile();
		declManagerLocal.FinishLoadingDecls();
	}

	// The parsed declarations of the loose tree the tests write.
	void ParseSome() {
		for (const char *name : {"m1", "m3"}) {
			declManagerLocal.FindType(DECL_MATERIAL, name);
		}
		declManagerLocal.FindType(DECL_MAPDEF, "maps/x");
		declManagerLocal.FindType(DECL_ENTITYDEF, "e1");
		declManagerLocal.FindType(MODELDEF, "md");
		declManagerLocal.FindType(DECL_PLAYERMODEL, "pm");
	}

	// Runs the Python reader on the packed file and returns its output line by line, one per
	// entry. Output after the last line break is not returned.
	std::vector<std::string> Walk(const std::string &relative = "default.decls") {
		const CommandResult run = RunPythonFile(reader, {PathOf(relative)});
		EXPECT_EQ(run.status, 0) << run.out;
		std::vector<std::string> lines;
		size_t at = 0;
		// Each turn takes the text up to the next line break and moves one past it; the loop ends
		// when no further break is found.
		for (size_t end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
			lines.push_back(run.out.substr(at, end - at));
		}
		return lines;
	}

	// Builds the line the Python reader should print: section, file, the file's default type,
	// index, type name, declaration name and the text in hex. It reads the live record, so it must
	// run before the session that owns the record is shut down.
	std::string Row(int section, const char *file, int defaultType, const kaDeclLocal *decl) {
		return std::to_string(section) + "\t" + file + "\t" + std::to_string(defaultType) + "\t" +
		       std::to_string(decl->Index()) + "\t" + declManagerLocal.GetDeclNameFromType(decl->GetType()) + "\t" +
		       decl->GetName() + "\t" + Hex(PackedText(decl));
	}

	// CMD_EXEC_NOW runs the command inside the call, so its prints and files can be checked on the
	// next line.
	void Run(const std::string &command) {
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, command.c_str());
	}
};

TEST_F(DeclPackedTest, WrittenParsedDeclsComeBackAtTheirIndexesWithTheirTexts) {
	PutTree();
	StartLoose();
	ParseSome();
	// Holds copies, not record pointers, because StartPacked shuts down the manager that owns the
	// records.
	struct Written {
		declType_t type;
		std::string name;
		int index;
		std::string text;
	};
	std::vector<Written> written;
	for (declType_t type : std::vector<declType_t>{DECL_MATERIAL, DECL_MAPDEF, DECL_ENTITYDEF, MODELDEF, DECL_PLAYERMODEL}) {
		for (int i = 0; i < declManagerLocal.GetNumDecls(type); i++) {
			const kaDeclLocal *decl = declManagerLocal.RecordByIndex(type, i);
			if (decl->GetState() == DECL_STATE_PARSED) {
				written.push_back({type, decl->GetName(), i, PackedText(decl)});
			}
		}
	}
	// The six are m1, m3, maps/x, e1, md and pm, as looked up by ParseSome.
	ASSERT_EQ(written.size(), 6u);
	const std::vector<std::string> rows = {
	    Row(1, "materials/a.mtr", DECL_MATERIAL, Record(DECL_MATERIAL, "m1")),
	    Row(1, "materials/b.mtr", DECL_MATERIAL, Record(DECL_MATERIAL, "m3")),
	    Row(1, "def/x.mapdef", DECL_MAPDEF, Record(DECL_MAPDEF, "maps/x")),
	    Row(2, "def/x.mapdef", DECL_MAPDEF, Record(DECL_MAPDEF, "maps/x")),
	};

	declManagerLocal.WriteDeclFile();
	EXPECT_TRUE(AnyHas(Common().prints, "Wrote packed decl file 'default.decls' using velmor game-type coverage"));
	const std::vector<std::string> walked = Walk();
	for (const std::string &row : rows) {
		EXPECT_TRUE(AnyHas(walked, row)) << row;
	}
	// Six declarations give seven entries because maps/x stands in both sections: m1, m3 and
	// maps/x in the first, then maps/x, e1, md and pm in the second.
	EXPECT_EQ(walked.size(), 7u);
	// Only parsed declarations are written.
	EXPECT_FALSE(AnyHas(walked, "\tm0\t"));

	StartPacked();
	EXPECT_TRUE(Common().warnings.empty()) << Common().Output();
	for (const Written &w : written) {
		const kaDeclLocal *decl = Record(w.type, w.name.c_str());
		ASSERT_NE(decl, nullptr) << w.name;
		EXPECT_EQ(decl->Index(), w.index) << w.name;
		EXPECT_EQ(PackedText(decl), w.text) << w.name;
		// The load takes over names and texts without parsing them; that still waits for the first
		// real lookup.
		EXPECT_EQ(decl->GetState(), DECL_STATE_UNPARSED) << w.name;
	}
	// The mapDef's two blocks define it once; the unwritten m0 left an unnamed placeholder.
	EXPECT_EQ(declManagerLocal.GetNumDecls(DECL_MAPDEF), 1);
	EXPECT_STREQ(declManagerLocal.RecordByIndex(DECL_MATERIAL, 0)->GetName(), "");
	// The highest material index written was 3, so the list is four long although just two
	// materials are in the file. The other two slots are placeholders that keep the indexes in
	// step.
	EXPECT_EQ(declManagerLocal.GetNumDecls(DECL_MATERIAL), 4);
	EXPECT_EQ(Common().Output().find("ms to load"), std::string::npos) << Common().Output();
}

TEST_F(DeclPackedTest, RetailModeLeavesOutModelAndPlayerModelDecls) {
	PutTree();
	StartLoose();
	ParseSome();
	// The capitals show that the mode word is matched whatever its case.
	Run("writeDeclFile RETAIL");
	EXPECT_TRUE(AnyHas(Common().prints, "using retail game-type coverage"));
	const std::vector<std::string> walked = Walk();
	EXPECT_FALSE(AnyHas(walked, "\tmodelDef\t"));
	EXPECT_FALSE(AnyHas(walked, "\tplayerModel\t"));
	// The columns are section 2, the file, its default type, index 0, the type and the name. The
	// file's block remains because e1 is still in it.
	EXPECT_TRUE(AnyHas(walked, "2\tdef/e.def\t4\t0\tentityDef\te1\t"));

	StartPacked();
	EXPECT_EQ(Record(MODELDEF, "md"), nullptr);
	EXPECT_EQ(Record(DECL_PLAYERMODEL, "pm"), nullptr);
	EXPECT_NE(Record(DECL_ENTITYDEF, "e1"), nullptr);
}

TEST_F(DeclPackedTest, ADeclWithoutTextIsWrittenAsAStubThatReadsItsSourceFile) {
	PutTree();
	StartLoose();
	declManagerLocal.FindType(DECL_MATERIAL, "m2");
	kaDeclLocal *m2 = Record(DECL_MATERIAL, "m2");
	// Taken now, while the loose record exists; the stub must carry these two numbers, and they
	// are needed again after the restart.
	const int offset = m2->sourceOffset;
	const int length = m2->sourceLength;
	// The record stays parsed, so it is still written, but there is no text to put in its entry
	// and the writer falls back to the stub.
	m2->FreeText();
	declManagerLocal.WriteDeclFile();
	const std::vector<std::string> walked = Walk();
	const std::string stub = "\n{ STUB: " + std::to_string(offset) + " " + std::to_string(length) + " }";
	EXPECT_TRUE(AnyHas(walked, "\tmaterial\tm2\t" + Hex(stub))) << stub;

	StartPacked();
	m2 = Record(DECL_MATERIAL, "m2");
	ASSERT_NE(m2, nullptr);
	// Parsing is what swaps the stub for real text: the span is read from materials/a.mtr, so the
	// loose file must still be on disk at this point.
	m2->ParseLocal(false);
	EXPECT_TRUE(m2->textFromStub);
	// The span the loose scan recorded, from the end of the declaration before it.
	const std::string source = "material m0 { noFog }\nmaterial m1 { sky }\nmaterial m2 { mirror }\n";
	EXPECT_EQ(PackedText(m2), source.substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
	// The recorded span can start before the word material, so the declaration is searched for
	// inside the text, not compared as a whole.
	EXPECT_NE(PackedText(m2).find("material m2 { mirror }"), std::string::npos);
}

TEST_F(DeclPackedTest, AFileWithTypesOfBothSectionsKeepsBoth) {
	// The file gets a block in each section, the material in the first and the entityDef in the
	// second. Both declarations share a name, which is allowed because names are looked up per
	// type.
	Put("materials/mix.mtr", "material mixed { sky }\nentityDef mixed { \"e\" \"1\" }\n");
	StartLoose();
	declManagerLocal.FindType(DECL_MATERIAL, "mixed");
	declManagerLocal.FindType(DECL_ENTITYDEF, "mixed");
	declManagerLocal.WriteDeclFile();
	StartPacked();
	EXPECT_EQ(PackedText(Record(DECL_MATERIAL, "mixed")), "{ sky }");
	// Reading the file's second block must not treat the material from the first as gone. If it
	// did, this state would be the defaulted one, not unparsed.
	EXPECT_EQ(Record(DECL_MATERIAL, "mixed")->GetState(), DECL_STATE_UNPARSED);
	EXPECT_EQ(PackedText(Record(DECL_ENTITYDEF, "mixed")), "{ \"e\" \"1\" }");
	EXPECT_TRUE(Common().warnings.empty()) << Common().Output();
}

TEST_F(DeclPackedTest, NamesTheLexerWouldSplitAreWrittenInQuotes) {
	// Each name breaks in its own way without quotes: at a space, a hyphen, a leading digit or a
	// bracket, while everything after "x//" would be skipped as a comment.
	const char *names[] = {"odd name", "a-b", "2d", "x//y", "p(q)"};
	std::string file;
	for (const char *name : names) {
		file += std::string("material \"") + name + "\" { description \"" + name + "\" }\n";
	}
	Put("materials/odd.mtr", file);
	StartLoose();
	for (const char *name : names) {
		declManagerLocal.FindType(DECL_MATERIAL, name);
	}
	declManagerLocal.WriteDeclFile();
	EXPECT_TRUE(AnyHas(Walk(), "\tmaterial\tx//y\t"));
	StartPacked();
	EXPECT_TRUE(Common().warnings.empty()) << Common().Output();
	for (const char *name : names) {
		const kaDeclLocal *decl = Record(DECL_MATERIAL, name);
		ASSERT_NE(decl, nullptr) << name;
		EXPECT_EQ(PackedText(decl), std::string("{ description \"") + name + "\" }");
	}
}

TEST_F(DeclPackedTest, NamesThatStillHoldADotComeBackUnderTheSameName) {
	// Declared as "a.b.tga" the name is "a.b"; read again as it stands it would become "a", and
	// ".dot/x" would become empty and be dropped.
	Put("materials/dots.mtr", "material a.b.tga { sky }\nmaterial \".dot/x.tga\" { noFog }\n");
	StartLoose();
	for (const char *name : {"a.b.tga", ".dot/x.tga"}) {
		declManagerLocal.FindType(DECL_MATERIAL, name);
	}
	declManagerLocal.WriteDeclFile();
	StartPacked();
	EXPECT_TRUE(Common().warnings.empty()) << Common().Output();
	// A lookup drops the last extension just as a declaration does, so "a.b.tga" has to be asked
	// for to reach the record named "a.b".
	const struct {
		const char *lookup;
		const char *name;
		const char *text;
	} cases[] = {{"a.b.tga", "a.b", "{ sky }"}, {".dot/x.tga", ".dot/x", "{ noFog }"}};
	for (const auto &c : cases) {
		const kaDeclLocal *decl = Record(DECL_MATERIAL, c.lookup);
		ASSERT_NE(decl, nullptr) << c.lookup;
		EXPECT_STREQ(decl->GetName(), c.name);
		EXPECT_EQ(PackedText(decl), c.text);
	}
	EXPECT_EQ(Record(DECL_MATERIAL, "a"), nullptr);
}

TEST_F(DeclPackedTest, TheReaderRefusesBadNumbersAndReadsOn) {
	// The good entry sits behind the bad one in the cases that hold both, so finding it proves
	// that the reader picked up again at the right place. Its index of 1 leaves slot 0 for the bad
	// entries to try.
	const std::string good = Entry(1, "material good\n{ ok }");
	// Each block begins with its entry count, then gives index, length and text. The length
	// "999999999" runs past the end of the file, "99999999999" does not fit an int and is reported
	// as 2147483647, and 1048577 is one above the largest index taken. An empty block has no count
	// at all, so nothing after it can be read and good is not expected.
	const struct {
		const char *what;
		std::string block;
		const char *warning;
		bool goodDefined;
	} cases[] = {
	    {"zero length", "2\n0\n0\n" + good, "Invalid packed decl length 0 in 'materials/a.mtr'", true},
	    {"length past the end", "2\n5\n999999999\n" + good, "Invalid packed decl length 999999999", true},
	    {"negative index", "2\n" + Entry(-3, "material bad\n{ }") + good, "Invalid packed decl index -3", true},
	    {"index past the bound", "2\n" + Entry(1048577, "material bad\n{ }") + good,
	     "Invalid packed decl index 1048577 in 'materials/a.mtr'", true},
	    {"index past int", "2\n" + Entry(0, "material bad\n{ }").replace(0, 1, "99999999999") + good,
	     "Invalid packed decl index 2147483647", true},
	    {"truncated metadata", "3\n" + good + "7\n", "Truncated packed decl metadata in 'materials/a.mtr'", true},
	    {"no count", "", "Missing decl count while loading packed decl file 'materials/a.mtr'", false},
	    {"no type word", "2\n" + Entry(0, "{ }") + good, "Missing decl name", true},
	    // An unnamed record would be taken for a free slot and freed while its file still lists it.
	    {"empty name", "3\n" + Entry(1, "material \"\"\n{ }") + Entry(1, "material \".x\"\n{ }") + good,
	     "Missing decl name", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Put("default.decls", "1\nmaterials/a.mtr\n1\n" + c.block);
		com_SingleDeclFile.SetBool(true);
		// Init alone is enough, since these files have one section and their entries are read
		// during start-up.
		declManagerLocal.Init();
		EXPECT_TRUE(AnyHas(Common().warnings, c.warning)) << Common().Output();
		EXPECT_EQ(Record(DECL_MATERIAL, "bad"), nullptr);
		// The good entry at index 1 and the slot below it make two. A higher count would mean that
		// a refused entry had still stretched the list.
		EXPECT_LE(declManagerLocal.GetNumDecls(DECL_MATERIAL), 2);
		const kaDeclLocal *ok = Record(DECL_MATERIAL, "good");
		EXPECT_EQ(ok != nullptr, c.goodDefined);
		if (ok != nullptr) {
			EXPECT_EQ(ok->Index(), 1);
			EXPECT_EQ(PackedText(ok), "{ ok }");
		}
		// The manager and the log are shared by the cases, so without this a good record from one
		// case could pass for the next.
		declManagerLocal.Shutdown();
		Common().Clear();
	}
}

// A written file keeps the indexes of what it holds, and what it leaves out (unparsed or implicit
// declarations) leaves gaps below them; only gaps past anything a session could leave are refused,
// and the refusal covers the whole load, not one block.
TEST_F(DeclPackedTest, GapsBelowIndexesAreBoundedOverTheWholeLoad) {
	const int slack = kaDeclManagerLocal::PACKED_PLACEHOLDER_SLACK;
	// Every type of both sections at the largest index the reader takes, then one good entry.
	std::string forged1, forged2;
	// These count the blocks as they are built, giving each forged file its own name and later the
	// counts that head the sections.
	int blocks1 = 0, blocks2 = 0;
	for (const char *type : {"table", "material", "skin", "sound", "materialType", "lipSync", "playback", "effect",
	                         "pda", "video", "audio", "email", "mapDef"}) {
		forged1 += "f" + std::to_string(blocks1++) + ".x\n32\n1\n" + Entry(1048576, std::string(type) + " x\n{ }");
	}
	for (const char *type : {"entityDef", "articulatedFigure", "playerModel", "mapDef"}) {
		forged2 += "g" + std::to_string(blocks2++) + ".x\n32\n1\n" + Entry(1048576, std::string(type) + " x\n{ }");
	}
	const std::string good = "materials/a.mtr\n1\n1\n" + Entry(0, "material good\n{ ok }");
	const struct {
		const char *what;
		std::string file;
		// The entries expected to be accepted. Those with a warning against them are not listed,
		// and good is checked separately for every case.
		std::vector<std::pair<declType_t, int>> defined; // type and index of "far"
		const char *warning;
	} cases[] = {
	    {"a session's gap", "1\n" + good + "1\nm.mtr\n1\n1\n" + Entry(slack - 1, "material far\n{ }"),
	     {{DECL_MATERIAL, slack - 1}}, nullptr},
	    {"gaps of two sections share one bound", "2\n" + good + "m.mtr\n1\n1\n" +
	                                                 Entry(slack / 2, "material far\n{ }") + "1\ne.def\n4\n1\n" +
	                                                 Entry(slack / 2 + 1000, "entityDef far\n{ }"),
	     {{DECL_MATERIAL, slack / 2}}, "Packed decl index 66536 in 'e.def' leaves more gaps"},
	    {"every type at the largest index", std::to_string(blocks1 + 1) + "\n" + forged1 + good +
	                                            std::to_string(blocks2) + "\n" + forged2,
	     {}, "Packed decl index 1048576 in 'f0.x' leaves more gaps than 'default.decls' can hold; entry skipped"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Put("default.decls", c.file);
		com_SingleDeclFile.SetBool(true);
		declManagerLocal.Init();
		// The bound is kept from the first section to the second, so both have to be read before
		// the records are counted.
		declManagerLocal.LoadDeclsFromFile();
		declManagerLocal.FinishLoadingDecls();
		if (c.warning != nullptr) {
			EXPECT_TRUE(AnyHas(Common().warnings, c.warning)) << Common().Output();
		} else {
			EXPECT_TRUE(Common().warnings.empty()) << Common().Output();
		}
		int records = 0;
		for (declType_t type = 0; type < MAX_DECL_TYPES; type++) {
			// Type numbers that were never registered have no list to count.
			if (!declManagerLocal.IsBadType(type)) {
				records += declManagerLocal.GetNumDecls(type);
			}
		}
		// "good" holds the first material slot; "far" fills its type up to its index.
		std::map<declType_t, int> counts = {{DECL_MATERIAL, 1}};
		// An accepted far at index n makes its list n + 1 long. In the second case the materials
		// come to 65537, and the refused entityDef adds nothing.
		for (const auto &d : c.defined) {
			const kaDeclLocal *far = Record(d.first, "far");
			ASSERT_NE(far, nullptr);
			EXPECT_EQ(far->Index(), d.second);
			counts[d.first] = std::max(counts[d.first], d.second + 1);
		}
		int expected = 0;
		for (const auto &count : counts) {
			expected += count.second;
		}
		// Counting over all registered types shows that a refused entry leaves no placeholders
		// behind in any list.
		EXPECT_EQ(records, expected);
		ASSERT_NE(Record(DECL_MATERIAL, "good"), nullptr);
		EXPECT_EQ(PackedText(Record(DECL_MATERIAL, "good")), "{ ok }");
		declManagerLocal.Shutdown();
		Common().Clear();
		// A reader that lets the forged case through would spend gigabytes on it.
		if (HasFailure()) {
			break;
		}
	}
}

// Blocks find their file records by name whatever the case, past the point where the lookups
// grow their buckets; each file name comes twice, the second time in capitals.
TEST_F(DeclPackedTest, ManyFileBlocksFindTheirFiles) {
	const int numFiles = 3000;
	std::string section = std::to_string(2 * numFiles) + "\n";
	for (int pass = 0; pass < 2; pass++) {
		for (int i = 0; i < numFiles; i++) {
			// Eight files share a folder, so file 2999 lies in s374 and file 4 in s0. The lookups
			// further down spell out these names.
			std::string name = "materials/s" + std::to_string(i / 8) + "/f" + std::to_string(i) + ".mtr";
			if (pass == 1) {
				std::transform(name.begin(), name.end(), name.begin(), ::toupper);
			}
			// Declaration numbers run on through the second pass, from 3000 for the first file, so
			// the indexes have no gaps and the bound on placeholders plays no part.
			const int decl = pass * numFiles + i;
			section += name + "\n1\n1\n" + Entry(decl, "material m" + std::to_string(decl) + "\n{ }");
		}
	}
	// The closing 0 is an empty second section, which keeps the later LoadDeclsFromFile from
	// warning that the file ended.
	Put("default.decls", section + "0\n");
	com_SingleDeclFile.SetBool(true);
	declManagerLocal.Init();
	declManagerLocal.LoadDeclsFromFile();
	declManagerLocal.FinishLoadingDecls();
	EXPECT_TRUE(Common().warnings.empty()) << Common().Output();
	// Six thousand blocks give three thousand records: the capital spelling joined the existing
	// file and did not make a second one.
	ASSERT_EQ(declManagerLocal.GetNumLoadedFiles(), numFiles);
	for (int i = 0; i < 2 * numFiles; i++) {
		const kaDeclLocal *decl = Record(DECL_MATERIAL, ("m" + std::to_string(i)).c_str());
		ASSERT_NE(decl, nullptr) << i;
		// m0 and m3000 both belong to file 0. The name compared below is in small letters, so the
		// spelling seen first is the one kept.
		const int file = i % numFiles;
		ASSERT_EQ(decl->sourceFile, declManagerLocal.GetLoadedFile(file)) << i;
		EXPECT_EQ(decl->sourceFile->fileName,
		          ("materials/s" + std::to_string(file / 8) + "/f" + std::to_string(file) + ".mtr").c_str());
	}
	// A removed file leaves the others findable at their new places; the caller owns what it removed.
	kaDeclFile *removed = declManagerLocal.GetLoadedFile(3);
	declManagerLocal.RemoveDeclFile("MATERIALS/S0/F3.MTR");
	ASSERT_EQ(declManagerLocal.GetNumLoadedFiles(), numFiles - 1);
	// Files behind the removed one move down by one: f2999 goes from place 2999 to 2998 and f4
	// from 4 to 3. A lookup that missed would create a new record, which the count below would
	// show.
	EXPECT_EQ(declManagerLocal.FindOrCreateLoadedDeclFile("materials/s374/f2999.mtr", DECL_MATERIAL, ""),
	          declManagerLocal.GetLoadedFile(numFiles - 2));
	EXPECT_EQ(declManagerLocal.FindOrCreateLoadedDeclFile("materials/s0/f4.mtr", DECL_MATERIAL, ""),
	          declManagerLocal.GetLoadedFile(3));
	EXPECT_EQ(declManagerLocal.GetNumLoadedFiles(), numFiles - 1);
	declManagerLocal.Shutdown();
	// The delete waits until Shutdown has ended the records that were loaded from this file.
	delete removed;
}

TEST_F(DeclPackedTest, LineBreaksOfHeadersDropCarriageReturnsAndEntriesKeepThem) {
	// Only the count, name and type lines end in carriage returns here. The one inside the entry
	// is counted in its length and must survive as part of the text.
	Put("default.decls", "1\r\nmaterials/a.mtr\r\n99\r\n1\r\n" + Entry(0, "material cr\n{ a\r\nb }") + "1\r\n" +
	                         "def/x.mapdef\r\n17\r\n1\r\n" + Entry(2, "mapDef maps/x\n{ }"));
	com_SingleDeclFile.SetBool(true);
	declManagerLocal.Init();
	// A default type that is no registered type is dropped; the entry names its own.
	EXPECT_TRUE(AnyHas(Common().warnings, "Invalid packed decl type 99 in 'materials/a.mtr'"));
	const kaDeclLocal *cr = Record(DECL_MATERIAL, "cr");
	ASSERT_NE(cr, nullptr);
	EXPECT_EQ(PackedText(cr), "{ a\r\nb }");
	// A carriage return left on the header line would show up at the end of this name.
	EXPECT_STREQ(cr->GetFileName(), "materials/a.mtr");

	// The second section waits for the map change.
	EXPECT_EQ(Record(DECL_MAPDEF, "maps/x"), nullptr);
	declManagerLocal.LoadDeclsFromFile();
	const kaDeclLocal *map = Record(DECL_MAPDEF, "maps/x");
	ASSERT_NE(map, nullptr);
	EXPECT_EQ(map->Index(), 2);
	// Index 2 is the sole mapDef entry, so two placeholders stand below it and the list is three
	// long.
	EXPECT_EQ(declManagerLocal.GetNumDecls(DECL_MAPDEF), 3);
	// Past the second section nothing is left to read.
	Common().Clear();
	declManagerLocal.LoadDeclsFromFile();
	EXPECT_TRUE(AnyHas(Common().warnings, "ended before a section header"));
}

TEST_F(DeclPackedTest, ARereadMakesWhatTheFileNoLongerHoldsDefault) {
	Put("default.decls", "1\nmaterials/a.mtr\n1\n2\n" + Entry(0, "material a\n{ 1 }") + Entry(1, "material b\n{ 2 }"));
	com_SingleDeclFile.SetBool(true);
	declManagerLocal.Init();
	// The new file drops a, keeps b at index 1 and changes its text, so one reread covers both a
	// gone and a changed entry.
	Put("default.decls", "1\nmaterials/a.mtr\n1\n1\n" + Entry(1, "material b\n{ 3 }"));
	// Init has already read the one section there is; a plain further load would look for a second
	// and warn. The flush makes the reading start again at the top, and the calls after it follow
	// the order of a map change.
	declManagerLocal.FlushDecls();
	declManagerLocal.StartLoadingDecls();
	declManagerLocal.LoadDeclsFromFile();
	declManagerLocal.FinishLoadingDecls();
	// The record is not removed, because its index must stay valid for whoever holds it.
	EXPECT_EQ(Record(DECL_MATERIAL, "a")->GetState(), DECL_STATE_DEFAULTED);
	// The file's checksum and size are those of the last entry read, where the gone record now points.
	const std::string last = "material b\n{ 3 }\n";
	// Checksum and size cover the entry's text with its line break, 17 bytes here, not the whole
	// packed file.
	const kaDeclFile *file = declManagerLocal.GetLoadedFile(0);
	EXPECT_EQ(file->checksum, MD5_BlockChecksum(last.data(), static_cast<int>(last.size())));
	EXPECT_EQ(file->fileSize, static_cast<int>(last.size()));
	EXPECT_EQ(Record(DECL_MATERIAL, "a")->sourceOffset, file->fileSize);
	EXPECT_EQ(PackedText(Record(DECL_MATERIAL, "b")), "{ 3 }");
	EXPECT_EQ(declManagerLocal.GetNumDecls(DECL_MATERIAL), 2);
	EXPECT_TRUE(Common().warnings.empty()) << Common().Output();
}

TEST_F(DeclPackedTest, PackedStartUpWithoutAFileWarnsOnceAndScansNothing) {
	PutTree();
	com_SingleDeclFile.SetBool(true);
	declManagerLocal.Init();
	EXPECT_EQ(Common().warnings, std::vector<std::string>{"Could not open packed decl file 'default.decls'"});
	// The loose tree is on disk, so zero records shows that packed mode does not fall back to
	// scanning it.
	EXPECT_EQ(declManagerLocal.GetNumDecls(DECL_MATERIAL), 0);
	EXPECT_EQ(declManagerLocal.GetNumLoadedFiles(), 0);
	const std::vector<std::string> names = Commands();
	EXPECT_TRUE(AnyHas(names, "flushDecls"));
	EXPECT_TRUE(AnyHas(names, "checkDecls"));
	// Writing belongs to loose mode, and flushing and checking to packed mode; the next test finds
	// the opposite set after a loose start.
	EXPECT_FALSE(AnyHas(names, "writeDeclFile"));
}

TEST_F(DeclPackedTest, TheWriteCommandTakesOneModeWord) {
	PutTree();
	StartLoose();
	const std::vector<std::string> names = Commands();
	EXPECT_FALSE(AnyHas(names, "flushDecls"));
	EXPECT_FALSE(AnyHas(names, "checkDecls"));
	const struct {
		const char *command;
		const char *printed;
	} cases[] = {
	    {"writeDeclFile velmor retail", "usage: writeDeclFile [velmor|retail]\n"},
	    {"writeDeclFile bogus", "Unknown packed decl write mode 'bogus'. Use 'velmor' or 'retail'.\n"},
	    {"writeDeclFile \"\"", "Unknown packed decl write mode ''. Use 'velmor' or 'retail'.\n"},
	};
	for (const auto &c : cases) {
		// The whole output is compared below, so anything printed by the start or an earlier case
		// must go first.
		Common().Clear();
		Run(c.command);
		EXPECT_EQ(Common().Output(), c.printed) << c.command;
		// A refused command must stop before it opens the file for writing.
		EXPECT_FALSE(std::filesystem::exists(PathOf("default.decls"))) << c.command;
	}
	// Unlike the words above, "0" is accepted and selects the velmor mode.
	Run("writeDeclFile 0");
	EXPECT_TRUE(AnyHas(Common().prints, "using velmor game-type coverage"));
	EXPECT_TRUE(std::filesystem::exists(PathOf("default.decls")));
	// Nothing is left under the staging name.
	EXPECT_FALSE(std::filesystem::exists(PathOf("default.decls.tmp")));
}

TEST_F(DeclPackedTest, TheFileNameFollowsTheSettingThenTheAssetLog) {
	StartLoose();
	com_singleDeclFileName.SetString("custom/one.decls");
	declManagerLocal.WriteDeclFile();
	EXPECT_TRUE(std::filesystem::exists(PathOf("custom/one.decls")));

	com_singleDeclFileName.SetString("");
	// The name comes from the asset log with its extension replaced: maps/game/demo.map becomes
	// maps/game/demo.decls.
	fsl.SetAssetLogName("maps/game/demo.map");
	declManagerLocal.WriteDeclFile();
	EXPECT_TRUE(AnyHas(Common().prints, "Wrote packed decl file 'maps/game/demo.decls'"));
	EXPECT_TRUE(std::filesystem::exists(PathOf("maps/game/demo.decls")));

	// A name that climbs out of the game folder is not written.
	com_singleDeclFileName.SetString("../../escape.decls");
	Common().Clear();
	declManagerLocal.WriteDeclFile();
	EXPECT_TRUE(AnyHas(Common().warnings, "Could not open packed decl file '../../escape.decls' for writing"));
	// The two places the climbing name could end up in are both looked at, as the warning alone
	// would not prove that no file was made.
	EXPECT_FALSE(std::filesystem::exists(root + "/escape.decls"));
	EXPECT_FALSE(std::filesystem::exists(save + "/escape.decls"));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
