// A view driven from the keyboard or a pad: menu inputs, page-wise list navigation, scrolling the
// focus into view and whether its ring shows, the chain of authored modals the presentation shows,
// and the host's questions about activation and the accept prompt.

#include <algorithm>
#include <cmath>

#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace velmor::ui {

namespace {

// The order is a contract: each word sits at the numeric value of its MenuInput, and both
// conversions below rely on that. A new input needs its word at the same position and the literal
// 12 raised in both functions.
const char *const MENU_WORDS[] = {"next", "previous", "up",   "down", "left",   "right",
                                  "accept", "back",   "home", "end",  "pageUp", "pageDown"};

// Breathing room kept between a revealed focus and the client edge. RevealFocus multiplies it by
// the dp ratio; the two constants after it are compared with measured pixels as they stand.
constexpr float REVEAL_MARGIN_DP = 4.0f;
constexpr float VISIBLE_SLACK = 0.5f;
constexpr float SMALLEST_STEP = 0.01f;

bool Scrolls(Rml::Style::Overflow overflow) {
	return overflow == Rml::Style::Overflow::Auto || overflow == Rml::Style::Overflow::Scroll;
}

// The four corners of the border box in context pixels, transforms applied.
bool BorderQuad(Rml::Element &element, Rml::Vector2f corners[4]) {
	if (!element.IsVisible(true)) {
		return false;
	}
	const Rml::Vector2f at = element.GetAbsoluteOffset(Rml::BoxArea::Border);
	const Rml::Vector2f size = element.GetBox().GetSize(Rml::BoxArea::Border);
	const Rml::Vector2f box[4] = {at, at + Rml::Vector2f(size.x, 0.0f), at + size, at + Rml::Vector2f(0.0f, size.y)};
	// A null transform means the box is already in context pixels and the corners are taken as
	// they are.
	const Rml::Matrix4f *m = element.GetTransformState()->GetTransform();
	for (int i = 0; i < 4; i++) {
		corners[i] = box[i];
		if (m != nullptr) {
			const Rml::Matrix4f &t = *m;
			corners[i] = Rml::Vector2f(t(0, 0) * box[i].x + t(0, 1) * box[i].y + t(0, 3),
			                           t(1, 0) * box[i].x + t(1, 1) * box[i].y + t(1, 3));
		}
		// One corner that is not finite fails the whole quad, so callers can compare the corners
		// without testing them again.
		if (!std::isfinite(corners[i].x) || !std::isfinite(corners[i].y)) {
			return false;
		}
	}
	return true;
}

// Rounded away from zero once past the smallest step, so a reveal always lands.
float RevealStep(float a, float b) {
	// Here a is the gap at the starting edge and b the gap at the far edge. Both negative means
	// the box lies before the wanted range, and the smaller move of the two is enough. With a
	// client of 100, a margin of 4 and a box from -20 to 10, a is -24 and b is -86: the step is
	// -24 and the box lands at 4 to 34. A gap of -24.3 would be floored to -25.
	if (a < 0.0f && b < 0.0f) {
		const float delta = std::max(a, b);
		return delta < -SMALLEST_STEP ? std::floor(delta) : 0.0f;
	}
	if (a > 0.0f && b > 0.0f) {
		const float delta = std::min(a, b);
		return delta > SMALLEST_STEP ? std::ceil(delta) : 0.0f;
	}
	// Gaps of opposite sign, or a gap of zero, mean that the box already lies inside the range or
	// covers it from edge to edge. Scrolling could not show more of it, so it stays put.
	return 0.0f;
}

std::string InnermostModal(const Interaction &interaction) {
	return interaction.modalStack.empty() ? std::string() : interaction.modalStack.back().modal;
}

bool ButtonOrToggle(const Interaction &interaction, const std::string &id) {
	const auto item = interaction.items.find(id);
	return item != interaction.items.end() &&
	       (item->second.control.role == ControlRole::Button || item->second.control.role == ControlRole::Toggle);
}

} // namespace

const char *MenuInputWord(MenuInput input) {
	// The unsigned cast turns a negative value into a huge one, so the single comparison below
	// rejects values on both sides of the table.
	const auto index = static_cast<uint32_t>(input);
	return index < 12 ? MENU_WORDS[index] : "";
}

