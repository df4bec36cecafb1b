// The canonical element tree against the core's own reading of the same document's markup, the
// inline property converter's templates and number cache, and the tree builder's failure paths.

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/TestPaths.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/document/MarkupCss.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementInstancer.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/style/PropertyParser.h"
#include "ui/retained/rml/style/StyleSheetContainer.h"
#include "ui/retained/rml/style/StyleSheetSpecification.h"
#include "ui/retained/rml/style/Transform.h"
#include "ui/retained/runtime/InlineProperties.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::DocumentModel;
using velmor::ui::Node;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::Value;
using velmor::ui::ValueType;
using velmor::ui::detail::InlineProperties;
using Rml::PropertyId;

// Reads a demo page whole. Binary mode keeps the bytes as they are on disk. A file that cannot be
// opened gives an empty string, which then shows up as a failed Load in the caller.
std::string Demo(const std::string &name) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/" + name, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// Builds a value in one expression. Components that are not given are zero, so a length needs just
// its first one.
Value Make(ValueType kind, std::array<double, 5> components = {}, const char *unit = "", const char *text = "") {
	Value v;
	v.kind = kind;
	v.components = components;
	v.unit = unit;
	v.text = text;
	return v;
}

// Compares bits and not values, so 0 and -0 differ and a NaN equals a NaN of the same pattern. An
// ordinary == would hide the first difference and report the second where there is none.
bool SameFloat(float a, float b) {
	return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// Declared ahead because the two comparisons call each other: filters and decorators hold property
// dictionaries of their own.
bool SameProperties(const Rml::PropertyDictionary &a, const Rml::PropertyDictionary &b, std::string &why);

// Values compare by content: floats by their bits, transforms primitive by primitive, effect lists
// function by function with their parameters.
bool SameProperty(const Rml::Property &a, const Rml::Property &b, std::string &why) {
	// Unit and stored type are compared first. The switch below looks only at the type of a, and
	// each Get on b relies on b holding the same one.
	if (a.unit != b.unit || a.value.GetType() != b.value.GetType()) {
		why = a.ToString() + " against " + b.ToString();
		return false;
	}
	switch (a.value.GetType()) {
		case Rml::Variant::FLOAT:
			if (!SameFloat(a.Get<float>(), b.Get<float>())) {
				why = a.ToString() + " against " + b.ToString() + " (bits)";
				return false;
			}
			return true;
		case Rml::Variant::TRANSFORMPTR: {
			const auto &x = a.Get<Rml::TransformPtr>()->GetPrimitives();
			const auto &y = b.Get<Rml::TransformPtr>()->GetPrimitives();
			// The flag starts with the sizes and stands in both loop conditions, so a shorter list
			// is never indexed past its end and the loops stop at the first difference.
			bool same = x.size() == y.size();
			for (size_t i = 0; same && i < x.size(); i++) {
				same = x[i].type == y[i].type;
				// Two numbers are compared per primitive, as many as a 2D translation or scale
				// has.
				for (int k = 0; same && k < 2; k++) {
					same = x[i].values[k].unit == y[i].values[k].unit &&
					       SameFloat(x[i].values[k].number, y[i].values[k].number);
				}
			}
			if (!same) {
				why = a.ToString() + " against " + b.ToString();
			}
			return same;
		}
		case Rml::Variant::FILTERSPTR: {
			const auto &x = a.Get<Rml::FiltersPtr>()->list;
			const auto &y = b.Get<Rml::FiltersPtr>()->list;
			if (x.size() != y.size()) {
				why = a.ToString() + " against " + b.ToString();
				return false;
			}
			for (size_t i = 0; i < x.size(); i++) {
				// Instancers are compared by address, so two functions of one type still differ if
				// different instancers made them.
				if (x[i].type != y[i].type || x[i].instancer != y[i].instancer ||
				    !SameProperties(x[i].properties, y[i].properties, why)) {
					// The inner reason is kept at the end, so the message leads from the whole
					// list down to the parameter that differs.
					why = a.ToString() + " against " + b.ToString() + ": " + why;
					return false;
				}
			}
			return true;
		}
		case Rml::Variant::DECORATORSPTR: {
			const auto &x = a.Get<Rml::DecoratorsPtr>()->list;
			const auto &y = b.Get<Rml::DecoratorsPtr>()->list;
			if (x.size() != y.size()) {
				why = a.ToString() + " against " + b.ToString();
				return false;
			}
			// Position counts: decorators in another order are reported as different, because
			// element i is compared with element i only.
			for (size_t i = 0; i < x.size(); i++) {
				if (x[i].type != y[i].type || x[i].instancer != y[i].instancer ||
				    !SameProperties(x[i].properties, y[i].properties, why)) {
					why = a.ToString() + " against " + b.ToString() + ": " + why;
					return false;
				}
			}
			return true;
		}
		default:
			if (a.value != b.value) {
				why = a.ToString() + " against " + b.ToString();
				return false;
			}
			return true;
	}
}

bool SameProperties(const Rml::PropertyDictionary &a, const Rml::PropertyDictionary &b, std::string &why) {
	// Equal counts let the loop below look one way only: if every property of a is found in b and
	// the counts match, b cannot hold an extra one.
	if (a.GetNumProperties() != b.GetNumProperties()) {
		// Used only for the message, which lists both dictionaries so that a missing property can
		// be read off at once.
		auto list = [](const Rml::PropertyDictionary &d) {
			std::string text;
			for (const auto &[id, property] : d.GetProperties()) {
				text += " " + Rml::StyleSheetSpecification::GetPropertyName(id) + ":" + property.ToString();
			}
			return text;
		};
		why = std::to_string(a.GetNumProperties()) + " properties (" + list(a) + ") against " +
		      std::to_string(b.GetNumProperties()) + " (" + list(b) + ")";
		return false;
	}
	for (const auto &[id, property] : a.GetProperties()) {
		const Rml::Property *other = b.GetProperty(id);
		if (other == nullptr) {
			why = "property " + std::to_string(int(id)) + " missing";
			return false;
		}
		if (!SameProperty(property, *other, why)) {
			return false;
		}
	}
	return true;
}

// Tags, ids, child order and every local property, element by element.
void ExpectSameTree(const Rml::Element &a, const Rml::Element &b, const std::string &where) {
	// An ASSERT leaves just this call. The parent's loop goes on with the next child, so one run
	// can report differences in several branches.
	ASSERT_EQ(a.GetTagName(), b.GetTagName()) << where;
	ASSERT_EQ(a.GetId(), b.GetId()) << where;
	// The local properties are gathered into dictionaries so that they compare by ID, whatever
	// order each element yields them in.
	Rml::PropertyDictionary x, y;
	for (const auto &[id, property] : a.GetLocalStyleProperties()) {
		x.SetProperty(id, property);
	}
	for (const auto &[id, property] : b.GetLocalStyleProperties()) {
		y.SetProperty(id, property);
	}
	std::string why;
	ASSERT_TRUE(SameProperties(x, y, why)) << where << " #" << a.GetId() << ": " << why;
	// Checked before the loop, which indexes the children of both elements by the count of a.
	ASSERT_EQ(a.GetNumChildren(), b.GetNumChildren()) << where << " #" << a.GetId();
	for (int i = 0; i < a.GetNumChildren(); i++) {
		// The path grows by the child index, so root/0/2 in a message means the third child of the
		// first child.
		ExpectSameTree(*a.GetChild(i), *b.GetChild(i), where + "/" + std::to_string(i));
	}
}

// Holds two runtimes over one host. The one called view builds elements straight from the model,
// and the one called markup reads the same model's text.
class CanonicalTreeTest : public ::testing::Test {
protected:
	void SetUp() override {
		ASSERT_TRUE(view.Initialize());
		ASSERT_TRUE(markup.Initialize());
	}
	// The hook is global and the functions put there refer to locals of a test, so it must be
	// cleared before another test parses anything.
	void TearDown() override { Rml::detail::TestHooks().on_declaration = nullptr; }

	Runtime::Impl &Impl() { return RuntimeTestAccess::Impl(view); }

	// Both roads for one model; the canonical document is closed again.
	void ExpectRoadsAgree(const DocumentModel &model, const std::string &where) {
		std::map<std::string, Rml::Element *> elements;
		Rml::ElementDocument *canonical = Impl().BuildCanonicalDocument(model, "guis/test/" + where, elements);
		ASSERT_NE(canonical, nullptr) << where;
		const std::string text = velmor::ui::detail::DocumentMarkup(model.root);
		ASSERT_TRUE(markup.LoadMarkup(text, "guis/test/" + where)) << where;
		const Rml::ElementDocument *read = RuntimeTestAccess::Impl(markup).root;
		ExpectSameTree(*canonical, *read, where);
		ASSERT_NE(canonical->GetStyleSheetContainer(), nullptr);
		// The style sheets are compared by their number of rules, not by content.
		EXPECT_EQ(canonical->GetStyleSheetContainer()->GetNumRules(), read->GetStyleSheetContainer()->GetNumRules());
		EXPECT_EQ(elements.count(model.root.id), 1u);
		// Closed so that a test building many models does not pile up documents in the runtime.
		canonical->Close();
	}

	// Declared before the runtimes, which are constructed with it; members are built in this order
	// and destroyed in the reverse, so the host outlives both.
	RecordingRetainedHost host;
	Runtime view{host};
	Runtime markup{host};
};

// Random models of the kinds the reader builds and a few it does not (vw lengths, masks, vector and
// model nodes), each name given values of its own syntax and now and then of another.
class Generator {
public:
	// The sequence follows from the seed alone, so a failing model comes back on the next run.
	explicit Generator(uint32_t seed) : random(seed) {}

	DocumentModel Model() {
		DocumentModel model;
		// Between 1 and 60 nodes, the root included.
		const int count = 1 + int(Below(60));
		int made = 0;
		model.root = NodeOf(made);
		model.root.type = "group"; // so that there is always a node that takes children
		std::vector<Node *> open{&model.root};
		while (made < count) {
			// Every node so far is equally likely to be the parent. Text nodes are passed over
			// without counting, and the root, always a group, keeps the loop from running out of
			// choices.
			Node *parent = open[Below(open.size())];
			if (parent->type == "text") {
				continue;
			}
			parent->children.push_back(NodeOf(made));
			// The vector only grows inside nodes already taken, so earlier pointers stay valid
			// until a sibling is added: collect afresh.
			open.clear();
			Collect(model.root, open);
		}
		model.IndexNodes();
		return model;
	}

private:
	// One property with the syntax its values normally follow, and the keywords it may be given
	// besides.
	struct Name {
		const char *name;
		int syntax; // 0 length, 1 signed length, 2 number, 3 colour, 4 keyword, 5 font, 6 transform, 7 image, 8 text
		std::vector<const char *> keywords;
	};

	// Built once, on first use. An entry without keywords is still drawn with the keyword syntax
	// at times, and ValueOf then falls back on a made-up word.
	static const std::vector<Name> &Names() {
		static const std::vector<Name> names = {
		    {"width", 0, {"auto"}},          {"height", 0, {"auto"}},
		    {"max-width", 0, {"none"}},      {"padding-left", 0, {}},
		    {"font-size", 0, {}},            {"border-top-width", 0, {}},
		    {"row-gap", 0, {}},              {"line-height", 0, {"normal"}},
		    {"margin-top", 1, {"auto"}},     {"left", 1, {"auto"}},
		    {"top", 1, {"auto"}},            {"letter-spacing", 1, {"normal"}},
		    {"opacity", 2, {}},              {"flex-grow", 2, {}},
		    {"flex-shrink", 2, {}},          {"backdrop-saturate", 2, {}},
		    {"backdrop-streak", 2, {}},      {"backdrop-dither", 2, {}},
		    {"backdrop-glitch", 2, {}},      {"backdrop-glitch-phase", 2, {}},
		    {"backdrop-blur", 0, {}},        {"image-offset-x", 2, {}},
		    {"color", 3, {"red"}},           {"background-color", 3, {"transparent"}},
		    {"image-color", 3, {}},          {"border-left-color", 3, {}},
		    {"position", 4, {"static", "relative", "absolute"}},
		    {"display", 4, {"none", "block", "flex"}},
		    {"overflow", 4, {"hidden", "auto", "visible"}},
		    {"text-align", 4, {"left", "center"}},
		    {"white-space", 4, {"nowrap", "pre"}},
		    {"flex-direction", 4, {"row", "column"}},
		    {"align-items", 4, {"center", "stretch"}},
		    {"pointer-events", 4, {"auto", "none"}},
		    {"image-fit", 4, {"contain", "cover"}},
		    {"image-blend", 4, {"additive", "normal"}},
		    {"image-align-x", 4, {"left", "right"}},
		    {"font-family", 5, {}},          {"transform", 6, {}},
		    {"image", 7, {}},                {"text", 8, {}},
		};
		return names;
	}

	// A whole number from 0 to n - 1. The argument must be at least 1, since n is unsigned and 0 -
	// 1 would wrap to the largest size.
	size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); }
	// True for that many draws in a hundred: with 15, the draws 0 to 14.
	bool Chance(int percent) { return int(Below(100)) < percent; }

	// Lists the node before its children, so the root is always the first entry.
	static void Collect(Node &node, std::vector<Node *> &out) {
		out.push_back(&node);
		for (Node &child : node.children) {
			Collect(child, out);
		}
	}

	// Never negative. The cases mix whole numbers, fractions, values up to a million, tiny ones
	// down to 2^-29 and numbers of two decimals, so that number formatting and rounding are met at
	// many scales.
	double Magnitude() {
		switch (Below(5)) {
			case 0: return double(Below(2000));
			case 1: return std::uniform_real_distribution<double>(0.0, 1.0)(random);
			case 2: return std::uniform_real_distribution<double>(0.0, 1000000.0)(random);
			case 3: return std::ldexp(std::uniform_real_distribution<double>(1.0, 2.0)(random), -int(Below(30)));
			default: return double(Below(100000)) / 100.0;
		}
	}

	Value ValueOf(const Name &name) {
		int syntax = name.syntax;
		// One value in ten draws its syntax anew from all nine, which may hit the right one again.
		if (Chance(10)) {
			syntax = int(Below(9));
		}
		// Taken from the name and not from the syntax drawn above, so width stays without a sign
		// even when it is handed a transform.
		const bool sign = name.syntax == 1 || name.syntax == 6;
		auto number = [&]() { return sign && Chance(40) ? -Magnitude() : Magnitude(); };
		static const char *const units[] = {"dp", "px", "%", "em", "vw"};
		if (!name.keywords.empty() && Chance(15)) {
			return Make(ValueType::Keyword, {}, "", name.keywords[Below(name.keywords.size())]);
		}
		switch (syntax) {
			case 0:
			case 1: return Make(ValueType::Length, {number()}, units[Below(5)]);
			// Opacity is scaled to run from 0 to just under 1.5: a magnitude of 900000 gives 1.35.
			// That reaches both sides of 1, where the fade stops being written as a filter.
			case 2: return Make(ValueType::Number, {name.name == std::string("opacity") ? 1.5 * Magnitude() / 1000000.0 : number()});
			case 3: {
				std::uniform_real_distribution<double> unit(0.0, 1.0);
				// Half of the colours are fully opaque, and the rest take any alpha.
				return Make(ValueType::Colour, {unit(random), unit(random), unit(random), Chance(50) ? 1.0 : unit(random)});
			}
			// A name with no keywords gets a word that is no value of it, so the two roads must
			// also agree on what they do with a bad declaration.
			case 4: return Make(ValueType::Keyword, {}, "", name.keywords.empty() ? "bogus" : name.keywords[Below(name.keywords.size())]);
			case 5: return Make(ValueType::Font, {}, "", Chance(80) ? "marine" : "mono.bold");
			case 6:
				return Make(ValueType::Transform, {number(), number(), Magnitude() / 1000.0, Magnitude() / 1000.0, number()},
				            Chance(50) ? "dp" : "px");
			case 7: return Make(ValueType::Image, {}, "", Chance(80) ? "gfx/guis/hud/ekg.tga" : "");
			default: return Make(ValueType::Text, {}, "", "#str_100");
		}
	}

	// Numbers the node and counts it in one step. The count makes the IDs unique and is also what
	// ends the loop in Model.
	Node NodeOf(int &made) {
		// The group stands twice, so a third of the nodes are groups.
		static const char *const types[] = {"group", "group", "text", "vector", "image", "model"};
		Node node;
		node.id = "n" + std::to_string(made++);
		node.type = types[Below(6)];
		if (Chance(15)) {
			node.control.emplace();
		}
		if (Chance(10)) {
			node.mask.emplace();
		}
		const size_t properties = Below(8);
		// A name drawn twice overwrites its first value, so a node has at most seven properties
		// and may have fewer than were drawn.
		for (size_t i = 0; i < properties; i++) {
			const Name &name = Names()[Below(Names().size())];
			node.properties[name.name] = ValueOf(name);
		}
		return node;
	}

	std::mt19937 random;
};

