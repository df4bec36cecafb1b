#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "game/Game.h"
#include "game/MapModelEntity.h"
#include "renderer/world/RenderWorld.h"
#include "lib/dict/Dict.h"
#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"

class kaMapFile;
class kaRenderSystem;
class kaSoundEmitter;
class kaSoundShader;
class kaSoundSystem;
class kaSoundWorld;
class kaSoundEmitter;
class kaSoundSystem;
class kaSoundWorld;
class moVUZManager;
class kaAASFile;
class kaAASFileManager;
class kaCollisionModel;
class kaCollisionModelManager;
struct trace_s;
struct usercmd_t;

constexpr int GAME_MAX_CLIENTS = 32;
constexpr int GAME_MAX_PLAYED_EFFECTS = 256;
// The viewer's slot while a multi-view demo plays: one past the recorded players.
constexpr int GAME_MVD_VIEWER_CLIENT = GAME_MAX_CLIENTS;

// What every thing in the world shares. The engine sees it only as a pointer, except that it reads
// a player's health at a fixed byte, so the record stays standard-layout and health never moves.
class kaEntity {
public:
	int32_t entityNumber = 0;
	int32_t clientNum = -1; // -1 when no client owns it
	// Where its feet stand, how it moves in units per second, and which way it looks (pitch,
	// yaw, roll in degrees).
	kaVec3 origin = kaVec3(0.0f, 0.0f, 0.0f);
	kaVec3 velocity = kaVec3(0.0f, 0.0f, 0.0f);
	kaVec3 viewAngles = kaVec3(0.0f, 0.0f, 0.0f);
	// Added to the command's absolute yaw, so that a player starts looking the way its spawn
	// point faces whatever its mouse says.
	float deltaYaw = 0.0f;
	int32_t onGround = 0;
	// Added to the command's pitch. Not part of the moving state: it is derived again whenever the
	// view is realigned with the commands.
	float deltaPitch = 0.0f;
	// Set by a restore: the next command's angles, whatever the input held, take the restored view
	// into the deltas instead of replacing it.
	int32_t realignView = 0;
	// Room for the state the simulation grows into, in front of health.
	uint8_t reserved[284] = {};
	int32_t health = 0;
};

class kaPlayer : public kaEntity {
public:
	static constexpr const char *TYPE_NAME = "kaPlayer";
	static constexpr int32_t SPAWN_HEALTH = 100;
};

static_assert(std::is_standard_layout_v<kaPlayer>, "the engine reads players by byte offset");

// A player's box: feet at the origin, eyes at the view height above them.
constexpr float PLAYER_HALF_WIDTH = 16.0f;
constexpr float PLAYER_HEIGHT = 72.0f;
constexpr float PLAYER_VIEW_HEIGHT = 68.0f;
// How fast a player walks with a full move, in units per second.
constexpr float PLAYER_WALK_SPEED = 320.0f;
// No state may lie outside this cube: what a file or peer claims beyond it is refused.
constexpr float PLAYER_MAX_COORD = 65536.0f;
constexpr float PLAYER_MAX_SPEED = 65536.0f;

// A player's moving state in canonical little-endian bytes: origin, velocity, view angles, the
// yaw delta (floats by their bits) and the ground flag. Saves, snapshots, multi-view demos and
// the consistency hash all carry these bytes, so they agree exactly.
constexpr int PLAYER_STATE_BYTES = 4 * 10 + 1;
void Game_WritePlayerState(const kaEntity &player, uint8_t out[PLAYER_STATE_BYTES]);
// False, leaving the player untouched, for a state no simulation leaves: a value that is not
// finite or lies outside the world, angles out of range, or a ground flag other than 0 or 1.
bool Game_ReadPlayerState(const uint8_t in[PLAYER_STATE_BYTES], kaEntity &player);
// Takes the moving state (what the bytes above carry) from another record.
void Game_TakePlayerState(kaEntity &player, const kaEntity &from);
static_assert(offsetof(kaPlayer, health) == GAME_PLAYER_HEALTH_OFFSET, "the engine reads a player's health here");

