// A view's events and state: document events run as one transaction on copies of state and motion,
// the completion programs of timelines that finished, the state values read from console variables
// and view metrics, the state's control bindings pushed into the interaction, and the host's reads
// and writes of state values.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/retained/runtime/RuntimeImpl.h"
#include "ui/retained/state/PresentationAliasKey.h"
#include "ui/retained/state/Presentation.h"

namespace velmor::ui {

namespace detail {

namespace {

constexpr int COMPLETION_ROUNDS = 64;
// A program run alone starts from its own copy of the motion, whose playing entries cost about as
// much to copy as this many expression nodes to evaluate.
constexpr uint64_t COPIED_ENTRY_UNITS = 16;

bool CanonicalDocument(const Runtime::Impl &view) {
	return view.document != nullptr;
}

const DocumentModel &ModelOf(const Runtime::Impl &view) {
	return view.document->Model();
}

// Whether the event's program, or one it calls, may change a display value now: a presentation
// write, or a play of a timeline that animates "display" (under reduced motion a play writes its
// end at once). Which modals show depends on display values alone, so a program that can change
// none leaves a valid chain valid.
bool MayChangeDisplay(const DocumentModel &model, const std::map<std::string_view, const Timeline *> &timelines,
                      const std::string &event, std::map<std::string, bool> &known) {
	const std::string start = PresentationAliasKey(event);
	if (const auto found = known.find(start); found != known.end()) {
		return found->second;
	}
	bool changes = false;
	const bool boundDisplay = std::any_of(model.bindings.begin(), model.bindings.end(),
	                                      [](const Binding &binding) { return binding.property == "display"; });
	std::set<std::string> seen{start};
	std::vector<std::string> open{start};
	while (!open.empty() && !changes) {
		const auto program = model.events.find(open.back());
		open.pop_back();
		if (program == model.events.end()) {
			continue;
		}
		std::vector<const std::vector<EventStep> *> lists{&program->second.steps};
		while (!lists.empty() && !changes) {
			const std::vector<EventStep> &steps = *lists.back();
			lists.pop_back();
			for (const EventStep &step : steps) {
				if (step.op == EventOp::SetPresentation || (step.op == EventOp::SetState && boundDisplay)) {
					// A state write reaches "display" through the bindings that read it.
					changes = true;
				} else if (step.op == EventOp::PlayTimeline || step.op == EventOp::ResumeTimeline ||
				           step.op == EventOp::CancelTimeline) {
					// A play or a resume animates the timeline's properties, a cancel may write their
					// base values back.
					const auto played = timelines.find(step.target);
					if (played != timelines.end()) {
						for (const Track &track : played->second->tracks) {
							changes = changes || track.property == "display";
						}
					}
				} else if (step.op == EventOp::If) {
					lists.push_back(&step.thenSteps);
					lists.push_back(&step.elseSteps);
				} else if (step.op == EventOp::Call) {
					const std::string callee = PresentationAliasKey(step.target);
					if (seen.insert(callee).second) {
						open.push_back(callee);
					}
				}
			}
		}
	}
	known.emplace(start, changes);
	return changes;
}

// An inset in pixels clamped to the side's extent, in layout units.
double InsetDp(float inset, int32_t extent, float dpRatio) {
	double pixels = std::isfinite(inset) ? inset : 0.0;
	pixels = pixels < 0.0 ? 0.0 : (pixels > extent ? extent : pixels);
	return pixels / dpRatio;
}

// A view source's current value; false when the viewport cannot give it now.
bool ViewSourceValue(const Viewport &viewport, const std::string &source, double &value) {
	if (source == "text") {
		value = viewport.TextRatio();
		return true;
	}
	if (viewport.width <= 0 || viewport.height <= 0) {
		return false;
	}
	if (source == "aspect") {
		value = static_cast<double>(viewport.SafeWidth()) / viewport.SafeHeight();
		return true;
	}
	const float ratio = viewport.DpRatio();
	if (source == "safeLeft") {
		value = InsetDp(viewport.safeLeft, viewport.width, ratio);
	} else if (source == "safeTop") {
		value = InsetDp(viewport.safeTop, viewport.height, ratio);
	} else if (source == "safeRight") {
		value = InsetDp(viewport.safeRight, viewport.width, ratio);
	} else {
		value = InsetDp(viewport.safeBottom, viewport.height, ratio);
	}
	return true;
}

// Writes values on a copy and adopts it only when its visible modals are valid, when the document
// has modals; otherwise straight into the live state.
bool SetLiveState(Runtime::Impl &view, const StateValues &values, bool fromSources, std::string &error) {
	if (view.interaction.modals.empty()) {
		return view.state.Set(values, error, fromSources);
	}
	State copy = view.state;
	if (!copy.Set(values, error, fromSources) || !ValidModals(view, copy, view.motion, error)) {
		return false;
	}
	view.state = std::move(copy);
	return true;
}

} // namespace

bool RunCompletions(Runtime::Impl &view, State &state, Motion &motion, double time, StateValues &writes,
                    std::string *focus) {
	if (!CanonicalDocument(view)) {
		motion.TakeCompleted();
		return false;
	}
	const DocumentModel &model = ModelOf(view);
	// The first timeline of each id, built once a round has something to look up: many timelines
	// may complete together.
	std::map<std::string_view, const Timeline *> timelines;
	bool applied = false;
	// Every program of every round shares one meter: hundreds of timelines ending together, each
	// program within its own limit, would otherwise stop the frame for seconds.
	ExpressionMeter meter;
	// Per event: whether its program may change a display value.
	std::map<std::string, bool> displayChanges;
	const auto adopt = [&](EventResult &result) {
		for (auto &[key, value] : result.stateWrites) {
			writes[key] = std::move(value);
		}
		if (focus != nullptr && !result.focus.empty()) {
			*focus = result.focus;
		}
		state = std::move(result.state);
		motion = std::move(result.motion);
		applied = true;
	};
	for (int round = 0; round < COMPLETION_ROUNDS; round++) {
		const std::vector<std::string> completed = motion.TakeCompleted();
		if (completed.empty()) {
			return applied;
		}
		if (timelines.empty()) {
			for (const Timeline &timeline : model.timelines) {
				timelines.emplace(timeline.id, &timeline);
			}
		}
		std::vector<std::pair<const std::string *, const Timeline *>> programs;
		for (const std::string &name : completed) {
			const auto found = timelines.find(name);
			if (found != timelines.end() && !found->second->complete.empty()) {
				programs.emplace_back(&name, found->second);
			}
		}
		if (programs.empty()) {
			continue;
		}
		// Checking the modal chain after every program would cost the page's square when thousands
		// of modals and programs meet: from a valid start only a program that may change a display
		// value is checked.
		std::string startError;
		const bool validStart = ValidModals(view, state, motion, startError);
		const auto check = [&](const Timeline &timeline, const EventResult &result, std::string &error) {
			return (validStart && !MayChangeDisplay(model, timelines, timeline.complete, displayChanges)) ||
			       ValidModals(view, result.state, result.motion, error);
		};
		// The round's programs run on one copy, as one program each would leave them; copying state
		// and motion per program would cost the page's square. Only when one fails is each run alone,
		// so that the failing one is dropped whole.
		EventResult batch;
		batch.state = state;
		batch.motion = motion;
		bool batched = true;
		for (const auto &[name, timeline] : programs) {
			std::string error;
			if (!EvaluateEventInPlace(model, batch, timeline->complete, time, error, meter) ||
			    !check(*timeline, batch, error)) {
				batched = false;
				break;
			}
		}
		if (batched) {
			adopt(batch);
			continue;
		}
		for (const auto &[namePointer, timeline] : programs) {
			const std::string &name = *namePointer;
			// Thousands of programs each copying thousands of playing tracks would cost the square
			// of the page: the copies count on the round's meter too.
			meter.used += 1 + static_cast<uint64_t>(motion.playing.size()) * COPIED_ENTRY_UNITS;
			if (meter.used > meter.limit) {
				view.host.Log(true, "Completion program of timeline '" + name + "' failed: Completion work budget exceeded");
				continue;
			}
			EventResult result;
			result.state = state;
			result.motion = motion;
			std::string error;
			if (!EvaluateEventInPlace(model, result, timeline->complete, time, error, meter) ||
			    !check(*timeline, result, error)) {
				view.host.Log(true, "Completion program of timeline '" + name + "' failed: " + error);
				continue;
			}
			adopt(result);
		}
	}
	// What completes from here on is taken by the next call; a chain that ended with the last round
	// did settle.
	if (!motion.completedTimelines.empty()) {
		view.host.Log(true, "Timeline completion programs did not settle within 64 rounds");
	}
	return applied;
}

void ReadStateSources(Runtime::Impl &view) {
	std::string error;
	StateValues gathered;
	const StateValues &current = view.state.values.Read();
	for (const Runtime::Impl::StateSource &source : view.stateSources) {
		StateValue value;
		if (!source.cvar.empty()) {
			if (!view.host.ReadCVar(source.cvar, source.kind, value)) {
				error = "Unavailable or invalid CVar source '" + source.cvar + "' for state '" + source.state + "'";
				gathered.clear();
				break;
			}
		} else {
			double number = 0.0;
			if (!ViewSourceValue(view.viewport, source.view, number)) {
				continue;
			}
			value = number;
		}
		const auto found = current.find(source.state);
		if (found != current.end() && SameStateValue(found->second, value)) {
			continue;
		}
		gathered.emplace(source.state, std::move(value));
	}
	if (error.empty()) {
		if (!view.state.WouldChange(gathered, true)) {
			ValidModals(view, view.state, view.motion, error);
		} else {
			SetLiveState(view, gathered, true, error);
		}
	}
	// A source that stays unreadable is reported once, not every frame.
	if (!error.empty() && error != view.stateSourceError) {
		view.host.Log(true, error);
	}
	view.stateSourceError = std::move(error);
	ApplyControlBindings(view);
}

void ApplyControlBindings(Runtime::Impl &view) {
	SyncModals(view);
	if (view.state.revision == view.controlsRevision) {
		return;
	}
	view.controlsChanged = 1;
	std::string error;
	if (!view.interaction.SetReadbacks(view.state.readbacks.Read(), error)) {
		// The revision stays unapplied, so the next refresh tries again; a refusal that repeats is
		// reported once.
		if (error != view.readbackError) {
			view.host.Log(true, error);
		}
		view.readbackError = std::move(error);
		return;
	}
	view.readbackError.clear();
	for (const auto &[control, enabled] : view.state.enabled.Read()) {
		view.interaction.SetEnabled(control, enabled);
	}
	view.controlsRevision = view.state.revision;
	view.Feedback(view.now);
}

} // namespace detail

bool Runtime::RunEvent(const std::string &name, double time, EventEffects &effects, std::string &error,
                       const StateValues &application, const ActionValidator &validator, uint32_t budget,
                       ExpressionMeter *meter) {
	error.clear();
	if (!Mutate(false)) {
		return false;
	}
	Impl &view = *impl;
	// 1.
	if (view.document == nullptr || !std::isfinite(time) || time < 0.0) {
		error = "Event requires a canonical document and valid presentation time";
		return false;
	}
	const DocumentModel &model = view.document->Model();
	// 2.
	StateValues entry;
	for (const auto &[state, declaration] : model.state) {
		if (!declaration.cvar.empty()) {
			StateValue value;
			if (!view.host.ReadCVar(declaration.cvar, declaration.initial.index(), value)) {
				error = "Unavailable CVar source '" + declaration.cvar + "' at event entry";
				return false;
			}
			entry.emplace(state, std::move(value));
		} else if (!declaration.view.empty()) {
			const StateValues &live = view.state.values.Read();
			const auto found = live.find(state);
			if (found != live.end()) {
				entry.emplace(state, found->second);
			}
		}
	}
	// 3.
	State state = view.state;
	if (!state.SetCombined(application, entry, error)) {
		return false;
	}
	// 4. From here on a failure puts the live motion back where it was.
	const double at = time > view.now ? time : view.now;
	Motion::Checkpoint checkpoint = view.motion.AdvanceUndoable(at);
	const auto fail = [&] {
		view.motion.Rollback(std::move(checkpoint));
		return false;
	};
	// 5.
	Motion motion = view.motion;
	StateValues before;
	std::string focus;
	detail::RunCompletions(view, state, motion, at, before, &focus);
	// 6.
	EventResult result;
	if (!EvaluateEvent(model, state, motion, name, at, result, error, validator, budget, meter)) {
		return fail();
	}
	// 7.
	if (!result.focus.empty()) {
		focus = result.focus;
	}
	StateValues after;
	detail::RunCompletions(view, result.state, result.motion, at, after, &focus);
	// 8.
	if (!detail::ValidModals(view, result.state, result.motion, error)) {
		return fail();
	}
	// 9. Later writes win.
	StateValues writes = std::move(before);
	for (auto *later : {&result.stateWrites, &after}) {
		for (auto &[key, value] : *later) {
			writes[key] = std::move(value);
		}
	}
	view.state = std::move(result.state);
	view.motion = std::move(result.motion);
	checkpoint = Motion::Checkpoint();
	view.stateSourceError.clear();
	view.now = at;
	detail::ApplyControlBindings(view);
	view.UpdateInteraction(at, false, false);
	// 10.
	if (!focus.empty()) {
		view.pointerPresentation = 0;
		view.interaction.SetPointerPresentation(false);
		view.fling = Impl::Fling();
		if (view.interaction.Focus(focus)) {
			view.focusRequest.clear();
			detail::RevealFocus(view, false);
		} else {
			view.focusRequest = focus;
		}
		view.Feedback(at);
	}
	// 11.
	effects.writes = std::move(writes);
	effects.actions = std::move(result.actions);
	return true;
}

bool Runtime::GetStateValue(const std::string &name, StateValue &value) const {
	const StateValues &values = impl->state.values.Read();
	const auto found = values.find(name);
	if (found == values.end()) {
		return false;
	}
	value = found->second;
	return true;
}

StateValues Runtime::GetState(bool includeSourced) const {
	StateValues values = impl->state.values.Read();
	if (!includeSourced) {
		for (const Impl::StateSource &source : impl->stateSources) {
			values.erase(source.state);
		}
	}
	return values;
}

bool Runtime::SetState(const StateValues &values, std::string &error, double time) {
	error.clear();
	if (!Mutate(false)) {
		return false;
	}
	Impl &view = *impl;
	if (view.document == nullptr) {
		error = "State requires a canonical document";
		return false;
	}
	if (!detail::SetLiveState(view, values, false, error)) {
		return false;
	}
	if (std::isfinite(time) && time > view.now) {
		view.now = time;
	}
	detail::ApplyControlBindings(view);
	return true;
}

uint64_t Runtime::StateRevision() const {
	return impl->state.revision;
}

bool Runtime::GetPresentationAlias(const std::string &alias, std::string &text) const {
	if (impl->document == nullptr) {
		return false;
	}
	PresentationValue value;
	if (!ReadPresentationAlias(impl->document->Model(), impl->state, impl->motion, alias, value)) {
		return false;
	}
	text = FormatPresentationValue(value);
	return true;
}

bool Runtime::SetPresentationAlias(const std::string &alias, const std::string &value, bool overrideExpression,
                                   std::string &error) {
	error.clear();
	if (!Mutate(false)) {
		return false;
	}
	if (impl->document == nullptr) {
		error = "Presentation aliases require a canonical document";
		return false;
	}
	const DocumentModel &model = impl->document->Model();
	// The current value tells the type the text is read as.
	PresentationValue current;
	if (!ReadPresentationAlias(model, impl->state, impl->motion, alias, current)) {
		const std::string key = PresentationAliasKey(alias);
		error = key.empty() || model.aliases.count(key) == 0 ? "Unknown presentation alias '" + alias + "'"
		                                                     : "Unavailable presentation target";
		return false;
	}
	PresentationValue parsed;
	if (!ParsePresentationValue(current.type, value, parsed, error)) {
		return false;
	}
	// The write is tried on copies: one that would show modals outside one chain is refused.
	State state = impl->state;
	Motion motion = impl->motion;
	if (!WritePresentationAlias(model, state, motion, alias, parsed, overrideExpression, error) ||
	    !detail::ValidModals(*impl, state, motion, error)) {
		return false;
	}
	impl->state = std::move(state);
	impl->motion = std::move(motion);
	return true;
}

StateValues Runtime::TakeCompletionWrites() {
	StateValues taken = std::move(impl->completionWrites);
	impl->completionWrites.clear();
	return taken;
}

bool Runtime::HasEvent(const std::string &name) const {
	if (impl->document == nullptr) {
		return false;
	}
	const std::string key = PresentationAliasKey(name);
	return !key.empty() && impl->document->Model().events.count(key) != 0;
}

} // namespace velmor::ui
