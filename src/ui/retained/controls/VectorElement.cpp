/*
 * Builds the drawing state of a document node and keeps it fit for replay. Configure derives
 * everything from the node: artwork, mask, image, and the shared cells for opacity, image
 * coordinates and backdrop effects. Later setters change single values, some by writing into a
 * cell that the holder of the same cell then sees. The replay methods answer whether a recorded
 * draw can still be used, and a false means it has to be recorded again. Texture, geometry and
 * text caches are dropped whenever their source changes, and OnRender draws artwork, image and
 * legacy text in that order.
 */
#include "ui/retained/controls/VectorElement.h"

#include <cmath>
#include <limits>

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/document/MarkupCss.h"
#include "ui/retained/document/Value.h"
#include "ui/retained/render/Renderer.h"
#include "ui/retained/rml/StringUtilities.h"
#include "ui/retained/rml/render/MeshUtilities.h"
#include "ui/retained/rml/style/PropertyDictionary.h"
#include "ui/retained/runtime/Host.h"
#include "ui/retained/runtime/Runtime.h"

namespace velmor::ui {

namespace {

// What a replayed element may carry: anything else can change what the recorded draw shows.
bool ReplayProperty(const std::string &name) {
	// Names are compared whole, so "width" passes but "max-width" does not.
	static const char *const names[] = {"bottom", "display", "height", "left",      "opacity",
	                                    "position", "right", "top",   "transform", "width"};
	for (const char *allowed : names) {
		if (name == allowed) {
			return true;
		}
	}
	return false;
}

const Value *Find(const Node &node, const char *name) {
	// The pointer leads into the node's own map and holds only as long as that entry does.
	const auto found = node.properties.find(name);
	return found != node.properties.end() ? &found->second : nullptr;
}

double FirstComponent(const Value &value) {
	return value.components[0];
}

} // namespace

VectorElement::VectorElement(const Rml::String &tag) : Rml::Element(tag) {}

// Members go in reverse order of declaration: the image geometry and the shared cells first, the
// artwork last, all before the element base.
VectorElement::~VectorElement() = default;

void VectorElement::ForgetImage() {
	imageTexture = Rml::Texture();
	imageGeometry = Rml::Geometry();
	imageKey = {};
}

void VectorElement::ClearLegacyText() {
	laidPrimitives.clear();
	textGeometries.clear();
	textTextures.clear();
	// A key that equals nothing, so the next frame builds afresh.
	textKey.fill(std::numeric_limits<float>::quiet_NaN());
	layoutValid = false;
}

void VectorElement::Configure(const Node &configured, Host &owner, RuntimeStatistics &counters) {
	// Node, host and counters are kept as plain pointers, so they have to outlive the element or
	// be replaced by another call.
	node = &configured;
	statistics = &counters;
	hasMask = configured.mask.has_value() && !configured.mask->empty();

	replayEligible = (configured.type == "group" || configured.type == "vector") && !configured.control.has_value() &&
	                 !configured.modal.has_value() && !configured.legacyText;
	// One property outside the list is enough to rule the node out; an "image" property does so
	// too.
	for (const auto &[name, value] : configured.properties) {
		replayEligible = replayEligible && ReplayProperty(name);
	}

	legacyText = configured.legacyText;
	legacyWindow = configured.legacyWindow;
	host = &owner;
	ClearLegacyText();

	artwork.Configure(configured.paths, &owner, &counters);
	// Without a mask an empty list is passed, so a mask from an earlier configuration does not
	// stay behind.
	maskArtwork.Configure(hasMask ? *configured.mask : std::vector<VectorPath>(), &owner, &counters);

	hasImage = HasImageCoordinates(configured);

	const bool imageProperty = configured.properties.count("image") != 0;
	const bool leaf = configured.children.empty() && !hasMask && !configured.control.has_value();
	// Without paths, a text, an image or a node with image coordinates counts as a drawn leaf.
	// With paths, only a plain vector does, with no image or legacy text beside them.
	const bool drawnLeaf = configured.paths.empty() ? configured.type == "text" || configured.type == "image" || hasImage
	                                                : configured.type == "vector" && !hasImage &&
	                                                      !configured.legacyText && !imageProperty;
	// A vector node with children fades its subtree as one composited layer, which a replay redraws
	// at the cell's opacity as well.
	if ((leaf && drawnLeaf) || configured.type == "vector") {
		// The cell is new on each call and starts opaque. Nodes that take the other branch have
		// none, and UpdateReplayOpacity then answers false.
		replayOpacity = std::make_shared<float>(1.0f);
		textImageFilter = configured.type == "text" && !imageProperty;
	} else {
		replayOpacity.reset();
		textImageFilter = false;
	}

	const Value *blend = Find(configured, "image-blend");
	imageAdditive = blend != nullptr && blend->text == "additive";
	const Value *image = Find(configured, "image");
	imageSource = image != nullptr ? image->text : std::string();

	// A cell the back end already holds is never changed by a later configuration.
	imageCoordinates = std::make_shared<std::array<double, 4>>(std::array<double, 4>{0.0, 0.0, 1.0, 1.0});
	ForgetImage();
	if (configured.scene != nullptr) {
		// The scene's rendered image comes out upside down.
		(*imageCoordinates)[3] = -1.0;
	}
	// Authored coordinates are written after the defaults and win over them; those left out keep
	// the values set above.
	for (const char *name : {"image-offset-x", "image-offset-y", "image-scale-x", "image-scale-y"}) {
		if (const Value *value = Find(configured, name)) {
			SetImageCoordinate(name, FirstComponent(*value));
		}
	}

	backdropFaults.reset();
	for (const char *name : {"backdrop-dither", "backdrop-glitch", "backdrop-glitch-phase"}) {
		const Value *value = Find(configured, name);
		if (value == nullptr) {
			continue;
		}
		// The cell is created at the first authored effect, so a node with only one of them has 0
		// for the other two.
		if (backdropFaults == nullptr) {
			backdropFaults = std::make_shared<std::array<float, 3>>(std::array<float, 3>{});
		}
		// The index is checked before use because it goes into an array of three.
		const int index = BackdropFaultIndex(name);
		if (index >= 0 && index <= 2) {
			(*backdropFaults)[static_cast<size_t>(index)] = static_cast<float>(FirstComponent(*value));
		}
	}
}

void VectorElement::SetCanonicalText(const std::string &text) {
	// The prefix counts only at the very start of the text. Without a host a key is shown as it
	// stands.
	const bool key = host != nullptr && text.rfind("#str_", 0) == 0;
	const std::string shown = key ? host->Translate(text) : text;
	if (legacyText) {
		textContent = shown;
		return;
	}
	SetInnerRML(Rml::StringUtilities::EncodeRml(shown));
}

bool VectorElement::SetImageSource(const std::string &source) {
	if (!hasImage) {
		return false;
	}
	// Setting the same source again keeps the loaded texture, so repeated calls cost nothing.
	if (source != imageSource) {
		imageSource = source;
		ForgetImage();
	}
	return true;
}

bool VectorElement::SetPresentationTransform(const Value &value, float dpRatio, const Rml::Vector2f &viewport) {
	if (value.kind != ValueType::Transform || (value.unit != "dp" && value.unit != "px")) {
		return false;
	}
	// Value::Css writes translate, scale and rotate in that order.
	if (!SetProperty("transform", value.Css())) {
		return false;
	}
	// Reached only once the core has taken the property; a refused transform returns above without
	// an update.
	Update(dpRatio, viewport);
	return true;
}

bool VectorElement::SetPresentationOpacity(const std::string &filter, float dpRatio, const Rml::Vector2f &viewport) {
	if (!SetProperty("filter", filter)) {
		return false;
	}
	Update(dpRatio, viewport);
	return true;
}

void VectorElement::SetImageCoordinate(const std::string &name, double value) {
	// The value goes into the existing cell instead of a new one, so whoever shares the cell sees
	// it. The loaded texture is kept.
	const size_t index = name == "image-offset-x" ? 0 : name == "image-offset-y" ? 1 : name == "image-scale-x" ? 2 : 3;
	(*imageCoordinates)[index] = value;
}

bool VectorElement::UpdateReplayOpacity(float opacity) {
	if (replayOpacity == nullptr) {
		return false;
	}
	// The old value is read before the cell is overwritten, and the cell is written whatever the
	// answer. Going from 0.5 to 0.3 gives true; from 0.5 to 0 or from 1 to 0.5 gives false,
	// because an end of the range is involved.
	const float previous = *replayOpacity;
	*replayOpacity = opacity;
	return previous > 0.0f && previous < 1.0f && opacity > 0.0f && opacity < 1.0f;
}

bool VectorElement::UpdateReplayProjection() {
	Rml::RenderManager *manager = GetRenderManager();
	if (!replayEligible || manager == nullptr) {
		return false;
	}
	// What the core draws for the box itself is not re-projected.
	const Rml::Style::ComputedValues &c = GetComputedValues();
	if (c.background_color.alpha != 0 || c.border_top_width != 0.0f || c.border_right_width != 0.0f ||
	    c.border_bottom_width != 0.0f || c.border_left_width != 0.0f || (c.decorator && !c.decorator->list.empty()) ||
	    (c.backdrop_filter && !c.backdrop_filter->list.empty()) || c.overflow_x != Rml::Style::Overflow::Visible ||
	    c.overflow_y != Rml::Style::Overflow::Visible) {
		return false;
	}
	// ApplyTransform works on the render manager's state, so that state is put back at once, also
	// when the call fails. Only the matrix is kept.
	const Rml::RenderState saved = manager->GetState();
	Rml::Matrix4f matrix = Rml::Matrix4f::Identity();
	const bool applied = ApplyTransform(*manager, matrix);
	manager->SetState(saved);
	if (!applied) {
		return false;
	}
	// A false from here or from a child can come after other artwork has already been through its
	// update. The answer therefore covers the subtree as a whole, not each part.
	if (!artwork.UpdateReplayProjection(*this, matrix) ||
	    (hasMask && !maskArtwork.UpdateReplayProjection(*this, matrix))) {
		return false;
	}
	// Bounded by the reader's nesting limit on node levels.
	for (int i = 0; i < GetNumChildren(); i++) {
		Rml::Element *child = GetChild(i);
		const Rml::String &tag = child->GetTagName();
		auto *vector = dynamic_cast<VectorElement *>(child);
		// Both the tag and the class must fit; one child of another kind ends the replay for the
		// whole subtree.
		if ((tag != "tz-node" && tag != "tz-vector") || vector == nullptr || !vector->UpdateReplayProjection()) {
			return false;
		}
	}
	return true;
}

void VectorElement::CopyArtworkFrom(const VectorElement &other) {
	// Copying from itself would only throw away the caches.
	if (&other == this) {
		return;
	}
	statistics = other.statistics;
	artwork.CopyArtworkFrom(other.artwork);
	maskArtwork.CopyArtworkFrom(other.maskArtwork);
	hasMask = other.hasMask;
	replayEligible = other.replayEligible;
	legacyText = other.legacyText;
	legacyWindow = other.legacyWindow;
	host = other.host;
	textContent = other.textContent;
	ClearLegacyText();
	node = other.node;

	hasImage = other.hasImage;
	imageAdditive = other.imageAdditive;
	imageSource = other.imageSource;
	// The cells are copied by value into new ones, so animating one element does not move the
	// other. The sampling pointer, by contrast, is shared.
	imageCoordinates = std::make_shared<std::array<double, 4>>(*other.imageCoordinates);
	imageSampling = other.imageSampling;
	replayOpacity = other.replayOpacity != nullptr ? std::make_shared<float>(*other.replayOpacity) : nullptr;
	backdropFaults = other.backdropFaults != nullptr ? std::make_shared<std::array<float, 3>>(*other.backdropFaults)
	                                                 : nullptr;
	textImageFilter = other.textImageFilter;
	// Texture and geometry are not taken over; this element builds its own from the copied source.
	ForgetImage();
}

void VectorElement::OnRender() {
	// Later draws lie on top, so the image covers the artwork and legacy text covers both. The
	// mask artwork is not drawn here.
	artwork.Render(*this, true);
	if (hasImage) {
		RenderImage();
	}
	if (legacyText) {
		RenderLegacyText();
	}
}

bool VectorElement::IsRenderSuppressed() const {
	// Elements without a computed filter leave here, before the property is looked up and
	// unpacked.
	if (GetComputedValues().filter == nullptr) {
		return false;
	}
	const Rml::Property *property = GetProperty("filter");
	Rml::FiltersPtr filters;
	if (property == nullptr || property->unit != Rml::Unit::FILTER || !property->value.GetInto(filters) ||
	    filters == nullptr) {
		return false;
	}
	if (filters->value == "opacity(0)" || filters->value == "tz-opacity(0)") {
		// The counter goes up each time the question is asked, not once per element.
		if (statistics != nullptr) {
			statistics->compositesWithoutLayer++;
		}
		return true;
	}
	return false;
}

} // namespace velmor::ui
