/*
 * Edits declarations in memory, writes them back into their source files and checks both the bytes
 * on disk and the records' positions. The recurring steps are SetText, which changes the record
 * alone, then ReplaceSourceFileText, which puts the text in place of the record's span, then
 * Reload, which scans the file again. Snapshot, Bodies and Same compare what the records say after
 * a write with what the rescan finds, so a position that was not moved along shows up as a
 * difference. Other tests cover refused and failed writes, new and renamed records, effect aliases
 * and validation.
 */
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclPlain.h"
#include "engine/common/CommonStartup.h"
#include "support/DeclFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Answers the text as the record holds it now: a body after a scan, or whatever SetText or
// CreateNewDecl left there. The extra character makes room for a terminating zero and is cut off
// again.
std::string Text(const kaDeclLocal *decl) {
	std::string text(static_cast<size_t>(decl->GetTextLength()) + 1, '\0');
	decl->GetText(text.data());
	text.resize(static_cast<size_t>(decl->GetTextLength()));
	return text;
}

// Looks for the text anywhere inside a warning, so callers can pass just the telling part of a
// message. An empty list answers false.
bool AnyWarningIs(const std::vector<std::string> &warnings, const std::string &text) {
	for (const std::string &w : warnings) {
		if (w.find(text) != std::string::npos) {
			return true;
		}
	}
	return false;
}

// Everything a rescan decides about a record.
struct Seen {
	std::string name, file, text;
	// The offset and length of the record's span in its file, and the line the scan noted for it.
	int offset, length, line;
	declParseState_t state;
	// Compares all the fields, so a record that moved by a single byte already counts as
	// different.
	bool operator==(const Seen &) const = default;
};

// The outer index is the type number and the inner one the record's index. Types the manager does
// not have keep an empty list, so a caller can index by type directly.
std::vector<std::vector<Seen>> Snapshot() {
	std::vector<std::vector<Seen>> all(MAX_DECL_TYPES);
	for (int t = 0; t < declManagerLocal.GetNumDeclTypes() && t < MAX_DECL_TYPES; t++) {
		if (declManagerLocal.IsBadType(static_cast<declType_t>(t))) {
			continue;
		}
		for (int i = 0; i < declManagerLocal.GetNumDecls(static_cast<declType_t>(t)); i++) {
			const kaDeclLocal *d = declManagerLocal.RecordByIndex(static_cast<declType_t>(t), i);
			// The state is folded to defaulted or unparsed. A record that has been parsed since
			// the last scan would otherwise differ from the same record freshly scanned.
			all[t].push_back({d->name.c_str(), d->GetFileName(), Text(d), d->sourceOffset, d->sourceLength,
			                  d->sourceLine, d->GetState() == DECL_STATE_DEFAULTED ? DECL_STATE_DEFAULTED
			                                                                        : DECL_STATE_UNPARSED});
		}
	}
	return all;
}

// Created declarations hold whole texts; a scan stores bodies.
std::vector<std::vector<Seen>> Bodies(std::vector<std::vector<Seen>> all) {
	// Drops what stands before the first brace, so "table fresh { x }" becomes "{ x }" and a text
	// that is already a body stays as it is. A text without a brace becomes empty. The argument is
	// a copy, so the caller's snapshot keeps its full texts.
	for (auto &type : all) {
		for (Seen &s : type) {
			s.text.erase(0, s.text.find('{'));
		}
	}
	return all;
}

::testing::AssertionResult Same(const std::vector<std::vector<Seen>> &a, const std::vector<std::vector<Seen>> &b) {
	for (size_t t = 0; t < a.size() && t < b.size(); t++) {
		// Runs to the end of the longer list, so that a missing or extra record is reported and
		// not skipped.
		for (size_t i = 0; i < a[t].size() || i < b[t].size(); i++) {
			if (i >= a[t].size() || i >= b[t].size()) {
				return ::testing::AssertionFailure() << "type " << t << ": " << a[t].size() << " vs " << b[t].size();
			}
			const Seen &x = a[t][i], &y = b[t][i];
			if (!(x == y)) {
				return ::testing::AssertionFailure()
				       << "type " << t << " index " << i << ": " << x.name << " " << x.offset << "+" << x.length << " line "
				       << x.line << " state " << x.state << " [" << x.text << "] vs " << y.name << " " << y.offset << "+"
				       << y.length << " line " << y.line << " state " << y.state << " [" << y.text << "]";
			}
		}
	}
	return ::testing::AssertionSuccess();
}

class DeclEditTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		// The tree is read from and written to the same folder, so a rescan reads what was written.
		kaFileSystemLocal::fs_basepath.SetString(save.c_str());
	}
	std::string Disk(const std::string &relative) { return ReadFileBytes(PathOf(relative)); }
};