// The match is exact, including case. On an unknown word the output keeps the value the caller
// gave it.
bool MenuInputFromWord(const std::string &word, MenuInput &input) {
	for (uint32_t i = 0; i < 12; i++) {
		if (word == MENU_WORDS[i]) {
			input = static_cast<MenuInput>(i);
			return true;
		}
	}
	return false;
}

namespace detail {

// Measures an element in the container's own plane: the corners go from context pixels through the
// container's projection, so a rotated panel is compared along its own axes. The result is the
// upright box around the four corners, relative to the client area. On false, min and max may be
// half written and must not be used.
bool ProjectedBounds(Runtime::Impl &, Rml::Element *element, Rml::Element *container, Rml::Vector2f &min,
                     Rml::Vector2f &max) {
	Rml::Vector2f corners[4];
	if (element == nullptr || container == nullptr || !BorderQuad(*element, corners)) {
		return false;
	}
	// The origin is the inner edge of the border, so 0 up to the client width or height is the
	// visible range on each axis.
	const Rml::Vector2f origin = container->GetAbsoluteOffset(Rml::BoxArea::Border) +
	                             Rml::Vector2f(container->GetClientLeft(), container->GetClientTop());
	// Starting inverted lets the first corner set both limits without a special case.
	min = Rml::Vector2f(INFINITY, INFINITY);
	max = Rml::Vector2f(-INFINITY, -INFINITY);
	for (Rml::Vector2f corner : corners) {
		if (!container->Project(corner) || !std::isfinite(corner.x) || !std::isfinite(corner.y)) {
			return false;
		}
		const Rml::Vector2f p = corner - origin;
		min = Rml::Vector2f(std::min(min.x, p.x), std::min(min.y, p.y));
		max = Rml::Vector2f(std::max(max.x, p.x), std::max(max.y, p.y));
	}
	return true;
}

// The element of a number control's text part, when the control names one.
Rml::Element *NumberTextPart(Runtime::Impl &view, const std::string &control) {
	if (view.document == nullptr) {
		return nullptr;
	}
	const Node *node = view.document->Model().FindNode(control);
	if (node == nullptr || !node->control.has_value()) {
		return nullptr;
	}
	const auto *number = std::get_if<NumberSpec>(&node->control->spec);
	return number != nullptr && !number->textPart.empty() ? view.CanonicalElement(number->textPart) : nullptr;
}

namespace {

// The focus box inside an ancestor; a number control too big for the client area on an axis is
// measured by its text part on that axis.
bool FocusBox(Runtime::Impl &view, Rml::Element *focused, Rml::Element *part, Rml::Element *ancestor,
              Rml::Vector2f &min, Rml::Vector2f &max) {
	if (!ProjectedBounds(view, focused, ancestor, min, max)) {
		return false;
	}
	Rml::Vector2f partMin, partMax;
	// Without a measurable text part the whole control stays the focus box, which is still a
	// success.
	if (part == nullptr || !ProjectedBounds(view, part, ancestor, partMin, partMax)) {
		return true;
	}
	// Each axis is decided alone. A control of 300 by 40 in a client area of 200 by 100 takes its
	// horizontal range from the text part and keeps its own vertical range.
	if (max.x - min.x > ancestor->GetClientWidth()) {
		min.x = partMin.x;
		max.x = partMax.x;
	}
	if (max.y - min.y > ancestor->GetClientHeight()) {
		min.y = partMin.y;
		max.y = partMax.y;
	}
	return true;
}

// Bounds measured after a scroll are only current once this has run. It uses the context
// unchecked, so the caller must have tested it for null.
void UpdateProjection(Runtime::Impl &view) {
	view.context->Update();
	if (view.root != nullptr) {
		view.root->UpdateGeometryForProjection();
	}
}

} // namespace

// Fingerprints the boxes from the focus up to, but without, the root. Each element adds three
// pairs: offset, border size and client size, so a focus with one ancestor below the root gives
// six pairs. Scroll positions are not recorded as such.
std::vector<std::array<float, 2>> FocusLayout(Runtime::Impl &view) {
	std::vector<std::array<float, 2>> layout;
	const std::string &focused = view.interaction.focused;
	if (focused.empty() || view.root == nullptr) {
		return layout;
	}
	Rml::Element *element = NumberTextPart(view, focused);
	// A control without a text part, or whose part has no element, starts the walk at its own
	// element.
	if (element == nullptr) {
		element = view.CanonicalElement(focused);
	}
	for (Rml::Element *at = element; at != nullptr && at != view.root; at = at->GetParentNode()) {
		const Rml::Vector2f size = at->GetBox().GetSize(Rml::BoxArea::Border);
		layout.push_back({at->GetOffsetLeft(), at->GetOffsetTop()});
		layout.push_back({size.x, size.y});
		layout.push_back({at->GetClientWidth(), at->GetClientHeight()});
	}
	return layout;
}

// Tells whether the focus lies fully inside every scrolling ancestor. Ancestors that do not scroll
// are not consulted, and neither is the viewport, so a visible focus with no scrolling ancestor
// counts as shown.
bool FocusVisible(Runtime::Impl &view) {
	Rml::Element *focused = view.interaction.focused.empty() ? nullptr : view.CanonicalElement(view.interaction.focused);
	Rml::Vector2f corners[4];
	if (focused == nullptr || !BorderQuad(*focused, corners)) {
		return false;
	}
	Rml::Element *part = NumberTextPart(view, view.interaction.focused);
	for (Rml::Element *at = focused->GetParentNode(); at != nullptr && at != view.root; at = at->GetParentNode()) {
		const Rml::Style::ComputedValues &computed = at->GetComputedValues();
		const bool horizontal = Scrolls(computed.overflow_x);
		const bool vertical = Scrolls(computed.overflow_y);
		if (!horizontal && !vertical) {
			continue;
		}
		Rml::Vector2f min, max;
		// A focus that cannot be measured in an ancestor counts as not visible.
		if (!FocusBox(view, focused, part, at, min, max)) {
			return false;
		}
		// The slack absorbs fractional layout: in a client area 200 wide, a right edge at 200.5
		// still passes and 200.6 does not.
		if (horizontal && (min.x < -VISIBLE_SLACK || max.x > at->GetClientWidth() + VISIBLE_SLACK)) {
			return false;
		}
		if (vertical && (min.y < -VISIBLE_SLACK || max.y > at->GetClientHeight() + VISIBLE_SLACK)) {
			return false;
		}
	}
	return true;
}

// The three values describe one moment and belong together, so they are replaced as a set, also
// when nothing is focused.
void RememberFocusLayout(Runtime::Impl &view) {
	view.rememberedFocus = view.interaction.focused;
	view.rememberedFocusLayout = FocusLayout(view);
	view.rememberedFocusVisible = FocusVisible(view) ? 1 : 0;
}

// Scrolls the ancestors of the focus just far enough to show it, and returns true only if one
// really moved. With keepAuthoredAxes set, an axis that the scroll bars own is left where it is.
bool RevealFocus(Runtime::Impl &view, bool keepAuthoredAxes) {
	// 1.
	const float margin = REVEAL_MARGIN_DP * view.viewport.DpRatio();
	Rml::Element *focused =
	    view.interaction.focused.empty() || view.root == nullptr ? nullptr : view.CanonicalElement(view.interaction.focused);
	// The negated comparison also refuses a margin of zero. These early exits leave the remembered
	// focus layout as it was.
	if (view.context == nullptr || focused == nullptr || !std::isfinite(margin) || !(margin > 0.0f)) {
		return false;
	}
	// 2.
	ServicesBinding binding(*view.services, view);
	// The first measurement needs a current layout, and the binding above must outlive the loop
	// because the projection is updated there again.
	UpdateProjection(view);
	Rml::Element *part = NumberTextPart(view, view.interaction.focused);
	bool scrolled = false;
	// 3. Every ancestor, nearest first: each is bounded by the reader's nesting limit.
	for (Rml::Element *at = focused->GetParentNode(); at != nullptr && at != view.root; at = at->GetParentNode()) {
		const Rml::Style::ComputedValues &computed = at->GetComputedValues();
		const float client[2] = {at->GetClientWidth(), at->GetClientHeight()};
		// An axis takes part only if its overflow scrolls and its content is larger than the
		// client area; otherwise there is nowhere to scroll to.
		const bool axes[2] = {
		    Scrolls(computed.overflow_x) && at->GetScrollWidth() > client[0] &&
		        !(keepAuthoredAxes && view.scrollbars.OwnsAxis(at, false)),
		    Scrolls(computed.overflow_y) && at->GetScrollHeight() > client[1] &&
		        !(keepAuthoredAxes && view.scrollbars.OwnsAxis(at, true))};
		if (!axes[0] && !axes[1]) {
			continue;
		}
		// 4.
		Rml::Vector2f min, max;
		// The walk ends here, but scrolling already done on inner ancestors is kept, remembered
		// and reported below.
		if (!FocusBox(view, focused, part, at, min, max)) {
			break;
		}
		// 5.
		const float before[2] = {at->GetScrollLeft(), at->GetScrollTop()};
		const float lo[2] = {min.x, min.y};
		const float hi[2] = {max.x, max.y};
		for (int axis = 0; axis < 2; axis++) {
			const float c = client[axis];
			if (!axes[axis] || !(c > 0.0f) || !std::isfinite(c)) {
				continue;
			}
			// Half the free room limits the margin, so a focus that nearly fills the area is
			// centred instead of being pushed back and forth. A box of 96 in a client of 100 has a
			// slack of 2, so the range becomes 2 to 98. A box larger than the client gets no
			// margin and the full range.
			const float slack = (c - (hi[axis] - lo[axis])) / 2.0f;
			float start = 0.0f;
			float end = c;
			if (slack > 0.0f) {
				const float m = std::min(slack, margin);
				start = m;
				end = c - m;
			}
			const float delta = RevealStep(lo[axis] - start, hi[axis] - end);
			if (delta == 0.0f) {
				continue;
			}
			if (axis == 0) {
				at->SetScrollLeft(before[0] + delta);
			} else {
				at->SetScrollTop(before[1] + delta);
			}
		}
		// 6.
		if (at->GetScrollLeft() != before[0] || at->GetScrollTop() != before[1]) {
			// The next ancestor out must measure the focus where this scroll has put it, or it
			// would correct for the old place.
			UpdateProjection(view);
			scrolled = true;
		}
	}
	// 7.
	RememberFocusLayout(view);
	// A frame recorded before the scroll shows the old position and has to be painted again.
	if (scrolled) {
		view.paintInvalid = 1;
	}
	return scrolled;
}

// Collects the shown modals, outermost first, under the given state and motion. On false the chain
// still holds every shown modal found, including those that break the nesting.
bool VisibleModals(Runtime::Impl &view, const State &state, const Motion &motion, std::vector<std::string> &chain,
                   std::string &error) {
	chain.clear();
	error.clear();
	if (view.document == nullptr || view.interaction.modals.empty()) {
		return true;
	}
	bool broken = false;
	struct Visit {
		const Runtime::Impl::InteractionBranch *branch;
		bool parentShown;
		std::string nearest;
	};
	// Depth first on a stack of its own, children in document order.
	std::vector<Visit> stack{{&view.modalTree, true, std::string()}};
	while (!stack.empty()) {
		Visit visit = std::move(stack.back());
		stack.pop_back();
		const Runtime::Impl::InteractionBranch &branch = *visit.branch;
		// A pruned tree in which nothing qualified is a root branch without a node.
		if (branch.node == nullptr) {
			continue;
		}
		bool shown = visit.parentShown;
		// Below a hidden ancestor nothing is shown, so the property is not even looked up. A
		// missing display value counts as shown.
		if (shown) {
			const std::optional<Value> display = Runtime::Impl::Property(state, motion, branch.displayKey);
			shown = !(display.has_value() && display->text == "none");
		}
		std::string nearest = visit.nearest;
		if (shown && branch.node->modal.has_value()) {
			// In document order, a properly nested modal has the last one collected as its nearest
			// shown modal. If A holds B and C, and all are shown, C arrives with A as nearest
			// while the chain ends in B, so the chain is broken.
			if (!chain.empty() && chain.back() != nearest) {
				broken = true;
			}
			chain.push_back(branch.node->id);
			nearest = branch.node->id;
		}
		// The stack hands back the last entry first, so the children go on in reverse to come off
		// in document order.
		for (auto child = branch.children.rbegin(); child != branch.children.rend(); ++child) {
			stack.push_back({&*child, shown, nearest});
		}
	}
	if (broken) {
		error = "Visible authored modals must form one nested ancestry chain";
		return false;
	}
	return true;
}

// Lets a state and motion be checked before they become the view's own: only a local chain and the
// error are written.
bool ValidModals(Runtime::Impl &view, const State &state, const Motion &motion, std::string &error) {
	std::vector<std::string> chain;
	return VisibleModals(view, state, motion, chain, error);
}

void ResetModalScroll(Runtime::Impl &view, const std::string &id) {
	const Node *modal = view.document != nullptr ? view.document->Model().FindNode(id) : nullptr;
	if (modal == nullptr) {
		return;
	}
	// Walks the authored nodes, the modal itself included, so nested scrolling areas inside it go
	// back to their start as well.
	std::vector<const Node *> stack{modal};
	while (!stack.empty()) {
		const Node *node = stack.back();
		stack.pop_back();
		const auto overflow = node->properties.find("overflow");
		if (overflow != node->properties.end() && (overflow->second.text == "auto" || overflow->second.text == "scroll")) {
			if (Rml::Element *element = view.CanonicalElement(node->id)) {
				element->SetScrollTop(0.0f);
				element->SetScrollLeft(0.0f);
				view.layoutInvalid = 1;
			}
		}
		for (const Node &child : node->children) {
			stack.push_back(&child);
		}
	}
}

void SyncModals(Runtime::Impl &view) {
	std::vector<std::string> chain;
	std::string error;
	// The result is not tested here: the chain goes to the interaction either way, which decides
	// whether to take it.
	VisibleModals(view, view.state, view.motion, chain, error);
	if (!view.interaction.SyncAuthoredModals(chain, error)) {
		// Syncing may repeat with the same refusal, so a message is logged only when it differs
		// from the last one. The old modalChain stays, so a refused modal still counts as new on a
		// later sync.
		if (error != view.modalError) {
			view.host.Log(true, error);
		}
		view.modalError = error;
		return;
	}
	view.modalError = error;
	// Only modals that were not in the previous chain start at the top. Going from A to A and B
	// resets B and leaves the scroll position of A alone.
	for (const std::string &id : chain) {
		if (std::find(view.modalChain.begin(), view.modalChain.end(), id) == view.modalChain.end()) {
			ResetModalScroll(view, id);
		}
	}
	view.modalChain = std::move(chain);
}

} // namespace detail

