#pragma once

// Reading and writing a page's presentation aliases as text, for the engine and its console: the
// node aliases resolve against the model, and writes land as the state's property overrides.
// Variable aliases wait for the document's presentation variables.

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "ui/retained/document/Value.h"
#include "ui/retained/state/State.h"

namespace velmor::ui {

// The value a node property presents now (an override, a timeline's, or none).
using PresentedLookup = std::function<std::optional<Value>(const PropertyKey &)>;

// The alias's value as text: "true" or "false" for booleans, a number, a text, or numbers
// separated by single spaces (a colour's red, green, blue and alpha; a rectangle's left, top, width
// and height in dp). False with the reason in error when the alias cannot be read.
bool ReadPresentationAlias(const State &state, const PresentedLookup &presented, const std::string &name,
                           std::string &text, std::string &error);

// Writes text, in the form ReadPresentationAlias gives, as overrides of the alias's node
// properties; all or nothing. A bound property's write holds against its binding when
// overrideExpression is set, else until the next full evaluation.
bool WritePresentationAlias(State &state, const std::string &name, const std::string &text, std::string &error,
                            bool overrideExpression);
// The node properties an alias write may override: the only overrides a state can hold.
std::set<PropertyKey> PresentationOverrideKeys(const DocumentModel &model);

} // namespace velmor::ui
