#include "game/GameLocal.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "collision/CollisionModelManager.h"
#include "collision/aas/AASFile.h"
#include "effects/EffectsManager.h"
#include "engine/common/Common.h"
#include "engine/common/Exception.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/decls/DeclPlain.h"
#include "engine/files/FileSystem.h"
#include "game/MapModelEntity.h"
#include "lib/crypto/Crypto.h"
#include "lib/hash/CRC32.h"
#include "lib/mapfile/MapFile.h"
#include "lib/math/Angles.h"
#include "lib/math/Math.h"
#include "lib/strings/Str.h"
#include "lib/text/CmdArgs.h"
#include "renderer/system/RenderSystem.h"
#include "renderer/world/RenderWorld.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"

kaGameLocal gameLocal;
kaGameEditLocal gameEditLocal;

namespace {

const char *teamNames[] = {"any", "marine", "kravok", nullptr};

kaCVar g_skill("g_skill", "1", CVAR_GAME | CVAR_INTEGER, "difficulty level", 0, 4);
kaCVar g_fov("g_fov", "90", CVAR_GAME | CVAR_FLOAT, "the player's horizontal field of view", 1.0f, 179.0f);
// Read live by every tic, so a command demo replayed under another gravity diverges.
kaCVar g_gravity("g_gravity", "1066", CVAR_GAME | CVAR_FLOAT, "gravity in units per second squared");
// Not archived, so the password stays out of the configuration file; private, so it is never listed,
// logged or echoed; and no cheat, so the server's spawn does not reset it to "anyone may join".
kaCVar g_password("g_password", "", CVAR_GAME | CVAR_PRIVATE | CVAR_CASE_SENSITIVE | CVAR_NOCHEAT,
                   "password a client must give to join this server");
// The player's name, which the engine sends with the rest of the user info when it connects and
// the menus let the player type; kept with the configuration.
kaCVar ui_name("ui_name", "Player", CVAR_GAME | CVAR_USERINFO | CVAR_ARCHIVE, "player name");
// Sent with the user info as the name is; the main menu cycles it.
kaCVar ui_autoSwitch("ui_autoSwitch", "1", CVAR_GAME | CVAR_USERINFO | CVAR_ARCHIVE | CVAR_INTEGER,
                     "switch to a weapon when it is picked up: 0 never, 1 always, 2 when it is better");
// A viewer's camera choice, not a cheat: playback runs without cheats enabled.
kaCVar demo_autoTrack("demo_autoTrack", "0", CVAR_GAME | CVAR_INTEGER | CVAR_NOCHEAT,
                      "multi-view demo camera: 0 free, 1 follow the leader, 2 follow the action", 0, 2);
kaCVar demo_autoTrackTeam("demo_autoTrackTeam", teamNames[0], CVAR_GAME | CVAR_NOCHEAT, "team the demo camera follows",
                          teamNames, kaCmdSystem::ArgCompletion_String<teamNames>);
// The game has no scripted cinematics of its own; this holds a running map in one.
kaCVar g_showHud("g_showHud", "1", CVAR_GAME | CVAR_BOOL | CVAR_ARCHIVE, "draws the HUD over the player's view");
// The HUD GUI the game draws in play.
const char *const HUD_GUI = "guis/hud.gui";
kaCVar g_testCinematic("g_testCinematic", "0", CVAR_GAME | CVAR_BOOL, "keeps the running map in a cinematic");

// A tic's hash: the state it leaves, then what each spawned player pressed in it, so that a replay
// fed other commands diverges at the first tic that differs. A tic nobody pressed anything in
// hashes as the state alone.
unsigned int TicHash(const std::vector<uint8_t> &state, const usercmd_t *cmds, const bool (&spawned)[GAME_MAX_CLIENTS]) {
	std::vector<uint8_t> bytes = state;
	const auto put = [&bytes](unsigned int value, int size) {
		for (int i = 0; i < size; i++) {
			bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
		}
	};
	for (int i = 0; cmds != nullptr && i < GAME_MAX_CLIENTS; i++) {
		if (!spawned[i] || cmds[i] == usercmd_t{}) {
			continue;
		}
		const usercmd_t &cmd = cmds[i];
		put(static_cast<unsigned int>(i), 1);
		put(cmd.buttons, 2);
		put(static_cast<uint8_t>(cmd.forwardmove), 1);
		put(static_cast<uint8_t>(cmd.rightmove), 1);
		put(static_cast<uint8_t>(cmd.upmove), 1);
		for (int16_t angle : cmd.angles) {
			put(static_cast<uint16_t>(angle), 2);
		}
		put(static_cast<uint16_t>(cmd.mx), 2);
		put(static_cast<uint16_t>(cmd.my), 2);
		put(cmd.impulse, 1);
		put(cmd.flags, 1);
	}
	return CRC32_BlockChecksum(bytes.data(), static_cast<int>(bytes.size()));
}

void GameStateHash_f(const kaCmdArgs &) {
	common->Printf("game: frame %d hash %08x\n", gameLocal.frame, gameLocal.ConsistencyHash());
}

// The module's own declaration types. Nothing of the game reads them yet, so they keep their text.
constexpr declType_t DECL_MODELDEF = 5;
constexpr declType_t DECL_GAMEDATA = 10;

struct DeclFolder {
	const char *folder;
	const char *extension;
	declType_t type;
};

// Where the declarations live whose types the engine knows but gives no folder of its own.
const DeclFolder declFolders[] = {
    {"tables", ".tbl", DECL_TABLE},
    {"def", ".def", DECL_ENTITYDEF},
    {"af", ".af", DECL_AF},
    {"pda", ".pda", DECL_PDA},
    {"pda", ".video", DECL_VIDEO},
    {"pda", ".audio", DECL_AUDIO},
    {"pda", ".email", DECL_EMAIL},
    {"def", ".mapdef", DECL_MAPDEF},
    {"def", ".playermodel", DECL_PLAYERMODEL},
};

void RegisterDecls() {
	// Tests start the module without declarations.
	if (declManager == nullptr) {
		return;
	}
	declManager->RegisterDeclType("modelDef", DECL_MODELDEF, kaDeclAllocator<kaDeclPlain>);
	declManager->RegisterDeclType("gameData", DECL_GAMEDATA, kaDeclAllocator<kaDeclPlain>);
	// Never defined: files name it only for the readers to pass over.
	declManager->RegisterDeclType("unusedDecl", DECL_UNDEFINED, kaDeclAllocator<kaDeclPlain>);
	// In packed mode the declarations come from the packed file, and a scan would define them again.
	if (cvarSystem != nullptr && cvarSystem->GetCVarBool("com_SingleDeclFile")) {
		return;
	}
	for (const DeclFolder &folder : declFolders) {
		declManager->RegisterDeclFolder(folder.folder, folder.extension, folder.type);
	}
}

} // namespace

