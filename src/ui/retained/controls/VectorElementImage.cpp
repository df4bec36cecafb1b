// The vector element's image: one quad over the content box textured with the engine material the
// image source names, sampled through the element's offset and scale coordinates.

#include <cmath>
#include <limits>

#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/document/MarkupCss.h"
#include "ui/retained/render/Renderer.h"

namespace velmor::ui {

namespace {

// The rectangle's edges u0, u1, v0, v1: scaled about the image centre, in double before the
// vertices store them.
std::array<double, 4> Edges(const std::array<double, 4> &c) {
	const double uMin = c[0] + 0.5 - 0.5 * c[2];
	const double vMin = c[1] + 0.5 - 0.5 * c[3];
	return {uMin, uMin + c[2], vMin, vMin + c[3]};
}

// Whether the vertices can hold the rectangle: a coordinate that is no number, or edges past what a
// float holds (a texture coordinate of infinity), cannot be drawn.
bool Drawable(const std::array<double, 4> &c) {
	constexpr double LIMIT = std::numeric_limits<float>::max();
	for (const double e : Edges(c)) {
		if (!(std::fabs(e) <= LIMIT)) {
			return false;
		}
	}
	return true;
}

} // namespace

void VectorElement::RenderImage() {
	Rml::RenderManager *manager = GetRenderManager();
	if (manager == nullptr || imageSource.empty()) {
		return;
	}
	if (!imageTexture) {
		// The source reaches the host as a material name: only a checked path goes there.
		if (!ValidImageSource(imageSource)) {
			return;
		}
		// The repeating material tiles the image when the rectangle leaves 0..1.
		imageTexture = manager->LoadTexture(std::string("material:") + (imageAdditive ? "tz-add/" : "") + "_repeat/" +
		                                    imageSource, "");
	}
	// The texture loads when first asked for its size; one that does not load draws nothing.
	if (!imageTexture || imageTexture.GetDimensions().x <= 0) {
		return;
	}
	const Rml::Vector2f size = GetBox().GetSize(Rml::BoxArea::Content);
	if (!(size.x > 0.0f) || !(size.y > 0.0f)) {
		return;
	}
	const Rml::Style::ComputedValues &computed = GetComputedValues();
	const Rml::Colourb colour = computed.image_color;
	const double opacity = computed.opacity;

	// Motion may animate a coordinate to no number at all, or past what a vertex holds: the quad keeps
	// the rectangle it was last built for (the whole image before any), and the cell handed on as it
	// is stops a replay.
	std::array<double, 4> c = *imageCoordinates;
	if (!Drawable(c)) {
		c = imageGeometry ? std::array<double, 4>{imageKey[2], imageKey[3], imageKey[4], imageKey[5]}
		                  : std::array<double, 4>{0.0, 0.0, 1.0, 1.0};
	}
	const std::array<double, 11> key{size.x,
	                                 size.y,
	                                 c[0],
	                                 c[1],
	                                 c[2],
	                                 c[3],
	                                 static_cast<double>(colour.red),
	                                 static_cast<double>(colour.green),
	                                 static_cast<double>(colour.blue),
	                                 static_cast<double>(colour.alpha),
	                                 opacity};
	if (!imageGeometry || key != imageKey) {
		imageKey = key;
		// Premultiplied and truncated, as the legacy GUI's image draws are.
		const double alpha = colour.alpha * opacity;
		const auto channel = [alpha](double value) { return static_cast<Rml::byte>(std::trunc(value * alpha / 255.0)); };
		const Rml::ColourbPremultiplied vertexColour(channel(colour.red), channel(colour.green), channel(colour.blue),
		                                             static_cast<Rml::byte>(std::trunc(alpha)));
		const std::array<double, 4> edges = Edges(c);
		const float u0 = static_cast<float>(edges[0]), u1 = static_cast<float>(edges[1]);
		const float v0 = static_cast<float>(edges[2]), v1 = static_cast<float>(edges[3]);
		Rml::Mesh mesh;
		mesh.vertices = {{{0.0f, 0.0f}, vertexColour, {u0, v0}},
		                 {{size.x, 0.0f}, vertexColour, {u1, v0}},
		                 {{size.x, size.y}, vertexColour, {u1, v1}},
		                 {{0.0f, size.y}, vertexColour, {u0, v1}}};
		mesh.indices = {0, 1, 2, 0, 2, 3};
		imageGeometry = manager->MakeGeometry(std::move(mesh));
	}
	if (imageSampling != nullptr) {
		imageSampling->SetImageSampling(imageCoordinates);
	}
	imageGeometry.Render(GetAbsoluteOffset(Rml::BoxArea::Content), imageTexture);
	if (imageSampling != nullptr) {
		imageSampling->SetImageSampling(nullptr);
	}
}

} // namespace velmor::ui
