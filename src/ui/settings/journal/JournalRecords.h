#pragma once

// The in-memory forms of a settings recovery journal and the record that holds a decoded journal of
// either schema. Plain data: all checking lives in the codecs.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ui/retained/state/State.h"

namespace velmor::ui {

// Setting key to the alternative its value must have: 0 number, 1 boolean, 2 text.
using SettingsCatalog = std::map<std::string, uint64_t>;

// Schema 1: one attempt on the SYSTEM settings.
struct SettingsRecoveryJournal {
	uint32_t state = 0; // 0 pending, 1 confirmed
	std::string attempt; // 32 lower-case hexadecimal digits, not all zero
	StateValues baseline;
	StateValues target;
	StateValues patch;
	StateValues displayRestore;
	StateValues displayTarget;
	StateValues placement;
};

struct SettingsEffectPlan {
	uint32_t version = 1;
	uint32_t changeMask = 0;
	uint32_t domainMask = 0;
	uint32_t completion = 1;       // 0 display-confirmed, 1 automatic
	uint32_t rendererStrategy = 0; // 0 none, 1 coalesced-device

	bool operator==(const SettingsEffectPlan &) const = default;
};

// Schema 2: an attempt that needs device work.
struct SettingsEffectRecoveryJournal {
	uint32_t state = 0;
	std::string attempt;
	SettingsEffectPlan plan;
	StateValues baseline;
	StateValues target;
	StateValues patch;
	StateValues displayRestore;
	StateValues displayTarget;
	StateValues placement;
	StateValues imageRestore;
	StateValues imageTarget;
	StateValues resourceRestore;
	StateValues resourceTarget;
	StateValues audioRestore;
	StateValues audioTarget;
	StateValues deferredRestore;
	StateValues deferredTarget;
};

// At most one decoded journal, owned and read-only; empty until a decode succeeds.
class SettingsJournalRecord {
public:
	bool Empty() const { return settings == nullptr && effect == nullptr; }
	// 0 a settings journal, 1 an effect journal; -1 when empty.
	int Kind() const { return settings != nullptr ? 0 : effect != nullptr ? 1 : -1; }
	const SettingsRecoveryJournal *Settings() const { return settings.get(); }
	const SettingsEffectRecoveryJournal *Effect() const { return effect.get(); }

	void Hold(std::unique_ptr<const SettingsRecoveryJournal> journal);
	void Hold(std::unique_ptr<const SettingsEffectRecoveryJournal> journal);

private:
	std::unique_ptr<const SettingsRecoveryJournal> settings;
	std::unique_ptr<const SettingsEffectRecoveryJournal> effect;
};

bool EncodeSettingsJournalRecord(const SettingsJournalRecord &record, const SettingsCatalog &catalog,
                                 std::string &text, std::string &error);
// The schema by the header line; the record changes only when the decode succeeds.
bool DecodeSettingsJournalRecord(const std::string &text, const SettingsCatalog &catalog,
                                 SettingsJournalRecord &record, std::string &error);

// Schema 1. Decode replaces the journal only on success.
bool EncodeSettingsJournal(const SettingsRecoveryJournal &journal, const SettingsCatalog &catalog, std::string &text,
                           std::string &error);
bool DecodeSettingsJournal(const std::string &text, const SettingsCatalog &catalog, SettingsRecoveryJournal &journal,
                           std::string &error);
// A schema-1 journal an older build may have written against a smaller catalog, brought up to the
// current one with the settings' current values.
bool DecodeSystemSettingsJournal(const std::string &text, const StateValues &current, SettingsRecoveryJournal &journal,
                                 std::string &error);

} // namespace velmor::ui