void kaGameLocal::StateBytes(int stateFrame, std::vector<uint8_t> &bytes) const {
	bytes.clear();
	const auto put = [&bytes](uint32_t value, int size) {
		for (int i = 0; i < size; i++) {
			bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
		}
	};
	put(static_cast<uint32_t>(stateFrame), 4);
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		if (!playerSpawned[i]) {
			continue;
		}
		put(static_cast<uint32_t>(i), 1);
		put(static_cast<uint32_t>(players[i].health), 4);
		uint8_t state[PLAYER_STATE_BYTES];
		Game_WritePlayerState(players[i], state);
		bytes.insert(bytes.end(), state, state + PLAYER_STATE_BYTES);
	}
}

unsigned int kaGameLocal::ConsistencyHash() const {
	std::vector<uint8_t> bytes;
	StateBytes(frame, bytes);
	return CRC32_BlockChecksum(bytes.data(), static_cast<int>(bytes.size()));
}

const char *kaGameLocal::ModuleName() {
#ifdef VELMOR_GAME_MP
	return "game_mp";
#else
	return "game_sp";
#endif
}

void kaGameLocal::Init() {
#ifdef VELMOR_GAME_FAULT_INIT_ERROR
	common->Error("game: %s refuses to start", ModuleName());
#endif
#ifdef VELMOR_GAME_FAULT_INIT_THROW
	throw kaException(va("game: %s cannot start", ModuleName()));
#endif
	cmdSystem->AddCommand("gameStateHash", GameStateHash_f, CMD_FL_GAME, "prints the game frame and its consistency hash");
	RegisterBotCommands();
	RegisterCommands();
	RegisterPlayerCommands();
	RegisterDecls();
	Forget();
	initialized = true;
	frame = 0;
	common->Printf("game: %s ready\n", ModuleName());
}