TEST_F(CanonicalTreeTest, TheShippedPagesAgreeWithTheirMarkup) {
	for (const char *name : {"menu_page.rui", "two_boxes.rui"}) {
		Document document;
		std::vector<Diagnostic> diagnostics;
		ASSERT_TRUE(document.Load(Demo(name), diagnostics))
		    << name << (diagnostics.empty() ? "" : ": " + diagnostics[0].path + ": " + diagnostics[0].message);
		ExpectRoadsAgree(document.Model(), name);
		// The document's own BuildMarkup must load as well; the comparison above used the markup
		// made from the model.
		ASSERT_TRUE(markup.LoadMarkup(document.BuildMarkup(), name));
	}
}

TEST_F(CanonicalTreeTest, GeneratedModelsAgreeWithTheirMarkup) {
	Generator generator(303);
	for (int i = 0; i < 200; i++) {
		const DocumentModel model = generator.Model();
		ExpectRoadsAgree(model, "generated-" + std::to_string(i));
		// Stops at the first model that fails, since an ASSERT inside the helper would otherwise
		// let the other models run on.
		if (HasFatalFailure()) {
			return;
		}
	}
}

TEST_F(CanonicalTreeTest, TheShippedMenuPageReachesEveryBranch) {
	Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(Demo("menu_page.rui"), diagnostics));
	ASSERT_TRUE(view.LoadDocument(document, "guis/demo/menu_page.rui", diagnostics));
	const Runtime::Impl &impl = Impl();
	Rml::Element *emblem = impl.CanonicalElement("emblem");
	ASSERT_NE(emblem, nullptr);
	const Rml::Property *decorator = emblem->GetLocalProperty(PropertyId::Decorator);
	ASSERT_NE(decorator, nullptr);
	// The local properties are not the authored names: an image arrives as a decorator, with its
	// fit and alignment written into the function.
	EXPECT_EQ(decorator->ToString(), "image(material:gfx/guis/hud/crosshair.tga none contain center center)");
	const Rml::Property *filter = impl.CanonicalElement("footer")->GetLocalProperty(PropertyId::Filter);
	ASSERT_NE(filter, nullptr);
	EXPECT_EQ(filter->ToString(), "opacity(0.5)");
	const Rml::Property *backdrop = impl.CanonicalElement("glass")->GetLocalProperty(PropertyId::BackdropFilter);
	ASSERT_NE(backdrop, nullptr);
	EXPECT_EQ(backdrop->ToString(), "blur(8dp)");
	const Rml::Property *scrim = impl.CanonicalElement("quit.scrim")->GetLocalProperty(PropertyId::BackdropFilter);
	ASSERT_NE(scrim, nullptr);
	// Several backdrop effects of one node join in a single filter list, blur before saturate.
	EXPECT_EQ(scrim->ToString(), "blur(8dp) saturate(0.5)");
	const Rml::Property *position = impl.CanonicalElement("button.quit")->GetLocalProperty(PropertyId::Position);
	ASSERT_NE(position, nullptr);
	EXPECT_EQ(position->ToString(), "relative");
	EXPECT_EQ(impl.CanonicalElement("title")->GetLocalProperty(PropertyId::Position), nullptr);
	// The map answers first; an id the map lacks is looked up in the document.
	EXPECT_EQ(impl.elements.size(), 174u);
	EXPECT_EQ(impl.CanonicalElement("missing"), nullptr);
	view.CloseDocument();
	// Closing must empty the lookup too, or it would hand out elements of a closed document.
	EXPECT_EQ(Impl().CanonicalElement("emblem"), nullptr);
}

