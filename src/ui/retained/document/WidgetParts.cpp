// The nodes a value control names as its parts: the checks that give them the structure the
// runtime drives, leave it the properties it writes every frame and keep the initially visible
// modals in one nested chain. Also the node-tree queries they use.

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ui/retained/document/ValidatorLocal.h"

namespace velmor::ui::detail {

namespace {

// Five part checks, one per kind of control, claim the nodes the control names, test their
// authored properties and record in a shared PartCheck each node and property pair the runtime
// will write. ValidateWidgetParts picks the check by the control's kind, then rejects a recorded
// pair that a binding, timeline or presentation alias also writes. The tree queries climb a
// child-to-parent index that is built on first use. ValidateInitialModals is a separate recursive
// walk over the nodes and their JSON side by side. A failed check does not return, so later lines
// may rely on what earlier ones tested.
const char *const STRICT_DESCENDANT = "Widget parts must be strict descendants of their authored owner";
const char *const DISTINCT = "Widget parts must name distinct nodes";
const char *const PART_TYPE = "Widget part has the wrong node type";
const char *const TYPED_BASE = "Runtime-owned widget property requires an explicit typed base: '";
const char *const INDEPENDENT = "Independent widget paint parts cannot contain one another";
const char *const CHOICE_VALUE = "Collapsed choice text must remain outside its popup";
const char *const CHOICE_VIEWPORT = "Choice viewport must establish the content's positioned containing block";
const char *const PLACEMENT = "Choice placement bounds must identify a canonical proper ancestor of its owner";
const char *const POPUP_TRANSFORM = "A constrained choice popup root cannot have an independent transform";
const char *const CHOICE_SCROLL_CHILDREN =
    "Choice scrollbar track and viewport must be direct popup children, with a direct thumb child";
const char *const CHOICE_SCROLL_HEIGHT = "Choice scrollbar height constraints are derived from measured popup geometry";
const char *const CHOICE_THUMB_TRANSFORM = "Choice scrollbar thumb cannot have an independent transform";
const char *const NUMBER_VIEWPORT = "Number viewport must establish an absolute or relative containing block";
const char *const NUMBER_VALIDATION = "Number validation must remain outside the clipped text viewport";
const char *const PAINT_CHILD = "Number paint parts must be direct children of the viewport";
const char *const PAINT_TRANSFORM = "Number paint parts cannot have individual transforms";
const char *const CARET_OPACITY = "Number caret blink requires an explicit numeric opacity base";
const char *const SCROLL_VIEWPORT = "Scrollbar viewport must be a sibling group in the same modal scope";
const char *const SCROLL_OVERFLOW = "Scrollbar viewport requires authored auto or scroll overflow";
const char *const SCROLL_OWNER = "A viewport axis has exactly one authored scrollbar owner";
const char *const SCROLL_CHILDREN = "Scrollbar track and thumb must be direct authored children of their containing part";
const char *const SCROLL_TRACK = "Scrollbar track must establish a positioned containing block";
const char *const SCROLL_TRANSFORM = "Scrollbar thumb cannot have an independent transform";
const char *const SCROLL_AXIS = "Scrollbar thumb axis constraints are derived from actual scroll extent";
const char *const BINDING_OWNER = "A binding cannot own a runtime widget property";
const char *const TIMELINE_OWNER = "A timeline cannot own a runtime widget property";
const char *const ALIAS_OWNER = "A presentation alias cannot own a runtime widget property";
const char *const MODAL_CHAIN = "Initially visible authored modals must form one nested ancestry chain";

// The kind of value the runtime writes into a property it owns.
ValueType OwnedKind(const std::string &property) {
	if (property == "text") {
		return ValueType::Text;
	}
	// Base is called only with text, display, left, top, width and height, so whatever is neither
	// text nor display is a length here. The caret's opacity needs a number and is tested on its
	// own in the number check.
	return property == "display" ? ValueType::Keyword : ValueType::Length;
}

// A missing property and one of another kind both count as no match, so a caller that requires a
// keyword requires it to be authored, even where the default would be the same.
bool KeywordIn(const Node &node, const char *property, std::initializer_list<const char *> keywords) {
	const auto found = node.properties.find(property);
	if (found == node.properties.end() || found->second.kind != ValueType::Keyword) {
		return false;
	}
	for (const char *keyword : keywords) {
		if (found->second.text == keyword) {
			return true;
		}
	}
	return false;
}

// The checks of one control, with the parts it has claimed and the properties the runtime owns.
struct PartCheck {
	// These three refer to the caller's objects, so a PartCheck must not outlive the
	// ValidateWidgetParts call that made it.
	Validator &validator;
	const Json::Value &control;
	const std::string &path;
	// Ids already taken as parts of this control. One set serves all roles, so the same node
	// cannot be, say, both fill and thumb.
	std::set<std::string> claimed;
	// Node id and property name, the same key shape as the bound, animated and alias sets that
	// ValidateWidgetParts searches afterwards.
	std::set<std::pair<std::string, std::string>> owned;

