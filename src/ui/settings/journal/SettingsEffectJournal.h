#pragma once

// Schema 2, the effect journal: an attempt whose effects reach the devices, with its plan and, for
// each planned domain, what restores it and what it is moving to. Besides the shared text's checks
// the encoder proves the plan against its catalog, that exactly the planned domains carry metadata,
// that image envelopes are whole, and that the window placement agrees with the window size.

#include <cstdint>
#include <string>

#include "ui/retained/state/State.h"
#include "ui/settings/journal/JournalRecords.h"

namespace velmor::ui {

// On failure text is untouched and error holds the first failing check's message.
bool EncodeSettingsEffectJournal(const SettingsEffectRecoveryJournal &journal, const SettingsCatalog &catalog,
                                 std::string &text, std::string &error);
// The schema-2 reader; the journal is replaced only when the text is exactly what encoding it gives.
bool DecodeEffect(const std::string &text, const SettingsCatalog &catalog, SettingsEffectRecoveryJournal &journal,
                  std::string &error);

// True when the entry exists and is a text.
bool ReadText(const StateValues &entries, const std::string &key, std::string &value);
// True when the entry exists and is a whole number from 0 to max (negative zero reads as 0); value
// is written only then.
bool ReadUnsigned(const StateValues &entries, const std::string &key, uint32_t max, uint32_t &value);
// The window placement of both snapshots: eighteen fields, exact integers, sizes in range, and the
// window size the snapshot's settings give.
bool Placement2(const StateValues &placement, const StateValues &baseline, const StateValues &target,
                std::string &error);

// The image-recovery envelope of an image metadata map (kind 1 restore, 2 target).
bool UnpackSettingsImageRecovery(const StateValues &values, uint32_t kind, const std::string &attempt,
                                 std::string &payload);
bool PackSettingsImageRecovery(const std::string &payload, uint32_t kind, const std::string &attempt,
                               StateValues &values);

} // namespace velmor::ui