// Our own game module: one source set, built once per module kind.
class kaGameLocal : public kaGame {
public:
	void Init() override;
	void Shutdown() override;
	void ShutdownAfterDecls() override;
	const kaDict *ApplyUserInfo(int client, const kaDict &userInfo, bool) override;
	void ApplyServerInfo(const kaDict &info) override;
	const kaDict &PersistentInfoOf(int client) override;
	void ApplyPersistentInfo(int client, const kaDict &info) override;
	void StartMap(const char *mapPath, kaRenderWorld *, bool, bool, int) override;
	// GameSave.cpp: the game's part of a save; a payload it cannot read in full is refused.
	bool StartMapFromSave(const char *mapPath, kaRenderWorld *renderWorld, kaFile *file) override;
	void SaveGame(kaFile *file, int kind) override;
	void SaveCommitted() override;
	void EndMap() override;
	void PrecacheDictMedia(const kaDict *dict) override;
	// GameEffects.cpp: the effects system's services.
	void PlayEffect(const kaDecl *effect, const kaVec3 &origin, const kaMat3 &axis, bool, const kaVec3 &, int, int,
	                int, const kaVec4 &tint) override;
	void GetLocalViewpoint(kaVec3 &origin, kaMat3 &axis) override;
	void EffectTrace(trace_s &result, const kaVec3 &start, const kaVec3 &end, const kaTraceModel *trm,
	                 int contentMask) override;
	// Frees the played effects that are over: reported stopped, or past their duration and a second.
	void ExpirePlayedEffects();
	// Hands every running effect the map's time, which is what moves its emitters on; a played
	// effect the world reports over is freed.
	void UpdateEffects();
	void FreePlayedEffects();
	void SpawnClient(int client, int, int) override;
	gameTicResult_t AdvanceTic(const usercmd_t *, int, bool, int) override;
	bool DrawView(int, bool) override;
	int HandleEscape(kaUserInterface *&gui) override;
	bool IsMultiplayer() override;
	bool InCinematic() override;
	int ServerAdmitClient(int clientId, int numClients, const char *address, const char *guid, const char *password,
	                      const char *, char reason[1024]) override;
	void ServerClientConnected(int client, const char *guid) override;
	void ServerClientEntered(int client, bool isBot, const char *name) override;
	void ServerClientDropped(int client) override;
	// GameSnapshot.cpp
	void ServerBuildSnapshot(int client, int sequence, kaBitMsg &msg, uint32_t &relayMask, int numClients,
	                         int lastSnapshotFrame) override;
	bool ServerSnapshotAcknowledged(int client, int sequence) override;
	// GameMessages.cpp
	void ServerSendEntryMessages(int client) override;
	void ServerHandleReliableMessage(int client, const kaBitMsg &msg) override;
	void ServerReceiveVoice(int client, const kaBitMsg &msg) override;
	// GameClient.cpp: the client side of a network game.
	bool ClientReadSnapshot(int client, int sequence, int gameFrame, int gameTime, int dupCmds, int aheadOfServer,
	                        const kaBitMsg &msg, bool) override;
	bool ClientApplySnapshot(int client, int sequence) override;
	void ClientProcessReliableMessage(int client, const kaBitMsg &msg) override;
	gameTicResult_t ClientPrediction(int client, const usercmd_t *cmds, bool lastPredictFrame, bool) override;
	// GameDownload.cpp
	bool ServerDownloadRequest(const char *address, const char *guid, const char *paks, char reply[1024]) override;

	// GameMVD.cpp: multi-view demos, recorded and played back. Mode 1 records, 2 plays, 0 neither.
	void SetMultiViewDemoMode(int mode, int serverSide, int reserved) override;
	void WriteMVDNetworkState(kaFile *file, int clientCapacity) override;
	void ReadMVDNetworkState(int startTime, kaFile *file, int clientCapacity) override;
	bool AcceptsMVDProtocol(int current, int recorded) override;
	bool SupportsMVDProtocol(int current, int recorded) override;
	void GetMVDSchema(int &major, int &minor) override;
	bool AcceptsMVDSchema(int major, int minor) override;
	bool WriteMVDSnapshot(int sequence, kaBitMsg &msg, int lastSnapshotFrame, bool fullWorld) override;
	bool ReadMVDSnapshot(int sequence, int frame, int time, const kaBitMsg &msg, bool fullWorld) override;
	bool WriteMVDBaseline(int sequence, kaFile *file) override;
	bool ReadMVDBaseline(int sequence, kaFile *file) override;
	const kaDict *ReadUserInfo(int client) override;
	int GetMVDFollowClient() override;
	// -1 free camera, -2 next and -3 previous entered player, or an entered player's slot.
	bool SetMVDFollowClient(int target) override;
	bool MVDPlaybackActive() const;
	// The viewer's frame while a demo plays: the view moves on and the camera target is kept.
	gameTicResult_t MVDPrediction(const usercmd_t *cmds);
	void UpdateMVDAutoTrack();
	// GameBots.cpp
	void RegisterBotCommands();
	// GameCommands.cpp: the chat line and the administrator's commands of a served game.
	void RegisterCommands();
	// Hands every bot its command for the tic; cmds are the commands the tic ran with.
	void RunBots(const usercmd_t *cmds, int gameFrame);

