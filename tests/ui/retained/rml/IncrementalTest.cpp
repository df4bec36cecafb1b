// Incremental update on the settings menu: what each kind of write styles, lays out, builds and
// works out the drawing of again, that an idle frame costs nothing and replays the same calls, that
// what the updates leave equals a tree updated whole from scratch, and that a render replaying what
// did not change draws what a render working out every element draws.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RmlFrameCompare.h"
#include "support/RmlLayoutFontEngine.h"
#include "support/RmlRecordingBackEnd.h"
#include "support/RmlSettingsMenu.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/ElementUtilities.h"
#include "ui/retained/rml/Factory.h"

namespace VELMOR_FILE_SCOPE {

// Records the matrices, so frames that differ only in a transform's values can be told apart.
// Layers are handed out by their place on the stack, as a back end that reuses its layers does.
class MatrixRecordingInterface : public rmlTest::RecordingRenderInterface {
public:
	Rml::LayerHandle PushLayer() override {
		Log("PushLayer " + std::to_string(++depth));
		return Rml::LayerHandle(depth);
	}
	void PopLayer() override {
		depth--;
		Log("PopLayer");
	}
	uintptr_t depth = 0;
	void SetTransform(const Rml::Matrix4f *transform) override {
		std::string call = "SetTransform";
		if (transform == nullptr) {
			call += " null";
		} else {
			for (int i = 0; i < 16; i++) {
				call += " " + std::to_string(transform->data()[i]);
			}
		}
		Log(call);
	}
};

int SubtreeSize(const Rml::Element &e) {
	int size = 1;
	for (int i = 0; i < e.GetNumChildren(true); i++) {
		size += SubtreeSize(*e.GetChild(i));
	}
	return size;
}

using Write = std::function<void(Rml::ElementDocument &)>;

// Empty when the lists are the same, else where they first part.
std::string FirstDifference(const std::vector<std::string> &a, const std::vector<std::string> &b) {
	for (size_t i = 0; i < a.size() || i < b.size(); i++) {
		const std::string x = i < a.size() ? a[i] : "(end)", y = i < b.size() ? b[i] : "(end)";
		if (x != y) {
			return "call " + std::to_string(i) + ": '" + x + "', against '" + y + "'";
		}
	}
	return "";
}

class RmlIncrementalTest : public ::testing::Test {
protected:
	void SetUp() override {
		Rml::Shutdown();
		backEnds.Install();
		Rml::SetFontEngineInterface(&fonts);
		Rml::SetRenderInterface(&render);
		ASSERT_TRUE(Rml::Initialise());
		context = Load("menu");
		ASSERT_NE(context, nullptr);
		document = context->GetDocument(0);
		ASSERT_NE(document, nullptr);
		ASSERT_TRUE(context->Render());
	}
	void TearDown() override { Rml::Shutdown(); }

	Rml::Context *Load(const std::string &name) {
		Rml::Context *made = Rml::CreateContext(name, {640, 480});
		if (made == nullptr) {
			return nullptr;
		}
		Rml::ElementDocument *loaded = made->LoadDocumentFromMemory(rmlTest::SettingsMenuDocument());
		if (loaded == nullptr) {
			return nullptr;
		}
		loaded->Show();
		made->Update();
		return made;
	}
	Rml::Element &Get(const std::string &id) {
		Rml::Element *e = document->GetElementById(id);
		EXPECT_NE(e, nullptr) << id;
		return *e;
	}
	Rml::ElementText &Text(const std::string &id) { return dynamic_cast<Rml::ElementText &>(*Get(id).GetChild(0)); }
	// One frame's statistics.
	Rml::UpdateStatistics Frame(bool skip_hidden = false) {
		context->Update(skip_hidden);
		EXPECT_TRUE(context->Render());
		return context->GetUpdateStatistics();
	}
	std::vector<std::string> Calls() {
		render.calls.clear();
		context->Update();
		EXPECT_TRUE(context->Render());
		return render.calls;
	}
	// The calls of one render, less the compiling and releasing that new geometry and filters cost
	// the first render that draws them; whole works out every element's drawing.
	std::vector<std::string> DrawCalls(bool whole) {
		render.calls.clear();
		context->SetIncrementalUpdate(!whole);
		EXPECT_TRUE(context->Render());
		context->SetIncrementalUpdate(true);
		std::vector<std::string> drawn;
		for (const std::string &call : render.calls) {
			if (call.rfind("Compile", 0) != 0 && call.rfind("Release", 0) != 0) {
				drawn.push_back(call);
			}
		}
		return drawn;
	}
	// The same writes on a menu loaded afresh, styled and laid out whole, agree with this one.
	void ExpectSameAsFromScratch(const std::vector<Write> &writes) {
		Rml::Context *fresh = Load("fresh");
		ASSERT_NE(fresh, nullptr);
		for (const Write &write : writes) {
			write(*fresh->GetDocument(0));
		}
		fresh->SetIncrementalUpdate(false);
		fresh->Update();
		EXPECT_EQ(rmlTest::CompareFrames(*context->GetRootElement(), *fresh->GetRootElement()), "");
		Rml::RemoveContext("fresh");
	}

