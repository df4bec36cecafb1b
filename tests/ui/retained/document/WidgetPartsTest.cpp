// Widget documents: the demo widgets page reads, and each one-change copy of it is refused at the
// part or control that breaks the structure the runtime drives; the detail definition and card;
// completion programs, including chains far longer than any stack would take.

#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/RetainedWidgetPage.h"
#include "support/TestPaths.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/document/ValidatorLocal.h"
#include "ui/retained/runtime/Runtime.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::DocumentModel;
using retainedWidgetPage::Demo;
using retainedWidgetPage::Outcome;
using retainedWidgetPage::Page;
using retainedWidgetPage::Parse;
using retainedWidgetPage::Write;

// Ends inside an open quote; a case appends the node and property name and the closing quote, as
// in slider.fill.width'.
const char *const TYPED_BASE = "Runtime-owned widget property requires an explicit typed base: '";

// Builds the typed object that a page property holds, which also serves as the value of a timeline
// key. Assigning it replaces the whole property, including its unit.
Json::Value Length(double value, const char *unit = "dp") {
	Json::Value v;
	v["type"] = "length";
	v["value"] = value;
	v["unit"] = unit;
	return v;
}

Json::Value Number(double value) {
	Json::Value v;
	v["type"] = "number";
	v["value"] = value;
	return v;
}

Json::Value Keyword(const char *text) {
	Json::Value v;
	v["type"] = "keyword";
	v["value"] = text;
	return v;
}

// One change to the demo page and the answer expected of the reader.
struct Case {
	const char *name;
	// Edits the page's JSON in place before it is written out and read.
	std::function<void(Page &)> change;
	// The owner whose control path the expectation starts from, and what follows it; an empty
	// message means the page still reads.
	const char *owner;
	// Appended to the owner's control pointer: "slider" with "/parts/fill" becomes the slider's
	// path followed by /control/parts/fill. An empty suffix places the fault at the control
	// itself.
	const char *suffix;
	std::string message;
};

// Runs each case on a fresh page, so changes do not build up and the order of the table does not
// matter.
void RunCases(const std::vector<Case> &cases) {
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Page page;
		c.change(page);
		const auto [path, message] = Outcome(Write(page.doc));
		EXPECT_EQ(message, c.message);
		// An owner starting with a slash is a complete pointer from the document root. Otherwise
		// it is a node id, looked up in the page after the change, so the expected path follows a
		// node that the change moved. For a page that still reads, the empty message is the whole
		// check.
		if (!c.message.empty()) {
			EXPECT_EQ(path, c.owner[0] == '/' ? std::string(c.owner) + c.suffix
			                                  : page.Path(c.owner) + "/control" + c.suffix);
		}
	}
}

TEST(WidgetParts, TheDemoPageReadsWithEveryRoleAndItsDetail) {
	Document document;
	std::vector<Diagnostic> diagnostics;
	// The message guards against an empty list before it shows the first diagnostic.
	ASSERT_TRUE(document.Load(Demo(), diagnostics)) << (diagnostics.empty() ? "" : diagnostics[0].path + ": " +
	                                                                                    diagnostics[0].message);
	const DocumentModel &model = document.Model();
	std::set<velmor::ui::ControlRole> roles;
	// Six ids stand for six roles, with detail.open as the button. Two controls of the same role
	// would shrink the set and fail the comparison below.
	for (const char *id : {"toggle", "slider", "choice", "number", "list.scrollbar", "detail.open"}) {
		const velmor::ui::Node *node = model.FindNode(id);
		// Asserted, since the node and then its control are dereferenced right after.
		ASSERT_NE(node, nullptr);
		ASSERT_TRUE(node->control.has_value());
		roles.insert(node->control->role);
	}
	using velmor::ui::ControlRole;
	EXPECT_EQ(roles, (std::set<ControlRole>{ControlRole::Button, ControlRole::Toggle, ControlRole::Slider,
	                                        ControlRole::Choice, ControlRole::Number, ControlRole::Scrollbar}));
	// std::get throws if the control holds another kind of spec, so the role and the spec type are
	// checked together.
	const auto &choice = std::get<velmor::ui::ChoiceSpec>(model.FindNode("choice")->control->spec);
	EXPECT_EQ(choice.options.size(), 4u);
	ASSERT_TRUE(choice.scrollbar.has_value());
	EXPECT_EQ(choice.scrollbar->thumbPart, "choice.scroll.thumb");
	EXPECT_EQ(choice.placementBounds, "widgets");
	ASSERT_TRUE(model.detail.has_value());
	EXPECT_EQ(model.detail->card, "detail.card");
	EXPECT_EQ(model.FindNode("detail.open")->control->detail, 1.0);

	// The views show the page with every value control, its authored parts drawing for it.
	RecordingRetainedHost host;
	velmor::ui::Runtime view(host);
	// Loads the same text a second time, now through the runtime, with the same diagnostics list.
	// It must still be empty afterwards, so neither load may leave so much as a warning.
	ASSERT_TRUE(view.LoadDocument(Demo(), "guis/demo/widgets.rui", diagnostics))
	    << (diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message);
	EXPECT_TRUE(diagnostics.empty());
	EXPECT_EQ(velmor::ui::RuntimeTestAccess::Impl(view).documentPath, "guis/demo/widgets.rui");
	// The slider must be registered with the runtime's interaction state, not just present in the
	// model.
	EXPECT_EQ(velmor::ui::RuntimeTestAccess::Impl(view).interaction.items.count("slider"), 1u);
}