	// The module's name as the engine chose it ("game_sp" or "game_mp").
	static const char *ModuleName();

	// The spawned player at the entity's address, or null: the engine may hand back any pointer.
	kaPlayer *PlayerOf(const kaEntity *entity);
	// The first spawned player from the client slot on, or null.
	kaPlayer *SpawnedPlayerFrom(int client);
	// CRC-32 of the simulation state.
	unsigned int ConsistencyHash() const;
	// The simulation state's canonical bytes: the frame, then each spawned player's slot, health
	// and moving state. What the consistency hash covers.
	void StateBytes(int stateFrame, std::vector<uint8_t> &bytes) const;
	// GamePlayer.cpp: one tic of a player's command: view, walking, gravity, a jump, and the
	// move traced against the map's collision, sliding and stepping.
	void MovePlayer(kaPlayer &player, const usercmd_t &cmd, int msec);
	// Puts a fresh player at the map's start, facing the way it faces.
	void PlaceAtSpawn(kaPlayer &player) const;
	// The map's collision for players: the world model and the placed solid models.
	void FindWorldCollision();
	// A player's box moved from start towards end against everything solid.
	void TracePlayer(trace_s &result, const kaVec3 &start, const kaVec3 &end) const;
	// Whether a player's box placed at the origin overlaps anything solid.
	bool PlayerStuck(const kaVec3 &origin) const;
	bool HasWorldCollision() const { return worldCollision != nullptr; }
	void RegisterPlayerCommands();
	// Writes a spawned player's live health, skill and play time into its persistent info.
	void RefreshPersistentInfo(int client);

	bool initialized = false;
	int frame = 0;
	bool mapRunning = false;
	// The running map was started by this process's network server.
	bool serverRunning = false;
	kaStr mapName;
	kaDict serverInfo;
	kaDict userInfo[GAME_MAX_CLIENTS];
	kaDict persistentInfo[GAME_MAX_CLIENTS];
	kaPlayer players[GAME_MAX_CLIENTS];
	bool playerSpawned[GAME_MAX_CLIENTS] = {};
	// Slots the server has given a client, and which of those have entered the game.
	bool clientConnected[GAME_MAX_CLIENTS] = {};
	bool clientEntered[GAME_MAX_CLIENTS] = {};
	bool clientIsBot[GAME_MAX_CLIENTS] = {};
	// Whether a bot's own command has come back to it in a tic; said once per bot.
	bool botMoved[GAME_MAX_CLIENTS] = {};
	kaStr clientGuid[GAME_MAX_CLIENTS];
	// Game time of the running map; play time counts only tics that ran.
	int mapPlayMsec = 0;
	// Play time a player brought into the map from earlier maps or the save it came from.
	int playSecondsCarried[GAME_MAX_CLIENTS] = {};

