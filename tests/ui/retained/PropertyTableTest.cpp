// The style vocabulary: the rules of each group of names, every name with a value it takes and one
// it refuses, the canonical tree declaring every accepted value without the core refusing it, the
// shorthands as the node and timeline readers store them, and the presentation type of aliases.

#include <array>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/document/PropertyTable.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::DocumentModel;
using velmor::ui::Node;
using velmor::ui::PresentationAliasType;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::ShorthandLeaves;
using velmor::ui::ValidProperty;
using velmor::ui::Value;
using velmor::ui::ValueType;

// Values are built directly here, without the document reader, so a test can hold combinations a
// document could not write, such as an infinite length. Components that are not given are 0, which
// matters because the checks look at all five of them, used or not.
Value Make(ValueType kind, std::array<double, 5> components = {}, const std::string &unit = "",
           const std::string &text = "") {
	Value v;
	v.kind = kind;
	v.components = components;
	v.unit = unit;
	v.text = text;
	return v;
}

// Only the first component is set. Len(4, "dp") holds {4, 0, 0, 0, 0} with the unit "dp".
Value Len(double x, const std::string &unit) {
	return Make(ValueType::Length, {x}, unit);
}
Value Num(double x) {
	return Make(ValueType::Number, {x});
}
// Four of the five components are used, and the fifth stays 0.
Value Col(double r, double g, double b, double a) {
	return Make(ValueType::Colour, {r, g, b, a});
}
Value Kw(const std::string &text) {
	return Make(ValueType::Keyword, {}, "", text);
}
Value FontOf(const std::string &text) {
	return Make(ValueType::Font, {}, "", text);
}

// Each row pins one rule, often with a neighbour on the other side of it. Opacity takes 0 and 1
// but not 1.5, a font name may have 128 characters but not 129, and a length may reach 1e6 but not
// 1.0000001e6. Sign depends on the name: left, margin-top and letter-spacing go below zero, while
// width does not, though it does take -0.0.
TEST(PropertyTableTest, EachRuleOfTheVocabulary) {
	const struct {
		const char *name;
		Value value;
		bool valid;
	} cases[] = {
	    {"width", Kw("auto"), true},
	    {"padding", Kw("auto"), false},
	    {"min-width", Kw("auto"), false},
	    {"left", Len(-10, "dp"), true},
	    {"width", Len(-10, "dp"), false},
	    {"width", Len(-0.0, "dp"), true},
	    {"margin-top", Len(-4, "em"), true},
	    {"letter-spacing", Len(-1, "px"), true},
	    {"width", Len(10, "vw"), false},
	    {"font-size", Len(50, "%"), false},
	    {"font-size", Len(1.5, "em"), true},
	    {"border-left-width", Len(10, "%"), false},
	    {"backdrop-blur", Len(4, "em"), false},
	    {"backdrop-blur", Len(4, "px"), true},
	    {"backdrop-blur", Kw("auto"), false},
	    {"opacity", Num(1.5), false},
	    {"opacity", Num(0), true},
	    {"opacity", Num(1), true},
	    {"opacity", Len(1, "dp"), false},
	    {"backdrop-glitch-phase", Num(65536), true},
	    {"backdrop-glitch-phase", Num(65537), false},
	    {"image-scale-x", Num(0), false},
	    {"flex-grow", Num(0), true},
	    {"flex-grow", Num(-1), false},
	    {"image-offset-x", Num(-1e6), true},
	    {"display", Kw("grid"), false},
	    {"text-align", Kw("justify"), false},
	    {"display", Len(1, "dp"), false},
	    {"font-family", FontOf(std::string(129, 'a')), false},
	    {"font-family", FontOf(std::string(128, 'a')), true},
	    {"font-family", FontOf("marine"), true},
	    {"font-family", FontOf("a/b"), false},
	    {"font-family", FontOf(""), false},
	    {"background-color", Col(1, 1, 1, 1.01), false},
	    {"background-color", Col(0, 0, 0, 0), true},
	    {"width", Col(1, 1, 1, 1), false},
	    {"z-index", Num(1), false},
	    {"z-index", Len(1, "dp"), false},
	    {"z-index", Kw("auto"), false},
	    {"width", Len(1e6, "dp"), true},
	    {"width", Len(1.0000001e6, "dp"), false},
	    {"width", Len(std::numeric_limits<double>::infinity(), "dp"), false},
	    {"width", Len(std::numeric_limits<double>::quiet_NaN(), "dp"), false},
	    // An unused component beyond the limit spoils the value too.
	    {"width", Make(ValueType::Length, {1, 0, 0, 0, 2e6}, "dp"), false},
	    {"text", Make(ValueType::Text, {}, "", "#str_a\xFF"), false},
	    {"image", Make(ValueType::Image, {}, "", ""), true},
	    {"image", Make(ValueType::Image, {}, "", "/etc/passwd"), false},
	};
	for (const auto &c : cases) {
		// A failing row does not stop the others, so the name and the value are printed to
		// identify it.
		EXPECT_EQ(ValidProperty(c.name, c.value), c.valid) << c.name << " " << c.value.Css();
	}
}

