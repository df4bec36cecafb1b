// "ui_observeLegacy": a private load of one GUI whose backslash terms and matcolor alpha are
// recorded and written as a receipt, checked with Python's json module and a golden file.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/inspect/ImportJson.h"
#include "ui/inspect/InspectFixture.h"
#include "ui/inspect/LegacyObservation.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Compared with the printed output as a whole, so a change to the command's usage text, even to
// its final newline, has to be made here too.
const char *const USAGE = "usage: ui_observeLegacy <guis/source.gui> <Desktop/ancestry> <ui-import/output.json>\n";

// A desktop with a panel whose matcolor alpha is a single backslash, a name no variable has: the
// fix-up resolves it to nothing, which reads as 0.
const char *const BACKSLASH_GUI = "windowDef Desktop {\n"
                                  "\trect 0, 0, 640, 480\n"
                                  "\twindowDef panel {\n"
                                  "\t\trect 10, 10, 100, 100\n"
                                  "\t\tmatcolor 1, 0.5, 0.25, \\\n"
                                  "\t}\n"
                                  "}\n";

// The alpha is the literal 0.5 and there is no backslash, so a run over this GUI finds its panel
// but has no term to record.
const char *const PLAIN_GUI = "windowDef Desktop {\n\trect 0, 0, 640, 480\n\twindowDef panel {\n"
                              "\t\tmatcolor 1, 1, 1, 0.5\n\t}\n}\n";

class LegacyObservationTest : public InspectFixture {
protected:
	// The hook is reached through a function that hands out a reference, so one set by a test
	// would still be set for the next test. It is cleared before the base class tears down.
	void TearDown() override {
		UI_LegacyObservationRecheckHook() = nullptr;
		InspectFixture::TearDown();
	}
	// Clears the log first so that Output() holds this run alone. The two checks at the end apply
	// to observed, refused and failed runs alike: a pointer or flag left set would make the next
	// call print the usage text instead of running.
	void Observe(const std::string &source, const std::string &ancestry, const std::string &output) {
		Common().Clear();
		UI_ObserveLegacy(Args("ui_observeLegacy " + source + " " + ancestry + " " + output));
		EXPECT_EQ(legacyObservation, nullptr);
		EXPECT_FALSE(legacyObservationCommand);
	}
	// The argument is "observed" or "refused", and both kinds of run name their receipt. A failed
	// run ends with a shorter line that has no path, which the tests spell out themselves.
	std::string Ended(const std::string &how, const std::string &output) {
		return "UI_LEGACY_OBSERVATION_END " + how + " " + output + " (log interval must be diagnostic-free)\n";
	}
};

TEST(ImportJsonTest, PathsAndStringsKeepToTheirRules) {
	// A leading slash, "..", a space, a backslash, a colon, a control byte and a non-ASCII byte
	// each make a path invalid. "guis/a..gui" is refused although its dots are not a path
	// component of their own. "Desktop" passes, so this check demands neither a folder nor an
	// extension; the command applies those rules itself.
	const struct {
		const char *path;
		bool ok;
	} paths[] = {{"guis/a_b-c.gui", true},   {"ui-import/x.json", true}, {"Desktop", true},
	             {"", false},                {"/guis/a.gui", false},    {"guis/../a.gui", false},
	             {"guis/a..gui", false},     {"guis/a b.gui", false},   {"guis\\a.gui", false},
	             {"guis/a\x01.gui", false},  {"guis/\xe9.gui", false},   {"guis/a:b.gui", false}};
	for (const auto &row : paths) {
		EXPECT_EQ(ImportPath(row.path), row.ok) << row.path;
	}
	EXPECT_FALSE(ImportPath(nullptr));

	// The length is given because the bytes include a NUL: built from the literal alone, the
	// string would end before the final "z".
	const std::string bytes("a\"b\\c\td\x7f\xe9\x80\xff\x00z", 13);
	std::string out;
	ImportString(out, bytes.data(), bytes.size());
	// The tab is written as a four-digit escape, not in JSON's short form, and bytes from 0x7f up
	// become the code point of the same value. That mapping lets a reader recover the source bytes
	// by encoding the decoded string as Latin-1.
	EXPECT_EQ(out, "\"a\\\"b\\\\c\\u0009d\\u007f\\u00e9\\u0080\\u00ff\\u0000z\"");
}