// Makes elements through the runtime's own instancer, and none for the element numbered refuseAt.
class CountingInstancer : public Rml::ElementInstancer {
public:
	Rml::ElementPtr InstanceElement(Rml::Element *parent, const Rml::String &tag,
	                                const Rml::XMLAttributes &attributes) override {
		// Counts every request, the refused one included. The count is raised first and so starts
		// at 1, which makes a refuseAt of 0 refuse nothing.
		if (++made == refuseAt) {
			return nullptr;
		}
		Rml::ElementPtr element = original->InstanceElement(parent, tag, attributes);
		return Rml::ElementPtr(element.release());
	}
	// Goes back to the instancer that made the element, as that one knows how to free it.
	void ReleaseElement(Rml::Element *element) override { original->ReleaseElement(element); }

	Rml::ElementInstancer *original = nullptr;
	int made = 0;
	int refuseAt = 0;
};

TEST_F(CanonicalTreeTest, ElementTagsPropertiesAndFailures) {
	Runtime::Impl &impl = Impl();
	// The model is local and never indexed, so the tree is built from the root alone and has to
	// stand after the model is gone.
	auto build = [&](const Node &root, std::map<std::string, Rml::Element *> &elements) {
		DocumentModel model;
		model.root = root;
		return impl.BuildCanonicalDocument(model, "guis/test/cases.rui", elements);
	};
	// Makes a node with no children, control or mask; the cases add those by hand.
	auto node = [](const char *id, const char *type, std::vector<std::pair<const char *, Value>> properties = {}) {
		Node n;
		n.id = id;
		n.type = type;
		for (auto &[name, value] : properties) {
			n.properties[name] = value;
		}
		return n;
	};
	Node root = node("root", "group");
	root.children = {node("v", "vector"),
	                 node("half", "group", {{"opacity", Make(ValueType::Number, {0.5})}}),
	                 node("full", "group", {{"opacity", Make(ValueType::Number, {1})}}),
	                 node("over", "group", {{"opacity", Make(ValueType::Number, {1.5})}}),
	                 node("control", "group")};
	root.children.back().control.emplace();
	std::map<std::string, Rml::Element *> elements;
	Rml::ElementDocument *document = build(root, elements);
	ASSERT_NE(document, nullptr);
	// A vector node has a tag of its own, yet both tags give a VectorElement, as the casts below
	// show.
	EXPECT_EQ(elements.at("v")->GetTagName(), "tz-vector");
	EXPECT_EQ(elements.at("root")->GetTagName(), "tz-node");
	EXPECT_NE(dynamic_cast<velmor::ui::VectorElement *>(elements.at("v")), nullptr);
	EXPECT_NE(dynamic_cast<velmor::ui::VectorElement *>(elements.at("root")), nullptr);
	const struct {
		const char *id;
		const char *filter; // null: none
	} fades[] = {{"half", "opacity(0.5)"}, {"full", nullptr}, {"over", nullptr}};
	for (const auto &fade : fades) {
		const Rml::Element &e = *elements.at(fade.id);
		ASSERT_NE(e.GetLocalProperty(PropertyId::Opacity), nullptr);
		// The opacity property itself stays at 1 and the fade goes into a filter: 0.5 gives
		// opacity(0.5), while 1 and 1.5 need no filter.
		EXPECT_EQ(e.GetLocalProperty(PropertyId::Opacity)->Get<float>(), 1.0f) << fade.id;
		const Rml::Property *filter = e.GetLocalProperty(PropertyId::Filter);
		EXPECT_EQ(filter != nullptr ? filter->ToString() : std::string(), fade.filter != nullptr ? fade.filter : "")
		    << fade.id;
	}
	// This node has no properties in the model, so its position comes from having a control; half,
	// without one, gets none.
	EXPECT_NE(elements.at("control")->GetLocalProperty(PropertyId::Position), nullptr);
	EXPECT_EQ(elements.at("half")->GetLocalProperty(PropertyId::Position), nullptr);
	document->Close();

	// The third child fails: no document, and nothing of the tree can be found.
	// Outlives the test: what it made goes back to it when the closed documents are destroyed.
	static CountingInstancer counting;
	// The object is static and keeps its counts when the test is repeated in one process, so they
	// are set anew here.
	counting.made = 0;
	// Fetched before the counting instancer takes the tag over; afterwards the factory would
	// return the counting one, which would then call itself.
	counting.original = Rml::Factory::GetElementInstancer("tz-node");
	counting.refuseAt = 4; // the root, then two children
	Rml::Factory::RegisterElementInstancer("tz-node", &counting);
	Node four = node("root", "group");
	four.children = {node("c1", "group"), node("c2", "group"), node("c3", "group"), node("c4", "group")};
	std::vector<Diagnostic> diagnostics;
	Document text;
	// The failed build must empty the map it is given, so it starts with an entry that is not of
	// this tree.
	elements = {{"stale", nullptr}};
	EXPECT_EQ(build(four, elements), nullptr);
	EXPECT_TRUE(elements.empty());
	// The count starts again so that the load below is refused at the same element as the direct
	// build.
	counting.made = 0;
	ASSERT_TRUE(text.Load(R"({"format": "retained-ui", "version": 1, "id": "four", "root": {"id": "root", "type":
		"group", "children": [{"id": "c1", "type": "group"}, {"id": "c2", "type": "group"}, {"id": "c3", "type":
		"group"}, {"id": "c4", "type": "group"}]}})",
	                      diagnostics));
	EXPECT_FALSE(view.LoadDocument(text, "guis/test/four.rui", diagnostics));
	// Closing a document only queues it; the context destroys it in its next update. Without this
	// the document count below could still include it.
	impl.context->Update();
	// The factory is global, so the plain instancer is put back for the tests that follow.
	Rml::Factory::RegisterElementInstancer("tz-node", counting.original);
	// Root, c1, c2 and the refused c3. A count of 4 also shows that the build stopped there and
	// never asked for c4.
	EXPECT_EQ(counting.made, 4);
	EXPECT_EQ(impl.CanonicalElement("c1"), nullptr);
	EXPECT_EQ(impl.CanonicalElement("c2"), nullptr);
	EXPECT_TRUE(impl.elements.empty());
	EXPECT_EQ(impl.context->GetNumDocuments(), 0);
}

