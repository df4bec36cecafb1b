// A legacy GUI's own save record, its restore onto another layout, its demo stream and its
// level-load cache.

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/files/File_Memory.h"
#include "engine/save/DemoFile.h"
#include "lib/dict/Dict.h"
#include "support/LegacyGuiWhole.h"
#include "ui/manager/ManagerFixture.h"
#include "ui/window/Window.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Nested under the defined test because a compiler without __has_feature could not parse the call
// in the same condition.
#define LEGACY_SAVE_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// The second way of detecting the sanitizer, for compilers that announce it with a macro. Should
// both apply, the two definitions are identical, which the preprocessor allows.
#define LEGACY_SAVE_TEST_ASAN 1
#endif

#ifdef LEGACY_SAVE_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace VELMOR_FILE_SCOPE {

namespace {

#ifdef LEGACY_SAVE_TEST_ASAN
// The largest block the sanitizer's allocator hands out while watched: malloc and new alike.
std::atomic<bool> watching{false};
std::atomic<size_t> largest{0};
// Works on atomics alone: the hook can be entered from more than one thread, and an allocation in
// here would enter it again.
void OnMalloc(const volatile void *, size_t size) {
	if (watching.load(std::memory_order_relaxed) && size > largest.load(std::memory_order_relaxed)) {
		largest.store(size, std::memory_order_relaxed);
	}
}
// Hooks are installed as a pair, so there has to be one for free even though nothing is measured
// there.
void OnFree(const volatile void *) {}
#endif

// The event changes five variables, each a different case for a restore onto GUI_B: two that both
// layouts have, one bound to the GUI's state, one in a window missing from GUI_B, and one declared
// by this desktop alone.
const char *const GUI_A = R"(windowDef Desktop {
	rect 0, 0, 640, 480
	float score 0
	windowDef ammo {
		rect 10, 10, 50, 20
		text "A"
		float level 1
	}
	windowDef health {
		rect 0, 400, 80, 40
		text "100"
	}
	windowDef bound {
		rect 0, 0, 10, 10
		text "gui::boundtext"
	}
	windowDef gone {
		rect 0, 0, 5, 5
		text "a-only"
	}
	onNamedEvent change {
		set "ammo::text" "changed" ;
		set "ammo::level" "5" ;
		set "bound::text" "x" ;
		set "gone::text" "moved" ;
		set "Desktop::score" "7" ;
	}
})";

// Shares ammo, health and bound with GUI_A but moves the first two and gives ammo another text. It
// has no "gone" window, no score and no event.
const char *const GUI_B = R"(windowDef Desktop {
	rect 0, 0, 640, 480
	windowDef ammo {
		rect 300, 10, 50, 20
		text "B"
		float level 1
	}
	windowDef health {
		rect 560, 400, 80, 40
		text "100"
	}
	windowDef bound {
		rect 0, 0, 10, 10
		text "gui::boundtext"
	}
})";

// Little-endian fields as the record stores them.
struct Stream {
	std::string bytes;
	// Appends the host's own byte order, which is the little-endian form on a little-endian host.
	void Int(int v) { bytes.append(reinterpret_cast<const char *>(&v), 4); }
	void Float(float v) { bytes.append(reinterpret_cast<const char *>(&v), 4); }
	void Byte(unsigned char v) { bytes.push_back(static_cast<char>(v)); }
	// The length comes from size(), so a zero byte inside the string is kept and counted. "door"
	// becomes 04 00 00 00 and four letters, 8 bytes in all.
	void Str(const std::string &s) {
		Int(static_cast<int>(s.size()));
		bytes += s;
	}
};

using Whole = velmorTest::LegacyGuiWhole;
Whole Capture(kaUserInterfaceLocal &gui) { return velmorTest::CaptureLegacyGui(gui); }

// Built with an explicit length, because the stream holds zero bytes that would end a C string.
std::string Bytes(kaFile_Memory &f) { return std::string(f.GetDataPtr(), static_cast<size_t>(f.Length())); }

// Gives a tree as bytes, so that two trees can be compared without listing their variables.
std::string DesktopStream(kaWindow *desktop) {
	kaFile_Memory f("tree");
	desktop->WriteToSaveGame(&f);
	return Bytes(f);
}

