#include "ui/retained/controls/VectorElement.h"

#include <cmath>

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/document/MarkupCss.h"
#include "ui/retained/document/Value.h"
#include "ui/retained/render/Renderer.h"
#include "ui/retained/rml/StringUtilities.h"
#include "ui/retained/rml/render/MeshUtilities.h"
#include "ui/retained/runtime/Host.h"
#include "ui/retained/runtime/Runtime.h"

namespace velmor::ui {

VectorElement::VectorElement(const Rml::String &tag) : Rml::Element(tag) {}

void VectorElement::Configure(const Node &configured, Host &owner, RuntimeStatistics &counters) {
	node = &configured;
	host = &owner;
	statistics = &counters;
	artwork.Configure(configured.paths, &owner, &counters);
	maskArtwork.Configure(configured.mask.value_or(std::vector<VectorPath>()), &owner, &counters);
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
	if (configured.type != "model" && configured.properties.count("image") != 0 && HasImageCoordinates(configured)) {
		imageSampling = std::make_shared<std::array<double, 4>>();
		for (const char *name : {"image-offset-x", "image-offset-y", "image-scale-x", "image-scale-y"}) {
			const auto found = configured.properties.find(name);
			if (found != configured.properties.end() && !found->second.components.empty()) {
				SetImageCoordinate(name, found->second.components[0]);
			}
		}
		const std::array<double, 4> &c = imageCoordinates;
		*imageSampling = {c[0], c[1], 1.0 / c[2], 1.0 / c[3]};
	}
}

// Plain text: a translation holding "<" or "&" is shown as it reads, never parsed as markup.
void VectorElement::SetCanonicalText(const std::string &text) {
	const bool key = host != nullptr && text.rfind("#str_", 0) == 0;
	shownText = key ? host->Translate(text) : text;
	SetInnerRML(Rml::StringUtilities::EncodeRml(shownText));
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
			if (imageSampling != nullptr) {
				// The scales enlarge the image, so the window shrinks by them.
				const std::array<double, 4> &c = imageCoordinates;
				*imageSampling = {c[0], c[1], 1.0 / c[2], 1.0 / c[3]};
			}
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
	if (!drawn || GetRenderManager() == nullptr) {
		return false;
	}
	const Rml::Matrix4f *now = GetTransformState()->GetTransform();
	const bool moved = (now != nullptr) != drawnTransformed || (now != nullptr && !(*now == drawnTransform));
	if (moved && (imageQuad || artwork.paths.empty())) {
		return false;
	}
	if (!artwork.UpdateReplayProjection(*this, now != nullptr ? *now : Rml::Matrix4f::Identity())) {
		return false;
	}
	// Bounded by the reader's nesting limit on node levels.
	for (int i = 0; i < GetNumChildren(); i++) {
		auto *child = dynamic_cast<VectorElement *>(GetChild(i));
		if (child == nullptr || !child->UpdateReplayProjection()) {
			return false;
		}
	}
	return true;
}

void VectorElement::RenderLegacyText() {
	if (statistics != nullptr && shownText.find('^') != std::string::npos) {
		statistics->caretLegacyTexts++;
	}
}

void VectorElement::RenderImage() {
	Rml::RenderManager *manager = GetRenderManager();
	if (imageSampling == nullptr || node == nullptr || manager == nullptr) {
		return;
	}
	if (!imageTexture) {
		const auto found = node->properties.find("image");
		if (found == node->properties.end() || !ValidImageSource(found->second.text)) {
			return;
		}
		const bool additive = node->properties.count("image-blend") != 0 &&
		                      node->properties.at("image-blend").text == "additive";
		imageTexture = manager->LoadTexture((additive ? "material:tz-add/" : "material:") + found->second.text);
	}
	const Rml::Vector2f size = GetBox().GetSize(Rml::BoxArea::Border);
	if (!(size.x > 0.0f) || !(size.y > 0.0f) || imageTexture.GetDimensions().x <= 0) {
		return;
	}
	// The quad samples the window as it is now; a replay moves it through the same rectangle. A
	// window with no texture coordinates keeps the last one drawn (the whole image before any):
	// handed on as it is, it stops the frame being replayed.
	std::array<double, 4> window = *imageSampling;
	const double a = window[0] + 0.5 - 0.5 * window[2];
	const double b = window[1] + 0.5 - 0.5 * window[3];
	Rml::Vector2f uv0(static_cast<float>(a), static_cast<float>(b));
	Rml::Vector2f uv1(static_cast<float>(a + window[2]), static_cast<float>(b + window[3]));
	if (!std::isfinite(uv0.x) || !std::isfinite(uv0.y) || !std::isfinite(uv1.x) || !std::isfinite(uv1.y)) {
		window = imageQuad ? imageQuadWindow : std::array<double, 4>{0.0, 0.0, 1.0, 1.0};
		uv0 = Rml::Vector2f(static_cast<float>(window[0] + 0.5 - 0.5 * window[2]),
		                    static_cast<float>(window[1] + 0.5 - 0.5 * window[3]));
		uv1 = uv0 + Rml::Vector2f(static_cast<float>(window[2]), static_cast<float>(window[3]));
	}
	if (!imageQuad || !(imageQuadSize == size) || imageQuadWindow != window) {
		Rml::Mesh mesh;
		Rml::MeshUtilities::GenerateQuad(mesh, Rml::Vector2f(0.0f, 0.0f), size, Rml::ColourbPremultiplied(255, 255, 255, 255),
		                                 uv0, uv1);
		imageQuad = manager->MakeGeometry(std::move(mesh));
		imageQuadSize = size;
		imageQuadWindow = window;
	}
	auto *sampling = dynamic_cast<ImageSamplingInterface *>(manager->GetRenderInterface());
	if (sampling != nullptr) {
		sampling->SetImageSampling(imageSampling);
	}
	imageQuad.Render(GetAbsoluteOffset(Rml::BoxArea::Border), imageTexture);
	if (sampling != nullptr) {
		sampling->SetImageSampling(nullptr);
	}
}

void VectorElement::OnRender() {
	RenderImage();
	if (node != nullptr && node->legacyText) {
		RenderLegacyText();
	}
	artwork.Render(*this, true);
	const Rml::Matrix4f *now = GetTransformState()->GetTransform();
	drawnTransformed = now != nullptr;
	drawnTransform = now != nullptr ? *now : Rml::Matrix4f::Identity();
	drawn = true;
}

} // namespace velmor::ui
