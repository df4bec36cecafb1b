/*
 * Writes and reads schema 2 journals. The encoder checks the attempt, state, plan, snapshots,
 * patch, domain metadata and placement in that order, then flattens the record under prefixed keys
 * and hands it to WriteJournal. The decoder rebuilds a record from the parsed entries and encodes
 * it again, so it gets the same checks without repeating them, and accepts the text only if both
 * spellings match byte for byte. EFFECT_FIXED, EFFECT_MAPS, EFFECT_METADATA and the two EffectMaps
 * lists are tied together by name or position and have to change together.
 */
#include "ui/settings/journal/SettingsEffectJournal.h"

#include <cmath>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "renderer/images/policy/ImageRecoveryEnvelope.h"
#include "ui/settings/SettingsEffectCatalogs.h"
#include "ui/settings/SettingsValues.h"
#include "ui/settings/journal/JournalFormat.h"

namespace velmor::ui {

namespace {

constexpr uint64_t EFFECT_SNAPSHOT_LIMIT = 1024;
constexpr size_t EFFECT_PLACEMENT_FIELDS = 18;
constexpr double EFFECT_MIN_WIDTH = 320;
constexpr double EFFECT_MIN_HEIGHT = 240;
constexpr double EFFECT_MAX_EXTENT = 16384;

const char *const EFFECT_BAD_PATCH = "Settings effect journal patch does not match its snapshots";
const char *const EFFECT_BAD_DOMAINS = "Settings effect journal has missing or surplus domain metadata";
const char *const EFFECT_BAD_ENVELOPE = "Invalid versioned image recovery envelope";
const char *const PLACEMENT_COUNT = "Settings effect placement requires exactly eighteen fields";
const char *const PLACEMENT_FIELD = "Invalid settings effect placement field";
const char *const PLACEMENT_INTEGER = "Settings effect placement is not an exact integer";
const char *const PLACEMENT_NORMAL = "Invalid settings effect normal placement";
const char *const PLACEMENT_SIZE = "Settings effect placement dimensions are invalid";
const char *const PLACEMENT_WINDOW = "Settings effect placement contradicts catalog window dimensions";
const char *const EFFECT_ENCODE_FAILED = "Settings effect journal allocation failed";
const char *const EFFECT_BAD_HEADER = "Invalid settings effect journal schema or plan";
const char *const EFFECT_BAD_COMMIT = "Unknown settings effect commit state";
const char *const EFFECT_BAD_COMPLETION = "Unknown settings effect completion";
const char *const EFFECT_BAD_STRATEGY = "Unknown settings effect renderer strategy";

// The eight header entries that EncodeEffect writes outside the maps. One written but not listed
// here would make SplitJournalMaps refuse the text: plan.extra, for example, would be read as a
// map named plan.
const std::vector<std::string_view> EFFECT_FIXED = {"attempt",         "plan.changeMask", "plan.completion",
                                             "plan.domainMask", "plan.rendererStrategy", "plan.version",
                                             "schema",          "state"};
// Same order as EffectMaps, since encoder and decoder pair the two lists by index. A name out of
// place would store one map's entries under another's prefix.
const std::vector<std::string_view> EFFECT_MAPS = {
    "baseline",     "target",          "patch",          "displayRestore", "displayTarget",
    "placement",    "imageRestore",    "imageTarget",    "resourceRestore", "resourceTarget",
    "audioRestore", "audioTarget",     "deferredRestore", "deferredTarget"};
// The metadata maps from displayRestore on: the domain bits that require each, and the image kind
// of an envelope it may hold (0 for none).
struct EffectMetadata {
	uint32_t bits;
	uint32_t imageKind;
};
// Row i describes map i + 3 of EffectMaps, because baseline, target and patch have no row: row 3
// is imageRestore and row 7 is audioRestore.
const EffectMetadata EFFECT_METADATA[] = {
    {SETTINGS_EFFECT_DISPLAY | SETTINGS_EFFECT_IMAGE | SETTINGS_EFFECT_RESOURCE, 0},
    {SETTINGS_EFFECT_DISPLAY | SETTINGS_EFFECT_IMAGE | SETTINGS_EFFECT_RESOURCE, 0},
    {SETTINGS_EFFECT_DISPLAY | SETTINGS_EFFECT_IMAGE | SETTINGS_EFFECT_RESOURCE, 0},
    {SETTINGS_EFFECT_IMAGE, 1},
    {SETTINGS_EFFECT_IMAGE, 2},
    {SETTINGS_EFFECT_RESOURCE, 0},
    {SETTINGS_EFFECT_RESOURCE, 0},
    {SETTINGS_EFFECT_AUDIO, 0},
    {SETTINGS_EFFECT_AUDIO, 0},
    {SETTINGS_EFFECT_DEFERRED, 0},
    {SETTINGS_EFFECT_DEFERRED, 0},
};
constexpr uint32_t EFFECT_PLACEMENT_DOMAINS = SETTINGS_EFFECT_DISPLAY | SETTINGS_EFFECT_IMAGE | SETTINGS_EFFECT_RESOURCE;

// The journal's maps in field order, baseline to deferredTarget.
std::vector<const StateValues *> EffectMaps(const SettingsEffectRecoveryJournal &j) {
	return {&j.baseline,        &j.target,         &j.patch,        &j.displayRestore, &j.displayTarget,
	        &j.placement,       &j.imageRestore,   &j.imageTarget,  &j.resourceRestore, &j.resourceTarget,
	        &j.audioRestore,    &j.audioTarget,    &j.deferredRestore, &j.deferredTarget};
}

// The mutable list lets DecodeEffect fill the fields by index; it has to keep the order of the
// const one.
std::vector<StateValues *> EffectMaps(SettingsEffectRecoveryJournal &j) {
	return {&j.baseline,        &j.target,         &j.patch,        &j.displayRestore, &j.displayTarget,
	        &j.placement,       &j.imageRestore,   &j.imageTarget,  &j.resourceRestore, &j.resourceTarget,
	        &j.audioRestore,    &j.audioTarget,    &j.deferredRestore, &j.deferredTarget};
}

// Rebuilds the patch from the snapshots and requires the stored one to equal it. With baseline
// a=1, b=2 and target a=1, b=3, c=true, the patch must be exactly b=3, c=true. A key found only in
// baseline yields no entry.
bool PatchMatches(const SettingsEffectRecoveryJournal &j) {
	StateValues changes;
	for (const auto &[key, value] : j.target) {
		const auto before = j.baseline.find(key);
		if (before == j.baseline.end() || !SettingsValueEqual(before->second, value)) {
			changes.emplace_hint(changes.end(), key, value);
		}
	}
	return SettingsValuesEqual(changes, j.patch);
}

bool DomainMetadata(const SettingsEffectRecoveryJournal &j, std::string &error) {
	const std::vector<const StateValues *> maps = EffectMaps(j);
	for (size_t i = 0; i < std::size(EFFECT_METADATA); i++) {
		const StateValues &map = *maps[3 + i];
		const bool planned = (j.plan.domainMask & EFFECT_METADATA[i].bits) != 0;
		// True in both bad cases: a planned map that is empty (missing) and an unplanned one that
		// has entries (surplus). With only SETTINGS_EFFECT_AUDIO planned, audioRestore and
		// audioTarget must have entries and the other nine maps must be empty.
		if (map.empty() == planned) {
			return journal::EffectFail(error, EFFECT_BAD_DOMAINS);
		}
		// An image map with a codec key is an envelope, checked by unpacking it for its kind and
		// this attempt; the frame itself is not kept. Other maps, including image maps without
		// that key, get the EffectMap limits.
		if (EFFECT_METADATA[i].imageKind != 0 && map.count("codec") != 0) {
			std::string frame;
			if (!imageRecovery::Unpack(map, EFFECT_METADATA[i].imageKind, j.attempt, frame)) {
				return journal::EffectFail(error, EFFECT_BAD_ENVELOPE);
			}
		} else if (!journal::EffectMap(map, error)) {
			return false;
		}
	}
	return true;
}

// A number that is a 32-bit integer exactly; false with the message that says why not.
bool PlacementInteger(const StateValues &placement, const std::string &key, double &value, std::string &error) {
	const auto found = placement.find(key);
	const double *number = found != placement.end() ? std::get_if<double>(&found->second) : nullptr;
	if (number == nullptr) {
		return journal::EffectFail(error, PLACEMENT_FIELD);
	}
	// Written as a negated range so that NaN fails too. The range test has to come before the
	// cast, since converting a double outside int32_t is undefined. 10.5 passes the range but
	// becomes 10 and is refused.
	if (!(*number >= -2147483648.0 && *number <= 2147483647.0) ||
	    *number != static_cast<double>(static_cast<int32_t>(*number))) {
		return journal::EffectFail(error, PLACEMENT_INTEGER);
	}
	value = *number;
	return true;
}

// The snapshot's window setting equal to the placement's size. A missing or mistyped setting is a
// contradiction, not a failure of the encoder.
bool WindowSetting(const StateValues &snapshot, const char *key, double size) {
	const auto found = snapshot.find(key);
	const double *number = found != snapshot.end() ? std::get_if<double>(&found->second) : nullptr;
	return number != nullptr && *number == size;
}

bool PlacementOf(const StateValues &placement, const std::string &prefix, const StateValues &snapshot,
                 std::string &error) {
	// The order fixes the indices used below: 2 and 3 are the size, 6 and 7 the normal size.
	static const char *const FIELDS[] = {"x",       "y",       "width",       "height",
	                                     "normalX", "normalY", "normalWidth", "normalHeight"};
	double values[std::size(FIELDS)];
	for (size_t i = 0; i < std::size(FIELDS); i++) {
		if (!PlacementInteger(placement, prefix + FIELDS[i], values[i], error)) {
			return false;
		}
	}
	const auto normal = placement.find(prefix + "normalValid");
	const bool *normalValid = normal != placement.end() ? std::get_if<bool>(&normal->second) : nullptr;
	if (normalValid == nullptr) {
		return journal::EffectFail(error, PLACEMENT_NORMAL);
	}
	const double width = values[2];
	const double height = values[3];
	const double normalWidth = values[6];
	const double normalHeight = values[7];
	// The normal size counts only when normalValid is true, though its fields must be present
	// integers either way. A width of 320 passes and 319 fails; the position has no limit beyond
	// the 32-bit range.
	if (width < EFFECT_MIN_WIDTH || width > EFFECT_MAX_EXTENT || height < EFFECT_MIN_HEIGHT || height > EFFECT_MAX_EXTENT ||
	    (*normalValid && (normalWidth <= 0 || normalWidth > EFFECT_MAX_EXTENT || normalHeight <= 0 ||
	                      normalHeight > EFFECT_MAX_EXTENT))) {
		return journal::EffectFail(error, PLACEMENT_SIZE);
	}
	if (!WindowSetting(snapshot, "r_windowWidth", width) || !WindowSetting(snapshot, "r_windowHeight", height)) {
		return journal::EffectFail(error, PLACEMENT_WINDOW);
	}
	return true;
}

bool EncodeEffect(const SettingsEffectRecoveryJournal &j, const SettingsCatalog &catalog, std::string &text,
            std::string &error) {
	if (!journal::ValidAttempt(j.attempt)) {
		return journal::EffectFail(error, journal::BAD_ATTEMPT);
	}
	if (j.state > 1) {
		return journal::EffectFail(error, journal::BAD_STATE);
	}
	if (!ValidateSettingsEffectPlan(j.plan, j.baseline, j.target, catalog, error)) {
		return false;
	}
	for (const StateValues *map : {&j.baseline, &j.target, &j.patch}) {
		if (!journal::ValidMap(*map, EFFECT_SNAPSHOT_LIMIT, error)) {
			return false;
		}
	}
	if (!PatchMatches(j)) {
		return journal::EffectFail(error, EFFECT_BAD_PATCH);
	}
	if (!DomainMetadata(j, error)) {
		return false;
	}
	if ((j.plan.domainMask & EFFECT_PLACEMENT_DOMAINS) != 0 && !Placement2(j.placement, j.baseline, j.target, error)) {
		return false;
	}
	StateValues flattened = {
	    {"schema", StateValue(2.0)},
	    {"state", StateValue(std::string(j.state == 0 ? "pending" : "confirmed"))},
	    {"attempt", StateValue(j.attempt)},
	    {"plan.version", StateValue(static_cast<double>(j.plan.version))},
	    {"plan.changeMask", StateValue(static_cast<double>(j.plan.changeMask))},
	    {"plan.domainMask", StateValue(static_cast<double>(j.plan.domainMask))},
	    {"plan.completion", StateValue(std::string(j.plan.completion == 0 ? "display-confirmed" : "automatic"))},
	    {"plan.rendererStrategy", StateValue(std::string(j.plan.rendererStrategy == 0 ? "none" : "coalesced-device"))},
	};
	const std::vector<const StateValues *> maps = EffectMaps(j);
	// The prefix keeps equal keys apart, so r_windowWidth becomes baseline.r_windowWidth and
	// target.r_windowWidth. No map is named plan, so Append cannot meet a header key that is
	// already there.
	for (size_t i = 0; i < EFFECT_MAPS.size(); i++) {
		journal::Append(flattened, std::string(EFFECT_MAPS[i]) + ".", *maps[i]);
	}
	return journal::WriteJournal(flattened, 2, text, error);
}

} // namespace

bool ReadText(const StateValues &entries, const std::string &key, std::string &value) {
	const auto found = entries.find(key);
	const std::string *text = found != entries.end() ? std::get_if<std::string>(&found->second) : nullptr;
	if (text == nullptr) {
		return false;
	}
	value = *text;
	return true;
}

bool ReadUnsigned(const StateValues &entries, const std::string &key, uint32_t max, uint32_t &value) {
	const auto found = entries.find(key);
	const double *number = found != entries.end() ? std::get_if<double>(&found->second) : nullptr;
	// The negated range also refuses NaN, and the truncation test refuses fractions: 2.5 truncates
	// to 2 and differs. Both come before the cast to uint32_t, which needs a value in range.
	if (number == nullptr || !(*number >= 0 && *number <= max) ||
	    !SettingsValueEqual(StateValue(*number), StateValue(std::trunc(*number)))) {
		return false;
	}
	value = static_cast<uint32_t>(*number);
	return true;
}

bool Placement2(const StateValues &placement, const StateValues &baseline, const StateValues &target,
                std::string &error) {
	// Each side needs eight numbers and normalValid, nine fields, so two sides make eighteen. With
	// the count exact and each required key found, there is no room for an unknown key.
	if (placement.size() != EFFECT_PLACEMENT_FIELDS) {
		return journal::EffectFail(error, PLACEMENT_COUNT);
	}
	return PlacementOf(placement, "baseline.", baseline, error) && PlacementOf(placement, "target.", target, error);
}

bool EncodeSettingsEffectJournal(const SettingsEffectRecoveryJournal &journal, const SettingsCatalog &catalog,
                                 std::string &text, std::string &error) {
	// text is assigned only near the end of WriteJournal, after its last check, so a refusal or an
	// exception leaves it unchanged.
	try {
		return EncodeEffect(journal, catalog, text, error);
	} catch (...) {
		return journal::EffectFail(error, EFFECT_ENCODE_FAILED);
	}
}

bool DecodeEffect(const std::string &text, const SettingsCatalog &catalog, SettingsEffectRecoveryJournal &journal,
                  std::string &error) {
	StateValues entries;
	if (!journal::ReadJournal(text, 2, entries, error)) {
		return false;
	}
	SettingsEffectRecoveryJournal fresh;
	uint32_t schema = 0;
	std::string state;
	std::string completion;
	std::string strategy;
	// The version must be 1 to 7. The mask limits here are only numeric upper bounds;
	// ValidateSettingsEffectPlan judges the plan when the record is encoded again.
	if (!ReadUnsigned(entries, "schema", 2, schema) || schema != 2 || !ReadText(entries, "attempt", fresh.attempt) ||
	    !ReadText(entries, "state", state) || !ReadUnsigned(entries, "plan.version", 7, fresh.plan.version) ||
	    fresh.plan.version == 0 || !ReadUnsigned(entries, "plan.changeMask", 127, fresh.plan.changeMask) ||
	    !ReadUnsigned(entries, "plan.domainMask", SETTINGS_EFFECT_DOMAINS, fresh.plan.domainMask) ||
	    !ReadText(entries, "plan.completion", completion) || !ReadText(entries, "plan.rendererStrategy", strategy)) {
		return journal::EffectFail(error, EFFECT_BAD_HEADER);
	}
	if (state != "pending" && state != "confirmed") {
		return journal::EffectFail(error, EFFECT_BAD_COMMIT);
	}
	if (completion != "display-confirmed" && completion != "automatic") {
		return journal::EffectFail(error, EFFECT_BAD_COMPLETION);
	}
	if (strategy != "none" && strategy != "coalesced-device") {
		return journal::EffectFail(error, EFFECT_BAD_STRATEGY);
	}
	fresh.state = state == "pending" ? 0 : 1;
	fresh.plan.completion = completion == "display-confirmed" ? 0 : 1;
	fresh.plan.rendererStrategy = strategy == "none" ? 0 : 1;
	std::map<std::string, StateValues> maps;
	if (!journal::SplitJournalMaps(entries, EFFECT_FIXED, EFFECT_MAPS, maps, 2, error)) {
		return false;
	}
	const std::vector<StateValues *> targets = EffectMaps(fresh);
	// A map absent from the text has no element, so the lookup creates an empty one; whether it
	// may be empty is decided by the encoding below.
	for (size_t i = 0; i < EFFECT_MAPS.size(); i++) {
		*targets[i] = std::move(maps[std::string(EFFECT_MAPS[i])]);
	}
	std::string again;
	// Encoding again runs the plan, patch, metadata and placement checks on the decoded record.
	// The comparison then refuses a different spelling of the same data, such as a space after a
	// colon, even with a matching checksum.
	if (!EncodeSettingsEffectJournal(fresh, catalog, again, error) || !journal::CanonicalJournal(text, again, 2, error)) {
		return false;
	}
	journal = std::move(fresh);
	error.clear();
	return true;
}

bool UnpackSettingsImageRecovery(const StateValues &values, uint32_t kind, const std::string &attempt,
                                 std::string &payload) {
	return imageRecovery::Unpack(values, kind, attempt, payload);
}

// The journal's encoder unpacks an image map that has a codec key with kind 1 for imageRestore, 2
// for imageTarget and the journal's own attempt, so pack with those same values.
bool PackSettingsImageRecovery(const std::string &payload, uint32_t kind, const std::string &attempt,
                               StateValues &values) {
	return imageRecovery::Pack(payload, kind, attempt, values);
}

} // namespace velmor::ui
