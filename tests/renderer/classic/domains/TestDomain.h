#pragma once

#include <cstdint>

#include "renderer/classic/domains/ClassicDomainFrame.h"

/*
	A small view-stream domain built only on the shared frame, so the shared lifecycle, pools,
	protocols and hashes are checked before a real view domain lands. A 3D world scene is kind 0, a
	subview scene kind 1; a scene is eligible while the gate is on and one of its passes is an ambient
	pass. Each view takes one draw per draw packet of its scene from a shared draw pool, and
	seals kind, draw count, view identity, a float of the count and each draw's packet index.
*/

enum testDomainFailure_t : int32_t {
	TDF_NONE = 0,
	TDF_VIEW_POOL_OVERFLOW = 1,
	TDF_DRAW_POOL_OVERFLOW = 2,
	TDF_UNSUPPORTED_VIEW = 3,
	TDF_BACKEND_NOT_READY = 4,
	TDF_BACKEND_REJECTED = 5,
	TDF_BACKEND_COVERAGE_MISMATCH = 6,
	TDF_NUM_FAILURES
};

static const int TEST_DOMAIN_MAX_DRAWS = 256;
static const int TEST_DOMAIN_NUM_KINDS = 2;
static const int TEST_DOMAIN_NUM_COUNTS = 2; // draws, passes

struct testDomainDraw_s {
	int32_t packetIndex;
};

struct testDomainView_s {
	classicDomainViewHead_s head;
	int32_t firstDraw;
	int32_t numDraws;
	int32_t numPasses;
	uint64_t viewIdentity;
};

struct testDomainStats_s {
	classicDomainStatsHead_s head;
	int32_t scenes;
	int32_t considered;
	int32_t consideredKind[TEST_DOMAIN_NUM_KINDS];
	int32_t readyViews;
	int32_t fallbackViews;
	int32_t failures[TDF_NUM_FAILURES];
	uint64_t frameHash;
	classicDomainCoverage_s coverage[CLASSIC_DOMAIN_NUM_BACKENDS];
	char status[CLASSIC_DOMAIN_STATUS_SIZE];
};

struct scenePacket_s;

void TestDomain_SetGate(bool on);
// Scenes whose legacy-bridge byte is set fail as unsupported (detail: the scene index).
void TestDomain_ResetFrame();
void TestDomain_PrepareFrame(const kaScenePacketFrame &frame);
void TestDomain_PrepareScenes(const scenePacket_s *scenes, int numScenes, bool overflow);
const testDomainStats_s *TestDomain_Stats();
int TestDomain_NumViews();
const testDomainView_s *TestDomain_ViewByIndex(int index);
const testDomainView_s *TestDomain_ViewForScenePacket(int sceneIndex);
const testDomainView_s *TestDomain_FindView(const viewDef_s *view);
const testDomainDraw_s *TestDomain_ViewDraw(const testDomainView_s *view, int index);
bool TestDomain_ReadyForBackend(const viewDef_s *view, int backend);
bool TestDomain_RecordOwned(const viewDef_s *view, int backend, int draws, int passes,
                            classicDomainRepeatClaim_t repeat = CLASSIC_DOMAIN_REPEAT_TRUE_WHEN_SAME);
void TestDomain_RecordBackendFallback(const viewDef_s *view, int backend, int reason, int detail);
const classicDomainCoverage_s *TestDomain_BackendCoverage(int backend);
// The record hash the domain sealed into a view, recomputed from its fields.
uint64_t TestDomain_RecordHash(const testDomainView_s *view);