// Copies the representation with memcpy, which is well defined here, whereas reading the integer
// through a float pointer would break the aliasing rules.
float FromBits(uint32_t bits) {
	float value;
	std::memcpy(&value, &bits, sizeof(value));
	return value;
}

// The named rows, then random bit patterns, ties, subnormals and powers of two, against Python's
// format(float(numpy.float32(x)), ".9g") over the same bit patterns.
TEST(ImportJsonTest, LegacyFloatMatchesPythonOnFloat32Values) {
	// The rows show nine significant digits at work. 1048576.125 is exact as a float and lies
	// halfway between two nine-digit values, so it goes to the even digit and ends in .12. 1e10
	// needs more than nine digits before the point and so takes the exponent form, while 16777216
	// has eight and stays plain. The sign of zero is kept.
	const struct {
		float value;
		const char *text;
	} rows[] = {{0.1f, "0.100000001"},      {0.00001f, "9.99999975e-06"},
	            {16777216.0f, "16777216"},  {1048576.125f, "1048576.12"},
	            {1e10f, "1e+10"},           {-0.0f, "-0"},
	            {std::numeric_limits<float>::infinity(), "null"},
	            {std::numeric_limits<float>::quiet_NaN(), "null"}};
	for (const auto &row : rows) {
		std::string out;
		LegacyFloat(out, row.value);
		EXPECT_EQ(out, row.text);
	}

	std::vector<uint32_t> bits;
	// The seed is fixed and the standard lays down the output sequence of mt19937, so each run
	// tests the same patterns and a failure can be repeated.
	std::mt19937 random(20270102);
	for (int i = 0; i < 100000; i++) {
		// About one random pattern in 256 has all exponent bits set, so NaNs occur here as well;
		// both sides are expected to print those as null.
		bits.push_back(static_cast<uint32_t>(random()));
	}
	for (uint32_t i = 0; i < 64; i++) {
		bits.push_back(i);                                  // the smallest subnormals
		bits.push_back(0x007fffffu - i);                    // the largest subnormals
		// The shifted value lands in the exponent field with a zero mantissa. i = 0 gives exponent
		// 64 - 127 = -63, and i = 63 gives 127 - 127 = 0, which is 1.0.
		bits.push_back(((i + 64) << 23));                   // powers of two
	}
	// Ties at nine digits: integers past 2^24 that end in 5 at the tenth digit.
	for (uint32_t i = 0; i < 2000; i++) {
		float tie = static_cast<float>(1000000005ull + 10ull * i * 1024ull);
		uint32_t b;
		std::memcpy(&b, &tie, sizeof(b));
		bits.push_back(b);
	}
	bits.push_back(0xbf800000u); // -1
	// The named rows go through Python as well, which checks the expected texts written above by
	// hand.
	for (const auto &row : rows) {
		uint32_t b;
		std::memcpy(&b, &row.value, sizeof(b));
		bits.push_back(b);
	}
	std::string input;
	std::vector<std::string> ours;
	// Input lines and our results are added in the order of the bits vector, so index i means the
	// same value in all three lists. Sending bit patterns as integers avoids any rounding from
	// parsing decimal floats.
	for (uint32_t b : bits) {
		input += std::to_string(b) + "\n";
		std::string out;
		LegacyFloat(out, FromBits(b));
		ours.push_back(out);
	}
	ScopedTempDir dir("legacy-float");
	const std::string file = dir.Write("bits.txt", input);
	// The script rebuilds each float32 from its little-endian bytes and widens it to a Python
	// float, which is exact, so the only rounding left is that of the nine-digit format.
	const std::vector<std::string> theirs = PythonLines(
	    "import sys, struct, numpy, math\n"
	    "for line in open(sys.argv[1]):\n"
	    "    x = float(numpy.frombuffer(struct.pack('<I', int(line)), dtype=numpy.float32)[0])\n"
	    "    print('null' if not math.isfinite(x) else format(x, '.9g'))\n",
	    {file});
	// Has to stop the test on a mismatch, since the loop below indexes both lists by the size of
	// ours.
	ASSERT_EQ(theirs.size(), ours.size());
	size_t agree = 0;
	for (size_t i = 0; i < ours.size(); i++) {
		if (ours[i] == theirs[i]) {
			agree++;
		} else {
			// Records the failure without ending the test, so one run lists each pattern that
			// differs, with its bits for reproducing it.
			ADD_FAILURE() << bits[i] << ": " << ours[i] << " vs " << theirs[i];
		}
	}
	std::printf("LegacyFloat agrees with Python on %zu of %zu float32 values\n", agree, ours.size());
	EXPECT_EQ(agree, ours.size());
}