// Moves the focus within the nearest vertically scrolling list. False means the key was not used
// here, and MenuAction then passes it to the interaction.
bool Runtime::Impl::PageList(MenuInput input) {
	// 1.
	if (input != MenuInput::Home && input != MenuInput::End && input != MenuInput::PageUp &&
	    input != MenuInput::PageDown) {
		return false;
	}
	const bool down = input == MenuInput::End || input == MenuInput::PageDown;
	const bool paging = input == MenuInput::PageUp || input == MenuInput::PageDown;
	// 2.
	const std::string &focusedId = interaction.focused;
	if (!ButtonOrToggle(interaction, focusedId) || root == nullptr || context == nullptr) {
		return false;
	}
	Rml::Element *focused = CanonicalElement(focusedId);
	if (focused == nullptr) {
		return false;
	}
	// 3.
	Rml::Element *container = nullptr;
	// Only the nearest vertical scroller is considered; a list around it is not tried if this one
	// offers no target.
	for (Rml::Element *at = focused->GetParentNode(); at != nullptr && at != root; at = at->GetParentNode()) {
		if (Scrolls(at->GetComputedValues().overflow_y)) {
			container = at;
			break;
		}
	}
	Rml::Vector2f focusMin, focusMax;
	if (container == nullptr || !detail::ProjectedBounds(*this, focused, container, focusMin, focusMax)) {
		return false;
	}
	// 4.
	std::vector<Row> rows;
	// While a focus or modal change is pending no rows are collected, so no target is found and
	// the key is not taken.
	if (!interaction.focusPending && !interaction.modalChangePending) {
		const std::string top = InnermostModal(interaction);
		std::vector<Rml::Element *> stack{container};
		while (!stack.empty()) {
			Rml::Element *element = stack.back();
			stack.pop_back();
			const std::string &id = element->GetId();
			Rml::Vector2f min, max;
			// The focused row is left out: it is never a target, and counted it would always fill the
			// column, so a focus with no row above or below it in its column could not page at all.
			if (element != container && !id.empty() && id != focusedId && ButtonOrToggle(interaction, id) &&
			    interaction.Eligible(id) &&
			    interaction.Within(id, top) && detail::ProjectedBounds(*this, element, container, min, max)) {
				rows.push_back({id, min.y, min.x, max.x});
			}
			// Reverse order again gives document order. It settles ties: the comparisons below are
			// strict, so of two rows at the same distance the earlier one wins.
			for (int i = element->GetNumChildren() - 1; i >= 0; i--) {
				stack.push_back(element->GetChild(i));
			}
		}
	}
	// 5.
	const bool overlapping = std::any_of(rows.begin(), rows.end(), [&](const Row &row) {
		return row.left < focusMax.x && focusMin.x < row.right;
	});
	// Rows in the focus's own column are preferred, and the others are dropped only if such a row
	// exists. Edges that merely touch do not overlap: a focus from 0 to 100 and a row from 100 to
	// 200 are separate columns.
	if (overlapping) {
		rows.erase(std::remove_if(rows.begin(), rows.end(),
		                          [&](const Row &row) { return !(row.left < focusMax.x && focusMin.x < row.right); }),
		           rows.end());
	}
	// 6.
	const float page = std::max(0.0f, container->GetClientHeight() - (focusMax.y - focusMin.y));
	// 7.
	const Row *best = nullptr;
	const Row *nearest = nullptr;
	float bestDistance = 0.0f;
	float nearestDistance = 0.0f;
	for (const Row &row : rows) {
		const float distance = down ? row.top - focusMin.y : focusMin.y - row.top;
		// Rows behind the focus, or level with it within half a pixel, are not candidates.
		if (!(distance > 0.5f)) {
			continue;
		}
		// Home and End have no limit and take the farthest row; paging takes the farthest one
		// within a page.
		if ((!paging || distance <= page + 0.5f) && (best == nullptr || distance > bestDistance)) {
			best = &row;
			bestDistance = distance;
		}
		// Kept for a gap wider than a page, where no row is within reach and paging would
		// otherwise stop.
		if (nearest == nullptr || distance < nearestDistance) {
			nearest = &row;
			nearestDistance = distance;
		}
	}
	// 8.
	const Row *target = best != nullptr ? best : nearest;
	return target != nullptr && interaction.Focus(target->id);
}