void kaGameLocal::Shutdown() {
	if (!initialized) {
		return;
	}
	// The engine keeps no pointer into a module that is about to go.
	cmdSystem->RemoveFlaggedCommands(CMD_FL_GAME);
	Forget();
	initialized = false;
	common->Printf("game: %s shut down\n", ModuleName());
}

void kaGameLocal::ShutdownAfterDecls() {
	// The dictionaries' texts live in the library's pools, which go with it.
	Forget();
	Game_ShutdownLibrary();
}

bool kaGameLocal::IsMultiplayer() {
#ifdef VELMOR_GAME_MP
	return true;
#else
	return false;
#endif
}

// Nothing of the game loads media yet: each request is printed under "decl_show", which is what
// shows that it arrived.
void kaGameLocal::PrecacheDictMedia(const kaDict *dict) {
	if (dict == nullptr) {
		return;
	}
	const kaKeyValue *name = dict->FindKey("classname");
	if (name == nullptr) {
		name = dict->FindKey("model");
	}
	declManager->MediaPrint("precaching media of %s (%d keys)\n", name != nullptr ? name->Value().c_str() : "",
	                        dict->GetNumKeyVals());
}

void kaGameLocal::Forget() {
	EndMap();
	serverInfo.Clear();
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		userInfo[i].Clear();
		persistentInfo[i].Clear();
		clientConnected[i] = false;
		clientEntered[i] = false;
		clientGuid[i].FreeData();
	}
}

void kaGameLocal::DespawnPlayers() {
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		players[i] = kaPlayer();
		playerSpawned[i] = false;
		playSecondsCarried[i] = 0;
	}
}

const kaDict *kaGameLocal::ApplyUserInfo(int client, const kaDict &info, bool) {
	if (ValidClient(client)) {
		userInfo[client] = info;
	}
	// The engine's dictionary stays as it was given.
	return nullptr;
}

void kaGameLocal::ApplyServerInfo(const kaDict &info) {
	serverInfo = info;
}

const kaDict &kaGameLocal::PersistentInfoOf(int client) {
	if (!ValidClient(client)) {
		return emptyDict;
	}
	if (mapRunning && playerSpawned[client]) {
		RefreshPersistentInfo(client);
	}
	return persistentInfo[client];
}

void kaGameLocal::ApplyPersistentInfo(int client, const kaDict &info) {
	if (ValidClient(client)) {
		persistentInfo[client] = info;
	}
}

// Nothing of the map's media loads yet: the game knows the map by its name, its source, its
// collision models and its navigation file.
void kaGameLocal::StartMap(const char *mapPath, kaRenderWorld *renderWorld, bool serverActive, bool, int) {
	// A map started over a running one lets go of the old one first. The world has been loaded
	// again by now, which took the old map's light and entity defs with it.
	FreeMapData();
	mapLightDefs.Clear();
	mapEntityDefs.Clear();
	mapEffectDefs.Clear();
	mapEntityJoints.clear();
	// The old map's emitters are still the sound world's: they go back to it.
	FreeMapEmitters();
	mapRenderWorld = renderWorld;
	mapRunning = false;
	serverRunning = serverActive;
	mapName = mapPath != nullptr ? mapPath : "";
	DespawnPlayers();
	// A map's simulation starts from frame 0, so a replayed map gives the same hashes.
	frame = 0;
	mapPlayMsec = 0;
	LoadMapData(mapName.c_str());
	FindPlayerStart();
	SpawnMapLights();
	SpawnMapModels();
	SpawnMapEffects();
	PrecacheMapSounds();
	FindWorldCollision();
	// Asked for inside the level load, so the manager keeps it (and its images) for this map. A
	// dedicated server draws no HUD, and game data without one plays without it.
	const bool dedicated = cvarSystem != nullptr && cvarSystem->GetCVarInteger("net_serverDedicated") != 0;
	const bool shipped = fileSystem != nullptr && fileSystem->ReadFile(HUD_GUI, nullptr, nullptr) >= 0;
	hud = uiManagerImport != nullptr && !dedicated && shipped ? uiManagerImport->FindGui(HUD_GUI, true, true, false)
	                                                          : nullptr;
	hudHealth = -1;
	mapRunning = true;
}

