/*
 * Tests the GUI variables on their own: binding to dictionary keys, parsing and printing text,
 * handling non-finite floats, save records and memory size. The fixture puts a recording material
 * lookup into the global declManager for the length of a test and gives it a fresh interface and
 * window to bind against. Record turns a variable into bytes and Restore reads bytes back,
 * returning the error text, so broken records can be built by hand and their messages compared
 * word for word. The last test checks the float to integer conversion and needs none of this.
 */
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/FakeCommon.h"
#include "support/NullDeclManager.h"

#include "engine/common/Exception.h"
#include "engine/files/File_Memory.h"
#include "lib/dict/Dict.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/GuiFloatToInt.h"
#include "ui/window/WinVar.h"
#include "ui/window/Window.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Materials are told apart by the name they were found for; nothing reads through the pointer.
class NamedMaterials : public NullDeclManager {
public:
	// Gives the same non-null address for each name. A test therefore checks lastName to see which
	// material was looked up, and the slot just for null or not null.
	const kaMaterial *FindMaterial(const char *name, bool makeDefault) override {
		lastName = name;
		lastMakeDefault = makeDefault;
		return reinterpret_cast<const kaMaterial *>(&lastName);
	}
	std::string lastName;
	bool lastMakeDefault = false;
};

class WinVarTest : public LibTest {
protected:
	void SetUp() override {
		savedDecls = declManager;
		declManager = &materials;
	}
	// The fake is a member of the fixture, so the global has to be put back before the fixture
	// goes away.
	void TearDown() override { declManager = savedDecls; }

	// The bytes a record wrote.
	static std::string Record(kaWinVar &var) {
		// Built with an explicit length, since flags, lengths and floats put zero bytes into a
		// record.
		kaFile_Memory f("record");
		var.WriteToSaveGame(&f);
		return std::string(f.GetDataPtr(), static_cast<size_t>(f.Length()));
	}
	// Reads a record from bytes; the error text, empty when the record read whole.
	std::string Restore(kaWinVar &var, const std::string &bytes) {
		kaFile_Memory f("record", bytes.data(), static_cast<int>(bytes.size()));
		// A failed read becomes its message instead of ending the test, and the variable can be
		// looked at afterwards to see what the failure left in it.
		try {
			var.ReadFromSaveGame(&f);
		} catch (const kaException &e) {
			return e.GetError();
		}
		return "";
	}
	static std::string Bytes(std::initializer_list<int> bytes) {
		std::string s;
		for (int b : bytes) {
			s.push_back(static_cast<char>(b));
		}
		return s;
	}
	// Copies the bytes in the machine's own order, as Float32 does; the hand-made records below
	// are put together from these pieces.
	static std::string Int32(int v) {
		std::string s(4, '\0');
		std::memcpy(&s[0], &v, 4);
		return s;
	}
	static std::string Float32(float v) {
		std::string s(4, '\0');
		std::memcpy(&s[0], &v, 4);
		return s;
	}

	NamedMaterials materials;
	kaDeclManager *savedDecls = nullptr;
	kaUserInterfaceLocal gui;
	// Declared after gui, whose address it takes when it is constructed.
	kaWindow win{&gui};
};

// The first four characters must be "gui:" in lower case, the fifth may be anything, and at least
// one more must follow. "gui:xscore" thus binds to "score", while a bare "gui::" stays plain text.
TEST_F(WinVarTest, InitBindsOnlyAfterTheFivePrefixCharacters) {
	struct Case {
		const char *text;
		bool bound;
		const char *key;
		const char *value; // the variable's text afterwards
	} cases[] = {
		{"gui::score", true, "score", "12"},
		{"gui:xscore", true, "score", "12"},
		{"gui::", false, nullptr, "gui::"},
		{"Gui::score", false, nullptr, "Gui::score"},
		{"plain text", false, nullptr, "plain text"},
	};
	// Has to be in the state before Init, because a bound variable shows the dictionary's value
	// straight away.
	gui.State().Set("score", "12");
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		kaWinStr var;
		var.Init(c.text, &win);
		EXPECT_EQ(var.NeedsUpdate(), c.bound);
		if (c.bound) {
			EXPECT_STREQ(var.GetName(), c.key);
			EXPECT_EQ(var.GetDict(), &gui.State());
			EXPECT_GE(win.updateVars.FindIndex(&var), 0);
		} else {
			EXPECT_LT(win.updateVars.FindIndex(&var), 0);
		}
		EXPECT_STREQ(var.c_str(), c.value);
		// The variable ends with this pass of the loop, and the window's list would keep a pointer
		// to it.
		win.updateVars.Clear();
	}
}

