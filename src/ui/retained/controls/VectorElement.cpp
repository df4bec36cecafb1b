#include "ui/retained/controls/VectorElement.h"

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/document/MarkupCss.h"
#include "ui/retained/document/Value.h"
#include "ui/retained/rml/StringUtilities.h"
#include "ui/retained/runtime/Host.h"

namespace velmor::ui {

VectorElement::VectorElement(const Rml::String &tag) : Rml::Element(tag) {}

void VectorElement::Configure(const Node &configured, Host &owner, RuntimeStatistics &counters) {
	node = &configured;
	host = &owner;
	statistics = &counters;
	imageless = configured.properties.count("image") == 0;
	// A drawn vector fades through its own live number; it starts opaque, as the authored fade is
	// the element's static filter until motion changes it.
	if (GetTagName() == "tz-vector") {
		liveOpacity = std::make_shared<float>(1.0f);
	}
	// The authored backdrop faults, which motion then changes in place of the style.
	std::array<float, 3> faults{};
	bool faulted = false;
	for (const auto &[name, value] : configured.properties) {
		if (const int slot = BackdropFaultIndex(name); slot >= 0) {
			faults[static_cast<size_t>(slot)] = static_cast<float>(value.components[0]);
			faulted = true;
		}
	}
	if (faulted) {
		liveGlitch = std::make_shared<std::array<float, 3>>(faults);
	}
}

// Plain text: a translation holding "<" or "&" is shown as it reads, never parsed as markup.
void VectorElement::SetCanonicalText(const std::string &text) {
	const bool key = host != nullptr && text.rfind("#str_", 0) == 0;
	SetInnerRML(Rml::StringUtilities::EncodeRml(key ? host->Translate(text) : text));
}

bool VectorElement::SetImageSource(const std::string &) {
	return false;
}

bool VectorElement::SetPresentationTransform(const Value &value, float, const Rml::Vector2f &) {
	if (value.kind != ValueType::Transform || (value.unit != "dp" && value.unit != "px")) {
		return false;
	}
	return SetProperty("transform", value.Css());
}

bool VectorElement::SetPresentationOpacity(const std::string &css, float, const Rml::Vector2f &) {
	return SetProperty("filter", css);
}

bool VectorElement::SetImageCoordinate(const std::string &property, double value) {
	static const char *const names[] = {"image-offset-x", "image-offset-y", "image-scale-x", "image-scale-y"};
	for (size_t i = 0; i < imageCoordinates.size(); i++) {
		if (property == names[i]) {
			imageCoordinates[i] = value;
			return true;
		}
	}
	return false;
}

bool VectorElement::UpdateReplayOpacity(float opacity) {
	if (liveOpacity == nullptr) {
		return false;
	}
	const float previous = *liveOpacity;
	*liveOpacity = opacity;
	return previous > 0.0f && previous < 1.0f && opacity > 0.0f && opacity < 1.0f;
}

bool VectorElement::UpdateReplayProjection() {
	return false;
}

} // namespace velmor::ui