	rmlTest::RecordingBackEnds backEnds;
	MatrixRecordingInterface render;
	rmlTest::QuadFontEngine fonts;
	Rml::Context *context = nullptr;
	Rml::ElementDocument *document = nullptr;
};

TEST_F(RmlIncrementalTest, EachWriteDoesOnlyTheWorkItAsksFor) {
	const int rowSize = SubtreeSize(Get("row7"));
	// Text is drawn by its parent: a row is itself, a label, a value and a knob.
	const int rowElements = 4;
	const int columnElements = 1 + rmlTest::settingsMenuRows * rowElements;
	struct Case {
		const char *name;
		Write write;
		int styled, laidOut, geometries, textLines;
		// Elements whose drawing is worked out again; the others replay theirs.
		int drawn;
	};
	const Case cases[] = {
	    {"a width the sheet gives", [](Rml::ElementDocument &d) { d.GetElementById("knob3")->SetProperty("width", "12px"); },
	     1, 0, 0, 0, 1},
	    {"the same width again", [](Rml::ElementDocument &d) { d.GetElementById("knob3")->SetProperty("width", "12px"); },
	     0, 0, 0, 0, 0},
	    {"a class set again", [](Rml::ElementDocument &d) { d.GetElementById("knob3")->SetAttribute("class", "knob"); },
	     0, 0, 0, 0, 0},
	    {"a text set again", [](Rml::ElementDocument &d) {
		     dynamic_cast<Rml::ElementText &>(*d.GetElementById("label3")->GetChild(0)).SetText("Setting 3");
	     }, 0, 0, 0, 0, 0},
	    // The knob becomes a stacking context of its own: its row orders its children again.
	    {"a transform", [](Rml::ElementDocument &d) { d.GetElementById("knob9")->SetProperty("transform", "translateX(30px)"); },
	     1, 0, 0, 0, 2},
	    {"another transform", [](Rml::ElementDocument &d) { d.GetElementById("knob9")->SetProperty("transform", "translateX(10px)"); },
	     1, 0, 0, 0, 1},
	    {"a background colour", [](Rml::ElementDocument &d) { d.GetElementById("row4")->SetProperty("background-color", "#ff0000"); },
	     1, 0, 1, 0, 1},
	    {"a label's text of the same length", [](Rml::ElementDocument &d) {
		     dynamic_cast<Rml::ElementText &>(*d.GetElementById("label7")->GetChild(0)).SetText("Setting X");
	     }, 0, rowSize, 0, 1, rowElements},
	    // The label that grows to fill the row gives up the width: its box is built again too.
	    {"a knob's width inside its row", [](Rml::ElementDocument &d) { d.GetElementById("knob7")->SetProperty("width", "20px"); },
	     1, rowSize, 2, 0, rowElements},
	    // The other rows keep their layout, moved along: the column and the row alone are laid out.
	    {"a row's height inside the column", [](Rml::ElementDocument &d) { d.GetElementById("row2")->SetProperty("height", "30px"); },
	     1, 1 + rowSize, -1, -1, columnElements},
	    {"a colour the label's text inherits", [](Rml::ElementDocument &d) { d.GetElementById("label5")->SetProperty("color", "#00ff00"); },
	     2, 0, 0, 1, 1},
	};
	std::vector<Write> applied;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		c.write(*document);
		applied.push_back(c.write);
		const bool dirtying = c.styled != 0 || c.laidOut != 0 || c.textLines != 0;
		EXPECT_EQ(context->GetNextUpdateDelay(), dirtying ? 0.0 : std::numeric_limits<double>::infinity());
		const Rml::UpdateStatistics stats = Frame();
		EXPECT_EQ(stats.elements_styled, c.styled);
		EXPECT_EQ(stats.elements_laid_out, c.laidOut);
		if (c.geometries >= 0) {
			EXPECT_EQ(stats.geometries_built, c.geometries);
		}
		if (c.textLines >= 0) {
			EXPECT_EQ(stats.text_lines_generated, c.textLines);
		}
		EXPECT_EQ(stats.draw_lists_built, c.drawn);
		EXPECT_EQ(context->GetNextUpdateDelay(), std::numeric_limits<double>::infinity());
		ExpectSameAsFromScratch(applied);
	}
}

