#include "ui/settings/SettingsEffectCatalogs.h"

#include <initializer_list>
#include <utility>
#include <variant>

#include "ui/retained/document/Value.h"
#include "ui/settings/SettingsValues.h"

namespace velmor::ui {

namespace {

using Row = std::pair<const char *, SettingsEffectField>;

constexpr uint64_t SNAPSHOT_BYTE_LIMIT = 1048576;

const char *const VERSION_MISMATCH = "Settings effect catalog version does not match its keys";
const char *const SNAPSHOTS_CHANGED = "Settings effect catalog or complete snapshots changed";
const char *const KEYS_CHANGED = "Settings effect catalog keys, types or values changed";
const char *const OVER_BUDGET = "Settings effect snapshots exceed the byte budget";
const char *const NO_CHANGE = "Settings effect plan has no changed setting";
const char *const PLAN_FAILED = "Settings effect plan allocation failed";
const char *const CONTRADICTS = "Settings effect plan contradicts its catalog changes";

// Stores the message and returns false; the error is left empty when even that fails.
bool Fail(std::string &error, const char *message) {
	try {
		error = message;
	} catch (...) {
		error.clear();
	}
	return false;
}

// The catalog version the schema's key count stands for; 0 when the requested one does not fit it.
uint32_t ChosenVersion(size_t keys, uint32_t requested) {
	const auto only = [requested](uint32_t version) { return requested == 0 || requested == version ? version : 0; };
	switch (keys) {
	case 53:
		return only(1);
	case 55:
		return only(2);
	case 74:
		return only(3);
	case 76:
		// Versions 4 and 5 share their keys; the key count alone means the later one.
		return requested == 0 || requested == 5 ? 5 : requested == 4 ? 4 : 0;
	case 77:
		return only(6);
	default:
		return only(7);
	}
}

const SettingsEffectCatalog &CatalogOf(uint32_t version) {
	switch (version) {
	case 1:
		return SettingsEffectCatalogV1();
	case 2:
		return SettingsEffectCatalogV2();
	case 3:
		return SettingsEffectCatalogV3();
	case 4:
		return SettingsEffectCatalogV4();
	case 5:
		return SettingsEffectCatalogV5();
	case 6:
		return SettingsEffectCatalogV6();
	default:
		return SettingsEffectCatalogV7();
	}
}

uint64_t ValueBytes(const std::string &key, const StateValue &value) {
	const std::string *text = std::get_if<std::string>(&value);
	return key.size() + (text != nullptr ? text->size() : 8);
}

bool BuildPlan(const StateValues &baseline, const StateValues &target, const SettingsCatalog &schema,
               SettingsEffectPlan &plan, std::string &error, uint32_t requested) {
	const uint32_t version = ChosenVersion(schema.size(), requested);
	if (version == 0) {
		return Fail(error, VERSION_MISMATCH);
	}
	const SettingsEffectCatalog &catalog = CatalogOf(version);
	if (schema.size() != catalog.size() || baseline.size() != catalog.size() || target.size() != catalog.size()) {
		return Fail(error, SNAPSHOTS_CHANGED);
	}
	uint64_t baselineBytes = 0;
	uint64_t targetBytes = 0;
	bool changed = false;
	uint32_t changes = 0;
	for (const auto &[key, field] : catalog) {
		const auto kind = schema.find(key);
		const auto before = baseline.find(key);
		const auto after = target.find(key);
		if (kind == schema.end() || kind->second != field.kind || before == baseline.end() || after == target.end() ||
		    before->second.index() != field.kind || after->second.index() != field.kind ||
		    !ValidStateValue(before->second) || !ValidStateValue(after->second)) {
			return Fail(error, KEYS_CHANGED);
		}
		baselineBytes += ValueBytes(key, before->second);
		targetBytes += ValueBytes(key, after->second);
		if (baselineBytes > SNAPSHOT_BYTE_LIMIT || targetBytes > SNAPSHOT_BYTE_LIMIT) {
			return Fail(error, OVER_BUDGET);
		}
		if (!SettingsValueEqual(before->second, after->second)) {
			changed = true;
			changes |= field.effects;
		}
	}
	if (!changed) {
		return Fail(error, NO_CHANGE);
	}
	plan.version = version;
	plan.changeMask = changes;
	plan.domainMask = changes & SETTINGS_EFFECT_DOMAINS;
	plan.completion = (changes & SETTINGS_EFFECT_DISPLAY) != 0 ? 0 : 1;
	plan.rendererStrategy =
	    (changes & (SETTINGS_EFFECT_DISPLAY | SETTINGS_EFFECT_IMAGE | SETTINGS_EFFECT_RESOURCE)) != 0 ? 1 : 0;
	error.clear();
	return true;
}

// Each version is the one before with rows added only where absent.
SettingsEffectCatalog Extended(const SettingsEffectCatalog &before, std::initializer_list<Row> rows) {
	SettingsEffectCatalog catalog = before;
	for (const Row &row : rows) {
		catalog.emplace(row.first, row.second);
	}
	return catalog;
}

} // namespace

const SettingsEffectCatalog &SettingsEffectCatalogV1() {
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
	static const SettingsEffectCatalog catalog =
	    Extended(SettingsEffectCatalogV3(), {{"r_renderApi", {2, 64}}, {"r_renderDevice", {2, 64}}});
	return catalog;
}

const SettingsEffectCatalog &SettingsEffectCatalogV5() {
	static const SettingsEffectCatalog catalog = [] {
		SettingsEffectCatalog changed = SettingsEffectCatalogV4();
		// The swap interval became a live setting.
		changed["r_swapInterval"] = {0, 0};
		return changed;
	}();
	return catalog;
}

const SettingsEffectCatalog &SettingsEffectCatalogV6() {
	static const SettingsEffectCatalog catalog =
	    Extended(SettingsEffectCatalogV5(), {{"r_shadowMapCharacterSelfShadow", {1, 0}}});
	return catalog;
}

const SettingsEffectCatalog &SettingsEffectCatalogV7() {
	static const SettingsEffectCatalog catalog = Extended(SettingsEffectCatalogV6(), {{"r_ssaoMethod", {0, 0}}});
	return catalog;
}

bool BuildSettingsEffectPlan(const StateValues &baseline, const StateValues &target, const SettingsCatalog &schema,
                             SettingsEffectPlan &plan, std::string &error, uint32_t version) {
	try {
		return BuildPlan(baseline, target, schema, plan, error, version);
	} catch (...) {
		return Fail(error, PLAN_FAILED);
	}
}

bool ValidateSettingsEffectPlan(const SettingsEffectPlan &plan, const StateValues &baseline, const StateValues &target,
                                const SettingsCatalog &schema, std::string &error) {
	SettingsEffectPlan rebuilt;
	// A stored version 4 was chosen on purpose over the 76 keys it shares with version 5.
	if (!BuildSettingsEffectPlan(baseline, target, schema, rebuilt, error, plan.version == 4 ? 4 : 0)) {
		return false;
	}
	if (!(rebuilt == plan)) {
		return Fail(error, CONTRADICTS);
	}
	error.clear();
	return true;
}

} // namespace velmor::ui