TEST(WidgetParts, EachBrokenPartIsReportedWhereItIsNamed) {
	// The table goes through one kind of control after another. Many changes carry a second edit
	// that satisfies a neighbouring rule, so that the rule named in the case is the one left to
	// break. Rows with an empty message mark where a rule stops applying. When editing a row,
	// check that the page does not break an earlier rule first, because a single diagnostic is
	// expected.
	RunCases({
	    {"a slider fill that is its track", [](Page &p) { p.Control("slider")["parts"]["fill"] = "slider.track"; },
	     "slider", "/parts/fill", "Widget parts must be strict descendants of their authored owner"},
	    {"a toggle's checked and mixed parts on one node",
	     [](Page &p) { p.Control("toggle")["parts"]["mixed"] = "toggle.check"; }, "toggle", "/parts/mixed",
	     "Widget parts must name distinct nodes"},
	    {"a vector slider track",
	     [](Page &p) {
		     // A vector node must have a path array, so the next line adds an empty one; otherwise
		     // that rule could answer instead of the one on part types.
		     p.Node("slider.track")["type"] = "vector";
		     p.Node("slider.track")["paths"] = Json::Value(Json::arrayValue);
	     },
	     "slider", "/parts/track", "Widget part has the wrong node type"},
	    {"a horizontal fill without a width", [](Page &p) { p.Properties("slider.fill").removeMember("width"); },
	     "slider", "", std::string(TYPED_BASE) + "slider.fill.width'"},
	    {"a horizontal fill whose width is a keyword",
	     [](Page &p) { p.Properties("slider.fill")["width"] = Keyword("auto"); }, "slider", "",
	     std::string(TYPED_BASE) + "slider.fill.width'"},
	    {"a vertical fill anchored 4dp from the bottom",
	     [](Page &p) {
		     // A vertical fill must also be absolutely positioned, as a later case shows, so the
		     // position is set here and the 4dp anchor is the fault that remains.
		     p.Control("slider")["orientation"] = "vertical";
		     p.Properties("slider.fill")["position"] = Keyword("absolute");
		     p.Properties("slider.fill")["bottom"] = Length(4);
	     },
	     "slider", "", "Widget geometry requires a zero 'slider.fill.bottom' anchor"},
	    {"a vertical fill anchored 0px from the bottom",
	     [](Page &p) {
		     p.Control("slider")["orientation"] = "vertical";
		     p.Properties("slider.fill")["position"] = Keyword("absolute");
		     // The rule asks for a zero value, not for a particular unit, so 0px is accepted where
		     // 4dp was refused.
		     p.Properties("slider.fill")["bottom"] = Length(0, "px");
	     },
	     "slider", "", ""},
	    {"a vertical fill that is not positioned",
	     [](Page &p) { p.Control("slider")["orientation"] = "vertical"; }, "slider", "",
	     "Widget geometry requires 'slider.fill.position:absolute'"},
	    {"a timeline on the fill's width", [](Page &p) { p.Timeline("slider.fill", "width", Length(1), Length(2)); },
	     "slider", "", "A timeline cannot own a runtime widget property"},
	    {"a rectangle alias on the slider thumb",
	     [](Page &p) {
		     p.doc["aliases"]["thumb.rect"]["node"] = "slider.thumb";
		     p.doc["aliases"]["thumb.rect"]["property"] = "rect";
		     p.Properties("slider.thumb")["top"] = Length(0);
	     },
	     "slider", "", "A presentation alias cannot own a runtime widget property"},
	    {"a visible alias on the toggle's checked part",
	     [](Page &p) {
		     p.doc["aliases"]["check.shown"]["node"] = "toggle.check";
		     p.doc["aliases"]["check.shown"]["property"] = "visible";
		     p.doc["aliases"]["check.shown"]["shown"] = "block";
	     },
	     "toggle", "", "A presentation alias cannot own a runtime widget property"},
	    {"two vertical scroll bars on one viewport", [](Page &p) { p.Copy("list.scrollbar", "list.box", ".2"); },
	     "list.scrollbar", "", "A viewport axis has exactly one authored scrollbar owner"},
	    {"a vertical and a horizontal scroll bar on one viewport",
	     [](Page &p) {
		     // The copy differs from the case above in its axis: two vertical bars on one viewport
		     // are refused, but one bar for each axis is allowed.
		     Json::Value &copy = p.Copy("list.scrollbar", "list.box", ".2");
		     copy["control"]["orientation"] = "horizontal";
		     // Copied nodes carry the suffix in their ids, so the control has to name the copied
		     // track and thumb instead of the original ones, which lie outside it.
		     copy["control"]["parts"]["track"] = "list.scrollbar.track.2";
		     copy["control"]["parts"]["thumb"] = "list.scrollbar.thumb.2";
		     copy["children"][0]["children"][0]["properties"]["left"] = Length(0);
		     // The copy needs feedback of its own, on its own node. Going from 1 to 1 changes
		     // nothing visible; the id that Timeline returns is what the states refer to.
		     const std::string feedback = p.Timeline("list.scrollbar.2", "opacity", Number(1), Number(1));
		     for (const char *state : {"default", "hover", "focus", "pressed", "disabled"}) {
			     p.Control("list.scrollbar.2")["states"][state] = feedback;
		     }
	     },
	     "list.scrollbar", "", ""},
	    {"a scroll bar whose viewport is its own child",
	     [](Page &p) { p.Control("list.scrollbar")["viewport"] = "list.scrollbar.track"; }, "list.scrollbar",
	     "/viewport", "Scrollbar viewport must be a sibling group in the same modal scope"},
	    {"a scroll bar viewport that does not scroll",
	     [](Page &p) { p.Properties("list")["overflow"] = Keyword("hidden"); }, "list.scrollbar", "/viewport",
	     "Scrollbar viewport requires authored auto or scroll overflow"},
	    {"choice placement bounds naming the choice", [](Page &p) { p.Control("choice")["placementBounds"] = "choice"; },
	     "choice", "/placementBounds", "Choice placement bounds must identify a canonical proper ancestor of its owner"},
	    {"choice placement bounds naming a node not above it",
	     [](Page &p) { p.Control("choice")["placementBounds"] = "slider"; }, "choice", "/placementBounds",
	     "Choice placement bounds must identify a canonical proper ancestor of its owner"},
	    {"a constrained popup with its own transform",
	     [](Page &p) {
		     Json::Value transform;
		     transform["type"] = "transform";
		     // The five numbers are translation x and y, scale x and y, and rotation, so this is
		     // the identity transform. It is refused all the same: the presence of the property is
		     // the fault, not its effect.
		     for (const double x : {0.0, 0.0, 1.0, 1.0, 0.0}) {
			     transform["value"].append(x);
		     }
		     transform["unit"] = "dp";
		     p.Properties("choice.popup")["transform"] = transform;
	     },
	     "choice", "", "A constrained choice popup root cannot have an independent transform"},
	    {"a choice value inside its popup",
	     [](Page &p) { p.Control("choice")["parts"]["value"] = "choice.option.0.label"; }, "choice", "/parts/value",
	     "Collapsed choice text must remain outside its popup"},
	    {"a choice scroll track below the viewport",
	     [](Page &p) { p.Control("choice")["scrollbar"]["track"] = "choice.content"; }, "choice", "/scrollbar/track",
	     "Widget parts must name distinct nodes"},
	    {"a scroll thumb with a minimum height",
	     [](Page &p) { p.Properties("choice.scroll.thumb")["min-height"] = Length(8); }, "choice", "",
	     "Choice scrollbar height constraints are derived from measured popup geometry"},
	    {"an option inside another option",
	     [](Page &p) {
		     Json::Value &content = p.Node("choice.content")["children"];
		     Json::Value moved;
		     // The option is moved, not copied, so its id stays unique in the page and the nesting
		     // is the one fault.
		     content.removeIndex(1, &moved);
		     p.Node("choice.option.0")["children"].append(moved);
	     },
	     "choice", "", "Independent widget paint parts cannot contain one another"},
	    {"an option holding an earlier one below a group of its own",
	     [](Page &p) {
		     // Turns the case above around: here a later option holds an earlier one, and a plain
		     // group lies between them. A check that looked at direct parents, or just at earlier
		     // options holding later ones, would miss it.
		     Json::Value &content = p.Node("choice.content")["children"];
		     Json::Value moved;
		     content.removeIndex(0, &moved);
		     Json::Value wrapper;
		     wrapper["id"] = "choice.option.wrap";
		     wrapper["type"] = "group";
		     wrapper["children"].append(moved);
		     p.Node("choice.option.2")["children"].append(wrapper);
	     },
	     "choice", "", "Independent widget paint parts cannot contain one another"},
	    {"a number caret without a numeric opacity",
	     [](Page &p) { p.Properties("number.caret").removeMember("opacity"); }, "number", "",
	     "Number caret blink requires an explicit numeric opacity base"},
	    {"a number caret outside the viewport's children",
	     [](Page &p) {
		     // Taken as a copy, because the child list it comes from is replaced at the end of
		     // this change.
		     Json::Value caret = p.Node("number.caret");
		     Json::Value &viewport = p.Node("number.viewport")["children"];
		     Json::Value kept(Json::arrayValue);
		     for (const Json::Value &child : viewport) {
			     if (child["id"].asString() != "number.caret") {
				     kept.append(child);
			     }
		     }
		     // The caret goes back in one level deeper, still a descendant of the viewport but no
		     // longer its direct child, which is what the rule requires.
		     Json::Value wrapper;
		     wrapper["id"] = "number.wrap";
		     wrapper["type"] = "group";
		     wrapper["children"].append(caret);
		     kept.append(wrapper);
		     // The reference points into the page, so this assignment replaces the viewport's
		     // children in the document itself.
		     viewport = kept;
	     },
	     "number", "", "Number paint parts must be direct children of the viewport"},
	    {"number validation inside the clipped viewport",
	     [](Page &p) {
		     Json::Value &children = p.Node("number")["children"];
		     Json::Value moved;
		     // The node moves out of the owner's children and into the viewport with its id
		     // unchanged, so the control's validation part still names it and the place is the
		     // fault.
		     children.removeIndex(1, &moved);
		     p.Node("number.viewport")["children"].append(moved);
	     },
	     "number", "/parts/validation", "Number validation must remain outside the clipped text viewport"},
	    {"a number viewport that does not clip",
	     [](Page &p) { p.Properties("number.viewport")["overflow"] = Keyword("visible"); }, "number", "",
	     "Widget geometry requires 'number.viewport.overflow:hidden'"},
	});
}

