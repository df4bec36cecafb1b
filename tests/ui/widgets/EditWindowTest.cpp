// The edit and field windows: each row a GUI script and what a player does to it, then hostile
// texts (far longer than the editing limit, UTF-8, a flood of typing).

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "engine/input/KeyInput.h"
#include "ui/widgets/EditWindow.h"
#include "ui/widgets/FieldWindow.h"
#include "ui/widgets/SliderWindow.h"
#include "ui/widgets/WidgetFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using widgetFixture::WidgetFixture;

// Whether the bytes are UTF-8, decoded the long way round.
bool ValidUtf8(const std::string &s) {
	// Decodes by hand so that the check does not lean on the code under test. Each pass takes one
	// character: the lead byte gives n, the count of following bytes, and the first bits of cp. An
	// empty string is valid.
	size_t i = 0;
	while (i < s.size()) {
		const unsigned char c = static_cast<unsigned char>(s[i]);
		int n = 0;
		uint32_t cp = 0;
		if (c < 0x80) {
			i++;
			continue;
		} else if ((c & 0xE0) == 0xC0) {
			n = 1;
			cp = c & 0x1F;
		} else if ((c & 0xF0) == 0xE0) {
			n = 2;
			cp = c & 0x0F;
		} else if ((c & 0xF8) == 0xF0) {
			n = 3;
			cp = c & 0x07;
		} else {
			// A continuation byte with no lead (0x80 to 0xBF) and lead bytes from 0xF8 up end
			// here.
			return false;
		}
		for (int k = 1; k <= n; k++) {
			// The length test comes first, so a sequence cut off by the end of the string fails
			// instead of reading on.
			if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
				return false;
			}
			// Six bits a byte: C3 AB starts with cp 3, and 3 * 64 + 0x2B gives 0xEB.
			cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
		}
		// The smallest code point that needs n following bytes. A smaller one is an overlong form:
		// C0 80 decodes to 0, under 0x80, and is refused, as are surrogates and values past
		// 0x10FFFF.
		const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
		if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
			return false;
		}
		i += n + 1;
	}
	return true;
}

// The helpers are public because the table's lambdas call them through an EditWindowTest
// reference, which protected access would refuse inside the class TEST_F derives.
class EditWindowTest : public WidgetFixture {
public:
	// The body comes after the fixed rect and text scale, so a row adds only the keywords it is
	// about. The result is not checked for null here.
	kaEditWindow *Edit(const std::string &body) {
		Load("editDef e { rect 10, 10, 200, 40 textscale 0.25 " + body + " }");
		return Child<kaEditWindow>("e");
	}
	void Focus(kaWindow *w) { gui.GetDesktop()->SetFocus(w); }
	// The glyph quads a draw of the desktop gives, the caret's excluded while unfocused.
	size_t Quads() {
		Draw();
		return render.quads.size();
	}
};

