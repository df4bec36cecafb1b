#include "ui/retained/controls/VectorElement.h"

#include "ui/retained/rml/StringUtilities.h"

namespace velmor::ui {

VectorElement::VectorElement(const Rml::String &tag) : Rml::Element(tag) {}

void VectorElement::Configure(const Node &configured, Host &owner, RuntimeStatistics &counters) {
	node = &configured;
	host = &owner;
	statistics = &counters;
}

// Plain text: a translation holding "<" or "&" is shown as it reads, never parsed as markup.
void VectorElement::SetCanonicalText(const std::string &text) {
	SetInnerRML(Rml::StringUtilities::EncodeRml(text));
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