// Bindings have no reader yet: the set a binding reader would fill is filled here before the read.
TEST(WidgetParts, ABindingOnARuntimePropertyIsRefused) {
	// Drives the validator directly instead of Document, because the bound pair has to be inserted
	// between constructing the validator and reading. Returns the path and message joined by a
	// space, or an empty string when the page reads.
	const auto read = [](const std::string &text, std::pair<std::string, std::string> bound) {
		DocumentModel model;
		std::vector<Diagnostic> diagnostics;
		velmor::ui::detail::Validator validator(text, diagnostics, model);
		// The model lives on this function's stack, so the shared pointer gets a deleter that does
		// nothing; the default one would try to delete a local variable.
		validator.sharedModel = std::shared_ptr<const DocumentModel>(&model, [](const DocumentModel *) {});
		validator.boundProperties.insert(std::move(bound));
		try {
			validator.Read(Parse(text), false);
		} catch (const velmor::ui::ValidationError &) {
			// Anything but a single diagnostic becomes "?", which matches none of the expected
			// strings.
			return diagnostics.size() == 1 ? diagnostics[0].path + " " + diagnostics[0].message : "?";
		}
		return std::string();
	};
	Page page;
	const std::string text = Write(page.doc);
	// The pair names the part, but the fault is reported at the control that owns it.
	EXPECT_EQ(read(text, {"toggle.check", "display"}),
	          page.Path("toggle") + "/control A binding cannot own a runtime widget property");
	// The runtime drives the part's display, not its colour, so a binding on the colour is
	// accepted on the same node.
	EXPECT_EQ(read(text, {"toggle.check", "color"}), "");
	EXPECT_EQ(read(text, {"detail.card", "left"}),
	          "/detail/card The runtime places the detail card; its left and top cannot be bound");
	// Left is examined before top: bound left wins over animated top.
	page.Timeline("detail.card", "top", Length(0), Length(4));
	// The page is written again because the timeline was added after the text was made. Both rules
	// are now broken, and the message about binding must be the one that comes back.
	EXPECT_EQ(read(Write(page.doc), {"detail.card", "left"}),
	          "/detail/card The runtime places the detail card; its left and top cannot be bound");
}

