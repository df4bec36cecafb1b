// How a state starts for a document and comes back from a saved one: both build a whole candidate on
// the side, evaluate it in full and replace the current state only when everything succeeded.

#include <algorithm>

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/state/State.h"

namespace velmor::ui {

namespace {

// Named apart: the state sources build as one unit.
namespace state_restore {

// Every state ID an expression tree reads, operands at every depth included.
void StateReads(const Expression &root, std::vector<std::string> &out) {
	std::vector<const Expression *> pending{&root};
	while (!pending.empty()) {
		const Expression *expression = pending.back();
		pending.pop_back();
		if (!expression->state.empty()) {
			out.push_back(expression->state);
		}
		for (const Expression &operand : expression->args) {
			pending.push_back(&operand);
		}
	}
}

// Every declared variable at its initial value, nothing written over it.
StatePresentationSnapshot InitialPresentation(const std::map<std::string, PresentationVariable> &variables) {
	StatePresentationSnapshot snapshot;
	for (const auto &[name, variable] : variables) {
		snapshot.cells[name].value = variable.initial;
	}
	return snapshot;
}

bool FromSources(const StateDeclaration &declaration) {
	return !declaration.cvar.empty() || !declaration.view.empty();
}

} // namespace state_restore

} // namespace

using namespace state_restore;

bool State::Reset(const std::shared_ptr<const DocumentModel> &documentModel, std::string &error) {
	error.clear();
	State next;
	if (documentModel != nullptr) {
		next.declarations = std::shared_ptr<const std::map<std::string, StateDeclaration>>(documentModel,
		                                                                                   &documentModel->state);
		next.bindings = std::shared_ptr<const std::vector<Binding>>(documentModel, &documentModel->bindings);
		next.presentationVariables = std::shared_ptr<const std::map<std::string, PresentationVariable>>(
		    documentModel, &documentModel->presentationVariables);
		auto controlIndex = std::make_shared<std::map<std::string, const Control *>>();
		auto sceneIndex = std::make_shared<std::vector<const ModelSceneSpec *>>();
		CollectDerivedSources(documentModel->root, *controlIndex, *sceneIndex);
		next.controls = std::move(controlIndex);
		next.modelScenes = std::move(sceneIndex);
	}
	next.model = documentModel;
	auto dependentIndex = std::make_shared<std::map<std::string, std::vector<size_t>>>();
	std::vector<std::string> reads;
	for (size_t i = 0; i < next.bindings->size(); i++) {
		reads.clear();
		for (const Expression &expression : (*next.bindings)[i].expressions) {
			StateReads(expression, reads);
		}
		std::sort(reads.begin(), reads.end());
		reads.erase(std::unique(reads.begin(), reads.end()), reads.end());
		for (const std::string &name : reads) {
			(*dependentIndex)[name].push_back(i);
		}
	}
	next.dependents = std::move(dependentIndex);
	if (!next.presentationVariables->empty()) {
		next.presentation = InitialPresentation(*next.presentationVariables);
	}
	if (!next.declarations->empty()) {
		StateValues &initial = next.values.Write();
		for (const auto &[name, declaration] : *next.declarations) {
			initial[name] = declaration.initial;
		}
	}
	BoundProperties evaluated;
	EnabledFlags flags;
	StatePresentationSnapshot snapshot;
	ControlReadbacks readbackValues;
	if (!next.Evaluate(next.values.Read(), evaluated, flags, snapshot, readbackValues, error)) {
		return false;
	}
	next.properties = std::move(evaluated);
	next.enabled = std::move(flags);
	next.presentation = std::move(snapshot);
	next.readbacks = std::move(readbackValues);
	next.revision = 1;
	*this = std::move(next);
	return true;
}

bool State::Reset(const DocumentModel &documentModel, std::string &error) {
	return Reset(std::make_shared<const DocumentModel>(documentModel), error);
}

bool State::Restore(const StateValues &application, const StateValues &hosted, std::string &error,
                    const StatePresentationSnapshot *restored) {
	error.clear();
	// Every declaration from the map of its owner, of its kind and in range.
	StateValues restoredValues;
	for (const auto &[name, declaration] : *declarations) {
		const StateValues &from = FromSources(declaration) ? hosted : application;
		const auto found = from.find(name);
		if (found == from.end() || found->second.index() != declaration.initial.index() ||
		    !ValidStateValue(found->second)) {
			error = "Missing or invalid restored state '" + name + "'";
			return false;
		}
		restoredValues.emplace_hint(restoredValues.end(), name, found->second);
	}
	// Anything else is undeclared, in the other owner's map, or in both.
	if (restoredValues.size() != application.size() + hosted.size()) {
		error = "Unexpected or wrong-owner restored state";
		return false;
	}
	State next = *this;
	next.presentation = InitialPresentation(*presentationVariables);
	if (restored != nullptr) {
		if (restored->cells.size() != presentationVariables->size()) {
			error = "Incomplete restored presentation variables";
			return false;
		}
		for (const auto &[name, cell] : restored->cells) {
			const auto variable = presentationVariables->find(name);
			const bool valid = variable != presentationVariables->end() &&
			                   cell.value.type == variable->second.initial.type && ValidPresentationValue(cell.value) &&
			                   (!cell.transient || (!cell.overrideExpression && !variable->second.value.empty()));
			if (!valid) {
				error = "Invalid restored presentation variable '" + name + "'";
				return false;
			}
		}
		// Checked in key order in one pass. What the write stores is replaced below by the saved
		// snapshot and the evaluation, so only its verdict matters and one flag serves every entry.
		PropertyOverrides writes;
		for (const auto &[key, entry] : restored->overrides) {
			writes.emplace_hint(writes.end(), key, entry.value);
		}
		if (!next.OverrideProperties(writes, true, error)) {
			return false;
		}
		next.presentation = *restored;
	}
	BoundProperties evaluated;
	EnabledFlags flags;
	StatePresentationSnapshot snapshot;
	ControlReadbacks readbackValues;
	if (!next.Evaluate(restoredValues, evaluated, flags, snapshot, readbackValues, error)) {
		return false;
	}
	if (restored != nullptr) {
		// The saved writes come back over the evaluation, transient ones with their saved values.
		for (const auto &[key, entry] : restored->overrides) {
			evaluated.insert_or_assign(key, entry.value);
		}
		snapshot.overrides = restored->overrides;
		for (const auto &[name, cell] : restored->cells) {
			if (cell.transient) {
				snapshot.cells[name] = cell;
			}
		}
	}
	bool pending = false;
	for (const auto &[name, cell] : snapshot.cells) {
		pending = pending || cell.transient;
	}
	for (const auto &[key, entry] : snapshot.overrides) {
		pending = pending || !entry.overrideExpression;
	}
	next.values = std::move(restoredValues);
	next.properties = std::move(evaluated);
	next.enabled = std::move(flags);
	next.readbacks = std::move(readbackValues);
	next.presentation = std::move(snapshot);
	next.revision = revision + 1;
	next.changedProperties.clear();
	next.allPropertiesChanged = true;
	next.pendingFullEvaluation = pending;
	*this = std::move(next);
	return true;
}

} // namespace velmor::ui
