// The loading screen: which GUI a map change shows, what it is filled with, how long it stays up
// before blocking work starts, its sounds, and the level's first view drawn once unseen.

#include "engine/session/loading/SessionLoadingScreen.h"

#include <algorithm>

#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/GameModule.h"
#include "engine/console/Console.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionCVars.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/SessionScreen.h"
#include "engine/session/loading/SessionLoadingBackground.h"
#include "game/Game.h"
#include "lib/dict/LangDict.h"
#include "platform/NetworkEndpoint.h"
#include "platform/Sys.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystem.h"
#include "sound/SoundSystem.h"
#include "ui/SessionLoadingMenus.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"
#include "ui/retained/RetainedUI.h"

namespace {

// Chooses, fills and shows the GUI for a map change. LoadLoadingGui gathers the map's text and
// picture, picks an interface that exists, lets SelectRetainedLoadingGui swap in the retained
// page, and writes everything into the state keys of the result, kept in loadingGui.
// ShowLoadingGui runs after it and draws frames until the minimum display time is over, while
// WarmFirstGameFrame draws one game view into a scratch image and reports the time spent. Both of
// those read the same replaceable clock.
const char *const GENERIC_BACKGROUND = "gfx/guis/loadscreens/generic";
const int MAX_GUI_PATH = 1024;
const int MAX_LOADING_ICONS = 20;
const int MAX_MIN_LOADING_MSEC = 2000;

// Not null at any time, because the override below swaps null for Sys_Milliseconds; the callers
// therefore invoke it unchecked.
int (*loadingScreenClock)() = Sys_Milliseconds;

int FrameTime() {
	return com_frameRealTime >= 1 ? com_frameRealTime : com_frameTime;
}

// The fallback stands in for a missing key only. A key that is present but empty gives empty text,
// which is why the author lookup below tests its result itself.
const char *DictValue(const kaDict &dict, const char *key, const char *fallback = "") {
	const kaKeyValue *pair = dict.FindKey(key);
	return pair != nullptr ? pair->Value().c_str() : fallback;
}

const char *LoadingCVarText(const char *name) {
	return cvarSystem != nullptr ? cvarSystem->GetCVarString(name) : "";
}

// The server-info entry, or the cvar of the same name when the dictionary lacks it.
kaStr ServerInfo(const kaDict &dict, const char *key) {
	// An entry that is present but empty still wins over the cvar.
	const kaKeyValue *pair = dict.FindKey(key);
	return pair != nullptr ? pair->Value() : kaStr(LoadingCVarText(key));
}

bool IsCaptureGameType(const char *gameType) {
	for (const char *type : {"CTF", "Arena CTF", "One Flag CTF", "Arena One Flag CTF"}) {
		if (kaStr::Icmp(gameType, type) == 0) {
			return true;
		}
	}
	return false;
}

// Restores the drawing flag on every path out, so a game module that throws from its view does not
// leave the screen believing a frame is still being drawn.
struct drawingFrameGuard_t {
	// The earlier value is saved rather than assumed false, so a guard nested inside another
	// leaves the flag set until the outer one ends.
	explicit drawingFrameGuard_t(bool &flag) : flag(flag), was(flag) { flag = true; }
	~drawingFrameGuard_t() { flag = was; }
	drawingFrameGuard_t(const drawingFrameGuard_t &) = delete;
	drawingFrameGuard_t &operator=(const drawingFrameGuard_t &) = delete;
	bool &flag;
	bool was;
};

} // namespace

void Session_OverrideLoadingScreenClock(int (*milliseconds)()) {
	loadingScreenClock = milliseconds != nullptr ? milliseconds : Sys_Milliseconds;
}

