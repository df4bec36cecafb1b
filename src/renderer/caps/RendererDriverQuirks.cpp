/*
 * Turns a driver's identity strings into capability downgrades. RendererDriverQuirks_Apply
 * collects flags from the rule table and from a separate OpenGL 2.1 check, clears capabilities
 * according to those flags and logs the outcome. Flags, rule count and summary stay in one global
 * report until the next call replaces them. Apply therefore has to run before a tier is chosen
 * from the caps and before the report is read.
 */
#include <cstdio>
#include <cstring>

#include "engine/common/Common.h"
#include "lib/strings/Str.h"
#include "renderer/caps/CapsCVars.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/caps/RendererTier.h"

// A rule applies when its three patterns all match, and an empty pattern matches anything. Rules
// accumulate instead of stopping at the first hit. The velMorTest rows are exercised by the
// compatibility gates self-test, which expects their exact effects.
const rendererDriverQuirkRule_s rg_driverQuirkRules[7] = {
    {"Microsoft", "GDI Generic", "", RENDERER_QUIRK_FORCE_LEGACY,
     "Microsoft software OpenGL path is limited to the legacy compatibility renderer"},
    {"Microsoft", "OpenGL-D3D", "", RENDERER_QUIRK_FORCE_LEGACY,
     "Microsoft OpenGL-D3D translation path is limited to the legacy compatibility renderer"},
    {"velMorTest", "Missing UBO", "", RENDERER_QUIRK_DISABLE_UBO, "synthetic missing-UBO downgrade"},
    {"velMorTest", "Broken MRT", "", RENDERER_QUIRK_DISABLE_MRT, "synthetic MRT downgrade"},
    {"velMorTest", "Missing Timer Query", "", RENDERER_QUIRK_DISABLE_TIMER_QUERY, "synthetic timer-query fallback"},
    {"velMorTest", "Missing Buffer Storage", "", RENDERER_QUIRK_DISABLE_BUFFER_STORAGE,
     "synthetic GL45 buffer-storage downgrade"},
    {"velMorTest", "Rejected Debug Context", "", RENDERER_QUIRK_REJECT_DEBUG_CONTEXT,
     "synthetic debug-context fallback"},
};

rendererDriverQuirkReport_s rg_driverQuirkReport;

namespace {

// The index is the bit number, so the order must follow the flag values. Flags 448, or 64 + 128 +
// 256, read disableVBO,preferSimpleInteraction,disableARB2Interactions.
const char *const quirkFlagNames[10] = {"forceLegacy",          "disableUBO",
                                        "disableMRT",           "disableTimerQuery",
                                        "disableBufferStorage", "rejectDebugContext",
                                        "disableVBO",           "preferSimpleInteraction",
                                        "disableARB2Interactions", "disablePersistentUploads"};

const char *const appleCorridorSummary =
    "Apple OpenGL 2.1 compatibility path uses a CPU-backed vertex cache with automatic stock GLSL interactions, "
    "simple ARB per-surface fallback, and an emergency interaction bypass";

// A non-empty pattern must occur in the text, ignoring case; a missing text never holds one.
bool PatternMatches(const char *pattern, const char *text) {
	if (pattern == nullptr || pattern[0] == '\0') {
		return true;
	}
	if (text == nullptr || text[0] == '\0') {
		return false;
	}
	return kaStr::FindText(text, pattern, false) >= 0;
}

void AppendSummary(char (&summary)[256], const char *text) {
	if (text == nullptr || text[0] == '\0') {
		return;
	}
	// The initial "none" is a placeholder, so the first real summary replaces it instead of being
	// joined to it.
	if (summary[0] == '\0' || kaStr::Icmp(summary, "none") == 0) {
		kaStr::Copynz(summary, text, sizeof(summary));
		return;
	}
	const size_t used = std::strlen(summary);
	// At 251 used bytes, five remain: the separator, two characters and the terminator. Beyond
	// that nothing is added.
	if (used > 251) {
		return;
	}
	std::snprintf(summary + used, sizeof(summary) - used, "; %s", text);
}

// The version text reads 2.1: its first number is 2 and the digits after its point are 1. The
// answer is -1 when the text says nothing usable, so the caller falls back on the numbers.
int VersionTextIs21(const char *text) {
	if (text == nullptr) {
		return -1;
	}
	const char *p = text;
	// Skips a leading name, so "OpenGL 2.1 Metal" is read from the 2.
	while (*p != '\0' && (*p < '0' || *p > '9')) {
		p++;
	}
	if (*p == '\0') {
		return -1;
	}
	const char *majorStart = p;
	while (*p >= '0' && *p <= '9') {
		p++;
	}
	const char *majorEnd = p;
	// A number with no point and digit after it is no usable version. The character after the
	// point is read only once the point is found, so the scan cannot run past the terminator.
	if (p[0] != '.' || p[1] < '0' || p[1] > '9') {
		return -1;
	}
	const char *minorStart = ++p;
	while (*p >= '0' && *p <= '9') {
		p++;
	}
	// Leading zeros would read as the same number; compare the digit runs as the numbers they are.
	while (majorStart + 1 < majorEnd && *majorStart == '0') {
		majorStart++;
	}
	while (minorStart + 1 < p && *minorStart == '0') {
		minorStart++;
	}
	// Comparing digit runs avoids converting long numbers that might overflow. "2.1 Metal" gives
	// 1, while "2.10" gives 0 because its minor run has two digits.
	const bool major2 = majorEnd - majorStart == 1 && *majorStart == '2';
	const bool minor1 = p - minorStart == 1 && *minorStart == '1';
	return major2 && minor1 ? 1 : 0;
}

bool Arb2(const renderBackendCaps_s &c) {
	return c.fixedFunction && c.arbVertexProgram && c.arbFragmentProgram;
}

} // namespace

