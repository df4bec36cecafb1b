#pragma once

#include "support/FakeRenderModels.h"

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collision/CollisionModel_local.h"
#include "engine/decls/DeclManagerLocal.h"
#include "lib/mapfile/MapFile.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/models/ModelManager.h"
#include "support/DeclFixture.h"
#include "support/TestPaths.h"

// Materials every collision test can name: solid, two-sided, water (not solid), player clip,
// area portal and a render-model surface marked for collision.
inline const char *const collisionTestMaterials =
	"_tracemodel { }\n"
	"textures/test/solid { }\n"
	"textures/test/other { }\n"
	"textures/test/twosided { twoSided }\n"
	"textures/test/water { water }\n"
	"textures/test/clip { playerclip }\n"
	"textures/test/portal { areaportal }\n"
	"textures/test/nonsolid { nonsolid }\n"
	"textures/test/collision { collision }\n";

// Every polygon of a model, each once however many nodes hold it.
inline std::vector<cm_polygon_s *> Polygons(const kaCollisionModelLocal *model) {
	std::vector<cm_polygon_s *> out;
	std::set<cm_polygon_s *> seen;
	std::vector<cm_node_s *> stack = {model->rootNode};
	while (!stack.empty()) {
		cm_node_s *node = stack.back();
		stack.pop_back();
		if (node == nullptr) {
			continue;
		}
		for (cm_polygonRef_s *ref = node->polygons; ref != nullptr; ref = ref->next) {
			if (ref->p != nullptr && seen.insert(ref->p).second) {
				out.push_back(ref->p);
			}
		}
		if (node->planeType != -1) {
			stack.push_back(node->children[0]);
			stack.push_back(node->children[1]);
		}
	}
	return out;
}

// A file of tests/fixtures/collision.
inline std::string CollisionFixtureText(const char *name) {
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/collision/" + name);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// A map of a world entity (optionally with keys) holding the given primitives, followed by
// further entities' texts.
inline std::string MapText(const std::string &worldPrimitives, const std::string &moreEntities = std::string()) {
	return "Version 3\n{\n\"classname\" \"worldspawn\"\n" + worldPrimitives + "}\n" + moreEntities;
}

inline std::string EntityText(const char *name, const std::string &primitives) {
	return std::string("{\n\"classname\" \"func_static\"\n\"name\" \"") + name + "\"\n" + primitives + "}\n";
}

// A manager of its own over the engine's declaration manager and a scratch game folder.
class CollisionFixture : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		Put("materials/collision_test.mtr", collisionTestMaterials);
		declManagerLocal.Init();
		cm.Init();
	}

	void TearDown() override {
		cm.Shutdown();
		DeclFixture::TearDown();
		// Materials no file declares load the image their built-in text names.
		globalImages->Shutdown();
	}

	const kaMaterial *Material(const char *name) { return declManagerLocal.FindMaterial(name, false); }

	// Writes the map (and its compiled world when given) and reads the map back.
	std::unique_ptr<kaMapFile> WriteAndParseMap(const std::string &name, const std::string &mapText,
	                                            const std::string &procText = std::string()) {
		Put("maps/" + name + ".map", mapText);
		if (!procText.empty()) {
			Put("maps/" + name + ".proc", procText);
		}
		auto map = std::make_unique<kaMapFile>();
		EXPECT_TRUE(map->Parse(("maps/" + name + ".map").c_str()));
		return map;
	}

	// A map whose world is empty and whose one further entity, "shape", holds the primitives: that
	// entity's model as the manager loads it.
	kaCollisionModelLocal *Load(const std::string &name, const std::string &primitives) {
		shapeMap = WriteAndParseMap(name, MapText("", EntityText("shape", primitives)), "PROC \"4\" 0\n");
		cm.LoadMap(shapeMap.get(), false);
		kaCollisionModelLocal *model = cm.FindModel(("maps/" + name + "/shape").c_str());
		EXPECT_NE(model, nullptr);
		return model;
	}

	kaCollisionModelManagerLocal cm;
	std::unique_ptr<kaMapFile> shapeMap;
};

// One brush side in map source form: plane a b c d (normal out of the brush), material.
inline std::string BrushSideText(float a, float b, float c, float d, const char *material) {
	char line[256];
	snprintf(line, sizeof(line), "  ( %g %g %g %g ) ( ( 0.03125 0 0 ) ( 0 0.03125 0 ) ) \"%s\"\n", a, b, c, d, material);
	return line;
}

