// The bridge from a laid-out view to its interaction: a pruned mirror of the node tree with only
// what input needs, which controls input may reach from their presented "display" and
// "pointer-events", and, before every input operation and once a frame, the bounds, modals,
// scroll bars and pointer part the interaction decides from.

#include <cmath>

#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementUtilities.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace velmor::ui {

namespace {

// A presented value that is the keyword or text "none"; a missing value is not.
bool PresentedNone(const State &state, const Motion &motion, const PropertyKey &key) {
	const std::optional<Value> value = Runtime::Impl::Property(state, motion, key);
	return value.has_value() && value->text == "none";
}

bool CanvasUsable(const Runtime::Canvas &canvas) {
	return canvas.alive != 0 && canvas.retired == 0 && canvas.inCallback == 0;
}

bool SameCanvas(const Runtime::Canvas &canvas, const RuntimeCanvasIdentity &identity) {
	return canvas.alive != 0 && canvas.retired == 0 && canvas.number == identity.number &&
	       canvas.generation == identity.generation;
}

} // namespace

Runtime::Impl::InteractionBranch Runtime::Impl::BuildInteractionBranch(const Node &node, bool modalsOnly) {
	InteractionBranch branch;
	for (const Node &child : node.children) {
		InteractionBranch kept = BuildInteractionBranch(child, modalsOnly);
		if (kept.node != nullptr) {
			branch.children.push_back(std::move(kept));
		}
	}
	const bool qualifies = modalsOnly ? node.modal.has_value() : node.control.has_value();
	if (branch.children.empty() && !qualifies) {
		return branch;
	}
	branch.node = &node;
	branch.displayKey = PropertyKey(node.id, "display");
	if (!modalsOnly) {
		branch.pointerEventsKey = PropertyKey(node.id, "pointer-events");
	}
	Rml::Element *element = CanonicalElement(node.id);
	if (element != nullptr) {
		interactionElements.insert(element);
	}
	if (!modalsOnly && (node.control.has_value() || node.mask.has_value())) {
		branch.element = element;
		if (node.control.has_value() && element != nullptr) {
			controlElements.emplace(node.id, element);
		}
	}
	return branch;
}

void Runtime::Impl::CollectInputEligibility(InteractionBranch &branch, bool parentEligible, bool refresh) {
	if (branch.node == nullptr) {
		return;
	}
	if (refresh) {
		branch.input = !PresentedNone(state, motion, branch.displayKey) &&
		               !PresentedNone(state, motion, branch.pointerEventsKey);
	}
	bool eligible = parentEligible && branch.input;
	if (branch.node->mask.has_value()) {
		auto *vector = dynamic_cast<VectorElement *>(branch.element);
		eligible = eligible && branch.element != nullptr &&
		           (vector == nullptr || !vector->hasMask || vector->maskArtwork.HasHitArea(*branch.element));
	}
	if (branch.node->control.has_value()) {
		eligibility[branch.node->id] = eligible;
	}
	for (InteractionBranch &child : branch.children) {
		CollectInputEligibility(child, eligible, refresh);
	}
}

void Runtime::Impl::ClearInteractionTrees() {
	controlTree = InteractionBranch();
	modalTree = InteractionBranch();
	interactionElements.clear();
	controlElements.clear();
	eligibility.clear();
	eligibilityStamp = EligibilityStamp();
}

