// The packed model's cache payload: what an independent writer damages, one rule at a time, is
// refused with the live model untouched; what it writes whole is read field by field as its own
// reader reads it; models read from text (the demo's, generated ones) and built in code are written,
// read by the independent reader as written, and decoded back to the same model with the same
// surfaces or templates; what cannot come back is not written.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/File_Memory.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/md5/RenderModelMD5.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ModelTestServices.h"
#include "support/ChildPeakMemory.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/MemoryGeneratedCache.h"
#include "support/NamedMaterialDecls.h"
#include "support/PayloadText.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char *const FIGURE = "models/demo/figure_packed.md5r";
const char *const CRATE = "models/demo/crate_packed.md5r";

// Sees and sets what the model keeps to itself.
class PayloadModel : public moRenderModelMD5R {
public:
	bool FastLoad() const { return fastLoad; }
	void MarkPurged() { purged = true; }
	void SetName(const char *newName) { name = newName; }
};

template <typename T>
std::string FloatList(const char *label, const kaList<T> &list, int width) {
	std::ostringstream out;
	out << " " << label << " " << list.Num() << " "
	    << PayloadFloats(list.Num() > 0 ? reinterpret_cast<const float *>(list.Ptr()) : nullptr, list.Num() * width) << "\n";
	return out.str();
}

std::string WordList(const char *label, const kaList<unsigned int> &list) {
	std::ostringstream out;
	out << " " << label << " " << list.Num() << " ";
	for (int i = 0; i < list.Num(); i++) {
		out << (i > 0 ? " " : "") << list[i];
	}
	out << "\n";
	return out.str();
}

std::string FormatLine(const char *label, const moMD5RVertexFormatDesc &f) {
	std::ostringstream out;
	out << " " << label << " " << f.hasPosition << " " << f.positionSwizzled << " " << f.positionDimension << " "
	    << f.positionType << " " << f.hasBlendIndex << " " << f.blendIndexType << " " << f.hasBlendWeight << " "
	    << f.numBlendWeights << " " << f.numBlendTransforms << " " << f.blendWeightType << " " << f.hasNormal << " "
	    << f.normalType << " " << f.hasTangent << " " << f.tangentType << " " << f.hasBinormal << " " << f.binormalType
	    << " " << f.hasDiffuseColor << " " << f.diffuseColorType << " " << f.hasSpecularColor << " "
	    << f.specularColorType << " " << f.hasPointSize << " " << f.pointSizeType;
	for (int i = 0; i < MD5R_MAX_TEXCOORDS; i++) {
		out << " " << f.hasTexCoord[i] << " " << f.texCoordDimension[i] << " " << f.texCoordType[i];
	}
	out << "\n";
	return out.str();
}

std::string BoundsText(const kaBounds &b) {
	const float v[6] = {b[0].x, b[0].y, b[0].z, b[1].x, b[1].y, b[1].z};
	return PayloadFloats(v, 6);
}