// The order matters: map text and picture first, then the interface, then its state, and last the
// check that the picture can be drawn. Both members are cleared before anything else, so an early
// return leaves no GUI from the previous load behind.
void kaSessionLocal::LoadLoadingGui(const char *mapName) {
	loadingGui = nullptr;
	retainedLoadingActive = false;
	if (IsDedicatedServer() || uiManager == nullptr) {
		return;
	}
	const kaStr passedName = mapName != nullptr ? mapName : "";
	// Only this copy is cut down: "game/base1.map" becomes "base1" and leads to
	// guis/map/base1.gui, while passedName keeps the full text as a fallback name and path.
	kaStr base = passedName;
	base.StripPath();
	base.StripFileExtension();
	kaStr background = GENERIC_BACKGROUND;

	const kaDict &serverInfo = mapSpawnData.serverInfoDict;
	const kaStr gameType = ServerInfo(serverInfo, "si_gameType");
	const kaStr mapPath = DictValue(serverInfo, "si_map", passedName.c_str());
	const kaStr entityFilter = DictValue(serverInfo, "si_entityFilter");
	// An empty game type does not count as multiplayer. "mp/arena" with no type is multiplayer by
	// its path, "game/base1" with type "DM" is by its type, and "game/base1" with no type is not.
	const bool multiplayer = kaStr::Icmpn(mapPath.c_str(), "mp/", 3) == 0 ||
	                         (gameType.Length() != 0 && gameType.Icmp("singleplayer") != 0);

	PrepareRetainedLevel(mapPath.c_str(), multiplayer);

	// A map without a declaration shows the name it was passed; one whose declaration lacks a name
	// shows the map path instead.
	kaStr displayName = passedName;
	kaStr objectives;
	kaStr author;
	kaStr loadGuiPath;
	// An empty first character means no screenshot was found, which the test after the lookups
	// relies on.
	char screenshot[MAX_GUI_PATH + 1] = "";
	kaDict decl;
	if (Session_GetMapDeclDict(mapPath.c_str(), entityFilter.c_str(), decl)) {
		displayName = Session_Translate(DictValue(decl, "name", mapPath.c_str()));
		objectives = Session_Translate(DictValue(decl, "objectives"));
		const char *declAuthor = DictValue(decl, "author");
		author = Session_Translate(declAuthor[0] != '\0' ? declAuthor : DictValue(decl, "loading_message"));
		loadGuiPath = DictValue(decl, "loadgui");
		// The picture is chosen by rank: the declaration's loadimage, then the intro picture if
		// its file exists, then a screenshot. The first two branches leave screenshot empty, so
		// the assignment after them cannot overwrite their choice.
		const char *loadImage = DictValue(decl, "loadimage");
		if (loadImage[0] != '\0') {
			background = loadImage;
		} else if (loadGuiPath.Icmp("guis/loading/intro.gui") == 0 && fileSystem != nullptr &&
		           fileSystem->ReadFile("gfx/guis/loadscreens/e3_load.tga", nullptr, nullptr) >= 0) {
			background = "gfx/guis/loadscreens/e3_load";
		} else if (fileSystem != nullptr) {
			fileSystem->FindMapScreenshot(mapPath.c_str(), screenshot, sizeof(screenshot));
		}
	} else if (fileSystem != nullptr) {
		fileSystem->FindMapScreenshot(mapPath.c_str(), screenshot, sizeof(screenshot));
	}
	if (screenshot[0] != '\0') {
		background = screenshot;
	}

	bool expanded = false;
	if (cvarSystem->GetCVarBool("ui_aspectCorrection")) {
		kaStr expandedName;
		// On failure background keeps the plain picture's name and expanded stays false, so the
		// two layout flags set later stay 0.
		if (Session_ComposeExpandedLoadingBackground(background.c_str(), expandedName)) {
			background = expandedName;
			expanded = true;
		}
	} else {
		// With the correction off, a picture stored by an earlier load must go, or a renderer
		// restart would upload it again.
		Session_ReleaseLoadingBackground(true);
	}

	// The first interface that exists wins; one that exists but will not load falls through.
	kaUserInterface *legacy = nullptr;
	// Once legacy is set further calls do nothing, so the order of the calls below is the order of
	// preference: the declaration's GUI, the map's own, the multiplayer screen, the objectives
	// screen, and generic as the last resort.
	auto tryGui = [&legacy](const char *path) {
		if (legacy == nullptr && path[0] != '\0' && uiManager->CheckGui(path)) {
			legacy = uiManager->FindGui(path, true, false, true);
		}
	};
	tryGui(loadGuiPath.c_str());
	const kaStr mapGui = va("guis/map/%s.gui", base.c_str());
	// An empty base would ask for "guis/map/.gui".
	if (base.Length() != 0 && mapGui.Length() <= MAX_GUI_PATH) {
		tryGui(mapGui.c_str());
	}
	if (multiplayer) {
		tryGui("guis/loading/mplevel.gui");
	}
	// A multiplayer map with objectives gets here too, but this screen is then used only if
	// mplevel.gui was not.
	if (objectives.Length() != 0) {
		tryGui("guis/loading/splevel.gui");
	}
	if (legacy == nullptr) {
		legacy = UI_FindShippedGui("guis/loading/generic.gui");
	}

	loadingGui = legacy;
	loadingGui = SelectRetainedLoadingGui(legacy, multiplayer);
	if (loadingGui == nullptr) {
		return;
	}
	kaUserInterface *gui = loadingGui;
	// A pointer other than legacy is the sign that the retained page was chosen; in all other
	// cases the selection hands legacy back.
	const bool retained = gui != legacy;
	// The page's own publishers below act only while it is marked active.
	retainedLoadingActive = retained;

	// UpdateLoadingProgress never lowers this value, so a GUI still holding 1.0 from the last load
	// would show a full bar throughout.
	gui->SetStateFloat("map_loading", 0.0f);
	gui->SetStateString("loading_bkgnd", background.c_str());
	gui->SetStateInt("loading_bkgnd_canvasfill", expanded ? 1 : 0);
	gui->SetStateInt("loading_bkgnd_wide", expanded ? 1 : 0);
	gui->SetStateString("loading_levelname", displayName.c_str());
	gui->SetStateString("loading_objectives", objectives.c_str());
	gui->SetStateString("loading_author", author.c_str());
	gui->SetStateInt("loading_author_visible", author.Length() != 0 ? 1 : 0);
	// The multiplayer part below writes only values that are not empty, so text from a previous
	// server would survive without this clearing.
	for (const char *key : {"loading_message", "server_loadinfo", "server_name", "server_ip", "server_gametype",
	                        "server_limit"}) {
		gui->SetStateString(key, "");
	}

	if (multiplayer) {
		kaStr serverName = ServerInfo(serverInfo, "si_name");
		if (retained) {
			// The retained page gets one line of at most 96 bytes with the escapes removed; an
			// ordinary GUI gets the name as it is.
			serverName = Session_RetainedPlayerText(serverName.c_str(), 96, 1);
		}
		kaStr address = kaAsyncNetwork::client.GetServerAddress();
		// When the client reports no server address, this machine's own endpoint is shown, built
		// from net_ip and net_port.
		if (address.Length() == 0) {
			char endpoint[256];
			if (kaNetworkEndpoint::FormatLocalServerEndpoint(LoadingCVarText("net_ip"), cvarSystem->GetCVarInteger("net_port"),
			                                                 endpoint, sizeof(endpoint))) {
				address = endpoint;
			}
		}
		const char *longName = Session_GetLongMPGameTypeName(gameType.c_str());
		const bool capture = IsCaptureGameType(gameType.c_str());
		// Capture types read the capture limit and the others the frag limit. A limit of 8 gives
		// the translated label followed by 8; a limit of 0 gives empty text, so the field stays
		// blank.
		const int limit = serverInfo.GetInt(capture ? "si_captureLimit" : "si_fragLimit", "0");
		const kaStr limitText = limit > 0 ? va("%s %d", Session_Translate(capture ? "#str_107661" : "#str_107660"), limit) : "";
		if (serverName.Length() != 0) {
			gui->SetStateString("server_name", serverName.c_str());
		}
		if (address.Length() != 0) {
			gui->SetStateString("server_ip", address.c_str());
		}
		if (longName[0] != '\0') {
			gui->SetStateString("server_gametype", longName);
		}
		if (limitText.Length() != 0) {
			gui->SetStateString("server_limit", limitText.c_str());
		}
		if (retained) {
			PublishRetainedLoadingServer(serverInfo);
		}
	}

	gui->SetStateInt("load_icons", 0);
	// Slots count from 1 to 20. All are emptied so that icons from the last load do not reappear.
	for (int slot = 1; slot <= MAX_LOADING_ICONS; slot++) {
		gui->SetStateInt(va("load_icon_%d", slot), 0);
		gui->SetStateString(va("load_icon_img_%d", slot), "");
	}
	gui->StateChanged(FrameTime());

	// An image the renderer can show stands for its own material, as does the expanded picture
	// uploaded just now. A material no file declares is only the built-in text naming that image.
	const kaMaterial *material = declManager != nullptr ? declManager->FindMaterial(background.c_str(), true) : nullptr;
	const bool declared = material != nullptr && !material->IsDefaulted() && !material->IsImplicit();
	const bool drawable = material != nullptr && (declared || expanded || Session_ImageInstalled(background.c_str()));
	if (drawable) {
		if (!material->IsDefaulted()) {
			material->SetSort(kaMaterial::SS_GUI);
		}
	} else if (background.Icmp(GENERIC_BACKGROUND) != 0 && background.Icmp("gfx/guis/loadscreens/generic.tga") != 0) {
		common->Warning("Loading GUI background '%s' could not be resolved, falling back to '%s'", background.c_str(),
		                GENERIC_BACKGROUND);
		background = GENERIC_BACKGROUND;
		// The state was already published with the failed picture, so the name and both layout
		// flags are written again; the fallback is not an expanded picture.
		gui->SetStateString("loading_bkgnd", background.c_str());
		gui->SetStateInt("loading_bkgnd_canvasfill", 0);
		gui->SetStateInt("loading_bkgnd_wide", 0);
		gui->StateChanged(FrameTime());
		const kaMaterial *generic = declManager != nullptr ? declManager->FindMaterial(GENERIC_BACKGROUND, true) : nullptr;
		if (generic != nullptr && !generic->IsDefaulted()) {
			generic->SetSort(kaMaterial::SS_GUI);
		}
	}

	if (retained) {
		// Unlike loading_bkgnd, this key gets the name only if the retained host can show it as a
		// picture, and the generic one otherwise.
		gui->SetStateString("loading_levelshot", UI_RetainedImageSource(background.c_str()) ? background.c_str()
		                                                                                    : GENERIC_BACKGROUND);
		gui->SetStateString("loading_detail",
		                    multiplayer ? Session_GetLongMPGameTypeName(gameType.c_str()) : Session_GetSkillName());
		gui->StateChanged(FrameTime());
		// Phase 0 blanks the phase and count text. The tip call then picks the starting tip, which
		// needs the loading_mp state written during the selection.
		SetRetainedLoadingPhase(0, nullptr);
		PublishRetainedLoadingTip(true);
	}
}