void Runtime::MenuAction(MenuInput input, bool pressed, double time) {
	if (!Mutate(false)) {
		return;
	}
	Impl &view = *impl;
	// 1.
	if (view.viewport.width < 1 || view.viewport.height < 1) {
		view.interaction.QuarantineInput(input, pressed);
		return;
	}
	// 2.
	if (pressed && input != MenuInput::Back && !view.interaction.dragControl.empty()) {
		view.interaction.Cancel();
	}
	// 3.
	if (pressed) {
		view.focusRequest.clear();
		view.fling = Impl::Fling();
		view.longPressSubject.clear();
	}
	// 4.
	const std::string litBefore = view.LitTarget();
	const std::string before = view.interaction.focused;
	const std::string lit = view.interaction.hovered;
	view.pointerPresentation = 0;
	view.interaction.SetPointerPresentation(false);
	// 5.
	if (!view.UpdateInteraction(time, false, true)) {
		return;
	}
	// 6. The page key first asks whether it pages a list; what it does not take is the interaction's.
	if (pressed) {
		if (!view.PageList(input)) {
			view.interaction.Input(input, true);
		}
		// Accept and Back do not move through the page, so they keep the hover, as does a key that
		// moved the focus onto the lit control itself.
		if (input != MenuInput::Accept && input != MenuInput::Back && !lit.empty() && lit != view.interaction.focused) {
			// The lit control goes dark once the keys drive the page.
			view.interaction.Hover(std::string());
		}
	} else {
		view.interaction.Input(input, false);
	}
	// 7.
	view.ApplyScrollCommands();
	view.CueLit(litBefore, false);
	view.Feedback(time);
	// 8.
	if (view.interaction.focused != before) {
		detail::RevealFocus(view, false);
	}
}

