// Description lines of a save slot, the checks a staged description and preview must pass before
// a commit, and the marker that stands in for a missing preview.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/File_Memory.h"
#include "engine/save/SaveGameFile.h"
#include "engine/session/SessionLocal.h"
#include "lib/text/Lexer.h"
#include "support/LocalFileSystemTest.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char *const DESC = "savegames/Slot.txt.tmp";
const char *const DESCRIPTION_PREVIEW = "savegames/Slot.tga.tmp";

// A memory file that takes only the first `accept` bytes written to it.
class ShortWriteFile : public kaFile_Memory {
public:
	// accept is a budget for the whole life of the file, not for each write. With 6, a first write
	// of 4 bytes is taken in full and a second one of 4 stores only 2.
	explicit ShortWriteFile(int accept) : kaFile_Memory("short"), room(accept) {}
	int Write(const void *buffer, int len) override {
		const int n = len < room ? len : room;
		room -= n;
		// With no room left the base class is not called, and the caller sees a count of 0.
		return n > 0 ? kaFile_Memory::Write(buffer, n) : 0;
	}
	int room;
};

std::string Bytes(kaFile_Memory &file) {
	// The null check keeps a missing buffer from reaching std::string. The length is passed
	// explicitly, so zero bytes in the data are kept.
	return file.GetDataPtr() != nullptr ? std::string(file.GetDataPtr(), static_cast<size_t>(file.Length())) : "";
}

// The scrubber changes its argument in place, so it works on a copy. The validator expects a slot
// name in this form: "My Slot!" is matched as "My_Slot_".
std::string Scrubbed(const std::string &name) {
	kaStr text = name.c_str();
	kaSessionLocal::ScrubSaveGameFileName(text);
	return text.c_str();
}

class SaveGameDescriptionTest : public LocalFileSystemTest {
protected:
	SaveGameDescriptionTest() : LocalFileSystemTest("save desc") {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		// Read before MountSaveRoot, so that TearDown puts back the path as it was before the
		// mount.
		savedSavePath = kaFileSystemLocal::fs_savepath.GetString();
		save = MountSaveRoot("base");
		std::filesystem::create_directories(save + "/base/savegames");
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
	}
	void TearDown() override {
		fileSystem = savedFileSystem;
		kaFileSystemLocal::fs_savepath.SetString(savedSavePath.c_str());
	}

	std::string Path(const char *relative) const { return save + "/base/" + relative; }
	void Stage(const char *relative, const std::string &bytes) const { WriteFile(Path(relative), bytes); }
	// Reads straight from disk with stdio and so does not depend on the engine's file system. A
	// missing file and an empty one both give an empty string.
	std::string Staged(const char *relative) const {
		std::FILE *f = std::fopen(Path(relative).c_str(), "rb");
		std::string out;
		if (f != nullptr) {
			char buffer[256];
			size_t n;
			while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
				out.append(buffer, n);
			}
			std::fclose(f);
		}
		return out;
	}

	// A description as the writer lays it out.
	std::string Describe(const std::string &slot, const std::string &label, const std::string &material,
	                     bool noOverwrite) {
		// The order is slot, label, preview image, then the optional marker. The image line is
		// written even when empty, as "", because tokens are told apart by position: without it
		// the marker would be read as the image. The image is quoted but not escaped.
		kaFile_Memory file("description");
		EXPECT_TRUE(Session_WriteSaveTextLine(&file, slot.c_str(), true, true, "description slot name", DESC));
		EXPECT_TRUE(Session_WriteSaveTextLine(&file, label.c_str(), true, true, "description menu label", DESC));
		EXPECT_TRUE(Session_WriteSaveTextLine(&file, material.c_str(), true, false, "description preview image", DESC));
		if (noOverwrite) {
			EXPECT_TRUE(Session_WriteSaveTextLine(&file, "nooverwrite", false, false, "description no-overwrite marker",
			                                      DESC));
		}
		return Bytes(file);
	}

	std::string save;
	std::string savedSavePath;
	kaFileSystem *savedFileSystem = nullptr;
};

