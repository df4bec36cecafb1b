// Collision file text through the reader, as a level load or a model load meets it. Whatever the
// file holds, the read fails or ends with models whose references all point inside them;
// a read that fails leaves none of the file's models holding geometry. A file that
// was read writes out again as one that reads, and the manager, shut down after every input,
// keeps nothing.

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
#include "platform/Sys.h"

namespace {

const char *const kMaterials =
	"_tracemodel { }\n"
	"textures/fuzz/solid { }\n"
	"textures/fuzz/water { water }\n"
	"textures/fuzz/clip { playerclip }\n";

SavingFileSystem<ListingMemoryFileSystem> fs;

void CheckNode(const kaCollisionModelLocal *model, const cm_node_s *node, int depth) {
	Check(depth <= 1024);
	for (const cm_polygonRef_s *pref = node->polygons; pref != nullptr; pref = pref->next) {
		const cm_polygon_s *p = pref->p;
		if (p == nullptr) {
			continue;
		}
		Check(p->numEdges >= 1 && p->numEdges <= CM_MAX_POLYGON_EDGES);
		Check(p->primitiveNum >= 0);
		for (int i = 0; i < p->numEdges; i++) {
			const int e = p->edges[i] < 0 ? -p->edges[i] : p->edges[i];
			Check(e > 0 && e < model->numEdges);
		}
	}
	for (const cm_brushRef_s *bref = node->brushes; bref != nullptr; bref = bref->next) {
		Check(bref->b == nullptr || (bref->b->numPlanes > 0 && bref->b->primitiveNum >= 0));
	}
	if (node->planeType != -1) {
		Check(node->planeType >= 0 && node->planeType < 3);
		Check(node->children[0] != nullptr && node->children[1] != nullptr);
		Check(node->children[0]->parent == node && node->children[1]->parent == node);
		CheckNode(model, node->children[0], depth + 1);
		CheckNode(model, node->children[1], depth + 1);
	}
}

// Everything the models hold points inside them; a model without geometry holds nothing.
void CheckModels(const kaCollisionModelManagerLocal &cm) {
	if (cm.models == nullptr) {
		return;
	}
	Check(cm.numModels >= 0 && cm.numModels <= cm.maxModels);
	for (int i = 0; i < cm.maxModels; i++) {
		const kaCollisionModelLocal *model = cm.models[i];
		if (model == nullptr) {
			continue;
		}
		Check(i < cm.numModels);
		if (!model->HoldsGeometry()) {
			Check(model->rootNode == nullptr && model->numPolygons == 0 && model->numBrushes == 0);
			continue;
		}
		Check(model->rootNode != nullptr);
		Check(model->numPrimitives >= 0);
		Check(model->numVertices >= 0 && model->numVertices <= model->maxVertices);
		Check(model->numEdges >= 0 && model->numEdges <= model->maxEdges);
		for (int e = 1; e < model->numEdges; e++) {
			for (int v = 0; v < 2; v++) {
				Check(model->edges[e].vertexNum[v] >= 0 && model->edges[e].vertexNum[v] < model->numVertices);
			}
		}
		CheckNode(model, model->rootNode, 0);
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	StartCollisionFuzzingOnce(fs, kMaterials);
	if (size > 65536) {
		return 0;
	}

	fs.files.clear();
	fs.files["materials/fuzz.mtr"] = kMaterials;
	fs.files["maps/fuzz.cm"] = std::string(reinterpret_cast<const char *>(data), size);

	kaCollisionModelManagerLocal &cm = collisionModelManagerLocal;
	bool read = false;
	bool failed = true;
	Guarded([&] {
		read = cm.LoadCollisionModelFile("maps/fuzz", 0);
		failed = false;
	});
	CheckModels(cm);
	if (failed || !read) {
		// A read that fails leaves no model of the file looking finished.
		for (int i = 0; cm.models != nullptr && i < cm.numModels; i++) {
			Check(cm.models[i] == nullptr || !cm.models[i]->HoldsGeometry());
		}
	}

	if (read) {
		cm.WriteCollisionModelsToFile("maps/fuzz", 0, cm.numModels, 0);
		bool reread = false;
		Guarded([&] { reread = cm.LoadCollisionModelFile("maps/fuzz", 0); });
		Check(reread);
		CheckModels(cm);
	}

	cm.Shutdown();
	cm.Init();
	return 0;
}