TEST_F(WinVarTest, IndirectNameFollowsTheSlotAtEveryUse) {
	kaDict &state = gui.State();
	state.Set("slot", "health");
	state.Set("health", "75");
	kaWinInt var;
	// The star makes "slot" the name of an entry that holds the real key. With slot = "health",
	// Update reads health and Set writes health.
	var.SetGuiInfo(&state, "*slot");
	var.Update();
	EXPECT_EQ(static_cast<int>(var), 75);
	var.Set("80");
	EXPECT_STREQ(state.FindKey("health")->Value().c_str(), "80");

	state.Set("slot", "armor");
	var.Set("5");
	EXPECT_STREQ(state.FindKey("armor")->Value().c_str(), "5");
	EXPECT_STREQ(state.FindKey("health")->Value().c_str(), "80");

	// Without the slot Update keeps the value, Set changes it and stores nothing.
	state.Delete("slot");
	// Taken after the delete. "armor" already exists, so setting it again below leaves the count
	// alone and any increase would come from var.
	const int before = state.GetNumKeyVals();
	state.Set("armor", "99");
	var.Update();
	EXPECT_EQ(static_cast<int>(var), 5);
	var.Set("7");
	EXPECT_EQ(static_cast<int>(var), 7);
	EXPECT_EQ(state.GetNumKeyVals(), before);
	EXPECT_STREQ(state.FindKey("armor")->Value().c_str(), "99");
}

// A slot whose value names the slot itself: the store replaces the very text the key came from.
TEST_F(WinVarTest, IndirectKeyThatNamesItsOwnSlot) {
	kaDict &state = gui.State();
	state.Set("slot", "slot");
	kaWinStr var;
	var.SetGuiInfo(&state, "*slot");
	var.Set("elsewhere");
	EXPECT_STREQ(state.FindKey("slot")->Value().c_str(), "elsewhere");
}

TEST_F(WinVarTest, TextFormsOfSetAndTheDictionary) {
	kaDict &state = gui.State();
	kaWinBool b;
	b.SetGuiInfo(&state, "flag");
	// Any non-zero number counts as true and is stored as "1", not as the text given. Text without
	// digits parses as 0.
	b.Set("2");
	EXPECT_TRUE(static_cast<bool>(b));
	EXPECT_STREQ(state.FindKey("flag")->Value().c_str(), "1");
	b.Set("no digits");
	EXPECT_FALSE(static_cast<bool>(b));
	EXPECT_STREQ(b.c_str(), "0");

	kaWinVec4 v;
	v = kaVec4(5, 6, 7, 8);
	// Two numbers replace x and y and leave 7 and 8 in place.
	v.Set("1 2");
	EXPECT_EQ(v.ToVec4(), kaVec4(1, 2, 7, 8));

	kaWinVec4 commas;
	kaWinVec4 blanks;
	commas.Set("0.25,0.5,0.75,1");
	blanks.Set("0.25 0.5 0.75 1");
	EXPECT_EQ(commas.ToVec4(), blanks.ToVec4());
	EXPECT_EQ(commas.ToVec4(), kaVec4(0.25f, 0.5f, 0.75f, 1.0f));

	kaWinInt i;
	i.Set("7");
	EXPECT_EQ(static_cast<int>(i), 7);
	// An int variable answers 0 for a component, whatever its value is.
	EXPECT_EQ(i.x(), 0.0f);
	// Too large for an int, so it is held at INT_MAX instead of wrapping round.
	i.Set("99999999999");
	EXPECT_EQ(static_cast<int>(i), INT_MAX);

	kaWinFloat f;
	f.SetGuiInfo(&state, "scale");
	f.Set("1");
	// A single float prints with six decimals, whereas the rectangle below prints the short form,
	// 30.5.
	EXPECT_STREQ(f.c_str(), "1.000000");
	EXPECT_STREQ(state.FindKey("scale")->Value().c_str(), "1.000000");

	kaWinRectangle r;
	r.SetGuiInfo(&state, "box");
	r.Set("10,20,30.5,40");
	EXPECT_STREQ(state.FindKey("box")->Value().c_str(), "10 20 30.5 40");
	// One number changes x alone; Set never resets the components it was not given.
	r.Set("1");
	EXPECT_STREQ(r.c_str(), "1 20 30.5 40");

	// The dictionary form is read with everything missing taken as 0.
	state.Set("box", "3 4");
	r.Update();
	EXPECT_STREQ(r.c_str(), "3 4 0 0");
}