// The vocabulary written out a second time, each name with a value it takes and one it refuses.
struct Entry {
	std::string name;
	Value accepted;
	Value refused;
};

// Every accepted value must pass both ValidProperty and the core, so it has to suit all the names
// of its group. The refused value is mostly of another kind, which shows that the kind is checked
// and not just the number. A name added to the property table needs an entry here to be covered.
std::vector<Entry> Vocabulary() {
	std::vector<Entry> entries;
	for (const char *name :
	     {"left", "right", "top", "bottom", "width", "height", "margin", "margin-left", "margin-right", "margin-top",
	      "margin-bottom", "min-width", "max-width", "min-height", "max-height", "padding", "padding-left",
	      "padding-right", "padding-top", "padding-bottom", "row-gap", "column-gap", "font-size", "line-height",
	      "letter-spacing", "border-width", "border-left-width", "border-right-width", "border-top-width",
	      "border-bottom-width", "backdrop-blur"}) {
		// 4dp fits the whole group, including the names that refuse a negative length, a
		// percentage or an em.
		entries.push_back({name, Len(4, "dp"), Col(0, 0, 0, 1)});
	}
	for (const char *name : {"color", "background-color", "border-color", "border-left-color", "border-right-color",
	                         "border-top-color", "border-bottom-color", "image-color"}) {
		entries.push_back({name, Col(0.5, 0.25, 1, 1), Len(1, "dp")});
	}
	// One keyword stands for each name here, so the other keywords of a name are not covered by
	// this list.
	const std::map<std::string, std::string> keywords = {
	    {"position", "absolute"},   {"display", "inline-block"}, {"pointer-events", "none"},
	    {"overflow", "scroll"},     {"text-align", "center"},    {"white-space", "pre-line"},
	    {"word-break", "break-word"}, {"text-overflow", "ellipsis"}, {"flex-direction", "column-reverse"},
	    {"flex-wrap", "wrap-reverse"}, {"justify-content", "space-evenly"}, {"align-items", "baseline"},
	    {"box-sizing", "border-box"}, {"image-fit", "scale-down"}, {"image-blend", "additive"},
	    {"image-align-x", "right"},  {"image-align-y", "bottom"}};
	for (const auto &[name, keyword] : keywords) {
		// The refused value is a keyword too, so the list of words each name takes has to turn it
		// down, not the check of the kind.
		entries.push_back({name, Kw(keyword), Kw("inherit")});
	}
	for (const char *name : {"opacity", "backdrop-saturate", "backdrop-streak", "backdrop-dither", "backdrop-glitch",
	                         "backdrop-glitch-phase", "flex-grow", "flex-shrink", "image-offset-x", "image-offset-y",
	                         "image-scale-x", "image-scale-y"}) {
		// 0.5 lies inside every range of the group: opacity stops at 1 and image-scale-x refuses
		// 0. The refused value has the same magnitude with a unit, so only its kind can spoil it.
		entries.push_back({name, Num(0.5), Len(0.5, "dp")});
	}
	entries.push_back({"font-family", FontOf("marine"), Make(ValueType::Text, {}, "", "#str_marine")});
	entries.push_back({"text", Make(ValueType::Text, {}, "", "#str_menu.title"), Kw("title")});
	entries.push_back({"transform", Make(ValueType::Transform, {4, 2, 1, 1, 10}, "dp"), Num(1)});
	// Both values are images, so here it is the path that decides: one that climbs with ".." is
	// refused.
	entries.push_back({"image", Make(ValueType::Image, {}, "", "gfx/a.tga"), Make(ValueType::Image, {}, "", "../a.tga")});
	return entries;
}

class PropertyTableCoreTest : public ::testing::Test {
protected:
	// A fatal failure in SetUp keeps the test body from running, so no test builds a document on a
	// runtime that did not start.
	void SetUp() override { ASSERT_TRUE(view.Initialize()); }