// Declarations in different shapes, with comments around them: one-line bodies without a type
// word, and one with a type word and its body on separate lines. textures/b lies in the middle, so
// a change to it has a neighbour on either side.
const char *const threeWalls = "// walls of the yard\n"
                               "textures/a { diffusemap a }\n"
                               "/* b: the gate */\n"
                               "material textures/b\n"
                               "{\n"
                               "\tdiffusemap b\n"
                               "}\n"
                               "textures/c { diffusemap c }\n"
                               "// end\n";

TEST_F(DeclEditTest, GrowthMovesLaterDeclarationsOnly) {
	Put("materials/a.mtr", threeWalls);
	declManagerLocal.Init();
	kaDeclLocal *a = Record(DECL_MATERIAL, "textures/a");
	kaDeclLocal *b = Record(DECL_MATERIAL, "textures/b");
	kaDeclLocal *c = Record(DECL_MATERIAL, "textures/c");
	const int aOffset = a->sourceOffset, bLength = b->sourceLength, cOffset = c->sourceOffset;

	// The new text adds a line break, a tab and "nodraw 1", ten characters in all. The length of b
	// and the offset of c must grow by 10, and a, which lies before b, must stay put.
	b->SetText("{\n\tdiffusemap b\n\tnodraw 1\n}");
	ASSERT_TRUE(b->ReplaceSourceFileText()) << Common().Output();
	EXPECT_NE(Common().Output().find("Writing 'textures/b' to 'materials/a.mtr'...\n"), std::string::npos);
	EXPECT_EQ(a->sourceOffset, aOffset);
	EXPECT_EQ(b->sourceLength, bLength + 10);
	EXPECT_EQ(c->sourceOffset, cOffset + 10);
	const std::string grown = "// walls of the yard\n"
	                          "textures/a { diffusemap a }\n"
	                          "/* b: the gate */\n"
	                          "material textures/b\n"
	                          "{\n"
	                          "\tdiffusemap b\n"
	                          "\tnodraw 1\n"
	                          "}\n"
	                          "textures/c { diffusemap c }\n"
	                          "// end\n";
	EXPECT_EQ(Disk("materials/a.mtr"), grown);
	// The file's recorded size has to follow the write, or the next write would take the engine's
	// own change for an outside one.
	EXPECT_EQ(b->sourceFile->fileSize, static_cast<int>(grown.size()));

	// Again, unchanged: the same bytes; and the positions are what a scan of the file finds.
	ASSERT_TRUE(b->ReplaceSourceFileText());
	EXPECT_EQ(Disk("materials/a.mtr"), grown);
	// Taken before the reload, so it holds the positions worked out by the write; the forced
	// rescan then finds them independently.
	const auto written = Snapshot();
	declManagerLocal.Reload(true);
	EXPECT_TRUE(Same(Bodies(Snapshot()), Bodies(written)));
	// The name textures/c stands on the ninth line of the grown file. The record holds 8, the line
	// on which b's closing brace ends the declaration before it.
	EXPECT_EQ(c->sourceLine, 8);
	EXPECT_TRUE(Common().warnings.empty()) << Common().Output();
}

// In a folder with a default type, a type word straight before a body is the record's name.
TEST_F(DeclEditTest, ARecordNamedAfterATypeWordKeepsItsNameWhenSaved) {
	// "table" is both a type word and, here, the name of a material, because the folder's default
	// type applies and a body follows directly.
	Put("materials/a.mtr", "textures/a { diffusemap a }\ntable { diffusemap t }\n");
	declManagerLocal.Init();
	kaDeclLocal *table = Record(DECL_MATERIAL, "table");
	ASSERT_NE(table, nullptr);
	table->SetText("{ diffusemap t nodraw 1 }");
	ASSERT_TRUE(table->ReplaceSourceFileText()) << Common().Output();
	// Were the word taken for a type when saving, the name would be written a second time behind
	// it. The rescan below must still find a material called "table".
	EXPECT_EQ(Disk("materials/a.mtr"), "textures/a { diffusemap a }\ntable { diffusemap t nodraw 1 }\n");
	declManagerLocal.Reload(true);
	EXPECT_EQ(Text(Record(DECL_MATERIAL, "table")), "{ diffusemap t nodraw 1 }");
}