void kaGameLocal::FindPlayerStart() {
	spawnOrigin = kaVec3(0.0f, 0.0f, 0.0f);
	spawnYaw = 0.0f;
	for (int i = 0; mapFile != nullptr && i < mapFile->GetNumEntities(); i++) {
		const kaDict &args = mapFile->GetEntity(i)->epairs;
		const kaKeyValue *classname = args.FindKey("classname");
		if (classname != nullptr && kaStr::Icmp(classname->Value().c_str(), "info_player_start") == 0) {
			args.GetVector("origin", "0 0 0", spawnOrigin);
			args.GetFloat("angle", "0", spawnYaw);
			return;
		}
	}
}

void kaGameLocal::SpawnMapLights() {
	if (mapRenderWorld == nullptr || mapFile == nullptr) {
		return;
	}
	if (mapLightDefs.NumAllocated() < mapLightDefs.Num() + mapFile->GetNumEntities()) {
		mapLightDefs.Resize(mapLightDefs.Num() + mapFile->GetNumEntities());
	}
	for (int i = 0; i < mapFile->GetNumEntities(); i++) {
		const kaDict &args = mapFile->GetEntity(i)->epairs;
		const kaKeyValue *classname = args.FindKey("classname");
		if (classname == nullptr || kaStr::Icmp(classname->Value().c_str(), "light") != 0) {
			continue;
		}
		renderLight_s light;
		std::memset(&light, 0, sizeof(light));
		light.axis.Identity();
		light.isPointLight = true;
		light.detailLevel = 10.0f;
		args.GetVector("origin", "0 0 0", light.origin);
		args.GetVector("light_radius", "300 300 300", light.lightRadius);
		args.GetVector("light_center", "0 0 0", light.lightCenter);
		// A target makes it a projected light: the frustum through target +- right and +- up, its
		// falloff from the origin to the target unless a start and an end are given.
		if (args.FindKey("light_target") != nullptr) {
			light.isPointLight = false;
			args.GetVector("light_target", "0 0 0", light.projTarget);
			args.GetVector("light_right", "0 0 0", light.projRight);
			args.GetVector("light_up", "0 0 0", light.projUp);
			args.GetVector("light_start", "0 0 0", light.projStart);
			if (!args.GetVector("light_end", "0 0 0", light.projEnd)) {
				light.projEnd = light.projTarget;
			}
		}
		// "texture" names the light's material (a light shape, or an authored reflection probe).
		const kaKeyValue *texture = args.FindKey("texture");
		if (texture != nullptr && texture->Value().Length() > 0 && declManager != nullptr) {
			light.lightMaterial = declManager->FindMaterial(texture->Value().c_str());
		}
		kaVec3 color;
		args.GetVector("_color", "1 1 1", color);
		light.materialParms[0] = color.x;
		light.materialParms[1] = color.y;
		light.materialParms[2] = color.z;
		light.materialParms[3] = 1.0f;
		mapLightDefs.Append(mapRenderWorld->AddLightDef(&light));
	}
}

