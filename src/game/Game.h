#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/net/usercmd/Usercmd.h"
#include "lib/dict/Dict.h"

/*
	The boundary between the engine and a game module. Both sides compile this header, and the
	engine calls the module's operations by their place in the virtual table, so the order of the
	virtual functions below is part of the module interface: never reorder them, never insert one.
	Unused places are reserved slots with do-nothing bodies, so that a later operation takes its
	reserved place instead of shifting the ones after it. Slot numbers count the two destructor
	entries as 0 and 1.
*/

class kaSys;
class kaCommon;
class kaCmdSystem;
class kaCVarSystem;
class kaFileSystem;
class kaNetworkSystem;
class kaRenderSystem;
class kaSoundSystem;
class kaRenderModelManager;
class kaUserInterfaceManager;
class kaDeclManager;
class kaAASFileManager;
class kaCollisionModelManager;
class moVUZManager;
class kaVRSystem;
class kaUsercmdGen;

class kaFile;
class kaBitMsg;
class kaDecl;
class kaVec3;
class kaVec4;
class kaMat3;
class kaTraceModel;
struct trace_s;
class kaRenderWorld;
class kaUserInterface;
class kaEntity;
struct renderLight_s;
struct renderEntity_s;
class kaRenderModel;
class kaJointMat;
// An animation as the game module stores it; the engine only hands the handle back.
class kaMD5Anim;

constexpr int GAME_API_VERSION = 61;

// What one game tic (or one predicted client frame) hands back to the session.
struct gameTicResult_t {
	char sessionCommand[1024]; // empty when there is none
	int32_t consistencyHash;
	int32_t stats[4];
	bool syncNextGameFrame;
};

static_assert(offsetof(gameTicResult_t, consistencyHash) == 1024 && offsetof(gameTicResult_t, stats) == 1028 &&
                  offsetof(gameTicResult_t, syncNextGameFrame) == 1044,
              "the game module fills gameTicResult_t by this layout");

// The engine reads a player's health straight out of the entity object the module hands back.
constexpr int GAME_PLAYER_HEALTH_OFFSET = 344;

class kaGame {
public:
	virtual ~kaGame() {}