void kaSessionLocal::ShowLoadingGui() {
	if (IsDedicatedServer()) {
		return;
	}
	const bool announceFrameIn = retainedLoadingActive && loadingGui != nullptr;
	// At tick 0 no frame is drawn here, but the page still gets its frameIn event.
	if (com_ticNumber == 0) {
		if (announceFrameIn) {
			loadingGui->HandleNamedEvent("frameIn");
		}
		return;
	}
	if (console != nullptr) {
		console->Close();
	}
	const int minimum = std::clamp(com_minLoadingGuiMsec.GetInteger(), 0, MAX_MIN_LOADING_MSEC);
	const int deadline = loadingScreenClock() + minimum;
	// These frames are drawn after the deadline. With a setting of 500 the loop draws for 500 ms
	// and then twice more; with 0 the deadline has passed at once and exactly one frame is drawn.
	int extraFrames = com_minLoadingGuiMsec.GetInteger() > 0 ? 2 : 1;
	for (bool first = true;; first = false) {
		if (loadingScreenClock() >= deadline) {
			if (extraFrames == 0) {
				break;
			}
			extraFrames--;
		}
		velMor_BeginPresentationFrame();
		com_frameTime = common->GetUserCmdTime(com_ticNumber);
		Frame();
		UpdateScreen(false);
		// The event follows the first drawn frame, and the members are read again because Frame
		// and UpdateScreen have run since announceFrameIn was taken.
		if (first && retainedLoadingActive && loadingGui != nullptr) {
			loadingGui->HandleNamedEvent("frameIn");
		}
	}
}