void kaGameLocal::SpawnMapModels() {
	// The engine's model registry, which the map's models are found in; an engine without one
	// places none.
	if (mapRenderWorld == nullptr || mapFile == nullptr || renderModelManager == nullptr) {
		return;
	}
	// Room for every entity at once: a map of thousands would otherwise regrow the list step by step.
	if (mapEntityDefs.NumAllocated() < mapEntityDefs.Num() + mapFile->GetNumEntities()) {
		mapEntityDefs.Resize(mapEntityDefs.Num() + mapFile->GetNumEntities());
	}
	if (mapModelCollision.NumAllocated() < mapModelCollision.Num() + mapFile->GetNumEntities()) {
		mapModelCollision.Resize(mapModelCollision.Num() + mapFile->GetNumEntities());
	}
	for (int i = 0; i < mapFile->GetNumEntities(); i++) {
		const kaDict &args = mapFile->GetEntity(i)->epairs;
		renderEntity_s re;
		std::unique_ptr<kaMapEntityJoints> joints = std::make_unique<kaMapEntityJoints>();
		if (!Game_MapModelEntity(args, i, *renderModelManager, re, *joints)) {
			continue;
		}
		mapEntityDefs.Append(mapRenderWorld->AddEntityDef(&re));
		if (joints->count > 0) {
			mapEntityJoints.push_back(std::move(joints));
		}
		// A static prop is solid: collision reads its collision file or builds one from the render
		// model just found.
		const kaKeyValue *classname = args.FindKey("classname");
		if (mapCollision != nullptr && classname != nullptr &&
		    kaStr::Icmp(classname->Value().c_str(), "func_static") == 0) {
			kaCollisionModel *model =
			    mapCollision->LoadModel(mapName.c_str(), args.FindKey("model")->Value().c_str(), false);
			if (model != nullptr) {
				mapModelCollision.Append(model);
				mapModelOrigins.Append(re.origin);
				mapModelAxes.Append(re.axis);
			}
		}
	}
}

void kaGameLocal::SpawnMapEffects() {
	if (mapRenderWorld == nullptr || mapFile == nullptr || declManager == nullptr) {
		return;
	}
	// A dedicated server shows nothing: the effects' media would only lengthen its level load.
	if (cvarSystem != nullptr && cvarSystem->GetCVarInteger("net_serverDedicated") != 0) {
		return;
	}
	for (int i = 0; i < mapFile->GetNumEntities(); i++) {
		const kaDict &args = mapFile->GetEntity(i)->epairs;
		const kaKeyValue *classname = args.FindKey("classname");
		if (classname == nullptr || kaStr::Icmp(classname->Value().c_str(), "demo_effect") != 0) {
			continue;
		}
		const kaKeyValue *fx = args.FindKey("fx");
		const kaDecl *effect = fx != nullptr ? declManager->FindEffect(fx->Value().c_str(), false) : nullptr;
		if (effect == nullptr) {
			continue;
		}
		renderEffect_s re;
		std::memset(&re, 0, sizeof(re));
		re.effectDecl = effect->base;
		re.effectStartTime = static_cast<float>(mapPlayMsec) * 0.001f;
		args.GetVector("origin", "0 0 0", re.origin);
		float yaw = 0.0f;
		args.GetFloat("angle", "0", yaw);
		re.axis = kaAngles(0.0f, yaw, 0.0f).ToMat3();
		int loop = 1;
		args.GetInt("loop", "1", loop);
		re.looping = loop != 0;
		// Its sound segments play through an emitter of its own.
		const int emitter = AllocMapEmitter(re.origin);
		re.soundEmitterIndex = emitter > 0 ? emitter : -1;
		re.effectParm1 = 1.0f;
		for (int p = 0; p < 4; p++) {
			re.materialParms[p] = 1.0f;
		}
		const int handle = mapRenderWorld->AddEffectDef(&re, mapPlayMsec);
		if (handle >= 0) {
			mapEffectDefs.Append({handle, re});
		}
	}
}

void kaGameLocal::FreeMapDefs() {
	FreePlayedEffects();
	FreeMapEmitters();
	if (mapRenderWorld != nullptr) {
		for (int i = 0; i < mapEffectDefs.Num(); i++) {
			mapRenderWorld->FreeEffectDef(mapEffectDefs[i].handle);
		}
		for (int i = 0; i < mapLightDefs.Num(); i++) {
			mapRenderWorld->FreeLightDef(mapLightDefs[i]);
		}
		for (int i = 0; i < mapEntityDefs.Num(); i++) {
			mapRenderWorld->FreeEntityDef(mapEntityDefs[i]);
		}
	}
	mapLightDefs.Clear();
	mapEntityDefs.Clear();
	mapEffectDefs.Clear();
	// The defs that read them are gone.
	mapEntityJoints.clear();
	mapRenderWorld = nullptr;
}