	// The running map's source, parsed by the module's own library; the engine only reads it.
	kaMapFile *mapFile = nullptr;
	// The managers that hold the map's collision models and navigation file, null when none do:
	// what is freed goes back to the manager that loaded it.
	kaCollisionModelManager *mapCollision = nullptr;
	kaAASFileManager *aasManager = nullptr;
	kaAASFile *aasFile = nullptr;
	// The world the map was started in, and the light and entity defs placed in it for the map's
	// lights and model entities.
	kaRenderWorld *mapRenderWorld = nullptr;
	kaList<int> mapLightDefs;
	kaList<int> mapEntityDefs;
	// The default-pose joints of the placed entities whose models have joints, kept while their
	// defs live.
	std::vector<std::unique_ptr<kaMapEntityJoints>> mapEntityJoints;
	// The collision models of the map's placed "func_static" entities, each holding one reference
	// that the map's end gives back to mapCollision.
	kaList<kaCollisionModel *> mapModelCollision;
	// Where each of those stands, in the same order.
	kaList<kaVec3> mapModelOrigins;
	kaList<kaMat3> mapModelAxes;
	// The map's world collision model, held by mapCollision; null when nothing collides.
	kaCollisionModel *worldCollision = nullptr;
	// Where the map's first player start puts a spawned player's feet, and which way it looks.
	kaVec3 spawnOrigin = kaVec3(0.0f, 0.0f, 0.0f);
	float spawnYaw = 0.0f;
	// The engine's render system, for the window's shape.
	kaRenderSystem *renderSystemImport = nullptr;
	// The engine's effects manager.
	moVUZManager *vuzImport = nullptr;
	// The engine's GUI manager, and the local player's HUD it gave for the running map (it frees
	// the HUD at the next level load, so each map start asks again).
	kaUserInterfaceManager *uiManagerImport = nullptr;
	kaUserInterface *hud = nullptr;
	// The health last handed to the HUD; -1 until the HUD has been given any.
	int hudHealth = -1;
	// The effect defs PlayEffect placed in the map's world, oldest first; at most
	// GAME_MAX_PLAYED_EFFECTS, so a chain of effects playing effects cannot fill the world.
	struct playedEffect_t {
		int handle;
		int emitter; // its sound emitter's index, 0 for none
		int startMsec;
		renderEffect_s parms;
	};
	kaList<playedEffect_t> playedEffects;
	// The effect defs of the map's "demo_effect" entities, freed at the map's end.
	struct mapEffect_t {
		int handle;
		renderEffect_s parms;
	};
	kaList<mapEffect_t> mapEffectDefs;
	// GameSound.cpp: the engine's sound system, the world the map's emitters were made in, and the
	// indexes of those emitters (each player's, each placed effect's).
	kaSoundSystem *soundSystemImport = nullptr;
	kaSoundWorld *mapSoundWorld = nullptr;
	kaList<int> mapEmitters;
	int playerEmitter[GAME_MAX_CLIENTS] = {};
	// Units walked on the ground since the last step, and the steps taken.
	float footstepDistance[GAME_MAX_CLIENTS] = {};
	int footsteps[GAME_MAX_CLIENTS] = {};
	// Found while the map loads, which is when the engine expects its media asked for.
	const kaSoundShader *footstepShader = nullptr;
	kaSoundWorld *MapSoundWorld() const;
	kaSoundEmitter *MapEmitter(int index) const;
	// A new emitter of the game's sound world at the origin; its index, 0 when there is none.
	int AllocMapEmitter(const kaVec3 &origin);
	void FreeMapEmitters();
	// Gives one back; its one-shot sounds play out.
	void FreeMapEmitter(int index);
	// The map's sound media, asked for while it loads.
	void PrecacheMapSounds();
	// Moves the player's emitter with it and plays a step for each stride it walks on the ground.
	void UpdatePlayerSound(int client, int msec);
	// The game's sound world is heard from the view drawn for the client.
	void PlaceListener(const renderView_s &view, int client);

private:
	// Places each "light" entity of the map source as a light def of the map's world.
	void SpawnMapLights();
	// Places each entity of the map source that names a model of its own as an entity def, and
	// asks collision for the model of each placed "func_static".
	void SpawnMapModels();
	void FindPlayerStart();
	// The local player's HUD over the drawn view: health and the crosshair.
	void DrawHud(const kaPlayer &player);
	// Places each "demo_effect" entity of the map source as an effect def: key "fx" names the
	// effect, "loop" (default 1) whether it repeats.
	void SpawnMapEffects();
	// Frees the light and entity defs the map placed.
	void FreeMapDefs();
	static bool ValidClient(int client) { return client >= 0 && client < GAME_MAX_CLIENTS; }
	void DespawnPlayers();
	// Reads the map source and hands it to collision and navigation; raises the engine's
	// recoverable error when the map cannot be read.
	void LoadMapData(const char *mapPath);
	void FreeMapData();
	// Lets go of everything the module's copy of the base library holds for the engine's data.
	void Forget();
};

class kaGameEditLocal : public kaGameEdit {
public:
	// Previews: a point light of radius 300 and a static model; the demo's classes carry no
	// animations, so the animation services answer none.
	void LightFromSpawnArgs(const kaDict *args, renderLight_s *light) override;
	void EntityFromSpawnArgs(const kaDict *args, renderEntity_s *entity) override;
	const kaMD5Anim *AnimForEntityClass(const char *classname, const char *animname) override;
	int AnimLength(const kaMD5Anim *anim) override;
	void BuildAnimFrame(const kaRenderModel *model, const kaMD5Anim *anim, int numJoints, kaJointMat *frame, int time,
	                    const kaVec3 &offset, bool removeOriginOffset) override;
	const kaDict *EntityClassArgs(const char *classname, bool makeDefault) override;
	bool EntityIsType(const kaEntity *entity, const char *type) override;
	bool GameIsRunning() override;
	kaEntity *FirstEntity() override;
	kaEntity *NextEntity(kaEntity *entity) override;
};

extern kaGameLocal gameLocal;
extern kaGameEditLocal gameEditLocal;

// Frees what the module's copy of the base library holds; the engine unloads the module next.
void Game_ShutdownLibrary();