TEST_F(RmlIncrementalTest, ATransformMovesTheBoundingBoxAndNothingElse) {
	Rml::Element &knob = Get("knob9");
	Rml::Rectanglef before, after;
	ASSERT_TRUE(Rml::ElementUtilities::GetBoundingBox(before, &knob, Rml::BoxArea::Border));
	const Rml::Vector2f offset = Get("knob10").GetAbsoluteOffset();
	knob.SetProperty("transform", "translateX(30px)");
	Frame();
	ASSERT_TRUE(Rml::ElementUtilities::GetBoundingBox(after, &knob, Rml::BoxArea::Border));
	EXPECT_FLOAT_EQ(after.Left(), before.Left() + 30.0f);
	EXPECT_FLOAT_EQ(after.Top(), before.Top());
	EXPECT_EQ(Get("knob10").GetAbsoluteOffset(), offset);
}

TEST_F(RmlIncrementalTest, AHiddenRowIsLeftOutUntilItShows) {
	Rml::Element &row = Get("row20");
	const int rowSize = SubtreeSize(row);
	row.SetProperty("display", "none");
	Rml::UpdateStatistics stats = Frame(true);
	// The column is laid out again without the row; the other rows keep their layout.
	EXPECT_EQ(stats.elements_laid_out, 1);
	// Written while hidden: kept, and no update is asked for until it shows.
	Get("label20").SetProperty("font-size", "20px");
	stats = Frame(true);
	EXPECT_EQ(stats.elements_styled, 0);
	EXPECT_EQ(stats.elements_laid_out, 0);
	EXPECT_EQ(context->GetNextUpdateDelay(), std::numeric_limits<double>::infinity());
	row.SetProperty("display", "flex");
	stats = Frame(true);
	EXPECT_EQ(stats.elements_laid_out, 1 + rowSize);
	EXPECT_EQ(Get("label20").GetComputedValues().font_size, 20.0f);
	ExpectSameAsFromScratch({[](Rml::ElementDocument &d) { d.GetElementById("label20")->SetProperty("font-size", "20px"); }});
}

TEST_F(RmlIncrementalTest, AnIdleFrameVisitsNothingAndReplaysTheSameCalls) {
	const std::vector<std::string> first = Calls();
	const std::vector<std::string> second = Calls();
	const Rml::UpdateStatistics &stats = context->GetUpdateStatistics();
	EXPECT_EQ(stats.elements_styled + stats.elements_laid_out + stats.geometries_built + stats.text_lines_generated +
	              stats.draw_lists_built,
	          0);
	EXPECT_EQ(context->GetNextUpdateDelay(), std::numeric_limits<double>::infinity());
	ASSERT_FALSE(first.empty());
	EXPECT_EQ(first, second);
}