	// Marked noreturn because callers go on to use pointers and iterators that they have just
	// tested with it.
	[[noreturn]] void Fail(const std::string &at, const std::string &message) { validator.Fail(control, at, message); }

	// The part's node, below owner, of the required type (or a group or vector when none is).
	const Node &Part(const std::string &id, const std::string &owner, const char *type, const std::string &at) {
		const Node *part = validator.model.FindNode(id);
		// Descendant is false when both ids are equal, so a control cannot name itself as its own
		// part.
		if (part == nullptr || !validator.Descendant(id, owner)) {
			Fail(at, STRICT_DESCENDANT);
		}
		if (!claimed.insert(id).second) {
			Fail(at, DISTINCT);
		}
		// The conditional binds more loosely than the && after it. With a type given the match
		// must be exact; with a null type a vector or group passes and a text node fails.
		if (type != nullptr ? part->type != type : part->type != "group" && part->type != "vector") {
			Fail(at, PART_TYPE);
		}
		return *part;
	}

	void Keyword(const Node &node, const char *property, const char *keyword) {
		if (!KeywordIn(node, property, {keyword})) {
			Fail(path, "Widget geometry requires '" + node.id + "." + property + ":" + keyword + "'");
		}
	}

	// An absent anchor fails just like a non-zero one, and so does a value of another kind. Only
	// the first component is compared.
	void Zero(const Node &node, const char *property) {
		const auto found = node.properties.find(property);
		if (found == node.properties.end() || found->second.kind != ValueType::Length ||
		    found->second.components[0] != 0.0) {
			Fail(path, std::string("Widget geometry requires a zero '") + node.id + "." + property + "' anchor");
		}
	}

	// For properties that need an authored starting value: it must be present and of the kind the
	// runtime writes, and only then is the pair recorded as owned.
	void Base(const Node &node, const std::string &property) {
		const auto found = node.properties.find(property);
		if (found == node.properties.end() || found->second.kind != OwnedKind(property)) {
			Fail(path, TYPED_BASE + node.id + "." + property + "'");
		}
		owned.emplace(node.id, property);
	}

	// Records ownership without asking for an authored value. It is used where the property may be
	// absent, or where the caller has already tested it.
	void Add(const Node &node, const std::string &property) { owned.emplace(node.id, property); }

	// Tests both directions, since either node may be the outer one. Two equal ids would pass
	// here; that case is caught earlier by the claimed set in Part.
	void Independent(const Node &a, const Node &b) {
		if (validator.Descendant(a.id, b.id) || validator.Descendant(b.id, a.id)) {
			Fail(path, INDEPENDENT);
		}
	}