	virtual void Init() = 0;                                                                  // 2
	virtual void Shutdown() = 0;                                                              // 3
	// Runs after the declarations are gone.
	virtual void ShutdownAfterDecls() = 0;                                                    // 4
	// -1 when this process has no local client.
	virtual void SetLocalClientSlot(int) {}                                                   // 5
	// A returned dictionary replaces the one given; null leaves it unchanged.
	virtual const kaDict *ApplyUserInfo(int, const kaDict &, bool) { return nullptr; }        // 6
	virtual const kaDict *ReadUserInfo(int) { return nullptr; }                               // 7
	virtual void BeforeLocalUserInfo() {}                                                     // 8
	virtual void ReservedSlot9() {}                                                           // 9
	virtual void ReservedSlot10() {}                                                          // 10
	virtual void ApplyServerInfo(const kaDict &) {}                                           // 11
	virtual const kaDict &PersistentInfoOf(int) { return emptyDict; }                         // 12
	virtual void ApplyPersistentInfo(int, const kaDict &) {}                                  // 13
	// mapPath is "maps/<name>" without extension; msec is Sys_Milliseconds() at the call.
	virtual void StartMap(const char *, kaRenderWorld *, bool, bool, int) {}                  // 14
	// False starts the map fresh.
	virtual bool StartMapFromSave(const char *, kaRenderWorld *, kaFile *) { return false; }  // 15
	// kind: 0 named, 1 quick, 2 autosave, 3 checkpoint.
	virtual void SaveGame(kaFile *, int) {}                                                   // 16
	virtual void EndMap() {}                                                                  // 17
	virtual void PrecacheDictMedia(const kaDict *) {}                                         // 18
	virtual void SpawnClient(int, int, int) {}                                                // 19
	virtual gameTicResult_t AdvanceTic(const usercmd_t *, int, bool, int) { return {}; }      // 20
	virtual void ReservedSlot21() {}                                                          // 21
	virtual void ReservedSlot22() {}                                                          // 22
	// False when nothing was drawn: the caller fills the view black.
	virtual bool DrawView(int, bool) { return false; }                                        // 23
	// 0 consumed, 1 open the menu, 2 show the GUI returned through the argument.
	virtual int HandleEscape(kaUserInterface *&) { return 0; }                                // 24
	virtual kaUserInterface *InGameMenuGui() { return nullptr; }                              // 25
	virtual const char *HandleMenuCommand(const char *) { return nullptr; }                   // 26
	virtual void PublishGuiData(const char *, kaUserInterface *) {}                           // 27
	virtual void PublishBanList(kaUserInterface *) {}                                         // 28
	virtual void RemoveBan(const char *) {}                                                   // 29
	// Non-zero refuses the client, with the reason written into the last argument.
	virtual int ServerAdmitClient(int, int, const char *, const char *, const char *, const char *,
	                              char[1024]) {
		return 0;
	}                                                                                         // 30
	virtual void ServerClientConnected(int, const char *) {}                                  // 31
	virtual void ServerClientEntered(int, bool, const char *) {}                              // 32
	virtual void ServerClientDropped(int) {}                                                  // 33
	virtual void ServerSendEntryMessages(int) {}                                              // 34
	virtual void ServerBuildSnapshot(int, int, kaBitMsg &, uint32_t &, int, int) {}           // 35
	virtual bool ServerSnapshotAcknowledged(int, int) { return false; }                       // 36
	virtual void ServerHandleReliableMessage(int, const kaBitMsg &) {}                        // 37
	virtual bool ClientReadSnapshot(int, int, int, int, int, int, const kaBitMsg &, bool) {
		return false;
	}                                                                                         // 38
	virtual bool ClientApplySnapshot(int, int) { return false; }                              // 39
	virtual void ClientProcessReliableMessage(int, const kaBitMsg &) {}                       // 40
	virtual gameTicResult_t ClientPrediction(int, const usercmd_t *, bool, bool) { return {}; } // 41
	virtual void ClientFrameStart() {}                                                        // 42
	virtual void ClientFrameEnd() {}                                                          // 43
	virtual void RemoteConsolePasswordResult(bool) {}                                         // 44
	virtual void PrepareMapForGameType(const char *, const char *) {}                         // 45
	virtual bool ServerDownloadRequest(const char *, const char *, const char *, char[1024]) {
		return false;
	}                                                                                         // 46
	virtual void ShowRemoteConsoleOutput(const char *) {}                                     // 47
	// The effects services. kind: 0 double vision, 1 shake, 2 tunnel; the end time in seconds.
	virtual void StartScreenEffect(int, float, float) {}                                      // 48
	// An independent effect in the game world: declaration, origin, axis, loop (false), end
	// origin (zero), three further arguments (0) and tint.
	virtual void PlayEffect(const kaDecl *, const kaVec3 &, const kaMat3 &, bool, const kaVec3 &, int, int, int,
	                        const kaVec4 &) {}                                                // 49
	virtual void GetLocalViewpoint(kaVec3 &, kaMat3 &) {}                                     // 50
	// Fills fraction (1 when nothing was hit), end position and contact normal.
	virtual void EffectTrace(trace_s &, const kaVec3 &, const kaVec3 &, const kaTraceModel *, int) {} // 51
	virtual void SpawnDebris(const char *, int, const kaVec3 &, const kaMat3 &, const kaVec3 &, const kaVec3 &) {} // 52
	virtual void ReservedSlot53() {}
	virtual void ReservedSlot54() {}
	virtual void ReservedSlot55() {}
	virtual void ReservedSlot56() {}
	virtual void ReservedSlot57() {}
	virtual void ReservedSlot58() {}
	virtual void ReservedSlot59() {}
	virtual void ReservedSlot60() {}
	virtual void ReservedSlot61() {}
	virtual void ReservedSlot62() {}
	virtual void ReservedSlot63() {}
	virtual void ReservedSlot64() {}
	virtual void ReservedSlot65() {}
	virtual void ReservedSlot66() {}
	virtual void ReservedSlot67() {}
	virtual void ReservedSlot68() {}
	virtual void ReservedSlot69() {}
	virtual void ReservedSlot70() {}
	virtual void ReservedSlot71() {}
	virtual void ReservedSlot72() {}
	virtual void ReservedSlot73() {}
	virtual void ReservedSlot74() {}
	virtual void ReservedSlot75() {}
	virtual void ReservedSlot76() {}
	virtual void ReservedSlot77() {}
	virtual void ReservedSlot78() {}
	virtual void ReservedSlot79() {}
	virtual bool IsMultiplayer() { return false; }                                            // 80
	virtual bool InCinematic() { return false; }                                              // 81
	virtual void SetMultiViewDemoMode(int, int, int) {}                                       // 82
	virtual void WriteMVDNetworkState(kaFile *, int) {}                                       // 83
	virtual void ReadMVDNetworkState(int, kaFile *, int) {}                                   // 84
	virtual bool AcceptsMVDProtocol(int, int) { return false; }                               // 85
	virtual bool SupportsMVDProtocol(int, int) { return false; }                              // 86
	virtual void GetMVDSchema(int &major, int &minor) { major = minor = 0; }                  // 87
	virtual bool AcceptsMVDSchema(int, int) { return false; }                                 // 88
	virtual bool WriteMVDSnapshot(int, kaBitMsg &, int, bool) { return false; }               // 89
	virtual bool ReadMVDSnapshot(int, int, int, const kaBitMsg &, bool) { return false; }     // 90
	virtual bool WriteMVDBaseline(int, kaFile *) { return false; }                            // 91
	virtual bool ReadMVDBaseline(int, kaFile *) { return false; }                             // 92
	virtual int GetMVDFollowClient() { return -1; }                                           // 93
	// slot, -1 free camera, -2 next, -3 previous; false keeps the view.
	virtual bool SetMVDFollowClient(int) { return false; }                                    // 94
	virtual void ServerReceiveVoice(int, const kaBitMsg &) {}                                 // 95
	virtual void ClientReceiveVoice(const kaBitMsg &) {}                                      // 96
	virtual void SaveCommitted() {}                                                           // 97

protected:
	static inline const kaDict emptyDict;
};