	// Warnings the core wrote while the canonical tree of model was built.
	std::vector<std::string> CoreWarnings(const DocumentModel &model) {
		// Lines logged by Initialize or by an earlier call must not count against this model.
		host.logs.clear();
		std::map<std::string, Rml::Element *> elements;
		Rml::ElementDocument *built =
		    RuntimeTestAccess::Impl(view).BuildCanonicalDocument(model, "guis/test/vocabulary.rui", elements);
		// The check cannot be a fatal one, because those return without a value and this function
		// returns a list. The null test below guards the call to Close instead.
		EXPECT_NE(built, nullptr);
		if (built != nullptr) {
			// Each call closes the document it built, so that it does not stay open while the next
			// model is tried.
			built->Close();
		}
		std::vector<std::string> warnings;
		// All the lines are taken, whatever their level, so any log output during the build makes
		// the result non-empty.
		for (const auto &line : host.logs) {
			warnings.push_back(line.text);
		}
		return warnings;
	}

	// One node per (name, value).
	static DocumentModel Model(const std::vector<std::pair<std::string, Value>> &properties) {
		// The model is put together by hand and never passes through Document::Load. That is what
		// lets a test hand the core a value the reader would refuse, such as display: grid.
		DocumentModel model;
		model.root.id = "page";
		model.root.type = "group";
		for (size_t i = 0; i < properties.size(); i++) {
			Node node;
			// The number keeps the ids apart, as they are n0, n1 and so on, even when the same
			// property occurs twice.
			node.id = "n" + std::to_string(i);
			// Names that begin with "image", including "image" itself, go on an image node. All
			// the others go on a group.
			node.type = properties[i].first.compare(0, 5, "image") == 0 ? "image" : "group";
			node.properties.emplace(properties[i].first, properties[i].second);
			model.root.children.push_back(std::move(node));
		}
		// Indexing comes last, when the list of children no longer grows and every node is in
		// place.
		model.IndexNodes();
		return model;
	}

	// The host must stay declared before the runtime: view is constructed from it, and members are
	// destroyed in reverse order, so view goes first.
	RecordingRetainedHost host;
	Runtime view{host};
};

// ValidProperty and the core are two separate judges of a value. This test fails when the property
// table accepts something that the core would complain about.
TEST_F(PropertyTableCoreTest, EveryNameTakesOneValueAndRefusesAnotherAndTheCoreAgrees) {
	std::vector<std::pair<std::string, Value>> accepted;
	for (const Entry &entry : Vocabulary()) {
		EXPECT_TRUE(ValidProperty(entry.name, entry.accepted)) << entry.name << " " << entry.accepted.Css();
		EXPECT_FALSE(ValidProperty(entry.name, entry.refused)) << entry.name << " " << entry.refused.Css();
		// Shorthands reach the core as their sides.
		if (const std::vector<std::string> *sides = ShorthandLeaves(entry.name)) {
			for (const std::string &side : *sides) {
				// One shorthand gives several entries with the same value: margin at 4dp becomes
				// margin-top, margin-right, margin-bottom and margin-left, each at 4dp on a node
				// of its own.
				accepted.emplace_back(side, entry.accepted);
			}
		} else {
			accepted.emplace_back(entry.name, entry.accepted);
		}
	}
	// All the accepted values go into a single tree, so a warning does not say by itself which
	// node it came from.
	const std::vector<std::string> warnings = CoreWarnings(Model(accepted));
	// The streamed part is evaluated only when the check fails, so front() is never called on an
	// empty list.
	EXPECT_TRUE(warnings.empty()) << warnings.front();
	// The same road does report a value the core does not take.
	EXPECT_FALSE(CoreWarnings(Model({{"display", Kw("grid")}})).empty());
}

// The order is part of the contract, since the timeline test below relies on it to find a side by
// its index.
TEST(PropertyTableTest, ShorthandsNameTheirSidesTopRightBottomLeft) {
	const std::vector<std::string> *margin = ShorthandLeaves("margin");
	ASSERT_NE(margin, nullptr);
	EXPECT_EQ(*margin, (std::vector<std::string>{"margin-top", "margin-right", "margin-bottom", "margin-left"}));
	// The pointer is dereferenced on the next line, so a null has to end the test here.
	ASSERT_NE(ShorthandLeaves("border-color"), nullptr);
	EXPECT_EQ(ShorthandLeaves("border-color")->back(), "border-left-color");
	EXPECT_EQ(ShorthandLeaves("margin-left"), nullptr);
	// The length is passed explicitly to keep the null character, which makes a name of seven
	// characters. A lookup that stopped at the null would wrongly find "margin".
	EXPECT_EQ(ShorthandLeaves(std::string("margin\0", 7)), nullptr);
	// Property names are matched with their case, unlike the alias names further down.
	EXPECT_EQ(ShorthandLeaves("Margin"), nullptr);
}

