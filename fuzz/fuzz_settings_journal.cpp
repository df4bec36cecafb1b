// The settings recovery file is read at every start: outside data. The input (after one flag byte)
// is the file, or the body of one given a header and its correct checksum so the body's reader is
// reached: the schema-1 header when the flag's two low bits are 1, the schema-2 header when its
// second bit is set (half the inputs). It goes to the record decoder and to the SYSTEM reader with
// the current catalog and a complete read of the current settings, and the image maps of a
// schema-2 body to the image-recovery envelope's reader. A text either side accepts is exactly what
// encoding the journal gives again; a refused one leaves record and journal as they were.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "FuzzSupport.h"
#include "ui/settings/SettingsEffectCatalogs.h"
#include "ui/settings/journal/JournalFormat.h"
#include "ui/settings/journal/JournalRecords.h"
#include "ui/settings/journal/SettingsEffectJournal.h"

namespace {

using velmor::ui::SettingsCatalog;
using velmor::ui::SettingsEffectRecoveryJournal;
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

// Each image map of a schema-2 body through the envelope reader: what it accepts packs back to the
// same map; what it refuses leaves the payload alone.
void ImageMaps(const std::string &text) {
	StateValues entries;
	std::string error;
	if (!velmor::ui::journal::ReadJournal(text, 2, entries, error)) {
		return;
	}
	const auto owner = entries.find("attempt");
	const std::string attempt = owner != entries.end() && std::holds_alternative<std::string>(owner->second)
	                                ? std::get<std::string>(owner->second)
	                                : std::string("00112233445566778899aabbccddeeff");
	const std::pair<const char *, uint32_t> maps[] = {{"imageRestore.", 1}, {"imageTarget.", 2}};
	for (const auto &[prefix, kind] : maps) {
		StateValues map;
		const std::string start(prefix);
		for (auto at = entries.lower_bound(start); at != entries.end() && at->first.compare(0, start.size(), start) == 0;
		     ++at) {
			map.emplace(at->first.substr(start.size()), at->second);
		}
		for (uint32_t asked : {kind, 3 - kind}) {
			std::string payload = "kept";
			if (velmor::ui::UnpackSettingsImageRecovery(map, asked, attempt, payload)) {
				StateValues again = {{"left", StateValue(1.0)}};
				Check(velmor::ui::PackSettingsImageRecovery(payload, asked, attempt, again) && again == map);
			} else {
				Check(payload == "kept");
			}
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size == 0) {
		return 0;
	}
	std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
	const int schema = (data[0] & 2) != 0 ? 2 : (data[0] & 1) != 0 ? 1 : 0;
	if (schema != 0) {
		text = velmor::ui::journal::HeaderLine(schema) + velmor::ui::journal::Checksum(text) + "\n" + text;
	}
	velmor::ui::SettingsJournalRecord record;
	std::string error;
	if (velmor::ui::DecodeSettingsJournalRecord(text, Current(), record, error)) {
		Check(error.empty() && record.Kind() == (text[25] == '2' ? 1 : 0));
		std::string again;
		Check(velmor::ui::EncodeSettingsJournalRecord(record, Current(), again, error) && again == text);
	} else {
		Check(!error.empty() && record.Empty());
	}
	if (text.compare(0, velmor::ui::journal::JOURNAL_HEADER_BYTES, velmor::ui::journal::HeaderLine(2)) == 0) {
		SettingsEffectRecoveryJournal effect;
		effect.attempt = "kept";
		if (!velmor::ui::DecodeEffect(text, Current(), effect, error)) {
			Check(!error.empty() && effect.attempt == "kept" && effect.baseline.empty());
		}
		ImageMaps(text);
		return 0;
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