	static bool Has(const Node &node, const std::string &property) { return node.properties.count(property) != 0; }
};

void Toggle(PartCheck &check, const ToggleSpec &spec, const Node &node) {
	const std::string &p = check.path;
	const Node &checked = check.Part(spec.checkedPart, node.id, nullptr, p + "/parts/checked");
	check.Base(checked, "display");
	// The mixed part is optional, and an empty id means there is none. When present it must not
	// nest with the checked part: each has its own display, and hiding the outer one would hide
	// the inner one too.
	if (!spec.mixedPart.empty()) {
		const Node &mixed = check.Part(spec.mixedPart, node.id, nullptr, p + "/parts/mixed");
		check.Base(mixed, "display");
		check.Independent(checked, mixed);
	}
}

void Slider(PartCheck &check, const SliderSpec &spec, const Node &node) {
	const std::string &p = check.path;
	const Node &track = check.Part(spec.trackPart, node.id, "group", p + "/parts/track");
	// Fill and thumb are looked up below the track, while the value text may be anywhere below the
	// control.
	const Node &fill = check.Part(spec.fillPart, track.id, nullptr, p + "/parts/fill");
	const Node &thumb = check.Part(spec.thumbPart, track.id, nullptr, p + "/parts/thumb");
	const Node &value = check.Part(spec.valuePart, node.id, "text", p + "/parts/value");
	check.Independent(fill, thumb);
	check.Keyword(thumb, "position", "absolute");
	// A vertical fill grows upwards: the runtime writes its height, the zero bottom keeps the
	// lower edge in place, and a top other than auto would compete with those two.
	if (spec.vertical) {
		check.Keyword(fill, "position", "absolute");
		check.Zero(fill, "bottom");
		if (PartCheck::Has(fill, "top")) {
			check.Keyword(fill, "top", "auto");
		}
	}
	// The owned pair follows the axis: a vertical slider writes fill height and thumb top, a
	// horizontal one fill width and thumb left.
	check.Base(fill, spec.vertical ? "height" : "width");
	check.Base(thumb, spec.vertical ? "top" : "left");
	check.Base(value, "text");
}

void Choice(PartCheck &check, const ChoiceSpec &spec, const Node &node) {
	const std::string &p = check.path;
	Validator &validator = check.validator;
	const Node &popup = check.Part(spec.popupPart, node.id, "group", p + "/parts/popup");
	// Each part becomes the owner for the next lookup, which enforces the nesting of popup,
	// viewport and content, though other nodes may lie between them.
	const Node &viewport = check.Part(spec.viewportPart, popup.id, "group", p + "/parts/viewport");
	const Node &content = check.Part(spec.contentPart, viewport.id, "group", p + "/parts/content");
	const Node &value = check.Part(spec.valuePart, node.id, "text", p + "/parts/value");
	// The popup's display is owned by the runtime, so a value text inside it would vanish whenever
	// the popup is hidden.
	if (validator.Descendant(value.id, popup.id)) {
		check.Fail(p + "/parts/value", CHOICE_VALUE);
	}
	check.Keyword(content, "position", "absolute");
	check.Zero(content, "left");
	// The content is absolute, so its left and top are measured from the nearest positioned
	// ancestor. Without a position on the viewport that could be some node further out.
	if (!KeywordIn(viewport, "position", {"absolute", "relative"})) {
		check.Fail(p, CHOICE_VIEWPORT);
	}
	for (const char *property : {"display", "left", "top", "width", "height"}) {
		check.Base(popup, property);
	}
	check.Add(popup, "position");
	check.Add(popup, "z-index");
	// Transform is owned only when bounds are given. Without them the popup may keep an authored
	// transform, and a binding or timeline may drive it.
	if (!spec.placementBounds.empty()) {
		if (spec.placementBounds == node.id || !validator.Descendant(node.id, spec.placementBounds)) {
			check.Fail(p + "/placementBounds", PLACEMENT);
		}
		if (PartCheck::Has(popup, "transform")) {
			check.Fail(p, POPUP_TRANSFORM);
		}
		check.Add(popup, "transform");
	}
	check.Add(viewport, "overflow");
	check.Add(viewport, "clip");
	check.Base(viewport, "height");
	check.Base(content, "top");
	check.Base(value, "text");
	if (spec.scrollbar.has_value()) {
		const Node &track = check.Part(spec.scrollbar->trackPart, popup.id, "group", p + "/scrollbar/track");
		const Node &thumb = check.Part(spec.scrollbar->thumbPart, track.id, nullptr, p + "/scrollbar/thumb");
		check.Independent(track, viewport);
		// Part has only proved that these nodes lie somewhere below their owner; the scrollbar
		// geometry needs them exactly one level down.
		if (!Validator::DirectChild(viewport.id, popup) || !Validator::DirectChild(track.id, popup) ||
		    !Validator::DirectChild(thumb.id, track)) {
			check.Fail(p, CHOICE_SCROLL_CHILDREN);
		}
		check.Keyword(track, "position", "absolute");
		check.Add(track, "position");
		check.Base(track, "left");
		check.Keyword(thumb, "position", "absolute");
		check.Add(thumb, "position");
		// The viewport's width is owned only when there is a scrollbar, so a choice without one
		// need not author it.
		check.Base(viewport, "width");
		for (const Node *part : {&track, &thumb}) {
			check.Base(*part, "height");
			check.Base(*part, "top");
			// Top and height are both written, so bottom may only be absent or auto. It is
			// recorded as owned as well, so that nothing else can set it later.
			if (PartCheck::Has(*part, "bottom")) {
				check.Keyword(*part, "bottom", "auto");
			}
			check.Add(*part, "bottom");
			// Gives min-height and max-height. Either one could override the written height, so
			// they may not be authored, and owning them keeps bindings, timelines and aliases from
			// bringing them in.
			for (const char *prefix : {"min-", "max-"}) {
				if (PartCheck::Has(*part, std::string(prefix) + "height")) {
					check.Fail(p, CHOICE_SCROLL_HEIGHT);
				}
				check.Add(*part, std::string(prefix) + "height");
			}
		}
		if (PartCheck::Has(thumb, "transform")) {
			check.Fail(p, CHOICE_THUMB_TRANSFORM);
		}
		check.Add(thumb, "transform");
	}
	// The earlier options and every node between one of them and the content: an option that is or
	// holds an earlier one, or lies below one, would not be told apart.
	std::set<std::string> earlier, aboveEarlier;
	for (size_t i = 0; i < spec.options.size(); i++) {
		const ChoiceOption &option = spec.options[i];
		const std::string q = p + "/options/" + std::to_string(i);
		// An option needs only to lie below the content at some depth, so wrapper groups are
		// allowed. That is why the nesting of options has to be checked further down.
		const Node &optionNode = check.Part(option.node, content.id, "group", q + "/node");
		const Node &label = check.Part(option.labelPart, optionNode.id, "text", q + "/parts/label");
		const Node &selected = check.Part(option.selectedPart, optionNode.id, nullptr, q + "/parts/selected");
		const Node &highlight = check.Part(option.highlightPart, optionNode.id, nullptr, q + "/parts/highlight");
		check.Independent(selected, highlight);
		check.Independent(label, selected);
		check.Independent(label, highlight);
		check.Base(label, "text");
		check.Base(selected, "display");
		check.Base(highlight, "display");
		// With an option count the runtime shows or hides whole options, so each option node then
		// needs an authored display. Without a count that property stays free.
		if (spec.optionCount.has_value()) {
			check.Base(optionNode, "display");
		}
		// True only for a bare literal true. An expression with an operator, a state, a
		// presentation or an input does not qualify, and neither does a literal false.
		const Expression &enabled = option.enabled;
		const bool literalTrue = enabled.op.empty() && enabled.state.empty() && enabled.presentation.empty() &&
		                         !enabled.input && std::holds_alternative<bool>(enabled.literal) &&
		                         std::get<bool>(enabled.literal);
		const auto colour = label.properties.find("color");
		// The label's colour is claimed only if the option is not plainly enabled and a colour is
		// authored. In other cases a binding may still drive it.
		if (!literalTrue && colour != label.properties.end() && colour->second.kind == ValueType::Colour) {
			check.Add(label, "color");
		}
		// Options are told apart by their nodes: none may hold another. Walked up once per option
		// rather than tested against each earlier one, which would cost the square of the options.
		if (aboveEarlier.count(optionNode.id) != 0) {
			check.Fail(p, INDEPENDENT);
		}
		std::vector<std::string> chain;
		// Ends at the content, which Part has proved to be above the option. The nodes passed on
		// the way are kept for the options that follow.
		for (const Node *above = validator.Parent(optionNode.id); above != nullptr && above->id != content.id;
		     above = validator.Parent(above->id)) {
			if (earlier.count(above->id) != 0) {
				check.Fail(p, INDEPENDENT);
			}
			chain.push_back(above->id);
		}
		// Recorded only after both tests, so that an option is never compared with itself.
		earlier.insert(optionNode.id);
		aboveEarlier.insert(chain.begin(), chain.end());
	}
}

void Number(PartCheck &check, const NumberSpec &spec, const Node &node) {
	const std::string &p = check.path;
	Validator &validator = check.validator;
	const Node &viewport = check.Part(spec.viewportPart, node.id, "group", p + "/parts/viewport");
	if (!KeywordIn(viewport, "position", {"absolute", "relative"})) {
		check.Fail(p, NUMBER_VIEWPORT);
	}
	check.Add(viewport, "position");
	std::vector<const Node *> paints;
	// Shared by the text, selection, caret and composition parts. Part proves only descent, so
	// direct parentage is tested here, and transform is claimed after making sure none is
	// authored.
	const auto paintPart = [&](const Node &part) {
		if (!Validator::DirectChild(part.id, viewport)) {
			check.Fail(p, PAINT_CHILD);
		}
		if (PartCheck::Has(part, "transform")) {
			check.Fail(p, PAINT_TRANSFORM);
		}
		check.Add(part, "transform");
	};
	const Node &text = check.Part(spec.textPart, viewport.id, "text", p + "/parts/text");
	paintPart(text);
	paints.push_back(&text);
	const Node &validation = check.Part(spec.validationPart, node.id, "text", p + "/parts/validation");
	// The viewport clips its overflow, so a message inside it could be cut off. The message is
	// therefore looked up below the control and refused below the viewport.
	if (validator.Descendant(validation.id, viewport.id)) {
		check.Fail(p + "/parts/validation", NUMBER_VALIDATION);
	}
	check.Keyword(viewport, "overflow", "hidden");
	check.Add(viewport, "overflow");
	check.Add(viewport, "clip");
	check.Keyword(text, "position", "absolute");
	check.Keyword(text, "white-space", "pre");
	check.Keyword(text, "text-align", "left");
	// The first three were just required with fixed keywords. Text-transform needs no authored
	// value but is still closed to other writers.
	for (const char *property : {"position", "white-space", "text-align", "text-transform"}) {
		check.Add(text, property);
	}
	check.Base(text, "left");
	check.Base(text, "text");
	check.Base(validation, "text");
	check.Base(validation, "display");
	const Node *caret = nullptr;
	// Iterates over pointers to the spec's fields rather than copies, so that the caret can be
	// recognised below by the address of its field instead of by its id.
	for (const std::string *id : {&spec.selectionPart, &spec.caretPart, &spec.compositionPart}) {
		const Node &part = check.Part(*id, viewport.id, nullptr, p + "/parts");
		paintPart(part);
		check.Keyword(part, "position", "absolute");
		check.Add(part, "position");
		for (const char *property : {"left", "top", "width", "height", "display"}) {
			check.Base(part, property);
		}
		for (const Node *other : paints) {
			check.Independent(part, *other);
		}
		paints.push_back(&part);
		if (id == &spec.caretPart) {
			caret = &part;
		}
	}
	// Caret is set by now, because the loop visits caretPart each time and a failed lookup does
	// not return. Base cannot be used here, as it would ask for a length.
	const auto opacity = caret->properties.find("opacity");
	if (opacity == caret->properties.end() || opacity->second.kind != ValueType::Number) {
		check.Fail(p, CARET_OPACITY);
	}
	check.Add(*caret, "opacity");
}

void Scrollbar(PartCheck &check, const ScrollSpec &spec, const Node &node, size_t owners) {
	const std::string &p = check.path;
	Validator &validator = check.validator;
	// The viewport is not a part: it lies beside the scrollbar and not below it, so it is looked
	// up directly and is not claimed.
	const Node *viewport = validator.model.FindNode(spec.viewport);
	const Node *parent = validator.Parent(node.id);
	// The null test must come first, as the rest reads the node. A null parent means the scrollbar
	// is the root, which has no siblings. A viewport that is itself a control or a modal is
	// refused.
	if (viewport == nullptr || viewport->type != "group" || viewport->control.has_value() ||
	    viewport->modal.has_value() || viewport == &node || parent == nullptr || validator.Parent(viewport->id) != parent) {
		check.Fail(p + "/viewport", SCROLL_VIEWPORT);
	}
	if (!KeywordIn(*viewport, "overflow", {"auto", "scroll"})) {
		check.Fail(p + "/viewport", SCROLL_OVERFLOW);
	}
	// The count includes this scrollbar, so one is the normal case and two means another bar names
	// the same viewport on the same axis.
	if (owners > 1) {
		check.Fail(p, SCROLL_OWNER);
	}
	const Node &track = check.Part(spec.trackPart, node.id, "group", p + "/parts/track");
	const Node &thumb = check.Part(spec.thumbPart, track.id, nullptr, p + "/parts/thumb");
	if (!Validator::DirectChild(track.id, node) || !Validator::DirectChild(thumb.id, track)) {
		check.Fail(p, SCROLL_CHILDREN);
	}
	if (!KeywordIn(track, "position", {"relative", "absolute"})) {
		check.Fail(p, SCROLL_TRACK);
	}
	check.Add(track, "position");
	check.Keyword(thumb, "position", "absolute");
	check.Add(thumb, "position");
	if (PartCheck::Has(thumb, "transform")) {
		check.Fail(p, SCROLL_TRANSFORM);
	}
	check.Add(thumb, "transform");
	// One set of checks serves both axes: a vertical bar owns height, top and bottom with
	// min-height and max-height, a horizontal one width, left and right with min-width and
	// max-width.
	const std::string size = spec.vertical ? "height" : "width";
	const char *start = spec.vertical ? "top" : "left";
	const char *end = spec.vertical ? "bottom" : "right";
	check.Base(thumb, size);
	check.Base(thumb, start);
	if (PartCheck::Has(thumb, end)) {
		check.Keyword(thumb, end, "auto");
	}
	check.Add(thumb, end);
	for (const char *prefix : {"min-", "max-"}) {
		if (PartCheck::Has(thumb, prefix + size)) {
			check.Fail(p, SCROLL_AXIS);
		}
		check.Add(thumb, prefix + size);
	}
}

} // namespace

void Validator::IndexParents() {
	if (parentsIndexed) {
		return;
	}
	// Walks with its own stack, so a deeply nested page does not use up the call stack.
	std::vector<const Node *> stack{&model.root};
	while (!stack.empty()) {
		const Node *node = stack.back();
		stack.pop_back();
		for (const Node &child : node->children) {
			// Holds pointers into the model, so the tree must not change once this has run. The
			// root gets no entry, and that is what ends the upward walks. For a repeated id the
			// first parent found is kept.
			parents.emplace(child.id, node);
			stack.push_back(&child);
		}
	}
	parentsIndexed = true;
}

// A strict test: equal ids give false, and so do an unknown ancestor and an unknown id, which has
// no entry in the index.
bool Validator::Descendant(const std::string &id, const std::string &ancestor) {
	if (id == ancestor || model.FindNode(ancestor) == nullptr) {
		return false;
	}
	// Up from the node rather than down from the ancestor: a choice bounded by the root would
	// otherwise search the whole page, once per choice.
	IndexParents();
	// Each entry gives the parent, whose id is the next key. The cost is the depth of the node,
	// not the size of the tree.
	for (auto above = parents.find(id); above != parents.end(); above = parents.find(above->second->id)) {
		if (above->second->id == ancestor) {
			return true;
		}
	}
	return false;
}

// Counts the node itself, not only what lies below it.
bool Validator::HasControl(const Node &node) {
	if (node.control.has_value()) {
		return true;
	}
	for (const Node &child : node.children) {
		if (HasControl(child)) {
			return true;
		}
	}
	return false;
}

// Null for the root as well as for an id that is not in the tree; callers that must tell these
// apart need FindNode.
const Node *Validator::Parent(const std::string &id) {
	IndexParents();
	const auto found = parents.find(id);
	return found != parents.end() ? found->second : nullptr;
}

bool Validator::DirectChild(const std::string &child, const Node &parent) {
	for (const Node &node : parent.children) {
		if (node.id == child) {
			return true;
		}
	}
	return false;
}

void Validator::ValidateWidgetParts(const Json::Value &control, const Node &node, const std::string &path) {
	PartCheck check{*this, control, path, {}, {}};
	const ControlSpec &spec = node.control->spec;
	// The case numbers follow the order of alternatives in ControlSpec. If that order changes they
	// must change too, or std::get throws. Other kinds have no parts and return before the
	// ownership tests.
	switch (spec.index()) {
		case 1:
			Toggle(check, std::get<ToggleSpec>(spec), node);
			break;
		case 2:
			Slider(check, std::get<SliderSpec>(spec), node);
			break;
		case 3:
			Choice(check, std::get<ChoiceSpec>(spec), node);
			break;
		case 4:
			Number(check, std::get<NumberSpec>(spec), node);
			break;
		case 5: {
			// Keyed by viewport and axis, so one vertical and one horizontal bar can share a
			// viewport, while two vertical ones give a count of 2.
			if (!scrollOwnersCounted) {
				// Counted once: asking every scroll bar to search the whole tree would cost the
				// square of the page.
				std::vector<const Node *> stack{&model.root};
				while (!stack.empty()) {
					const Node *below = stack.back();
					stack.pop_back();
					if (below->control.has_value()) {
						if (const ScrollSpec *bar = std::get_if<ScrollSpec>(&below->control->spec)) {
							scrollOwners[{bar->viewport, bar->vertical}]++;
						}
					}
					for (const Node &child : below->children) {
						stack.push_back(&child);
					}
				}
				scrollOwnersCounted = true;
			}
			const ScrollSpec &bar = std::get<ScrollSpec>(spec);
			Scrollbar(check, bar, node, scrollOwners[{bar.viewport, bar.vertical}]);
			break;
		}
		default:
			return;
	}
	// Three separate passes fix the order of the messages: a binding conflict on one pair is
	// reported before a timeline conflict on another.
	for (const auto &pair : check.owned) {
		if (boundProperties.count(pair) != 0) {
			check.Fail(path, BINDING_OWNER);
		}
	}
	for (const auto &pair : check.owned) {
		if (animatedProperties.count(pair) != 0) {
			check.Fail(path, TIMELINE_OWNER);
		}
	}
	// Gathered once per validator, as the aliases are the same for each control. Later controls
	// only look up their pairs.
	if (!aliasWritesGathered) {
		for (const auto &[name, alias] : model.aliases) {
			if (alias.node.empty()) {
				continue;
			}
			// An alias may name something wider than one property, so it is turned into the
			// properties it writes: rect stands for four, and visible means display. Otherwise an
			// alias on a popup's rect would not match its owned left.
			if (alias.property == "rect") {
				for (const char *property : {"left", "top", "width", "height"}) {
					aliasWrites.emplace(alias.node, property);
				}
			} else if (alias.property == "visible") {
				aliasWrites.emplace(alias.node, "display");
			} else if (alias.property == "noevents") {
				aliasWrites.emplace(alias.node, "pointer-events");
			} else {
				aliasWrites.emplace(alias.node, alias.property);
			}
		}
		aliasWritesGathered = true;
	}
	for (const auto &pair : check.owned) {
		if (aliasWrites.count(pair) != 0) {
			check.Fail(path, ALIAS_OWNER);
		}
	}
}

void Validator::ValidateInitialModals(const Json::Value &nodeJson, const Node &node, const std::string &path,
                                      const std::map<std::pair<std::string, std::string>, PresentationPropertyOverride> &overrides,
                                      bool visible, const std::string &owner, std::string &last) {
	const Value *display = nullptr;
	// An override of display replaces the node's own value entirely, so an authored none can be
	// shown and an authored visible node hidden.
	const auto overridden = overrides.find({node.id, "display"});
	if (overridden != overrides.end()) {
		display = &overridden->second.value;
	} else if (const auto own = node.properties.find("display"); own != node.properties.end()) {
		display = &own->second;
	}
	// Visibility is inherited: below a hidden node nothing counts as shown, whatever its own
	// display says. A node without display is shown.
	const bool shown = visible && (display == nullptr || display->text != "none");
	std::string inner = owner;
	if (shown && node.modal.has_value()) {
		// Owner is the nearest shown modal above, last the latest one met in document order. With
		// B and C side by side in A, B passes because both are A; at C last is B but owner is
		// still A, so it fails.
		if (!last.empty() && last != owner) {
			Fail(Member(nodeJson, "modal"), path + "/modal", MODAL_CHAIN);
		}
		inner = node.id;
		last = node.id;
	}
	const Json::Value &children = Member(nodeJson, "children");
	// Relies on the JSON children and the parsed children having the same order and count. Owner
	// goes down by value of the branch, while last is shared by the whole walk and so carries over
	// between siblings.
	for (size_t i = 0; i < node.children.size(); i++) {
		ValidateInitialModals(children[static_cast<Json::ArrayIndex>(i)], node.children[i],
		                      path + "/children/" + std::to_string(i), overrides, shown, inner, last);
	}
}

} // namespace velmor::ui::detail