TEST_F(DeclEditTest, ResavingAnUnchangedPlaybackOrLipSyncGivesTheSameBytes) {
	// Their rebuilt texts carry blank lines around the declaration, which must not pile up.
	const struct {
		declType_t type;
		const char *file;
		const char *name;
		const char *text;
	} cases[] = {
	    {DECL_PLAYBACK, "playbacks/p.playback", "p",
	     "// p\n\nplayback p\n{\n\tsequence\n\t{\n\t\torigin\t\t1.0,2.0,3.0\n\t\tframeRate\t30.0\n\t}\n}\n"},
	    {DECL_LIPSYNC, "lipsync/l.lipsync", "l",
	     "// l\r\n\r\nlipSync l\r\n{\r\n\ttext\t\t\"hello there\"\r\n}\r\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.file);
		Put(c.file, c.text);
		declManagerLocal.Init();
		// Looks the declaration up on each call, because the records do not last across the
		// Shutdown and Init between two saves. RebuildTextSource makes the text anew from the
		// parsed values, so equal bytes also depend on number formats and line endings.
		const auto resave = [&] {
			kaDecl *decl = const_cast<kaDecl *>(declManagerLocal.FindType(c.type, c.name));
			ASSERT_TRUE(decl->RebuildTextSource());
			ASSERT_TRUE(decl->base->ReplaceSourceFileText()) << Common().Output();
		};
		resave();
		// Written as the engine writes it already, so the first save changes nothing either.
		const std::string first = Disk(c.file);
		// The two cases differ in their line endings, and each file must keep its own.
		EXPECT_EQ(first, c.text);
		resave();
		EXPECT_EQ(Disk(c.file), first);
		// The next session scans the written file and saves it again.
		declManagerLocal.Shutdown();
		declManagerLocal.Init();
		resave();
		EXPECT_EQ(Disk(c.file), first);
		// The next case calls Init again, so the manager is shut down at the end of each round.
		declManagerLocal.Shutdown();
		Common().Clear();
	}
}

TEST_F(DeclEditTest, AnOutsideEditIsRefusedUntilTheFileIsScannedAgain) {
	namespace fs = std::filesystem;
	// Three ways for another program to touch the file, each seen by a different sign: its size,
	// its bytes or its time stamp.
	const struct {
		const char *what;
		void (*edit)(const std::string &path);
	} edits[] = {
	    {"longer", [](const std::string &p) { WriteFile(p, ReadFileBytes(p) + "x { }\n"); }},
	    {"same size and stamp, other bytes",
	     [](const std::string &p) {
		     // Changes one letter, which keeps the size, and then puts the old time stamp back.
		     // Only a comparison of the contents can still tell the files apart.
		     const auto stamp = fs::last_write_time(p);
		     std::string text = ReadFileBytes(p);
		     text[text.find("diffusemap a")] = 'D';
		     WriteFile(p, text);
		     fs::last_write_time(p, stamp);
	     }},
	    {"stamp only", [](const std::string &p) { fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5)); }},
	};
	for (const auto &e : edits) {
		Put("materials/a.mtr", threeWalls);
		declManagerLocal.Init();
		kaDeclLocal *b = Record(DECL_MATERIAL, "textures/b");
		// The edit in memory comes before the one on disk, so the record holds unsaved text when
		// the conflict arises.
		b->SetText("{ changed }");
		e.edit(PathOf("materials/a.mtr"));
		const std::string edited = Disk("materials/a.mtr");
		Common().Clear();
		// SourceFileChanged need not notice the edit that keeps both size and stamp.
		// ReplaceSourceFileText has to refuse that one too.
		EXPECT_TRUE(b->SourceFileChanged() || std::string(e.what) == "same size and stamp, other bytes") << e.what;
		EXPECT_FALSE(b->ReplaceSourceFileText()) << e.what;
		EXPECT_TRUE(AnyWarningIs(Common().warnings, "The file materials/a.mtr has been modified outside of the engine."))
		    << e.what << Common().Output();
		// A refused write must leave the other program's bytes as they are.
		EXPECT_EQ(Disk("materials/a.mtr"), edited) << e.what;

		// The forced reload takes in the file's new contents and positions, after which writing is
		// allowed again. The text is set once more because a rescan can replace it with the one on
		// disk.
		declManagerLocal.ReloadFile("materials/a.mtr", true);
		b->SetText("{ changed }");
		EXPECT_TRUE(b->ReplaceSourceFileText()) << e.what;
		EXPECT_NE(Disk("materials/a.mtr").find("material textures/b\n{ changed }\n"), std::string::npos) << e.what;
		declManagerLocal.Shutdown();
	}
}

