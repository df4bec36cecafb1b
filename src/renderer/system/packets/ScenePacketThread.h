#pragma once

#include <cstdint>

#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"
#include "renderer/system/packets/ScenePacket.h"

// The packet code's per-thread state: four lookup slots of de-duplication hashes, each serving one
// frame, and the instance history that carries transforms from one frame to the next.
const int SCENE_PACKET_LOOKUP_SLOTS = 4;

struct scenePacketThreadState_s {
	scenePacketThreadState_s();
	~scenePacketThreadState_s();

	kaHashIndex rg_scenePacketMaterialLookup[SCENE_PACKET_LOOKUP_SLOTS];
	kaHashIndex rg_scenePacketGeometryLookup[SCENE_PACKET_LOOKUP_SLOTS];
	kaHashIndex rg_scenePacketInstanceLookup[SCENE_PACKET_LOOKUP_SLOTS];
	const kaScenePacketFrame *rg_scenePacketLookupOwner[SCENE_PACKET_LOOKUP_SLOTS];
	bool rg_scenePacketLookupDirty[SCENE_PACKET_LOOKUP_SLOTS];
	uint32_t rg_scenePacketLookupNextSteal = 0;

	kaHashIndex rg_scenePacketTemporalHistoryLookupA;
	kaHashIndex rg_scenePacketTemporalHistoryLookupB;
	kaHashIndex *rg_scenePacketTemporalHistoryLookup;
	kaHashIndex *rg_scenePacketTemporalNextHistoryLookup;
	kaList<scenePacketTemporalInstanceHistory_s> historyListA;
	kaList<scenePacketTemporalInstanceHistory_s> historyListB;
	kaList<scenePacketTemporalInstanceHistory_s> *rg_scenePacketTemporalInstanceHistory;
	kaList<scenePacketTemporalInstanceHistory_s> *rg_scenePacketTemporalNextInstanceHistory;
};

extern thread_local scenePacketThreadState_s rg_scenePacketThread;
// This thread's state while it lives; null before first use and after thread exit, so a frame
// destroyed late (the global frames at program exit) neither touches nor recreates it.
extern thread_local scenePacketThreadState_s *rg_scenePacketThreadState;
