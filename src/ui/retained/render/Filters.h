#pragma once

// The retained filter types "streak", "glitch" and "tz-opacity", each compiled through the
// element's render manager into the renderer's filter record. Glitch and tz-opacity name the
// element, so that a vector element's live values can be linked to the compiled filter.

#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Filter.h"

namespace velmor::ui::detail {

class StreakFilter : public Rml::Filter {
public:
	explicit StreakFilter(float streak) : value(streak) {}
	~StreakFilter() override;
	Rml::CompiledFilter CompileFilter(Rml::Element *element) const override;

	float value;
};

class GlitchFilter : public Rml::Filter {
public:
	GlitchFilter(float dither_, float strength_, float phase_) : dither(dither_), strength(strength_), phase(phase_) {}
	~GlitchFilter() override;
	Rml::CompiledFilter CompileFilter(Rml::Element *element) const override;

	float dither;
	float strength;
	float phase;
};

class LeafOpacityFilter : public Rml::Filter {
public:
	explicit LeafOpacityFilter(float opacity) : value(opacity) {}
	~LeafOpacityFilter() override;
	Rml::CompiledFilter CompileFilter(Rml::Element *element) const override;

	float value;
};

// Registers each name with its default, the number parser, and the fall-through shorthand "filter"
// over all of them; keeps the ids the core gives back.
class RetainedFilterInstancer : public Rml::FilterInstancer {
public:
	RetainedFilterInstancer(std::initializer_list<const char *> names, const char *defaultValue);
	~RetainedFilterInstancer() override;

	Rml::Vector<Rml::PropertyId> ids;
	Rml::ShorthandId shorthand;

protected:
	// Every registered property as a float, in registration order; false when one is missing.
	bool Read(const Rml::PropertyDictionary &properties, float *values) const;
};

// "value", default 0.
class StreakFilterInstancer : public RetainedFilterInstancer {
public:
	StreakFilterInstancer() : RetainedFilterInstancer({"value"}, "0") {}
	~StreakFilterInstancer() override;
	Rml::SharedPtr<Rml::Filter> InstanceFilter(const Rml::String &name, const Rml::PropertyDictionary &properties) override;
};

// "dither", "strength" and "phase", each default 0.
class GlitchFilterInstancer : public RetainedFilterInstancer {
public:
	GlitchFilterInstancer() : RetainedFilterInstancer({"dither", "strength", "phase"}, "0") {}
	~GlitchFilterInstancer() override;
	Rml::SharedPtr<Rml::Filter> InstanceFilter(const Rml::String &name, const Rml::PropertyDictionary &properties) override;
};

// "value", default 1.
class LeafOpacityFilterInstancer : public RetainedFilterInstancer {
public:
	LeafOpacityFilterInstancer() : RetainedFilterInstancer({"value"}, "1") {}
	~LeafOpacityFilterInstancer() override;
	Rml::SharedPtr<Rml::Filter> InstanceFilter(const Rml::String &name, const Rml::PropertyDictionary &properties) override;
};

} // namespace velmor::ui::detail