// An axis-aligned box brush.
inline std::string BoxBrushText(const kaVec3 &mins, const kaVec3 &maxs, const char *material = "textures/test/solid") {
	std::string text = "{\n brushDef3\n {\n";
	text += BrushSideText(0, 0, -1, mins.z, material);
	text += BrushSideText(0, 0, 1, -maxs.z, material);
	text += BrushSideText(-1, 0, 0, mins.x, material);
	text += BrushSideText(1, 0, 0, -maxs.x, material);
	text += BrushSideText(0, -1, 0, mins.y, material);
	text += BrushSideText(0, 1, 0, -maxs.y, material);
	text += " }\n}\n";
	return text;
}


// A render model of triangle surfaces, for the conversions.
class FakeRenderModel : public FakeRenderModelBase {
public:
	explicit FakeRenderModel(const char *name, unsigned int timestamp = 7) : name(name), timestamp(timestamp) {}

	const char *Name() const override { return name.c_str(); }
	int64_t Timestamp() const override { return timestamp; }
	kaBounds Bounds(const renderEntity_s *) const override {
		kaBounds b;
		b.Clear();
		for (const auto &s : surfaces) {
			for (const kaDrawVert &v : s->verts) {
				b.AddPoint(v.xyz);
			}
		}
		return b;
	}
	int NumSurfaces() const override { return static_cast<int>(surfaces.size()); }
	int NumBaseSurfaces() const override { return NumSurfaces(); }
	const modelSurface_s *Surface(int surfaceNum) const override { return &surfaces[surfaceNum]->surface; }

	// Adds an axis-aligned box as twelve triangles facing outwards.
	void AddBox(const kaMaterial *material, const kaVec3 &mins, const kaVec3 &maxs) {
		auto s = std::make_unique<surface_t>();
		for (int i = 0; i < 8; i++) {
			kaDrawVert v;
			v.Clear();
			v.xyz = kaVec3((i & 1) ? maxs.x : mins.x, (i & 2) ? maxs.y : mins.y, (i & 4) ? maxs.z : mins.z);
			s->verts.push_back(v);
		}
		// Each face as two triangles, clockwise seen from outside as render surfaces wind.
		const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
		for (const auto &f : faces) {
			for (int t : {f[0], f[2], f[1], f[0], f[3], f[2]}) {
				s->indexes.push_back(t);
			}
		}
		Finish(*s, material);
		surfaces.push_back(std::move(s));
	}

	struct surface_t {
		std::vector<kaDrawVert> verts;
		std::vector<glIndex_t> indexes;
		srfTriangles_s tri{};
		modelSurface_s surface{};
	};

	void Finish(surface_t &s, const kaMaterial *material) {
		s.tri.numVerts = static_cast<int>(s.verts.size());
		s.tri.verts = s.verts.data();
		s.tri.numIndexes = static_cast<int>(s.indexes.size());
		s.tri.indexes = s.indexes.data();
		s.surface.id = static_cast<int>(surfaces.size());
		s.surface.shader = material;
		s.surface.geometry = &s.tri;
	}

	std::string name;
	unsigned int timestamp;
	std::vector<std::unique_ptr<surface_t>> surfaces;
};

// Hands out the render models a test registers.
class FakeRenderModelManager : public FakeRenderModelManagerBase {
public:
	void ReloadModels(bool) override {}
	kaRenderModel *CheckModel(const char *modelName) override {
		checks++;
		return Lookup(modelName);
	}
	kaRenderModel *FindModel(const char *modelName) override { return Lookup(modelName); }
	void Init() override {}
	void Shutdown() override {}
	void BeginLevelLoad() override {}
	void EndLevelLoad() override {}
	int CountPendingLevelLoads() const override { return 0; }

	kaRenderModel *Lookup(const char *modelName) {
		for (auto &m : models) {
			if (kaStr::IcmpPath(m->name.c_str(), modelName) == 0) {
				return m.get();
			}
		}
		return nullptr;
	}

	int checks = 0;
	std::vector<std::unique_ptr<FakeRenderModel>> models;
};

class ScopedRenderModelManager {
public:
	explicit ScopedRenderModelManager(kaRenderModelManager &m) : saved(renderModelManager) { renderModelManager = &m; }
	~ScopedRenderModelManager() { renderModelManager = saved; }

private:
	kaRenderModelManager *saved;
};
