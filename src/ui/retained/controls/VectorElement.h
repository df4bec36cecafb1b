#pragma once

// Stand-in for the element of "tz-node" and "tz-vector" until the retained controls are built: it
// keeps what Configure hands it and its text as inner markup, and draws its paths through its
// artwork geometry; an image placed by coordinates is drawn as one quad sampling its window. A "tz-vector" keeps a live
// opacity, and every element with authored backdrop faults live glitch numbers, which the
// renderer's "tz-opacity" and "glitch" filters link to.

#include <array>
#include <memory>
#include <string>

#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/render/RenderManager.h"
#include "ui/retained/vector/VectorGeometry.h"

namespace velmor::ui {

class Host;
struct Node;
struct RuntimeStatistics;
struct Value;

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
	// True only when the artwork's recorded draw stays valid under the element's transform now, and
	// the same holds for every descendant, all of them elements of this class. An image quad does
	// not re-project, so an element drawing one, or drawing no paths, must not have moved.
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

	// The node's paths, drawn with the element's opacity; the mask artwork is not drawn yet.
	VectorGeometry artwork;
	VectorGeometry maskArtwork;
	// What input hit-tests; none until the element compiles hit areas.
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