// Gives the focus to a control at the host's request. The switch away from the pointer happens
// even if the focus is then refused.
bool Runtime::FocusControl(const std::string &id, double time) {
	if (!Mutate(false)) {
		return false;
	}
	Impl &view = *impl;
	// 1.
	view.pointerPresentation = 0;
	view.interaction.SetPointerPresentation(false);
	view.focusRequest.clear();
	view.fling = Impl::Fling();
	view.longPressSubject.clear();
	// 2.
	if (view.document != nullptr && view.context != nullptr && view.root != nullptr && view.viewport.width >= 1 &&
	    view.viewport.height >= 1) {
		// Motion and layout are brought up to date first, so the update below judges the control
		// by what is presented now.
		detail::ServicesBinding binding(*view.services, view);
		view.ApplyMotion(nullptr);
		view.context->Update();
		view.root->UpdateGeometryForProjection();
	}
	// 3.
	if (!view.UpdateInteraction(time, false, true)) {
		return false;
	}
	// 4.
	const bool accepted = view.interaction.Focus(id);
	// Only an accepted focus is scrolled into view, while feedback runs for a refusal too.
	if (accepted) {
		detail::RevealFocus(view, false);
	}
	view.Feedback(time);
	return accepted;
}

std::string Runtime::FocusedControl() const {
	return impl->interaction.focused;
}

