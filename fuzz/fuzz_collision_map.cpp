// Map source text through the map reader and then the collision model build, as a map compiler
// or a level load drives it: every entity with primitives becomes a model, against a compiled
// world file with no nodes, so nothing is cut away by solid space. The materials come from the
// engine's declaration manager, started once over a materials file. Whatever the map holds, the
// build ends with an error or with models whose polygons, edges and vertices refer only to what
// the model holds, and the manager, shut down after every input, keeps nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "CollisionFuzzSupport.h"
#include "collision/CollisionModel_local.h"
#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/decls/DeclManagerLocal.h"
#include "lib/mapfile/MapFile.h"
#include "platform/Sys.h"

namespace {

const char *const kMaterials =
	"_tracemodel { }\n"
	"textures/fuzz/solid { }\n"
	"textures/fuzz/water { water }\n"
	"textures/fuzz/twosided { twoSided }\n"
	"textures/fuzz/backsided { backSided }\n"
	"textures/fuzz/clip { playerclip }\n"
	"textures/fuzz/portal { areaportal }\n"
	"textures/fuzz/nocarve { qer_nocarve }\n"
	"textures/fuzz/nonsolid { nonsolid }\n";

const char *const kEmptyProc = "PROC \"4\" 0\nnodes\n{\n0\n}\n";


SavingFileSystem<ListingMemoryFileSystem> fs;

// Everything the finished models hold points inside them.
void CheckModel(const kaCollisionModelLocal *model) {
	Check(model->numVertices >= 0 && model->numVertices <= model->maxVertices);
	Check(model->numEdges >= 0 && model->numEdges <= model->maxEdges);
	for (int e = 1; e < model->numEdges; e++) {
		const cm_modelEdge_s &edge = model->edges[e];
		for (int v = 0; v < 2; v++) {
			Check(edge.vertexNum[v] >= 0 && edge.vertexNum[v] < model->numVertices);
		}
	}
	if (model->rootNode == nullptr) {
		return;
	}
	std::vector<const cm_node_s *> stack = {model->rootNode};
	while (!stack.empty()) {
		const cm_node_s *node = stack.back();
		stack.pop_back();
		for (const cm_polygonRef_s *pref = node->polygons; pref != nullptr; pref = pref->next) {
			const cm_polygon_s *p = pref->p;
			if (p == nullptr) {
				continue;
			}
			Check(p->numEdges >= 3);
			for (int i = 0; i < p->numEdges; i++) {
				const int e = p->edges[i] < 0 ? -p->edges[i] : p->edges[i];
				Check(e > 0 && e < model->numEdges);
			}
		}
		for (const cm_brushRef_s *bref = node->brushes; bref != nullptr; bref = bref->next) {
			Check(bref->b == nullptr || bref->b->numPlanes > 0);
		}
		if (node->planeType != -1) {
			Check(node->planeType >= 0 && node->planeType < 3);
			Check(node->children[0] != nullptr && node->children[1] != nullptr);
			stack.push_back(node->children[0]);
			stack.push_back(node->children[1]);
		}
	}
}

void CheckModels(const kaCollisionModelManagerLocal &cm) {
	if (cm.models == nullptr) {
		return;
	}
	Check(cm.numModels >= 0 && cm.numModels <= cm.maxModels);
	for (int i = 0; i < cm.maxModels; i++) {
		if (cm.models[i] != nullptr) {
			Check(i < cm.numModels);
			CheckModel(cm.models[i]);
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	StartCollisionFuzzingOnce(fs, kMaterials);
	if (size > 65536) {
		return 0;
	}

	// Only the map, its compiled world and the materials: what an earlier input's build wrote is gone.
	fs.files.clear();
	fs.files["materials/fuzz.mtr"] = kMaterials;
	fs.files["maps/fuzz.map"] = std::string(reinterpret_cast<const char *>(data), size);
	fs.files["maps/fuzz.proc"] = kEmptyProc;

	kaMapFile map;
	bool read = false;
	Guarded([&] { read = map.Parse("maps/fuzz.map", true); });
	if (read) {
		Guarded([&] {
			collisionModelManagerLocal.LoadMap(&map, false);
			CheckModels(collisionModelManagerLocal);
		});
	}
	collisionModelManagerLocal.Shutdown();
	collisionModelManagerLocal.Init();
	return 0;
}