class LegacyGuiSaveTest : public ManagerFixture {
protected:
	void SetUp() override {
		ManagerFixture::SetUp();
		Put("guis/a.gui", GUI_A);
		Put("guis/b.gui", GUI_B);
	}
	// Uses EXPECT because a function that returns a value cannot hold a fatal assertion. A failed
	// load is therefore reported, but the GUI is still handed to the caller.
	std::unique_ptr<kaUserInterfaceLocal> Load(const char *path) {
		std::unique_ptr<kaUserInterfaceLocal> gui(new kaUserInterfaceLocal(false));
		EXPECT_TRUE(gui->InitFromFile(path, true, true));
		return gui;
	}
	// A read of bytes into a freshly parsed "guis/a.gui": the result and the warnings.
	bool ReadInto(kaUserInterfaceLocal &gui, const std::string &bytes) {
		kaFile_Memory in("in", bytes.data(), static_cast<int>(bytes.size()));
		// Cleared just before the read, so the warnings found afterwards belong to this read alone
		// and can be compared as a complete list.
		Common().Clear();
		return gui.ReadFromSaveGame(&in);
	}
	std::string Warning() { return Common().warnings.empty() ? "" : Common().warnings.back(); }
};

TEST_F(LegacyGuiSaveTest, TheRecordRoundTripsFieldByFieldIntoAFreshParse) {
	auto gui = Load("guis/a.gui");
	// 65536 bytes is the longest value that passes; the writer's test below shows 65537 being
	// refused.
	const std::string big(65536, 'v');
	for (int i = 0; i < 200; i++) {
		char key[16];
		std::snprintf(key, sizeof(key), "k%03d", i);
		// UTF-8 text, high bytes that are not valid UTF-8, an empty value and plain text take
		// turns by i % 4. The stream must carry them as raw bytes.
		static const char *const values[] = {"caf\xc3\xa9 \xe2\x9c\x93", "\x80\x9f\xa0\xff", "", "plain"};
		// Entries 7 and 150 get the long value instead of their turn, so long strings stand
		// between short ones and a wrong length would throw off the pairs after them.
		gui->SetStateString(key, i == 7 || i == 150 ? big.c_str() : values[i % 4]);
	}
	gui->SetActive(true);
	gui->SetInteractive(true);
	gui->SetUniqued(true);
	gui->SetTime(4321);
	gui->GetPendingCmd() = "pending one";
	gui->GetReturnCmd() = "return \xc3\xa9";
	gui->SetCursor(123.5f, 77.25f);
	gui->HandleNamedEvent("change");
	kaFile_Memory out("out");
	ASSERT_TRUE(gui->WriteToSaveGame(&out));
	const std::string saved = Bytes(out);

	auto back = Load("guis/a.gui");
	kaFile_Memory in("in", saved.data(), static_cast<int>(saved.size()));
	ASSERT_TRUE(back->ReadFromSaveGame(&in));
	// The header and the tree together must use up the whole record.
	EXPECT_EQ(in.Tell(), in.Length());
	EXPECT_TRUE(Capture(*back) == Capture(*gui)) << "state in order, flags, time, commands and cursor";
	EXPECT_EQ(back->State().GetNumKeyVals(), 203) << "the 200 pairs with \"text\", \"name\" and the bound one";
	EXPECT_STREQ(back->GetStateString("k007"), big.c_str());
	// What the script changed in the tree came back with it.
	EXPECT_STREQ(back->GetDesktop()->FindChildByName("ammo")->win->text.c_str(), "changed");
	EXPECT_EQ(DesktopStream(back->GetDesktop()), DesktopStream(gui->GetDesktop()));
	kaFile_Memory again("again");
	ASSERT_TRUE(back->WriteToSaveGame(&again));
	// Saving the restored GUI again gives the same bytes, which also covers what the captured
	// fields leave out.
	EXPECT_EQ(Bytes(again), saved);
}