// An evaluation's floats are written with their bit patterns, an infinite one as null.
TEST(LegacyObservationJsonTest, NonFiniteValuesKeepTheirBits) {
	LegacyObservation observation;
	LegacyObservedEvaluation evaluation;
	evaluation.windowIdentity = 3;
	evaluation.sequence = 7;
	evaluation.registerIndex = 4;
	// Negative zero has only its sign bit set, so its bits are 0x80000000, or 2147483648. Infinity
	// is 0x7f800000, or 2139095040. The bits field is what tells an infinity from a NaN once both
	// are written as null.
	evaluation.registerValue = -0.0f;
	evaluation.matcolorAlpha = std::numeric_limits<float>::infinity();
	observation.evaluations.push_back(evaluation);
	evaluation.windowIdentity = 2; // another window's: not in the receipt
	observation.evaluations.push_back(evaluation);
	const std::string json = LegacyObservationJson(observation, "Desktop/a", 3, false);
	// The searched text runs to the closing brackets of the receipt, so it also proves that the
	// evaluation of window 2 was left out and that the evaluations come last.
	EXPECT_NE(json.find(",\"evaluations\":[{\"sequence\":7,\"desktop_fixed\":false,\"diagnostic_forced\":false,"
	                    "\"mapped\":false,\"enabled\":false,\"eval\":false,\"dictionary\":false,\"register\":4,"
	                    "\"register_value\":-0,\"register_bits\":2147483648,\"matcolor_alpha\":null,"
	                    "\"matcolor_alpha_bits\":2139095040}]}"),
	          std::string::npos)
		<< json;
	// The receipt is compact, on one line with no blanks; nothing in this observation's own
	// strings contains either.
	EXPECT_EQ(json.find("\n"), std::string::npos);
	EXPECT_EQ(json.find(' '), std::string::npos);
}

// The observed receipt, whole, against the golden file; Python reads it back to the source bytes.
TEST_F(LegacyObservationTest, ABackslashTermThatDecidesTheAlphaIsObserved) {
	Put("guis/panel.gui", BACKSLASH_GUI);
	Observe("guis/panel.gui", "Desktop/panel", "ui-import/panel.json");
	// The whole output is compared, so an extra line between the begin and end lines fails the
	// test too.
	EXPECT_EQ(Output(), "UI_LEGACY_OBSERVATION_BEGIN guis/panel.gui\n" + Ended("observed", "ui-import/panel.json"))
		<< Common().WarningLines();
	const std::string receipt = ReadFileBytes(Written("ui-import/panel.json"));
	const std::string golden = ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/ui/inspect/panel_receipt.json");
	// A byte comparison, so a change in field order, spacing or number format needs a new golden
	// file even if the JSON means the same.
	EXPECT_EQ(receipt, golden) << receipt;
	EXPECT_FALSE(Exists("ui-import/panel.json.partial"));
	// Decoding as ASCII raises an error on any byte from 0x80 up, so the script also proves that
	// the receipt is pure ASCII. Python keeps the keys in file order, which makes the first and
	// last key meaningful.
	EXPECT_EQ(PythonLines("import json, sys\nr = json.loads(open(sys.argv[1], 'rb').read().decode('ascii'))\n"
	                      "print(r['source_bytes'].encode('latin-1') == open(sys.argv[2], 'rb').read())\n"
	                      "print(len(r['terms']), r['structural_complete'], list(r)[0], list(r)[-1])\n",
	                      {Written("ui-import/panel.json"), PathOf("guis/panel.gui")}),
	          (std::vector<std::string>{"True", "1 True format evaluations"}));
}