// All rows run on one fixture object, so whatever a row leaves in it reaches the next one unless
// the loop at the end resets it.
TEST_F(EditWindowTest, Editing) {
	const struct row_t {
		const char *name;
		std::function<void(EditWindowTest &)> run;
	} rows[] = {
		{"maxchars 0 is a limit of 10",
			[](EditWindowTest &t) {
				kaEditWindow *e = t.Edit("maxchars 0");
				EXPECT_EQ(e->maxChars, 10);
				t.Focus(e);
				// Fifteen letters against a limit of 10: the last five are refused, not swapped
				// in.
				Type(e, "abcdefghijklmno");
				EXPECT_STREQ(e->text.c_str(), "abcdefghij");
			}},
		{"a negative maxchars counts as none given, so Backspace takes one character",
			[](EditWindowTest &t) {
				kaEditWindow *e = t.Edit("maxchars -5 text \"hello\"");
				EXPECT_EQ(e->maxChars, 10);
				t.Focus(e);
				Type(e, "\b");
				EXPECT_STREQ(e->text.c_str(), "hell");
			}},
		{"maxchars 1 in insert mode takes one character and keeps the caret at 0",
			[](EditWindowTest &t) {
				kaEditWindow *e = t.Edit("maxchars 1");
				t.Focus(e);
				// The a fills the only place and b is refused. The caret stays at 0 here, while
				// with the longer limits of TypingFloodStopsAtTheLimit it ends behind the last
				// character.
				Type(e, "ab");
				EXPECT_STREQ(e->text.c_str(), "a");
				EXPECT_EQ(e->cursorPos, 0);
			}},
		{"maxchars 1 in overstrike mode replaces the one character",
			[](EditWindowTest &t) {
				kaEditWindow *e = t.Edit("maxchars 1");
				t.Focus(e);
				// The overstrike flag lives in the device context, not in the window, so it would
				// outlast this row without the reset in the loop below.
				Press(e, K_INS);
				EXPECT_TRUE(t.dc.GetOverstrike());
				Type(e, "abc");
				EXPECT_STREQ(e->text.c_str(), "c");
				EXPECT_EQ(e->cursorPos, 0);
			}},
		{"numericNegative takes a minus only first and once",
			[](EditWindowTest &t) {
				kaEditWindow *e = t.Edit("numeric 1 numericNegative 1");
				t.Focus(e);
				// Of these six characters the second minus and the x are refused, which leaves
				// -5.2. The next try puts the caret first, where a minus may stand, but the text
				// already has one.
				Type(e, "-5-x.2");
				EXPECT_STREQ(e->text.c_str(), "-5.2");
				Press(e, K_HOME);
				Type(e, "-");
				EXPECT_STREQ(e->text.c_str(), "-5.2");
				kaEditWindow *p = t.Edit("numeric 1");
				t.Focus(p);
				Type(p, "-1");
				EXPECT_STREQ(p->text.c_str(), "1");
			}},
		{"a live numeric negative field leaves its cvar while it holds nothing or a minus",
			[](EditWindowTest &t) {
				kaCVar bound("t_editNumber", "7", 0, "");
				kaEditWindow *e = t.Edit("numeric 1 numericNegative 1 cvar \"t_editNumber\"");
				t.Draw();
				EXPECT_STREQ(e->text.c_str(), "7");
				t.Focus(e);
				// Empties the field. The draw after it is where the two sides could overwrite each
				// other: the 7 must neither come back into the text nor be lost from the cvar.
				Type(e, "\b");
				t.Draw();
				EXPECT_STREQ(bound.GetString(), "7");
				EXPECT_STREQ(e->text.c_str(), "");
				Type(e, "-");
				t.Draw();
				EXPECT_STREQ(bound.GetString(), "7");
				// No draw follows, so the keystroke itself has to write -3 to the cvar.
				Type(e, "3");
				EXPECT_STREQ(bound.GetString(), "-3");
			}},
		{"cvarMax caps the integer written, and a number too long for an int is capped too",
			[](EditWindowTest &t) {
				kaCVar bound("t_editMax", "0", CVAR_INTEGER, "");
				kaEditWindow *e = t.Edit("cvar \"t_editMax\" cvarMax 8");
				t.Focus(e);
				// Removes the 0 the cvar supplied, then types 12, which is stored as 8. The longer
				// number below is past 2147483647 and must meet the same cap instead of wrapping
				// to some other value.
				Type(e, "\b12");
				EXPECT_EQ(bound.GetInteger(), 8);
				Type(e, "\b\b99999999999");
				EXPECT_EQ(bound.GetInteger(), 8);
			}},
		{"Ctrl+Left and Ctrl+Right move by words between spaces",
			[](EditWindowTest &t) {
				kaEditWindow *e = t.Edit("text \"ab  cd\"");
				t.Focus(e);
				EXPECT_EQ(e->cursorPos, 6);
				kaKeyInput::Init();
				// The window is sent only the arrow; that CTRL is held comes from the key input
				// state, which therefore has to be initialised first and shut down afterwards.
				kaKeyInput::PreliminaryKeyEvent(K_CTRL, true);
				Press(e, K_LEFTARROW);
				// In "ab  cd" the words start at 0 and 4 and the end is 6, so the caret goes 6, 4,
				// 0, and then forward over both spaces to 4.
				EXPECT_EQ(e->cursorPos, 4);
				Press(e, K_LEFTARROW);
				EXPECT_EQ(e->cursorPos, 0);
				Press(e, K_RIGHTARROW);
				EXPECT_EQ(e->cursorPos, 4);
				kaKeyInput::PreliminaryKeyEvent(K_CTRL, false);
				kaKeyInput::Shutdown();
				Press(e, K_LEFTARROW);
				EXPECT_EQ(e->cursorPos, 3);
				Press(e, K_END);
				EXPECT_EQ(e->cursorPos, 6);
				// At the end of the text there is nothing to delete, so only the DEL after HOME
				// counts and takes the a.
				Press(e, K_DEL);
				Press(e, K_HOME);
				Press(e, K_DEL);
				EXPECT_STREQ(e->text.c_str(), "b  cd");
			}},
		{"the release of ENTER answers with onEnterRelease's text, other releases with nothing",
			[](EditWindowTest &t) {
				kaEditWindow *e = t.Edit("onEnterRelease { set \"cmd\" \"released\" ; } "
										 "onEnter { set \"cmd\" \"entered\" ; } onActionRelease { set \"cmd\" \"other\" ; }");
				t.Focus(e);
				const sysEvent_s down = Key(K_ENTER, true);
				EXPECT_STREQ(e->HandleEvent(&down, nullptr), "entered");
				const sysEvent_s up = Key(K_ENTER, false);
				EXPECT_STREQ(e->HandleEvent(&up, nullptr), "released");
				// The window has an onActionRelease script, yet releasing a letter must not return
				// its text.
				const sysEvent_s other = Key('a', false);
				EXPECT_STREQ(e->HandleEvent(&other, nullptr), "");
			}},
		{"a password field draws one star a byte, escapes included, and puts the caret by stars",
			[](EditWindowTest &t) {
				kaEditWindow *e = t.Edit("password 1 text \"^1ab\"");
				// The four bytes ^, 1, a and b give four stars. In the plain window the first two
				// are a colour escape and draw no glyph, which leaves two quads.
				const size_t stars = t.Quads();
				kaEditWindow *plain = t.Edit("text \"^1ab\"");
				(void)plain;
				EXPECT_EQ(stars, 4u);
				EXPECT_EQ(t.Quads(), 2u);
				e = t.Edit("password 1 text \"^1ab\"");
				t.Focus(e);
				// Moves the caret from 4 to 3, so it should stand three star widths in, whatever
				// the width of the hidden letters.
				Press(e, K_LEFTARROW);
				t.Draw();
				kaRectangle r;
				float caretX = -1;
				ASSERT_TRUE(e->GetTextInputState(r, caretX));
				EXPECT_EQ(caretX, 3.0f * static_cast<float>(t.dc.TextWidth("*", 0.25f, -1)));
			}},
		{"a wrapped window with more lines than fit gets a scroll bar and narrows by its width",
			[](EditWindowTest &t) {
				std::string lines;
				for (int i = 0; i < 20; i++) {
					lines += "line" + std::to_string(i) + "\\n";
				}
				kaEditWindow *e = t.Edit("wrap 1 readonly 1 text \"" + lines + "\"");
				ASSERT_NE(e->scroller, nullptr);
				EXPECT_EQ(e->GetChild(e->GetChildCount() - 1), e->scroller);
				EXPECT_STREQ(e->scroller->GetName(), "_scrollerWinV");
				// The test game has no scroll-bar art; give the bar the width the shipped art has.
				e->sizeBias = 16;
				// The width was changed after loading, so the layout and the bar's range are
				// brought up to date before they are read.
				e->EnsureCursorVisible();
				// A line takes 1.25 times the tallest character, and the cast drops a line that
				// fits only in part. The bar's top value is the first line of the last full page:
				// with 20 lines and 2 in view it would be 18.
				const int visible = static_cast<int>(e->textRect.h / (e->GetMaxCharHeight() * 1.25f));
				ASSERT_GT(e->breaks.Num(), visible);
				EXPECT_EQ(e->scroller->GetHigh(), static_cast<float>(e->breaks.Num() - visible));
				t.Draw();
				float widest = 0;
				for (const auto &q : t.render.quads) {
					widest = std::max(widest, q.v[2].xyz.x);
				}
				// Adding actualX - drawRect.x turns the text rectangle's window coordinates into
				// screen ones. The 16 is the bar's width set above, and 0.01 allows for float
				// rounding.
				EXPECT_LE(widest, e->textRect.x + e->actualX - e->drawRect.x + e->textRect.w - 16 + 0.01f);
				// The wheel scrolls it.
				const sysEvent_s wheel = Key(K_MWHEELDOWN);
				e->HandleEvent(&wheel, nullptr);
				EXPECT_EQ(e->scroller->GetValue(), 1);

				kaEditWindow *f = t.Edit("wrap 1 readonly 1 forceScroll 1 text \"" + lines + "\"");
				f->sizeBias = 16;
				f->EnsureCursorVisible();
				// Equality alone would also hold for a bar with no range, 0 against 0, hence the
				// second check.
				EXPECT_EQ(f->scroller->GetValue(), f->scroller->GetHigh());
				EXPECT_GT(f->scroller->GetValue(), 0);
			}},
		{"a read-only window reports no text-input state, an editable one its caret",
			[](EditWindowTest &t) {
				kaEditWindow *e = t.Edit("readonly 1 text \"abc\"");
				t.Focus(e);
				t.Draw();
				kaRectangle r;
				// A value no caret would have, to show that a refused query leaves the argument
				// alone.
				float caretX = -5;
				EXPECT_FALSE(e->GetTextInputState(r, caretX));
				EXPECT_FALSE(t.gui.GetTextInputState(r, caretX));
				EXPECT_EQ(caretX, -5);
				e = t.Edit("text \"abc\"");
				t.Focus(e);
				t.Draw();
				ASSERT_TRUE(t.gui.GetTextInputState(r, caretX));
				// The position counts from the start of the text, not of the screen: three
				// letters, with the caret behind the last.
				EXPECT_EQ(caretX, static_cast<float>(t.dc.TextWidth("abc", 0.25f, -1)));
				EXPECT_EQ(r.w, e->textRect.w);
			}},
		{"a field window drops about half of a text twice too wide",
			[](EditWindowTest &t) {
				t.Load("fieldDef f { rect 0, 0, 100, 20 textscale 0.25 cursorvar \"caret\" text \"short\" }");
				kaFieldWindow *f = t.Child<kaFieldWindow>("f");
				ASSERT_NE(f, nullptr);
				t.Draw();
				EXPECT_EQ(f->paintOffset, 0);
				const int w = t.dc.TextWidth("x", 0.25f, -1);
				// Letters enough for twice the text width, rounded down. With 98 units of width
				// and 4 a letter that is 49 letters; 25 must go for the other 24 to fit in 96, one
				// more than 49 / 2, which is why the check below allows 1.
				const std::string wide(static_cast<size_t>(2 * f->textRect.w / w), 'x');
				f->text = wide.c_str();
				// The field takes its caret from this state key when it draws, so the key is set
				// before the draw.
				t.gui.SetStateString("caret", "3");
				t.Draw();
				EXPECT_EQ(f->cursorPos, 3);
				const int n = static_cast<int>(wide.size());
				EXPECT_NEAR(f->paintOffset, n / 2, 1);
				EXPECT_LE(t.dc.TextWidth(wide.c_str() + f->paintOffset, 0.25f, -1), f->textRect.w);
			}},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		dc.SetOverstrike(false);
		Common().Clear();
		// A failed ASSERT inside a row returns from that row's lambda only; the warning check and
		// the later rows still run.
		row.run(*this);
		EXPECT_EQ(Common().WarningLines(), "");
	}
}