TEST_F(RmlIncrementalTest, AFrameAfterATransformDiffersOnlyInThatTransform) {
	Get("knob9").SetProperty("transform", "translateX(10px)");
	const std::vector<std::string> before = Calls();
	Get("knob9").SetProperty("transform", "translateX(30px)");
	const std::vector<std::string> after = Calls();
	ASSERT_EQ(before.size(), after.size());
	int differing = 0;
	for (size_t i = 0; i < before.size(); i++) {
		if (before[i] != after[i]) {
			differing++;
			EXPECT_EQ(before[i].rfind("SetTransform ", 0), 0u) << before[i];
			EXPECT_EQ(after[i].rfind("SetTransform ", 0), 0u) << after[i];
		}
	}
	EXPECT_GT(differing, 0);
}

TEST_F(RmlIncrementalTest, ScrollingMovesTheTransformsOnly) {
	Rml::Element &menu = Get("menu");
	Get("knob40").SetProperty("transform", "rotate(10deg)");
	Frame();
	menu.SetScrollTop(200.0f);
	EXPECT_EQ(context->GetNextUpdateDelay(), 0.0);
	const Rml::UpdateStatistics stats = Frame();
	EXPECT_EQ(stats.elements_styled, 0);
	EXPECT_EQ(stats.elements_laid_out, 0);
	ExpectSameAsFromScratch({[](Rml::ElementDocument &d) { d.GetElementById("knob40")->SetProperty("transform", "rotate(10deg)"); },
	                         [](Rml::ElementDocument &d) { d.GetElementById("menu")->SetScrollTop(200.0f); }});
}

TEST_F(RmlIncrementalTest, TreeChangesAreLaidOutWhereTheyHappen) {
	const std::vector<Write> writes = {
	    [](Rml::ElementDocument &d) { d.GetElementById("row3")->RemoveChild(d.GetElementById("knob3")); },
	    [](Rml::ElementDocument &d) { d.GetElementById("value8")->SetInnerRML("<div>new</div> text"); },
	    [](Rml::ElementDocument &d) { d.GetElementById("menu")->RemoveChild(d.GetElementById("row0")); },
	    [](Rml::ElementDocument &d) {
		    Rml::Element *row = d.GetElementById("row9");
		    row->AppendChild(Rml::Factory::InstanceElement(row, "div", "div", {}))->SetProperty("width", "5px");
	    },
	    [](Rml::ElementDocument &d) { d.GetElementById("label11")->SetAttribute("class", "value"); },
	    // A box inside a row placed by a box outside it: the row cannot be laid out on its own.
	    [](Rml::ElementDocument &d) {
		    Rml::Element *row = d.GetElementById("row5");
		    Rml::Element *added = row->AppendChild(Rml::Factory::InstanceElement(row, "div", "div", {}));
		    added->SetProperty("position", "absolute");
		    added->SetProperty("bottom", "3px");
		    added->SetProperty("width", "7px");
		    added->SetProperty("height", "7px");
	    },
	    [](Rml::ElementDocument &d) { d.GetElementById("knob5")->SetProperty("width", "30px"); },
	    // An absolutely positioned box of fixed size is laid out inside itself.
	    [](Rml::ElementDocument &d) {
		    Rml::Element *menu = d.GetElementById("menu");
		    Rml::Element *popup = menu->AppendChild(Rml::Factory::InstanceElement(menu, "div", "div", {}));
		    popup->SetId("popup");
		    popup->SetProperty("position", "absolute");
		    popup->SetProperty("left", "30px");
		    popup->SetProperty("top", "40px");
		    popup->SetProperty("width", "100px");
		    popup->SetProperty("height", "50px");
		    popup->SetInnerRML("<div>one two three four</div>");
	    },
	    [](Rml::ElementDocument &d) { d.GetElementById("popup")->GetChild(0)->SetProperty("font-size", "30px"); },
	};
	std::vector<Write> applied;
	for (const Write &write : writes) {
		write(*document);
		applied.push_back(write);
		EXPECT_EQ(context->GetNextUpdateDelay(), 0.0);
		Frame();
		ExpectSameAsFromScratch(applied);
	}
	// The last write was laid out inside the absolutely positioned box alone.
	EXPECT_EQ(context->GetUpdateStatistics().elements_laid_out, SubtreeSize(Get("popup")));
}

