/*
 * Carries a style sheet's filter values through to the records the renderer draws with. An
 * instancer registers its properties, reads them back as floats and makes a filter object; that
 * object packs its values into a dictionary and compiles it through the element's render manager.
 * Renderer::CompileFilter checks and clamps the dictionary's numbers and returns a heap record as
 * an opaque handle, which ReleaseFilter must later take back. The parameter names in the
 * dictionaries are the contract between the two halves, so they have to change together.
 */
#include "ui/retained/render/Filters.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/render/Renderer.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/style/PropertyDictionary.h"

namespace velmor::ui::detail {

namespace {

const char *const UNSUPPORTED_FILTER = "Unsupported retained filter: ";

// Missing is kept apart from Bad because glitch accepts an absent number, while the other filters
// require a finite one.
enum class Number { Missing, Finite, Bad };

// Writes out only when the result is Finite, so otherwise the caller's initial value stands.
Number ReadNumber(const Rml::Dictionary &parameters, const char *name, float &out) {
	const auto found = parameters.find(name);
	if (found == parameters.end()) {
		return Number::Missing;
	}
	float value = NAN;
	// The comparison is negated so that NaN, for which every ordered comparison is false, is
	// refused along with the infinities.
	if (!found->second.GetInto(value) || !(std::fabs(value) <= FLT_MAX)) {
		return Number::Bad;
	}
	out = value;
	return Number::Finite;
}

// The vector element a filter was compiled for, when the parameters name one.
const VectorElement *LinkedElement(const Rml::Dictionary &parameters) {
	const auto found = parameters.find("element");
	void *pointer = nullptr;
	if (found == parameters.end() || found->second.GetType() != Rml::Variant::VOIDPTR ||
	    !found->second.GetInto(pointer) || pointer == nullptr) {
		return nullptr;
	}
	// A void pointer may only be cast back to the type it was made from. The CompileFilter methods
	// store an Rml::Element pointer, so it is restored as that first and narrowed to VectorElement
	// afterwards.
	const auto *element = static_cast<const Rml::Element *>(pointer);
	const Rml::String &tag = element->GetTagName();
	if (tag != "tz-node" && tag != "tz-vector") {
		return nullptr;
	}
	// An element made under these tags by another instancer has no live values.
	return dynamic_cast<const VectorElement *>(element);
}

// Without an element or a render manager the result is an empty compiled filter, not an error.
Rml::CompiledFilter Compile(Rml::Element *element, const char *name, Rml::Dictionary parameters) {
	Rml::RenderManager *manager = element != nullptr ? element->GetRenderManager() : nullptr;
	if (manager == nullptr) {
		return Rml::CompiledFilter();
	}
	return manager->CompileFilter(name, parameters);
}

} // namespace

StreakFilter::~StreakFilter() = default;
GlitchFilter::~GlitchFilter() = default;
LeafOpacityFilter::~LeafOpacityFilter() = default;

Rml::CompiledFilter StreakFilter::CompileFilter(Rml::Element *element) const {
	return Compile(element, "streak", {{"value", Rml::Variant(value)}});
}

Rml::CompiledFilter GlitchFilter::CompileFilter(Rml::Element *element) const {
	return Compile(element, "glitch",
	               {{"dither", Rml::Variant(dither)},
	                {"strength", Rml::Variant(strength)},
	                {"phase", Rml::Variant(phase)},
	                {"element", Rml::Variant(static_cast<void *>(element))}});
}

Rml::CompiledFilter LeafOpacityFilter::CompileFilter(Rml::Element *element) const {
	return Compile(element, "tz-opacity",
	               {{"value", Rml::Variant(value)}, {"element", Rml::Variant(static_cast<void *>(element))}});
}

RetainedFilterInstancer::RetainedFilterInstancer(std::initializer_list<const char *> names, const char *defaultValue) {
	Rml::String list;
	for (const char *name : names) {
		// The ids keep the order of the names; Read fills its array in that order, and the
		// InstanceFilter methods pick values by index.
		ids.push_back(RegisterProperty(name, defaultValue).AddParser("number").GetId());
		// The separator goes before every name but the first, giving "dither, strength, phase" for
		// the glitch filter.
		list += list.empty() ? name : Rml::String(", ") + name;
	}
	shorthand = RegisterShorthand("filter", list, Rml::ShorthandType::FallThrough);
}

RetainedFilterInstancer::~RetainedFilterInstancer() = default;
StreakFilterInstancer::~StreakFilterInstancer() = default;
GlitchFilterInstancer::~GlitchFilterInstancer() = default;
LeafOpacityFilterInstancer::~LeafOpacityFilterInstancer() = default;

// The array must have room for one float per registered name. On false it may be only partly
// filled, so callers use it only after true.
bool RetainedFilterInstancer::Read(const Rml::PropertyDictionary &properties, float *values) const {
	for (size_t i = 0; i < ids.size(); i++) {
		const Rml::Property *property = properties.GetProperty(ids[i]);
		if (property == nullptr) {
			return false;
		}
		values[i] = property->Get<float>();
	}
	return true;
}

Rml::SharedPtr<Rml::Filter> StreakFilterInstancer::InstanceFilter(const Rml::String &,
                                                                  const Rml::PropertyDictionary &properties) {
	float values[1];
	return Read(properties, values) ? std::make_shared<StreakFilter>(values[0]) : nullptr;
}

Rml::SharedPtr<Rml::Filter> GlitchFilterInstancer::InstanceFilter(const Rml::String &,
                                                                  const Rml::PropertyDictionary &properties) {
	// Sized to the three names the constructor registers; a fourth name would need a larger array
	// here.
	float values[3];
	return Read(properties, values) ? std::make_shared<GlitchFilter>(values[0], values[1], values[2]) : nullptr;
}

Rml::SharedPtr<Rml::Filter> LeafOpacityFilterInstancer::InstanceFilter(const Rml::String &,
                                                                       const Rml::PropertyDictionary &properties) {
	float values[1];
	return Read(properties, values) ? std::make_shared<LeafOpacityFilter>(values[0]) : nullptr;
}

Rml::CompiledFilterHandle Renderer::CompileFilter(const Rml::String &name, const Rml::Dictionary &parameters) {
	auto filter = std::make_unique<Filter>();
	float value = 0.0f;
	// Stays false for a name that no branch below handles, so unknown filters and bad numbers
	// share one failure path.
	bool made = false;
	if (name == "opacity" || name == "tz-opacity") {
		made = ReadNumber(parameters, "value", value) == Number::Finite;
		filter->opacity = std::clamp(value, 0.0f, 1.0f);
		if (const VectorElement *element = name == "tz-opacity" ? LinkedElement(parameters) : nullptr) {
			filter->liveOpacity = element->replayOpacity;
			// A text layer holds only glyphs; any other element drawing no image holds only meshes.
			filter->imageless = element->textImageFilter || (!element->hasImage && element->imageSource.empty());
		}
	} else if (name == "streak") {
		made = ReadNumber(parameters, "value", value) == Number::Finite;
		filter->streak = std::clamp(value, 0.0f, 1.0f);
	} else if (name == "glitch") {
		float dither = 0.0f, strength = 0.0f, phase = 0.0f;
		// Only a Bad number fails; a missing one keeps its 0.
		made = ReadNumber(parameters, "dither", dither) != Number::Bad &&
		       ReadNumber(parameters, "strength", strength) != Number::Bad &&
		       ReadNumber(parameters, "phase", phase) != Number::Bad;
		const VectorElement *element = LinkedElement(parameters);
		if (element != nullptr && element->backdropFaults != nullptr) {
			// The record takes the element's own values here, so the numbers in the dictionary
			// serve only for the check above.
			filter->glitch = element->backdropFaults;
		} else {
			// Phase has a lower bound only. Dither 1.5, strength 0.4 and no phase become 1, 0.4
			// and 0.
			filter->glitch = std::make_shared<const std::array<float, 3>>(std::array<float, 3>{
			    std::clamp(dither, 0.0f, 1.0f), std::clamp(strength, 0.0f, 1.0f), std::max(phase, 0.0f)});
		}
	} else if (name == "blur") {
		made = ReadNumber(parameters, "sigma", value) == Number::Finite;
		// Sigma is limited, not refused: 300 is stored as 256, and a negative one as 0.
		filter->blur = std::clamp(value, 0.0f, 256.0f);
	} else if (name == "saturate") {
		made = ReadNumber(parameters, "value", value) == Number::Finite;
		filter->saturation = std::clamp(value, 0.0f, 1.0f);
	}
	// On failure the unique pointer frees the partly filled record, and 0 tells the caller that
	// there is no filter.
	if (!made) {
		host.Log(true, UNSUPPORTED_FILTER + name);
		return 0;
	}
	filter->effect = name != "opacity" && name != "tz-opacity";
	// Ownership passes to the handle, so nothing frees the record until ReleaseFilter gets it,
	// which must happen once only.
	return reinterpret_cast<Rml::CompiledFilterHandle>(filter.release());
}

void Renderer::ReleaseFilter(Rml::CompiledFilterHandle handle) {
	if (handle == 0) {
		return;
	}
	// Takes ownership back; the record lives to the end of the function, so its mask slot can
	// still be read below. ReleaseSlot ignores slot 0 and slots that another renderer holds.
	const std::unique_ptr<Filter> filter(reinterpret_cast<Filter *>(handle));
	ReleaseSlot(filter->maskSlot);
}

} // namespace velmor::ui::detail