// The buffer must hold 128 bytes; that size is assumed, not passed in.
void RendererDriverQuirks_FormatFlags(uint32_t flags, char *buffer) {
	if (buffer == nullptr) {
		return;
	}
	if (flags == 0) {
		kaStr::Copynz(buffer, "none", 128);
		return;
	}
	buffer[0] = '\0';
	size_t used = 0;
	for (int bit = 0; bit < 10; bit++) {
		if ((flags & (1u << bit)) == 0) {
			continue;
		}
		const int written = std::snprintf(buffer + used, 128 - used, "%s%s", used > 0 ? "," : "", quirkFlagNames[bit]);
		// snprintf returns the length it wanted to write, so a total of 128 or more means the name
		// was cut. The shortened list is kept and the remaining flags are skipped.
		if (written < 0 || used + static_cast<size_t>(written) >= 128) {
			buffer[127] = '\0';
			return;
		}
		used += static_cast<size_t>(written);
	}
}

const rendererDriverQuirkReport_s *RendererDriverQuirks_LastReport() {
	// Points at the live global, so a held pointer shows the results of the next Apply as well.
	return &rg_driverQuirkReport;
}

void RendererDriverQuirks_Apply(renderBackendCaps_s &caps, const rendererDriverInfo_s &info) {
	rendererDriverQuirkReport_s &report = rg_driverQuirkReport;
	// Reset before matching, so flags found for an earlier driver cannot carry over to this one.
	std::memset(&report, 0, sizeof(report));
	kaStr::Copynz(report.summary, "none", sizeof(report.summary));
	// Copied byte for byte, so the comparison below sees only what the rules changed.
	renderBackendCaps_s before;
	std::memcpy(&before, &caps, sizeof(before));

	for (const rendererDriverQuirkRule_s &rule : rg_driverQuirkRules) {
		if (PatternMatches(rule.vendor, info.vendor) && PatternMatches(rule.renderer, info.renderer) &&
		    PatternMatches(rule.version, info.version)) {
			report.flags |= rule.flags;
			report.ruleCount++;
			AppendSummary(report.summary, rule.summary);
		}
	}

	const int text21 = VersionTextIs21(info.version);
	// Readable version text decides here, and the numbers are used only when it gives -1.
	const bool versionText21 = text21 >= 0 ? text21 == 1 : (info.majorVersion == 2 && info.minorVersion == 1);
	// Either route is enough: the caps and the driver info both say 2.1, or the version check
	// above does.
	const bool shape = (caps.majorVersion == 2 && caps.minorVersion == 1 && info.majorVersion == 2 &&
	                    info.minorVersion == 1) ||
	                   versionText21;
	// One sign of compatibility in either record suffices; only a context with none, such as a
	// pure core profile, is kept out.
	const bool eligible = info.profile == RENDERER_CONTEXT_PROFILE_COMPATIBILITY || info.fixedFunction ||
	                      caps.profile == RENDERER_CONTEXT_PROFILE_COMPATIBILITY || caps.fixedFunction;
	// The whole vendor name must be Apple, unlike the rule patterns, which match anywhere in the
	// text.
	const bool apple = info.vendor != nullptr && kaStr::Icmp(info.vendor, "Apple") == 0;
	const bool forced = R_CapsCVarInteger("r_forceAppleGL21InteractionCorridor") != 0;
	if (shape && (apple || forced)) {
		// An Apple or forced 2.1 context that is not eligible gets neither flags nor a message,
		// because the message below is for the other vendors.
		if (eligible) {
			report.flags |= RENDERER_QUIRK_DISABLE_VBO | RENDERER_QUIRK_PREFER_SIMPLE_INTERACTION |
			                RENDERER_QUIRK_DISABLE_ARB2_INTERACTIONS;
			// Counted as a rule although it is not in the table, so that the closing log line is
			// printed for it too.
			report.ruleCount++;
			AppendSummary(report.summary, appleCorridorSummary);
		}
	} else if (shape && eligible) {
		common->Printf("Renderer driver quirks: OpenGL 2.1 compatibility shape seen but the Apple GL 2.1 corridor was "
		               "not applied; GL_VENDOR='%s' GL_RENDERER='%s' GL_VERSION='%s'\n",
		               info.vendor != nullptr ? info.vendor : "", info.renderer != nullptr ? info.renderer : "",
		               info.version != nullptr ? info.version : "");
	}

	const uint32_t flags = report.flags;
	// Removes the features of the newer tiers but leaves vbo, timerQuery and debugContext as they
	// were.
	if ((flags & RENDERER_QUIRK_FORCE_LEGACY) != 0) {
		caps.mrt = caps.ubo = caps.vao = caps.instancing = caps.textureArray = false;
		caps.bufferStorage = caps.textureStorage = caps.directStateAccess = caps.multiBind = false;
		caps.computeShader = caps.shaderStorageBuffer = caps.drawIndirect = caps.multiDrawIndirect = false;
		caps.textureView = caps.glSpirv = caps.bindlessTexture = false;
	}
	if ((flags & RENDERER_QUIRK_DISABLE_UBO) != 0) {
		caps.ubo = false;
	}
	if ((flags & RENDERER_QUIRK_DISABLE_MRT) != 0) {
		caps.mrt = false;
		// The limits must agree with the cleared capability; a limit of 0 stays 0.
		if (caps.maxDrawBuffers > 1) {
			caps.maxDrawBuffers = 1;
		}
		if (caps.maxColorAttachments > 1) {
			caps.maxColorAttachments = 1;
		}
	}
	if ((flags & RENDERER_QUIRK_DISABLE_TIMER_QUERY) != 0) {
		caps.timerQuery = false;
	}
	if ((flags & RENDERER_QUIRK_DISABLE_BUFFER_STORAGE) != 0) {
		caps.bufferStorage = false;
	}
	if ((flags & RENDERER_QUIRK_REJECT_DEBUG_CONTEXT) != 0) {
		caps.debugContext = false;
	}
	// Of the corridor's three flags only this one changes a capability. The two interaction flags
	// are visible only through the report.
	if ((flags & RENDERER_QUIRK_DISABLE_VBO) != 0) {
		caps.vbo = false;
	}
	// A matched rule does not imply a change: disabling a feature the driver already lacked leaves
	// this false.
	report.changedCaps = std::memcmp(&before, &caps, sizeof(caps)) != 0;

	if (report.ruleCount > 0) {
		char flagText[128];
		RendererDriverQuirks_FormatFlags(report.flags, flagText);
		const char *profile = RendererContextProfile_Name(info.profile);
		common->Printf("Renderer driver quirks: applied rules=%d flags=%s summary='%s' selectedContext=%d.%d %s "
		               "fixedFunction=%d VBO:%d->%d PBO:%d->%d simpleInteraction=%d ARB2:%d->%d\n",
		               report.ruleCount, flagText, report.summary, info.majorVersion, info.minorVersion, profile,
		               info.fixedFunction, before.vbo, caps.vbo, before.pbo, caps.pbo,
		               (report.flags & RENDERER_QUIRK_PREFER_SIMPLE_INTERACTION) != 0, Arb2(before), Arb2(caps));
	}
}
