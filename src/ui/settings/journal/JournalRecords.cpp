/*
 * Encodes and decodes a SettingsJournalRecord by choosing the codec for its schema, from the
 * record's Kind when encoding and from the header line when decoding. Only schema 1 is passed on
 * to a codec; a schema 2 record or text is answered with an error. Exceptions are caught here and
 * turned into a false result.
 */
#include "ui/settings/journal/JournalRecords.h"

#include <utility>

#include "ui/settings/journal/JournalFormat.h"

namespace velmor::ui {

namespace {

const char *const EMPTY_RECORD = "Settings journal record is empty";
const char *const UNKNOWN_HEADER = "Unknown settings journal schema header";
const char *const RECORD_FAILED = "Settings journal record allocation failed";
// The effect journal's codec is not built yet: its texts are refused, never misread.
const char *const NO_EFFECT_CODEC = "Settings effect journal is not available yet";

} // namespace

// Dropping the other schema's journal keeps at most one held, which Kind depends on. A null
// pointer leaves the record empty.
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
		return journal::EffectFail(error, NO_EFFECT_CODEC);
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
			// Decoded into a separate object, because a held journal is const and a failed decode
			// must leave the record as it was.
			auto fresh = std::make_unique<SettingsRecoveryJournal>();
			if (!DecodeSettingsJournal(text, catalog, *fresh, error)) {
				return false;
			}
			record.Hold(std::unique_ptr<const SettingsRecoveryJournal>(std::move(fresh)));
			error.clear();
			return true;
		}
		if (text.compare(0, journal::JOURNAL_HEADER_BYTES, journal::HeaderLine(2)) == 0) {
			return journal::EffectFail(error, NO_EFFECT_CODEC);
		}
		return journal::EffectFail(error, UNKNOWN_HEADER);
	} catch (...) {
		return journal::EffectFail(error, RECORD_FAILED);
	}
}

} // namespace velmor::ui