// The tokens the menus get back from a description.
std::vector<std::string> Tokens(const std::string &text) {
	// A description has quoted strings on successive lines. They must come back as separate
	// tokens, so the lexer is told not to join them.
	kaLexer lexer(LEXER_NO_ERRORS | LEXER_NO_WARNINGS | LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT);
	lexer.LoadMemory(text.c_str(), static_cast<int>(text.size()), "description");
	std::vector<std::string> tokens;
	kaToken token;
	while (lexer.ReadToken(&token)) {
		tokens.push_back(token.c_str());
	}
	// The loop ends both at the end of the text and on a read error, so the error flag is what
	// tells the two apart.
	EXPECT_FALSE(lexer.HadError()) << text;
	return tokens;
}

TEST_F(SaveGameDescriptionTest, LinesAreQuotedAndEscapedAndReadBack) {
	// The slot "ends in \" shows why backslashes are doubled: written singly, the last one would
	// escape the closing quote and the string would run on. A tab is written as it is.
	const struct {
		std::string slot;
		std::string line;     // as written
		std::string readBack; // as the tokeniser returns it: backslashes come back as slashes
	} cases[] = {
		{"Plain", "\"Plain\"\n", "Plain"},
		{"He said \"hi\"", "\"He said \\\"hi\\\"\"\n", "He said \"hi\""},
		{"back\\slash", "\"back\\\\slash\"\n", "back/slash"},
		{"ends in \\", "\"ends in \\\\\"\n", "ends in /"},
		{"\\\"", "\"\\\\\\\"\"\n", "/\""},
		{"tab\there", "\"tab\there\"\n", "tab\there"},
	};
	for (const auto &c : cases) {
		kaFile_Memory line("line");
		ASSERT_TRUE(Session_WriteSaveTextLine(&line, c.slot.c_str(), true, true, "description slot name", DESC));
		EXPECT_EQ(Bytes(line), c.line) << c.slot;

		// Puts the slot inside a longer string, so that escaping is also tried away from the ends
		// of a line.
		const std::string label = "^:" + c.slot + "\t^0Map";
		const std::string text = Describe(c.slot, label, "", false);
		const std::vector<std::string> tokens = Tokens(text);
		ASSERT_EQ(tokens.size(), 3u) << text;
		EXPECT_EQ(tokens[0], c.readBack);
		EXPECT_EQ(tokens[1], "^:" + c.readBack + "\t^0Map");
		EXPECT_EQ(tokens[2], "");

		// The slot that was written still names its own slot after the round trip.
		Stage(DESC, text);
		Common().Clear();
		// The file reads back as "back/slash" while the caller scrubs "back\slash". The check
		// passes only because scrubbing brings both to the same name.
		EXPECT_TRUE(Session_ValidateStagedSaveDescription(DESC, Scrubbed(c.slot).c_str(), SAVE_TYPE_NAMED))
		    << c.slot << "\n" << Common().WarningLines();
		EXPECT_TRUE(Common().warnings.empty());
	}
}

// The third argument asks for quotes and the fourth for escapes. Without escapes an inner quote
// goes out unchanged, and a null text is written as an empty quoted string.
TEST_F(SaveGameDescriptionTest, LinesUnquotedOrUnescapedAreWrittenAsGiven) {
	kaFile_Memory file("lines");
	ASSERT_TRUE(Session_WriteSaveTextLine(&file, "nooverwrite", false, false, nullptr, DESC));
	ASSERT_TRUE(Session_WriteSaveTextLine(&file, "a\\b\"c", true, false, nullptr, DESC));
	ASSERT_TRUE(Session_WriteSaveTextLine(&file, nullptr, true, true, nullptr, DESC));
	EXPECT_EQ(Bytes(file), "nooverwrite\n\"a\\b\"c\"\n\"\"\n");
}

// The line is 7 bytes long: four letters, two quotes and a newline. It goes out in a single write,
// so the message gives offset 0 and 3 of 7.
TEST_F(SaveGameDescriptionTest, AShortLineWriteNamesItsLabel) {
	ShortWriteFile file(3);
	EXPECT_FALSE(Session_WriteSaveTextLine(&file, "Slot", true, true, "description slot name", DESC));
	EXPECT_EQ(Common().warnings, std::vector<std::string>{"Savegame 'savegames/Slot.txt.tmp' failed while writing "
	                                                      "description slot name at offset 0 (wrote 3 of 7)"});
}

