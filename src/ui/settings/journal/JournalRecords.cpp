#include "ui/settings/journal/JournalRecords.h"

#include <utility>

#include "ui/settings/journal/JournalFormat.h"
#include "ui/settings/journal/SettingsEffectJournal.h"

namespace velmor::ui {

namespace {

const char *const EMPTY_RECORD = "Settings journal record is empty";
const char *const UNKNOWN_HEADER = "Unknown settings journal schema header";
const char *const RECORD_FAILED = "Settings journal record allocation failed";

// A fresh journal of the schema, held by the record only once it decodes.
template <typename Journal, typename Decoder>
bool DecodeInto(const std::string &text, const SettingsCatalog &catalog, SettingsJournalRecord &record,
                std::string &error, Decoder decode) {
	auto fresh = std::make_unique<Journal>();
	if (!decode(text, catalog, *fresh, error)) {
		return false;
	}
	record.Hold(std::unique_ptr<const Journal>(std::move(fresh)));
	error.clear();
	return true;
}

} // namespace

void SettingsJournalRecord::Hold(std::unique_ptr<const SettingsRecoveryJournal> journal) {
	effect.reset();
	settings = std::move(journal);
}

void SettingsJournalRecord::Hold(std::unique_ptr<const SettingsEffectRecoveryJournal> journal) {
	settings.reset();
	effect = std::move(journal);
}

bool EncodeSettingsJournalRecord(const SettingsJournalRecord &record, const SettingsCatalog &catalog,
                                 std::string &text, std::string &error) {
	try {
		if (record.Empty()) {
			return journal::EffectFail(error, EMPTY_RECORD);
		}
		if (record.Kind() == 0) {
			return EncodeSettingsJournal(*record.Settings(), catalog, text, error);
		}
		return EncodeSettingsEffectJournal(*record.Effect(), catalog, text, error);
	} catch (...) {
		return journal::EffectFail(error, RECORD_FAILED);
	}
}

bool DecodeSettingsJournalRecord(const std::string &text, const SettingsCatalog &catalog,
                                 SettingsJournalRecord &record, std::string &error) {
	try {
		if (text.size() < journal::JOURNAL_HEADER_BYTES) {
			return journal::EffectFail(error, UNKNOWN_HEADER);
		}
		if (text.compare(0, journal::JOURNAL_HEADER_BYTES, journal::HeaderLine(1)) == 0) {
			return DecodeInto<SettingsRecoveryJournal>(text, catalog, record, error, DecodeSettingsJournal);
		}
		if (text.compare(0, journal::JOURNAL_HEADER_BYTES, journal::HeaderLine(2)) == 0) {
			return DecodeInto<SettingsEffectRecoveryJournal>(text, catalog, record, error, DecodeEffect);
		}
		return journal::EffectFail(error, UNKNOWN_HEADER);
	} catch (...) {
		return journal::EffectFail(error, RECORD_FAILED);
	}
}

} // namespace velmor::ui