TEST_F(CanonicalTreeTest, TheDeepestReadableDocumentBuilds) {
	// Nested groups, one level deeper each time, until the reader refuses.
	auto nested = [](int levels) {
		std::string text = R"({"format": "retained-ui", "version": 1, "id": "deep", "root": )";
		for (int i = 0; i < levels; i++) {
			text += R"({"id": "n)" + std::to_string(i) + R"(", "type": "group", "children": [)";
		}
		text += R"({"id": "leaf", "type": "group"})";
		for (int i = 0; i < levels; i++) {
			text += "]}";
		}
		return text + "}";
	};
	int levels = 0;
	Document deepest;
	std::vector<Diagnostic> diagnostics;
	for (int next = 1; next < 200; next++) {
		Document document;
		if (!document.Load(nested(next), diagnostics)) {
			break;
		}
		// Keeps the last document that loaded, so after the loop deepest is one level below the
		// first refusal. If nothing is refused the search ends at 199.
		deepest = std::move(document);
		levels = next;
	}
	// Guards against an empty success: if the reader refused early for some other reason, the test
	// would go on with a shallow document.
	ASSERT_GT(levels, 16);
	ASSERT_TRUE(view.LoadDocument(deepest, "guis/test/deep.rui", diagnostics));
	ASSERT_NE(Impl().CanonicalElement("leaf"), nullptr);
	ExpectRoadsAgree(deepest.Model(), "deep");
}