// std::to_string writes six decimals, so 4 becomes 4.000000, which reads back as the same number.
std::string Length(double x, const char *unit) {
	return "{\"type\": \"length\", \"value\": " + std::to_string(x) + ", \"unit\": \"" + unit + "\"}";
}

// The timelines text is placed right before "root", so when it is not empty it must end with a
// comma.
std::string Page(const std::string &properties, const std::string &timelines = "") {
	return R"({"format": "retained-ui", "version": 1, "id": "test.shorthand", )" + timelines +
	       R"("root": {"id": "page", "type": "group", "properties": {)" + properties + "}}}";
}

TEST(PropertyTableTest, AShorthandOnANodeIsStoredAsItsSidesAndExplicitSidesWin) {
	const std::string margin = "\"margin\": " + Length(4, "dp");
	const std::string left = "\"margin-left\": " + Length(8, "dp");
	// The two texts differ only in the order of the members. The explicit side must win in both,
	// so the result cannot depend on which one is read last.
	for (const std::string &properties : {margin + ", " + left, left + ", " + margin}) {
		Document document;
		std::vector<Diagnostic> diagnostics;
		ASSERT_TRUE(document.Load(Page(properties), diagnostics)) << diagnostics[0].message;
		const auto &stored = document.Model().root.properties;
		// The shorthand itself is not kept, so code that reads the model has to look for the
		// sides.
		EXPECT_EQ(stored.count("margin"), 0u);
		EXPECT_EQ(stored.at("margin-left"), Len(8, "dp")) << properties;
		for (const char *side : {"margin-top", "margin-right", "margin-bottom"}) {
			EXPECT_EQ(stored.at(side), Len(4, "dp")) << side;
		}
	}
	// A refused value names the property as written.
	Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_FALSE(document.Load(Page("\"padding\": " + Length(-1, "dp")), diagnostics));
	// The path and the message say padding and not padding-top, although the value would have been
	// stored per side.
	EXPECT_EQ(diagnostics[0].path, "/root/properties/padding");
	EXPECT_EQ(diagnostics[0].message, "Unsupported property or invalid value for 'padding'");
}

TEST(PropertyTableTest, ATimelineOnAShorthandIsCheckedAndStoredPerSide) {
	// Gives a timeline of 10 ms with one track and a key at each end. The trailing comma is the
	// one Page needs.
	const auto track = [](const std::string &from, const std::string &to) {
		return R"("timelines": [{"id": "pad", "durationMs": 10, "tracks": [{"node": "page", "property": "padding",
		    "keys": [{"atMs": 0, "value": )" + from + R"(}, {"atMs": 10, "value": )" + to + "}]}]}], ";
	};
	// The track needs a base value to interpolate with. This one gives all four sides 4dp.
	const std::string base = "\"padding\": " + Length(4, "dp");
	{
		Document document;
		std::vector<Diagnostic> diagnostics;
		ASSERT_TRUE(document.Load(Page(base, track(Length(4, "dp"), Length(8, "dp"))), diagnostics))
		    << diagnostics[0].message;
		const auto &tracks = document.Model().timelines.at(0).tracks;
		// One written track becomes four stored ones, in the order of ShorthandLeaves, so index 0
		// is the top and index 3 the left.
		ASSERT_EQ(tracks.size(), 4u);
		EXPECT_EQ(tracks[0].property, "padding-top");
		EXPECT_EQ(tracks[3].property, "padding-left");
	}
	const struct {
		std::string from;
		std::string path;
		std::string message;
	} refused[] = {
	    // Every side's base is in dp.
	    {Length(50, "%"), "/timelines/0/tracks/0/keys/0/value",
	     "Track values must interpolate with each effective base type and unit"},
	    {Length(-4, "dp"), "/timelines/0/tracks/0/keys/0/value", "Unsupported property or invalid value for 'padding'"},
	};
	// Both rows spoil the first key and leave the second valid, and the diagnostic points at the
	// key as written, not at a side. The percentage fails for not matching the dp base, while -4dp
	// already fails as a padding value.
	for (const auto &c : refused) {
		Document document;
		std::vector<Diagnostic> diagnostics;
		ASSERT_FALSE(document.Load(Page(base, track(c.from, Length(8, "dp"))), diagnostics)) << c.from;
		EXPECT_EQ(diagnostics[0].path, c.path);
		EXPECT_EQ(diagnostics[0].message, c.message);
	}
}