// A text far longer than the editing limit, from each of its three sources, is shown, scrolls,
// and keeps every byte through a caret move, a refused keystroke and a deletion.
TEST_F(EditWindowTest, LongTextsKeepEveryByte) {
	std::string big;
	// Every ninth word ends its line, so the text has real line breaks as well as places to wrap.
	// The loop overshoots and the resize cuts it to exactly 70000 bytes.
	for (int i = 0; big.size() < 70000; i++) {
		big += "word" + std::to_string(i) + (i % 9 == 8 ? "\n" : " ");
	}
	big.resize(70000);
	Put("guis/long.txt", big);
	kaCVar bound("t_editLong", "", 0, "");
	const struct {
		const char *name;
		const char *binding;
		// Reads back the place the row's window is bound to, so the checks see what was stored and
		// not just what the window holds.
		std::function<std::string(EditWindowTest &)> bound;
	} rows[] = {
		{"cvar", "cvar \"t_editLong\"", [](EditWindowTest &) { return std::string(cvarSystem->GetCVarString("t_editLong")); }},
		{"state key", "text \"gui::longText\"", [](EditWindowTest &t) { return t.State("longText"); }},
		{"source file", "text \"gui::longText\" source \"guis/long.txt\"",
			[](EditWindowTest &t) { return t.State("longText"); }},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		Common().Clear();
		const bool fromFile = std::string(row.name) == "source file";
		// For the file row the cvar and the state key are emptied, so the long text can have come
		// from nowhere but the file.
		bound.SetString(fromFile ? "" : big.c_str());
		gui.State().Set("longText", fromFile ? "" : big.c_str());
		kaEditWindow *e = Edit(std::string("wrap 1 ") + row.binding);
		Draw();
		EXPECT_GT(render.quads.size(), 0u);
		// Loading and drawing must not write a shortened text back.
		EXPECT_EQ(row.bound(*this), big);
		Focus(e);
		Draw();
		EXPECT_GT(e->scroller->GetHigh(), 0);
		Press(e, K_HOME);
		kaKeyInput::Init();
		kaKeyInput::PreliminaryKeyEvent(K_CTRL, true);
		Press(e, K_HOME);
		kaKeyInput::PreliminaryKeyEvent(K_CTRL, false);
		kaKeyInput::Shutdown();
		EXPECT_EQ(e->cursorPos, 0);
		Press(e, K_RIGHTARROW);
		Press(e, K_RIGHTARROW);
		EXPECT_EQ(e->cursorPos, 2);
		// The text is over the limit, so the letter is refused, while the deletions below still
		// work.
		Type(e, "Q");
		EXPECT_EQ(row.bound(*this), big);
		Press(e, K_DEL);
		std::string want = big;
		// The text starts with word0 and the caret is at 2: DEL takes the r, then Backspace takes
		// the o before the caret.
		want.erase(2, 1);
		EXPECT_EQ(row.bound(*this), want);
		EXPECT_EQ(e->text.Length(), 69999);
		Type(e, "\b");
		want.erase(1, 1);
		EXPECT_EQ(row.bound(*this), want);
		// END alone ends the caret's line; with CTRL it goes to the end of the text, the last line in view.
		Press(e, K_END);
		ASSERT_GT(e->breaks.Num(), 1);
		// breaks[1] is where the second line starts; the caret stops one byte before it.
		EXPECT_EQ(e->cursorPos, e->breaks[1] - 1);
		kaKeyInput::Init();
		kaKeyInput::PreliminaryKeyEvent(K_CTRL, true);
		Press(e, K_END);
		kaKeyInput::PreliminaryKeyEvent(K_CTRL, false);
		kaKeyInput::Shutdown();
		EXPECT_EQ(e->cursorPos, 69998);
		Draw();
		EXPECT_EQ(e->scroller->GetValue(), e->scroller->GetHigh());
		// Comparing the whole text proves that the warning comes once, despite several draws and
		// edits, and that nothing else is reported.
		EXPECT_EQ(Common().WarningLines(),
			"kaEditWindow: gui 'guis/widgets.gui' window 'e' holds 70000 bytes, more than 4095; typing is refused\n");
	}
}