// Returns the milliseconds spent, or 0 when no view was drawn. A drawn view reports at least 1, so
// the two cases stay apart even if the clock did not move.
int kaSessionLocal::WarmFirstGameFrame() {
	if (IsDedicatedServer() || !com_loadingWarmFirstFrame.GetBool() || kaAsyncNetwork::server.IsActive() ||
	    kaAsyncNetwork::client.IsActive() || IsMultiplayer() || playbackDemo != nullptr || com_skipGameDraw.GetBool() ||
	    renderSystem == nullptr || !renderSystem->IsOpenGLRunning() || game == nullptr) {
		return 0;
	}
	const int start = loadingScreenClock();
	{
		// While this flag is set ClientPacifierUpdate returns without drawing, so a refresh
		// requested from inside DrawView cannot nest a second frame. The inner block ends both
		// guards before the time is taken.
		drawingFrameGuard_t drawing(drawingFrame);
		sessionRenderCropGuard_t crop;
		const int width = renderSystem->GetScreenWidth();
		const int height = renderSystem->GetScreenHeight();
		if (width > 0 && height > 0) {
			crop.Crop(width, height, false, true);
		}
		common->SetRenderableGameFrame(true);
		game->DrawView(0, false);
		renderSystem->CaptureRenderToImage("_scratch");
	}
	return std::max(1, loadingScreenClock() - start);
}

// Without a playing sound world nothing is heard, yet the trace line is still printed, with the
// label "none".
void Session_PlayLoadingScreenSound(const char *shaderName, bool trace) {
	kaSoundWorld *world = soundSystem != nullptr ? soundSystem->GetPlayingSoundWorld() : nullptr;
	if (world != nullptr) {
		world->PlayShaderDirectly(shaderName, 1);
	}
	if (trace) {
		const char *label = "none";
		if (world != nullptr) {
			label = world == soundSystem->GetSoundWorldFromId(2)   ? "menu"
			        : world == soundSystem->GetSoundWorldFromId(1) ? "game"
			                                                       : "other";
		}
		common->Printf("Loading screen sound %s world=%s muted=%d\n", shaderName, label,
		               soundSystem != nullptr && soundSystem->IsMuted() ? 1 : 0);
	}
}