// Refusals still write their receipt: no term, an ancestry that matches twice, a source that
// changes between the run's two reads.
TEST_F(LegacyObservationTest, RefusedRunsWriteTheirReceipt) {
	// The trailing byte 0xe9 is not valid UTF-8 in this place, which shows that the source is
	// carried as bytes and not as decoded text.
	Put("guis/plain.gui", std::string(PLAIN_GUI) + "// caf\xe9\n");
	Observe("guis/plain.gui", "Desktop/panel", "ui-import/plain.json");
	EXPECT_EQ(Output(), "UI_LEGACY_OBSERVATION_BEGIN guis/plain.gui\n" + Ended("refused", "ui-import/plain.json"));
	// The panel was found, as window 2, and the source was unchanged on the second read, so the
	// empty term list is what sets this run apart from an observed one.
	EXPECT_EQ(PythonLines("import json, sys\nr = json.loads(open(sys.argv[1], 'rb').read().decode('ascii'))\n"
	                      "print(r['terms'], r['structural_complete'], r['source_rechecked_equal'], r['window_identity'])\n"
	                      "print(r['source_bytes'].encode('latin-1') == open(sys.argv[2], 'rb').read())\n",
	                      {Written("ui-import/plain.json"), PathOf("guis/plain.gui")}),
	          (std::vector<std::string>{"[] False True 2", "True"}));
	// Looks at the raw receipt, because Python's decoding hides how the bytes were escaped. The
	// closing quote shows that the source ends with its newline, with nothing cut off or added.
	EXPECT_NE(ReadFileBytes(Written("ui-import/plain.json")).find("\\u00e9\\u000a\""), std::string::npos);

	// A second plain definition of a name re-opens the first window; typed ones make new windows.
	Put("guis/twice.gui", "windowDef Desktop {\n\tbindDef panel {\n\t\tmatcolor 1, 1, 1, \\\n\t}\n"
	                      "\tbindDef panel {\n\t\tmatcolor 1, 1, 1, \\\n\t}\n}\n");
	Observe("guis/twice.gui", "Desktop/panel", "ui-import/twice.json");
	EXPECT_EQ(Output(), "UI_LEGACY_OBSERVATION_BEGIN guis/twice.gui\n" + Ended("refused", "ui-import/twice.json"));
	// Both definitions have a backslash alpha, yet no term or evaluation is reported: with two
	// matches no window is picked, and the identity stays 0.
	EXPECT_EQ(PythonLines("import json, sys\nr = json.loads(open(sys.argv[1], 'rb').read().decode('ascii'))\n"
	                      "print(r['window_identity'], r['terms'], r['evaluations'], r['structural_complete'])\n",
	                      {Written("ui-import/twice.json")}),
	          (std::vector<std::string>{"0 [] [] False"}));

	Put("guis/panel.gui", BACKSLASH_GUI);
	// Runs between the two reads and rewrites the file the first one loaded. Just a comment is
	// appended, so the windows would parse the same; the difference shows up because the bytes are
	// compared.
	UI_LegacyObservationRecheckHook() = [] {
		WriteFile(std::filesystem::path(kaFileSystemLocal::fs_savepath.GetString()) / "base/guis/panel.gui",
		          std::string(BACKSLASH_GUI) + "// edited\n");
	};
	Observe("guis/panel.gui", "Desktop/panel", "ui-import/changed.json");
	EXPECT_EQ(Output(), "UI_LEGACY_OBSERVATION_BEGIN guis/panel.gui\n" + Ended("refused", "ui-import/changed.json"));
	// The term seen during the load stays in the receipt although the run is refused, so a reader
	// has to look at structural_complete before relying on the terms.
	EXPECT_EQ(PythonLines("import json, sys\nr = json.loads(open(sys.argv[1], 'rb').read().decode('ascii'))\n"
	                      "print(r['source_rechecked_equal'], r['structural_complete'], len(r['terms']))\n",
	                      {Written("ui-import/changed.json")}),
	          (std::vector<std::string>{"False False 1"}));
}

