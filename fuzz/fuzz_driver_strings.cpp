// A driver's strings through the capability probe, the device classifier and the quirk rules. The
// input holds fields split by 0x01 bytes: GL_VERSION, GL_EXTENSIONS, GL_VENDOR, GL_RENDERER, the
// indexed extension names (split by newlines), then raw bytes read as the integer query answers.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/caps/RendererTier.h"
#include "support/RecordedGLQueries.h"

namespace {

// Empty parts are kept, so n separators give n + 1 parts: "a,,b" split at a comma gives "a", ""
// and "b", and an empty text gives one empty part. Field 0 therefore exists even for an empty
// input.
std::vector<std::string> Split(const std::string &text, char separator) {
	std::vector<std::string> parts;
	size_t start = 0;
	for (;;) {
		const size_t at = text.find(separator, start);
		parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
		if (at == std::string::npos) {
			return parts;
		}
		start = at + 1;
	}
}

// The order here is part of the input layout: entry i takes bytes 4i to 4i + 3 of the last field,
// so moving an entry changes what existing inputs mean.
const uint32_t queried[] = {GLCAPS_MAJOR_VERSION,          GLCAPS_MINOR_VERSION,      GLCAPS_CONTEXT_PROFILE_MASK,
                            GLCAPS_CONTEXT_FLAGS,          GLCAPS_NUM_EXTENSIONS,     GLCAPS_MAX_TEXTURE_SIZE,
                            GLCAPS_MAX_TEXTURE_UNITS,      GLCAPS_MAX_TEXTURE_COORDS, GLCAPS_MAX_TEXTURE_IMAGE_UNITS,
                            GLCAPS_MAX_DRAW_BUFFERS,       GLCAPS_MAX_COLOR_ATTACHMENTS};

std::string Folded(const char *text) {
	std::string s(text);
	for (char &c : s) {
		// tolower is undefined for negative values, which a plain char above 0x7F can be, hence
		// the cast first.
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	}
	return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsole();
	Guarded([&] {
		const std::vector<std::string> fields =
		    Split(std::string(reinterpret_cast<const char *>(data), size), '\x01');
		// Null means the input ended before this field, while a present but empty field gives an
		// empty string. The pointers reach into fields, which outlives their uses below.
		auto field = [&](size_t i) -> const std::string * { return i < fields.size() ? &fields[i] : nullptr; };
		RecordedGLQueries gl;
		if (const std::string *names = field(4)) {
			gl.SetIndexed(Split(*names, '\n'));
		}
		if (const std::string *raw = field(5)) {
			// Only whole four-byte answers count: 10 raw bytes fill the first two queries and the
			// last two bytes are dropped.
			for (size_t i = 0; i < sizeof(queried) / sizeof(queried[0]) && (i + 1) * 4 <= raw->size(); i++) {
				int32_t value;
				std::memcpy(&value, raw->data() + i * 4, 4);
				gl.integers[queried[i]] = value;
			}
		}
		const kaGLCapabilityQueries *saved = GLCapabilityProbe_SetQueries(&gl);
		const char *version = field(0) ? field(0)->c_str() : nullptr;
		const char *legacy = field(1) ? field(1)->c_str() : nullptr;
		const char *vendor = field(2) ? field(2)->c_str() : nullptr;
		const char *renderer = field(3) ? field(3)->c_str() : nullptr;
		renderBackendCaps_s caps;
		GLCapabilityProbe_Build(caps, version, legacy);
		// gl is a local, so the earlier queries go back before it leaves scope.
		GLCapabilityProbe_SetQueries(saved);

		// Names unique ignoring case, and the joined string is the list joined by single blanks.
		std::set<std::string> seen;
		std::string joined;
		for (int i = 0; i < rg_extensionTokens.Num(); i++) {
			const char *name = rg_extensionTokens[i].c_str();
			// insert reports false for a name already present, so "GL_Foo" after "gl_foo" stops
			// here. A trap ends the process without throwing, so no handler around the lambda can
			// swallow it.
			if (name[0] == '\0' || !seen.insert(Folded(name)).second) {
				__builtin_trap();
			}
			if (!GLCapabilityProbe_HasExtension(name)) {
				__builtin_trap();
			}
			joined += (i > 0 ? " " : "");
			joined += name;
		}
		if (joined != GLCapabilityProbe_ExtensionString()) {
			__builtin_trap();
		}
		if (!caps.valid || caps.maxTextureSize < 1 || caps.maxTextureUnits < 1 || caps.maxTextureCoords < 1 ||
		    caps.maxTextureImageUnits < 1) {
			__builtin_trap();
		}

		char summary[256];
		RendererCaps_FormatSummary(caps, summary, sizeof(summary));
		if (std::strlen(summary) > 255) {
			__builtin_trap();
		}

		const rendererDeviceClass_t deviceClass =
		    RendererClassifyGLDevice(renderer, renderer != nullptr ? static_cast<int>(fields[3].size()) : 0);
		if (deviceClass < RENDERER_DEVICE_CLASS_UNKNOWN || deviceClass > RENDERER_DEVICE_CLASS_SOFTWARE) {
			__builtin_trap();
		}

		// Filled from the probed caps before the quirk rules receive them.
		const rendererDriverInfo_s info = {vendor,       renderer,          version,          caps.majorVersion,
		                                   caps.minorVersion, caps.profile, caps.fixedFunction};
		RendererDriverQuirks_Apply(caps, info);
		const rendererDriverQuirkReport_s *report = RendererDriverQuirks_LastReport();
		// Only the low ten flag bits may be set; 0x400 would trap.
		if (std::strlen(report->summary) > 255 || (report->flags & ~0x3FFu) != 0 || report->ruleCount > 8) {
			__builtin_trap();
		}
		char flags[128];
		RendererDriverQuirks_FormatFlags(report->flags, flags);
		if (std::strlen(flags) > 127) {
			__builtin_trap();
		}
		// Selection comes after the quirk rules, so the tier is checked against the caps they
		// leave. The null tier is exempt from the support check.
		const rendererTier_t tier = RendererTier_Select(caps, RENDERER_TIER_PREFERENCE_AUTO);
		if (tier < RENDERER_TIER_NULL || tier > RENDERER_TIER_TOP_GL46 ||
		    (tier != RENDERER_TIER_NULL && !RendererCaps_SupportsTier(caps, tier))) {
			__builtin_trap();
		}
	});
	return 0;
}