// The model as md5r_payload.py prints a payload: the lists in force, the material bytes of the
// resolved materials.
std::string Dump(const PayloadModel &model) {
	std::ostringstream out;
	out << "model \"" << model.Name() << "\" stamp " << model.Timestamp() << " bounds " << BoundsText(model.bounds)
	    << " world " << model.IsStaticWorldModel() << " fast " << model.FastLoad() << " reloadable "
	    << model.IsReloadable() << " sky " << model.HasProcSky() << "\n";
	out << "md5r command \"" << model.commandLine.c_str() << "\" version " << model.version << " metadata "
	    << model.metadataOnly << " partial " << model.partiallyDecoded << " hasSky " << model.hasSky << " source "
	    << static_cast<int>(model.source) << "\n";
	for (int i = 0; i < model.joints.Num(); i++) {
		const kaMD5Joint &joint = model.joints[i];
		out << "joint " << i << " \"" << joint.name.c_str() << "\" parent "
		    << (joint.parent != nullptr ? static_cast<int>(joint.parent - model.joints.Ptr()) : -1) << "\n";
	}
	for (int i = 0; i < model.defaultPose.Num(); i++) {
		const kaJointQuat &p = model.defaultPose[i];
		const float q[7] = {p.q.x, p.q.y, p.q.z, p.q.w, p.t.x, p.t.y, p.t.z};
		out << "pose " << i << " " << PayloadFloats(q, 7) << "\n";
	}
	for (int i = 0; i < model.skinSpaceToLocalMats.Num(); i++) {
		out << "matrix " << i << " " << PayloadFloats(model.skinSpaceToLocalMats[i].mat, 12) << "\n";
	}
	const kaList<moMD5RVertexBufferDesc> &vbs = model.GetVertexBuffers();
	for (int i = 0; i < vbs.Num(); i++) {
		const moMD5RVertexBufferDesc &vb = vbs[i];
		out << "vb " << i << " verts " << vb.numVertices << " flags " << vb.systemMemory << " " << vb.videoMemory << " "
		    << vb.soa << " " << vb.hasVertexFormat << " " << vb.hasLoadVertexFormat << " " << vb.metadataOnly << "\n";
		out << FormatLine("format", vb.vertexFormat) << FormatLine("load", vb.loadVertexFormat);
		out << FloatList("positions", vb.positions, 4) << WordList("blendIndices", vb.blendIndices)
		    << FloatList("blendWeights", vb.blendWeights, 4) << FloatList("normals", vb.normals, 3)
		    << FloatList("tangents", vb.tangents, 3) << FloatList("binormals", vb.binormals, 3);
		for (int t = 0; t < MD5R_MAX_TEXCOORDS; t++) {
			out << FloatList(("texCoords" + std::to_string(t)).c_str(), vb.texCoords[t], 4);
		}
		out << WordList("diffuseColors", vb.diffuseColors) << WordList("specularColors", vb.specularColors)
		    << FloatList("pointSizes", vb.pointSizes, 1);
	}
	const kaList<moMD5RIndexBufferDesc> &ibs = model.GetIndexBuffers();
	for (int i = 0; i < ibs.Num(); i++) {
		const moMD5RIndexBufferDesc &ib = ibs[i];
		out << "ib " << i << " indices " << ib.numIndices << " depth " << ib.bitDepth << " memory " << ib.systemMemory
		    << " " << ib.videoMemory << "\n ";
		for (int n = 0; n < ib.indices.Num(); n++) {
			out << (n > 0 ? " " : "") << ib.indices[n];
		}
		out << "\n";
	}
	const kaList<silEdge_t> &edges = model.GetSilhouetteEdges();
	out << "edges " << edges.Num() << " ";
	for (int i = 0; i < edges.Num(); i++) {
		const silEdge_t &e = edges[i];
		out << (i > 0 ? " " : "") << e.plane1 << " " << e.plane2 << " " << e.vert1 << " " << e.vert2;
	}
	out << "\n";
	for (int i = 0; i < model.levelsOfDetail.Num(); i++) {
		out << "level " << i << " " << PayloadG9(model.levelsOfDetail[i].rangeEnd) << " "
		    << PayloadG9(model.levelsOfDetail[i].rangeEndSquared) << "\n";
	}
	for (int i = 0; i < model.meshes.Num(); i++) {
		const moMD5RMesh &m = model.meshes[i];
		const kaMaterial *material = m.material;
		const int flags = material != nullptr ? material->GetMaterialFlags() : 0;
		out << "mesh " << i << " \"" << m.materialName.c_str() << "\" material "
		    << (material != nullptr && material->UnsmoothedTangents()) << " "
		    << (material != nullptr && material->ShouldCreateBackSides()) << " "
		    << (material != nullptr && ((flags & MTL_NO_SHADOWS) == 0 || (flags & MTL_FORCE_SHADOWS) != 0)) << " "
		    << (material != nullptr && material->IsDiscrete()) << " bounds " << BoundsText(m.bounds) << " ints "
		    << m.levelOfDetail << " " << m.surfaceId << " " << m.silTraceVertexBuffer << " " << m.silTraceIndexBuffer
		    << " " << m.drawVertexBuffer << " " << m.drawIndexBuffer << " " << m.shadowVertexBuffer << " "
		    << m.shadowIndexBuffer << " " << m.numSilTraceVerts << " " << m.numSilTraceIndices << " "
		    << m.numSilTraceTris << " " << m.numSilEdges << " " << m.numDrawVerts << " " << m.numDrawIndices << " "
		    << m.numDrawTris << " " << m.numTransforms << "\n";
		for (int j = 0; j < m.primBatches.Num(); j++) {
			const moMD5RPrimBatch &b = m.primBatches[j];
			out << " batch " << j << " transforms " << b.numTransforms << " [";
			for (int t = 0; t < b.transforms.Num(); t++) {
				out << (t > 0 ? " " : "") << b.transforms[t];
			}
			out << "] specs";
			for (const moMD5RGeometrySpec *g : {&b.silTraceGeometry, &b.drawGeometry, &b.shadowGeometry}) {
				out << " " << g->firstVertex << " " << g->numVertices << " " << g->firstIndex << " " << g->numPrimitives;
			}
			out << " extras " << b.shadowListExtra0 << " " << b.shadowListExtra1 << " " << b.firstSilEdge << " "
			    << b.numSilEdges << " has " << b.hasSilTraceGeometry << " " << b.hasDrawGeometry << " "
			    << b.hasShadowGeometry << "\n";
		}
	}
	return out.str();
}