TEST_F(WinVarTest, BackgroundSlotFollowsSetUpdateAndRestoreButNotInit) {
	// The slot starts as its own address, a non-null marker that no lookup returns, so a write to
	// it would show.
	const kaMaterial *slot = reinterpret_cast<const kaMaterial *>(&slot);
	const kaMaterial *const untouched = slot;
	kaWinBackground bg;
	bg.SetMaterialPtr(&slot);
	gui.State().Set("bgkey", "textures/from_state");
	// Init takes the text from the state but does not look the material up, which leaves the slot
	// as it was.
	bg.Init("gui::bgkey", &win);
	EXPECT_EQ(slot, untouched);
	EXPECT_STREQ(bg.c_str(), "textures/from_state");
	EXPECT_STREQ(static_cast<const kaWinStr &>(bg).GetStr().c_str(), "textures/from_state");

	bg.Set("textures/a");
	EXPECT_NE(slot, nullptr);
	EXPECT_EQ(materials.lastName, "textures/a");
	EXPECT_TRUE(materials.lastMakeDefault);
	EXPECT_STREQ(gui.State().FindKey("bgkey")->Value().c_str(), "textures/a");

	// An empty name clears the slot to null instead of asking for a material called "".
	bg.Set("");
	EXPECT_EQ(slot, nullptr);

	gui.State().Set("bgkey", "textures/b");
	bg.Update();
	EXPECT_EQ(materials.lastName, "textures/b");
	EXPECT_NE(slot, nullptr);

	const std::string record = Record(bg);
	// Cleared first, so a non-null slot at the end can come from Restore alone.
	slot = nullptr;
	kaWinBackground restored;
	restored.SetMaterialPtr(&slot);
	EXPECT_EQ(Restore(restored, record), "");
	EXPECT_STREQ(restored.c_str(), "textures/b");
	EXPECT_NE(slot, nullptr);
}

TEST_F(WinVarTest, MultiVarBindsEachMemberUnderItsOwnText) {
	kaWinStr a;
	kaWinStr b;
	a.Set("a");
	b.Set("b");
	kaMultiWinVar multi;
	multi.Append(&a);
	multi.Append(&b);
	// Each member's current text becomes its key, so both must be set beforehand. After this, Set
	// on the group writes one value under both keys.
	multi.SetGuiInfo(&gui.State());
	EXPECT_STREQ(a.GetName(), "a");
	EXPECT_STREQ(b.GetName(), "b");
	multi.Set("shared");
	EXPECT_STREQ(gui.State().FindKey("a")->Value().c_str(), "shared");
	EXPECT_STREQ(gui.State().FindKey("b")->Value().c_str(), "shared");
	gui.State().Set("b", "other");
	multi.Update();
	EXPECT_STREQ(b.c_str(), "other");
}

