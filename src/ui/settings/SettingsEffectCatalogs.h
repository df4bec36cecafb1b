#pragma once

// The versioned catalogs of SYSTEM settings and the device work a change of each needs. A journal
// written by an older build carries an older catalog's keys; each version is built once and shared.
// The plan of an attempt is read off the catalog whose key count matches the snapshots.

#include <cstdint>
#include <map>
#include <string>

#include "ui/retained/state/State.h"

namespace velmor::ui {

// Setting key to the alternative its value must have: 0 number, 1 boolean, 2 text.
using SettingsCatalog = std::map<std::string, uint64_t>;

struct SettingsEffectField {
	uint64_t kind = 0;    // the value's alternative: 0 number, 1 boolean, 2 string
	uint32_t effects = 0; // effect classes a change needs; 0 applies live
};

using SettingsEffectCatalog = std::map<std::string, SettingsEffectField>;

const SettingsEffectCatalog &SettingsEffectCatalogV1();
const SettingsEffectCatalog &SettingsEffectCatalogV2();
const SettingsEffectCatalog &SettingsEffectCatalogV3();
const SettingsEffectCatalog &SettingsEffectCatalogV4();
const SettingsEffectCatalog &SettingsEffectCatalogV5();
const SettingsEffectCatalog &SettingsEffectCatalogV6();
const SettingsEffectCatalog &SettingsEffectCatalogV7();

// Effect classes: the five low bits are the device domains an attempt journals.
enum : uint32_t {
	SETTINGS_EFFECT_DISPLAY = 1,
	SETTINGS_EFFECT_IMAGE = 2,
	SETTINGS_EFFECT_AUDIO = 4,
	SETTINGS_EFFECT_DEFERRED = 8,
	SETTINGS_EFFECT_RESOURCE = 16,
	SETTINGS_EFFECT_PRESET = 32,
	SETTINGS_EFFECT_RENDERER_SELECTION = 64,
	SETTINGS_EFFECT_DOMAINS = 31,
};

struct SettingsEffectPlan {
	uint32_t version = 1;
	uint32_t changeMask = 0;
	uint32_t domainMask = 0;
	uint32_t completion = 1;       // 0 display-confirmed, 1 automatic
	uint32_t rendererStrategy = 0; // 0 none, 1 coalesced-device

	bool operator==(const SettingsEffectPlan &) const = default;
};

// The plan of the change from baseline to target. Version 0 lets the schema's key count choose the
// catalog; 1 to 7 ask for one. On failure the plan is left as it was and error holds the message.
bool BuildSettingsEffectPlan(const StateValues &baseline, const StateValues &target, const SettingsCatalog &schema,
                             SettingsEffectPlan &plan, std::string &error, uint32_t version = 0);
// True, error emptied, when the stored plan is the one the snapshots give.
bool ValidateSettingsEffectPlan(const SettingsEffectPlan &plan, const StateValues &baseline, const StateValues &target,
                                const SettingsCatalog &schema, std::string &error);

} // namespace velmor::ui
