#pragma once

// Stand-in for the element of "tz-node" and "tz-vector" until the retained controls are built: it
// keeps what Configure hands it and its text as inner markup, and draws no vector geometry.

#include <array>
#include <memory>
#include <string>

#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Element.h"

namespace velmor::ui {

class Host;
struct Node;
struct RuntimeStatistics;
struct Value;

class VectorElement : public Rml::Element {
public:
	explicit VectorElement(const Rml::String &tag);

	void Configure(const Node &node, Host &host, RuntimeStatistics &statistics);
	void SetCanonicalText(const std::string &text);
	// False: no image can be shown yet.
	bool SetImageSource(const std::string &source);
	bool SetPresentationTransform(const Value &value, float dpRatio, const Rml::Vector2f &viewport);
	bool UpdateReplayOpacity(float opacity);
	bool UpdateReplayProjection();

	// Read by the renderer's filters through the element.
	std::shared_ptr<float> liveOpacity;
	std::shared_ptr<const std::array<float, 3>> liveGlitch; // dither, strength, phase
	bool imageless = true;

	const Node *node = nullptr;
	Host *host = nullptr;
	RuntimeStatistics *statistics = nullptr;
};

} // namespace velmor::ui