TEST(WidgetParts, TheDetailDefinitionAndItsCard) {
	{
		Page page;
		// Replaces the demo's whole definition, so the card and the none value are absent and the
		// defaults below apply: no card, and -1 for no detail.
		page.doc["detail"] = Json::Value(Json::objectValue);
		page.doc["detail"]["state"] = "widgets.detail";
		Document document;
		std::vector<Diagnostic> diagnostics;
		ASSERT_TRUE(document.Load(Write(page.doc), diagnostics));
		ASSERT_TRUE(document.Model().detail.has_value());
		EXPECT_EQ(document.Model().detail->card, "");
		EXPECT_EQ(document.Model().detail->none, -1.0);
	}
	// Makes a change that just renames the card. The captured pointer stays valid because the
	// callers pass string literals.
	const auto detailAt = [](const char *id) {
		return [id](Page &p) { p.doc["detail"]["card"] = id; };
	};
	RunCases({
	    {"a string detail state",
	     [](Page &p) {
		     // The state is declared in full as a string, so the refusal is about its type; the
		     // next case covers a state that is not declared at all, with the same message.
		     p.doc["state"]["widgets.name"]["type"] = "string";
		     p.doc["state"]["widgets.name"]["initial"] = "";
		     p.doc["detail"]["state"] = "widgets.name";
	     },
	     "/detail/state", "", "The detail state must be a declared number"},
	    {"an undeclared detail state", [](Page &p) { p.doc["detail"]["state"] = "nothing"; }, "/detail/state", "",
	     "The detail state must be a declared number"},
	    {"a none outside the range", [](Page &p) { p.doc["detail"]["none"] = 2e9; }, "/detail/none", "",
	     "Number outside supported range [-1000000000, 1000000000]"},
	    {"the root as the card", detailAt("widgets"), "/detail/card", "", "The detail card must be a node below the root"},
	    {"a missing card", detailAt("nothing"), "/detail/card", "", "The detail card must be a node below the root"},
	    {"a card holding a button that names a detail",
	     [](Page &p) {
		     p.Node("detail.card")["children"].append(p.Node("detail.open"));
		     // Takes the original button out of the root's children after its copy was added to
		     // the card, so the id does not occur twice.
		     p.Node("widgets")["children"].removeIndex(5, nullptr);
	     },
	     "/detail/card", "", "The detail card cannot hold controls"},
	    {"a card that is a scroll bar", detailAt("list.scrollbar"), "/detail/card", "",
	     "The detail card cannot hold controls"},
	    {"a card whose top is animated",
	     [](Page &p) { p.Timeline("detail.card", "top", Length(0), Length(4)); }, "/detail/card", "",
	     "The runtime places the detail card; its left and top cannot be animated"},
	    {"a control's detail without the document's definition", [](Page &p) { p.doc.removeMember("detail"); },
	     "detail.open", "/detail", "A control's detail requires the document's detail definition"},
	    {"a control detail outside the range", [](Page &p) { p.Control("detail.open")["detail"] = -2e9; }, "detail.open",
	     "/detail", "Number outside supported range [-1000000000, 1000000000]"},
	    {"a detail on a slider", [](Page &p) { p.Control("slider")["detail"] = 1; }, "slider", "/detail",
	     "Unknown field; extension data belongs in 'extensions'"},
	});
}