TEST_F(RmlIncrementalTest, AReplayingRenderDrawsWhatAWholeRenderDraws) {
	struct Step {
		const char *name;
		std::function<void()> write;
		// False renders what the write left without an update first.
		bool update = true;
	};
	auto set = [this](const char *id, const char *name, const char *value) {
		return [this, id, name, value] { Get(id).SetProperty(name, value); };
	};
	const Step steps[] = {
	    {"a transform", set("knob9", "transform", "translateX(10px)")},
	    // Turned inside rows and a column that clip: the clipping becomes a mask.
	    {"a rotation", set("knob12", "transform", "rotate(20deg)")},
	    {"the rotation again", set("knob12", "transform", "rotate(25deg)")},
	    {"a background", set("row4", "background-color", "#ff0000")},
	    {"a row half transparent", set("row6", "opacity", "0.5")},
	    {"a row moved", set("row8", "position", "relative")},
	    {"the row moved above", set("row8", "z-index", "2")},
	    {"the row moved down", set("row8", "top", "5px")},
	    {"a filter", set("row10", "filter", "opacity(50%)")},
	    {"a rotated row", set("row11", "transform", "rotate(3deg)")},
	    {"the column scrolled", [this] { Get("menu").SetScrollTop(100.0f); }},
	    {"scrolled again before an update", [this] { Get("menu").SetScrollTop(150.0f); }, false},
	    {"a row hidden", set("row3", "display", "none")},
	    {"the row shown", [this] { Get("row3").RemoveProperty("display"); }},
	    {"a label's text", [this] { Text("label7").SetText("Setting X"); }},
	    {"a longer text", [this] { Text("label7").SetText("Setting with a long name"); }},
	    {"a row taken out before an update", [this] { Get("menu").RemoveChild(&Get("row5")); }, false},
	    {"the update after it", [] {}},
	    {"a row put in", [this] {
		     Rml::Element &menu = Get("menu");
		     Rml::Element *row = menu.InsertBefore(Rml::Factory::InstanceElement(&menu, "div", "div", {}), &Get("row2"));
		     row->SetAttribute("class", "row");
		     row->SetInnerRML("<div class='label'>New</div><div class='knob'></div>");
	     }},
	    {"the faces changed", [this] { fonts.version++; }, false},
	    {"a colour the text inherits", set("label9", "color", "#00ff00")},
	    {"the column narrower", set("menu", "width", "300px")},
	    {"the context larger", [this] { context->SetDimensions({800, 600}); }},
	};
	for (const Step &step : steps) {
		SCOPED_TRACE(step.name);
		step.write();
		if (step.update) {
			context->Update();
		}
		const std::vector<std::string> replayed = DrawCalls(false);
		const std::vector<std::string> whole = DrawCalls(true);
		ASSERT_FALSE(whole.empty());
		EXPECT_EQ(FirstDifference(replayed, whole), "");
		// And the frame after it, with nothing written, replays every element that the update did
		// not move (what scrolled before it turns about its new place).
		context->Update();
		const std::vector<std::string> next = DrawCalls(false);
		if (step.update) {
			EXPECT_EQ(context->GetUpdateStatistics().draw_lists_built, 0);
		}
		EXPECT_EQ(FirstDifference(next, DrawCalls(true)), "");
	}
}

// Small documents and write sequences where an incremental update once parted from a whole one:
// after each update the tree equals the same markup loaded afresh, given the same writes, laid out
// whole and scrolled as far as its own content lets it.
struct SmallStep {
	Write write;
	bool update = false;
	bool skip_hidden = false;
};

SmallStep Set(const char *id, const char *name, const char *value) {
	return {[=](Rml::ElementDocument &d) { d.GetElementById(id)->SetProperty(name, value); }};
}
SmallStep Updated(bool skip_hidden = false) {
	return {nullptr, true, skip_hidden};
}

struct SmallCase {
	const char *name;
	const char *body;
	std::vector<SmallStep> steps;
};

