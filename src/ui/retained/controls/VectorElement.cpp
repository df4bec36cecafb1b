#include "ui/retained/controls/VectorElement.h"

namespace velmor::ui {

VectorElement::VectorElement(const Rml::String &tag) : Rml::Element(tag) {}

void VectorElement::Configure(const Node &configured, Host &owner, RuntimeStatistics &counters) {
	node = &configured;
	host = &owner;
	statistics = &counters;
}

void VectorElement::SetCanonicalText(const std::string &text) {
	SetInnerRML(text);
}

bool VectorElement::SetImageSource(const std::string &) {
	return false;
}

bool VectorElement::SetPresentationTransform(const Value &, float, const Rml::Vector2f &) {
	return false;
}

bool VectorElement::UpdateReplayOpacity(float) {
	return false;
}

bool VectorElement::UpdateReplayProjection() {
	return false;
}

} // namespace velmor::ui