TEST_F(LegacyObservationTest, AMissingBinaryOrOversizedRootFailsAndWritesNothing) {
	// The explicit length of 21 keeps the NUL and the brace after it in the file; otherwise this
	// would be a short text file without a NUL.
	Put("guis/zero.gui", std::string("windowDef Desktop {\0}", 21));
	Put("guis/empty.gui", "");
	// One byte more than 8 MiB, which is 8 * 1048576 = 8388608.
	Put("guis/huge.gui", std::string(8388609, ' '));
	for (const char *source : {"guis/zero.gui", "guis/empty.gui", "guis/huge.gui", "guis/missing.gui"}) {
		Observe(source, "Desktop", "ui-import/failed.json");
		EXPECT_EQ(Output(), std::string("UI_LEGACY_OBSERVATION_BEGIN ") + source + "\nUI_LEGACY_OBSERVATION_END failed\n");
		// The list is compared whole: each of the four causes gives this one warning and no second
		// one.
		EXPECT_EQ(Common().warnings, std::vector<std::string>{"Legacy observation: missing, binary or oversized VFS root"});
		EXPECT_FALSE(Exists("ui-import/failed.json")) << source;
	}
	// Checked after the loop, so anything one of the four runs left allocated shows up here.
	EXPECT_EQ(Allocated(), 0);
}

// The receipt lands only where the save folder holds it: an existing directory in its place or a
// "ui-import" that links out of the save folder fails the write.
TEST_F(LegacyObservationTest, AReceiptThatCannotBeWrittenFailsTheRun) {
	Put("guis/panel.gui", BACKSLASH_GUI);
	// A directory already has the receipt's name, so a file cannot be put in its place. The load
	// itself succeeds and the run fails at the write.
	std::filesystem::create_directories(Written("ui-import/taken.json"));
	Observe("guis/panel.gui", "Desktop/panel", "ui-import/taken.json");
	EXPECT_TRUE(Output().find("UI_LEGACY_OBSERVATION_BEGIN guis/panel.gui\n") == 0) << Output();
	EXPECT_TRUE(Output().find("\nUI_LEGACY_OBSERVATION_END failed\n") != std::string::npos) << Output();
	EXPECT_TRUE(Common().Warned("Legacy observation: receipt write failed")) << Common().WarningLines();
	// A failed write must not leave its temporary file behind.
	EXPECT_FALSE(Exists("ui-import/taken.json.partial"));

	ScopedTempDir outside("observe-outside");
	// The first half created ui-import as a real directory, which has to go before a link of that
	// name can be made.
	std::filesystem::remove_all(Written("ui-import"));
	std::filesystem::create_directory_symlink(outside.Path(), Written("ui-import"));
	Observe("guis/panel.gui", "Desktop/panel", "ui-import/out.json");
	EXPECT_TRUE(Output().find("\nUI_LEGACY_OBSERVATION_END failed\n") != std::string::npos) << Output();
	EXPECT_TRUE(Common().Warned("Legacy observation: receipt write failed")) << Common().WarningLines();
	// Shows that the link was not followed even for a temporary file; a failure reported after
	// writing outside would not be enough.
	EXPECT_TRUE(std::filesystem::is_empty(outside.Path()));
}

