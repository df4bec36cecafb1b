#pragma once

// The versioned catalogs of SYSTEM settings and the device work a change of each needs. A journal
// written by an older build carries an older catalog's keys; each version is built once and shared.

#include <cstdint>
#include <map>
#include <string>

namespace velmor::ui {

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

} // namespace velmor::ui