// A write goes to a file with ".writing" added to its name first, and both cases make that step
// fail. A folder in its place cannot be opened as a file, while a link to /dev/full opens but
// takes no data.
TEST_F(DeclEditTest, AFailedWriteLeavesTheFileAndEveryPositionAlone) {
	const struct {
		const char *what;
		void (*block)(const std::string &staged);
	} blocks[] = {
	    {"cannot create", [](const std::string &p) { std::filesystem::create_directories(p + "/x"); }},
	    {"disk full", [](const std::string &p) { std::filesystem::create_symlink("/dev/full", p); }},
	};
	for (const auto &blocked : blocks) {
		Put("materials/a.mtr", threeWalls);
		declManagerLocal.Init();
		kaDeclLocal *b = Record(DECL_MATERIAL, "textures/b");
		const auto before = Snapshot();
		// A copy by value, since the record points at the live file entry that a write updates.
		const kaDeclFile saved = *b->sourceFile;
		b->SetText("{ a text long enough to need writing out past any buffer of the C library }");
		blocked.block(PathOf("materials/a.mtr.writing"));

		Common().Clear();
		EXPECT_FALSE(b->ReplaceSourceFileText()) << blocked.what;
		EXPECT_TRUE(AnyWarningIs(Common().warnings, "Couldn't open materials/a.mtr for writing.")) << blocked.what;
		EXPECT_EQ(Disk("materials/a.mtr"), threeWalls) << blocked.what;
		// If these were updated before the write succeeded, the untouched file would look changed
		// from outside, and the retry below would be refused.
		EXPECT_EQ(b->sourceFile->fileSize, saved.fileSize);
		EXPECT_EQ(b->sourceFile->checksum, saved.checksum);
		EXPECT_EQ(b->sourceFile->timestamp, saved.timestamp);
		EXPECT_EQ(b->sourceFile->numLines, saved.numLines);
		auto after = Snapshot();
		// SetText has changed b's text in memory, and a failed write does not take that back. The
		// old text is put into the copy, so that everything else is compared strictly.
		after[DECL_MATERIAL][static_cast<size_t>(b->index)].text = before[DECL_MATERIAL][static_cast<size_t>(b->index)].text;
		EXPECT_TRUE(Same(after, before)) << blocked.what;

		// Nothing was recorded as written: once the way is clear the same write goes through.
		std::filesystem::remove_all(PathOf("materials/a.mtr.writing"));
		EXPECT_TRUE(b->ReplaceSourceFileText()) << blocked.what;
		// After a successful write the staged file must be gone as well.
		EXPECT_FALSE(std::filesystem::exists(PathOf("materials/a.mtr.writing")));
		declManagerLocal.Shutdown();
	}
}

TEST_F(DeclEditTest, WhatCannotBeWrittenIsRefused) {
	Put("materials/a.mtr", threeWalls);
	declManagerLocal.Init();
	// Looking up an unknown name makes an implicit record, which has no source file to write to.
	declManagerLocal.FindMaterial("textures/nosuch");
	kaDeclLocal *made = Record(DECL_MATERIAL, "textures/nosuch");
	Common().Clear();
	EXPECT_FALSE(made->ReplaceSourceFileText());
	EXPECT_TRUE(AnyWarningIs(Common().warnings, "Can't save implicit declaration textures/nosuch."));

	// A file no scan read may not be overwritten with one declaration's text.
	Put("materials/unread.txt", "keep me { }\n");
	// The file was put there after Init, so the manager has no size or checksum for it and cannot
	// tell what a write would destroy.
	declManagerLocal.CreateNewDecl(DECL_MATERIAL, "textures/fresh", "materials/unread.txt");
	Common().Clear();
	EXPECT_FALSE(Record(DECL_MATERIAL, "textures/fresh")->ReplaceSourceFileText());
	EXPECT_TRUE(AnyWarningIs(Common().warnings, "The file materials/unread.txt has been modified outside of the engine."));
	EXPECT_EQ(Disk("materials/unread.txt"), "keep me { }\n");

	// Paths that leave the game folder are never written, nor is any staged copy of them.
	const std::string outside = root + "/outside.mtr";
	for (const std::string &path : {std::string("../outside.mtr"), std::string("../../outside.mtr"), outside}) {
		// The path's length tells the records apart, as in textures/esc14 and textures/esc17 for
		// the first two. A repeated name would answer the existing record with its old file.
		const std::string name = "textures/esc" + std::to_string(path.size());
		declManagerLocal.CreateNewDecl(DECL_MATERIAL, name.c_str(), path.c_str());
		Common().Clear();
		EXPECT_FALSE(Record(DECL_MATERIAL, name.c_str())->ReplaceSourceFileText()) << path;
		EXPECT_TRUE(AnyWarningIs(Common().warnings, "Couldn't open " + path + " for writing.")) << path << Common().Output();
	}
	// Looks in both folders the paths could lead to, for the target itself and for its staged
	// copy.
	for (const std::string &p : {root + "/outside.mtr", root + "/outside.mtr.writing", save + "/outside.mtr",
	                             save + "/outside.mtr.writing"}) {
		EXPECT_FALSE(std::filesystem::exists(p)) << p;
	}
}