TEST_F(WinVarTest, FiniteGuards) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	kaWinVec4 v;
	v = kaVec4(1, nan, inf, -inf);
	EXPECT_FALSE(v.IsFinite());
	v.SanitizeNonFinite();
	// The three non-finite components become 0, and the finite 1 is left alone.
	EXPECT_EQ(v.ToVec4(), kaVec4(1, 0, 0, 0));
	EXPECT_TRUE(v.IsFinite());

	// Set takes "%f" prefixes as they are; only the save path zeroes them.
	kaWinVec4 parsed;
	parsed.Set("nan inf 1e39 -nan");
	EXPECT_TRUE(std::isnan(parsed.x()));
	EXPECT_EQ(parsed.y(), inf);
	EXPECT_EQ(parsed.z(), inf);
	EXPECT_TRUE(std::isnan(parsed.w()));
	parsed.SanitizeNonFinite();
	EXPECT_EQ(parsed.ToVec4(), kaVec4(0, 0, 0, 0));
	kaWinFloat f;
	f.Set("1e39");
	EXPECT_FALSE(f.IsFinite());
	// Keeps the message of the exception; an empty string would mean that the write went through.
	const std::string refused = [&] {
		kaFile_Memory out("out");
		try {
			f.WriteToSaveGame(&out);
		} catch (const kaException &e) {
			return std::string(e.GetError());
		}
		return std::string();
	}();
	EXPECT_EQ(refused, "kaWinFloat::WriteToSaveGame: refusing non-finite value");
	f.SanitizeNonFinite();
	EXPECT_EQ(static_cast<float>(f), 0.0f);
}

// The records and their failures, each read from bytes made by hand.
TEST_F(WinVarTest, RecordReadsAndTheirErrors) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	{
		kaWinStr s;
		// The shortest string record: one eval byte and a length of 0, five bytes in all.
		EXPECT_EQ(Restore(s, Bytes({1}) + Int32(0)), "");
		EXPECT_STREQ(s.c_str(), "");
		EXPECT_TRUE(s.GetEval());
	}
	{
		// The longest text a record may hold. With the flag and the four length bytes it takes
		// 65541 bytes.
		const std::string longest(65536, 'q');
		kaWinStr s;
		s.Set(longest.c_str());
		s.SetEval(false);
		const std::string record = Record(s);
		EXPECT_EQ(record.size(), 1u + 4u + 65536u);
		kaWinStr back;
		EXPECT_EQ(Restore(back, record), "");
		EXPECT_EQ(back.GetStr().Length(), 65536);
		EXPECT_FALSE(back.GetEval());
	}
	{
		kaWinStr s;
		s.Set(std::string(65537, 'q').c_str());
		kaFile_Memory out("out");
		EXPECT_THROW(s.WriteToSaveGame(&out), kaException);
		EXPECT_EQ(Common().errors.back(), "kaWinStr::WriteToSaveGame: invalid string length 65537");
		// The length is checked ahead of the first write, so a refused string leaves no half
		// record behind.
		EXPECT_EQ(out.Length(), 0);

		kaWinStr back;
		back.Set("kept?");
		// All 65537 bytes are present here, so it is the limit and not the end of the file that
		// refuses them. The old text is gone afterwards.
		EXPECT_EQ(Restore(back, Bytes({0}) + Int32(65537) + std::string(65537, 'q')),
			"kaWinStr::ReadFromSaveGame: invalid string length 65537 at offset 1 (remaining 65537)");
		EXPECT_STREQ(back.c_str(), "");
	}
	struct Case {
		const char *what;
		kaWinVar *var;
		std::string bytes;
		std::string error;
	};
	kaWinStr str;
	kaWinBackground bg;
	kaWinBool b;
	kaWinInt i;
	kaWinFloat f;
	kaWinVec2 v2;
	kaWinVec4 v4;
	kaWinRectangle r;
	// Offsets in the messages count from the start of the record. In "short float y" the flag is
	// byte 0 and x takes bytes 1 to 4, so y is reported at 5. An empty error means that the record
	// reads whole.
	const Case cases[] = {
		{"eval flag 2", &v4, Bytes({2}) + Float32(1) + Float32(2) + Float32(3) + Float32(4),
			"kaWinVec4::ReadFromSaveGame: invalid eval flag at offset 0 (read 1 bytes, value 2)"},
		{"no eval flag", &i, "", "kaWinInt::ReadFromSaveGame: invalid eval flag at offset 0 (read 0 bytes, value 0)"},
		{"bool value 7", &b, Bytes({1, 7}), "kaWinBool::ReadFromSaveGame: invalid value at offset 1 (read 1 bytes, value 7)"},
		{"short int", &i, Bytes({1, 5, 0}), "kaWinInt::ReadFromSaveGame: truncated value at offset 1 (read 2 of 4)"},
		{"short float y", &v2, Bytes({0}) + Float32(1) + Bytes({0}),
			"kaWinVec2::ReadFromSaveGame: truncated y at offset 5 (read 1 of 4)"},
		{"short height", &r, Bytes({0}) + Float32(1) + Float32(2) + Float32(3),
			"kaWinRectangle::ReadFromSaveGame: truncated height at offset 13 (read 0 of 4)"},
		{"negative length", &str, Bytes({1}) + Int32(-1),
			"kaWinStr::ReadFromSaveGame: invalid string length -1 at offset 1 (remaining 0)"},
		{"length past the end", &str, Bytes({1}) + Int32(4) + "abc",
			"kaWinStr::ReadFromSaveGame: invalid string length 4 at offset 1 (remaining 3)"},
		{"huge length", &bg, Bytes({1}) + Int32(INT_MAX) + "abc",
			"kaWinBackground::ReadFromSaveGame: invalid material name length 2147483647 at offset 1 (remaining 3)"},
		{"short length", &bg, Bytes({1, 3, 0}),
			"kaWinBackground::ReadFromSaveGame: truncated material name length at offset 1 (read 2 of 4)"},
		{"NaN float goes on", &f, Bytes({1}) + Float32(nan), ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(Restore(*c.var, c.bytes), c.error);
	}
	// What the failures left behind: a bad flag reads as false, a bad length empties the text, and
	// the NaN became 0.
	EXPECT_FALSE(v4.GetEval());
	EXPECT_STREQ(str.c_str(), "");
	EXPECT_EQ(static_cast<float>(f), 0.0f);

	// The NaN is reported as a developer line only.
	Common().developer = true;
	// Drops the output gathered so far, so that the comparison below sees the one new line.
	Common().Clear();
	EXPECT_EQ(Restore(f, Bytes({1}) + Float32(nan)), "");
	EXPECT_EQ(Common().Output(), "kaWinFloat::ReadFromSaveGame: zeroing non-finite value at offset 1\n");
}

