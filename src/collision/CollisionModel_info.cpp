/*
 * Clears proc clip models out of the manager's model table and reports geometry counts and memory
 * use for the models it holds. The single-model printout and the whole-table summary both go
 * through PrintModelInfo; for the summary, AccumulateModelInfo first fills a temporary model with
 * sums. The table may be null and slots below numModels may be empty, so the loops test for both
 * before they read a model. Sizes are added up in bytes and shifted down to KB only when printed.
 */
#include <cstring>

#include "collision/CollisionModel_local.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/common/Common.h"
#include "engine/frame/MemInfo.h"

/*
==============================================================
	Proc clip models, and the statistics printed for models and the memory report
==============================================================
*/

void kaCollisionModelManagerLocal::FreeProcClipModels() {
	if (models != nullptr) {
		const size_t prefixLength = strlen(CM_PROC_CLIP_PREFIX);
		// The end takes in the inlined models even when numModels lags behind them: with numModels
		// 5 and 7 inlined models the loop covers slots 1 to 7. CM_MAX_MODELS caps it, and slot 0,
		// where BuildModels stores the world, is not visited.
		int last = numModels > numInlinedProcClipModels + 1 ? numModels : numInlinedProcClipModels + 1;
		if (last > CM_MAX_MODELS) {
			last = CM_MAX_MODELS;
		}
		for (int i = 1; i < last; i++) {
			kaCollisionModelLocal *model = models[i];
			if (model != nullptr && kaStr::Cmpn(model->name.c_str(), CM_PROC_CLIP_PREFIX, static_cast<int>(prefixLength)) == 0) {
				DestroyModel(model);
				models[i] = nullptr;
			}
		}
		// Just the empty tail is given up. A hole lower down stays, so the surviving models keep
		// their index.
		while (numModels > 0 && models[numModels - 1] == nullptr) {
			numModels--;
		}
	}
	numInlinedProcClipModels = 0;
}

void kaCollisionModelManagerLocal::PrintModelInfo(const kaCollisionModelLocal *model) {
	common->Printf("%6i vertices (%zu KB)\n", model->numVertices,
	               (static_cast<size_t>(model->numVertices) * sizeof(cm_vertex_s)) >> 10);
	common->Printf("%6i edges (%zu KB)\n", model->numEdges,
	               (static_cast<size_t>(model->numEdges) * sizeof(cm_modelEdge_s)) >> 10);
	common->Printf("%6i polygons (%i KB)\n", model->numPolygons, model->polygonMemory >> 10);
	common->Printf("%6i brushes (%i KB)\n", model->numBrushes, model->brushMemory >> 10);
	common->Printf("%6i nodes (%zu KB)\n", model->numNodes, (static_cast<size_t>(model->numNodes) * sizeof(cm_node_s)) >> 10);
	common->Printf("%6i polygon refs (%zu KB)\n", model->numPolygonRefs,
	               (static_cast<size_t>(model->numPolygonRefs) * sizeof(cm_polygonRef_s)) >> 10);
	common->Printf("%6i brush refs (%zu KB)\n", model->numBrushRefs,
	               (static_cast<size_t>(model->numBrushRefs) * sizeof(cm_brushRef_s)) >> 10);
	common->Printf("%6i internal edges\n", model->numInternalEdges);
	common->Printf("%6i sharp edges\n", model->numSharpEdges);
	common->Printf("%6i contained polygons removed\n", model->numRemovedPolygons);
	common->Printf("%6i polygons merged\n", model->numMergedPolygons);
	common->Printf("%6i KB total memory used\n", model->usedMemory >> 10);
}