TEST_F(RmlIncrementalTest, SmallDocumentsAgreeWithWholeUpdates) {
	const SmallCase cases[] = {
	    // The scroll room a transform gave is gone when the transform is: the offset follows it,
	    // also when the content was laid out in the same update.
	    {"transform taken off a scrolled box's child",
	     "<div id='d'>a</div>",
	     {Set("d", "transform", "translate(1000px, 0px)"), Updated(),
	      {[](Rml::ElementDocument &d) { d.SetScrollLeft(40.0f); }}, Set("d", "transform", "none"), Updated()}},
	    {"transform taken off while the content changes",
	     "<div id='d'>a</div>",
	     {Set("d", "transform", "translate(1000px, 0px)"), Updated(),
	      {[](Rml::ElementDocument &d) { d.GetElementById("d")->RemoveChild(d.GetElementById("d")->GetChild(0)); }},
	      {[](Rml::ElementDocument &d) { d.SetScrollLeft(40.0f); }}, Set("d", "transform", "none"), Updated()}},
	    // A fixed-size clipping box nothing inside changed, pushed out to where coordinates are
	    // held and back: laid out again there, not moved.
	    {"kept layout moved far away and back",
	     "<div style='display:flex;flex-direction:column'><div id='grow'></div></div>"
	     "<div id='box' style='width:10px;height:30px;overflow:hidden'><div>a</div></div>",
	     {Set("grow", "flex", "0 0 1e30px"), Updated(true), Set("grow", "flex", "0 0 0px"), Updated(),
	      Set("grow", "flex", "0 0 16777000px"), Updated()}},
	    {"kept layout moved back from far away",
	     "<div style='display:flex;flex-direction:column'><div id='grow' style='flex:0 0 1e30px'></div></div>"
	     "<div id='box' style='width:10px;height:30px;overflow:hidden'><div>a</div></div>",
	     {Set("grow", "flex", "0 0 0px"), Updated()}},
	    // Far out, a box laid out in place is not the box the whole layout places after laying it
	    // out elsewhere: the document is laid out whole.
	    {"layout root whose content reaches far out",
	     "<div style='display:flex'><div>a</div>"
	     "<div style='display:flex;width:0;height:4px;overflow:hidden'><div id='g'></div>b</div></div>",
	     {Set("g", "flex", "0 0 1e30px"), Updated()}},
	};
	for (const SmallCase &small : cases) {
		SCOPED_TRACE(small.name);
		const std::string markup = std::string("<rml><head><style>") +
		                           "body{margin:0;width:100%;height:100%;font-family:RuiTest;font-size:16dp;}"
		                           "div{display:block;}</style></head><body>" +
		                           small.body + "</body></rml>";
		auto load = [&](const char *name) {
			Rml::Context *made = Rml::CreateContext(name, {320, 240});
			Rml::ElementDocument *loaded = made->LoadDocumentFromMemory(markup);
			EXPECT_NE(loaded, nullptr);
			loaded->Show();
			made->Update();
			return made;
		};
		Rml::Context *small_context = load("small");
		std::vector<Write> applied;
		for (const SmallStep &step : small.steps) {
			if (!step.update) {
				step.write(*small_context->GetDocument(0));
				applied.push_back(step.write);
				continue;
			}
			small_context->Update(step.skip_hidden);
			Rml::Context *fresh = load("fresh");
			for (const Write &write : applied) {
				write(*fresh->GetDocument(0));
			}
			fresh->SetIncrementalUpdate(false);
			fresh->Update();
			fresh->SetIncrementalUpdate(true);
			rmlTest::CopyScroll(*small_context->GetRootElement(), *fresh->GetRootElement());
			fresh->Update();
			EXPECT_EQ(rmlTest::CompareFrames(*small_context->GetRootElement(), *fresh->GetRootElement()), "")
			    << "after " << applied.size() << " writes";
			Rml::RemoveContext("fresh");
		}
		Rml::RemoveContext("small");
	}
}

TEST_F(RmlIncrementalTest, WithTrackingOffEveryFrameDoesEverything) {
	context->SetIncrementalUpdate(false);
	const Rml::UpdateStatistics stats = Frame();
	EXPECT_EQ(stats.elements_laid_out, SubtreeSize(*document));
	EXPECT_EQ(stats.elements_styled, SubtreeSize(*context->GetRootElement()));
	context->SetIncrementalUpdate(true);
}

} // namespace VELMOR_FILE_SCOPE