TEST_F(DeclEditTest, CreatedDeclarationsAreWrittenAndFoundAgain) {
	// The file has no line break at its end, so appending must add one before the new declaration;
	// the expected bytes below show it.
	Put("materials/a.mtr", "textures/a { diffusemap a }");
	declManagerLocal.Init();
	kaDeclLocal *a = Record(DECL_MATERIAL, "textures/a");
	const std::string aText = Text(a);

	// An existing name changes nothing.
	EXPECT_EQ(declManagerLocal.CreateNewDecl(DECL_MATERIAL, "Textures\\A", "materials/other.mtr"), a->self);
	EXPECT_EQ(Text(a), aText);
	EXPECT_EQ(a->sourceOffset, 0);
	EXPECT_EQ(declManagerLocal.GetNumLoadedFiles(), 1);

	// The path is folded in the same way, so the new record joins the file entry that textures/a
	// already uses and does not open a second one.
	kaDecl *appended = declManagerLocal.CreateNewDecl(DECL_MATERIAL, "textures/Added", "materials\\A.mtr");
	kaDeclLocal *added = Record(DECL_MATERIAL, "textures/added");
	ASSERT_NE(added, nullptr);
	EXPECT_EQ(appended, added->self);
	EXPECT_EQ(added->sourceFile, a->sourceFile);
	EXPECT_EQ(added->index, 1);
	const std::string addedText = std::string("material textures/added ") + added->self->DefaultDefinition();
	EXPECT_EQ(Text(added), addedText);

	// A table in a folder whose default type is material. The type word written before the name is
	// what lets the rescan read it back as a table.
	declManagerLocal.CreateNewDecl(DECL_TABLE, "fresh", "materials/new.mtr");
	kaDeclLocal *fresh = Record(DECL_TABLE, "fresh");
	ASSERT_TRUE(added->ReplaceSourceFileText());
	ASSERT_TRUE(fresh->ReplaceSourceFileText());
	EXPECT_EQ(Disk("materials/a.mtr"), "textures/a { diffusemap a }\n" + addedText);
	EXPECT_EQ(Disk("materials/new.mtr"), std::string("table fresh ") + fresh->self->DefaultDefinition());

	const auto written = Snapshot();
	declManagerLocal.Reload(true);
	EXPECT_TRUE(Same(Bodies(Snapshot()), Bodies(written)));
	EXPECT_NE(added->GetState(), DECL_STATE_DEFAULTED);

	// Number 5 has no registered type. The fatal error arrives here as an exception, and
	// ADD_FAILURE is reached only if none is thrown.
	try {
		declManagerLocal.CreateNewDecl(static_cast<declType_t>(5), "x", "materials/a.mtr");
		ADD_FAILURE();
	} catch (const kaFatalErrorForTest &e) {
		EXPECT_EQ(e.message, "kaDeclManager::CreateNewDecl: bad type: 5");
	}
}

// Neither record has a place in the file until it is written. The second write must add to what
// the first one made, and not start the file over.
TEST_F(DeclEditTest, TwoDeclarationsCreatedInOneNewFileKeepApart) {
	declManagerLocal.Init();
	declManagerLocal.CreateNewDecl(DECL_TABLE, "one", "materials/pair.mtr");
	declManagerLocal.CreateNewDecl(DECL_TABLE, "two", "materials/pair.mtr");
	kaDeclLocal *one = Record(DECL_TABLE, "one");
	kaDeclLocal *two = Record(DECL_TABLE, "two");
	ASSERT_TRUE(one->ReplaceSourceFileText());
	ASSERT_TRUE(two->ReplaceSourceFileText());
	// Rewrites one when both are in the file. The position of two has to follow, or the comparison
	// with the rescan below fails.
	one->SetText("table one { { 1, 2, 3 } }");
	ASSERT_TRUE(one->ReplaceSourceFileText());
	const std::string disk = Disk("materials/pair.mtr");
	EXPECT_NE(disk.find("table one { { 1, 2, 3 } }"), std::string::npos) << disk;
	EXPECT_NE(disk.find(std::string("table two ") + two->self->DefaultDefinition()), std::string::npos) << disk;
	const auto written = Snapshot();
	declManagerLocal.Reload(true);
	EXPECT_TRUE(Same(Bodies(Snapshot()), Bodies(written)));
}

TEST_F(DeclEditTest, NewNamesTakeTheFirstFreeNumber) {
	declManagerLocal.Init();
	EXPECT_STREQ(declManagerLocal.GetNewName(DECL_MATERIAL, "light"), "light1");
	// A record made by a mere lookup counts as taken, so the next free number is 2. Tables have
	// their own names, and light1 is still free there.
	declManagerLocal.FindMaterial("light1");
	EXPECT_STREQ(declManagerLocal.GetNewName(DECL_MATERIAL, "light"), "light2");
	EXPECT_STREQ(declManagerLocal.GetNewName(DECL_TABLE, "light"), "light1");
	// Takes t1 to t1023, after which the search gives up and answers "*unknown*".
	for (int i = 1; i <= 1023; i++) {
		declManagerLocal.FindDeclWithoutParsing(DECL_TABLE, ("t" + std::to_string(i)).c_str(), true);
	}
	EXPECT_STREQ(declManagerLocal.GetNewName(DECL_TABLE, "t"), "*unknown*");
	// Editors ask with type numbers of their own; only creating stops the engine for them.
	for (const int bad : {-1, 5, 40}) {
		// One number below the range, one gap between the types and one past the end. All three
		// calls answer with a plain failure and do not stop the engine.
		EXPECT_STREQ(declManagerLocal.GetNewName(static_cast<declType_t>(bad), "light"), "*unknown*");
		EXPECT_FALSE(declManagerLocal.RenameDecl(static_cast<declType_t>(bad), "a", "b"));
		kaStr errors;
		EXPECT_FALSE(declManagerLocal.Validate(static_cast<declType_t>(bad), 0, errors));
	}
}