TEST_F(SaveGameDescriptionTest, DescriptionRules) {
	const std::string name = DESC;
	const std::string prefix = "Staged save description '" + name + "' ";
	const std::string failed = prefix + "failed validation";
	const std::string long96(96, 'A');
	struct Case {
		const char *what;
		std::string text;
		std::string slot; // expected scrubbed slot
		saveType_t type;
		std::vector<std::string> warnings; // before the closing line; empty with pass set: accepted
		bool pass;
	};
	// Named and quick saves carry three tokens and no marker. Checkpoints add the marker, and
	// autosaves need both the marker and a material.
	const std::string named = "\"Slot\"\n\"^:Slot\t^0Map\"\n\"\"\n";
	const std::string checkpoint = "\"Checkpoint0\"\n\"label\"\n\"\"\nnooverwrite\n";
	auto autosave = [](const std::string &material) {
		return "\"Autosave map\"\n\"label\"\n\"" + material + "\"\nnooverwrite\n";
	};
	// written goes into the file as it stands, quotes included, while shown is the token after
	// lexing. The two differ for escapes: the file holds "gfx/a\"b" and the warning shows gfx/a"b.
	auto unsafe = [&](const std::string &written, const std::string &shown) {
		return Case{"unsafe material", "\"Autosave map\"\n\"label\"\n" + written + "\nnooverwrite\n", "Autosave_map",
		            SAVE_TYPE_AUTOSAVE, {prefix + "has unsafe screenshot material '" + shown + "'"}, false};
	};
	// Limits are tried on both sides: tokens of 1023 characters pass and 1024 fail, files of 8192
	// bytes pass and 8193 fail. An oversized slot or label has a warning of its own, but an
	// oversized material is reported as unsafe. An empty slot is refused even when an empty one is
	// expected. The lone backslash stands without quotes because in a quoted string it would come
	// back as a slash. A failing row with no warnings expects only the closing line.
	const Case cases[] = {
		{"named", named, "Slot", SAVE_TYPE_NAMED, {}, true},
		{"quick", named, "Slot", SAVE_TYPE_QUICK, {}, true},
		{"checkpoint", checkpoint, "Checkpoint0", SAVE_TYPE_CHECKPOINT, {}, true},
		{"autosave", autosave("gfx/guis/loadscreens/generic"), "Autosave_map", SAVE_TYPE_AUTOSAVE, {}, true},
		{"marker in capitals", "\"Checkpoint0\"\n\"l\"\n\"\"\nNOOVERWRITE\n", "Checkpoint0", SAVE_TYPE_CHECKPOINT,
		 {}, true},
		{"no third token", "\"Slot\" \"label\"", "Slot", SAVE_TYPE_NAMED, {}, true},
		{"slot compared without case", "\"sLOT\"\n\"l\"\n\"\"\n", "Slot", SAVE_TYPE_NAMED, {}, true},
		{"slot compared scrubbed", "\"My Slot!\"\n\"l\"\n\"\"\n", "My_Slot_", SAVE_TYPE_NAMED, {}, true},
		{"unexpected fourth token", "\"Slot\"\n\"l\"\n\"\"\nkeep\n", "Slot", SAVE_TYPE_NAMED,
		 {prefix + "has unexpected token 'keep'"}, false},
		{"trailing token", checkpoint + "\"more\"\n", "Checkpoint0", SAVE_TYPE_CHECKPOINT,
		 {prefix + "has trailing token 'more'"}, false},
		{"slot scrubs to another name", "\"Other slot\"\n\"l\"\n\"\"\n", "Slot", SAVE_TYPE_NAMED,
		 {prefix + "names slot 'Other_slot', expected 'Slot'"}, false},
		{"empty slot", "\"\"\n\"l\"\n\"\"\n", "", SAVE_TYPE_NAMED, {prefix + "names slot '', expected ''"}, false},
		{"slot token of 1023", "\"" + long96 + std::string(927, 'B') + "\"\n\"l\"\n\"\"\n", long96, SAVE_TYPE_NAMED,
		 {}, true},
		{"slot token of 1024", "\"" + long96 + std::string(928, 'B') + "\"\n\"l\"\n\"\"\n", long96, SAVE_TYPE_NAMED,
		 {prefix + "has an oversized display token"}, false},
		{"label of 1024", "\"Slot\"\n\"" + std::string(1024, 'L') + "\"\n\"\"\n", "Slot", SAVE_TYPE_NAMED,
		 {prefix + "has an oversized display token"}, false},
		{"material of 1023", autosave(std::string(1023, 'm')), "Autosave_map", SAVE_TYPE_AUTOSAVE, {}, true},
		unsafe("\"" + std::string(1024, 'm') + "\"", std::string(1024, 'm')),
		unsafe("\"gfx/a\\\"b\"", "gfx/a\"b"),
		unsafe("\"gfx:a\"", "gfx:a"),
		unsafe("\"gfx<a\"", "gfx<a"),
		unsafe("\"gfx>a\"", "gfx>a"),
		unsafe("\"gfx|a\"", "gfx|a"),
		unsafe("\\", "\\"),
		unsafe("\"gfx/../a\"", "gfx/../a"),
		unsafe("\"/gfx/a\"", "/gfx/a"),
		unsafe("\"gfx/a b\"", "gfx/a b"),
		unsafe("\"gfx/\ta\"", "gfx/\ta"),
		unsafe("\"gfx/\x01" "a\"", "gfx/\x01" "a"),
		unsafe("\"gfx/\xc3\xa9\"", "gfx/\xc3\xa9"),
		{"marker on a named save", "\"Slot\"\n\"l\"\n\"\"\nnooverwrite\n", "Slot", SAVE_TYPE_NAMED,
		 {prefix + "no-overwrite marker is present but expected absent"}, false},
		{"no marker on a checkpoint", "\"Checkpoint0\"\n\"l\"\n\"\"\n", "Checkpoint0", SAVE_TYPE_CHECKPOINT,
		 {prefix + "no-overwrite marker is absent but expected present"}, false},
		{"no marker on an autosave", "\"Autosave map\"\n\"l\"\n\"gfx/a\"\n", "Autosave_map", SAVE_TYPE_AUTOSAVE,
		 {prefix + "no-overwrite marker is absent but expected present"}, false},
		{"autosave without material", autosave(""), "Autosave_map", SAVE_TYPE_AUTOSAVE,
		 {"Staged autosave description '" + name + "' is missing its loadscreen material"}, false},
		{"named save with material", "\"Slot\"\n\"l\"\n\"gfx/shot\"\n", "Slot", SAVE_TYPE_NAMED,
		 {prefix + "unexpectedly names screenshot material 'gfx/shot'"}, false},
		{"checkpoint with material", "\"Checkpoint0\"\n\"l\"\n\"gfx/shot\"\nnooverwrite\n", "Checkpoint0",
		 SAVE_TYPE_CHECKPOINT, {prefix + "unexpectedly names screenshot material 'gfx/shot'"}, false},
		{"only a slot", "\"Slot\"\n", "Slot", SAVE_TYPE_NAMED, {}, false},
		{"only white space", " \n\t\n", "Slot", SAVE_TYPE_NAMED, {}, false},
		{"unterminated marker", "\"Slot\"\n\"l\"\n\"\"\n\"nooverwrite\n", "Slot", SAVE_TYPE_NAMED, {}, false},
		{"empty file", "", "Slot", SAVE_TYPE_NAMED, {prefix + "has invalid size 0 (max 8192)"}, false},
		{"8192 bytes", named + std::string(8192 - named.size(), ' '), "Slot", SAVE_TYPE_NAMED, {}, true},
		{"8193 bytes", named + std::string(8193 - named.size(), ' '), "Slot", SAVE_TYPE_NAMED,
		 {prefix + "has invalid size 8193 (max 8192)"}, false},
	};
	for (const Case &c : cases) {
		Stage(DESC, c.text);
		Common().Clear();
		EXPECT_EQ(Session_ValidateStagedSaveDescription(DESC, c.slot.c_str(), c.type), c.pass) << c.what;
		// A refusal ends with the general failure line after any specific reason, and the whole
		// list is compared, so an extra or reordered warning fails as well.
		std::vector<std::string> expected = c.warnings;
		if (!c.pass) {
			expected.push_back(failed);
		}
		EXPECT_EQ(Common().warnings, expected) << c.what;
		// Checking reads only.
		EXPECT_EQ(Staged(DESC), c.text) << c.what;
	}
}