// A modal group; hidden ones start with "display: none".
// A modal that focuses a button of its own (first among its children), with the modals given inside.
Json::Value Modal(Page &p, const std::string &id, bool hidden, const std::vector<Json::Value> &children = {}) {
	// Builds the modal's JSON and returns it for the caller to place, but adds the button's
	// timeline to the page at once. Call it with the page that will receive the modal, or the
	// states will refer to a timeline that page lacks.
	Json::Value button;
	button["id"] = id + ".b";
	button["type"] = "group";
	// The feedback timeline animates opacity, and an animated property needs an explicit base
	// value on its node.
	button["properties"]["opacity"] = Number(1);
	Json::Value &control = button["control"];
	control["role"] = "button";
	control["label"] = "#str_velmor_widgets_details";
	control["action"] = "widgets.change";
	// One timeline serves all five states, since these cases are about nesting and not about
	// feedback.
	const std::string feedback = p.Timeline(id + ".b", "opacity", Number(1), Number(0));
	for (const char *state : {"default", "hover", "focus", "pressed", "disabled"}) {
		control["states"][state] = feedback;
	}
	Json::Value modal;
	modal["id"] = id;
	modal["type"] = "group";
	modal["modal"]["initialFocus"] = id + ".b";
	if (hidden) {
		modal["properties"]["display"] = Keyword("none");
	}
	modal["children"].append(button);
	// Inner modals follow the button as children, so passing the result of one call to another
	// builds a nested chain.
	for (const Json::Value &child : children) {
		modal["children"].append(child);
	}
	return modal;
}

TEST(WidgetParts, InitiallyVisibleModalsNestInOneChain) {
	using Modals = std::function<std::vector<Json::Value>(Page &)>;
	// Wraps a function rather than finished modals, because Modal needs the page of the running
	// case and that page does not exist while the table is being built.
	const auto add = [](Modals modals) {
		return [modals](Page &p) {
			for (const Json::Value &modal : modals(p)) {
				p.Node("widgets")["children"].append(modal);
			}
		};
	};
	const char *const CHAIN = "Initially visible authored modals must form one nested ancestry chain";
	// The rule covers modals visible at the start. Three nested ones form a chain and read, while
	// a visible sibling breaks it. A modal with display none does not count, and neither does a
	// visible modal inside it, since the hidden ancestor hides both.
	RunCases({
	    {"two visible sibling modals", add([](Page &p) { return std::vector{Modal(p, "a", false), Modal(p, "b", false)}; }),
	     "/root/children/13", "/modal", CHAIN},
	    {"a visible modal inside another",
	     add([](Page &p) { return std::vector{Modal(p, "a", false, {Modal(p, "b", false, {Modal(p, "c", false)})})}; }), "",
	     "", ""},
	    {"a visible modal beside a nested pair",
	     add([](Page &p) { return std::vector{Modal(p, "a", false, {Modal(p, "b", false)}), Modal(p, "c", false)}; }),
	     "/root/children/13", "/modal", CHAIN},
	    {"a hidden modal beside a visible one",
	     add([](Page &p) { return std::vector{Modal(p, "a", true), Modal(p, "b", false)}; }), "", "", ""},
	    {"a hidden modal's visible inner modal is hidden too",
	     add([](Page &p) { return std::vector{Modal(p, "a", true, {Modal(p, "b", false)}), Modal(p, "c", false)}; }), "",
	     "", ""},
	    {"a modal inside a hidden group",
	     [](Page &p) {
		     // The hiding node here is a plain group, so visibility has to be worked out from the
		     // ancestors in general and not just from other modals.
		     Json::Value hidden;
		     hidden["id"] = "hidden";
		     hidden["type"] = "group";
		     hidden["properties"]["display"] = Keyword("none");
		     hidden["children"].append(Modal(p, "a", false));
		     p.Node("widgets")["children"].append(hidden);
		     p.Node("widgets")["children"].append(Modal(p, "b", false));
	     },
	     "", "", ""},
	});
}

// A page of one node "n" with an opacity, the given timelines and events.
std::string CompletionPage(const std::string &timelines, const std::string &events) {
	// The smallest page the completion rules can run on. The action "go" is declared so that a
	// step invoking it is refused for being in a completion program, not for naming an unknown
	// action. Both arguments are spliced in without their outer brackets.
	return "{\"format\": \"retained-ui\", \"version\": 1, \"id\": \"c\", \"actions\": {\"go\": {\"operation\": \"go\", "
	       "\"arguments\": {}}}, \"root\": {\"id\": \"n\", \"type\": \"group\", \"properties\": {\"opacity\": "
	       "{\"type\": \"number\", \"value\": 1}}}, \"timelines\": [" +
	       timelines + "], \"events\": {" + events + "}}";
}