TEST_F(DeclEditTest, RenamedRecordsAreFoundByTheirNewNameAndWrittenWithIt) {
	std::string text;
	// Each declaration has a numbered comment before it, so the check on the written file can show
	// that n7's neighbours stayed as they were.
	for (int i = 0; i < 300; i++) {
		text += "// number " + std::to_string(i) + "\ntextures/n" + std::to_string(i) + " { diffusemap x }\n";
	}
	Put("materials/many.mtr", text);
	declManagerLocal.Init();
	kaDeclLocal *n7 = Record(DECL_MATERIAL, "textures/n7");
	const int index = n7->index;

	// A rename needs an existing source name and a free target name; otherwise it answers false.
	EXPECT_FALSE(declManagerLocal.RenameDecl(DECL_MATERIAL, "textures/nothere", "textures/x"));
	EXPECT_FALSE(declManagerLocal.RenameDecl(DECL_MATERIAL, "textures/n7", "textures/n8"));
	// Both names are folded to lower case and forward slashes before use.
	ASSERT_TRUE(declManagerLocal.RenameDecl(DECL_MATERIAL, "Textures/N7", "Textures\\Seven"));
	EXPECT_EQ(Record(DECL_MATERIAL, "textures/seven"), n7);
	EXPECT_EQ(Record(DECL_MATERIAL, "textures/n7"), nullptr);
	EXPECT_EQ(n7->index, index);
	// Taking one name out of the lookup must not cut off any of the others, and each keeps being
	// found by its own name.
	for (int i = 0; i < 300; i++) {
		if (i != 7) {
			EXPECT_NE(Record(DECL_MATERIAL, ("textures/n" + std::to_string(i)).c_str()), nullptr) << i;
		}
	}

	// Written back, the span takes the new name and keeps its comment.
	n7->SetText("{ diffusemap y }");
	ASSERT_TRUE(n7->ReplaceSourceFileText());
	EXPECT_NE(Disk("materials/many.mtr").find("// number 7\ntextures/seven { diffusemap y }\n// number 8"), std::string::npos);
	declManagerLocal.Reload(true);
	// The rescan meets the new name in the file and fills the same record again, so pointers held
	// by others stay valid.
	EXPECT_EQ(Record(DECL_MATERIAL, "textures/seven"), n7);
	EXPECT_NE(n7->GetState(), DECL_STATE_DEFAULTED);
	EXPECT_EQ(Record(DECL_MATERIAL, "textures/n7"), nullptr);

	// A name that is no plain word is written quoted, so a scan reads it back as one name.
	const char *odd = "textures/x } material evil { // not a comment";
	ASSERT_TRUE(declManagerLocal.RenameDecl(DECL_MATERIAL, "textures/n8", odd));
	ASSERT_TRUE(Record(DECL_MATERIAL, odd)->ReplaceSourceFileText());
	const int materials = declManagerLocal.GetNumDecls(DECL_MATERIAL);
	declManagerLocal.Reload(true);
	EXPECT_EQ(declManagerLocal.GetNumDecls(DECL_MATERIAL), materials);
	EXPECT_EQ(Record(DECL_MATERIAL, "evil"), nullptr);
	ASSERT_NE(Record(DECL_MATERIAL, odd), nullptr);
	EXPECT_NE(Record(DECL_MATERIAL, odd)->GetState(), DECL_STATE_DEFAULTED);

	// Quotes and line breaks cannot be written at all.
	const std::string before = Disk("materials/many.mtr");
	for (const char *unwritable : {"textures/q\"uote", "textures/line\nbreak"}) {
		// The name lengths, 15 and 19, pick two records that have not been renamed yet: n15 and
		// n19.
		const std::string from = "textures/n" + std::to_string(std::strlen(unwritable));
		// The rename in memory succeeds; the name is judged only when it is to be written.
		ASSERT_TRUE(declManagerLocal.RenameDecl(DECL_MATERIAL, from.c_str(), unwritable));
		Common().Clear();
		EXPECT_FALSE(Record(DECL_MATERIAL, unwritable)->ReplaceSourceFileText());
		EXPECT_TRUE(AnyWarningIs(Common().warnings, "its name cannot be written into a file."));
	}
	EXPECT_EQ(Disk("materials/many.mtr"), before);
}