// Resets the counters, flags and contents of the caller's model before adding, so whatever they
// held does not matter. Its name and bounds are left alone, and without a table the sums are all
// zero.
void kaCollisionModelManagerLocal::AccumulateModelInfo(kaCollisionModelLocal *model) {
	model->refCount = 0;
	model->sourceChecksum = 0;
	model->numPrimitives = 0;
	model->contents = 0;
	model->isConvex = false;
	model->maxVertices = model->numVertices = 0;
	model->maxEdges = model->numEdges = 0;
	model->isTraceModel = false;
	model->fromGeneratedCache = false;
	model->numPolygons = model->polygonMemory = 0;
	model->numBrushes = model->brushMemory = 0;
	model->numNodes = model->numBrushRefs = model->numPolygonRefs = 0;
	model->numInternalEdges = model->numSharpEdges = 0;
	model->numRemovedPolygons = model->numMergedPolygons = 0;
	model->usedMemory = 0;
	if (models == nullptr) {
		return;
	}
	for (int i = 0; i < numModels; i++) {
		const kaCollisionModelLocal *m = models[i];
		if (m == nullptr) {
			continue;
		}
		model->numVertices += m->numVertices;
		model->numEdges += m->numEdges;
		model->numPolygons += m->numPolygons;
		model->polygonMemory += m->polygonMemory;
		model->numBrushes += m->numBrushes;
		model->brushMemory += m->brushMemory;
		model->numNodes += m->numNodes;
		model->numBrushRefs += m->numBrushRefs;
		model->numPolygonRefs += m->numPolygonRefs;
		model->numInternalEdges += m->numInternalEdges;
		model->numSharpEdges += m->numSharpEdges;
		model->numRemovedPolygons += m->numRemovedPolygons;
		model->numMergedPolygons += m->numMergedPolygons;
		model->usedMemory += m->usedMemory;
	}
}

void kaCollisionModelManagerLocal::ModelInfo(int num) {
	// A negative number asks for the sum over the whole table; a number past the end or an empty
	// slot ends in the message below.
	if (num < 0) {
		kaCollisionModelLocal summary;
		AccumulateModelInfo(&summary);
		PrintModelInfo(&summary);
		return;
	}
	if (models != nullptr && num < numModels && models[num] != nullptr) {
		PrintModelInfo(models[num]);
		return;
	}
	common->Printf("kaCollisionModelManagerLocal::ModelInfo: invalid model %d\n", num);
}

void kaCollisionModelManagerLocal::ListModels() {
	int totalMemory = 0;
	int count = 0;
	for (int i = 0; models != nullptr && i < numModels; i++) {
		const kaCollisionModelLocal *model = models[i];
		if (model == nullptr) {
			continue;
		}
		common->Printf("%4d: %5d KB   %s\n", i, model->usedMemory >> 10, model->name.c_str());
		totalMemory += model->usedMemory;
		count++;
	}
	// The total is shifted after adding, so it can exceed the sum of the rows: two models of 1536
	// bytes show 1 KB each and 3 KB here.
	common->Printf("%4d KB in %d models\n", totalMemory >> 10, count);
}

void kaCollisionModelManagerLocal::PrintMemInfo(MemInfo *mi) {
	if (mi == nullptr || fileSystem == nullptr) {
		return;
	}
	kaFile *f = fileSystem->OpenFileWrite(mi->filebase + "_coll.txt", "fs_savepath");
	if (f == nullptr) {
		return;
	}
	int total = 0;
	int count = 0;
	for (int i = 0; models != nullptr && i < numModels; i++) {
		const kaCollisionModelLocal *model = models[i];
		if (model == nullptr) {
			continue;
		}
		f->Printf("%8d: %s\n", model->usedMemory, model->name.c_str());
		total += model->usedMemory;
		count++;
	}
	// The caller's report gets its totals only if the file could be opened; on the early returns
	// above, mi keeps its old values.
	mi->collAssetsTotal = total;
	mi->collAssetsCount = count;
	f->Printf("\nTotal collision model bytes allocated: %s (%s items)\n", kaStr::FormatNumber(total).c_str(),
	          kaStr::FormatNumber(count).c_str());
	fileSystem->CloseFile(f);
}