TEST_F(CanonicalTreeTest, ASecondBuildParsesNoNodeValueAgain) {
	Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(Demo("menu_page.rui"), diagnostics));
	std::vector<std::string> parsed;
	// Records each declaration the core parses from text. It writes into a local of this test,
	// which is why the fixture clears the hook.
	Rml::detail::TestHooks().on_declaration = [&parsed](const Rml::String &name, const Rml::String &value) {
		parsed.push_back(name + ":" + value);
	};
	for (int build = 0; build < 2; build++) {
		// Emptied before each build, so the checks after the loop see the second build alone, when
		// the converter has already met every value of the page.
		parsed.clear();
		std::map<std::string, Rml::Element *> elements;
		Rml::ElementDocument *built = Impl().BuildCanonicalDocument(document.Model(), "guis/demo/menu_page.rui", elements);
		ASSERT_NE(built, nullptr);
		built->Close();
	}
	// Only the fixed style sheet, which every document reads anew.
	const std::set<std::string> sheet = {"margin:0",         "width:100%",    "height:100%",
	                                     "font-family:marine", "font-size:16dp", "color:#fff",
	                                     "display:block",    "width:0",       "height:0"};
	// The count is checked beside the names, because a sheet declaration parsed twice would pass
	// the lookup below.
	EXPECT_EQ(parsed.size(), 9u);
	for (const std::string &declaration : parsed) {
		EXPECT_EQ(sheet.count(declaration), 1u) << declaration;
	}
}