TEST_F(LegacyObservationTest, BadArgumentsAndNestedCallsPrintTheUsageOnly) {
	Put("guis/panel.gui", BACKSLASH_GUI);
	// After the bare command, each row breaks one rule of an otherwise valid call: the argument
	// count, the source's path, folder or extension, the ancestry, or the output's extension,
	// folder or path. The quotes in the sixth row keep the name with a space together as one
	// argument.
	const char *const lines[] = {
	    "ui_observeLegacy",
	    "ui_observeLegacy guis/panel.gui Desktop/panel",
	    "ui_observeLegacy guis/panel.gui Desktop/panel ui-import/a.json extra",
	    "ui_observeLegacy guis/../panel.gui Desktop/panel ui-import/a.json",
	    "ui_observeLegacy /guis/panel.gui Desktop/panel ui-import/a.json",
	    "ui_observeLegacy \"guis/pa nel.gui\" Desktop/panel ui-import/a.json",
	    "ui_observeLegacy maps/panel.gui Desktop/panel ui-import/a.json",
	    "ui_observeLegacy guis/panel.txt Desktop/panel ui-import/a.json",
	    "ui_observeLegacy guis/panel.gui Desktop/../panel ui-import/a.json",
	    "ui_observeLegacy guis/panel.gui Desktop/panel ui-import/a.txt",
	    "ui_observeLegacy guis/panel.gui Desktop/panel import/a.json",
	    "ui_observeLegacy guis/panel.gui Desktop/panel ui-import/../a.json",
	};
	for (const char *line : lines) {
		Common().Clear();
		UI_ObserveLegacy(Args(line));
		// The output is the usage text alone, with no begin line, so bad arguments are turned down
		// before a run starts.
		EXPECT_EQ(Output(), USAGE) << line;
		EXPECT_TRUE(Common().warnings.empty()) << line;
	}
	// Upper-case prefixes and extensions are accepted.
	Common().Clear();
	UI_ObserveLegacy(Args("ui_observeLegacy GUIS/panel.GUI Desktop/panel UI-IMPORT/a.JSON"));
	EXPECT_NE(Output(), USAGE);

	// Sets by hand the state that a running command would have. The flag and the observation
	// pointer are tried one at a time, since either is enough to refuse a nested call.
	legacyObservationCommand = true;
	Common().Clear();
	UI_ObserveLegacy(Args("ui_observeLegacy guis/panel.gui Desktop/panel ui-import/a.json"));
	legacyObservationCommand = false;
	EXPECT_EQ(Output(), USAGE);
	LegacyObservation running;
	legacyObservation = &running;
	Common().Clear();
	UI_ObserveLegacy(Args("ui_observeLegacy guis/panel.gui Desktop/panel ui-import/a.json"));
	// Must be cleared before the local observation goes out of scope, or the global would point at
	// a dead object. It is done before the checks so that they cannot skip it.
	legacyObservation = nullptr;
	EXPECT_EQ(Output(), USAGE);
	EXPECT_FALSE(Exists("ui-import/a.json"));
}

// With no observation running the hooks answer "not recording" for any window.
TEST_F(LegacyObservationTest, HooksAreIdleWithoutAnObservation) {
	kaUserInterfaceLocal gui(false);
	gui.SetDesktop(new kaWindow(&gui));
	EXPECT_FALSE(UI_LegacyObservationActive(gui.GetDesktop()));
	// The answer 0 is the same for a null term and an index of -1, so callers may ask without
	// first testing whether an observation runs.
	EXPECT_EQ(UI_LegacyObservationTerm(gui.GetDesktop(), nullptr, nullptr, -1), 0);
	EXPECT_FALSE(UI_LegacyObservationLoad(&gui, nullptr, "guis/a.gui"));
	// An observation of another GUI leaves this one alone.
	LegacyObservation other;
	legacyObservation = &other;
	EXPECT_FALSE(UI_LegacyObservationActive(gui.GetDesktop()));
	EXPECT_FALSE(UI_LegacyObservationLoad(&gui, nullptr, "guis/a.gui"));
	// A parse report for a window of an unobserved GUI must be ignored completely: it neither adds
	// a window nor marks the observation as faulty.
	UI_LegacyObservationParse(gui.GetDesktop(), true, false);
	legacyObservation = nullptr;
	EXPECT_TRUE(other.windows.empty());
	EXPECT_FALSE(other.fault);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