// UTF-8 in the bound cvar moves and deletes by whole characters; code-page bytes stay single.
TEST_F(EditWindowTest, Utf8StaysWhole) {
	const std::string text = "Zo\xC3\xAB na\xC3\xAFve \xE6\xBC\xA2\xE5\xAD\x97";
	kaCVar bound("t_editName", text.c_str(), 0, "");
	kaEditWindow *e = Edit("cvar \"t_editName\"");
	Draw();
	Focus(e);
	// Byte offsets in the first text: the two-byte letters start at 2 and 7, the three-byte ones
	// at 12 and 15, and the end is 18. The first LEFT therefore goes from 18 to 15, and the later
	// one from 9 to 7. Each step continues from the state the one before it left.
	const struct {
		int key;
		const char *want;
		int caret;
	} steps[] = {
		{K_LEFTARROW, "Zo\xC3\xAB na\xC3\xAFve \xE6\xBC\xA2\xE5\xAD\x97", 15},
		{K_BACKSPACE, "Zo\xC3\xAB na\xC3\xAFve \xE5\xAD\x97", 12},
		{K_DEL, "Zo\xC3\xAB na\xC3\xAFve ", 12},
		{K_LEFTARROW, "Zo\xC3\xAB na\xC3\xAFve ", 11},
		{K_LEFTARROW, "Zo\xC3\xAB na\xC3\xAFve ", 10},
		{K_LEFTARROW, "Zo\xC3\xAB na\xC3\xAFve ", 9},
		{K_LEFTARROW, "Zo\xC3\xAB na\xC3\xAFve ", 7},
		{K_DEL, "Zo\xC3\xAB nave ", 7},
		{K_HOME, "Zo\xC3\xAB nave ", 0},
		{K_RIGHTARROW, "Zo\xC3\xAB nave ", 1},
		{K_RIGHTARROW, "Zo\xC3\xAB nave ", 2},
		{K_RIGHTARROW, "Zo\xC3\xAB nave ", 4},
		{K_BACKSPACE, "Zo nave ", 2},
	};
	for (const auto &s : steps) {
		if (s.key == K_BACKSPACE) {
			// Backspace works as a typed character, not as a key press.
			Type(e, "\b");
		} else {
			Press(e, s.key);
		}
		EXPECT_EQ(std::string(bound.GetString()), s.want) << s.key;
		EXPECT_EQ(e->cursorPos, s.caret) << s.key;
		EXPECT_TRUE(ValidUtf8(bound.GetString()));
	}
	// A code-page letter (233) is one byte, removed alone.
	Type(e, "\xE9\xE9");
	EXPECT_EQ(std::string(bound.GetString()), "Zo\xE9\xE9 nave ");
	// 0xE9 could also lead a three-byte sequence, but no continuation bytes follow it here, so
	// only one of the two may go.
	Type(e, "\b");
	EXPECT_EQ(std::string(bound.GetString()), "Zo\xE9 nave ");
}

// A flood of typing in one frame leaves the text at its limit.
TEST_F(EditWindowTest, TypingFloodStopsAtTheLimit) {
	const struct {
		const char *body;
		// Without maxchars the limit is 128; a larger request is cut to the editing limit, as 5000
		// is to 4095.
		int limit;
	} rows[] = {{"", 128}, {"maxchars 100000", kaEditWindow::MAX_EDIT_LENGTH}, {"wrap 1 maxchars 5000", 4095}};
	for (const auto &r : rows) {
		kaEditWindow *e = Edit(r.body);
		Focus(e);
		Type(e, std::string(100000, 'k'));
		EXPECT_EQ(e->text.Length(), r.limit) << r.body;
		EXPECT_EQ(e->cursorPos, r.limit) << r.body;
	}
	EXPECT_EQ(Common().WarningLines(), "");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
