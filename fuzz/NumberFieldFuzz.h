#pragma once

// The pieces the number-field fuzz targets share: a field as the retained document reads one, and
// the edit state a refused operation must leave as it was.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/interaction/Interaction.h"

// A number control with two decimals and no exponent (a text field when text), bound to a number or,
// for a text field, a string value.
inline velmor::ui::Node NumberFieldNode(const std::string &id, double minimum, double maximum, bool text,
                                        uint32_t maxBytes) {
	using namespace velmor::ui;
	NumberSpec spec;
	spec.minimum = minimum;
	spec.maximum = maximum;
	spec.exponent = false;
	spec.decimals = 2;
	spec.textField = text;
	spec.maxBytes = maxBytes;
	Expression value;
	value.type = text ? 2 : 0;
	Node node;
	node.id = id;
	node.type = "group";
	Control control;
	control.role = ControlRole::Number;
	control.action = id;
	control.value = value;
	control.spec = spec;
	node.control = control;
	return node;
}

inline bool SameNumberEdit(const velmor::ui::NumberEditView &a, const velmor::ui::NumberEditView &b) {
	return a.text == b.text && a.anchor == b.anchor && a.caret == b.caret && a.composition == b.composition &&
	       a.identity == b.identity && a.conflict == b.conflict && a.active == b.active && a.native == b.native &&
	       a.nativeBusy == b.nativeBusy && a.notice == b.notice;
}

// The interaction on a document of two fields, the second 30 units below the first, with the
// readbacks given (kept in readbacks); the fuzz input cannot reach a failure here, so one stops the
// target.
inline void ResetOnTwoFields(velmor::ui::Interaction &interaction, velmor::ui::DocumentModel &model,
                             const velmor::ui::Node &first, const velmor::ui::Node &second,
                             const velmor::ui::StateValue &firstValue, const velmor::ui::StateValue &secondValue,
                             std::map<std::string, velmor::ui::ControlReadback> &readbacks) {
	using namespace velmor::ui;
	model.id = "doc";
	model.root.id = "root";
	model.root.type = "group";
	model.root.children = {first, second};
	interaction.Reset(model);
	interaction.SetBounds({{first.id, ControlBounds{0, 0, 100, 20, true}}, {second.id, ControlBounds{0, 30, 100, 20, true}}},
	                      true);
	std::string error;
	readbacks.clear();
	readbacks[first.id].value = firstValue;
	readbacks[second.id].value = secondValue;
	if (!interaction.SetReadbacks(readbacks, error)) {
		abort();
	}
}