TEST_F(DeclEditTest, AnEffectAliasIsWrittenUnderTheNameItCopies) {
	Put("effects/x.fx", "// boom\neffects/y { boom }\n");
	declManagerLocal.Init();
	// The file defines just effects/y. The record named after the file, effects/x, is an alias
	// that shares y's text and span.
	kaDeclLocal *x = Record(DECL_EFFECT, "effects/x");
	kaDeclLocal *y = Record(DECL_EFFECT, "effects/y");
	ASSERT_NE(x, nullptr);
	ASSERT_TRUE(x->ReplaceSourceFileText());
	EXPECT_EQ(Disk("effects/x.fx"), "// boom\neffects/y { boom }\n");
	x->SetText("{ bang }");
	ASSERT_TRUE(x->ReplaceSourceFileText());
	EXPECT_EQ(Disk("effects/x.fx"), "// boom\neffects/y { bang }\n");
	// Both records describe the same span, so a write through one has to update the length of the
	// other.
	EXPECT_EQ(y->sourceLength, x->sourceLength);
	const auto written = Snapshot();
	declManagerLocal.Reload(true);
	EXPECT_EQ(Text(y), "{ bang }");
	auto expected = written;
	// The write through x leaves y's text in memory alone, and y gets the new text from the
	// rescan. That is the one difference allowed between the two snapshots.
	expected[DECL_EFFECT][static_cast<size_t>(y->index)].text = "{ bang }";
	EXPECT_TRUE(Same(Snapshot(), expected));
}

// Parses by the words of its text: "bad" answers false, "broken" defaults the record.
class ProbeDecl : public kaDeclPlain {
public:
	// Static, because the manager creates the objects and the test has none at hand to ask.
	static inline uint32_t editorsSeen = 0;
	bool Parse(const char *text, const int length, bool noCaching) override {
		editorsSeen = com_editors;
		// The result is ignored on purpose of the probe: its answer depends on the words in the
		// text alone.
		kaDeclPlain::Parse(text, length, noCaching);
		const std::string body(text, static_cast<size_t>(length));
		if (body.find("broken") != std::string::npos) {
			// Defaults the record while Parse still answers true, so state and answer can
			// disagree.
			static_cast<kaDeclLocal *>(base)->declState = DECL_STATE_DEFAULTED;
		}
		return body.find("bad") == std::string::npos;
	}
};

TEST_F(DeclEditTest, ValidationJudgesSkinsByStateAndSetsTheEditorBitsMeanwhile) {
	// Registered before Init, so the records made from now on parse through ProbeDecl.
	declManagerLocal.RegisterDeclType("skin", DECL_SKIN, kaDeclAllocator<ProbeDecl>);
	declManagerLocal.RegisterDeclType("table", DECL_TABLE, kaDeclAllocator<ProbeDecl>);
	Put("skins/s.skin", "s_good { fine }\ns_bad { bad }\ns_broken { broken }\n");
	declManagerLocal.Init();

	// The "bad" rows show the difference: a skin is valid unless parsing left it defaulted, while
	// a table also needs Parse to answer true. "broken" fails for both through the state.
	const struct {
		declType_t type;
		const char *text;
		bool valid;
	} cases[] = {
	    {DECL_SKIN, "{ fine }", true},    {DECL_SKIN, "{ bad }", true},    {DECL_SKIN, "{ broken }", false},
	    {DECL_TABLE, "{ fine }", true},   {DECL_TABLE, "{ bad }", false},  {DECL_TABLE, "{ broken }", false},
	};
	for (const auto &c : cases) {
		kaStr errors;
		const kaDecl *decl = declManagerLocal.FindType(c.type, "probe");
		EXPECT_EQ(decl->Validate(c.text, static_cast<int>(std::strlen(c.text)), errors), c.valid) << c.type << c.text;
	}

	com_editors = 0x2;
	const char *names[] = {"s_good", "s_bad", "s_broken"};
	const bool expected[] = {true, true, false};
	for (int k = 0; k < 3; k++) {
		const int index = Record(DECL_SKIN, names[k])->index;
		kaStr errors;
		// Reset each round, so that a value left by the round before cannot pass the next check.
		ProbeDecl::editorsSeen = 0;
		EXPECT_EQ(declManagerLocal.Validate(DECL_SKIN, index, errors), expected[k]) << names[k];
		// While parsing, the bit 0x2 set above is kept and 0x100080 is added. Afterwards the old
		// value must be back.
		EXPECT_EQ(ProbeDecl::editorsSeen, 0x100082u);
		EXPECT_EQ(com_editors, 0x2u);
	}
	kaStr errors;
	EXPECT_FALSE(declManagerLocal.Validate(DECL_SKIN, 9999, errors));
	EXPECT_FALSE(declManagerLocal.Validate(DECL_SKIN, -1, errors));
	// com_editors is global and would otherwise carry over into later tests.
	com_editors = 0;
}

