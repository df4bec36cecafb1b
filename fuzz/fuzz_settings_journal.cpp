// The settings recovery file is read at every start: outside data. The input (after one flag byte)
// is the file, or when the flag is odd the body of one, given the schema-1 header and its correct
// checksum so the body's reader is reached. It goes to the record decoder and to the SYSTEM reader
// with the current catalog and a complete read of the current settings. A text either side accepts
// is exactly what encoding the journal gives again; a refused one leaves record and journal as
// they were.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "ui/settings/SettingsEffectCatalogs.h"
#include "ui/settings/journal/JournalFormat.h"
#include "ui/settings/journal/JournalRecords.h"

namespace {

using velmor::ui::SettingsCatalog;
using velmor::ui::SettingsRecoveryJournal;
using velmor::ui::StateValue;
using velmor::ui::StateValues;

const SettingsCatalog &Current() {
	static const SettingsCatalog catalog = [] {
		SettingsCatalog kinds;
		for (const auto &[key, field] : velmor::ui::SettingsEffectCatalogV7()) {
			kinds.emplace(key, field.kind);
		}
		return kinds;
	}();
	return catalog;
}

const StateValues &CurrentValues() {
	static const StateValues values = [] {
		StateValues read;
		for (const auto &[key, kind] : Current()) {
			read.emplace(key, kind == 0 ? StateValue(1.0) : kind == 1 ? StateValue(true) : StateValue(std::string("x")));
		}
		return read;
	}();
	return values;
}

bool Same(const SettingsRecoveryJournal &a, const SettingsRecoveryJournal &b) {
	return a.state == b.state && a.attempt == b.attempt && a.baseline == b.baseline && a.target == b.target &&
	       a.patch == b.patch && a.displayRestore == b.displayRestore && a.displayTarget == b.displayTarget &&
	       a.placement == b.placement;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size == 0) {
		return 0;
	}
	std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
	if ((data[0] & 1) != 0) {
		text = velmor::ui::journal::HeaderLine(1) + velmor::ui::journal::Checksum(text) + "\n" + text;
	}
	velmor::ui::SettingsJournalRecord record;
	std::string error;
	if (velmor::ui::DecodeSettingsJournalRecord(text, Current(), record, error)) {
		Check(error.empty() && record.Kind() == 0);
		std::string again;
		Check(velmor::ui::EncodeSettingsJournalRecord(record, Current(), again, error) && again == text);
	} else {
		Check(!error.empty() && record.Empty());
	}
	SettingsRecoveryJournal journal;
	journal.attempt = "kept";
	const SettingsRecoveryJournal before = journal;
	if (velmor::ui::DecodeSystemSettingsJournal(text, CurrentValues(), journal, error)) {
		// The upgraded journal is a valid current one; one read as it is gives the same text again.
		std::string again;
		Check(velmor::ui::EncodeSettingsJournal(journal, Current(), again, error));
		SettingsRecoveryJournal direct;
		if (velmor::ui::DecodeSettingsJournal(text, Current(), direct, error)) {
			Check(again == text && Same(direct, journal));
		}
	} else {
		Check(!error.empty() && Same(journal, before));
	}
	return 0;
}
