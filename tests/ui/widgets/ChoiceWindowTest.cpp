// The choice window: how its choices and values texts split, its cvar and GUI-state bindings,
// and its keys, mouse buttons and first-letter search.

#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "ui/widgets/ChoiceWindow.h"
#include "ui/widgets/WidgetFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using widgetFixture::WidgetFixture;

class ChoiceWindowTest : public WidgetFixture {
protected:
	kaChoiceWindow *LoadChoice(const std::string &body) {
		Load("choiceDef c { rect 10, 10, 200, 20 " + body + " }");
		return Child<kaChoiceWindow>("c");
	}
	static std::string Joined(const kaList<kaStr> &list) {
		std::string out;
		for (int i = 0; i < list.Num(); i++) {
			out += (i != 0 ? "|" : "") + std::string(list[i].c_str());
		}
		return out;
	}
};

TEST_F(ChoiceWindowTest, ChoicesAndValuesSplit) {
	Common().languageDict.AddKeyVal("#str_950001", "Translated");
	const struct {
		const char *choices;
		const char *values;
		const char *wantChoices;
		const char *wantValues;
	} rows[] = {
		// A quoted part protects its semicolon.
		{"\"a;b\" ; c", "", "a;b|c", ""},
		// A letter after the closing quote: the quote protects nothing and stays.
		{"\"a;b\"x ; c", "", "\"a|b\"x|c", ""},
		{"#str_950001;plain", "", "Translated|plain", ""},
		{"\"\";one; ;", "", "one", ""},
		{"'s;q' ;two", "", "s;q|two", ""},
		{"\"es\\\"c\";z", "", "es\"c|z", ""},
		{"a;b;c", "0;1;-1", "a|b|c", "0|1|-1"},
		{"a;b", "big word ; x", "a|b", "big word|x"},
		{"a;b", "1;2;3", "a|b", "1|2"},
		{"a;b;c", "9", "a|b|c", "9|b|c"},
		// Values keep empty entries and every byte between the separators.
		{"Default;Built-in;USB headset", "\"\";Built-in;usb-1", "Default|Built-in|USB headset", "|Built-in|usb-1"},
		{"Card", "hw:0,0", "Card", "hw:0,0"},
		{"a;b;c", ";;z", "a|b|c", "||z"},
		{"a;b", " - 1 ; \"x;y\" ", "a|b", "- 1|x;y"},
	};
	for (const auto &r : rows) {
		kaChoiceWindow *c = LoadChoice("");
		ASSERT_NE(c, nullptr);
		c->choicesStr = r.choices;
		c->choiceVals = r.values;
		c->UpdateChoicesAndVals();
		EXPECT_EQ(Joined(c->choices), r.wantChoices) << r.choices;
		EXPECT_EQ(Joined(c->values), r.wantValues) << r.choices << " / " << r.values;
	}
}

// A values text with a byte a lexer would not know: the value keeps it, and nothing warns.
TEST_F(ChoiceWindowTest, AnUnknownByteInTheValuesIsKept) {
	kaChoiceWindow *c = LoadChoice("");
	ASSERT_NE(c, nullptr);
	c->choicesStr = "a;b";
	c->choiceVals = "x;\xc3\xa9;y";
	Common().Clear();
	EXPECT_NO_THROW(c->UpdateChoicesAndVals());
	EXPECT_EQ(Joined(c->values), "x|\xc3\xa9");
	EXPECT_EQ(Common().WarningLines(), "");
	EXPECT_NO_THROW(Draw());
	EXPECT_EQ(Common().WarningLines(), "");
}

// Choosing the entry whose value is empty stores the empty text in the bound cvar.
TEST_F(ChoiceWindowTest, ABoundChoiceStoresTheEmptyDefault) {
	kaCVar device("t_choiceDevice", "usb-1", 0, "");
	kaChoiceWindow *c = LoadChoice("choices \"Default;Built-in;USB headset\" values \"\\\"\\\";Built-in;usb-1\" "
	                               "choicetype 1 cvar \"t_choiceDevice\"");
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(Joined(c->values), "|Built-in|usb-1");
	EXPECT_EQ(c->currentChoice, 2);
	Press(c, K_LEFTARROW);
	EXPECT_STREQ(device.GetString(), "Built-in");
	Press(c, K_LEFTARROW);
	EXPECT_STREQ(device.GetString(), "");
	Press(c, K_RIGHTARROW);
	EXPECT_STREQ(device.GetString(), "Built-in");
}

TEST_F(ChoiceWindowTest, CvarBindingByIndexAndByValue) {
	kaCVar byIndex("t_choiceIndex", "1", 0, "");
	kaChoiceWindow *c = LoadChoice("choices \"Off;On;Auto\" cvar \"t_choiceIndex\"");
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->currentChoice, 1);
	EXPECT_EQ(State("t_choiceIndex"), "1");
	Press(c, K_RIGHTARROW);
	EXPECT_STREQ(byIndex.GetString(), "2");
	Press(c, K_MOUSE1);
	EXPECT_STREQ(byIndex.GetString(), "0");
	Press(c, K_MOUSE2);
	EXPECT_STREQ(byIndex.GetString(), "2");

	kaCVar byValue("t_choiceValue", "nonsense", 0, "");
	c = LoadChoice("choices \"Low;High\" values \"lo;hi\" choicetype 1 cvar \"t_choiceValue\" gui \"picked\"");
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->currentChoice, 0);
	Press(c, K_LEFTARROW);
	EXPECT_STREQ(byValue.GetString(), "hi");
	// With a cvar bound the gui key takes the index.
	EXPECT_EQ(State("picked"), "1");
	EXPECT_EQ(Common().WarningLines(), "");

	LoadChoice("choices \"a;b\" cvar \"t_choiceMissing\"");
	EXPECT_NE(Common().WarningLines().find(
		"kaChoiceWindow::InitVars: gui 'guis/widgets.gui' window 'c' references undefined cvar 't_choiceMissing'"),
		std::string::npos) << Common().WarningLines();
}