// The game's editing interface: the editors, previews and the map compiler use it.
class kaGameEdit {
public:
	virtual ~kaGameEdit() {}

	virtual void LightFromSpawnArgs(const kaDict *, renderLight_s *) {}                       // 2
	virtual void EntityFromSpawnArgs(const kaDict *, renderEntity_s *) {}                     // 3
	virtual void ReservedSlot4() {}
	virtual void ReservedSlot5() {}
	virtual void ReservedSlot6() {}
	virtual void ReservedSlot7() {}
	virtual void ReservedSlot8() {}
	// An animation of an entity class by name; null when the class has none of that name.
	virtual const kaMD5Anim *AnimForEntityClass(const char *, const char *) { return nullptr; }  // 9
	virtual void ReservedSlot10() {}
	virtual void ReservedSlot11() {}
	virtual void ReservedSlot12() {}
	virtual void ReservedSlot13() {}
	virtual void ReservedSlot14() {}
	virtual void ReservedSlot15() {}
	virtual int AnimLength(const kaMD5Anim *) { return 0; }                                   // 16
	virtual void ReservedSlot17() {}
	virtual void ReservedSlot18() {}
	virtual void ReservedSlot19() {}
	virtual void ReservedSlot20() {}
	// Fills numJoints joint matrices with the pose at time (ms) of the animation on the model.
	virtual void BuildAnimFrame(const kaRenderModel *, const kaMD5Anim *, int, kaJointMat *, int, const kaVec3 &,
	                            bool) {}                                                      // 21
	virtual void ReservedSlot22() {}
	virtual void ReservedSlot23() {}
	virtual void ReservedSlot24() {}
	virtual void ReservedSlot25() {}
	virtual void ReservedSlot26() {}
	virtual void ReservedSlot27() {}
	virtual void ReservedSlot28() {}
	virtual void ReservedSlot29() {}
	virtual void ReservedSlot30() {}
	virtual void ReservedSlot31() {}
	virtual const kaDict *EntityClassArgs(const char *, bool) { return nullptr; }             // 32
	virtual void ReservedSlot33() {}
	virtual void ReservedSlot34() {}
	virtual void ReservedSlot35() {}
	virtual void ReservedSlot36() {}
	virtual void ReservedSlot37() {}
	virtual void ReservedSlot38() {}
	virtual void ReservedSlot39() {}
	virtual void ReservedSlot40() {}
	virtual void ReservedSlot41() {}
	virtual void ReservedSlot42() {}
	virtual void ReservedSlot43() {}
	virtual void ReservedSlot44() {}
	virtual void ReservedSlot45() {}
	virtual void ReservedSlot46() {}
	virtual void ReservedSlot47() {}
	virtual void ReservedSlot48() {}
	virtual void ReservedSlot49() {}
	virtual void ReservedSlot50() {}
	virtual void ReservedSlot51() {}
	virtual void ReservedSlot52() {}
	virtual void ReservedSlot53() {}
	virtual void ReservedSlot54() {}
	virtual void ReservedSlot55() {}
	virtual void ReservedSlot56() {}
	virtual void ReservedSlot57() {}
	virtual void ReservedSlot58() {}
	virtual void ReservedSlot59() {}
	virtual void ReservedSlot60() {}
	virtual void ReservedSlot61() {}
	virtual void ReservedSlot62() {}
	virtual bool EntityIsType(const kaEntity *, const char *) { return false; }               // 63
	virtual void ReservedSlot64() {}
	virtual void ReservedSlot65() {}
	virtual void ReservedSlot66() {}
	virtual void ReservedSlot67() {}
	virtual void ReservedSlot68() {}
	virtual bool GameIsRunning() { return false; }                                            // 69
	// -1 without a running game.
	virtual int GameTime(int) { return -1; }                                                  // 70
	virtual void ReservedSlot71() {}
	virtual void ReservedSlot72() {}
	virtual void ReservedSlot73() {}
	virtual void ReservedSlot74() {}
	virtual void ReservedSlot75() {}
	virtual void ReservedSlot76() {}
	virtual void ReservedSlot77() {}
	virtual void ReservedSlot78() {}
	virtual void ReservedSlot79() {}
	virtual void ReservedSlot80() {}
	virtual void ReservedSlot81() {}
	virtual void ReservedSlot82() {}
	// Entities are walked in the game's order; a player's health is the int32 at byte 344.
	virtual kaEntity *FirstEntity() { return nullptr; }                                       // 83
	virtual kaEntity *NextEntity(kaEntity *) { return nullptr; }                              // 84
};

// Handed to "GetGameAPI" on the caller's stack: the module copies what it keeps.
struct gameImport_s {
	int version;
	kaSys *sys;
	kaCommon *common;
	kaCmdSystem *cmdSystem;
	kaCVarSystem *cvarSystem;
	kaFileSystem *fileSystem;
	kaNetworkSystem *networkSystem;
	kaRenderSystem *renderSystem;
	kaSoundSystem *soundSystem;
	kaRenderModelManager *renderModelManager;
	kaUserInterfaceManager *uiManager;
	kaDeclManager *declManager;
	kaAASFileManager *AASFileManager;
	kaCollisionModelManager *collisionModelManager;
	moVUZManager *vuz;
	kaVRSystem *vrSystem;
	kaUsercmdGen *usercmdGen;
};

struct gameExport_s {
	int version;
	kaGame *game;
	kaGameEdit *gameEdit;
};

// The module's one entry point, exported undecorated. Null when the import's version is not ours.
extern "C" {
typedef gameExport_s *(*GetGameAPI_t)(gameImport_s *import);
}
