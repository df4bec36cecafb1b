// The HUD routes of a legacy HUD GUI's screen redraw: the remastered document, the retained replay
// of the captured draws or the stock draw, then the essential HUD (the air meter); the layout and
// pickup messages published into the GUI's state, the HUD cvars, and the "ui_hudTest" probe.

#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/dict/LangDict.h"
#include "lib/text/CmdArgs.h"
#include "ui/dc/DeviceContext.h"
#include "ui/hud/LegacyHudLayout.h"
#include "ui/hud/RemasteredHud.h"
#include "ui/hud/RetainedHud.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/manager/UserInterfaceManagerLocal.h"
#include "ui/retained/RetainedView.h"
#include "ui/window/SimpleWindow.h"
#include "ui/window/Window.h"

// The layout code reaches its settings by name through HudCVar, so a cvar renamed here needs the
// new name in hudCVarNames too; otherwise the lookup finds nothing and the default is used
// silently.
kaCVar ui_hudLayout("ui_hudLayout", "1", CVAR_GUI | CVAR_INTEGER | CVAR_ARCHIVE,
	"HUD layout: 0 Classic (the stock rectangles), 1 Remastered (anchored to the safe area), 2 Minimal (health, "
	"armor, ammunition and the crosshair), 3 Competitive (multiplayer: the match bar, team status and network "
	"quality; elsewhere Remastered)",
	0.0f, 3.0f);
kaCVar ui_hudWidth("ui_hudWidth", "1", CVAR_GUI | CVAR_INTEGER | CVAR_ARCHIVE,
	"how far edge HUD groups spread on wide views: 0 16:9, 1 21:9, 2 the full view", 0.0f, 2.0f);
kaCVar ui_hudOpacity("ui_hudOpacity", "1", CVAR_GUI | CVAR_FLOAT | CVAR_ARCHIVE, "Remastered HUD opacity", 0.25f,
	1.0f);
kaCVar ui_hudDamageDirection("ui_hudDamageDirection", "1", CVAR_GUI | CVAR_BOOL | CVAR_ARCHIVE,
	"Remastered HUD: show the damage direction indicator");
kaCVar ui_hudPickups("ui_hudPickups", "1", CVAR_GUI | CVAR_BOOL | CVAR_ARCHIVE, "Remastered HUD: show pickup messages");
kaCVar ui_hudWeaponStrip("ui_hudWeaponStrip", "1", CVAR_GUI | CVAR_BOOL | CVAR_ARCHIVE,
	"Remastered HUD: show the weapon strip on a weapon change");
kaCVar ui_reducedFlashing("ui_reducedFlashing", "0", CVAR_GUI | CVAR_BOOL | CVAR_ARCHIVE,
	"reduce flashing: cap hit indicators at 0.40, dim full-screen white flashes and drop the death afterimage");
kaCVar ui_cinematicShake("ui_cinematicShake", "1", CVAR_GUI | CVAR_FLOAT | CVAR_ARCHIVE,
	"added cinematic camera movement: 0 disables, 1 full; disabled in VR", 0.0f, 1.0f);
// Has no archive flag, unlike the settings above. At 60, kaRemasteredHud prints one report per 60
// drawn frames and starts counting afresh.
kaCVar ui_hudProfile("ui_hudProfile", "0", CVAR_GUI | CVAR_INTEGER,
	"print Remastered HUD timings averaged over this many frames", 0.0f, 1000.0f);