// What a read rebuilds: the static surfaces, each mesh's template and the level lists.
std::string Derived(const PayloadModel &model) {
	std::ostringstream out;
	out << "surfaces " << model.NumSurfaces() << " bounds " << BoundsText(model.bounds) << "\n";
	for (int i = 0; i < model.NumSurfaces(); i++) {
		const modelSurface_s *s = model.Surface(i);
		const srfTriangles_s *tri = s->geometry;
		out << "surface " << s->id << " " << (s->shader != nullptr ? s->shader->GetName() : "-") << " verts "
		    << tri->numVerts << " indexes " << tri->numIndexes << " packed " << (tri->packedMeshRef != nullptr) << "\n ";
		for (int v = 0; v < tri->numVerts; v++) {
			const kaDrawVert &d = tri->verts[v];
			const float f[8] = {d.xyz.x, d.xyz.y, d.xyz.z, d.st.x, d.st.y, d.normal.x, d.normal.y, d.normal.z};
			out << PayloadFloats(f, 8) << ";";
		}
		for (int n = 0; n < tri->numIndexes; n++) {
			out << " " << tri->indexes[n];
		}
		out << "\n";
	}
	for (int i = 0; i < model.meshes.Num(); i++) {
		const moMD5RMesh &m = model.meshes[i];
		out << "mesh " << i << " surface " << m.surfaceIndex << " deform " << (m.deformInfo != nullptr)
		    << " template " << m.templateVerts.Num() << " model " << (m.model == &model) << "\n ";
		for (const kaDrawVert &d : m.templateVerts) {
			out << PayloadFloats(&d.xyz.x, 3) << ";";
		}
		if (m.deformInfo != nullptr) {
			out << " indexes " << m.deformInfo->numIndexes << " edges " << m.deformInfo->numSilEdges;
		}
		out << "\n";
	}
	out << "without lod";
	for (int i : model.meshesWithoutLod) {
		out << " " << i;
	}
	for (const moMD5RLevelOfDetail &level : model.levelsOfDetail) {
		out << " | level";
		for (int i : level.meshes) {
			out << " " << i;
		}
	}
	out << "\nshared " << (model.sharedVertexBuffers != nullptr) << (model.sharedIndexBuffers != nullptr)
	    << (model.sharedSilhouetteEdges != nullptr) << "\n";
	return out.str();
}

std::string Script() {
	return ShellQuote(std::string(velmorTest::sourceDir) + "/tests/fixtures/models/md5r_payload.py");
}

std::string Written(const moRenderModelMD5R &model, bool *ok = nullptr) {
	kaFile_Memory file("payload");
	const bool written = model.WriteLevelLoadCachePayload(file);
	if (ok != nullptr) {
		*ok = written;
	}
	return written ? std::string(file.GetDataPtr(), static_cast<size_t>(file.Length())) : std::string();
}

bool ReadInto(moRenderModelMD5R &model, const std::string &bytes) {
	std::unique_ptr<kaFile_Memory> file(ReadOnlyMemoryFile(bytes));
	return model.ReadLevelLoadCachePayload(*file) && file->Tell() == file->Length();
}

// Leaves each payload written under a name in the folder the variable names: the fuzz target's
// seeds are made so.
void KeepSeed(const std::string &name, const std::string &bytes) {
	if (const char *seeds = std::getenv("VELMOR_MD5R_PAYLOAD_SEEDS")) {
		WriteFile(std::string(seeds) + "/" + name + ".bin", bytes);
	}
}