// Fixes the meaning of Number: the float read from the ten-digit text of the double, not the float
// nearest to the double itself.
TEST(InlinePropertiesTest, NumberAgreesWithTheTextOfTenDigits) {
	InlineProperties convert;
	std::mt19937_64 random(303);
	std::uniform_real_distribution<double> range(-1000000.0, 1000000.0);
	for (int i = 0; i < 1000000; i++) {
		// Odd rounds take any 64 random bits as a double, which brings in NaNs, infinities and
		// subnormals; even rounds stay within a million of zero.
		const bool pattern = (i & 1) != 0;
		const double x = pattern ? std::bit_cast<double>(random()) : range(random);
		char text[64];
		std::snprintf(text, sizeof(text), "%.10g", x);
		float expected = std::strtof(text, nullptr);
		// True for -0 as well, so the assignment below drops the sign.
		if (expected == 0.0f) {
			expected = 0.0f; // the core reads "-0" as 0
		}
		const float got = convert.Number(x);
		// NaNs may differ in their bits, so here any NaN matches any other.
		ASSERT_TRUE(SameFloat(got, expected) || (std::isnan(got) && std::isnan(expected))) << text;
		// The same again, now from the cache.
		ASSERT_TRUE(SameFloat(convert.Number(x), got) || std::isnan(got)) << text;
		// The core's own reader is compared for the plain range only, as a random pattern need not
		// be a finite number that CSS can write.
		if (!pattern) {
			float read = 0.0f;
			ASSERT_TRUE(Rml::detail::ReadNumber(Make(ValueType::Number, {x}).Css(), read)) << text;
			ASSERT_TRUE(SameFloat(read, got)) << text;
		}
	}
}