TEST_F(LegacyGuiSaveTest, HostileStreamsAreRefusedAndLeaveTheGuiWhole) {
	// One GUI takes every bad stream in turn, so a refusal that left something behind would also
	// show in the cases after it.
	auto gui = Load("guis/a.gui");
	// The header of a small valid record, its fields listed with where they start.
	struct field_t {
		// The same words the reader uses in its warnings, since the expected messages are built
		// from them.
		const char *name;
		char kind; // i int, b bool, f float, s string
		int start;
		int end;
	};
	std::vector<field_t> fields;
	Stream s;
	// Notes the offsets around each write, with end one past the last byte. The count takes 0 to
	// 4, "door" 4 to 12 and "open" 12 to 20; the whole header comes to 67 bytes.
	auto mark = [&](const char *name, char kind, const std::function<void()> &write) {
		const int start = static_cast<int>(s.bytes.size());
		write();
		fields.push_back({name, kind, start, static_cast<int>(s.bytes.size())});
	};
	mark("state count", 'i', [&] { s.Int(2); });
	mark("state key", 's', [&] { s.Str("door"); });
	mark("state value", 's', [&] { s.Str("open"); });
	mark("state key", 's', [&] { s.Str("empty"); });
	mark("state value", 's', [&] { s.Str(""); });
	mark("active flag", 'b', [&] { s.Byte(1); });
	mark("interactive flag", 'b', [&] { s.Byte(0); });
	mark("unique flag", 'b', [&] { s.Byte(1); });
	mark("time", 'i', [&] { s.Int(99); });
	mark("activate command", 's', [&] { s.Str("act"); });
	mark("pending command", 's', [&] { s.Str("pend"); });
	mark("return command", 's', [&] { s.Str(""); });
	mark("cursor x", 'f', [&] { s.Float(10.0f); });
	mark("cursor y", 'f', [&] { s.Float(20.0f); });
	// Just the header, with no desktop stream behind it. The cuts below stop one byte short of its
	// end, so each falls inside a header field.
	const std::string header = s.bytes;

	gui->SetStateString("before", "kept");
	gui->SetCursor(5.0f, 6.0f);
	gui->GetPendingCmd() = "was";
	// Captured after the GUI was given values of its own, so a refused read that cleared or
	// overwrote them is noticed.
	const Whole before = Capture(*gui);
	const std::string R = "kaUserInterfaceLocal::ReadFromSaveGame: ";

	// Cut at every offset of the record: one warning naming the field the cut falls in.
	for (int cut = 0; cut < static_cast<int>(header.size()); cut++) {
		const field_t *f = nullptr;
		for (const field_t &candidate : fields) {
			// The first field ending after the cut is the one the reader fails in. A cut at 12
			// leaves "door" whole and belongs to the following value, of which 0 bytes were read.
			if (cut < candidate.end) {
				f = &candidate;
				break;
			}
		}
		ASSERT_NE(f, nullptr);
		const int into = cut - f->start;
		std::string expected;
		// A flag is a single byte, so a cut can fall only at its start, and the reader reports it
		// as invalid, not as truncated.
		if (f->kind == 'b') {
			expected = R + "invalid " + f->name + " at offset " + std::to_string(f->start) + " (read 0 bytes, value 0)";
		} else if (f->kind != 's' || into < 4) {
			// Covers the four-byte numbers and a string's length prefix. A cut at 6 is 2 bytes
			// into the first key: "truncated state key at offset 4 (read 2 of 4)".
			expected = R + "truncated " + f->name + " at offset " + std::to_string(f->start) + " (read " +
			           std::to_string(into) + " of 4)";
		} else {
			// The prefix was read in full but the text behind it is short. A cut at 10 leaves 2 of
			// the 4 letters of "door": length 4, remaining 2. Empty strings do not get here,
			// having no bytes after the prefix.
			expected = R + "invalid " + f->name + " length " + std::to_string(f->end - f->start - 4) + " at offset " +
			           std::to_string(f->start) + " (remaining " + std::to_string(into - 4) + ")";
		}
		EXPECT_FALSE(ReadInto(*gui, header.substr(0, static_cast<size_t>(cut)))) << cut;
		// Compares the complete list, so a second warning for the same cut fails as well.
		EXPECT_EQ(Common().warnings, std::vector<std::string>{expected}) << "cut at " << cut;
		EXPECT_TRUE(Capture(*gui) == before) << "cut at " << cut;
	}

	// Field values that lie, each with its one warning.
	auto patched = [&](int at, const std::string &with) {
		// Overwrites as many bytes as it is given, so the header keeps its length and the recorded
		// offsets stay right.
		std::string b = header;
		b.replace(static_cast<size_t>(at), with.size(), with);
		return b;
	};
	auto le = [](int v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
	const float inf = std::numeric_limits<float>::infinity();
	const std::string infBytes(reinterpret_cast<const char *>(&inf), 4);
	// The keys differ in case alone and still count as duplicates; the warning names the second
	// one.
	Stream dup;
	dup.Int(2);
	dup.Str("Key");
	dup.Str("1");
	dup.Str("key");
	dup.Str("2");
	// The explicit length keeps the zero byte inside the value. The warning's aggregate of 4 bytes
	// is the key's 1 plus the value's 3.
	Stream zero;
	zero.Int(1);
	zero.Str("k");
	zero.Str(std::string("a\0b", 3));
	Stream emptyKey;
	emptyKey.Int(1);
	emptyKey.Str("");
	emptyKey.Str("v");
	// Every byte of the key is present, so the refusal comes from the length limit and not from a
	// short stream.
	Stream longKey;
	longKey.Int(1);
	longKey.Int(65537);
	longKey.bytes += std::string(65537, 'k');
	// Index 5 is the active flag and 12 is cursor x. For the bad key lengths, 67 - 8 = 59 bytes
	// remain after the count and the prefix, fewer than the 100 claimed. The streams with bad
	// state entries take the valid header from the active flag on, so the state is the sole thing
	// wrong with them.
	const struct {
		std::string bytes;
		std::string warning;
	} cases[] = {
		{patched(0, le(16385)), R + "invalid state count 16385"},
		{patched(0, le(0x7FFFFFFF)), R + "invalid state count 2147483647"},
		{patched(0, le(-1)), R + "invalid state count -1"},
		{patched(fields[5].start, "\x02"),
			R + "invalid active flag at offset " + std::to_string(fields[5].start) + " (read 1 bytes, value 2)"},
		{patched(fields[12].start, infBytes), R + "non-finite cursor x at offset " + std::to_string(fields[12].start)},
		{patched(fields[1].start, le(100)), R + "invalid state key length 100 at offset 4 (remaining " +
			std::to_string(header.size() - 8) + ")"},
		{patched(fields[1].start, le(-5)), R + "invalid state key length -5 at offset 4 (remaining " +
			std::to_string(header.size() - 8) + ")"},
		{longKey.bytes, R + "invalid state key length 65537 at offset 4 (remaining 65537)"},
		{dup.bytes + header.substr(static_cast<size_t>(fields[5].start)), R + "duplicate state key 'key' in gui 'guis/a.gui'"},
		{zero.bytes + header.substr(static_cast<size_t>(fields[5].start)),
			R + "invalid state entry 0 in gui 'guis/a.gui' (aggregate 4 bytes)"},
		{emptyKey.bytes + header.substr(static_cast<size_t>(fields[5].start)),
			R + "invalid state entry 0 in gui 'guis/a.gui' (aggregate 1 bytes)"},
	};
	for (const auto &c : cases) {
		EXPECT_FALSE(ReadInto(*gui, c.bytes)) << c.warning;
		EXPECT_EQ(Common().warnings, std::vector<std::string>{c.warning});
		EXPECT_TRUE(Capture(*gui) == before) << c.warning;
	}

#ifdef LEGACY_SAVE_TEST_ASAN
	// A count that lies is refused before anything is allocated for it.
	__sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
	// The bytes and the file around them are made before watching starts, so their own memory is
	// not measured.
	const std::string lying = patched(0, le(0x7FFFFFFF));
	kaFile_Memory in("lie", lying.data(), static_cast<int>(lying.size()));
	// The hook sees what new hands out.
	largest = 0;
	watching = true;
	// A known 8192-byte block proves that the hook is at work. If it were not, largest would stay
	// 0 and the check below would pass without meaning anything.
	std::unique_ptr<char[]> control(new char[8192]);
	watching = false;
	ASSERT_GE(largest.load(), 8192u);
	largest = 0;
	watching = true;
	const bool read = gui->ReadFromSaveGame(&in);
	watching = false;
	EXPECT_FALSE(read);
	// The bound leaves room for small blocks such as the warning's text, but not for storage sized
	// by a count of 2147483647.
	EXPECT_LT(largest.load(), 4096u);
#endif
}

TEST_F(LegacyGuiSaveTest, TheWriterRefusesWhatTheReaderWould) {
	const std::string W = "kaUserInterfaceLocal::WriteToSaveGame: ";
	auto gui = Load("guis/a.gui");
	kaDict &state = gui->State();
	state.Clear();
	// Exactly as many entries as are accepted. The five-digit numbers keep the keys distinct, so
	// none replaces another.
	for (int i = 0; i < 16384; i++) {
		state.Set(va("s%05d", i), "1");
	}
	{
		kaFile_Memory out("out");
		Common().Clear();
		EXPECT_TRUE(gui->WriteToSaveGame(&out)) << Warning();
		// The reader has to accept the full count as well, or the writer could produce a save that
		// does not load.
		auto back = Load("guis/a.gui");
		kaFile_Memory in("in", out.GetDataPtr(), out.Length());
		EXPECT_TRUE(back->ReadFromSaveGame(&in)) << Warning();
		EXPECT_EQ(back->State().GetNumKeyVals(), 16384);
	}
	state.Set("one more", "1");
	{
		kaFile_Memory out("out");
		Common().Clear();
		EXPECT_FALSE(gui->WriteToSaveGame(&out));
		EXPECT_EQ(Warning(), W + "gui 'guis/a.gui' has invalid state count 16385");
	}
	// Emptied first, so that the count is valid again and the long value is what gets refused.
	state.Clear();
	state.Set("long", std::string(65537, 'x').c_str());
	{
		kaFile_Memory out("out");
		Common().Clear();
		EXPECT_FALSE(gui->WriteToSaveGame(&out));
		// Two warnings in order: the string codec gives the reason, then the GUI names itself and
		// the entry it was writing.
		EXPECT_EQ(Common().warnings,
			(std::vector<std::string>{W + "invalid state value length/content (65537 bytes)",
				W + "gui 'guis/a.gui' state entry 0 exceeds the savegame budget or could not be written"}));
	}
	// The codec alone: a zero byte and a cursor that is not finite.
	kaFile_Memory out("out");
	Common().Clear();
	// The length of 3 is passed by hand, so the codec sees the byte after the zero; measured as a
	// C string the value would be just "a".
	EXPECT_FALSE(UI_WriteSaveGameString(&out, "a\0b", 3, "state value"));
	EXPECT_FALSE(UI_WriteSaveGameFloat(&out, std::numeric_limits<float>::infinity(), "cursor x"));
	EXPECT_FALSE(UI_WriteSaveGameFloat(&out, std::nanf(""), "cursor y"));
	EXPECT_EQ(Common().warnings, (std::vector<std::string>{W + "invalid state value length/content (3 bytes)",
		W + "refusing non-finite cursor x", W + "refusing non-finite cursor y"}));
	EXPECT_EQ(out.Length(), 0) << "nothing is written for a refused field";

	// This GUI was not loaded, so it has no desktop. The file is usable, and both directions still
	// refuse, each with its own message and an empty GUI name.
	kaUserInterfaceLocal empty(false);
	kaFile_Memory none("none");
	Common().Clear();
	EXPECT_FALSE(empty.WriteToSaveGame(&none));
	EXPECT_FALSE(empty.ReadFromSaveGame(&none));
	EXPECT_EQ(Common().warnings, (std::vector<std::string>{W + "gui '' has no valid output file/desktop",
		"kaUserInterfaceLocal::ReadFromSaveGame: gui '' has no valid input file/parsed desktop"}));
}

TEST_F(LegacyGuiSaveTest, ALayoutRestoreCarriesOnlyWhatTheSaveChanged) {
	auto a = Load("guis/a.gui");
	a->HandleNamedEvent("change");
	a->SetStateString("vlq_pick_newest", "1");
	a->SetCursor(40.0f, 50.0f);
	kaFile_Memory out("out");
	ASSERT_TRUE(a->WriteToSaveGame(&out));
	const std::string saved = Bytes(out);

	auto b = Load("guis/b.gui");
	Common().developer = true;
	Common().Clear();
	// Starts at -1 so that a count the restore did not set would be noticed.
	int count = -1;
	kaFile_Memory in("in", saved.data(), static_cast<int>(saved.size()));
	ASSERT_TRUE(b->ReadFromSaveGameWithLayout(&in, "guis/a.gui", count)) << Warning();
	const std::vector<std::string> lines = Printed("gui 'guis/b.gui': restored saved ");
	EXPECT_EQ(count, static_cast<int>(lines.size()));
	// Two of the event's five changes are listed. bound::text went into the state, which travels
	// whole, and GUI_B has neither gone nor Desktop::score. Each line sets the saved value beside
	// the one layout A starts with, here "5.000000" against "1.000000".
	EXPECT_EQ(lines, (std::vector<std::string>{
		"gui 'guis/b.gui': restored saved ammo::text 'changed' eval 0 (layout 'guis/a.gui' starts with 'A' eval 1)\n",
		"gui 'guis/b.gui': restored saved ammo::level '5.000000' eval 0 (layout 'guis/a.gui' starts with '1.000000' eval "
		"1)\n"}));
	EXPECT_FALSE(b->GetDesktop()->FindChildByName("ammo")->win->text.GetEval()) << "the flag comes along";
	kaWindow *ammo = b->GetDesktop()->FindChildByName("ammo")->win;
	EXPECT_STREQ(ammo->text.c_str(), "changed");
	// The saved tree holds A's x of 10, but that equals what A starts with, so it does not count
	// as a change and is not carried over.
	EXPECT_EQ(static_cast<kaRectangle>(ammo->rect).x, 300.0f) << "unchanged in the save: B's own layout stays";
	EXPECT_STREQ(b->GetStateString("boundtext"), "x") << "the state comes along whole";
	EXPECT_EQ(b->CursorX(), 40.0f);

	// Under its own layout it is the plain restore; a layout that does not parse changes nothing.
	auto plain = Load("guis/a.gui");
	kaFile_Memory again("again", saved.data(), static_cast<int>(saved.size()));
	// The path matches its own layout regardless of case. Nothing is carried over variable by
	// variable in that case, so the count is 0.
	ASSERT_TRUE(plain->ReadFromSaveGameWithLayout(&again, "GUIS/A.GUI", count));
	EXPECT_EQ(count, 0);
	EXPECT_TRUE(Capture(*plain) == Capture(*a));
	const Whole before = Capture(*b);
	// Two kinds of refusal: a path that is given but cannot be parsed, and an empty one turned
	// down with the other bad inputs.
	const char *const bad[] = {"guis/missing.gui", ""};
	for (const char *path : bad) {
		kaFile_Memory third("third", saved.data(), static_cast<int>(saved.size()));
		Common().Clear();
		count = -1;
		EXPECT_FALSE(b->ReadFromSaveGameWithLayout(&third, path, count));
		// The count is set on failure too, so a caller does not see an old number.
		EXPECT_EQ(count, 0);
		EXPECT_EQ(Warning(), path[0] != '\0'
			? "kaUserInterfaceLocal::ReadFromSaveGameWithLayout: gui 'guis/b.gui' could not parse its saved layout "
			  "'guis/missing.gui'"
			: "kaUserInterfaceLocal::ReadFromSaveGameWithLayout: gui 'guis/b.gui' has no valid input file, parsed "
			  "desktop or layout");
		EXPECT_TRUE(Capture(*b) == before);
	}
}

TEST_F(LegacyGuiSaveTest, DemoStreamsRoundTripWithAndWithoutADesktop) {
	std::filesystem::create_directories(save + "/base/demos");
	auto gui = Load("guis/a.gui");
	gui->SetStateString("door", "open \xc3\xa9");
	gui->SetCursor(33.0f, 44.0f);
	{
		// The scope ends the writer before the file is opened for reading.
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForWriting("demos/gui.demo"));
		gui->WriteToDemoFile(&demo);
		ASSERT_TRUE(demo.CloseWithTrailer(kaDict()));
	}
	auto expectSame = [&](kaUserInterfaceLocal &back) {
		// Compares the state and the cursor, not the whole capture: the demo stream is checked
		// here for those two.
		EXPECT_TRUE(Capture(back).state == Capture(*gui).state);
		EXPECT_EQ(back.CursorX(), 33.0f);
		EXPECT_EQ(back.CursorY(), 44.0f);
	};
	{
		// Loaded from the other layout on purpose. After the read it carries A's path and state
		// but still has the desktop parsed from B, and it no longer has a level-load cache.
		auto reused = Load("guis/b.gui");
		kaWindow *desktop = reused->GetDesktop();
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForReading("demos/gui.demo", false, true));
		reused->ReadFromDemoFile(&demo);
		expectSame(*reused);
		EXPECT_STREQ(reused->GetSourceFile(), "guis/a.gui") << "the path comes from the state's \"name\"";
		EXPECT_EQ(reused->GetDesktop(), desktop);
		EXPECT_EQ(reused->LevelLoadCache(), nullptr);
	}
	// A managed GUI without a desktop makes one and joins the demo GUIs once.
	ScriptedGui *fresh = new ScriptedGui("");
	// The second pass reads into a GUI that already has its desktop and its place among the demo
	// GUIs; the count of 1 below shows that it does not join again.
	for (int i = 0; i < 2; i++) {
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForReading("demos/gui.demo", false, true));
		fresh->ReadFromDemoFile(&demo);
	}
	expectSame(*fresh);
	ASSERT_NE(fresh->GetDesktop(), nullptr);
	EXPECT_NE(fresh->GetDesktop()->GetFlags() & WINFLAG_DESKTOP, 0u);
	EXPECT_EQ(uiManagerLocal.DemoGuis().Num(), 1);

	// A dictionary that lies closes the demo: the GUI keeps what it had and is not registered.
	{
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForWriting("demos/bad.demo"));
		// Stands where the dictionary begins and claims 1073741824 entries, with nothing behind it
		// to match.
		demo.WriteInt(1 << 30);
		ASSERT_TRUE(demo.CloseWithTrailer(kaDict()));
	}
	kaUserInterfaceLocal bare(false);
	bare.SetStateString("mine", "1");
	kaDemoFile demo;
	ASSERT_TRUE(demo.OpenForReading("demos/bad.demo", false, true));
	bare.ReadFromDemoFile(&demo);
	// The read returns no result, so the closed file is how a caller learns that it failed.
	EXPECT_FALSE(demo.IsOpen());
	EXPECT_EQ(bare.GetDesktop(), nullptr);
	EXPECT_STREQ(bare.GetStateString("mine"), "1");
	// Deleted before the last check, since it is the destructor that has to take the GUI off the
	// demo list.
	delete fresh;
	EXPECT_EQ(uiManagerLocal.DemoGuis().Num(), 0);
}