bool Runtime::Impl::UpdateInteraction(double time, bool layoutPass, bool measurePopups) {
	// 1.
	if (root == nullptr || viewport.width <= 0 || viewport.height <= 0) {
		return false;
	}
	if (document == nullptr) {
		return true;
	}
	// 2.
	Statistics().interactionUpdates++;
	if (!layoutPass) {
		interactionRequest = 1;
	}
	if (std::isfinite(time) && time >= 0.0 && time > now) {
		now = time;
	}
	Canvas &view = *canvas;
	// 3. Popup placement may hang on a layout the frame has not made yet: bring it up to date now,
	// with motion applied, and give up if the view changed under the update.
	bool measured = false;
	RuntimeCanvasIdentity identity{view.number, view.generation};
	if (measurePopups && !layoutPass && valueControls.HasConstrainedPopup(interaction)) {
		if (!CanvasUsable(view)) {
			return false;
		}
		identity = {view.number, view.generation};
		view.inCallback = 1;
		bool kept = false;
		{
			detail::ServicesBinding binding(*services, *this);
			if (ApplyMotion(&identity)) {
				root->UpdateDocument();
				if (SameCanvas(view, identity) && root != nullptr) {
					root->UpdateGeometryForProjection();
					kept = true;
				}
			}
		}
		if (!kept) {
			view.inCallback = 0;
			return false;
		}
		measured = true;
	}
	struct CallbackEnd {
		Canvas &canvas;
		bool active;
		~CallbackEnd() {
			if (active) {
				canvas.inCallback = 0;
			}
		}
	} callbackEnd{view, measured};
	// 4. The modals, then the control readbacks of a state revision not handed over yet.
	detail::ApplyControlBindings(*this);
	// 5.
	if (loadLists.controlIds.empty() && !scrollbars.HasScrollbars() && interaction.modals.empty()) {
		eligibility.clear();
		interaction.SetBounds({}, layoutPass);
		Feedback(now);
		if (layoutPass) {
			interactionRequest = 0;
		}
		return true;
	}
	// 6.
	const bool refresh = !eligibilityStamp.valid || eligibilityStamp.stateRevision != state.revision ||
	                     eligibilityStamp.motionRevision != motion.revision;
	CollectInputEligibility(controlTree, true, refresh);
	eligibilityStamp = {true, state.revision, motion.revision};
	// 7.
	std::string error;
	if (scrollbars.Sync(interaction, viewport.DpRatio(), layoutPass, error, true)) {
		controlPaintRequest = 1;
	}
	if (!error.empty()) {
		host.Log(true, error);
	}
	// 8.
	if (measured && !SameCanvas(view, identity)) {
		return false;
	}
	// 9.
	std::map<std::string, ControlBounds> bounds;
	for (const std::string &id : loadLists.controlIds) {
		const auto element = controlElements.find(id);
		if (element == controlElements.end()) {
			continue;
		}
		const auto eligible = eligibility.find(id);
		Rml::Rectanglef box;
		if (eligible == eligibility.end() || !eligible->second || !element->second->IsVisible(true) ||
		    !Rml::ElementUtilities::GetBoundingBox(box, element->second, Rml::BoxArea::Border)) {
			continue;
		}
		bounds[id] = ControlBounds{box.Left(), box.Top(), box.Width(), box.Height(), true};
	}
	interaction.SetBounds(bounds, layoutPass);
	// 10.
	valueControls.ValidatePlacement(interaction, viewport.width, viewport.height, viewport.DpRatio(), measured);
	// 11. The hovered candidate: the first control from the hit element up, when the pointer is
	// really inside it.
	Rml::Element *hit = nullptr;
	std::string candidate;
	if (pointerPresentation != 0 && !touch.scrolling && !touch.swiping) {
		hit = detail::HitElement(*this);
		for (Rml::Element *at = hit; at != nullptr && at != root; at = at->GetParentNode()) {
			const auto *vector = dynamic_cast<const VectorElement *>(at);
			if (vector == nullptr || vector->node == nullptr || !vector->node->control.has_value()) {
				continue;
			}
			const std::string &id = vector->node->id;
			const auto eligible = eligibility.find(id);
			// IsPointWithinElement projects the window point itself: a point projected first would
			// be turned twice inside a rotated panel.
			const Rml::Vector2f point(pointer[0], pointer[1]);
			Rml::Vector2f projected = point;
			if (eligible != eligibility.end() && eligible->second && at->Project(projected) &&
			    at->IsPointWithinElement(point)) {
				candidate = id;
			}
			break;
		}
	}
	// 12.
	const ScrollPointerPart scrollPart = scrollbars.PointerPart(hit, pointer[0], pointer[1], interaction);
	if (!scrollPart.id.empty()) {
		interaction.PointerPart(scrollPart.id, scrollPart.trackPosition, "scrollbar", scrollPart.onThumb, false);
	} else {
		const ValueControlView::ValuePointerPart answer =
		    valueControls.PointerPart(hit, pointer[0], pointer[1], interaction);
		if (answer.cancel) {
			interaction.Cancel();
		} else if (!answer.hold) {
			const std::string control =
			    !answer.control.empty() ? answer.control : (pointerPresentation != 0 ? candidate : std::string());
			interaction.PointerPart(control, answer.position, answer.part, answer.onThumb, answer.popupChrome);
		}
	}
	// 13.
	ApplyScrollCommands();
	Feedback(now);
	if (layoutPass) {
		interactionRequest = 0;
	}
	return true;
}

void Runtime::Impl::ApplyScrollCommands() {
	if (context == nullptr) {
		return;
	}
	detail::ServicesBinding binding(*services, *this);
	if (!scrollbars.ApplyCommands(interaction)) {
		return;
	}
	// The recorded frame shows the viewport where it was.
	paintInvalid = 1;
	context->Update();
	if (root != nullptr) {
		root->UpdateGeometryForProjection();
	}
	std::string error;
	if (scrollbars.Sync(interaction, viewport.DpRatio(), false, error, false)) {
		controlPaintRequest = 1;
	}
	if (!error.empty()) {
		host.Log(true, error);
	}
}

bool Interaction::AllowsNode(const std::string &id) const {
	if (modalChangePending) {
		return false;
	}
	return Within(id, modalStack.empty() ? std::string() : modalStack.back().modal);
}

} // namespace velmor::ui
