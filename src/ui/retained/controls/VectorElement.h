#pragma once

// Stand-in for the element of "tz-node" and "tz-vector" until the retained controls are built: it
// keeps what Configure hands it and its text as inner markup, and draws no vector geometry; an
// image placed by coordinates is drawn as one quad sampling its window. A "tz-vector" keeps a live
// opacity, and every element with authored backdrop faults live glitch numbers, which the
// renderer's "tz-opacity" and "glitch" filters link to.

#include <array>
#include <memory>
#include <string>

#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/render/RenderManager.h"

namespace velmor::ui {

class Host;
struct Node;
struct RuntimeStatistics;
struct Value;

// A vector node's compiled geometry, as input asks of it.
class VectorGeometry {
public:
	virtual ~VectorGeometry() = default;
	// Whether any of the geometry can be hit by the pointer.
	virtual bool HasHitArea() const = 0;
	// Whether the document point lies on the geometry drawn for the element.
	virtual bool HitTest(const Rml::Element &element, const float point[2]) const = 0;
};

class VectorElement : public Rml::Element {
public:
	explicit VectorElement(const Rml::String &tag);

	void Configure(const Node &node, Host &host, RuntimeStatistics &statistics);
	// A "#str_" key is shown translated through the host.
	void SetCanonicalText(const std::string &text);
	// False: no image can be shown yet.
	bool SetImageSource(const std::string &source);
	// The element's transform through the core; false for a translation in other units than "dp"
	// and "px", or one the core refuses.
	bool SetPresentationTransform(const Value &value, float dpRatio, const Rml::Vector2f &viewport);
	// The opacity filter text through the core; false when the core refuses it.
	bool SetPresentationOpacity(const std::string &css, float dpRatio, const Rml::Vector2f &viewport);
	// Kept for the image the element draws by coordinates; false for another name.
	bool SetImageCoordinate(const std::string &property, double value);
	// Stores the opacity in the live one; true when it has one and both the old and the new value
	// lie strictly between 0 and 1, so that only the composite's opacity changes.
	bool UpdateReplayOpacity(float opacity);
	// True only when neither the element nor any descendant moved since it was last drawn, all of
	// them elements of this class: this element re-projects no geometry, so any move forces a render.
	bool UpdateReplayProjection();
	// The legacy text is drawn by the core as inner markup; one holding a colour escape (^) is
	// counted, as its colours are not replayed.
	void RenderLegacyText();
	// The image placed by coordinates: one quad over the border box, its sampling window handed to
	// the renderer for exactly that draw.
	void RenderImage();
	void OnRender() override;

	// Read by the renderer's filters through the element.
	std::shared_ptr<float> liveOpacity;
	// Dither, strength, phase: motion writes them in place, so that the compiled glitch filters
	// sharing them see each change.
	std::shared_ptr<std::array<float, 3>> liveGlitch;
	bool imageless = true;
	// Offset x, y and scale x, y of an image drawn by coordinates.
	std::array<double, 4> imageCoordinates{0.0, 0.0, 1.0, 1.0};
	// The window the image samples (centre x, y less one half, width, height in texture space),
	// shared with recorded frames so that a replay samples where the image now stands.
	std::shared_ptr<std::array<double, 4>> imageSampling;

	// None until the element compiles its paths.
	std::shared_ptr<const VectorGeometry> geometry;
	const Node *node = nullptr;
	Host *host = nullptr;
	RuntimeStatistics *statistics = nullptr;

private:
	// The accumulated transform the element was last drawn with.
	bool drawnTransformed = false;
	Rml::Matrix4f drawnTransform = Rml::Matrix4f::Identity();
	bool drawn = false;
	std::string shownText;
	Rml::Texture imageTexture;
	Rml::Geometry imageQuad;
	Rml::Vector2f imageQuadSize;
	std::array<double, 4> imageQuadWindow{};
};

} // namespace velmor::ui