void kaGameLocal::LoadMapData(const char *mapPath) {
	const kaStr sourceName = va("%s.map", mapPath);
	std::unique_ptr<kaMapFile> map = std::make_unique<kaMapFile>();
	// The region file beside a map is the editor's: the game plays the map itself.
	if (!map->Parse(sourceName.c_str(), true)) {
		common->Error("Couldn't load %s", sourceName.c_str());
	}
	mapFile = map.release();
	// A load that fails halfway leaves nothing behind for the next map to trip over.
	try {
		if (collisionModelManager != nullptr) {
			collisionModelManager->LoadMap(mapFile, false);
			mapCollision = collisionModelManager;
		}
		const kaStr aasName = va("%s.aas48", mapPath);
		// A map without a navigation file is played without one.
		if (AASFileManager != nullptr && fileSystem != nullptr &&
		    fileSystem->ReadFile(aasName.c_str(), nullptr) != -1) {
			aasFile = AASFileManager->LoadAAS(aasName.c_str(), mapFile->GetGeometryCRC());
			aasManager = aasFile != nullptr ? AASFileManager : nullptr;
		}
	} catch (...) {
		FreeMapData();
		throw;
	}
}

void kaGameLocal::FreeMapData() {
	if (aasFile != nullptr) {
		aasManager->FreeAAS(aasFile);
		aasFile = nullptr;
	}
	aasManager = nullptr;
	if (mapCollision != nullptr) {
		for (int i = 0; i < mapModelCollision.Num(); i++) {
			mapCollision->FreeModel(mapModelCollision[i]);
		}
		mapCollision->FreeMap(mapFile->GetName());
		mapCollision = nullptr;
	}
	mapModelCollision.Clear();
	mapModelOrigins.Clear();
	mapModelAxes.Clear();
	worldCollision = nullptr;
	delete mapFile;
	mapFile = nullptr;
}

void kaGameLocal::EndMap() {
	hud = nullptr;
	hudHealth = -1;
	FreeMapDefs();
	FreeMapData();
	DespawnPlayers();
	mapName.FreeData();
	mapRunning = false;
}

void kaGameLocal::SpawnClient(int client, int, int) {
	if (!ValidClient(client)) {
		return;
	}
	kaPlayer &player = players[client];
	player = kaPlayer();
	player.entityNumber = client;
	player.clientNum = client;
	player.health = kaPlayer::SPAWN_HEALTH;
	PlaceAtSpawn(player);
	playerSpawned[client] = true;
	const int carried = persistentInfo[client].GetInt("velmor_playSeconds", "0");
	playSecondsCarried[client] = carried > 0 ? carried : 0;
}

gameTicResult_t kaGameLocal::AdvanceTic(const usercmd_t *cmds, int, bool, int gameFrame) {
	frame++;
	const int msec = common->GetUserCmdMSec();
	mapPlayMsec = msec > 0 && mapPlayMsec <= INT_MAX - msec ? mapPlayMsec + msec : mapPlayMsec;
	// Tics at a rate that does not divide a second are not all equally long.
	const int step = common->GetUserCmdDeltaMsec(frame);
	for (int i = 0; cmds != nullptr && i < GAME_MAX_CLIENTS; i++) {
		if (playerSpawned[i]) {
			MovePlayer(players[i], cmds[i], step);
			UpdatePlayerSound(i, step);
		}
	}
	RunBots(cmds, gameFrame);
	UpdateEffects();
	ExpirePlayedEffects();
	gameTicResult_t result = {};
	std::vector<uint8_t> state;
	StateBytes(frame, state);
	result.consistencyHash = static_cast<int32_t>(TicHash(state, cmds, playerSpawned));
	return result;
}