// A mod's options menu bound to a root or a fixed value shows it and cannot change it: a choice
// could otherwise have moved fs_savepath for the file system's next restart.
TEST_F(ChoiceWindowTest, ACvarAGuiMayNotChangeIsOnlyShown) {
	kaCVar fixed("t_choiceInit", "1", CVAR_INIT, "");
	kaCVar root("fs_choiceRoot", "/save", CVAR_ARCHIVE, "");
	for (kaCVar *cvar : {&fixed, &root}) {
		SCOPED_TRACE(cvar->GetName());
		Common().Clear();
		kaChoiceWindow *c = LoadChoice("choices \"/save;/elsewhere\" values \"/save;/elsewhere\" choicetype 1 cvar \"" +
		                               std::string(cvar->GetName()) + "\"");
		ASSERT_NE(c, nullptr);
		const std::string before = cvar->GetString();
		Press(c, K_RIGHTARROW);
		Press(c, K_MOUSE1);
		EXPECT_EQ(cvar->GetString(), before);
		EXPECT_EQ(Common().warnings.size(), 1u) << Common().WarningLines();
		EXPECT_NE(Common().WarningLines().find("GUI guis/widgets.gui window c may not change cvar " +
		                                       std::string(cvar->GetName()) + ": "),
		          std::string::npos)
		    << Common().WarningLines();
	}
}

TEST_F(ChoiceWindowTest, GuiKeyTakesTheValueString) {
	kaChoiceWindow *c = LoadChoice("choices \"Red;Green\" values \"r;g\" choicetype 1 gui \"colour\"");
	ASSERT_NE(c, nullptr);
	Press(c, K_RIGHTARROW);
	EXPECT_EQ(State("colour"), "g");
	// The displayed entry follows the key.
	gui.SetStateString("colour", "r");
	c->UpdateChoice();
	EXPECT_EQ(c->currentChoice, 0);
}

TEST_F(ChoiceWindowTest, FirstLetterSearchWrapsAndReleasesRunOnlyTheReleaseScript) {
	kaChoiceWindow *c = LoadChoice("choices \"Low;Medium;Large\" gui \"size\" "
		"onAction { set \"gui::acted\" \"yes\" ; } onActionRelease { set \"gui::released\" \"yes\" ; }");
	ASSERT_NE(c, nullptr);
	Type(c, "l");
	EXPECT_EQ(c->currentChoice, 2);
	Type(c, "L");
	EXPECT_EQ(c->currentChoice, 0);
	Type(c, "z");
	EXPECT_EQ(c->currentChoice, 0);

	gui.SetStateString("acted", "no");
	gui.SetStateString("released", "no");
	const sysEvent_s up = Key(K_MOUSE1, false);
	c->HandleEvent(&up, nullptr);
	EXPECT_EQ(c->currentChoice, 0);
	EXPECT_EQ(State("acted"), "no");
	EXPECT_EQ(State("released"), "yes");
	const sysEvent_s other = Key('q', false);
	EXPECT_STREQ(c->HandleEvent(&other, nullptr), "");
}

TEST_F(ChoiceWindowTest, UnknownCvarValueShowsTheFirstEntryAndTextAlignIsIgnored) {
	kaCVar bound("t_choiceUnknown", "purple", 0, "");
	kaChoiceWindow *c = LoadChoice("choices \"a;b;c\" choicetype 1 cvar \"t_choiceUnknown\" textalign 2");
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->currentChoice, 0);
	Draw();
	EXPECT_EQ(c->textAlign, 0);
	// The first glyph starts at the text rectangle's left edge, not at its right.
	ASSERT_FALSE(render.quads.empty());
	float minX = 1e9f;
	for (const auto &q : render.quads) {
		minX = std::min(minX, q.v[0].xyz.x);
	}
	EXPECT_LT(minX, 40.0f);
}

TEST_F(ChoiceWindowTest, InputOnAnEmptyStringTypedListStoresNothing) {
	kaChoiceWindow *c = LoadChoice("choicetype 1 onAction { set \"cmd\" \"acted\" ; }");
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->choices.Num(), 0);
	for (int key : {int(K_RIGHTARROW), int(K_LEFTARROW), int(K_MOUSE1), int('x')}) {
		const sysEvent_s down = Key(key, true);
		EXPECT_NO_FATAL_FAILURE(c->HandleEvent(&down, nullptr));
	}
	Type(c, "q");
	EXPECT_EQ(c->currentChoice, 0);
	// An unbound, empty list draws nothing.
	Draw();
	EXPECT_EQ(c->choices.Num(), 0);
	// A bound one says so.
	c = LoadChoice("gui \"g\"");
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(Joined(c->choices), "No Choices Defined");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
