#include "ui/retained/state/State.h"

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/document/PropertyTable.h"
#include "ui/retained/state/PresentationAlias.h"

namespace velmor::ui {

namespace {

// The reason a value cannot be set, or empty.
std::string Refusal(const DocumentModel *model, const std::string &name, const StateValue &value, bool fromSources) {
	const StateDeclaration *declaration = nullptr;
	if (model != nullptr) {
		const auto found = model->state.find(name);
		if (found != model->state.end()) {
			declaration = &found->second;
		}
	}
	if (declaration == nullptr) {
		return "Unknown state value '" + name + "'";
	}
	const bool sourced = !declaration->cvar.empty() || !declaration->view.empty();
	if (sourced != fromSources) {
		return "State value '" + name + "' is owned by " + (sourced ? "its source" : "the application");
	}
	if (value.index() != declaration->initial.index() || !ValidStateValue(value)) {
		return "Invalid state value '" + name + "'";
	}
	return {};
}

} // namespace

bool SameStateValue(const StateValue &a, const StateValue &b) {
	if (a.index() != b.index()) {
		return false;
	}
	if (const double *x = std::get_if<double>(&a)) {
		return *x == std::get<double>(b);
	}
	return a == b;
}

State::State()
    : declarations(std::make_shared<const std::map<std::string, StateDeclaration>>()),
      bindings(std::make_shared<const std::vector<Binding>>()),
      dependents(std::make_shared<const std::map<std::string, std::vector<size_t>>>()),
      presentationVariables(std::make_shared<const std::map<std::string, PresentationVariable>>()),
      controls(std::make_shared<const std::map<std::string, const Control *>>()),
      modelScenes(std::make_shared<const std::vector<const ModelSceneSpec *>>()) {}

State::State(const State &) = default;
State::State(State &&) noexcept = default;
State &State::operator=(const State &) = default;
State &State::operator=(State &&) noexcept = default;
// Members go last first, so the change list goes before the holders and tables it names.
State::~State() = default;

void State::NoteChanged(const PropertyKey &key) {
	if (allPropertiesChanged) {
		return;
	}
	if (changedProperties.size() >= MAX_CHANGES) {
		allPropertiesChanged = true;
		changedProperties.clear();
		return;
	}
	changedProperties.push_back(key);
}

bool State::Set(const StateValues &given, std::string &error, bool fromSources) {
	return fromSources ? SetCombined({}, given, error) : SetCombined(given, {}, error);
}

bool State::SetCombined(const StateValues &application, const StateValues &sources, std::string &error) {
	error.clear();
	for (const auto *map : {&application, &sources}) {
		for (const auto &[name, value] : *map) {
			error = Refusal(model.get(), name, value, map == &sources);
			if (!error.empty()) {
				return false;
			}
		}
	}
	if (!WouldChange(application, false) && !WouldChange(sources, true)) {
		return true;
	}
	StateValues &current = values.Write();
	for (const auto *map : {&application, &sources}) {
		for (const auto &[name, value] : *map) {
			current[name] = value;
		}
	}
	revision++;
	return true;
}

bool State::WouldChange(const StateValues &given, bool fromSources) const {
	const StateValues &current = values.Read();
	for (const auto &[name, value] : given) {
		if (!Refusal(model.get(), name, value, fromSources).empty()) {
			return true;
		}
		const auto found = current.find(name);
		if (found == current.end() || !SameStateValue(found->second, value)) {
			return true;
		}
	}
	return false;
}

bool State::TakeChangedProperties(std::vector<PropertyKey> &out) {
	const bool all = allPropertiesChanged;
	if (!all) {
		out.insert(out.end(), changedProperties.begin(), changedProperties.end());
	}
	changedProperties.clear();
	allPropertiesChanged = false;
	return !all;
}

bool State::Reset(const std::shared_ptr<const DocumentModel> &documentModel) {
	*this = State();
	model = documentModel;
	// The declared initial values; nothing is derived from them yet.
	if (model != nullptr && !model->state.empty()) {
		StateValues &initial = values.Write();
		for (const auto &[name, declaration] : model->state) {
			initial[name] = declaration.initial;
		}
	}
	return true;
}

bool State::Restore(const StateValues &application, const StateValues &hosted, std::string &error,
                    const StatePresentationSnapshot *restored) {
	error.clear();
	const std::map<std::string, StateDeclaration> none;
	const std::map<std::string, StateDeclaration> &declared = model != nullptr ? model->state : none;
	// Every declaration from the map of its owner, of its kind and in range; nothing else.
	for (const auto &[name, declaration] : declared) {
		const bool sourced = !declaration.cvar.empty() || !declaration.view.empty();
		const StateValues &from = sourced ? hosted : application;
		const auto found = from.find(name);
		if (found == from.end() || found->second.index() != declaration.initial.index() ||
		    !ValidStateValue(found->second)) {
			error = "Missing or invalid restored state '" + name + "'";
			return false;
		}
	}
	if (application.size() + hosted.size() != declared.size()) {
		error = "Unexpected or wrong-owner restored state";
		return false;
	}
	if (restored != nullptr) {
		// No document can declare a presentation variable yet, so only an empty table is complete.
		const size_t variables = model != nullptr ? model->presentationVariables.size() : 0;
		if (variables != 0 || restored->cells.size() != variables) {
			error = "Incomplete restored presentation variables";
			return false;
		}
		const std::set<PropertyKey> writable =
		    model != nullptr ? PresentationOverrideKeys(*model) : std::set<PropertyKey>();
		for (const auto &[key, entry] : restored->overrides) {
			if (writable.count(key) == 0 || !ValidProperty(key.second, entry.value)) {
				error = "Invalid restored presentation override";
				return false;
			}
		}
	}
	StateValues &current = values.Write();
	current = application;
	for (const auto &[name, value] : hosted) {
		current[name] = value;
	}
	if (restored != nullptr) {
		StatePresentationSnapshot &presentationState = presentation.Write();
		presentationState.cells = restored->cells;
		presentationState.overrides = restored->overrides;
	}
	pendingFullEvaluation = false;
	changedProperties.clear();
	allPropertiesChanged = true;
	revision++;
	return true;
}

} // namespace velmor::ui