TEST_F(SaveGameDescriptionTest, DescriptionThatCannotBeOpened) {
	// A missing file, a name that climbs out of the save folder and an absolute path must look the
	// same to the caller: the file could not be reopened.
	for (const char *name : {"savegames/Missing.txt.tmp", "savegames/../../Slot.txt.tmp", "/etc/hostname"}) {
		Common().Clear();
		EXPECT_FALSE(Session_ValidateStagedSaveDescription(name, "Slot", SAVE_TYPE_NAMED));
		const std::string quoted = "'" + std::string(name) + "'";
		EXPECT_EQ(Common().warnings,
		          (std::vector<std::string>{"Failed to reopen staged save description " + quoted + " for validation",
		                                    "Staged save description " + quoted + " failed validation"}));
	}
}

// Ties the writer to the validator: descriptions built by the writing function must pass for their
// own kind. The label holds quotes, and the slots hold characters that scrubbing changes, so
// escaping and name matching are both involved.
TEST_F(SaveGameDescriptionTest, WrittenDescriptionsPassForTheirKind) {
	const struct {
		saveType_t type;
		std::string slot;
		std::string material;
		bool noOverwrite;
	} cases[] = {
		{SAVE_TYPE_NAMED, "My \"best\" run\\1", "", false},
		{SAVE_TYPE_QUICK, "Quicksave2", "", false},
		{SAVE_TYPE_AUTOSAVE, "Autosave game/map1 filter", "gfx/guis/loadscreens/generic", true},
		{SAVE_TYPE_CHECKPOINT, "Checkpoint1", "", true},
	};
	for (const auto &c : cases) {
		Stage(DESC, Describe(c.slot, "^:label\t^0Map \"x\"", c.material, c.noOverwrite));
		Common().Clear();
		EXPECT_TRUE(Session_ValidateStagedSaveDescription(DESC, Scrubbed(c.slot).c_str(), c.type))
		    << c.slot << "\n" << Common().WarningLines();
	}
}