// ---- level-load cache ----

class LegacyLevelLoadCacheTest : public ManagerFixture {};

TEST_F(LegacyLevelLoadCacheTest, AGuiIsKeptOnlyWhileEveryFileItReadIsUnchanged) {
	const std::string inc = "windowDef panel { rect 1, 2, 3, 4 text \"parsed\" }\n";
	Put("guis/parts/panel.inc", inc);
	// One include stands inside the desktop and is read; the other, after the closing brace, names
	// a file that does not exist. The load succeeds all the same.
	Put("guis/x.gui", "windowDef Desktop {\n rect 0, 0, 640, 480\n#include \"guis/parts/panel.inc\"\n"
	                  " onNamedEvent change { set \"panel::text\" \"changed\" ; }\n}\n"
	                  "#include \"guis/parts/missing.inc\"\n");
	auto load = [] {
		std::unique_ptr<kaUserInterfaceLocal> gui(new kaUserInterfaceLocal(false));
		EXPECT_TRUE(gui->InitFromFile("guis/x.gui", true, true));
		return gui;
	};
	auto gui = load();
	const LegacyLevelLoadCache *cache = gui->LevelLoadCache();
	ASSERT_NE(cache, nullptr);
	ASSERT_TRUE(cache->Valid());
	std::vector<std::string> paths;
	// Sources are listed in the order they were asked for. The missing file is recorded too, since
	// its later appearance would change what the GUI parses to.
	for (const auto &source : cache->Sources()) {
		paths.push_back(source.path + (source.missing ? " missing" : ""));
	}
	EXPECT_EQ(paths, (std::vector<std::string>{"guis/x.gui", "guis/parts/panel.inc", "guis/parts/missing.inc missing"}));
	EXPECT_EQ(cache->Sources()[1].contents, inc);

	// Kept: back to the parse, the game's state stays, the line names the GUI.
	gui->HandleNamedEvent("change");
	// The state and the pending command are set together because keeping treats them differently:
	// the state survives, the command is cleared.
	gui->SetStateString("game", "set");
	gui->GetPendingCmd() = "pending";
	Common().Clear();
	ASSERT_TRUE(gui->KeepForLevelLoad());
	EXPECT_EQ(Printed("STOCK_GUI_KEPT"), std::vector<std::string>{"STOCK_GUI_KEPT guis/x.gui\n"});
	EXPECT_STREQ(gui->GetDesktop()->FindChildByName("panel")->win->text.c_str(), "parsed");
	EXPECT_STREQ(gui->GetStateString("game"), "set");
	EXPECT_STREQ(gui->GetPendingCmd().c_str(), "");
	EXPECT_TRUE(gui->KeepForLevelLoad()) << "the cache is only read";

	// One byte of the include changed; then a missing file that appeared.
	std::string changed = inc;
	// The third byte from the end is the space before the closing brace. A tab there keeps the
	// length and the meaning, so only a comparison of the contents can notice it.
	changed[changed.size() - 3] = '\t';
	Put("guis/parts/panel.inc", changed);
	EXPECT_FALSE(gui->KeepForLevelLoad());
	Put("guis/parts/panel.inc", inc);
	// Putting the old bytes back makes the GUI keepable again: a refusal does not spoil the cache,
	// and the files are compared afresh on each call.
	EXPECT_TRUE(gui->KeepForLevelLoad());
	Put("guis/parts/missing.inc", "\n");
	EXPECT_FALSE(gui->KeepForLevelLoad());
	std::filesystem::remove(PathOf("guis/parts/missing.inc"));
	EXPECT_TRUE(gui->KeepForLevelLoad());

	// Restored from a save, it no longer matches its parse.
	kaFile_Memory out("out");
	ASSERT_TRUE(gui->WriteToSaveGame(&out));
	kaFile_Memory in("in", out.GetDataPtr(), out.Length());
	// Even its own save, read straight back, counts as a restore and ends the GUI's right to be
	// kept.
	ASSERT_TRUE(gui->ReadFromSaveGame(&in));
	EXPECT_FALSE(gui->KeepForLevelLoad());

	// A load without rebuild, or of a missing file, is never kept.
	auto again = load();
	ASSERT_TRUE(again->InitFromFile("guis/x.gui", false, true));
	EXPECT_FALSE(again->KeepForLevelLoad());
	// Loading a missing file still returns true, so the result of InitFromFile does not tell
	// whether the GUI can be kept.
	ASSERT_TRUE(again->InitFromFile("guis/nothing.gui", true, true));
	EXPECT_FALSE(again->KeepForLevelLoad());
}

TEST_F(LegacyLevelLoadCacheTest, AnIncludeReadTwiceIsRecordedOnce) {
	Put("guis/parts/p.inc", "windowDef p { rect 0, 0, 1, 1 }\n");
	Put("guis/twice.gui", "windowDef Desktop {\n#include \"guis/parts/p.inc\"\n#include \"guis/parts/p.inc\"\n}\n");
	kaUserInterfaceLocal gui(false);
	ASSERT_TRUE(gui.InitFromFile("guis/twice.gui", true, true));
	ASSERT_NE(gui.LevelLoadCache(), nullptr);
	// The two are the GUI file itself and the include, which is listed once although it was read
	// twice.
	EXPECT_EQ(gui.LevelLoadCache()->Sources().size(), 2u);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
