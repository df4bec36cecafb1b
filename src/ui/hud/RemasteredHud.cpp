/*
 * Stands in for a legacy HUD by drawing a retained document fed from the legacy GUI's state. The
 * first Draw loads the document, reads which state values it declares, copies the current legacy
 * state over and fires the join events; from then on ForwardState and ForwardEvent pass changes
 * straight through. Draw publishes layout, ammunition gains and audio levels before the document
 * is updated and redrawn, and reads measurements back afterwards. Failure lasts as long as the
 * object: Draw returns false from then on, so that another route can draw. The time of the last
 * chat presentation is shared by the HUD objects.
 */
#include "ui/hud/RemasteredHud.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <json/value.h>

#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "engine/cvars/CVar.h"
#include "engine/files/FileSystem.h"
#include "engine/session/Session.h"
#include "sound/SoundSystem.h"
#include "ui/UserInterfaceManager.h"
#include "ui/hud/HudJson.h"
#include "ui/hud/LegacyHudLayout.h"
#include "ui/hud/RemasteredHudImpl.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/manager/UserInterfaceManagerLocal.h"
#include "ui/retained/RetainedDocument.h"

namespace {

struct hudRoute_t {
	const char *legacy;
	const char *document;
};

// Route compares exactly after Key has normalised the requested path, so the legacy names must be
// written in lower case with forward slashes or they will not match.
const hudRoute_t RemasteredRoutes[16] = {
	{"guis/hud.gui", "guis/hud/remastered_marine.rui"},
	{"guis/tzxhud.gui", "guis/hud/remastered_marine_emberfall.rui"},
	{"guis/hud_kravok.gui", "guis/hud/remastered_kravok.rui"},
	{"guis/tzxhud_kravok.gui", "guis/hud/remastered_kravok_emberfall.rui"},
	{"guis/mphud.gui", "guis/hud/remastered_mp.rui"},
	{"guis/vehicles/hud.gui", "guis/hud/remastered_vehicle.rui"},
	{"guis/vehicles/airdef_cannon.gui", "guis/hud/remastered_airdef.rui"},
	{"guis/vehicles/airassault/turretplayerhud.gui", "guis/hud/remastered_turret.rui"},
	{"guis/vehicles/mcc/cannonplayerhud.gui", "guis/hud/remastered_mcc.rui"},
	{"guis/vehicles/turret_hud.gui", "guis/hud/remastered_chaingun_turret.rui"},
	{"guis/vehicles/speederplayerhud.gui", "guis/hud/remastered_speeder.rui"},
	{"guis/vehicles/gev_hud.gui", "guis/hud/remastered_gev.rui"},
	{"guis/vehicles/medchange.gui", "guis/hud/remastered_medchange.rui"},
	{"guis/wristcomm.gui", "guis/hud/remastered_objectives.rui"},
	{"guis/wristcomm_kravok.gui", "guis/hud/remastered_objectives_kravok.rui"},
	{"guis/scoreboard.gui", "guis/hud/remastered_scoreboard.rui"},
};

const hudRoute_t AirDocuments[4] = {
	{"guis/hud.gui", "guis/hud/air_marine.rui"},
	{"guis/tzxhud.gui", "guis/hud/air_marine.rui"},
	{"guis/hud_kravok.gui", "guis/hud/air_kravok.rui"},
	{"guis/tzxhud_kravok.gui", "guis/hud/air_kravok.rui"},
};

template<size_t N>
const char *Route(const hudRoute_t (&table)[N], const char *path) {
	if (path == nullptr) {
		return nullptr;
	}
	const kaStr key = Key(path);
	for (const hudRoute_t &row : table) {
		if (key.Cmp(row.legacy) == 0) {
			return row.document;
		}
	}
	return nullptr;
}

// Far enough in the past that PresentsChat is false at frame time 0, before any multiplayer HUD
// has drawn.
int chatPresentedTime = -100000;

int FrameTime() { return com_frameRealTime > 0 ? com_frameRealTime : com_frameTime; }

double NowMs() {
	using namespace std::chrono;
	return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

int Profiling() {
	const kaCVar *var = HudCVar(HUD_CVAR_PROFILE);
	return var != nullptr ? var->GetInteger() : 0;
}

bool LoadingSaveGame() { return session != nullptr && session->IsLoadingSaveGame(); }

// The legacy state is text the scripts wrote, read as strtod reads it; only a finite value counts.
bool ParseNumber(const char *text, double &out) {
	if (text == nullptr) {
		return false;
	}
	char *end = nullptr;
	const double value = std::strtod(text, &end);
	// Text after the number is ignored, so "12abc" reads as 12. Text without a number, "nan",
	// "inf" and an overflow such as "1e999" are refused and leave out untouched.
	if (end == text || !std::isfinite(value)) {
		return false;
	}
	out = value;
	return true;
}

bool ReadNumber(const kaUserInterface *ui, const std::string &name, double &out) {
	kaStr text;
	return ui != nullptr && ui->GetPresentationValue(name.c_str(), text) && ParseNumber(text.c_str(), out);
}

// Property("list", "y") gives "list::@y", the name under which a node's measured value is read.
std::string Property(const std::string &id, const char *property) { return id + "::@" + property; }

// A decimal integer, saturated at the int range; 0 for text that holds none.
int ParseCount(const std::string &text) {
	errno = 0;
	char *end = nullptr;
	const long long value = std::strtoll(text.c_str(), &end, 10);
	if (end == text.c_str()) {
		return 0;
	}
	// strtoll saturates at its own range and reports ERANGE; this narrows the result further, so
	// "3000000000" gives INT_MAX.
	if (value > INT_MAX || (errno == ERANGE && value > 0)) {
		return INT_MAX;
	}
	if (value < INT_MIN || (errno == ERANGE && value < 0)) {
		return INT_MIN;
	}
	return static_cast<int>(value);
}

// The text without colour, style and icon escapes, but with the key-binding icons ("^ik", "^iK").
std::string StripEscapes(const char *text) {
	std::string out;
	const char *r = text;
	const int kinds = S_ESCAPE_COLOR | S_ESCAPE_COLOR_INDEX | S_ESCAPE_ICON | S_ESCAPE_COMMAND;
	while (*r != '\0') {
		int kind = 0;
		const int l = kaStr::IsEscape(r, &kind);
		if (l > 0 && (kind & kinds) != 0) {
			// Of the escapes matched above, just a pure icon escape whose name starts with "ik" or
			// "iK" is copied; the others are stepped over by their full length.
			if (kind == S_ESCAPE_ICON && r[1] == 'i' && (r[2] == 'k' || r[2] == 'K')) {
				out.append(r, static_cast<size_t>(l));
			}
			r += l;
			continue;
		}
		const char c = *r++;
		out.push_back(c);
		// An escape character that began no stripped escape is copied together with the character
		// after it, so that second character is not examined as the start of another escape.
		if (c == C_COLOR_ESCAPE && *r != '\0') {
			out.push_back(*r++);
		}
	}
	return out;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The three arrays are read with one index, which also picks the slot in Impl::audio, so their
// order must agree.
const char *const AudioEmitters[3] = {"radio_audio_emitter", "voice_self_audio_emitter", "voice_audio_emitter"};
const char *const AudioChannels[3] = {"radio_audio_channel", "voice_self_audio_channel", "voice_audio_channel"};
const char *const AudioPeaks[3] = {"radio.peak", "voice.self.peak", "voice.other.peak"};

} // namespace

// An FNV-1a hash over the lower-cased characters. It must fold case exactly as StateKeyEqual does,
// or two spellings of one key would land in different buckets and not be found.
size_t StateKeyHash::operator()(const std::string &key) const {
	uint64_t hash = 14695981039346656037ull;
	for (const char c : key) {
		hash ^= static_cast<unsigned char>(Lower(c));
		hash *= 1099511628211ull;
	}
	return static_cast<size_t>(hash);
}

bool StateKeyEqual::operator()(const std::string &a, const std::string &b) const {
	if (a.size() != b.size()) {
		return false;
	}
	for (size_t i = 0; i < a.size(); i++) {
		if (Lower(a[i]) != Lower(b[i])) {
			return false;
		}
	}
	return true;
}

int &RemasteredHud_ChatPresentedTime() { return chatPresentedTime; }

// ---- the object ----

kaRemasteredHud::kaRemasteredHud(const char *document) : impl(new Impl) {
	// Nothing is loaded here; the first Draw or a Preload does that, so construction cannot fail
	// over a missing document.
	impl->document = document != nullptr ? document : "";
	impl->multiplayer = impl->document.Icmp("guis/hud/remastered_mp.rui") == 0;
}

// The GUI goes back to the manager before the state that refers to it is deleted.
kaRemasteredHud::~kaRemasteredHud() {
	impl->Release();
	delete impl;
}

const char *kaRemasteredHud::DocumentFor(const char *path) { return Route(RemasteredRoutes, path); }

const char *kaRemasteredHud::AirDocumentFor(const char *path) { return Route(AirDocuments, path); }

bool kaRemasteredHud::Enabled() {
	const kaCVar *retained = HudCVar(HUD_CVAR_RETAINED);
	return retained != nullptr && retained->GetBool() && kaLegacyHudLayout::Layout() != 0;
}

// True for less than 1000 ms after the last successful multiplayer draw, so it lapses by itself
// when that HUD stops drawing.
bool kaRemasteredHud::PresentsChat() { return Enabled() && FrameTime() - chatPresentedTime < 1000; }

bool kaRemasteredHud::Failed() const { return impl->failed; }

const char *kaRemasteredHud::Document() const { return impl->document.c_str(); }

void kaRemasteredHud::Preload(const char *source) {
	// A load is tried once: a loaded or failed document is left alone. During a savegame load
	// nothing is marked as failed, so Draw can still load later.
	if (impl->ui != nullptr || impl->failed || LoadingSaveGame()) {
		return;
	}
	impl->Load(source);
}

void kaRemasteredHud::ForwardState(const char *key, const char *value) {
	// Changes before the join are dropped without loss, because the join copies the whole legacy
	// state.
	if (impl->ui == nullptr || !impl->joined || impl->failed) {
		return;
	}
	if (Profiling() == 0) {
		impl->Forward(key, value);
		return;
	}
	const double start = NowMs();
	impl->Forward(key, value);
	impl->forwardMs += NowMs() - start;
	impl->forwardCount++;
}

void kaRemasteredHud::ForwardDelete(const char *key) {
	if (impl->ui == nullptr || !impl->joined || impl->failed || key == nullptr) {
		return;
	}
	// Forward writes weapicon to two places, the key itself and vlq.weaponImage, so a deletion has
	// to clear both.
	if (kaStr::Icmp(key, "weapicon") == 0) {
		impl->ui->DeleteStateVar("vlq.weaponImage");
	}
	if (impl->values.find(key) != impl->values.end()) {
		impl->ui->DeleteStateVar(key);
	}
}

void kaRemasteredHud::ForwardEvent(const char *name) {
	if (impl->failed || name == nullptr) {
		return;
	}
	// Unlike state, an event leaves nothing behind to copy later, so it is queued until the join.
	// A full queue gives up its oldest entry.
	if (impl->ui == nullptr || !impl->joined) {
		if (static_cast<int>(impl->pendingEvents.size()) >= Impl::MAX_PENDING_EVENTS) {
			impl->pendingEvents.pop_front();
		}
		impl->pendingEvents.emplace_back(name);
		return;
	}
	if (Profiling() == 0) {
		impl->ui->HandleNamedEvent(name);
		return;
	}
	const double start = NowMs();
	impl->ui->HandleNamedEvent(name);
	impl->ProfileEvent(name, NowMs() - start);
}

// Makes the next Draw join again and copy the full state. The ammunition memory is cleared so that
// the first comparison reports no gain, the readback memory so that unchanged measurements are
// published again, and the silent flags so that silence is written once more.
void kaRemasteredHud::Rejoin() {
	impl->joined = false;
	impl->pendingEvents.clear();
	impl->ammoKey.clear();
	impl->ammoClip = -1;
	impl->ammoTotal = -1;
	impl->ammoClipMode = false;
	impl->readbackValues.clear();
	for (Impl::AudioSource &source : impl->audio) {
		source.silent = false;
	}
}

// Also closes the profiled frame, because Report counts one frame per call. It therefore belongs
// once after each draw.
void kaRemasteredHud::ProfileUnseen(double ms) {
	impl->unseenMs += ms;
	impl->Report();
}

bool kaRemasteredHud::Draw(const kaUserInterfaceLocal &legacy, int time) {
	Impl &d = *impl;
	if (d.failed) {
		return false;
	}
	const bool profiling = Profiling() > 0;
	const double start = profiling ? NowMs() : 0.0;
	// While a savegame loads, the draw is refused without setting failed, so a later frame tries
	// the load again.
	if (d.ui == nullptr) {
		if (LoadingSaveGame() || !d.Load(legacy.GetSourceFile())) {
			return false;
		}
	}

	if (!d.joined) {
		// Set before the copying starts, so that a ForwardState or ForwardEvent call made
		// meanwhile goes straight to the document.
		d.joined = true;
		const kaDict &state = legacy.State();
		for (int i = 0; i < state.GetNumKeyVals(); i++) {
			const kaKeyValue *kv = state.GetKeyVal(i);
			d.Forward(kv->Key().c_str(), kv->Value().c_str());
		}
		d.ui->HandleNamedEvent("hudJoin");
		for (const auto &entry : d.joinEvents) {
			// A leading "!" turns the condition round: "!key" fires its event when the value is 0,
			// plain "key" when it is anything else. A value that is missing or not a number fires
			// neither.
			const bool whenZero = !entry.first.empty() && entry.first[0] == '!';
			const char *key = entry.first.c_str() + (whenZero ? 1 : 0);
			kaStr text;
			double value = 0.0;
			if (legacy.GetPresentationValue(key, text) && ParseNumber(text.c_str(), value) &&
				(value == 0.0) == whenZero) {
				d.ui->HandleNamedEvent(entry.second.c_str());
			}
		}
		// Events may queue more while they run; only those queued before the join fire here.
		std::deque<std::string> pending;
		pending.swap(d.pendingEvents);
		for (const std::string &name : pending) {
			d.ui->HandleNamedEvent(name.c_str());
		}
	}

	velmor::ui::Viewport viewport;
	// A missing viewport or an unusable ratio skips the frame but does not count as a draw
	// failure.
	if (!RetainedUI_DefaultViewport(viewport)) {
		return false;
	}
	viewport.fitScale = 1.0f;
	viewport.referenceWidth = 960.0f;
	viewport.referenceHeight = 720.0f;
	const float ratio = viewport.DpRatio();
	// HudLayoutFor divides by the ratio, so zero, negative, infinite and NaN values have to stop
	// here. The negated test is what catches NaN.
	if (!(ratio > 0.0f) || !std::isfinite(ratio)) {
		return false;
	}
	const kaCVar *widthVar = HudCVar(HUD_CVAR_WIDTH);
	const kaCVar *insetVar = HudCVar(HUD_CVAR_SAFE_INSET);
	const kaCVar *scaleVar = HudCVar(HUD_CVAR_SCALE);
	const float safeArea[4] = {viewport.safeLeft, viewport.safeTop, viewport.safeRight, viewport.safeBottom};
	const velmor::ui::HudLayout layout = velmor::ui::HudLayoutFor(static_cast<float>(viewport.width),
		static_cast<float>(viewport.height), ratio, safeArea, widthVar != nullptr ? widthVar->GetInteger() : 1,
		insetVar != nullptr ? insetVar->GetFloat() : 0.0f, scaleVar != nullptr ? scaleVar->GetFloat() : 1.0f);
	d.ui->SetStateFloat("hud.width", layout.width);
	d.ui->SetStateFloat("hud.height", layout.height);
	d.ui->SetStateFloat("hud.left", layout.left);
	d.ui->SetStateFloat("hud.right", layout.right);
	d.ui->SetStateFloat("hud.top", layout.top);
	d.ui->SetStateFloat("hud.bottom", layout.bottom);
	d.ui->SetStateFloat("hud.scale", layout.scale);
	d.ui->SetStateFloat("hud.centerScale", layout.centerScale);

	// Gains are looked for just when the document declares player_totalammo.
	if (d.values.find("player_totalammo") != d.values.end()) {
		std::string key = legacy.GetStateString("weapicon", "");
		key += ":";
		key += legacy.GetStateString("player_weapon", "");
		const int clip = legacy.GetStateInt("player_ammo", "-1");
		const int total = legacy.GetStateInt("player_totalammo", "-1");
		// Clip mode needs single player, a clip size of at least 2 and a known clip count;
		// otherwise the total alone is compared.
		const bool clipMode = legacy.GetStateInt("mp", "0") == 0 && legacy.GetStateInt("player_clip_size", "0") >= 2 &&
			clip >= 0;
		bool clipGain = false;
		bool reserveGain = false;
		bool totalGain = false;
		// A gain counts just against the last frame of the same weapon in the same mode, so
		// changing weapons fires nothing. In clip mode, going from 10 in the clip and 90 in total
		// to 30 and 70 fires ammoClipGain alone; a total rising from 90 to 110 fires
		// ammoReserveGain.
		if (!d.ammoKey.empty() && d.ammoKey == key && clipMode == d.ammoClipMode && d.ammoTotal >= 0 && total >= 0) {
			if (clipMode) {
				clipGain = d.ammoClip >= 0 && d.ammoClip < clip;
				reserveGain = total > d.ammoTotal;
			} else {
				totalGain = total > d.ammoTotal;
			}
		}
		d.ammoKey = key;
		d.ammoClip = clip;
		d.ammoTotal = total;
		d.ammoClipMode = clipMode;
		if (clipGain) {
			d.ui->HandleNamedEvent("ammoClipGain");
		}
		if (reserveGain) {
			d.ui->HandleNamedEvent("ammoReserveGain");
		}
		if (totalGain) {
			d.ui->HandleNamedEvent("ammoTotalGain");
		}
	}

	for (int i = 0; i < 3; i++) {
		if (legacy.State().FindKey(AudioEmitters[i]) != nullptr) {
			d.PublishAudio(legacy, i, AudioEmitters[i], AudioChannels[i], AudioPeaks[i]);
		}
	}

	const double prepared = profiling ? NowMs() : 0.0;
	// The values published above have to be in the state before this call, and the redraw after
	// it, so that the frame shows them.
	d.ui->StateChanged(time, false);
	const double changed = profiling ? NowMs() : 0.0;
	d.ui->Redraw(time, true);
	const double drawn = profiling ? NowMs() : 0.0;
	if (profiling) {
		d.prepareMs += prepared - start;
		d.stateMs += changed - prepared;
		d.drawMs += drawn - changed;
	}

	kaStr succeeded;
	// The pointer is tested again because the calls above may have released the GUI.
	if (d.ui == nullptr || !d.ui->GetPresentationValue("__retained::drawSucceeded", succeeded) ||
		succeeded.Cmp("1") != 0) {
		d.drawFailures++;
		// The thirtieth failure in a row gives the document up for good. A single success sets the
		// count back to 0, so scattered failures cost just their own frames.
		if (d.drawFailures > 29) {
			d.Fail("the document failed to draw");
		}
		return false;
	}
	d.drawFailures = 0;
	if (d.multiplayer) {
		chatPresentedTime = FrameTime();
	}
	if (!d.readbacks.empty()) {
		kaStr layoutChanged;
		// Nodes are measured after a successful draw, when their layout is known, and just if that
		// layout changed. If the flag cannot be read, the readbacks run to be on the safe side.
		if (!d.ui->GetPresentationValue("__retained::layoutChanged", layoutChanged) || layoutChanged.Cmp("0") != 0) {
			d.RunReadbacks();
		}
		if (profiling) {
			d.readbackMs += NowMs() - drawn;
		}
	}
	return true;
}

// ---- the steps ----

void kaRemasteredHud::Impl::Release() {
	if (ui != nullptr) {
		kaUserInterface *gui = ui;
		// Cleared before the GUI is handed back, so that a call arriving during DeAlloc finds no
		// GUI and it cannot be released twice.
		ui = nullptr;
		if (uiManager != nullptr) {
			uiManager->DeAlloc(gui);
		}
	}
}

// Marks the object as failed for good, warns once and frees what is held. It returns false so that
// a loading step can end with it directly.
bool kaRemasteredHud::Impl::Fail(const char *reason) {
	failed = true;
	if (!warned) {
		warned = true;
		if (common != nullptr) {
			common->Warning("Remastered HUD %s: %s; using the stock layout", document.c_str(), reason);
		}
	}
	Release();
	pendingEvents.clear();
	return false;
}

bool kaRemasteredHud::Impl::Load(const char *source) {
	// A mod's own HUD file takes precedence over the remastered document. That is a choice and not
	// an error, so it sets failed without a warning.
	if (kaLegacyHudLayout::ModOwns(source)) {
		failed = true;
		return false;
	}
	// A game that ships no remastered document simply has the stock HUD: nothing is wrong, so
	// nothing is warned (a document that is there and fails still is).
	if (!UI_FileSystemReady() || fileSystem->ReadFile(document.c_str(), nullptr, nullptr) < 0) {
		failed = true;
		return false;
	}
	ui = uiManager != nullptr ? uiManager->FindGui(document.c_str(), true, true, false) : nullptr;
	if (ui == nullptr) {
		return Fail("the document did not load");
	}
	// The declared state decides what is forwarded and how it is converted, so a document whose
	// model cannot be read is released again although it loaded.
	const velmor::ui::DocumentModel *model = UI_RetainedDocumentModel(ui);
	if (model != nullptr && ReadTypes(*model)) {
		return true;
	}
	Release();
	failed = true;
	if (!warned) {
		warned = true;
		if (common != nullptr) {
			common->Warning("Remastered HUD %s: %s; using the stock layout", document.c_str(),
				"the document's state declarations do not parse");
		}
	}
	pendingEvents.clear();
	return false;
}

bool kaRemasteredHud::Impl::ReadTypes(const velmor::ui::DocumentModel &model) {
	values.clear();
	joinEvents.clear();
	readbacks.clear();
	if (!model.extensions.empty()) {
		Json::Value root;
		if (!velmor::ui::HudJsonParse(model.extensions, root) || !root.isObject()) {
			return false;
		}
		const Json::Value *velmorExt = velmor::ui::HudJsonObject(root, "velmor");
		const Json::Value *join = velmorExt != nullptr ? velmor::ui::HudJsonArray(*velmorExt, "joinEvents") : nullptr;
		for (Json::ArrayIndex i = 0; join != nullptr && i < join->size(); i++) {
			const Json::Value &pair = (*join)[i];
			// Entries of another shape are passed over, so one malformed pair does not cost the
			// rest of the document.
			if (velmor::ui::HudJsonIsStringArray(pair, 2)) {
				joinEvents.emplace_back(pair[0].asString(), pair[1].asString());
			}
		}
		const Json::Value *reads = velmorExt != nullptr ? velmor::ui::HudJsonArray(*velmorExt, "readbacks") : nullptr;
		int items = 0;
		for (Json::ArrayIndex i = 0; reads != nullptr && i < reads->size(); i++) {
			const Json::Value &entry = (*reads)[i];
			Readback readback;
			// Three strings are a state key, a node and a kind. The longer form for "@firstInside"
			// adds the prefix of the item names and how many of them to scan.
			if (velmor::ui::HudJsonIsStringArray(entry, 3)) {
				readback.stateKey = entry[0].asString();
				readback.node = entry[1].asString();
				readback.kind = entry[2].asString();
			} else if (velmor::ui::HudJsonIsStringArray(entry, 5) && entry[2].asString() == "@firstInside") {
				readback.stateKey = entry[0].asString();
				readback.node = entry[1].asString();
				readback.kind = entry[2].asString();
				readback.prefix = entry[3].asString();
				readback.count = ParseCount(entry[4].asString());
				// The count comes from the document: a scan is never longer than a document can be.
				if (readback.count > MAX_READBACK_COUNT) {
					if (!readbackCountWarned && common != nullptr) {
						common->Warning("Remastered HUD %s: readback count %d is too large", document.c_str(),
							readback.count);
					}
					readbackCountWarned = true;
					readback.count = MAX_READBACK_COUNT;
				}
			} else {
				continue;
			}
			// A scan costs as many items as it may visit, a plain readback costs 1. Comparing with
			// what is left, rather than adding first, keeps the sum from overflowing.
			const int cost = std::max(readback.count, 1);
			if (cost > MAX_READBACK_ITEMS - items) {
				if (!readbackItemsWarned && common != nullptr) {
					common->Warning("Remastered HUD %s: readbacks past %d scanned nodes are ignored", document.c_str(),
						MAX_READBACK_ITEMS);
				}
				readbackItemsWarned = true;
				break;
			}
			items += cost;
			readbacks.push_back(std::move(readback));
		}
	}
	for (const auto &[name, state] : model.state) {
		// A value bound to a cvar or a view has its own source, so the legacy state must not
		// overwrite it.
		if (!state.cvar.empty() || !state.view.empty()) {
			continue;
		}
		ForwardValue value;
		// The declared type is the initial value's alternative.
		switch (state.initial.index()) {
			case 0: value.type = 'n'; break;
			case 1: value.type = 'b'; break;
			default: value.type = 's'; break;
		}
		const kaStr key = Key(name.c_str());
		// Keys ending in "icon" hold image paths and are forwarded as bare icon names.
		value.icon = key.Length() >= 4 && std::strcmp(key.c_str() + key.Length() - 4, "icon") == 0;
		value.weaponImage = key.Cmp("weapicon") == 0;
		values[name] = std::move(value);
	}
	return true;
}

// Reduces an image path to the name the document uses: "gfx/Guns/Shotgun_colored.tga" becomes
// "shotgun_colored.tga" without its folders, then "shotgun_colored" and finally "shotgun". A name
// consisting of the suffix alone is kept, as the strict comparison leaves no empty result.
std::string kaRemasteredHud::Impl::IconName(const char *value) {
	const kaStr key = Key(value);
	std::string name = key.c_str();
	const size_t slash = name.rfind('/');
	if (slash != std::string::npos) {
		name.erase(0, slash + 1);
	}
	const size_t dot = name.rfind('.');
	if (dot != std::string::npos) {
		name.erase(dot);
	}
	static const char suffix[] = "_colored";
	const size_t suffixLength = sizeof(suffix) - 1;
	if (name.size() > suffixLength && name.compare(name.size() - suffixLength, suffixLength, suffix) == 0) {
		name.erase(name.size() - suffixLength);
	}
	return name;
}

void kaRemasteredHud::Impl::Forward(const char *key, const char *value) {
	if (key == nullptr || value == nullptr) {
		return;
	}
	// Keys the document does not declare are dropped here, so the whole legacy state can be passed
	// through.
	const auto found = values.find(key);
	if (found == values.end()) {
		return;
	}
	ForwardValue &entry = found->second;
	// The conversion is kept with the raw text it came from, so sending the same text again skips
	// the parsing. The value is still written to the document, which may have changed it since.
	if (!entry.known || entry.raw != value) {
		double number = 0.0;
		// Built whole and moved in: g++ 12 misreads a short literal assigned into the string.
		std::string converted;
		switch (entry.type) {
			case 'n':
				if (ParseNumber(value, number)) {
					char text[64];
					// Nine significant digits are enough to carry a float through text unchanged.
					snprintf(text, sizeof(text), "%.9g", number);
					converted = text;
				} else {
					converted.push_back('0');
				}
				break;
			case 'b':
				// A number is true unless it is 0, so "2" gives 1; other text is true just when it
				// reads "true" in any case.
				if (ParseNumber(value, number)) {
					converted.push_back(number != 0.0 ? '1' : '0');
				} else {
					converted.push_back(kaStr::Icmp(value, "true") == 0 ? '1' : '0');
				}
				break;
			default:
				converted = entry.icon ? IconName(value) : StripEscapes(value);
				break;
		}
		entry.converted = std::move(converted);
		entry.raw = value;
		entry.known = true;
	}
	if (ui == nullptr) {
		return;
	}
	if (entry.weaponImage) {
		// Gets the path as it came, while the key itself receives the shortened icon name.
		ui->SetStateString("vlq.weaponImage", value);
	}
	ui->SetStateString(key, entry.converted.c_str());
}

void kaRemasteredHud::Impl::RunReadbacks() {
	for (const Readback &readback : readbacks) {
		// Tested for each readback, since a state write of the previous one may have released the
		// GUI.
		if (ui == nullptr) {
			return;
		}
		const auto stored = readbackValues.find(readback.stateKey);
		if (readback.kind == "@firstInside") {
			double y0 = 0.0;
			if (!ReadNumber(ui, Property(readback.node, "y"), y0)) {
				continue;
			}
			// Finds the index of the first item at or below the top of the node; count stands for
			// none. Hidden and unmeasured items are skipped. With the node's y at 100, an item at
			// 99.6 is accepted by the half-unit tolerance and one at 99.4 is not.
			int result = readback.count;
			for (int i = 0; i < readback.count; i++) {
				const std::string item = readback.prefix + std::to_string(i);
				kaStr display;
				if (ui->GetPresentationValue((item + "::display").c_str(), display) && display.Icmp("none") == 0) {
					continue;
				}
				double height = 0.0;
				double y = 0.0;
				if (ReadNumber(ui, Property(item, "height"), height) && height > 0.0 &&
					ReadNumber(ui, Property(item, "y"), y) && y >= y0 - 0.5) {
					result = i;
					break;
				}
			}
			const float value = static_cast<float>(result);
			if (stored == readbackValues.end() || stored->second != value) {
				readbackValues[readback.stateKey] = value;
				ui->SetStateFloat(readback.stateKey.c_str(), value);
			}
		} else if (readback.kind == "@height") {
			double height = 0.0;
			// A change of up to 0.25 is ignored, so rounding in the layout cannot trigger an
			// endless chain of updates: after 20.0 a height of 20.2 is dropped and 20.3 published.
			// An unreadable or zero height leaves the last value in place.
			if (ReadNumber(ui, Property(readback.node, "height"), height) && height > 0.0 &&
				(stored == readbackValues.end() || std::fabs(stored->second - height) > 0.25)) {
				readbackValues[readback.stateKey] = static_cast<float>(height);
				ui->SetStateFloat(readback.stateKey.c_str(), static_cast<float>(height));
			}
		} else {
			// For other kinds, kind names a second node, and the state tells whether the first is
			// wider by more than half a unit. A first result of false is not written, because no
			// stored value already counts as false.
			double width = 0.0;
			double other = 0.0;
			const bool wider = ReadNumber(ui, Property(readback.node, "width"), width) &&
				ReadNumber(ui, Property(readback.kind, "width"), other) && width > other + 0.5;
			const bool was = stored != readbackValues.end() && stored->second != 0.0f;
			if (wider != was) {
				readbackValues[readback.stateKey] = wider ? 1.0f : 0.0f;
				ui->SetStateBool(readback.stateKey.c_str(), wider);
			}
		}
	}
}

void kaRemasteredHud::Impl::PublishAudio(const kaUserInterfaceLocal &state, int index, const char *emitterKey,
	const char *channelKey, const char *peakPrefix) {
	AudioSource &source = audio[index];
	// Whether the document shows this source is settled once, by its declaring sample 0, and the
	// key names are built once, such as "radio.peak.0", so later frames build no strings for them.
	if (!source.initialised) {
		source.initialised = true;
		const std::string prefix = peakPrefix;
		source.declared = values.find(prefix + ".0") != values.end();
		if (source.declared) {
			source.names.clear();
			for (int i = 0; i < AUDIO_SAMPLES; i++) {
				source.names.push_back(prefix + "." + std::to_string(i));
			}
		}
	}
	if (!source.declared || ui == nullptr) {
		return;
	}
	const int emitterIndex = state.GetStateInt(emitterKey, "0");
	const int channel = state.GetStateInt(channelKey, "0");
	float samples[AUDIO_SAMPLES] = {};
	kaSoundWorld *world = soundSystem != nullptr ? soundSystem->GetSoundWorldFromId(1) : nullptr;
	// Index and channel must both be positive. Otherwise the samples stay at the zeros they were
	// given, which is published as silence.
	kaSoundEmitter *emitter = world != nullptr && emitterIndex > 0 ? world->EmitterForIndex(emitterIndex) : nullptr;
	if (emitter != nullptr && channel > 0) {
		emitter->AmplitudeHistory(channel, samples, AUDIO_SAMPLES);
	}
	const kaCVar *reduced = HudCVar(HUD_CVAR_REDUCED_MOTION);
	// Reduced motion repeats the last sample across the row, so the display shows one level
	// instead of a moving wave.
	if (reduced != nullptr && reduced->GetBool()) {
		for (int i = 0; i < AUDIO_SAMPLES - 1; i++) {
			samples[i] = samples[AUDIO_SAMPLES - 1];
		}
	}
	bool silent = true;
	for (const float sample : samples) {
		if (sample > 0.0f) {
			silent = false;
		}
	}
	// The first silent frame is still written, to bring the display down to zero; the silent
	// frames after it change nothing and are skipped.
	if (silent && source.silent) {
		return;
	}
	source.silent = silent;
	for (int i = 0; i < AUDIO_SAMPLES; i++) {
		const float sample = samples[i];
		// NaN, which no loudness is, shows as silence.
		ui->SetStateFloat(source.names[i].c_str(), sample > 0.0f ? (sample < 1.0f ? sample : 1.0f) : 0.0f);
	}
}

void kaRemasteredHud::Impl::ProfileEvent(const char *name, double ms) {
	// The totals include events that share the common entry, so they stay exact even when the
	// names do not fit.
	eventMs += ms;
	eventCount++;
	auto found = eventProfile.find(name);
	if (found == eventProfile.end()) {
		// Event names come from scripts: past the cap, new names share one entry instead of growing the map.
		found = eventProfile.emplace(static_cast<int>(eventProfile.size()) < MAX_PROFILED_EVENTS ? name : "(other)",
			EventTime()).first;
	}
	found->second.count++;
	found->second.ms += ms;
}

void kaRemasteredHud::Impl::Report() {
	const int profile = Profiling();
	if (profile > 0) {
		frameCount++;
		// Returning here keeps the sums growing until enough frames are in. With a setting of 60
		// the first 59 calls return, and the sixtieth prints the averages.
		if (frameCount < profile) {
			return;
		}
		if (common != nullptr) {
			const double frames = static_cast<double>(frameCount);
			common->Printf("HUD_PROFILE document=%s frames=%d forward_ms=%.3f forwards=%.1f event_ms=%.3f events=%.1f "
				"state_ms=%.3f draw_ms=%.3f unseen_ms=%.3f prepare_ms=%.3f readback_ms=%.3f\n", document.c_str(),
				frameCount, forwardMs / frames, forwardCount / frames, eventMs / frames, eventCount / frames,
				stateMs / frames, drawMs / frames, unseenMs / frames, prepareMs / frames, readbackMs / frames);
			// These are totals over the reported frames, not averages like the line above.
			for (const auto &entry : eventProfile) {
				common->Printf("HUD_PROFILE_EVENT document=%s name=%s count=%d ms=%.3f\n", document.c_str(),
					entry.first.c_str(), entry.second.count, entry.second.ms);
			}
		}
	}
	// Reached after a report and also while profiling is off, so a later profile does not start
	// with leftover sums.
	forwardMs = eventMs = stateMs = drawMs = unseenMs = prepareMs = readbackMs = 0.0;
	forwardCount = eventCount = frameCount = 0;
	eventProfile.clear();
}