namespace {

// Pickups of the same text this close together are counted in one message.
const int PICKUP_MERGE_MS = 3249;

bool RouteCVarOn(const char *name) { return cvarSystem != nullptr && cvarSystem->GetCVarBool(name); }
int RouteCVarInt(const char *name) { return cvarSystem != nullptr ? cvarSystem->GetCVarInteger(name) : 0; }

// Taken from a steady clock, so just the difference of two readings has a meaning, and a change of
// the system time cannot disturb it.
double RouteNowMs() {
	using namespace std::chrono;
	return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// Works out once which routes the GUI's source file takes and keeps the answer, so later frames
// need no table searches or file probes. The cvars are not part of the answer: they can change
// between frames, and the draw methods ask them.
const kaUserInterfaceLocal::HudRoute &kaUserInterfaceLocal::ResolveHudRoute() {
	if (hudRoute.resolved) {
		return hudRoute;
	}
	hudRoute = HudRoute();
	hudRoute.resolved = true;
	const char *source = sourcePath.c_str();
	hudRoute.remasteredDocument = kaRemasteredHud::DocumentFor(source);
	hudRoute.airDocument = kaRemasteredHud::AirDocumentFor(source);
	hudRoute.covers = kaRetainedHud::Covers(source);
	// ModOwns opens files, so it is asked just for a GUI that has a route.
	if (hudRoute.remasteredDocument != nullptr || hudRoute.covers) {
		hudRoute.modOwns = kaLegacyHudLayout::ModOwns(source);
	}
	if (hudRoute.remasteredDocument != nullptr) {
		hudRoute.fades = !SourceIs(source, {"guis/wristcomm.gui", "guis/wristcomm_kravok.gui", "guis/scoreboard.gui"});
		// Scales knows the add-on HUDs by their replacement definitions, so it is asked with
		// layoutPath instead of the source path.
		hudRoute.scales = kaLegacyHudLayout::Scales(layoutPath.c_str());
	}
	return hudRoute;
}

// Sets the legacy draw's opacity, scales and edges on each call, but writes the GUI state just
// when something changed. The resets come first, so a GUI without a remastered document, or one
// switched to Classic, is left with full opacity, scale 1 and no spread edges.
void kaUserInterfaceLocal::PublishLegacyHud(float expandX, float expandY) {
	const HudRoute &route = ResolveHudRoute();
	hudOpacity = 1.0f;
	hudEdgesActive = false;
	hudKeepStockRects = false;
	hudScale = 1.0f;
	hudCenterScale = 1.0f;
	if (route.remasteredDocument == nullptr) {
		return;
	}
	// A mod's own HUD file is treated as Classic whatever ui_hudLayout says, so its groups are
	// neither spread nor scaled.
	const int layout = route.modOwns ? 0 : kaLegacyHudLayout::Layout();
	const kaLegacyHudLayout::Settings settings = kaLegacyHudLayout::Read(layout);
	float edges[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	if (layout != 0) {
		float centre = 1.0f;
		kaLegacyHudLayout::Edges(expandX, expandY, edges, settings.scale, &centre);
		hudEdgesActive = true;
		for (int i = 0; i < 4; i++) {
			hudEdges[i] = edges[i];
		}
		if (route.scales) {
			hudScale = settings.scale;
			hudCenterScale = centre;
		}
		if (route.fades) {
			hudOpacity = settings.opacity;
		}
	} else {
		const kaCVar *retained = HudCVar(HUD_CVAR_RETAINED);
		hudKeepStockRects = !route.modOwns && retained != nullptr && retained->GetBool();
	}

	// What the state writes below depend on, plus the opacity, packed for an exact comparison with
	// the last call. A setting added to Publish has to be added here as well, and the counts of 11
	// raised, or a change of it alone would not reach the GUI.
	const float publication[11] = {static_cast<float>(layout), settings.showPickups ? 1.0f : 0.0f,
		settings.showStrip ? 1.0f : 0.0f, settings.showDamage ? 1.0f : 0.0f, settings.reducedMotion ? 1.0f : 0.0f,
		settings.scale, settings.opacity, edges[0], edges[1], edges[2], edges[3]};
	if (hudPublished) {
		bool same = true;
		for (int i = 0; i < 11 && same; i++) {
			same = publication[i] == hudPublication[i];
		}
		if (same) {
			return;
		}
	}
	for (int i = 0; i < 11; i++) {
		hudPublication[i] = publication[i];
	}
	hudPublished = true;
	kaLegacyHudLayout::Publish(this, settings);
	SetStateFloat("vlq_hudEdgeLeft", edges[0]);
	SetStateFloat("vlq_hudEdgeTop", edges[1]);
	SetStateFloat("vlq_hudEdgeRight", edges[2]);
	SetStateFloat("vlq_hudEdgeBottom", edges[3]);
}

// Turns the current itemtext and itemicon into a message in one of two slots, which take turns so
// that a new message leaves the previous one standing. The same text within the merge time raises
// the count instead. Two equal pickups at 1000 and 4249 ms merge, being 3249 apart; at 4250 the
// second would open the other slot.
void kaUserInterfaceLocal::PublishLegacyPickup() {
	if (ResolveHudRoute().remasteredDocument == nullptr) {
		return;
	}
	// Copied: the state values change below.
	const kaStr text = GetStateString("itemtext", "");
	const kaStr icon = GetStateString("itemicon", "");
	const int now = time;
	PickupSlot *slot = &pickupSlots[pickupNewest & 1];
	// The difference is taken in 64 bits: times far apart must not wrap into a merge.
	if (slot->valid && now >= slot->time && static_cast<long long>(now) - slot->time <= PICKUP_MERGE_MS &&
		slot->text.Cmp(text.c_str()) == 0) {
		slot->count++;
	} else {
		pickupNewest = 1 - (pickupNewest & 1);
		slot = &pickupSlots[pickupNewest];
		slot->text = text;
		slot->count = 1;
		slot->valid = true;
	}
	// A merge renews the time as well, so a run of equal pickups keeps counting until one gap
	// exceeds the limit.
	slot->time = now;

	// A count of 3 is shown as the text, a space, the localised string and 3; a single pickup
	// shows its text alone.
	kaStr display = slot->text;
	if (slot->count > 1) {
		const kaLangDict *lang = common != nullptr ? common->GetLanguageDict() : nullptr;
		const char *times = lang != nullptr ? lang->GetString("#str_231060") : "#str_231060";
		// The localised text is appended as text, never used as a format.
		char count[16];
		snprintf(count, sizeof(count), "%d", slot->count);
		display += " ";
		display += times != nullptr ? times : "";
		display += count;
	}
	const int n = pickupNewest;
	char key[32];
	snprintf(key, sizeof(key), "vlq_pick%d_text", n);
	SetStateString(key, display.c_str());
	snprintf(key, sizeof(key), "vlq_pick%d_icon", n);
	SetStateString(key, icon.c_str());
	char window[32];
	// The width is measured with the font and scale of the slot's own window, pickup0_text or
	// pickup1_text.
	snprintf(window, sizeof(window), "pickup%d_text", n);
	snprintf(key, sizeof(key), "vlq_pick%d_width", n);
	SetStateFloat(key, MeasureWindowText(window, display.c_str()));
	SetStateInt("vlq_pick_newest", n);
}

// Takes font and scale from the named child, which is either a full window or a simple one. A
// missing window, an empty text or an uninitialised device context gives 0 instead of an error.
float kaUserInterfaceLocal::MeasureWindowText(const char *windowName, const char *text) {
	if (text == nullptr || text[0] == '\0' || desktop == nullptr || windowName == nullptr) {
		return 0.0f;
	}
	drawWin_t *found = desktop->FindChildByName(windowName);
	if (found == nullptr || (found->win == nullptr && found->simp == nullptr)) {
		return 0.0f;
	}
	kaDeviceContext *dc = uiManagerLocal.GetDC();
	if (dc == nullptr || !dc->IsInitialized()) {
		return 0.0f;
	}
	int font = 0;
	float scale = 0.0f;
	if (found->win != nullptr) {
		font = found->win->fontNum;
		scale = found->win->textScale;
	} else {
		font = found->simp->fontNum;
		scale = found->simp->textScale;
	}
	// TextWidth is given no font, so the window's font has to be selected on the context first.
	dc->SetFont(font);
	return static_cast<float>(dc->TextWidth(text, scale, 0, 0.0f));
}

bool kaUserInterfaceLocal::DrawRemasteredHud(int ms) {
	const HudRoute &route = ResolveHudRoute();
	if (route.remasteredDocument == nullptr || !kaRemasteredHud::Enabled()) {
		// Freeing the object also forgets a failure: switching the route off and on again gives
		// the document a new try.
		delete remasteredHud;
		remasteredHud = nullptr;
		return false;
	}
	delete essentialHud;
	essentialHud = nullptr;
	if (remasteredHud == nullptr) {
		remasteredHud = new kaRemasteredHud(route.remasteredDocument);
	}
	// A failed object is kept, so the failure is remembered and the document is not loaded again
	// on the next frame.
	if (remasteredHud->Failed() || !remasteredHud->Draw(*this, ms)) {
		return false;
	}
	const int skip = RouteCVarInt("r_skipGuiShaders");
	const bool profiling = ui_hudProfile.GetInteger() > 0;
	double unseen = 0.0;
	// This route does not redraw the legacy windows, so the GUI's time events are run here, after
	// the draw. With r_skipGuiShaders at 1 or 3 they are skipped.
	if (skip != 1 && skip != 3) {
		const double start = profiling ? RouteNowMs() : 0.0;
		RunTimeEvents(ms);
		unseen = profiling ? RouteNowMs() - start : 0.0;
	}
	// The time events may have destroyed the HUD objects (a script reloading the GUI).
	if (remasteredHud != nullptr) {
		remasteredHud->ProfileUnseen(unseen);
	}
	return true;
}

bool kaUserInterfaceLocal::DrawRetainedHud() {
	const HudRoute &route = ResolveHudRoute();
	// A program built without retained views draws the stock HUD quietly, as with the route off.
	if (!route.covers || !RouteCVarOn("ui_retained") || !RetainedUI_ViewsAvailable()) {
		delete retainedHud;
		retainedHud = nullptr;
		return false;
	}
	// An unusable HUD is kept too, so it is not rebuilt until the route has been switched off and
	// the object freed above.
	if (retainedHud != nullptr && !retainedHud->Usable()) {
		return false;
	}
	kaDeviceContext *dc = uiManagerLocal.GetDC();
	if (dc == nullptr || !dc->IsInitialized() || desktop == nullptr) {
		return false;
	}
	if (retainedHud == nullptr) {
		retainedHud = new kaRetainedHud();
	}
	kaList<velmor::ui::HudPrimitive> captured;
	hudAnchorX = 0;
	hudAnchorY = 0;
	if (desktop->GetDC() != dc) {
		desktop->SetDC(dc);
	}
	// Until the reset below, the legacy redraw is collected in a local list. The pointer has to be
	// cleared before returning, or later draws would write into a list that no longer exists.
	dc->hudCapture = &captured;
	dc->suppressCapture = false;
	dc->PushClipRect(uiManagerLocal.ScreenRect());
	desktop->Redraw(0.0f, 0.0f);
	dc->PopClipRect();
	dc->hudCapture = nullptr;
	dc->suppressCapture = false;
	// Back to the neutral pivot and scale, so that a group of this redraw cannot shift what is
	// drawn next with the shared context.
	dc->groupPivot[0] = 0.0f;
	dc->groupPivot[1] = 0.0f;
	dc->groupScale = 1.0f;

	std::vector<velmor::ui::HudPrimitive> primitives;
	primitives.reserve(static_cast<size_t>(captured.Num()));
	for (int i = 0; i < captured.Num(); i++) {
		primitives.push_back(std::move(captured[i]));
	}
	return retainedHud->Draw(sourcePath.c_str(), std::move(primitives));
}

void kaUserInterfaceLocal::DrawEssentialHud(int ms) {
	const HudRoute &route = ResolveHudRoute();
	if (route.airDocument == nullptr || kaRemasteredHud::Enabled()) {
		delete essentialHud;
		essentialHud = nullptr;
		return;
	}
	// A missing player_air reads as 100 and a missing player_health as 0, so a GUI that lacks
	// either shows no meter. When the air is full again the object stays loaded for the next time.
	if (GetStateInt("player_air", "100") < 100 && GetStateInt("player_health", "0") > 0) {
		if (essentialHud == nullptr) {
			essentialHud = new kaRemasteredHud(route.airDocument);
		}
		if (!essentialHud->Failed()) {
			essentialHud->Draw(*this, ms);
		}
	}
}

// Being const, it cannot fill the route cache: it uses the cached answer if there is one and
// searches the table otherwise. Before the first draw there is no object to ask, so a document
// that will fail to load still counts as active.
bool kaUserInterfaceLocal::RemasteredActive() const {
	if (!kaRemasteredHud::Enabled()) {
		return false;
	}
	if (remasteredHud != nullptr && remasteredHud->Failed()) {
		return false;
	}
	if (hudRoute.resolved) {
		return hudRoute.remasteredDocument != nullptr;
	}
	return kaRemasteredHud::DocumentFor(sourcePath.c_str()) != nullptr;
}

// ---- the probe ----

namespace {

const char *const HUD_TEST_USAGE =
	"ui_hudTest <source.gui> report | event <name> | state <key> <value> | get <key> | presentation <alias> <value>\n";

} // namespace

void kaUserInterfaceManagerLocal::HudTest(const kaCmdArgs &args) {
	if (args.Argc() < 3) {
		common->Printf("%s", HUD_TEST_USAGE);
		return;
	}
	const kaStr source = args.Argv(1);
	const kaStr operation = args.Argv(2);
	const int argc = args.Argc();
	// What runs may create or destroy GUIs: each one is checked again under its identity first.
	struct target_t {
		kaUserInterfaceManaged *gui;
		uint64_t allocation;
	};
	std::vector<target_t> targets;
	for (int i = 0; i < allocations.Num(); i++) {
		kaUserInterfaceManaged *gui = allocations[i];
		if (gui != nullptr && kaStr::Icmp(gui->Name(), source.c_str()) == 0) {
			targets.push_back({gui, gui->allocationId});
		}
	}
	int applied = 0;
	for (const target_t &target : targets) {
		if (!Current(target.gui, target.allocation)) {
			continue;
		}
		kaUserInterfaceManaged *gui = target.gui;
		bool notify = true;
		if (operation.Icmp("report") == 0) {
			kaStr drawn;
			gui->GetPresentationValue("__retained::hudDrawSucceeded", drawn);
			common->Printf("HUD_REPORT source=%s drawn=%s\n", gui->Name(), drawn.c_str());
		} else if (operation.Icmp("event") == 0 && argc == 4) {
			gui->HandleNamedEvent(args.Argv(3));
		} else if (operation.Icmp("state") == 0 && argc == 5) {
			gui->SetStateString(args.Argv(3), args.Argv(4));
		} else if (operation.Icmp("get") == 0 && argc == 4) {
			common->Printf("HUD_STATE source=%s key=%s value=%s\n", gui->Name(), args.Argv(3),
				gui->GetStateString(args.Argv(3), ""));
			notify = false;
		} else if (operation.Icmp("presentation") == 0 && argc == 5) {
			if (!gui->SetPresentationValue(args.Argv(3), args.Argv(4), true)) {
				common->Warning("HUD probe: unknown presentation alias %s", args.Argv(3));
			}
		} else {
			// An unknown operation or a wrong number of arguments is not counted, so it ends in
			// the warning below, as does a source that no GUI has.
			continue;
		}
		applied++;
		// The operation may have destroyed the GUI, so its identity is tested again before the
		// call. A legacy GUI is given its own time, another kind the frame time.
		if (notify && Current(target.gui, target.allocation)) {
			const kaUserInterfaceLocal *legacy = dynamic_cast<const kaUserInterfaceLocal *>(gui);
			const int now = legacy != nullptr ? legacy->GetTime() : (com_frameRealTime > 0 ? com_frameRealTime : com_frameTime);
			gui->StateChanged(now, false);
		}
	}
	if (applied == 0) {
		common->Warning("HUD probe: no matching GUI or operation: %s", source.c_str());
	}
}