TEST(InlinePropertiesTest, SmallWholeNumbersSkipTheCache) {
	InlineProperties convert;
	EXPECT_EQ(convert.Number(3), 3.0f);
	// This is -(2^24 - 1). Floats hold every whole number of that size exactly, so no text or
	// cache entry is needed.
	EXPECT_EQ(convert.Number(-16777215), -16777215.0f);
	EXPECT_EQ(convert.ValidNumbers(), 0u);
	EXPECT_EQ(convert.Number(0.1), 0.1f);
	EXPECT_EQ(convert.ValidNumbers(), 1u);
	// 2^24 + 1 has no float of its own and rounds to 2^24, so it takes the cached road and the
	// count goes to 2.
	EXPECT_EQ(convert.Number(16777217), 16777216.0f);
	EXPECT_EQ(convert.ValidNumbers(), 2u);
	// The double-rounding case: the cast would give 0x1.44babcp+17.
	EXPECT_EQ(convert.Number(166261.46094878181), 0x1.44babap+17f);
	convert.Clear();
	EXPECT_EQ(convert.ValidNumbers(), 0u);
}

TEST(InlinePropertiesTest, TemplatesColoursAndTransforms) {
	InlineProperties convert;
	std::vector<std::string> parsed;
	Rml::detail::TestHooks().on_declaration = [&parsed](const Rml::String &name, const Rml::String &value) {
		parsed.push_back(name + ":" + value);
	};
	Rml::PropertyDictionary out;
	// The first dp length makes the converter parse 1dp as a template for this name and unit.
	// Later lengths copy the template and put in their own number, so 20.5 parses nothing.
	convert.Declare(out, "width", Make(ValueType::Length, {10}, "dp"));
	convert.Declare(out, "width", Make(ValueType::Length, {20.5}, "dp"));
	EXPECT_EQ(parsed, std::vector<std::string>{"width:1dp"}) << "the dp length through its template";
	EXPECT_EQ(out.GetProperty(PropertyId::Width)->ToString(), "20.5dp");
	parsed.clear();
	convert.Declare(out, "width", Make(ValueType::Length, {10}, "vw"));
	EXPECT_EQ(parsed, std::vector<std::string>{"width:10vw"}) << "the vw length through its text";
	EXPECT_EQ(out.GetProperty(PropertyId::Width)->ToString(), "10vw");
	// A template that does not fit the name is tried once; the values go the text way.
	parsed.clear();
	convert.Declare(out, "width", Make(ValueType::Number, {0}));
	convert.Declare(out, "width", Make(ValueType::Number, {0}));
	// One failed try of the template, then the text of each value. The failure is remembered, or
	// width:1 would stand here twice.
	EXPECT_EQ(parsed, (std::vector<std::string>{"width:1", "width:0", "width:0"}));

	// Components are clamped to 0..1 and rounded to bytes: 0.5 * 255 = 127.5 gives 128, 1.2 gives
	// 255, -0.3 gives 0, and a NaN counts as 0.
	const struct {
		std::array<double, 5> components;
		Rml::Colourb colour;
	} colours[] = {{{1, 0.5, 0, 1.2}, {255, 128, 0, 255}}, {{-0.3, 0, 1, 0}, {0, 0, 255, 0}},
	               {{std::nan(""), 0.2, 0.5, 0.25}, {0, 51, 128, 64}}};
	for (const auto &c : colours) {
		convert.Declare(out, "color", Make(ValueType::Colour, c.components));
		EXPECT_TRUE(out.GetProperty(PropertyId::Color)->Get<Rml::Colourb>() == c.colour)
		    << out.GetProperty(PropertyId::Color)->ToString();
	}

	const struct {
		const char *unit;
		Rml::Unit translate;
	} transforms[] = {{"px", Rml::Unit::PX}, {"dp", Rml::Unit::DP}, {"", Rml::Unit::DP}};
	for (const auto &t : transforms) {
		// The five components are two offsets, two scales and an angle, and become three
		// primitives in that order. The unit applies to the translation alone.
		convert.Declare(out, "transform", Make(ValueType::Transform, {4, 5, 2, 2, 90}, t.unit));
		const auto &primitives = out.GetProperty(PropertyId::Transform)->Get<Rml::TransformPtr>()->GetPrimitives();
		const Rml::Transform::PrimitiveList expected = {Rml::Transforms::Translate2D(4, 5, t.translate),
		                                                Rml::Transforms::Scale2D(2, 2), Rml::Transforms::Rotate2D(90)};
		EXPECT_TRUE(primitives == expected) << t.unit;
	}

	// Keywords once per text, a shorthand's with all its leaves.
	parsed.clear();
	// The second round must parse nothing, so each declaration is recorded once. The shorthand
	// overflow is remembered with both of its leaves, which are looked up below.
	for (int i = 0; i < 2; i++) {
		convert.Declare(out, "position", Make(ValueType::Keyword, {}, "", "absolute"));
		convert.Declare(out, "overflow", Make(ValueType::Keyword, {}, "", "hidden"));
	}
	EXPECT_EQ(parsed, (std::vector<std::string>{"position:absolute", "overflow:hidden"}));
	EXPECT_NE(out.GetProperty(PropertyId::OverflowX), nullptr);
	EXPECT_NE(out.GetProperty(PropertyId::OverflowY), nullptr);
	// These tests have no fixture to clear the hook, and it refers to a local that ends here.
	Rml::detail::TestHooks().on_declaration = nullptr;
}

TEST(InlinePropertiesTest, ANameKeepsABoundedNumberOfTexts) {
	// As a value animated through its text would write: a new text every time.
	InlineProperties convert;
	Rml::PropertyDictionary out;
	for (int i = 0; i < 3000; i++) {
		const std::string text = "face" + std::to_string(i);
		convert.Declare(out, "font-family", Make(ValueType::Keyword, {}, "", text.c_str()));
		// Every text must still give its own value, also once the limit has been reached and kept
		// texts have to make room.
		ASSERT_EQ(out.GetProperty(PropertyId::FontFamily)->Get<std::string>(), text);
		ASSERT_LE(convert.ParsedTexts("font-family"), InlineProperties::PARSED_TEXT_LIMIT);
	}
	// Shows that texts are kept at all; a cache that stored nothing would pass the limit check in
	// the loop.
	EXPECT_GT(convert.ParsedTexts("font-family"), 0u);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
