// The detail card: which control's detail the page shows (a long press, else the pointed control
// while the pointer drives the page, else the focused one), the number written to the detail
// state, where the card goes beside its subject inside the safe area, and the scrollable detail
// area a gamepad stick scrolls.

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace velmor::ui::detail {

namespace {

constexpr float CARD_GAP_DP = 6.0f;
constexpr float CARD_MARGIN_DP = 16.0f;
// Past this distance from the card's parent the card opens to the left of the pointer.
constexpr float POINTER_FLIP_DP = 555.0f;
constexpr float POINTER_FLIP_OVERHANG_DP = 28.0f;
// Smaller moves than this leave the card where it is, so layout rounding cannot make it creep.
constexpr float CARD_DEAD_BAND = 0.25f;
constexpr float DETAIL_OVERFLOW = 0.5f;

// The control node of an id that names a detail; none otherwise.
const Node *DetailNode(const Runtime::Impl &view, const std::string &id) {
	if (id.empty() || view.document == nullptr) {
		return nullptr;
	}
	const Node *node = view.document->Model().FindNode(id);
	if (node == nullptr || !node->control.has_value() || !node->control->detail.has_value()) {
		return nullptr;
	}
	return node;
}

// An inset that is not finite or negative is no inset.
float Inset(float value) {
	return std::isfinite(value) && value >= 0.0f ? value : 0.0f;
}

bool HoldsControl(const Runtime::Impl &view, const Node &node) {
	// Explicit stack: the reader bounds the depth, but a walk needs no recursion to be safe.
	std::vector<const Node *> pending{&node};
	while (!pending.empty()) {
		const Node *at = pending.back();
		pending.pop_back();
		if (at != &node && !at->id.empty() && view.interaction.items.count(at->id) != 0) {
			return true;
		}
		for (const Node &child : at->children) {
			pending.push_back(&child);
		}
	}
	return false;
}

// Whether the element has a control anywhere below it, visible or not: through its node when it
// has one, else through the element tree.
bool ElementHoldsControl(const Runtime::Impl &view, Rml::Element &element) {
	const Node *node = view.document != nullptr ? view.document->Model().FindNode(element.GetId()) : nullptr;
	if (node != nullptr) {
		return HoldsControl(view, *node);
	}
	std::vector<Rml::Element *> pending;
	for (int i = 0; i < element.GetNumChildren(true); i++) {
		pending.push_back(element.GetChild(i));
	}
	while (!pending.empty()) {
		Rml::Element *at = pending.back();
		pending.pop_back();
		if (at == nullptr) {
			continue;
		}
		if (!at->GetId().empty() && view.interaction.items.count(at->GetId()) != 0) {
			return true;
		}
		for (int i = 0; i < at->GetNumChildren(true); i++) {
			pending.push_back(at->GetChild(i));
		}
	}
	return false;
}

std::string TopModalId(const Interaction &interaction) {
	return interaction.modalStack.empty() ? std::string() : interaction.modalStack.back().modal;
}

} // namespace

bool UpdateDetailSubject(Runtime::Impl &view) {
	// 1.
	if (view.document == nullptr || !view.document->Model().detail.has_value()) {
		return false;
	}
	const DocumentModel::Detail &definition = *view.document->Model().detail;
	// 2.
	if (!view.longPressSubject.empty() &&
	    (view.interaction.focusPending || !view.interaction.Eligible(view.longPressSubject))) {
		view.longPressSubject.clear();
	}
	// 3.
	std::string subject;
	bool anchored = false;
	if (!view.longPressSubject.empty()) {
		subject = view.longPressSubject;
	} else if (view.pointerPresentation != 0) {
		anchored = true;
		if (view.pointerPresent != 0) {
			subject = view.interaction.hovered;
		}
	} else {
		subject = view.interaction.focused;
	}
	// 4.
	const Node *node = DetailNode(view, subject);
	if (node == nullptr) {
		subject.clear();
	}
	// 5.
	if (subject != view.detailSubject || (anchored ? 1 : 0) != view.detailPointerAnchored) {
		view.cardPlaced = 0;
	}
	view.detailSubject = subject;
	view.detailPointerAnchored = anchored ? 1 : 0;
	// 6.
	const double wanted = node != nullptr ? *node->control->detail : definition.none;
	const StateValues write{{definition.state, StateValue(wanted)}};
	// 7.
	if (!view.state.WouldChange(write, false)) {
		return false;
	}
	// 8.
	State next = view.state;
	std::string error;
	if (next.Set(write, error, false) && ValidModals(view, next, view.motion, error)) {
		view.state = std::move(next);
		ApplyControlBindings(view);
		view.ApplyMotion(nullptr);
		return true;
	}
	// Each distinct refusal once while the document stays loaded: the write is retried every pass.
	if (view.loggedRefusals.insert("detail\n" + error).second) {
		view.host.Log(true, error);
	}
	return false;
}

bool PlaceDetailCard(Runtime::Impl &view) {
	// 1.
	if (view.document == nullptr || !view.document->Model().detail.has_value() ||
	    view.document->Model().detail->card.empty() || view.detailSubject.empty()) {
		return false;
	}
	Rml::Element *card = view.CanonicalElement(view.document->Model().detail->card);
	Rml::Element *subject = view.CanonicalElement(view.detailSubject);
	if (card == nullptr || subject == nullptr) {
		return false;
	}
	// 2.
	const Rml::Vector2f size = card->GetBox().GetSize(Rml::BoxArea::Border);
	const float w = size.x;
	const float h = size.y;
	if (!(w > 0.0f) || !(h > 0.0f)) {
		return false;
	}
	// 3.
	Rml::Vector2f origin(0.0f, 0.0f);
	if (Rml::Element *parent = card->GetOffsetParent()) {
		origin = parent->GetAbsoluteOffset(Rml::BoxArea::Padding);
	}
	// 4.
	const float dp = view.viewport.DpRatio();
	const float gap = CARD_GAP_DP * dp;
	const float margin = CARD_MARGIN_DP * dp;
	// 5.
	const Viewport &viewport = view.viewport;
	const float left = Inset(viewport.safeLeft);
	const float top = Inset(viewport.safeTop);
	const float right = static_cast<float>(viewport.width) - Inset(viewport.safeRight) - margin;
	const float bottom = static_cast<float>(viewport.height) - Inset(viewport.safeBottom) - margin;
	// 6.
	const float minX = left + margin;
	const float minY = top + margin;
	// 7.
	float x = 0.0f;
	float y = 0.0f;
	if (view.detailPointerAnchored != 0) {
		x = view.pointer[0] - origin.x > POINTER_FLIP_DP * dp ? view.pointer[0] + POINTER_FLIP_OVERHANG_DP * dp - w
		                                                        : view.pointer[0] + gap;
		y = view.pointer[1] + gap;
		if (y + h > bottom) {
			y = view.pointer[1] - gap - h;
		}
	} else {
		const Rml::Vector2f at = subject->GetAbsoluteOffset(Rml::BoxArea::Border);
		const Rml::Vector2f extent = subject->GetBox().GetSize(Rml::BoxArea::Border);
		x = at.x;
		y = at.y + extent.y + gap;
		if (y + h > bottom) {
			y = at.y - gap - h;
		}
	}
	// 8. The minimum wins when the card does not fit.
	x = std::max(minX, std::min(x, right - w));
	y = std::max(minY, std::min(y, bottom - h));
	if (!std::isfinite(x) || !std::isfinite(y)) {
		return false;
	}
	// 9.
	const float cardX = x - origin.x;
	const float cardY = y - origin.y;
	if (view.cardPlaced != 0 && std::fabs(cardX - view.cardPosition[0]) < CARD_DEAD_BAND &&
	    std::fabs(cardY - view.cardPosition[1]) < CARD_DEAD_BAND) {
		return false;
	}
	// 10.
	view.cardPosition[0] = cardX;
	view.cardPosition[1] = cardY;
	view.cardPlaced = 1;
	card->SetProperty("left", std::to_string(cardX) + "px");
	card->SetProperty("top", std::to_string(cardY) + "px");
	return true;
}

Rml::Element *DetailArea(Runtime::Impl &view) {
	if (view.root == nullptr || view.document == nullptr) {
		return nullptr;
	}
	const std::string modal = TopModalId(view.interaction);
	// Depth first in document order; an explicit stack with children pushed in reverse.
	std::vector<Rml::Element *> pending;
	for (int i = view.root->GetNumChildren(true) - 1; i >= 0; i--) {
		pending.push_back(view.root->GetChild(i));
	}
	while (!pending.empty()) {
		Rml::Element *element = pending.back();
		pending.pop_back();
		if (element == nullptr || !element->IsVisible()) {
			continue;
		}
		const Rml::Style::Overflow overflow = element->GetComputedValues().overflow_y;
		if (!element->GetId().empty() &&
		    (overflow == Rml::Style::Overflow::Auto || overflow == Rml::Style::Overflow::Scroll) &&
		    element->GetScrollHeight() > element->GetClientHeight() + DETAIL_OVERFLOW &&
		    !view.interaction.modalChangePending && view.interaction.Within(element->GetId(), modal) &&
		    !ElementHoldsControl(view, *element)) {
			return element;
		}
		for (int i = element->GetNumChildren(true) - 1; i >= 0; i--) {
			pending.push_back(element->GetChild(i));
		}
	}
	return nullptr;
}

} // namespace velmor::ui::detail
