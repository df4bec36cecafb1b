// What the host drives and drains on a view: its timelines and reduced motion, the actions and
// cues its controls queued, action descriptors resolved into invocations, controls switched on
// and off, answers to control proposals, and edits of a plain markup view's elements.

#include <cmath>
#include <thread>

#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/StringUtilities.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace velmor::ui {

bool Runtime::PlayTimeline(const std::string &timeline, double time) {
	if (!Mutate(false) || impl->document == nullptr) {
		return false;
	}
	Impl &view = *impl;
	if (std::isfinite(time) && time > view.now) {
		view.now = time;
	}
	if (!view.PlayMotion(timeline, view.now)) {
		return false;
	}
	view.paintInvalid = 1;
	return true;
}

bool Runtime::PauseTimeline(const std::string &timeline, double time) {
	return Mutate(false) && impl->motion.Pause(timeline, time);
}

bool Runtime::ResumeTimeline(const std::string &timeline, double time) {
	return Mutate(false) && impl->motion.Resume(timeline, time);
}

bool Runtime::CancelTimeline(const std::string &timeline, CancelPolicy policy, double time) {
	return Mutate(false) && impl->motion.Cancel(timeline, policy, time);
}

void Runtime::SetReducedMotion(bool reduced, double time) {
	if (Mutate(false)) {
		impl->motion.SetReducedMotion(reduced, time);
	}
}

std::vector<ControlAction> Runtime::TakeActions() {
	if (!Mutate(false)) {
		return {};
	}
	if (impl->interaction.actionOverflow) {
		impl->host.Log(true, "Retained control action queue overflow");
	}
	return impl->interaction.TakeActions();
}

std::vector<InteractionCue> Runtime::TakeCues() {
	if (!Mutate(false)) {
		return {};
	}
	return impl->interaction.TakeCues();
}

bool Runtime::ResolveAction(const std::string &action, ActionInvocation &out, std::string &error,
                            const StateValue *input, ExpressionMeter *meter) const {
	error.clear();
	const Impl &view = *impl;
	if (view.document == nullptr) {
		error = "Action requires a canonical document";
		return false;
	}
	const DocumentModel &model = view.document->Model();
	const PresentationLookup lookup = MakePresentationLookup(model, view.state, view.motion);
	if (meter != nullptr) {
		return model.ResolveAction(action, view.state.values.Read(), out, error, lookup, input, *meter);
	}
	return model.ResolveAction(action, view.state.values.Read(), out, error, lookup, input);
}

bool Runtime::SetControlEnabled(const std::string &control, bool enabled, double time) {
	if (!Mutate(false)) {
		return false;
	}
	Impl &view = *impl;
	// The state owns a bound flag: a host write would be undone at the next binding pass.
	if (view.state.enabled.Read().count(control) != 0) {
		return false;
	}
	view.controlsChanged = 1;
	const bool set = view.interaction.SetEnabled(control, enabled);
	view.Feedback(time);
	return set;
}

bool Runtime::AcknowledgeControlProposal(const std::string &control, uint64_t token, bool accepted) {
	if (!Mutate(false)) {
		return false;
	}
	Impl &view = *impl;
	if (accepted && view.document != nullptr) {
		// An accepted value is only as good as the sources it was checked against.
		detail::ReadStateSources(view);
		accepted = view.stateSourceError.empty();
	}
	return view.interaction.AcknowledgeProposal(control, token, accepted);
}

bool Runtime::SourceMatches(const std::string &source, const std::string &path) const {
	const Canvas &c = *canvas;
	if (std::this_thread::get_id() != c.owner || c.alive == 0 || c.inCallback != 0 || impl->document == nullptr) {
		return false;
	}
	return impl->document->Source() == source && impl->documentPath == path;
}

namespace {

// Runs the edit on an element of a plain markup view, found by id, with the shared services bound
// to the view (and unbound again on every exit); false while a canonical document is shown.
template <typename Edit>
bool EditMarkup(Runtime::Impl &view, const std::string &id, const Edit &edit) {
	if (view.document != nullptr || view.root == nullptr || view.services == nullptr) {
		return false;
	}
	detail::ServicesBinding binding(*view.services, view);
	Rml::Element *found = view.root->GetElementById(id);
	return found != nullptr && edit(*found);
}

} // namespace

bool Runtime::SetProperty(const std::string &element, const std::string &property, const std::string &value) {
	return Mutate(false) &&
	       EditMarkup(*impl, element, [&](Rml::Element &found) { return found.SetProperty(property, value); });
}

bool Runtime::SetText(const std::string &element, const std::string &text) {
	return Mutate(false) && EditMarkup(*impl, element, [&](Rml::Element &found) {
		       found.SetInnerRML(Rml::StringUtilities::EncodeRml(text));
		       return true;
	       });
}

} // namespace velmor::ui