TEST_F(WinVarTest, WritesWithoutAFile) {
	kaWinVec4 v;
	EXPECT_THROW(v.WriteToSaveGame(nullptr), kaException);
	// Without a file there is no position, which the message gives as offset -1.
	EXPECT_EQ(Common().errors.back(), "kaWinVec4::WriteToSaveGame: failed to write eval flag at offset -1 (wrote 0 of 1)");
	// A component variable writes nothing at all.
	kaWinFloatPtr p;
	kaFile_Memory out("out");
	p.WriteToSaveGame(&out);
	EXPECT_EQ(out.Length(), 0);
}

TEST_F(WinVarTest, SizeCountsTheNameAndTheTextsHeap) {
	kaWinStr s;
	EXPECT_EQ(s.Size(), static_cast<int>(sizeof(kaWinVar)));
	s.SetName("abcd");
	s.Set("short");
	// The four letters of the name count, but "short" adds nothing because it fits inside the
	// string object. A text of 100 characters needs an allocation, which is larger than the text
	// itself.
	EXPECT_EQ(s.Size(), static_cast<int>(sizeof(kaWinVar)) + 4);
	s.Set(std::string(100, 'x').c_str());
	EXPECT_GT(s.Size(), static_cast<int>(sizeof(kaWinVar)) + 4 + 100);
}

// The fraction is cut towards zero, so 7.9 gives 7 and -7.9 gives -7. Values outside the int range
// stop at its ends. 2147483520 is the largest float below 2^31 and must still convert exactly.
TEST(GuiFloatToIntTest, SaturatesAndTakesNaNAsZero) {
	const struct {
		float in;
		int out;
	} cases[] = {
		{0.0f, 0},
		{7.9f, 7},
		{-7.9f, -7},
		{std::numeric_limits<float>::quiet_NaN(), 0},
		{-std::numeric_limits<float>::quiet_NaN(), 0},
		{3e9f, INT_MAX},
		{-3e9f, INT_MIN},
		{std::numeric_limits<float>::infinity(), INT_MAX},
		{-std::numeric_limits<float>::infinity(), INT_MIN},
		{2147483520.0f, 2147483520},
		{-2147483648.0f, INT_MIN},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(GUI_FloatToInt(c.in), c.out) << c.in;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