bool kaGameLocal::DrawView(int client, bool) {
	if (!ValidClient(client) || !playerSpawned[client]) {
		return false;
	}
	if (mapRenderWorld == nullptr) {
		return true;
	}
	renderView_s view;
	view.viewID = client + 1;
	view.x = 0;
	view.y = 0;
	view.width = 640;
	view.height = 480;
	view.fovX = g_fov.GetFloat();
	// The vertical field of view that keeps the window's shape.
	int width = 640;
	int height = 480;
	if (renderSystemImport != nullptr && renderSystemImport->GetScreenWidth() > 0 &&
	    renderSystemImport->GetScreenHeight() > 0) {
		width = renderSystemImport->GetScreenWidth();
		height = renderSystemImport->GetScreenHeight();
	}
	const float halfX = view.fovX * 0.5f * kaMath::M_DEG2RAD;
	view.fovY = 2.0f * std::atan(std::tan(halfX) * static_cast<float>(height) / static_cast<float>(width)) *
	            kaMath::M_RAD2DEG;
	const kaPlayer &player = players[client];
	view.origin = player.origin + kaVec3(0.0f, 0.0f, PLAYER_VIEW_HEIGHT);
	kaAngles(player.viewAngles.x, player.viewAngles.y, player.viewAngles.z).ToMat3(view.axis);
	view.time = mapPlayMsec;
	PlaceListener(view, client);
	// Debug lines and texts of one frame go before the next is drawn; those given a lifetime stay
	// for it. Without this they would pile up until the world's store is full.
	mapRenderWorld->DebugClearLines(mapPlayMsec);
	// The effects manager's frame is the view that services and draws the effects: its counters
	// start before it and are reported after it.
	if (vuzImport != nullptr) {
		vuzImport->StartFrame();
	}
	mapRenderWorld->RenderScene(&view);
	if (vuzImport != nullptr) {
		vuzImport->EndFrame();
	}
	DrawHud(player);
	return true;
}

void kaGameLocal::DrawHud(const kaPlayer &player) {
	if (hud == nullptr || !g_showHud.GetBool()) {
		return;
	}
	// The HUD keeps what it was given, so only a change is handed over: the GUI's state is not
	// rewritten every frame, and a value set from the console stands until the health moves.
	const int health = player.health > 0 ? player.health : 0;
	if (health != hudHealth) {
		hud->SetStateInt("player_health", health);
		// No weapons yet: the ammunition box shows a dash rather than a count nothing keeps.
		hud->SetStateString("player_ammo", "-");
		hudHealth = health;
	}
	hud->StateChanged(mapPlayMsec);
	hud->Redraw(mapPlayMsec, true);
}

// No in-game menu of its own: the engine's menu opens.
int kaGameLocal::HandleEscape(kaUserInterface *&gui) {
	gui = nullptr;
	return 1;
}

bool kaGameLocal::InCinematic() {
	return mapRunning && g_testCinematic.GetBool();
}

// A client's password arrives in at most 16 characters; both sides are compared at full length in
// constant time, so the comparison tells nothing about how much of a guess was right.
int kaGameLocal::ServerAdmitClient(int, int, const char *address, const char *, const char *password, const char *,
                                   char reason[1024]) {
	constexpr size_t PASSWORD_SIZE = 17;
	const char *wanted = g_password.GetString();
	if (wanted == nullptr || wanted[0] == '\0') {
		return 0;
	}
	char expected[PASSWORD_SIZE] = {};
	char given[PASSWORD_SIZE] = {};
	const size_t wantedLength = strlen(wanted);
	if (wantedLength < PASSWORD_SIZE) {
		memcpy(expected, wanted, wantedLength);
	}
	if (password != nullptr) {
		kaStr::Copynz(given, password, sizeof(given));
	}
	const bool match =
	    wantedLength < PASSWORD_SIZE && kaCrypto::ConstantTimeEquals(expected, given, sizeof(expected));
	kaCrypto::SecureZero(expected, sizeof(expected));
	kaCrypto::SecureZero(given, sizeof(given));
	if (match) {
		return 0;
	}
	kaStr::Copynz(reason, "Invalid password.", 1024);
	common->Printf("game: refused %s: invalid password\n", address != nullptr ? address : "");
	return 1;
}

void kaGameLocal::ServerClientConnected(int client, const char *guid) {
	if (!ValidClient(client)) {
		return;
	}
	// Only the slot is noted: the map may not have started yet.
	clientConnected[client] = true;
	clientEntered[client] = false;
	clientGuid[client] = guid != nullptr ? guid : "";
}

void kaGameLocal::ServerClientEntered(int client, bool isBot, const char *name) {
	if (!ValidClient(client)) {
		return;
	}
	clientConnected[client] = true;
	clientEntered[client] = true;
	clientIsBot[client] = isBot;
	botMoved[client] = false;
	if (mapRunning) {
		SpawnClient(client, 0, 0);
	}
	common->Printf("game: %s %d entered the game%s%s\n", isBot ? "bot" : "client", client, name != nullptr ? " as " : "",
	               name != nullptr ? name : "");
}

