#include "ui/retained/render/Filters.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include "ui/retained/render/Renderer.h"

namespace velmor::ui::detail {

RetainedFilterInstancer::RetainedFilterInstancer(std::initializer_list<const char *> names, const char *defaultValue) {
	Rml::String list;
	for (const char *name : names) {
		ids.push_back(RegisterProperty(name, defaultValue).AddParser("number").GetId());
		list += list.empty() ? name : Rml::String(", ") + name;
	}
	shorthand = RegisterShorthand("filter", list, Rml::ShorthandType::FallThrough);
}

Rml::SharedPtr<Rml::Filter> RetainedFilterInstancer::InstanceFilter(const Rml::String &, const Rml::PropertyDictionary &) {
	return nullptr;
}

namespace {

const char *const UNSUPPORTED_FILTER = "Unsupported retained filter: ";

// 1 with a finite number, 0 when missing, -1 otherwise.
int Number(const Rml::Dictionary &parameters, const char *name, float &out) {
	const auto found = parameters.find(name);
	if (found == parameters.end()) {
		return 0;
	}
	float value = NAN;
	if (!found->second.GetInto(value) || !(std::fabs(value) <= FLT_MAX)) {
		return -1;
	}
	out = value;
	return 1;
}

} // namespace

// The filters' static values; what a vector element animates is not linked yet.
Rml::CompiledFilterHandle Renderer::CompileFilter(const Rml::String &name, const Rml::Dictionary &parameters) {
	auto filter = std::make_unique<Filter>();
	float value = 0.0f;
	bool made = false;
	if (name == "opacity" || name == "tz-opacity") {
		made = Number(parameters, "value", value) == 1;
		filter->opacity = std::clamp(value, 0.0f, 1.0f);
	} else if (name == "streak") {
		made = Number(parameters, "value", value) == 1;
		filter->streak = std::clamp(value, 0.0f, 1.0f);
	} else if (name == "glitch") {
		float dither = 0.0f, strength = 0.0f, phase = 0.0f;
		made = Number(parameters, "dither", dither) >= 0 && Number(parameters, "strength", strength) >= 0 &&
		       Number(parameters, "phase", phase) >= 0;
		filter->glitch = std::make_shared<const std::array<float, 3>>(
		    std::array<float, 3>{std::clamp(dither, 0.0f, 1.0f), std::clamp(strength, 0.0f, 1.0f), std::max(phase, 0.0f)});
	} else if (name == "blur") {
		made = Number(parameters, "sigma", value) == 1;
		filter->blur = std::clamp(value, 0.0f, 256.0f);
	} else if (name == "saturate") {
		made = Number(parameters, "value", value) == 1;
		filter->saturation = std::clamp(value, 0.0f, 1.0f);
	}
	if (!made) {
		host.Log(true, UNSUPPORTED_FILTER + name);
		return 0;
	}
	filter->effect = name != "opacity" && name != "tz-opacity";
	return reinterpret_cast<Rml::CompiledFilterHandle>(filter.release());
}

void Renderer::ReleaseFilter(Rml::CompiledFilterHandle handle) {
	if (handle == 0) {
		return;
	}
	std::unique_ptr<Filter> filter(reinterpret_cast<Filter *>(handle));
	ReleaseSlot(filter->maskSlot);
}

} // namespace velmor::ui::detail
