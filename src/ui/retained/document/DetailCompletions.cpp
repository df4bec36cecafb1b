// The rules that need the whole document read: the detail definition and its card, and the programs
// timelines run when they complete.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ui/retained/document/ValidatorLocal.h"

namespace velmor::ui::detail {

namespace {

const char *const DETAIL_STATE = "The detail state must be a declared number";
const char *const CARD_NODE = "The detail card must be a node below the root";
const char *const CARD_CONTROLS = "The detail card cannot hold controls";
const char *const CARD_ANIMATED = "The runtime places the detail card; its left and top cannot be animated";
const char *const CARD_BOUND = "The runtime places the detail card; its left and top cannot be bound";
const char *const INSIDE_CARD = "A control naming a detail cannot sit inside the detail card";
const char *const DETAIL_DEFINITION = "A control's detail requires the document's detail definition";
const char *const COMPLETION = "Unknown completion event";
const char *const COMPLETION_ACTION = "A completion program cannot invoke actions";
const char *const COMPLETION_CYCLE = "Completion programs lead back to a timeline already completing";

constexpr double DETAIL_LIMIT = 1e9;

using Graph = std::vector<std::vector<uint32_t>>;

// The strongly connected components of the graph (Tarjan's), on explicit stacks: a document's
// chains of events and timelines are as long as it likes. Components are numbered in the order
// they complete, so every edge leads to a component of the same or a lower number.
std::vector<uint32_t> Components(const Graph &edges, uint32_t &count) {
	constexpr uint32_t NONE = UINT32_MAX;
	const size_t size = edges.size();
	std::vector<uint32_t> index(size, NONE), low(size, 0), component(size, NONE);
	std::vector<uint32_t> open;
	std::vector<std::pair<uint32_t, size_t>> calls;
	uint32_t next = 0;
	count = 0;
	for (uint32_t start = 0; start < size; start++) {
		if (index[start] != NONE) {
			continue;
		}
		index[start] = low[start] = next++;
		open.push_back(start);
		calls.emplace_back(start, 0);
		while (!calls.empty()) {
			auto &[v, edge] = calls.back();
			if (edge < edges[v].size()) {
				const uint32_t w = edges[v][edge++];
				if (index[w] == NONE) {
					index[w] = low[w] = next++;
					open.push_back(w);
					calls.emplace_back(w, 0);
				} else if (component[w] == NONE) {
					low[v] = std::min(low[v], index[w]);
				}
				continue;
			}
			const uint32_t done = v;
			calls.pop_back();
			if (low[done] == index[done]) {
				uint32_t member;
				do {
					member = open.back();
					open.pop_back();
					component[member] = count;
				} while (member != done);
				count++;
			}
			if (!calls.empty()) {
				low[calls.back().first] = std::min(low[calls.back().first], low[done]);
			}
		}
	}
	return component;
}

// For every node, whether it reaches a marked component (itself included).
std::vector<bool> Reaches(const Graph &edges, const std::vector<uint32_t> &component, uint32_t count,
                          std::vector<bool> marked) {
	std::vector<std::vector<uint32_t>> members(count);
	for (uint32_t v = 0; v < edges.size(); v++) {
		members[component[v]].push_back(v);
	}
	for (uint32_t c = 0; c < count; c++) {
		for (const uint32_t v : members[c]) {
			for (const uint32_t w : edges[v]) {
				if (marked[component[w]]) {
					marked[c] = true;
				}
			}
		}
	}
	std::vector<bool> out(edges.size());
	for (uint32_t v = 0; v < edges.size(); v++) {
		out[v] = marked[component[v]];
	}
	return out;
}

} // namespace

void Validator::ReadDetail(const Json::Value &document) {
	const Json::Value *found = FindMember(document, "detail");
	if (found == nullptr) {
		if (!detailControls.empty()) {
			Fail(document, detailControls.front().second, DETAIL_DEFINITION);
		}
		return;
	}
	const Json::Value &d = *found;
	Fields(d, "/detail", {"state", "card", "none", "extensions"});
	DocumentModel::Detail detail;
	const Json::Value &state = Member(d, "state");
	detail.state = Id(state, "/detail/state");
	if (const Json::Value *none = FindMember(d, "none")) {
		detail.none = Numeric(*none, "/detail/none", -DETAIL_LIMIT, DETAIL_LIMIT);
	}
	const auto declared = model.state.find(detail.state);
	if (declared == model.state.end() || !std::holds_alternative<double>(declared->second.initial)) {
		Fail(state, "/detail/state", DETAIL_STATE);
	}
	if (const Json::Value *card = FindMember(d, "card")) {
		detail.card = Id(*card, "/detail/card");
		const Node *node = model.FindNode(detail.card);
		if (node == nullptr || node == &model.root) {
			Fail(*card, "/detail/card", CARD_NODE);
		}
		if (HasControl(*node)) {
			Fail(*card, "/detail/card", CARD_CONTROLS);
		}
		for (const char *property : {"left", "top"}) {
			if (animatedProperties.count({detail.card, property}) != 0) {
				Fail(*card, "/detail/card", CARD_ANIMATED);
			}
			if (boundProperties.count({detail.card, property}) != 0) {
				Fail(*card, "/detail/card", CARD_BOUND);
			}
		}
		for (const auto &[id, path] : detailControls) {
			if (Descendant(id, detail.card)) {
				Fail(document, path, INSIDE_CARD);
			}
		}
	}
	model.detail = std::move(detail);
}

void Validator::ValidateCompletions(const Json::Value &document) {
	// One graph of events and timelines: an event leads to the events it calls and the timelines
	// it plays, a timeline to its completion event. Analysed once, so many timelines sharing one
	// long program cost no more than the program.
	std::map<std::string, uint32_t> eventIndex;
	for (const auto &[key, program] : model.events) {
		eventIndex.emplace(key, static_cast<uint32_t>(eventIndex.size()));
	}
	const uint32_t events = static_cast<uint32_t>(eventIndex.size());
	Graph calls(events), plays(events + model.timelines.size());
	std::vector<bool> acts(events);
	uint32_t e = 0;
	for (const auto &[key, program] : model.events) {
		std::vector<const std::vector<EventStep> *> lists{&program.steps};
		while (!lists.empty()) {
			const std::vector<EventStep> *steps = lists.back();
			lists.pop_back();
			for (const EventStep &step : *steps) {
				if (step.op == EventOp::Action) {
					acts[e] = true;
				} else if (step.op == EventOp::Call) {
					const auto callee = eventIndex.find(step.target);
					if (callee != eventIndex.end()) {
						calls[e].push_back(callee->second);
						plays[e].push_back(callee->second);
					}
				} else if (step.op == EventOp::If) {
					lists.push_back(&step.thenSteps);
					lists.push_back(&step.elseSteps);
				} else if (step.op == EventOp::PlayTimeline) {
					const auto played = timelineIndex.find(step.target);
					if (played != timelineIndex.end()) {
						plays[e].push_back(events + static_cast<uint32_t>(played->second));
					}
				}
			}
		}
		e++;
	}
	for (size_t t = 0; t < model.timelines.size(); t++) {
		const auto program = eventIndex.find(model.timelines[t].complete);
		if (program != eventIndex.end()) {
			plays[events + t].push_back(program->second);
		}
	}
	uint32_t count = 0;
	std::vector<uint32_t> component = Components(calls, count);
	std::vector<bool> marked(count);
	for (uint32_t v = 0; v < events; v++) {
		if (acts[v]) {
			marked[component[v]] = true;
		}
	}
	const std::vector<bool> acting = Reaches(calls, component, count, std::move(marked));
	e = 0;
	for (const auto &[key, program] : model.events) {
		raisesAction[key] = acting[e++];
	}
	// A cycle through a timeline is one whose component holds a timeline and another node: a loop
	// of calls alone never completes a timeline again.
	component = Components(plays, count);
	std::vector<uint32_t> sizes(count);
	for (const uint32_t c : component) {
		sizes[c]++;
	}
	marked.assign(count, false);
	for (size_t t = 0; t < model.timelines.size(); t++) {
		const uint32_t c = component[events + t];
		if (sizes[c] > 1) {
			marked[c] = true;
		}
	}
	const std::vector<bool> cycling = Reaches(plays, component, count, std::move(marked));
	completionCycles.assign(cycling.begin() + events, cycling.end());

	for (size_t i = 0; i < model.timelines.size(); i++) {
		const Timeline &timeline = model.timelines[i];
		if (timeline.complete.empty()) {
			continue;
		}
		const Json::Value &value = Member(document, "timelines")[static_cast<Json::ArrayIndex>(i)];
		const Json::Value &at = Member(value, "complete");
		const std::string path = "/timelines/" + std::to_string(i) + "/complete";
		if (model.events.count(timeline.complete) == 0) {
			Fail(at, path, COMPLETION);
		}
		if (raisesAction[timeline.complete]) {
			Fail(at, path, COMPLETION_ACTION);
		}
		if (CompletionCycle(i)) {
			Fail(at, path, COMPLETION_CYCLE);
		}
	}
}

bool Validator::CompletionCycle(size_t index) {
	// A timeline's program leads back to a completing timeline exactly when, from the timeline, the
	// graph reaches a cycle through some timeline: the walk would meet that timeline on its chain.
	return index < completionCycles.size() && completionCycles[index] && !model.timelines[index].complete.empty();
}

} // namespace velmor::ui::detail
