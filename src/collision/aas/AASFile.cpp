#include <memory>

#include "collision/aas/AASFile_local.h"

/*
==============================================================
	kaAASFileLocal: construction and destruction
==============================================================
*/

kaAASFileLocal::kaAASFileLocal() {
	planeList.SetGrowthStep(4096);
	vertices.SetGrowthStep(4096);
	edges.SetGrowthStep(4096);
	edgeIndex.SetGrowthStep(4096);
	faces.SetGrowthStep(1024);
	faceIndex.SetGrowthStep(4096);
	areas.SetGrowthStep(1024);
	nodes.SetGrowthStep(1024);
	portals.SetGrowthStep(1024);
	portalIndex.SetGrowthStep(4096);
	clusters.SetGrowthStep(1024);
	for (bool &dummy : dummySections) {
		dummy = false;
	}
	version = AAS_FILEVERSION;
}

kaAASFileLocal::~kaAASFileLocal() {
	// The areas own their links; the lists and strings free themselves after this.
	DeleteReachabilities();
}

/*
==============================================================
	kaAASFileManagerLocal
==============================================================
*/

kaAASFileManagerLocal AASFileManagerLocal;

kaAASFile *kaAASFileManagerLocal::LoadAAS(const char *fileName, unsigned int mapFileCRC) {
	// An engine error raised while reading unwinds through here: the half-read file goes with it.
	std::unique_ptr<kaAASFileLocal> file = std::make_unique<kaAASFileLocal>();
	if (!file->Load(fileName, mapFileCRC)) {
		return nullptr;
	}
	return file.release();
}

void kaAASFileManagerLocal::FreeAAS(kaAASFile *file) {
	delete file;
}