void kaGameLocal::ServerClientDropped(int client) {
	if (!ValidClient(client)) {
		return;
	}
	clientConnected[client] = false;
	clientEntered[client] = false;
	clientIsBot[client] = false;
	clientGuid[client].FreeData();
	players[client] = kaPlayer();
	playerSpawned[client] = false;
	userInfo[client].Clear();
	persistentInfo[client].Clear();
}

kaPlayer *kaGameLocal::PlayerOf(const kaEntity *entity) {
	for (int i = 0; i < GAME_MAX_CLIENTS; i++) {
		if (entity == &players[i]) {
			return playerSpawned[i] ? &players[i] : nullptr;
		}
	}
	return nullptr;
}

kaPlayer *kaGameLocal::SpawnedPlayerFrom(int client) {
	for (int i = client < 0 ? 0 : client; i < GAME_MAX_CLIENTS; i++) {
		if (playerSpawned[i]) {
			return &players[i];
		}
	}
	return nullptr;
}

void kaGameEditLocal::LightFromSpawnArgs(const kaDict *args, renderLight_s *light) {
	if (light == nullptr) {
		return;
	}
	std::memset(light, 0, sizeof(*light));
	light->axis.Identity();
	light->isPointLight = true;
	light->detailLevel = 10.0f;
	light->lightRadius = kaVec3(300.0f, 300.0f, 300.0f);
	kaVec3 color(1.0f, 1.0f, 1.0f);
	if (args != nullptr) {
		args->GetVector("origin", "0 0 0", light->origin);
		args->GetVector("_color", "1 1 1", color);
	}
	light->materialParms[0] = color.x;
	light->materialParms[1] = color.y;
	light->materialParms[2] = color.z;
	light->materialParms[3] = 1.0f;
}

void kaGameEditLocal::EntityFromSpawnArgs(const kaDict *args, renderEntity_s *entity) {
	if (entity == nullptr) {
		return;
	}
	std::memset(entity, 0, sizeof(*entity));
	entity->axis.Identity();
	for (int i = 0; i < 4; i++) {
		entity->materialParms[i] = 1.0f;
	}
	if (args == nullptr) {
		return;
	}
	args->GetVector("origin", "0 0 0", entity->origin);
	const kaKeyValue *modelKey = args->FindKey("model");
	const char *model = modelKey != nullptr ? modelKey->Value().c_str() : "";
	if (model[0] != '\0' && model[0] != '*' && renderModelManager != nullptr) {
		entity->hModel = renderModelManager->FindModel(model);
		if (entity->hModel != nullptr) {
			entity->callbackBounds = entity->hModel->Bounds(nullptr);
		}
	}
	const kaKeyValue *skinKey = args->FindKey("skin");
	const char *skin = skinKey != nullptr ? skinKey->Value().c_str() : "";
	if (skin[0] != '\0' && declManager != nullptr) {
		entity->skin = declManager->FindSkin(skin, true);
	}
}

const kaMD5Anim *kaGameEditLocal::AnimForEntityClass(const char *, const char *) {
	return nullptr;
}

int kaGameEditLocal::AnimLength(const kaMD5Anim *) {
	return 0;
}

void kaGameEditLocal::BuildAnimFrame(const kaRenderModel *, const kaMD5Anim *, int, kaJointMat *, int, const kaVec3 &,
                                     bool) {}

const kaDict *kaGameEditLocal::EntityClassArgs(const char *, bool) {
	return nullptr;
}

bool kaGameEditLocal::EntityIsType(const kaEntity *entity, const char *type) {
	return type != nullptr && gameLocal.PlayerOf(entity) != nullptr && kaStr::Cmp(type, kaPlayer::TYPE_NAME) == 0;
}

bool kaGameEditLocal::GameIsRunning() {
	return gameLocal.mapRunning;
}

kaEntity *kaGameEditLocal::FirstEntity() {
	return gameLocal.SpawnedPlayerFrom(0);
}

kaEntity *kaGameEditLocal::NextEntity(kaEntity *entity) {
	const kaPlayer *player = gameLocal.PlayerOf(entity);
	return player != nullptr ? gameLocal.SpawnedPlayerFrom(player->clientNum + 1) : nullptr;
}
