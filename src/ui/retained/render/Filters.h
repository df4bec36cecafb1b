#pragma once

// The retained filter types "streak", "glitch" and "tz-opacity". Their properties are registered
// as the views' style sheets expect them; until the compiled filters are built no filter is made,
// so an element that names one is drawn without it.

#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Filter.h"

namespace velmor::ui::detail {

// Registers each name with its default, the number parser, and the fall-through shorthand "filter"
// over all of them; keeps the ids the core gives back.
class RetainedFilterInstancer : public Rml::FilterInstancer {
public:
	RetainedFilterInstancer(std::initializer_list<const char *> names, const char *defaultValue);
	Rml::SharedPtr<Rml::Filter> InstanceFilter(const Rml::String &name, const Rml::PropertyDictionary &properties) override;

	Rml::Vector<Rml::PropertyId> ids;
	Rml::ShorthandId shorthand;
};

// "value", default 0.
class StreakFilterInstancer : public RetainedFilterInstancer {
public:
	StreakFilterInstancer() : RetainedFilterInstancer({"value"}, "0") {}
};

// "dither", "strength" and "phase", each default 0.
class GlitchFilterInstancer : public RetainedFilterInstancer {
public:
	GlitchFilterInstancer() : RetainedFilterInstancer({"dither", "strength", "phase"}, "0") {}
};

// "value", default 1.
class LeafOpacityFilterInstancer : public RetainedFilterInstancer {
public:
	LeafOpacityFilterInstancer() : RetainedFilterInstancer({"value"}, "1") {}
};

} // namespace velmor::ui::detail