class MD5RPayloadTest : public LibTest {
protected:
	void SetUp() override {
		services.Install(decls, files);
		for (const char *name : {FIGURE, CRATE}) {
			files.AddFile(name, ReadFileBytes(std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/" + name), 777);
		}
	}
	void TearDown() override {
		services.Restore();
	}

	void Load(PayloadModel &model, const char *name) {
		model.InitFromFile(name);
		ASSERT_FALSE(model.IsDefaultModel()) << name;
	}

	void LoadText(PayloadModel &model, const std::string &text, const char *name = "models/test.md5r") {
		files.AddFile(name, text, 99);
		model.InitFromFile(name);
	}

	std::string PythonDump(const std::string &bytes, const std::string &folder) {
		const std::string path = folder + "/dump.bin";
		WriteFile(path, bytes);
		const CommandResult r = RunCommand("/usr/bin/python3 " + Script() + " dump " + ShellQuote(path));
		EXPECT_EQ(r.status, 0) << r.out;
		return r.out;
	}

	std::string Python(const std::string &mode, const std::string &path) {
		const CommandResult r = RunCommand("/usr/bin/python3 " + Script() + " " + mode + " " + ShellQuote(path));
		EXPECT_EQ(r.status, 0) << r.out;
		return path;
	}

	// Written, read by the independent reader as the model holds it, decoded into a fresh model
	// equal to it, and written again to the same bytes.
	void ExpectRoundTrip(const PayloadModel &model, const std::string &label, const std::string &folder) {
		bool ok = false;
		const std::string bytes = Written(model, &ok);
		ASSERT_TRUE(ok) << label;
		EXPECT_EQ(PythonDump(bytes, folder), Dump(model)) << label;
		PayloadModel decoded;
		ASSERT_TRUE(ReadInto(decoded, bytes)) << label;
		EXPECT_EQ(Dump(decoded), Dump(model)) << label;
		EXPECT_EQ(Derived(decoded), Derived(model)) << label;
		EXPECT_EQ(Written(decoded), bytes) << label;
		KeepSeed(label, bytes);
	}

	ScopedConsoleSystems console;
	NamedMaterialDecls decls;
	FakeFileSystem files;
	ScopedFileSystem useFiles{files};
	ModelTestServices services;
};

TEST_F(MD5RPayloadTest, IndependentlyWrittenPayloadsAreTakenOrRefusedWithTheLiveModelUntouched) {
	ScopedTempDir dir("md5r-payload");
	const std::string out = Python("hostile", dir.Path() + "/out");
	int refused = 0;
	bool sawBase = false;
	for (const auto &entry : std::filesystem::directory_iterator(out)) {
		const std::string name = entry.path().stem().string();
		const std::string bytes = ReadFileBytes(entry.path().string());
		const bool accept = name == "base" || name.rfind("accept_", 0) == 0;
		ASSERT_TRUE(accept || name.rfind("refuse_", 0) == 0) << name;
		sawBase = sawBase || name == "base";

		PayloadModel live;
		Load(live, FIGURE);
		const std::string before = Dump(live);
		const std::string derivedBefore = Derived(live);
		EXPECT_EQ(ReadInto(live, bytes), accept) << name;
		if (!accept) {
			EXPECT_EQ(Dump(live), before) << name;
			EXPECT_EQ(Derived(live), derivedBefore) << name;
			refused++;
			continue;
		}
		EXPECT_EQ(Dump(live), PythonDump(bytes, dir.Path())) << name;
		EXPECT_EQ(Written(live), bytes) << name;
		// Templates are built exactly when the record is not metadata only.
		for (const moMD5RMesh &mesh : live.meshes) {
			EXPECT_EQ(mesh.deformInfo != nullptr, !live.metadataOnly) << name;
			EXPECT_EQ(mesh.model, &live) << name;
		}
		EXPECT_EQ(live.NumSurfaces(), 0) << name;
		KeepSeed(name, bytes);
	}
	EXPECT_TRUE(sawBase);
	EXPECT_GT(refused, 0);
}

TEST_F(MD5RPayloadTest, ModelsReadFromTextRoundTripWithTheirSurfacesAndTemplates) {
	ScopedTempDir dir("md5r-payload-text");
	for (const char *name : {FIGURE, CRATE}) {
		PayloadModel model;
		Load(model, name);
		ExpectRoundTrip(model, std::filesystem::path(name).stem().string(), dir.Path());
	}
	// The crate has static surfaces linked to its batches, the figure a template per mesh.
	PayloadModel crate;
	Load(crate, CRATE);
	ASSERT_GT(crate.NumSurfaces(), 0);
	PayloadModel figure;
	Load(figure, FIGURE);
	ASSERT_NE(figure.meshes[0].deformInfo, nullptr);

	// Generated models, made to test the text reader: most name ranges past their buffers or decode
	// to values a payload cannot hold and are refused; what the writer takes comes back the same.
	const CommandResult made =
	    RunCommand("/usr/bin/python3 " + ShellQuote(std::string(velmorTest::sourceDir) + "/tests/fixtures/models/gen_md5r.py") +
	               " models " + ShellQuote(dir.Path() + "/gen") + " 200 144");
	ASSERT_EQ(made.status, 0) << made.out;
	int written = 0;
	for (int i = 0; i < 200; i++) {
		char file[64];
		std::snprintf(file, sizeof(file), "/gen/gen_%03d.md5r", i);
		PayloadModel model;
		try {
			LoadText(model, ReadFileBytes(dir.Path() + file), "models/gen.md5r");
		} catch (const kaException &) {
			continue;
		}
		if (model.IsDefaultModel()) {
			continue;
		}
		bool ok = false;
		Written(model, &ok);
		if (!ok) {
			continue;
		}
		written++;
		ExpectRoundTrip(model, "gen_" + std::to_string(i), dir.Path());
	}
	EXPECT_GE(written, 5);
}

// Converted models carry what no file gave them: split batches with their palettes, doubled
// shadow vertices, one-weight shadow words with a top byte of 255.
TEST_F(MD5RPayloadTest, ConvertedModelsRoundTrip) {
	ScopedTempDir dir("md5r-payload-converted");
	const std::string pak = std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/";
	files.AddFile("models/demo/figure.md5mesh", ReadFileBytes(pak + "models/demo/figure.md5mesh"), 777);
	kaRenderModelMD5 md5;
	md5.InitFromFile("models/demo/figure.md5mesh");
	ASSERT_FALSE(md5.IsDefaultModel());
	PayloadModel figure;
	ASSERT_TRUE(figure.InitFromMD5Model(md5));
	ExpectRoundTrip(figure, "converted_figure", dir.Path());
	files.AddFile("models/demo/crate.lwo", ReadFileBytes(pak + "models/demo/crate.lwo"), 777);
	kaRenderModelStatic source;
	source.InitFromFile("models/demo/crate.lwo");
	ASSERT_FALSE(source.IsDefaultModel());
	PayloadModel crate;
	ASSERT_TRUE(crate.InitFromStaticModel(source, MD5R_SOURCE_STATIC));
	ExpectRoundTrip(crate, "converted_crate", dir.Path());
}

TEST_F(MD5RPayloadTest, AMaterialChangedSinceWritingInvalidatesThePayload) {
	struct Case {
		const char *name;
		void (*change)(kaMaterial &, bool);
	};
	const Case cases[] = {
	    {"stopped casting shadows",
	     [](kaMaterial &m, bool on) { m.materialFlags = on ? m.materialFlags | MTL_NO_SHADOWS : m.materialFlags & ~MTL_NO_SHADOWS; }},
	    {"asks for back sides", [](kaMaterial &m, bool on) { m.shouldCreateBackSides = on; }},
	    {"unsmoothed tangents", [](kaMaterial &m, bool on) { m.unsmoothedTangents = on; }},
	};
	for (const Case &c : cases) {
		PayloadModel crate;
		Load(crate, CRATE);
		const std::string bytes = Written(crate);
		ASSERT_FALSE(bytes.empty());
		kaMaterial &material = decls.Material(crate.meshes[0].materialName.c_str());
		c.change(material, true);
		PayloadModel live;
		Load(live, FIGURE);
		const std::string before = Dump(live);
		EXPECT_FALSE(ReadInto(live, bytes)) << c.name;
		EXPECT_EQ(Dump(live), before) << c.name;
		c.change(material, false);
		EXPECT_TRUE(ReadInto(live, bytes)) << c.name;
	}
}

const char *const METADATA_ONLY_TEXT = "MD5RVersion 1\n"
                                       "VertexBuffer [ 1 ] { VertexBuffer { VertexFormat { Position 3 } Vertex [ 3 ] { } } }\n"
                                       "IndexBuffer [ 1 ] { IndexBuffer { Index [ 3 ] { 0 1 2 } } }\n"
                                       "Mesh [ 1 ] { Mesh { Material \"models/m\" DrawBuffers 0 0 PrimBatch [ 1 ] {\n"
                                       "  PrimBatch { DrawIndexedTriList 0 3 0 1 } } } }\n"
                                       "Bounds ( 0 0 0 ) ( 1 1 0 )\n";

TEST_F(MD5RPayloadTest, AMetadataOnlyModelRoundTripsWithoutBuildingAndNeedsItsPartialFlag) {
	PayloadModel model;
	LoadText(model, METADATA_ONLY_TEXT);
	ASSERT_TRUE(model.metadataOnly && model.partiallyDecoded);
	ASSERT_EQ(model.NumSurfaces(), 0);
	ScopedTempDir dir("md5r-payload-metadata");
	ExpectRoundTrip(model, "metadata_only", dir.Path());
	PayloadModel decoded;
	ASSERT_TRUE(ReadInto(decoded, Written(model)));
	EXPECT_EQ(decoded.NumSurfaces(), 0);
	EXPECT_EQ(decoded.meshes[0].deformInfo, nullptr);

	model.partiallyDecoded = false;
	bool ok = true;
	Written(model, &ok);
	EXPECT_FALSE(ok);
}

TEST_F(MD5RPayloadTest, WhatCannotComeBackIsNotWritten) {
	struct Case {
		const char *name;
		const char *model;
		void (*damage)(PayloadModel &);
	};
	const Case cases[] = {
	    {"defaulted", FIGURE, [](PayloadModel &m) { m.MakeDefaultModel(); }},
	    {"purged", FIGURE, [](PayloadModel &m) { m.MarkPurged(); }},
	    {"no name", FIGURE, [](PayloadModel &m) { m.SetName(""); }},
	    {"name 4097", FIGURE, [](PayloadModel &m) { m.SetName(std::string(4097, 'n').c_str()); }},
	    {"bounds nan", FIGURE, [](PayloadModel &m) { m.bounds[1].y = std::nanf(""); }},
	    {"version 2", FIGURE, [](PayloadModel &m) { m.version = 2; }},
	    {"pose count", FIGURE, [](PayloadModel &m) { m.defaultPose.SetNum(2); }},
	    {"joint parent after it", FIGURE, [](PayloadModel &m) { m.joints[0].parent = &m.joints[2]; }},
	    {"joint without name", FIGURE, [](PayloadModel &m) { m.joints[1].name = ""; }},
	    {"no material", FIGURE, [](PayloadModel &m) { m.meshes[1].material = nullptr; }},
	    {"material of another name", FIGURE, [](PayloadModel &m) { m.meshes[1].materialName = "models/other"; }},
	    {"list neither empty nor whole", FIGURE, [](PayloadModel &m) { m.vertexBuffers[0].blendWeights.SetNum(3); }},
	    {"list the format lacks", FIGURE, [](PayloadModel &m) { m.vertexBuffers[0].normals.SetNum(25); }},
	    {"blend transforms past weights", FIGURE,
	     [](PayloadModel &m) { m.vertexBuffers[0].loadVertexFormat.numBlendTransforms = 4; m.vertexBuffers[0].loadVertexFormat.numBlendWeights = 2; }},
	    {"index count differs", FIGURE, [](PayloadModel &m) { m.indexBuffers[0].numIndices = 95; }},
	    {"index 65536 at depth 16", FIGURE, [](PayloadModel &m) {
		     m.indexBuffers[0].bitDepth = 16;
		     m.indexBuffers[0].indices.Append(65536);
		     m.indexBuffers[0].numIndices++;
	     }},
	    {"edge plane past the limit", CRATE, [](PayloadModel &m) { m.silhouetteEdges[0].plane1 = 5592406; }},
	    {"level square one ulp off", CRATE,
	     [](PayloadModel &m) { m.levelsOfDetail[0].rangeEndSquared = std::nextafter(m.levelsOfDetail[0].rangeEndSquared, 1e30f); }},
	    {"level negative", CRATE, [](PayloadModel &m) { m.levelsOfDetail[0].rangeEnd = -1.0f; m.levelsOfDetail[0].rangeEndSquared = 1.0f; }},
	    {"profile differs", CRATE, [](PayloadModel &m) { m.meshes[0].numDrawVerts++; }},
	    {"blend slot past the palette", FIGURE, [](PayloadModel &m) { m.vertexBuffers[0].blendIndices[3] = 3; }},
	    {"batch range past its buffer", FIGURE, [](PayloadModel &m) { m.meshes[1].primBatches[0].drawGeometry.numVertices = 10; }},
	};
	for (const Case &c : cases) {
		PayloadModel model;
		Load(model, c.model);
		bool ok = false;
		Written(model, &ok);
		ASSERT_TRUE(ok) << c.name;
		c.damage(model);
		Written(model, &ok);
		EXPECT_FALSE(ok) << c.name;
	}

	// The same index at depth 32 is written and read back.
	PayloadModel wide;
	Load(wide, FIGURE);
	wide.indexBuffers[0].indices.Append(65536);
	wide.indexBuffers[0].numIndices++;
	const std::string bytes = Written(wide);
	ASSERT_FALSE(bytes.empty());
	PayloadModel decoded;
	ASSERT_TRUE(ReadInto(decoded, bytes));
	EXPECT_EQ(decoded.indexBuffers[0].indices[96], 65536);
}

TEST_F(MD5RPayloadTest, BatchesAreLimitedOverThePayloadNotOnlyPerMesh) {
	// Two meshes of 600000 empty batches: each within the limit, together past it.
	PayloadModel model;
	LoadText(model, METADATA_ONLY_TEXT);
	model.meshes.SetNum(2);
	model.meshes[1] = model.meshes[0];
	for (moMD5RMesh &mesh : model.meshes) {
		mesh.drawVertexBuffer = mesh.drawIndexBuffer = -1;
		mesh.primBatches.SetNum(600000);
		for (moMD5RPrimBatch &batch : mesh.primBatches) {
			batch = moMD5RPrimBatch();
			batch.numTransforms = 0;
		}
		R_MD5R_CalcMeshGeometryProfile(mesh);
	}
	bool ok = true;
	Written(model, &ok);
	EXPECT_FALSE(ok);
	model.meshes.SetNum(1);
	Written(model, &ok);
	EXPECT_TRUE(ok);

	ScopedTempDir dir("md5r-payload-batches");
	const std::string path = Python("batches", dir.Path() + "/batches.bin");
	PayloadModel live;
	Load(live, FIGURE);
	const std::string before = Dump(live);
	EXPECT_FALSE(ReadInto(live, ReadFileBytes(path)));
	EXPECT_EQ(Dump(live), before);
}

TEST_F(MD5RPayloadTest, CountsAnnouncingMoreThanThePayloadHoldsAreRefusedBeforeAnythingIsMade) {
	// Each would make tens of megabytes of lists if it were believed. The memory is the process's, so
	// what the lists take with new counts too; lists of plain values are not touched until read, so
	// the rise shows the record lists (joints, buffers, meshes, batches) made before their bytes.
	ScopedTempDir dir("md5r-payload-announce");
	const std::string out = Python("announce", dir.Path() + "/out");
	std::vector<std::string> payloads;
	for (const auto &entry : std::filesystem::directory_iterator(out)) {
		payloads.push_back(ReadFileBytes(entry.path().string()));
	}
	ASSERT_EQ(payloads.size(), 7u);
	for (const std::string &bytes : payloads) {
		PayloadModel model;
		EXPECT_FALSE(ReadInto(model, bytes));
	}
	const long grown = ChildPeakGrowthKiB([&] {
		for (const std::string &bytes : payloads) {
			PayloadModel model;
			ReadInto(model, bytes);
		}
	});
	EXPECT_GE(grown, 0);
	EXPECT_LT(grown, 8 * 1024);
}

TEST_F(MD5RPayloadTest, RangeChecksArePaidForByThePayloadsOwnBytes) {
	// 65536 meshes each drawing the same 16M indexes: valid record by record, but checking it
	// would scan 10^12 indexes. It is refused once the scans pass what its bytes can justify.
	ScopedTempDir dir("md5r-payload-scans");
	const std::string path = Python("scans", dir.Path() + "/scans.bin");
	PayloadModel live;
	Load(live, FIGURE);
	const std::string before = Dump(live);
	EXPECT_FALSE(ReadInto(live, ReadFileBytes(path)));
	EXPECT_EQ(Dump(live), before);
}

TEST_F(MD5RPayloadTest, AJointlessModelWithBuffersAndNoMeshesIsWrittenButNotReadBack) {
	PayloadModel model;
	LoadText(model, METADATA_ONLY_TEXT);
	model.meshes.Clear();
	model.BuildLevelsOfDetail();
	model.metadataOnly = model.partiallyDecoded = false;
	const std::string bytes = Written(model);
	ASSERT_FALSE(bytes.empty());
	PayloadModel live;
	Load(live, CRATE);
	const std::string before = Dump(live);
	EXPECT_FALSE(ReadInto(live, bytes));
	EXPECT_EQ(Dump(live), before);
}

TEST_F(MD5RPayloadTest, AWorldModelReadsBackWithItsOwnCopyOfTheSharedBuffers) {
	PayloadModel world;
	Load(world, CRATE);
	kaList<moMD5RVertexBufferDesc> sharedVertexBuffers;
	kaList<moMD5RIndexBufferDesc> sharedIndexBuffers;
	kaList<silEdge_t> sharedEdges;
	sharedVertexBuffers.Swap(world.vertexBuffers);
	sharedIndexBuffers.Swap(world.indexBuffers);
	sharedEdges.Swap(world.silhouetteEdges);
	world.sharedVertexBuffers = &sharedVertexBuffers;
	world.sharedIndexBuffers = &sharedIndexBuffers;
	world.sharedSilhouetteEdges = &sharedEdges;
	world.source = MD5R_SOURCE_PROC_WORLD;
	const std::string bytes = Written(world);
	ASSERT_FALSE(bytes.empty());

	PayloadModel decoded;
	ASSERT_TRUE(ReadInto(decoded, bytes));
	EXPECT_EQ(decoded.sharedVertexBuffers, nullptr);
	EXPECT_EQ(decoded.sharedIndexBuffers, nullptr);
	EXPECT_EQ(decoded.sharedSilhouetteEdges, nullptr);
	EXPECT_EQ(decoded.vertexBuffers.Num(), sharedVertexBuffers.Num());
	EXPECT_EQ(decoded.indexBuffers.Num(), sharedIndexBuffers.Num());
	EXPECT_EQ(decoded.silhouetteEdges.Num(), sharedEdges.Num());
	EXPECT_EQ(Dump(decoded), Dump(world));
	EXPECT_EQ(decoded.source, MD5R_SOURCE_PROC_WORLD);
	// Its surfaces now draw from its own lists.
	for (int i = 0; i < decoded.NumSurfaces(); i++) {
		const moMD5RMesh *mesh = R_MD5R_GetMeshForTri(decoded.Surface(i)->geometry);
		if (mesh != nullptr) {
			EXPECT_EQ(mesh->model, &decoded);
			EXPECT_EQ(R_MD5R_GetDrawVertexBufferForTri(decoded.Surface(i)->geometry),
			          &decoded.vertexBuffers[mesh->drawVertexBuffer]);
		}
	}
	world.sharedVertexBuffers = nullptr;
	world.sharedIndexBuffers = nullptr;
	world.sharedSilhouetteEdges = nullptr;
}

TEST_F(MD5RPayloadTest, ThroughTheGeneratedCacheARefusedEntryIsDiscarded) {
	GeneratedCacheFileSystem<FakeFileSystem> cacheFiles;
	cacheFiles.AddFile(CRATE, ReadFileBytes(std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/" + CRATE), 777);
	fileSystem = &cacheFiles;
	PayloadModel crate;
	Load(crate, CRATE);
	const std::string bytes = Written(crate);
	const auto key = MemoryGeneratedCache::Key(GENERATED_CACHE_MODELS, CRATE, 1, "k");
	for (const bool damaged : {false, true}) {
		cacheFiles.cache.entries.clear();
		cacheFiles.cache.entries[key] = damaged ? bytes.substr(0, bytes.size() - 1) : bytes;
		PayloadModel live;
		const int discards = cacheFiles.cache.discards;
		EXPECT_EQ(R_TryReadGeneratedRenderModelCache(live, CRATE, 1, "k"), !damaged);
		EXPECT_EQ(cacheFiles.cache.discards - discards, damaged ? 1 : 0);
		EXPECT_EQ(live.DecodedFromGeneratedCache(), !damaged);
	}
	fileSystem = &files;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
