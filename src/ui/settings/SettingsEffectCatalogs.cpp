/*
 * Builds seven tables, V1 to V7, that map a setting's name to a pair of numbers. Each table starts
 * as a copy of the one before, so asking for a late version first builds all the earlier ones.
 * They are function-local statics, built once on first use, and callers share a reference to the
 * same constant table. Extended only adds names; V5 is the one step that replaces an entry.
 */
#include "ui/settings/SettingsEffectCatalogs.h"

#include <initializer_list>
#include <utility>

namespace velmor::ui {

namespace {

using Row = std::pair<const char *, SettingsEffectField>;

// Each version is the one before with rows added only where absent.
SettingsEffectCatalog Extended(const SettingsEffectCatalog &before, std::initializer_list<Row> rows) {
	// Works on a copy, so the earlier version keeps its own contents.
	SettingsEffectCatalog catalog = before;
	for (const Row &row : rows) {
		// An existing name keeps its earlier pair, and a repeated row is ignored without notice.
		// Changing a pair therefore takes an assignment, as in V5.
		catalog.emplace(row.first, row.second);
	}
	return catalog;
}

} // namespace

const SettingsEffectCatalog &SettingsEffectCatalogV1() {
	// The base of the chain, extended from an empty table. A pair edited here changes in the later
	// tables too, except for r_swapInterval, which V5 replaces.
	static const SettingsEffectCatalog catalog = Extended({}, {
	    {"com_performancePreset", {2, 32}},
	    {"r_bloom", {1, 0}},
	    {"r_borderless", {1, 1}},
	    {"r_brightness", {0, 0}},
	    {"r_crt", {1, 0}},
	    {"r_customHeight", {0, 1}},
	    {"r_customWidth", {0, 1}},
	    {"r_displayRefresh", {0, 1}},
	    {"r_forceAmbient", {0, 0}},
	    {"r_fullscreen", {1, 1}},
	    {"r_fullscreenDesktop", {1, 1}},
	    {"r_hdrToneMap", {1, 0}},
	    {"r_lightGridPreload", {1, 8}},
	    {"r_mode", {0, 1}},
	    {"r_multiSamples", {0, 1}},
	    {"r_multiScreen", {0, 1}},
	    {"r_postAA", {0, 0}},
	    {"r_renderer", {2, 16}},
	    {"r_screen", {0, 1}},
	    {"r_screenFraction", {0, 0}},
	    {"r_shadows", {1, 0}},
	    {"r_skipBump", {1, 0}},
	    {"r_skipSky", {1, 0}},
	    {"r_skipSpecular", {1, 0}},
	    {"r_ssao", {1, 0}},
	    {"r_swapInterval", {0, 1}},
	    {"r_useLightGrid", {1, 0}},
	    {"r_windowHeight", {0, 1}},
	    {"r_windowWidth", {0, 1}},
	    {"ui_aspectCorrection", {1, 0}},
	    {"com_machineSpec", {0, 0}},
	    {"com_maxfps", {0, 0}},
	    {"image_anisotropy", {0, 0}},
	    {"image_downSize", {1, 2}},
	    {"image_downSizeBump", {1, 2}},
	    {"image_downSizeBumpLimit", {0, 2}},
	    {"image_downSizeLimit", {0, 2}},
	    {"image_downSizeSpecular", {1, 2}},
	    {"image_downSizeSpecularLimit", {0, 2}},
	    {"image_ignoreHighQuality", {1, 2}},
	    {"image_usePrecompressedTextures", {0, 2}},
	    {"image_writeGeneratedImages", {1, 8}},
	    {"r_motionBlur", {1, 0}},
	    {"r_rendererBenchmarkPreset", {2, 16}},
	    {"r_rendererUploadFrameBuffers", {0, 16}},
	    {"r_rendererUploadMegs", {0, 16}},
	    {"r_shadowMapMaxUpdatesPerView", {0, 0}},
	    {"r_shadowMapSize", {0, 0}},
	    {"r_useShadowMap", {1, 0}},
	    {"s_maxEmitterChannels", {0, 4}},
	    {"s_maxSoundsPerShader", {0, 8}},
	    {"s_numberOfSpeakers", {0, 4}},
	    {"s_useEAXReverb", {1, 4}},
	});
	return catalog;
}

const SettingsEffectCatalog &SettingsEffectCatalogV2() {
	static const SettingsEffectCatalog catalog =
	    Extended(SettingsEffectCatalogV1(), {{"ui_retainedScale", {0, 0}}, {"ui_retainedTextScale", {0, 0}}});
	return catalog;
}

const SettingsEffectCatalog &SettingsEffectCatalogV3() {
	// None of these names occurs in V1 or V2, so all the rows take effect.
	static const SettingsEffectCatalog catalog = Extended(SettingsEffectCatalogV2(), {
	    {"r_shadowMapPointSize", {0, 0}},
	    {"r_shadowMapFilterTaps", {0, 0}},
	    {"r_shadowMapPointFilterTaps", {0, 0}},
	    {"r_shadowMapFilterMode", {0, 0}},
	    {"r_shadowMapPointFilterMode", {0, 0}},
	    {"r_shadowMapAtlasSize", {0, 0}},
	    {"r_ssaoSamples", {0, 0}},
	    {"r_bloomMipCount", {0, 0}},
	    {"r_motionBlurSamples", {0, 0}},
	    {"r_shadowMapCascadeCount", {0, 0}},
	    {"r_shadowMapPointLights", {1, 0}},
	    {"r_hdrSceneTarget", {1, 0}},
	    {"r_shadowMapCSM", {1, 0}},
	    {"r_shadowMapProjectedCSM", {1, 0}},
	    {"r_shadowMapCascadeStabilize", {1, 0}},
	    {"r_motionBlurObjectVectors", {1, 0}},
	    {"r_shadowMapHashedAlpha", {1, 0}},
	    {"r_shadowMapTranslucentReceivers", {1, 0}},
	    {"image_picmip", {0, 2}},
	});
	return catalog;
}

const SettingsEffectCatalog &SettingsEffectCatalogV4() {
	// The second number 64 first appears here; the tables up to V3 go no higher than 32.
	static const SettingsEffectCatalog catalog =
	    Extended(SettingsEffectCatalogV3(), {{"r_renderApi", {2, 64}}, {"r_renderDevice", {2, 64}}});
	return catalog;
}

const SettingsEffectCatalog &SettingsEffectCatalogV5() {
	// The lambda allows the copy to be altered before it becomes the constant table.
	static const SettingsEffectCatalog catalog = [] {
		SettingsEffectCatalog changed = SettingsEffectCatalogV4();
		// The swap interval became a live setting.
		changed["r_swapInterval"] = {0, 0};
		return changed;
	}();
	return catalog;
}

const SettingsEffectCatalog &SettingsEffectCatalogV6() {
	// Extends V5 rather than V4, and so carries the replaced r_swapInterval pair forward.
	static const SettingsEffectCatalog catalog =
	    Extended(SettingsEffectCatalogV5(), {{"r_shadowMapCharacterSelfShadow", {1, 0}}});
	return catalog;
}

const SettingsEffectCatalog &SettingsEffectCatalogV7() {
	// The end of the chain: it holds every name from the six earlier tables plus this one.
	static const SettingsEffectCatalog catalog = Extended(SettingsEffectCatalogV6(), {{"r_ssaoMethod", {0, 0}}});
	return catalog;
}

} // namespace velmor::ui
