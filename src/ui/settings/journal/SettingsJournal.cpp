// The schema-1 settings journal: its checks, its codec over the shared journal text, and the SYSTEM
// reader that brings a journal written against an older catalog up to the current one.

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/retained/document/Value.h"
#include "ui/settings/SettingsEffectCatalogs.h"
#include "ui/settings/SettingsValues.h"
#include "ui/settings/journal/JournalFormat.h"
#include "ui/settings/journal/JournalRecords.h"

namespace velmor::ui {

namespace {

// These three limits feed Valid: the catalog, and so each snapshot, holds 1 to 1024 keys, while
// each of the three metadata maps is checked against 512.
constexpr size_t CATALOG_LIMIT = 1024;
constexpr uint64_t SNAPSHOT_LIMIT = 1024;
constexpr uint64_t METADATA_LIMIT = 512;

const char *const CATALOG_CHANGED = "Settings journal catalog changed";
const char *const BAD_METADATA = "Missing or invalid settings recovery metadata";
const char *const KEYS_CHANGED = "Settings journal catalog keys or types changed";
const char *const BAD_PATCH = "Settings journal patch does not match its snapshots";
const char *const UNKNOWN_SCHEMA = "Unknown settings journal schema";
const char *const UNKNOWN_COMMIT = "Unknown settings journal commit state";
const char *const INCOMPLETE_CURRENT = "SYSTEM recovery needs a complete current catalog read";
const char *const CURRENT_CHANGED = "SYSTEM recovery current catalog keys, types or values changed";
const char *const UPGRADE_FAILED = "SYSTEM settings journal upgrade allocation failed";

// The flat key layout that encoder and decoder share: three bare keys, and every other key under
// one of the MAPS names and a dot. The order of MAPS must match the pointer arrays in both codec
// functions, since these pair up by index; a swap in one place would file a map under another's
// name.
const std::vector<std::string_view> FIXED = {"attempt", "schema", "state"};
const std::vector<std::string_view> MAPS = {"baseline",       "target",        "patch",
                                            "displayRestore", "displayTarget", "placement"};

bool Fail(std::string &error, const char *message) {
	error = message;
	return false;
}

// Runs on both paths, because decoding ends by encoding again. Sizes are compared before keys, so
// once every catalog key is found in a snapshot of equal size, that snapshot cannot hold an extra
// key.
bool Valid(const SettingsRecoveryJournal &journal, const SettingsCatalog &catalog, std::string &error) {
	if (!journal::ValidAttempt(journal.attempt)) {
		return Fail(error, journal::BAD_ATTEMPT);
	}
	if (journal.state > 1) {
		return Fail(error, journal::BAD_STATE);
	}
	if (catalog.empty() || catalog.size() > CATALOG_LIMIT || journal.baseline.size() != catalog.size() ||
	    journal.target.size() != catalog.size()) {
		return Fail(error, CATALOG_CHANGED);
	}
	for (const StateValues *map : {&journal.baseline, &journal.target, &journal.patch}) {
		if (!journal::ValidMap(*map, SNAPSHOT_LIMIT, error)) {
			return false;
		}
	}
	// An empty metadata map is refused here, unlike an empty patch, which falls through to the
	// comparison at the end. Whatever message ValidMap left is replaced by the general one.
	for (const StateValues *map : {&journal.displayRestore, &journal.displayTarget, &journal.placement}) {
		if (map->empty() || !journal::ValidMap(*map, METADATA_LIMIT, error)) {
			return Fail(error, BAD_METADATA);
		}
	}
	StateValues changes;
	for (const auto &[key, kind] : catalog) {
		const auto before = journal.baseline.find(key);
		const auto after = journal.target.find(key);
		// The catalog's kind is the index of the alternative a StateValue holds, so a number
		// stored where the catalog has a text fails even if the key is right.
		if (before == journal.baseline.end() || after == journal.target.end() || before->second.index() != kind ||
		    after->second.index() != kind) {
			return Fail(error, KEYS_CHANGED);
		}
		// The patch is derived again instead of being believed: it must hold exactly the keys
		// whose values differ, with the target's values. With baseline {a:1, b:2} and target {a:1,
		// b:3} only {b:3} passes. Two equal snapshots give no changes and are refused.
		if (!SettingsValueEqual(before->second, after->second)) {
			changes.emplace(key, after->second);
		}
	}
	if (changes.empty() || !SettingsValuesEqual(changes, journal.patch)) {
		return Fail(error, BAD_PATCH);
	}
	return true;
}

// Reduces an effect catalog to key and kind, all that Valid needs. The hint at the end suits a
// source that is walked in key order.
SettingsCatalog Kinds(const SettingsEffectCatalog &effects) {
	SettingsCatalog catalog;
	for (const auto &[key, field] : effects) {
		catalog.emplace_hint(catalog.end(), key, field.kind);
	}
	return catalog;
}

// Tries the text against each catalog from the newest to the oldest, then fills in what an older
// one lacked. The journal is assigned only at the end, so a failure leaves the caller's copy as it
// was.
bool DecodeSystem(const std::string &text, const StateValues &current, SettingsRecoveryJournal &journal,
                  std::string &error) {
	// Newest first matters twice: front() is the catalog that current is checked against, and an
	// index above 0 in the loop below means that an upgrade is needed.
	const std::vector<SettingsCatalog> catalogs = {
	    Kinds(SettingsEffectCatalogV7()), Kinds(SettingsEffectCatalogV6()), Kinds(SettingsEffectCatalogV4()),
	    Kinds(SettingsEffectCatalogV3()), Kinds(SettingsEffectCatalogV2()), Kinds(SettingsEffectCatalogV1())};
	const SettingsCatalog &latest = catalogs.front();
	// The current values are checked before the text is read, because an upgrade copies them into
	// both snapshots. They must match the newest catalog key for key, even when the journal turns
	// out to need no upgrade.
	if (current.size() != latest.size()) {
		return Fail(error, INCOMPLETE_CURRENT);
	}
	for (const auto &[key, kind] : latest) {
		const auto found = current.find(key);
		if (found == current.end() || found->second.index() != kind || !ValidStateValue(found->second)) {
			return Fail(error, CURRENT_CHANGED);
		}
	}
	SettingsRecoveryJournal fresh;
	size_t used = 0;
	// Each failed try overwrites error, so when none fits the caller sees the message from the
	// oldest catalog.
	while (used < catalogs.size() && !DecodeSettingsJournal(text, catalogs[used], fresh, error)) {
		used++;
	}
	if (used == catalogs.size()) {
		return false;
	}
	if (used > 0) {
		// The settings the journal's build did not know are as they are now, in both snapshots.
		for (const auto &[key, value] : current) {
			// A key the journal already has keeps its recorded value, as emplace does not replace.
			// A new key gets the same value in baseline and target, so it adds no difference and
			// the patch still matches.
			if (fresh.baseline.emplace(key, value).second) {
				fresh.target.emplace(key, value);
			}
		}
		// Checked again against the newest catalog: a key that only the older catalog had would
		// leave the snapshots too large, and the upgrade fails.
		if (!Valid(fresh, latest, error)) {
			return false;
		}
	}
	journal = std::move(fresh);
	// Clears the messages left by newer catalogs that did not fit.
	error.clear();
	return true;
}

} // namespace

bool EncodeSettingsJournal(const SettingsRecoveryJournal &journal, const SettingsCatalog &catalog, std::string &text,
                           std::string &error) {
	if (!Valid(journal, catalog, error)) {
		return false;
	}
	// The state is written as a word and the schema as a number; DecodeSettingsJournal insists on
	// the same types.
	StateValues flattened = {{"attempt", StateValue(journal.attempt)},
	                         {"schema", StateValue(1.0)},
	                         {"state", StateValue(std::string(journal.state == 0 ? "pending" : "confirmed"))}};
	const StateValues *maps[] = {&journal.baseline,       &journal.target,        &journal.patch,
	                             &journal.displayRestore, &journal.displayTarget, &journal.placement};
	for (size_t i = 0; i < MAPS.size(); i++) {
		journal::Append(flattened, std::string(MAPS[i]) + ".", *maps[i]);
	}
	return journal::WriteJournal(flattened, 1, text, error);
}

bool DecodeSettingsJournal(const std::string &text, const SettingsCatalog &catalog, SettingsRecoveryJournal &journal,
                           std::string &error) {
	StateValues entries;
	if (!journal::ReadJournal(text, 1, entries, error)) {
		return false;
	}
	const auto schema = entries.find("schema");
	const auto state = entries.find("state");
	const auto attempt = entries.find("attempt");
	// A missing or wrongly typed attempt or state is reported as an unknown schema too; only a
	// text with a strange value reaches the commit-state message.
	if (schema == entries.end() || !std::holds_alternative<double>(schema->second) ||
	    std::get<double>(schema->second) != 1.0 || state == entries.end() ||
	    !std::holds_alternative<std::string>(state->second) || attempt == entries.end() ||
	    !std::holds_alternative<std::string>(attempt->second)) {
		return Fail(error, UNKNOWN_SCHEMA);
	}
	const std::string &stateText = std::get<std::string>(state->second);
	if (stateText != "pending" && stateText != "confirmed") {
		return Fail(error, UNKNOWN_COMMIT);
	}
	std::map<std::string, StateValues> maps;
	if (!journal::SplitJournalMaps(entries, FIXED, MAPS, maps, 1, error)) {
		return false;
	}
	SettingsRecoveryJournal fresh;
	fresh.state = stateText == "pending" ? 0 : 1;
	fresh.attempt = std::get<std::string>(attempt->second);
	StateValues *targets[] = {&fresh.baseline,       &fresh.target,        &fresh.patch,
	                          &fresh.displayRestore, &fresh.displayTarget, &fresh.placement};
	for (size_t i = 0; i < MAPS.size(); i++) {
		*targets[i] = std::move(maps[std::string(MAPS[i])]);
	}
	// The strictest check: the decoded journal is encoded again, which runs Valid, and the result
	// is compared with the input by CanonicalJournal. Only then does fresh replace the caller's
	// journal.
	std::string again;
	if (!EncodeSettingsJournal(fresh, catalog, again, error) || !journal::CanonicalJournal(text, again, 1, error)) {
		return false;
	}
	journal = std::move(fresh);
	error.clear();
	return true;
}

bool DecodeSystemSettingsJournal(const std::string &text, const StateValues &current, SettingsRecoveryJournal &journal,
                                 std::string &error) {
	// The upgrade copies whole catalogs and snapshots, so an exception on the way is turned into a
	// failed read here and does not reach the caller.
	try {
		return DecodeSystem(text, current, journal, error);
	} catch (...) {
		return journal::EffectFail(error, UPGRADE_FAILED);
	}
}

} // namespace velmor::ui