bool Runtime::ModalOpen() const {
	// Reads the stack as it stands, without updating the interaction first.
	return !InnermostModal(impl->interaction).empty();
}

bool Runtime::PushModal(const std::string &id, double time) {
	// A refused push returns before any feedback runs; popping works the same way.
	if (!Mutate(false) || !impl->interaction.PushModal(id)) {
		return false;
	}
	impl->Feedback(time);
	return true;
}

bool Runtime::PopModal(double time) {
	if (!Mutate(false) || !impl->interaction.PopModal()) {
		return false;
	}
	impl->Feedback(time);
	return true;
}

bool Runtime::CanDispatchModalBack(const ControlAction &action, double time) {
	// The order matters: the question is put to the interaction only after it has been updated.
	// Asking therefore changes the view, since the update can advance its clock.
	return Mutate(false) && impl->UpdateInteraction(time, false, true) &&
	       impl->interaction.CanDispatchModalBack(action);
}

bool Runtime::CanDispatchControlAction(const ControlAction &action, double time) {
	// The time is tested here because UpdateInteraction merely ignores a bad one and carries on.
	if (!Mutate(false) || impl->document == nullptr || !std::isfinite(time) || time < 0.0) {
		return false;
	}
	// An action that carries a value depends on the state sources, so they are read first and an
	// error among them refuses it.
	if (action.value.has_value()) {
		detail::ReadStateSources(*impl);
		if (!impl->stateSourceError.empty()) {
			return false;
		}
	}
	return impl->UpdateInteraction(time, false, true) && impl->interaction.CanDispatchControlAction(action);
}

