#pragma once

// A page's presentation as typed values: the number, flag, string and vector type with its text
// form, and the aliases through which events, the runtime and the hosts read and write a view's
// presentation without knowing how it is drawn.

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "ui/retained/document/Expression.h"

namespace velmor::ui {

struct DocumentModel;
class Motion;
class State;

enum class PresentationType : uint32_t {
	Number = 0,
	Boolean = 1,
	String = 2,
	Vector2 = 3,
	Vector3 = 4,
	Vector4 = 5,
};

struct PresentationValue {
	PresentationType type = PresentationType::Number;
	double components[4] = {0.0, 0.0, 0.0, 0.0};
	std::string text; // the string type's only
};

// The number of components of a type: 1, 1, 0, 2, 3 and 4; 0 outside the enumeration.
uint32_t PresentationComponents(PresentationType type);

// A known type, finite components of magnitude at most 1e12 and zero past the type's count (a
// boolean's 0 or 1), text only for a string and then a valid state string.
bool ValidPresentationValue(const PresentationValue &value);

// The text as a value of type: numbers separated by whitespace or, when any comma appears, by
// commas; "true"/"false" for a boolean; a string exactly as given. On failure out is untouched
// and error holds the reason.
bool ParsePresentationValue(PresentationType type, const std::string &text, PresentationValue &out,
                            std::string &error);
// The text that parses back to the same value: 17 significant digits per component, "1"/"0" for
// a boolean, a string as is; empty for an invalid value.
std::string FormatPresentationValue(const PresentationValue &value);

// The alias's current value; false when the alias is unknown or its target unavailable.
bool ReadPresentationAlias(const DocumentModel &model, const State &state, const Motion &motion,
                           const std::string &name, PresentationValue &out);
// Writes through an alias: a variable into the state, a node property into the state when a
// binding owns it and into the motion otherwise. All or nothing: on failure error holds the
// reason and neither state nor motion has changed.
bool WritePresentationAlias(const DocumentModel &model, State &state, Motion &motion, const std::string &name,
                            const PresentationValue &value, bool overrideExpression, std::string &error);
// The alias reader expressions use; it refers to the three arguments and must not outlive them.
PresentationLookup MakePresentationLookup(const DocumentModel &model, const State &state, const Motion &motion);

// The node properties an alias write may override: the only overrides a state can hold.
std::set<std::pair<std::string, std::string>> PresentationOverrideKeys(const DocumentModel &model);

} // namespace velmor::ui
