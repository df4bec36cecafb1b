#pragma once

// The element of "tz-node" and "tz-vector": every node of a retained document becomes one. It
// carries the node's artwork and mask artwork, an image placed by coordinates, and the presentation
// state motion animates. Several values live in shared cells that the render back end reads when
// it draws, so a replayed frame picks up an animated value without rebuilding geometry.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ui/hud/HudPrimitive.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/render/RenderManager.h"
#include "ui/retained/vector/VectorGeometry.h"

namespace velmor::ui {

class Host;
class ImageSamplingInterface;
struct Node;
struct RuntimeStatistics;
struct Value;

class VectorElement : public Rml::Element {
public:
	explicit VectorElement(const Rml::String &tag);
	~VectorElement() override;

	// Called when the document is built and when the node changes; the runtime then points
	// imageSampling and the mask artwork's linear mask target at its render back end.
	void Configure(const Node &node, Host &host, RuntimeStatistics &statistics);
	// Legacy text keeps the text for the host to lay out; otherwise it becomes the element's content,
	// escaped so that "<" or "&" is shown as it reads. A "#str_" key is shown translated.
	void SetCanonicalText(const std::string &text);
	// False when the element draws no image. A new source drops the loaded texture.
	bool SetImageSource(const std::string &source);
	// Translate, scale, rotate in that order; false for a translation in other units than "dp" and
	// "px", or one the core refuses.
	bool SetPresentationTransform(const Value &value, float dpRatio, const Rml::Vector2f &viewport);
	// The opacity filter text; false when the core refuses it.
	bool SetPresentationOpacity(const std::string &filter, float dpRatio, const Rml::Vector2f &viewport);
	// "image-offset-x", "image-offset-y", "image-scale-x"; any other name writes the vertical scale.
	void SetImageCoordinate(const std::string &name, double value);
	// Stores the opacity in the replay cell; true when it has one and both the old and the new value
	// lie strictly between 0 and 1, so that only the composite's opacity changes.
	bool UpdateReplayOpacity(float opacity);
	// True only when the recorded draw of this element and every descendant, all of them elements
	// of this class, stays valid under the element's transform now.
	bool UpdateReplayProjection();
	// Makes this element draw other's artwork with cells of its own holding other's values.
	void CopyArtworkFrom(const VectorElement &other);
	// The host's bitmap-font layout mapped onto the border box as it is transformed, one geometry
	// per run of glyphs sharing a material. A text holding a colour escape (^) is laid out every
	// frame and counted, as its colours are not replayed.
	void RenderLegacyText();
	// The image placed by coordinates: one quad over the content box, its coordinates handed to the
	// back end for exactly that draw so that a replay samples where the image now stands.
	void RenderImage();
	void OnRender() override;
	// Textual: "opacity(0)" and "tz-opacity(0)" skip the element and its subtree; "opacity(0.0)"
	// draws with an empty layer.
	bool IsRenderSuppressed() const override;

	RuntimeStatistics *statistics = nullptr;
	VectorGeometry artwork;
	// Drawn by the "tz-mask" decorator; the pointer hits only where it is painted.
	VectorGeometry maskArtwork;
	bool legacyText = false;
	bool legacyWindow = false;
	Host *host = nullptr;
	std::string textContent;
	// Legacy text layout's caches, emptied whenever the node changes.
	std::vector<HudPrimitive> laidPrimitives;
	std::vector<Rml::Geometry> textGeometries;
	std::vector<Rml::Texture> textTextures;
	// Border-box corners 0, 1 and 3, the box in layout units and the text colour the geometries
	// were built for.
	std::array<float, 12> textKey{};
	std::string laidText;
	std::string laidFont;
	// Text scale, box width and height, alignment, window flag.
	std::array<float, 5> layoutParameters{};
	bool layoutValid = false;
	bool hasImage = false;
	bool imageAdditive = false;
	std::string imageSource;
	// Offset x, y and scale x, y of the image: the texture rectangle spans scale times the image,
	// centred on the image centre moved by the offset. The back end reads the cell when it replays.
	std::shared_ptr<std::array<double, 4>> imageCoordinates = std::make_shared<std::array<double, 4>>(
	    std::array<double, 4>{0.0, 0.0, 1.0, 1.0});
	ImageSamplingInterface *imageSampling = nullptr;
	// Read by the back end's "tz-opacity" filter; null when the element's fade is not replayed.
	std::shared_ptr<float> replayOpacity;
	// Dither, strength, phase of the backdrop effects; null when the node authors none.
	std::shared_ptr<std::array<float, 3>> backdropFaults;
	bool textImageFilter = false;
	// Content width and height, the four coordinates, the image colour's bytes and the opacity the
	// quad was built for.
	std::array<double, 11> imageKey{};
	Rml::Texture imageTexture;
	Rml::Geometry imageGeometry;
	bool hasMask = false;
	bool replayEligible = false;

	// The node the element was configured from, for the runtime's lookups.
	const Node *node = nullptr;
private:
	void ForgetImage();
	void ClearLegacyText();
};

} // namespace velmor::ui