bool Runtime::CanActivateControl(const std::string &id, double time) {
	// The pending focus is tested last, after the update, so that its current value counts.
	if (!Mutate(false) || impl->document == nullptr || !std::isfinite(time) || time < 0.0 ||
	    !impl->UpdateInteraction(time, false, true) || impl->interaction.focusPending) {
		return false;
	}
	return impl->interaction.Eligible(id);
}

std::string Runtime::AcceptPrompt(const std::string &fallback, double time) {
	// 1.
	const std::string focused = impl->interaction.focused;
	// No focus, or one that cannot be activated, gives an empty prompt and not the fallback. The
	// call also guarantees a document for the lines below.
	if (focused.empty() || !CanActivateControl(focused, time)) {
		return {};
	}
	// 2.
	const DocumentModel &model = impl->document->Model();
	const Node *node = model.FindNode(focused);
	if (node != nullptr && node->control.has_value() && node->control->prompt.has_value()) {
		StateValue result;
		std::string error;
		const PresentationLookup lookup = MakePresentationLookup(model, impl->state, impl->motion);
		if (EvaluateStateExpression(*node->control->prompt, impl->state.values.Read(), result, error, lookup,
		                            nullptr)) {
			const std::string *text = std::get_if<std::string>(&result);
			// Only a string key counts as a prompt and is returned untranslated. A result of
			// "#str_open" is passed on, while "Open", a number or a failed evaluation ends in the
			// fallback.
			if (text != nullptr && text->rfind("#str_", 0) == 0) {
				return *text;
			}
		}
	}
	// 3.
	return fallback;
}

} // namespace velmor::ui