TEST_F(DeclEditTest, RewritingEveryMaterialKeepsEveryDeclarationWhole) {
	Put("guides/base.guide", "guide wall( image, scale ) { { diffusemap image scale } }\n"
	                         "inlineGuide bump( image ) { bumpmap image }\n");
	Put("materials/a.mtr", threeWalls);
	// Gathers the hard cases in one file: carriage returns, a quoted name with a control
	// character, guide calls, a brace in quotes and no line break at the end. The second
	// textures/a has no record of its own, so its bytes must survive as plain text between its
	// neighbours.
	Put("materials/b.mtr", "/* lead */\r\nmaterial textures/crlf\r\n{\r\n\tdiffusemap q\r\n}\r\n"
	                       "table tab1 { { 0, 1 } }\n"
	                       "table \"tab\x0bodd\" { { 2 } }\n"
	                       "guide material textures/g wall( g1, 2 )\n"
	                       "// an inline guide\ntextures/h { a inlineGuide bump( h1 ) b }\n"
	                       "textures/a { dropped: defined in a.mtr }\n"
	                       "textures/quoted '{' q }\n"
	                       "textures/last{x}");
	// Comments stand between the name and the body here, and must stay there when the body is
	// replaced.
	Put("materials/sub/c.mtr", "\n\n\ttextures/deep // name\n /* before the body */ {\n\t{ nested }\n}\n// tail\n");
	const std::string files[] = {"materials/a.mtr", "materials/b.mtr", "materials/sub/c.mtr"};
	std::vector<std::string> original;
	for (const std::string &f : files) {
		original.push_back(Disk(f));
	}
	declManagerLocal.Init();
	const auto scanned = Snapshot();

	// Walks by type and not by file, so tables are written first and the writes then return to the
	// same file for its materials. Each write relies on the positions left by the ones before.
	auto writeAll = [](bool change) {
		for (int t = 0; t < MAX_DECL_TYPES; t++) {
			if (declManagerLocal.IsBadType(static_cast<declType_t>(t))) {
				continue;
			}
			for (int i = 0; i < declManagerLocal.GetNumDecls(static_cast<declType_t>(t)); i++) {
				kaDeclLocal *d = declManagerLocal.RecordByIndex(static_cast<declType_t>(t), i);
				if (d->IsImplicit()) {
					continue;
				}
				if (change) {
					std::string text = Text(d);
					// Inserts before the last brace, so "{ x }" becomes "{ x changed }" and the
					// body stays balanced.
					text.insert(text.rfind('}'), "changed ");
					d->SetText(text.c_str());
				}
				EXPECT_TRUE(d->ReplaceSourceFileText()) << d->name.c_str();
			}
		}
	};

	// Unchanged texts rewrite the same bytes, guide calls and all.
	writeAll(false);
	for (size_t f = 0; f < std::size(files); f++) {
		EXPECT_EQ(Disk(files[f]), original[f]) << files[f];
	}
	EXPECT_TRUE(Same(Snapshot(), scanned));

	// Changed texts keep comments, type words and names; the positions are what a rescan finds.
	writeAll(true);
	const auto written = Snapshot();
	declManagerLocal.Reload(true);
	EXPECT_TRUE(Same(Bodies(Snapshot()), Bodies(written)));
	for (const auto &type : written) {
		for (const Seen &s : type) {
			// A defaulted record would mean that the rewritten file no longer yields that
			// declaration.
			EXPECT_NE(s.state, DECL_STATE_DEFAULTED) << s.name;
			if (s.file != "<implicit file>") {
				EXPECT_NE(s.text.find("changed }"), std::string::npos) << s.name;
			}
		}
	}
	// The changed textures/g is written as a plain body in place of its guide call, since the call
	// no longer gives that text. The unchanged pass above kept the call.
	const std::string b = Disk("materials/b.mtr");
	for (const char *kept : {"/* lead */\r\nmaterial textures/crlf\r\n{", "table tab1 {", "table \"tab\x0bodd\" {", "material textures/g {",
	                         "// an inline guide\ntextures/h {", "textures/a { dropped", "textures/last{"}) {
		EXPECT_NE(b.find(kept), std::string::npos) << kept << "\n" << b;
	}
	EXPECT_EQ(Disk("materials/sub/c.mtr"),
	          "\n\n\ttextures/deep // name\n /* before the body */ {\n\t{ nested }\nchanged }\n// tail\n");
}

} // namespace

namespace {

// The command an editor runs, then the fingerprint of what a rescan reads back.
TEST_F(DeclEditTest, ResavingEveryMaterialKeepsTheFingerprint) {
	Put("materials/a.mtr", threeWalls);
	Put("materials/sub/b.mtr", "/* lead */\nmaterial textures/d { diffusemap d }\ntable t1 { { 1 } }\n");
	declManagerLocal.Init();
	// Runs the command at once and reads its file, which is written anew each time.
	auto fingerprint = [&] {
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, "velmor_declFingerprint fp.txt");
		return ReadFileBytes(save + "/base/fp.txt");
	};
	const std::string before = fingerprint();
	// If the command had written nothing, the two fingerprints would match for the wrong reason,
	// so one known name is required first.
	ASSERT_NE(before.find("textures/d"), std::string::npos) << before;
	const std::string a = Disk("materials/a.mtr");

	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "resaveDecl material");
	EXPECT_EQ(Disk("materials/a.mtr"), a);
	declManagerLocal.Reload(true);
	EXPECT_EQ(fingerprint(), before);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