// The model is built without the reader, so it can hold aliases with a missing node, an absent
// property or an undeclared variable. Each of those must give no type.
TEST(PropertyTableTest, AnAliasCarriesTheTypeOfWhatItTargets) {
	DocumentModel model;
	model.root.id = "page";
	model.root.type = "group";
	const auto node = [&model](const std::string &id, std::map<std::string, Value> properties) {
		Node n;
		n.id = id;
		n.type = "group";
		n.properties = std::move(properties);
		model.root.children.push_back(std::move(n));
	};
	node("dpbox", {{"left", Len(0, "dp")}, {"top", Len(0, "dp")}, {"width", Len(10, "dp")}, {"height", Len(10, "dp")}});
	// It differs from dpbox only in the unit of its width. That one px is enough to leave the rect
	// alias without a type.
	node("pxbox", {{"left", Len(0, "dp")}, {"top", Len(0, "dp")}, {"width", Len(10, "px")}, {"height", Len(10, "dp")}});
	node("shown", {{"display", Kw("block")}, {"pointer-events", Kw("auto")}, {"color", Col(1, 1, 1, 1)},
	               {"font-size", Len(1, "em")}, {"opacity", Num(0.5)}, {"transform", Make(ValueType::Transform, {0, 0, 1, 1, 0}, "dp")},
	               {"font-family", FontOf("marine")}});
	// The value is not a valid display keyword, so a "visible" alias on this node has no type even
	// though the property is present.
	node("bad", {{"display", Kw("grid")}});
	model.IndexNodes();
	const auto alias = [&model](const std::string &key, const std::string &node, const std::string &property,
	                            const std::string &shown = "") {
		velmor::ui::PresentationAlias a;
		a.node = node;
		a.property = property;
		a.shown = shown;
		model.aliases[key] = a;
	};
	alias("rect.dp", "dpbox", "rect");
	alias("rect.px", "pxbox", "rect");
	// The last argument is the display value to use when shown. "flex" gives a type, but "none" on
	// the next line does not, as it would not show the node.
	alias("show.flex", "shown", "visible", "flex");
	alias("show.none", "shown", "visible", "none");
	alias("show.bad", "bad", "visible", "block");
	alias("events", "shown", "noevents");
	alias("colour", "shown", "color");
	alias("size.em", "shown", "font-size");
	alias("width.dp", "dpbox", "width");
	alias("fade", "shown", "opacity");
	alias("slide", "shown", "transform");
	alias("face", "shown", "font-family");
	// A shown value belongs to "visible" alone. On font-family, noevents and rect it removes the
	// type that the same alias has without it.
	alias("face.shown", "shown", "font-family", "block");
	alias("events.shown", "shown", "noevents", "block");
	alias("rect.shown", "dpbox", "rect", "block");
	alias("missing", "nowhere", "opacity");
	// The node exists but declares no opacity, so there is no base value to take a type from.
	alias("absent", "dpbox", "opacity");
	velmor::ui::PresentationAlias variable;
	variable.variable = "glow";
	model.aliases["glow"] = variable;
	model.presentationVariables["glow"].initial.type = velmor::ui::PresentationType::Vector4;
	// The map already holds its own copy, so changing the variable name here leaves the "glow"
	// alias as it was.
	variable.variable = "nothing";
	model.aliases["nothing"] = variable;

	const struct {
		const char *name;
		// No value means that the alias cannot be presented. Different targets can share a number:
		// a rect, a colour and a Vector4 variable all give 5, while a single dp length and an
		// opacity both give 0.
		std::optional<uint32_t> type;
	} cases[] = {
	    {"rect.dp", 5},    {"rect.px", std::nullopt},  {"show.flex", 1},       {"show.none", std::nullopt},
	    {"show.bad", std::nullopt}, {"events", 1},     {"colour", 5},          {"size.em", std::nullopt},
	    {"width.dp", 0},   {"fade", 0},                {"slide", std::nullopt}, {"face", 2},
	    {"face.shown", std::nullopt}, {"missing", std::nullopt}, {"absent", std::nullopt},
	    {"glow", 5},       {"GLOW", 5},                {"nothing", std::nullopt}, {"gui::glow", std::nullopt},
	    {"undeclared", std::nullopt}, {"events.shown", std::nullopt}, {"rect.shown", std::nullopt},
	};
	for (const auto &c : cases) {
		// The lookup ignores case, so GLOW finds glow, but a name with the gui:: prefix gets no
		// type, even though an alias called glow exists.
		EXPECT_EQ(PresentationAliasType(model, c.name), c.type) << c.name;
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
