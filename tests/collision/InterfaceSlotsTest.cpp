// The game module is compiled apart and calls these interfaces by slot: their order is fixed.

#include <gtest/gtest.h>

#include "collision/CollisionModelManager.h"
#include "collision/aas/AASFile.h"
#include "support/SlotOf.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Checks that virtual methods of the collision and navigation interfaces sit at fixed slot
// numbers. Each test builds a table with SLOT, pairing the slot SlotOf finds for a method with the
// number written beside it, and hands it to ExpectSlots for comparison. No object is created and
// no interface method is called: only pointers to members are used.
struct slotCase_t {
	// SLOT fills these fields by position, so their order must match the macro's.
	int slot;
	int expected;
	const char *name;
};

// The array arrives as a plain pointer, so the caller has to pass its length.
void ExpectSlots(const slotCase_t *cases, size_t count) {
	for (size_t i = 0; i < count; i++) {
		// EXPECT lets the loop go on after a mismatch, so one run lists every moved method. With a
		// method inserted after LoadMap, FreeMap would give 6 against 5, and the later rows would
		// be off by one too.
		EXPECT_EQ(cases[i].slot, cases[i].expected) << cases[i].name;
	}
}

// f needs its class name, since & must form a pointer to member; #f keeps that spelling as the
// label in a failure.
#define SLOT(f, n) {SlotOf(&f), n, #f}

TEST(CollisionInterfaces, ManagerSlots) {
	const slotCase_t cases[] = {
	    SLOT(kaCollisionModelManager::Init, 2),
	    SLOT(kaCollisionModelManager::Shutdown, 3),
	    SLOT(kaCollisionModelManager::LoadMap, 4),
	    SLOT(kaCollisionModelManager::FreeMap, 5),
	    SLOT(kaCollisionModelManager::LoadModel, 6),
	    SLOT(kaCollisionModelManager::ExtractCollisionModel, 7),
	    SLOT(kaCollisionModelManager::PreCacheModel, 8),
	    SLOT(kaCollisionModelManager::FreeModel, 9),
	    SLOT(kaCollisionModelManager::PurgeModels, 10),
	    SLOT(kaCollisionModelManager::ModelFromTrm, 11),
	    SLOT(kaCollisionModelManager::TrmFromModel, 12),
	    SLOT(kaCollisionModelManager::CompoundTrmFromModel, 13),
	    SLOT(kaCollisionModelManager::Translation, 14),
	    SLOT(kaCollisionModelManager::Rotation, 15),
	    SLOT(kaCollisionModelManager::Contents, 16),
	    SLOT(kaCollisionModelManager::Contacts, 17),
	    SLOT(kaCollisionModelManager::DebugOutput, 18),
	    SLOT(kaCollisionModelManager::ListModels, 19),
	    SLOT(kaCollisionModelManager::ModelInfo, 20),
	    SLOT(kaCollisionModelManager::PrintMemInfo, 21),
	    SLOT(kaCollisionModelManager::IsLoaded, 22),
	    SLOT(kaCollisionModelManager::WriteCollisionModelForMapEntity, 23),
	    SLOT(kaCollisionModelManager::DrawModel, 24),
	    SLOT(kaCollisionModelManager::GetNumInlinedProcClipModels, 25),
	    SLOT(kaCollisionModelManager::GetCollisionModel, 26),
	    SLOT(kaCollisionModelManager::PointContents, 27),
	};
	// The division gives the row count, here 26 for slots 2 to 27, and follows the table as rows
	// are added.
	ExpectSlots(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(CollisionInterfaces, ModelSlots) {
	const slotCase_t cases[] = {
	    SLOT(kaCollisionModel::GetName, 2),     SLOT(kaCollisionModel::GetBounds, 3),
	    SLOT(kaCollisionModel::GetContents, 4), SLOT(kaCollisionModel::GetVertex, 5),
	    SLOT(kaCollisionModel::GetEdge, 6),     SLOT(kaCollisionModel::GetPolygon, 7),
	    SLOT(kaCollisionModel::DrawModel, 8),   SLOT(kaCollisionModel::ModelInfo, 9),
	};
	ExpectSlots(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(CollisionInterfaces, NavigationFileSlots) {
	// Two interfaces share this table, so the expected numbers start again at 2 for
	// kaAASFileManager.
	const slotCase_t cases[] = {
	    SLOT(kaAASFile::EdgeCenter, 2),
	    SLOT(kaAASFile::FaceCenter, 3),
	    SLOT(kaAASFile::AreaCenter, 4),
	    SLOT(kaAASFile::EdgeBounds, 5),
	    SLOT(kaAASFile::FaceBounds, 6),
	    SLOT(kaAASFile::AreaBounds, 7),
	    SLOT(kaAASFile::PointAreaNum, 8),
	    SLOT(kaAASFile::PointReachableAreaNum, 9),
	    SLOT(kaAASFile::BoundsReachableAreaNum, 10),
	    SLOT(kaAASFile::PushPointIntoAreaNum, 11),
	    SLOT(kaAASFile::Trace, 12),
	    SLOT(kaAASFile::PrintInfo, 13),
	    SLOT(kaAASFile::ClearTactical, 14),
	    SLOT(kaAASFile::GetNumFeatureIndexes, 15),
	    SLOT(kaAASFile::GetFeatureIndex, 16),
	    SLOT(kaAASFile::AppendFeatureIndex, 17),
	    SLOT(kaAASFile::GetNumFeatures, 18),
	    SLOT(kaAASFile::GetFeature, 19),
	    SLOT(kaAASFile::AppendFeature, 20),
	    SLOT(kaAASFile::GetSettings, 21),
	    SLOT(kaAASFile::SetSettings, 22),
	    SLOT(kaAASFileManager::LoadAAS, 2),
	    SLOT(kaAASFileManager::FreeAAS, 3),
	};
	ExpectSlots(cases, sizeof(cases) / sizeof(cases[0]));
}

}  // namespace

}  // namespace VELMOR_FILE_SCOPE