// A one millisecond timeline that takes node "n" from 1 to 0. An empty completion event leaves the
// member out altogether instead of writing an empty name. Extra tracks come with their own leading
// comma.
std::string Timeline(const std::string &id, const std::string &complete, const std::string &property = "opacity",
                     const std::string &more = "") {
	const std::string track = "{\"node\": \"n\", \"property\": \"" + property +
	                          "\", \"keys\": [{\"atMs\": 0, \"value\": {\"type\": \"number\", \"value\": 1}}, "
	                          "{\"atMs\": 1, \"value\": {\"type\": \"number\", \"value\": 0}}]}";
	return "{\"id\": \"" + id + "\", \"durationMs\": 1, " +
	       (complete.empty() ? "" : "\"complete\": \"" + complete + "\", ") + "\"tracks\": [" + track + more + "]}";
}

std::string Play(const std::string &timeline) {
	return "{\"op\": \"playTimeline\", \"timeline\": \"" + timeline + "\"}";
}

std::string Call(const std::string &event) {
	return "{\"op\": \"call\", \"event\": \"" + event + "\"}";
}

TEST(WidgetParts, CompletionProgramsAndTimelineOwners) {
	// Repeats the track that Timeline writes, so that one timeline owns the same property twice.
	const std::string opacity = ", {\"node\": \"n\", \"property\": \"opacity\", \"keys\": [{\"atMs\": 0, \"value\": "
	                            "{\"type\": \"number\", \"value\": 1}}, {\"atMs\": 1, \"value\": {\"type\": \"number\", "
	                            "\"value\": 0}}]}";
	// A completion program is followed through calls and through both branches of an if, whatever
	// its condition: the loop in the third case runs through the else of a constant condition.
	// Playing a timeline that is already completing is the fault; events that call each other
	// without playing anything are accepted. In the A to B case, B is listed first, so the fault
	// is reported at index 0, where the search starts. Two timelines may share a property, but two
	// tracks of one timeline may not.
	const struct {
		const char *name;
		std::string text;
		std::string path;
		std::string message;
	} cases[] = {
	    {"a timeline completing into itself", CompletionPage(Timeline("a", "ea"), "\"ea\": [" + Play("a") + "]"),
	     "/timelines/0/complete", "Completion programs lead back to a timeline already completing"},
	    {"A to B to A",
	     CompletionPage(Timeline("b", "eb") + ", " + Timeline("a", "ea"),
	                    "\"ea\": [" + Play("b") + "], \"eb\": [" + Play("a") + "]"),
	     "/timelines/0/complete", "Completion programs lead back to a timeline already completing"},
	    {"A to B through a call inside a branch, B back to A",
	     CompletionPage(Timeline("a", "ea") + ", " + Timeline("b", "eb"),
	                    "\"ea\": [" + Call("x") + "], \"x\": [{\"op\": \"if\", \"condition\": false, \"then\": [], "
	                    "\"else\": [" + Play("b") + "]}], \"eb\": [" + Play("a") + "]"),
	     "/timelines/0/complete", "Completion programs lead back to a timeline already completing"},
	    {"A to B where B has no program", CompletionPage(Timeline("a", "ea") + ", " + Timeline("b", ""),
	                                                     "\"ea\": [" + Play("b") + "]"),
	     "", ""},
	    {"A playing B twice, B to C, C with no program",
	     CompletionPage(Timeline("a", "ea") + ", " + Timeline("b", "eb") + ", " + Timeline("c", ""),
	                    "\"ea\": [" + Play("b") + ", " + Play("b") + "], \"eb\": [" + Play("c") + "]"),
	     "", ""},
	    {"events that call each other and play nothing",
	     CompletionPage(Timeline("a", "ea"), "\"ea\": [" + Call("eb") + "], \"eb\": [" + Call("ea") + "]"), "", ""},
	    {"a completion calling an event with an action inside a branch",
	     CompletionPage(Timeline("a", "ea"), "\"ea\": [" + Call("x") + "], \"x\": [{\"op\": \"if\", \"condition\": "
	                    "true, \"then\": [{\"op\": \"action\", \"action\": \"go\"}]}]"),
	     "/timelines/0/complete", "A completion program cannot invoke actions"},
	    {"an action in an event no completion reaches",
	     CompletionPage(Timeline("a", "ea"), "\"ea\": [], \"x\": [{\"op\": \"action\", \"action\": \"go\"}]"), "", ""},
	    {"an unknown completion event", CompletionPage(Timeline("a", "nothing"), ""), "/timelines/0/complete",
	     "Unknown completion event"},
	    {"two tracks of one timeline on one opacity", CompletionPage(Timeline("a", "", "opacity", opacity), ""),
	     "/timelines/0/tracks/1", "Duplicate effective property owner within a timeline"},
	    {"two timelines on one opacity", CompletionPage(Timeline("a", "") + ", " + Timeline("b", ""), ""), "", ""},
	    {"a track on an undeclared property", CompletionPage(Timeline("a", "", "flex-grow"), ""),
	     "/timelines/0/tracks/0", "Animated properties require an explicit base value on the target node"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const auto [path, message] = Outcome(c.text);
		// Accepted pages are expected to give an empty message and an empty path.
		EXPECT_EQ(message, c.message);
		EXPECT_EQ(path, c.path);
	}
}

// Random small graphs of timelines and events, read by the document and by a plain transcription of
// the completion rules (recursive walks with a chain and a settled set): both name the same first
// refused timeline with the same message.
struct RandomStep {
	std::string op; // "call", "playTimeline", "action" or "if"
	std::string target;
	// A step holds vectors of its own type, which std::vector allows while the type is still
	// incomplete.
	std::vector<RandomStep> then, otherwise;
};

struct RandomGraph {
	std::vector<std::string> complete; // per timeline "tI": its completion event, or empty
	std::map<std::string, std::vector<RandomStep>> events;

	// Every event reachable from steps, at most once, depth first in step order.
	template <typename Visit> void Walk(const std::vector<RandomStep> &steps, std::set<std::string> &seen,
	                                    const Visit &visit) const {
		for (const RandomStep &step : steps) {
			// Steps are visited before their branches or calls are entered. Played timelines are
			// not followed here; that is left to Cycle.
			visit(step);
			if (step.op == "if") {
				Walk(step.then, seen, visit);
				Walk(step.otherwise, seen, visit);
			} else if (step.op == "call" && seen.insert(step.target).second) {
				Walk(events.at(step.target), seen, visit);
			}
		}
	}

	// Tells whether completing timeline t leads back to a timeline in the chain. The chain must
	// already end with t. With t0 playing t1 and t1 playing t0, the chain is [t0], then [t0, t1],
	// and the inner call finds t0 in it. When the answer is true the chain is left as it stands,
	// so it should not be used again.
	bool Cycle(size_t t, std::vector<std::string> &chain, std::set<std::string> &settled) const {
		const std::string id = "t" + std::to_string(t);
		if (complete[t].empty() || settled.count(id) != 0) {
			return false;
		}
		// A set, so a timeline played twice by one program is followed once and is not mistaken
		// for a loop.
		std::set<std::string> played, seen{complete[t]};
		Walk(events.at(complete[t]), seen, [&](const RandomStep &step) {
			if (step.op == "playTimeline") {
				played.insert(step.target);
			}
		});
		for (const std::string &next : played) {
			if (std::find(chain.begin(), chain.end(), next) != chain.end()) {
				return true;
			}
			chain.push_back(next);
			// Cuts the leading "t" off the id to get the index back, so "t3" becomes 3.
			if (Cycle(std::stoul(next.substr(1)), chain, settled)) {
				return true;
			}
			// Taken off again before the next branch, so that two programs reaching the same
			// timeline by separate ways do not look like a loop.
			chain.pop_back();
		}
		// Reached when nothing played from here leads back, so later searches can stop at this
		// timeline.
		settled.insert(id);
		return false;
	}

	// Goes through the timelines in document order and stops at the first one refused. For each,
	// the check for actions comes before the check for loops, which decides the message when both
	// apply. The action check does not pass through played timelines: if t0 plays t1 and the
	// program of t1 acts, t0 passes and the fault is reported at index 1.
	std::pair<std::string, std::string> Expected() const {
		std::set<std::string> settled;
		for (size_t t = 0; t < complete.size(); t++) {
			if (complete[t].empty()) {
				continue;
			}
			const std::string path = "/timelines/" + std::to_string(t) + "/complete";
			bool acts = false;
			std::set<std::string> seen{complete[t]};
			Walk(events.at(complete[t]), seen, [&](const RandomStep &step) { acts = acts || step.op == "action"; });
			if (acts) {
				return {path, "A completion program cannot invoke actions"};
			}
			// The chain starts afresh with the timeline itself, so playing itself is found at
			// once, while the settled set is kept from one timeline to the next.
			std::vector<std::string> chain{"t" + std::to_string(t)};
			if (Cycle(t, chain, settled)) {
				return {path, "Completion programs lead back to a timeline already completing"};
			}
		}
		// The empty pair is what Outcome gives for a page that reads.
		return {};
	}
};

std::string StepsJson(const std::vector<RandomStep> &steps) {
	std::string out = "[";
	for (const RandomStep &step : steps) {
		// A length of one means that just the opening bracket has been written, so no comma goes
		// before the first step.
		out += out.size() == 1 ? "" : ", ";
		if (step.op == "call") {
			out += Call(step.target);
		} else if (step.op == "playTimeline") {
			out += Play(step.target);
		} else if (step.op == "action") {
			out += "{\"op\": \"action\", \"action\": \"go\"}";
		} else {
			out += "{\"op\": \"if\", \"condition\": true, \"then\": " + StepsJson(step.then) +
			       ", \"else\": " + StepsJson(step.otherwise) + "}";
		}
	}
	return out + "]";
}

TEST(WidgetParts, CompletionRulesAgreeWithAPlainTranscriptionOnRandomGraphs) {
	// With a fixed seed the standard fixes the generator's sequence, and taking a remainder
	// instead of using a library distribution keeps the graphs the same with other standard
	// libraries.
	std::mt19937 random(316);
	const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
	for (int round = 0; round < 400; round++) {
		RandomGraph graph;
		const size_t timelines = 1 + pick(5), events = 1 + pick(5);
		// Held in a std::function because the lambda calls itself for the branches of an if.
		std::function<std::vector<RandomStep>(int)> steps = [&](int depth) {
			std::vector<RandomStep> out(pick(3));
			for (RandomStep &step : out) {
				// An if needs the value 9, which is not drawn from depth 2 on, so branches nest at
				// most two deep and the recursion ends.
				const size_t kind = pick(depth < 2 ? 10 : 9);
				if (kind < 4) {
					step.op = "call";
					step.target = "e" + std::to_string(pick(events));
				} else if (kind < 8) {
					step.op = "playTimeline";
					step.target = "t" + std::to_string(pick(timelines));
				} else if (kind == 8) {
					// Actions are kept rare, one in four of this kind, so that they do not hide
					// the loop rule in most graphs. The target drawn for an action goes unused
					// when the step is written.
					step.op = pick(4) == 0 ? "action" : "playTimeline";
					step.target = "t" + std::to_string(pick(timelines));
				} else {
					step.op = "if";
					step.then = steps(depth + 1);
					step.otherwise = steps(depth + 1);
				}
			}
			return out;
		};
		// Targets are drawn below the counts of events and timelines, so the names in the graph
		// exist and the unknown name rules stay out of the comparison.
		for (size_t e = 0; e < events; e++) {
			graph.events["e" + std::to_string(e)] = steps(0);
		}
		std::string timelineJson, eventJson;
		for (size_t t = 0; t < timelines; t++) {
			// About a quarter of the timelines have no completion event, which gives chains a
			// place to end.
			graph.complete.push_back(pick(4) == 0 ? "" : "e" + std::to_string(pick(events)));
			timelineJson += (t == 0 ? "" : ", ") + Timeline("t" + std::to_string(t), graph.complete.back());
		}
		for (const auto &[name, list] : graph.events) {
			eventJson += (eventJson.empty() ? "\"" : ", \"") + name + "\": " + StepsJson(list);
		}
		const std::string text = CompletionPage(timelineJson, eventJson);
		// Compares path and message as one pair and prints the whole page on a mismatch, so the
		// graph can be replayed by hand.
		EXPECT_EQ(Outcome(text), graph.Expected()) << text;
	}
}

// Chains as long as a 16 MiB page holds: the reader answers with one diagnostic, never by
// overflowing the stack of the thread that loads it.
TEST(WidgetParts, LongChainsOfTimelinesAndCallsEndInOneDiagnostic) {
	const int count = 100000;
	std::string timelines, events, calls;
	for (int i = 0; i < count; i++) {
		// The last index wraps to 0, which closes both chains into a ring.
		const std::string n = std::to_string(i), next = std::to_string(i + 1 < count ? i + 1 : 0);
		// As many timelines as fit beside their events in the page's 16 MiB.
		if (i < 50000) {
			// Written without spaces instead of through Timeline, to save bytes. The later events
			// name timelines past the last one written, which does not show, because the number of
			// events is refused first.
			timelines += std::string(i == 0 ? "" : ",") + "{\"id\":\"t" + n + "\",\"durationMs\":1,\"complete\":\"e" +
			             n + "\",\"tracks\":[{\"node\":\"n\",\"property\":\"opacity\",\"keys\":[{\"atMs\":0,\"value\":"
			             "{\"type\":\"number\",\"value\":1}},{\"atMs\":1,\"value\":{\"type\":\"number\",\"value\":0}}]}]}";
		}
		events += std::string(i == 0 ? "" : ",") + "\"e" + n + "\":[{\"op\":\"playTimeline\",\"timeline\":\"t" + next +
		          "\"}]";
		calls += std::string(i == 0 ? "" : ",") + "\"e" + n + "\":[{\"op\":\"call\",\"event\":\"e" + next + "\"}]";
	}
	const std::string played = CompletionPage(timelines, events);
	// One timeline completes into e0, and from there the chain consists of calls alone.
	const std::string called = CompletionPage(Timeline("a", "e0"), calls);
	for (const std::string *text : {&played, &called}) {
		// Makes sure that the page stays within 16 MiB, so the limit on events is what refuses it
		// and not the size.
		ASSERT_LE(text->size(), 16777216u);
		const auto [path, message] = Outcome(*text);
		EXPECT_EQ(path, "/events");
		EXPECT_EQ(message, "Expected at most 1024 named event programs");
	}

	// Within the limits: 1024 events, each calling the next and the last playing the timeline that
	// completes into the first, close a cycle that only the far end shows.
	std::string chain;
	// Uses exactly the permitted number of events: e0 calls e1 and so on, and e1023 plays the
	// timeline.
	for (int i = 0; i < 1024; i++) {
		chain += std::string(i == 0 ? "" : ",") + "\"e" + std::to_string(i) + "\":[" +
		         (i + 1 < 1024 ? Call("e" + std::to_string(i + 1)) : Play("a")) + "]";
	}
	EXPECT_EQ(Outcome(CompletionPage(Timeline("a", "e0"), chain)).second,
	          "Completion programs lead back to a timeline already completing");
	// Changes just the far end to play a timeline without a completion event. The same length is
	// now accepted, which shows that the refusal above came from the loop and not from the depth.
	chain.replace(chain.rfind(Play("a")), Play("a").size(), Play("b"));
	EXPECT_EQ(Outcome(CompletionPage(Timeline("a", "e0") + ", " + Timeline("b", ""), chain)).second, "");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