// An 18-byte TGA header with the other fields left at zero. Byte 2 is the image type, 12 to 15
// hold width and height with the low byte first, and 16 is the bit depth. A width of 8193 is
// 0x2001, stored as 0x01 then 0x20; 65535 is the largest value that fits.
std::string TgaHeader(int type, int width, int height, int bits) {
	std::string header(18, '\0');
	header[2] = static_cast<char>(type);
	header[12] = static_cast<char>(width & 0xff);
	header[13] = static_cast<char>(width >> 8);
	header[14] = static_cast<char>(height & 0xff);
	header[15] = static_cast<char>(height >> 8);
	header[16] = static_cast<char>(bits);
	return header;
}

// Only the file size and the header are judged. A bare header claiming 8192 by 8192 pixels passes,
// and so does one followed by the word "pixels". The size comes first: 17 bytes are refused for
// their length even though the image type is among them.
TEST_F(SaveGameDescriptionTest, PreviewHeaders) {
	const std::string prefix = "Staged save preview '" + std::string(DESCRIPTION_PREVIEW) + "' ";
	const struct {
		const char *what;
		std::string bytes;
		long long sparseSize; // grown to this length without writing, when not 0
		std::string warning;  // empty: accepted
	} cases[] = {
		{"checkpoint preview", TgaHeader(2, 320, 240, 32) + std::string(320 * 240 * 4, '\x7f'), 0, ""},
		{"run-length encoded", TgaHeader(10, 320, 240, 24) + "pixels", 0, ""},
		{"header only, largest", TgaHeader(2, 8192, 8192, 32), 0, ""},
		{"one pixel", TgaHeader(2, 1, 1, 24), 0, ""},
		{"colour-mapped", TgaHeader(1, 320, 240, 32), 0, prefix + "has unsupported TGA image type 1"},
		{"grey", TgaHeader(3, 320, 240, 32), 0, prefix + "has unsupported TGA image type 3"},
		{"grey encoded", TgaHeader(11, 320, 240, 32), 0, prefix + "has unsupported TGA image type 11"},
		{"no width", TgaHeader(2, 0, 240, 32), 0, prefix + "has invalid dimensions 0x240"},
		{"no height", TgaHeader(2, 320, 0, 32), 0, prefix + "has invalid dimensions 320x0"},
		{"too wide", TgaHeader(2, 8193, 240, 32), 0, prefix + "has invalid dimensions 8193x240"},
		{"too high", TgaHeader(2, 320, 65535, 32), 0, prefix + "has invalid dimensions 320x65535"},
		{"16 bits", TgaHeader(2, 320, 240, 16), 0, prefix + "has unsupported TGA bit depth 16"},
		{"8 bits", TgaHeader(2, 320, 240, 8), 0, prefix + "has unsupported TGA bit depth 8"},
		{"17 bytes", TgaHeader(2, 320, 240, 32).substr(0, 17), 0, prefix + "has invalid size 17 (max 67108864)"},
		{"empty", "", 0, prefix + "has invalid size 0 (max 67108864)"},
		{"64 MiB", TgaHeader(2, 320, 240, 32), 67108864, ""},
		{"over 64 MiB", TgaHeader(2, 320, 240, 32), 67108865, prefix + "has invalid size 67108865 (max 67108864)"},
	};
	for (const auto &c : cases) {
		Stage(DESCRIPTION_PREVIEW, c.bytes);
		if (c.sparseSize != 0) {
			// Growing the file this way fills it with zeros without writing 64 MiB of data. The
			// limit of 67108864 is 64 * 1024 * 1024 and is itself allowed.
			std::filesystem::resize_file(Path(DESCRIPTION_PREVIEW), static_cast<std::uintmax_t>(c.sparseSize));
		}
		Common().Clear();
		EXPECT_EQ(Session_ValidateStagedSavePreview(DESCRIPTION_PREVIEW), c.warning.empty()) << c.what;
		EXPECT_EQ(Common().warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
		    << c.what;
	}
	std::filesystem::remove(Path(DESCRIPTION_PREVIEW));
	Common().Clear();
	EXPECT_FALSE(Session_ValidateStagedSavePreview(DESCRIPTION_PREVIEW));
	// A missing preview is reported through the size check with a length of -1, and not as a
	// failed open as for a description.
	EXPECT_EQ(Common().warnings, std::vector<std::string>{prefix + "has invalid size -1 (max 67108864)"});
}

TEST_F(SaveGameDescriptionTest, DeletionMarkerIsExactlyEightBytes) {
	kaFile *file = fileSystem->OpenFileWrite(DESCRIPTION_PREVIEW);
	ASSERT_NE(file, nullptr);
	EXPECT_TRUE(Session_WriteSavePreviewDeletionMarker(file, DESCRIPTION_PREVIEW));
	// The file must be closed before it is read back, since written bytes may still be in a buffer
	// until then.
	fileSystem->CloseFile(file);
	// The length is given because the text contains zero bytes; without it the string would stop
	// after the fifth byte. The marker is four letters followed by a four-byte version of 1, low
	// byte first.
	const std::string marker("VLQD\x01\0\0\0", 8);
	EXPECT_EQ(Staged(DESCRIPTION_PREVIEW), marker);
	EXPECT_TRUE(Session_IsSavePreviewDeletionMarker(DESCRIPTION_PREVIEW));

	// The match is exact in both length and content: one extra byte, another version, one changed
	// letter or the letters alone all mean it is not a marker.
	const struct {
		const char *what;
		std::string bytes;
	} notMarkers[] = {
		{"followed by a byte", marker + "x"},
		{"version 2", std::string("VLQD\x02\0\0\0", 8)},
		{"another marker", std::string("VLQI\x01\0\0\0", 8)},
		{"marker alone", "VLQD"},
		{"a preview", TgaHeader(2, 320, 240, 32)},
	};
	for (const auto &c : notMarkers) {
		Stage(DESCRIPTION_PREVIEW, c.bytes);
		EXPECT_FALSE(Session_IsSavePreviewDeletionMarker(DESCRIPTION_PREVIEW)) << c.what;
	}
	EXPECT_FALSE(Session_IsSavePreviewDeletionMarker("savegames/Missing.tga"));
	// Asking is not an error: neither a mismatch nor a missing file may print a warning.
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
}

// The marker goes out as two writes of 4 bytes, each with its own label. With room for 6 the
// letters fit and the version gets 2 of its 4 bytes, so the failure is placed at offset 4. With no
// room the first write already fails and the version is not tried.
TEST_F(SaveGameDescriptionTest, DeletionMarkerWriteFailuresNameTheirField) {
	const struct {
		int accept;
		std::string warning;
	} cases[] = {
		{0, "Savegame 'savegames/Slot.tga.tmp' failed while writing preview deletion marker at offset 0 (wrote 0 of 4)"},
		{6, "Savegame 'savegames/Slot.tga.tmp' failed while writing preview deletion version at offset 4 (wrote 2 of 4)"},
	};
	for (const auto &c : cases) {
		ShortWriteFile file(c.accept);
		Common().Clear();
		EXPECT_FALSE(Session_WriteSavePreviewDeletionMarker(&file, DESCRIPTION_PREVIEW));
		EXPECT_EQ(Common().warnings, std::vector<std::string>{c.warning});
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
