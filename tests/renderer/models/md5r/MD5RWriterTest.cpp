// The MD5R writer: exported files read back to the same buffers, meshes, batches and joints and are,
// byte for byte, the text md5r_writer.py works out for the demo's models and generated ones; then
// the writer's own rules (names, levels, bounds, shadow forms, packed words), WriteAll's report,
// the refusals, names that climb out of the save path and a write that cannot be published.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/File_Memory.h"
#include "lib/text/LexerFactory.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/md5/RenderModelMD5.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "support/ModelTestServices.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"
#include "support/NamedMaterialDecls.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const std::string writerOracles = std::string(velmorTest::fixturesDir) + "/models/";
const std::string demoModels = std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/models/demo/";

std::string ReadBytes(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// A file that takes only so many bytes, as on a full disk.
class FullDiskFile : public kaFile {
public:
	FullDiskFile(kaFile *file, int room) : file(file), room(room) {}
	~FullDiskFile() override { delete file; }
	int Write(const void *buffer, int length) override {
		const int taken = std::max(0, std::min(length, room));
		room -= taken;
		return taken > 0 ? file->Write(buffer, taken) : 0;
	}
	bool Sync() override { return file->Sync(); }

private:
	kaFile *file;
	int room;
};

// A file system whose promotion can be made to fail, and whose files can be made to fill up.
class WriterFileSystem : public FakeFileSystem {
public:
	bool PromoteFile(const char *stagedPath, const char *finalPath, const char *basePath = "fs_savepath") override {
		return !failPromotion && FakeFileSystem::PromoteFile(stagedPath, finalPath, basePath);
	}
	kaFile *OpenFileWrite(const char *relativePath, const char *basePath = "fs_savepath") override {
		kaFile *file = FakeFileSystem::OpenFileWrite(relativePath, basePath);
		return file != nullptr && room >= 0 ? new FullDiskFile(file, room) : file;
	}
	bool failPromotion = false;
	int room = -1; // bytes each file written takes; -1 for no limit
};

void ExpectNear(const float *a, const float *b, int n, const std::string &what) {
	for (int i = 0; i < n; i++) {
		// Ten decimals: a value written and read back is within 1e-10 of itself.
		EXPECT_NEAR(a[i], b[i], 1e-10) << what << " component " << i;
	}
}

void ExpectSameFormat(const moMD5RVertexFormatDesc &a, const moMD5RVertexFormatDesc &b, const std::string &what) {
	EXPECT_EQ(a.hasPosition, b.hasPosition) << what;
	EXPECT_EQ(a.positionSwizzled ? 3 : a.positionDimension, b.positionDimension) << what;
	EXPECT_FALSE(b.positionSwizzled) << what;
	EXPECT_EQ(a.hasBlendIndex, b.hasBlendIndex) << what;
	EXPECT_EQ(a.hasBlendWeight, b.hasBlendWeight) << what;
	if (a.hasBlendWeight) {
		EXPECT_EQ(a.numBlendWeights, b.numBlendWeights) << what;
		EXPECT_EQ(a.numBlendTransforms, b.numBlendTransforms) << what;
	}
	EXPECT_EQ(a.hasNormal, b.hasNormal) << what;
	EXPECT_EQ(a.hasTangent, b.hasTangent) << what;
	EXPECT_EQ(a.hasBinormal, b.hasBinormal) << what;
	EXPECT_EQ(a.hasDiffuseColor, b.hasDiffuseColor) << what;
	EXPECT_EQ(a.hasSpecularColor, b.hasSpecularColor) << what;
	EXPECT_EQ(a.hasPointSize, b.hasPointSize) << what;
	for (int s = 0; s < MD5R_MAX_TEXCOORDS; s++) {
		EXPECT_EQ(a.hasTexCoord[s], b.hasTexCoord[s]) << what << " set " << s;
		if (a.hasTexCoord[s]) {
			EXPECT_EQ(a.texCoordDimension[s], b.texCoordDimension[s]) << what << " set " << s;
		}
	}
}

// The model read back from its export holds what the exported one held.
void ExpectSameModel(const moRenderModelMD5R &a, const moRenderModelMD5R &b) {
	const kaList<moMD5RVertexBufferDesc> &avb = a.GetVertexBuffers();
	const kaList<moMD5RVertexBufferDesc> &bvb = b.GetVertexBuffers();
	ASSERT_EQ(avb.Num(), bvb.Num());
	for (int i = 0; i < avb.Num(); i++) {
		const moMD5RVertexBufferDesc &x = avb[i];
		const moMD5RVertexBufferDesc &y = bvb[i];
		const std::string what = "vertex buffer " + std::to_string(i);
		EXPECT_EQ(x.numVertices, y.numVertices) << what;
		EXPECT_EQ(x.systemMemory, y.systemMemory) << what;
		EXPECT_EQ(x.videoMemory || !x.systemMemory, y.videoMemory) << what;
		EXPECT_FALSE(y.soa) << what;
		ExpectSameFormat(x.loadVertexFormat, y.loadVertexFormat, what);
		const bool dataOut = x.metadataOnly && !R_MD5R_HasResolvedVertexPayload(x, x.loadVertexFormat);
		EXPECT_EQ(dataOut, y.metadataOnly) << what;
		if (dataOut) {
			continue;
		}
		const moMD5RVertexFormatDesc &f = x.loadVertexFormat;
		ASSERT_EQ(x.positions.Num(), y.positions.Num()) << what;
		for (int v = 0; f.hasPosition && v < x.positions.Num(); v++) {
			ExpectNear(x.positions[v].ToFloatPtr(), y.positions[v].ToFloatPtr(), 4, what + " position");
		}
		ASSERT_EQ(x.blendIndices.Num(), y.blendIndices.Num()) << what;
		for (int v = 0; v < x.blendIndices.Num(); v++) {
			EXPECT_EQ(x.blendIndices[v], y.blendIndices[v]) << what;
		}
		ASSERT_EQ(x.blendWeights.Num(), y.blendWeights.Num()) << what;
		for (int v = 0; v < x.blendWeights.Num(); v++) {
			ExpectNear(x.blendWeights[v].ToFloatPtr(), y.blendWeights[v].ToFloatPtr(), 4, what + " weights");
		}
		const std::pair<const kaList<kaVec3> *, const kaList<kaVec3> *> vectors[] = {
		    {&x.normals, &y.normals}, {&x.tangents, &y.tangents}, {&x.binormals, &y.binormals}};
		for (const auto &[p, q] : vectors) {
			ASSERT_EQ(p->Num(), q->Num()) << what;
			for (int v = 0; v < p->Num(); v++) {
				ExpectNear((*p)[v].ToFloatPtr(), (*q)[v].ToFloatPtr(), 3, what + " vector");
			}
		}
		ASSERT_EQ(x.diffuseColors.Num(), y.diffuseColors.Num()) << what;
		ASSERT_EQ(x.specularColors.Num(), y.specularColors.Num()) << what;
		for (int v = 0; v < x.diffuseColors.Num(); v++) {
			EXPECT_EQ(x.diffuseColors[v], y.diffuseColors[v]) << what;
		}
		for (int v = 0; v < x.specularColors.Num(); v++) {
			EXPECT_EQ(x.specularColors[v], y.specularColors[v]) << what;
		}
		ASSERT_EQ(x.pointSizes.Num(), y.pointSizes.Num()) << what;
		for (int v = 0; v < x.pointSizes.Num(); v++) {
			EXPECT_NEAR(x.pointSizes[v], y.pointSizes[v], 1e-10) << what;
		}
		for (int s = 0; s < MD5R_MAX_TEXCOORDS; s++) {
			ASSERT_EQ(x.texCoords[s].Num(), y.texCoords[s].Num()) << what;
			for (int v = 0; v < x.texCoords[s].Num(); v++) {
				ExpectNear(x.texCoords[s][v].ToFloatPtr(), y.texCoords[s][v].ToFloatPtr(), 4, what + " texcoord");
			}
		}
	}
	const kaList<moMD5RIndexBufferDesc> &aib = a.GetIndexBuffers();
	const kaList<moMD5RIndexBufferDesc> &bib = b.GetIndexBuffers();
	ASSERT_EQ(aib.Num(), bib.Num());
	for (int i = 0; i < aib.Num(); i++) {
		EXPECT_EQ(aib[i].bitDepth, bib[i].bitDepth);
		EXPECT_EQ(aib[i].systemMemory, bib[i].systemMemory);
		ASSERT_EQ(aib[i].indices.Num(), bib[i].indices.Num());
		for (int k = 0; k < aib[i].indices.Num(); k++) {
			EXPECT_EQ(aib[i].indices[k], bib[i].indices[k]);
		}
	}
	const kaList<silEdge_t> &ae = a.GetSilhouetteEdges();
	const kaList<silEdge_t> &be = b.GetSilhouetteEdges();
	ASSERT_EQ(ae.Num(), be.Num());
	for (int i = 0; i < ae.Num(); i++) {
		EXPECT_EQ(std::memcmp(&ae[i], &be[i], sizeof(silEdge_t)), 0) << "edge " << i;
	}
	ASSERT_EQ(a.meshes.Num(), b.meshes.Num());
	for (int m = 0; m < a.meshes.Num(); m++) {
		const moMD5RMesh &x = a.meshes[m];
		const moMD5RMesh &y = b.meshes[m];
		const std::string what = "mesh " + std::to_string(m);
		EXPECT_EQ(x.levelOfDetail, y.levelOfDetail) << what;
		EXPECT_STREQ(x.materialName.c_str(), y.materialName.c_str()) << what;
		EXPECT_EQ(x.silTraceVertexBuffer, y.silTraceVertexBuffer) << what;
		EXPECT_EQ(x.drawVertexBuffer, y.drawVertexBuffer) << what;
		EXPECT_EQ(x.drawIndexBuffer, y.drawIndexBuffer) << what;
		EXPECT_EQ(x.shadowVertexBuffer, y.shadowVertexBuffer) << what;
		EXPECT_EQ(x.shadowIndexBuffer, y.shadowIndexBuffer) << what;
		EXPECT_EQ(x.bounds.IsCleared(), y.bounds.IsCleared()) << what;
		if (!x.bounds.IsCleared()) {
			ExpectNear(x.bounds[0].ToFloatPtr(), y.bounds[0].ToFloatPtr(), 3, what + " bounds");
			ExpectNear(x.bounds[1].ToFloatPtr(), y.bounds[1].ToFloatPtr(), 3, what + " bounds");
		}
		ASSERT_EQ(x.primBatches.Num(), y.primBatches.Num()) << what;
		for (int k = 0; k < x.primBatches.Num(); k++) {
			const moMD5RPrimBatch &p = x.primBatches[k];
			const moMD5RPrimBatch &q = y.primBatches[k];
			const std::string batch = what + " batch " + std::to_string(k);
			EXPECT_EQ(p.numTransforms, q.numTransforms) << batch;
			ASSERT_EQ(p.transforms.Num(), q.transforms.Num()) << batch;
			for (int t = 0; t < p.transforms.Num(); t++) {
				EXPECT_EQ(p.transforms[t], q.transforms[t]) << batch;
			}
			EXPECT_EQ(p.hasSilTraceGeometry, q.hasSilTraceGeometry) << batch;
			EXPECT_EQ(p.hasDrawGeometry, q.hasDrawGeometry) << batch;
			EXPECT_EQ(p.hasShadowGeometry, q.hasShadowGeometry) << batch;
			const std::pair<const moMD5RGeometrySpec *, const moMD5RGeometrySpec *> ranges[] = {
			    {&p.silTraceGeometry, &q.silTraceGeometry},
			    {&p.drawGeometry, &q.drawGeometry},
			    {&p.shadowGeometry, &q.shadowGeometry}};
			for (const auto &[r, s] : ranges) {
				EXPECT_EQ(r->firstVertex, s->firstVertex) << batch;
				EXPECT_EQ(r->numVertices, s->numVertices) << batch;
				EXPECT_EQ(r->firstIndex, s->firstIndex) << batch;
				EXPECT_EQ(r->numPrimitives, s->numPrimitives) << batch;
			}
			EXPECT_EQ(p.shadowListExtra0, q.shadowListExtra0) << batch;
			EXPECT_EQ(p.shadowListExtra1, q.shadowListExtra1) << batch;
			EXPECT_EQ(p.firstSilEdge, q.firstSilEdge) << batch;
			EXPECT_EQ(p.numSilEdges, q.numSilEdges) << batch;
		}
	}
	ASSERT_EQ(a.levelsOfDetail.Num(), b.levelsOfDetail.Num());
	for (int i = 0; i < a.levelsOfDetail.Num(); i++) {
		EXPECT_NEAR(a.levelsOfDetail[i].rangeEnd, b.levelsOfDetail[i].rangeEnd, 1e-10) << "level " << i;
	}
	ASSERT_EQ(a.joints.Num(), b.joints.Num());
	for (int j = 0; j < a.joints.Num(); j++) {
		EXPECT_STREQ(a.joints[j].name.c_str(), b.joints[j].name.c_str());
		EXPECT_EQ(a.joints[j].parent != nullptr ? a.joints[j].parent - a.joints.Ptr() : -1,
		          b.joints[j].parent != nullptr ? b.joints[j].parent - b.joints.Ptr() : -1);
		for (int k = 0; k < 12; k++) {
			// Recomputed from the absolute transform in single precision.
			const float value = a.skinSpaceToLocalMats[j].mat[k];
			EXPECT_NEAR(value, b.skinSpaceToLocalMats[j].mat[k], 2e-6 * std::max(1.0f, std::fabs(value)))
			    << "joint " << j;
		}
	}
	EXPECT_EQ(a.hasSky, b.hasSky);
	const kaBounds ab = a.Bounds();
	const kaBounds bb = b.Bounds();
	ExpectNear(ab[0].ToFloatPtr(), bb[0].ToFloatPtr(), 3, "model bounds");
	ExpectNear(ab[1].ToFloatPtr(), bb[1].ToFloatPtr(), 3, "model bounds");
}

class MD5RWriterTest : public LibTest {
protected:
	void SetUp() override {
		services.Install(decls, fs);
	}
	void TearDown() override {
		services.Restore();
	}

	// Loads text as a model of the given name; the recoverable error raised, empty when none.
	std::string Load(moRenderModelMD5R &model, const char *name, const std::string &text) {
		fs.AddFile(name, text, 55);
		try {
			model.InitFromFile(name);
		} catch (const kaException &e) {
			return e.GetError();
		}
		return "";
	}

	// The model's export as text, written through a memory file.
	static std::string Text(const moRenderModelMD5R &model) {
		kaFile_Memory file("text");
		model.WriteModel(file);
		return std::string(file.GetDataPtr(), static_cast<size_t>(file.Length()));
	}

	// Writes the model under name and reads the file back into again.
	void RoundTrip(const moRenderModelMD5R &model, const char *name, moRenderModelMD5R &again) {
		ASSERT_TRUE(model.WriteFile(name, false)) << Common().WarningLines();
		const std::string written = ReadBytes(fs.OSPath(name));
		ASSERT_FALSE(written.empty());
		ASSERT_EQ(Load(again, "models/readback.md5r", written), "") << written;
	}

	ScopedConsoleSystems console;
	WriterFileSystem fs;
	ScopedFileSystem useFs{fs};
	NamedMaterialDecls decls;
	ModelTestServices services;
};

// The demo's packed models and generated ones: the oracle's text byte for byte, and read back whole.
TEST_F(MD5RWriterTest, ExportsAreTheOraclesTextAndReadBackToTheSameModel) {
	ScopedTempDir tmp("md5r writer");
	const std::string generated = tmp.Path() + "/in";
	const CommandResult gen = RunPythonFile(writerOracles + "gen_md5r.py", {"models", generated, "80", "1118"});
	ASSERT_EQ(gen.status, 0) << gen.out;
	std::vector<std::string> paths = {demoModels + "crate_packed.md5r", demoModels + "figure_packed.md5r"};
	for (int i = 0; i < 80; i++) {
		char name[32];
		std::snprintf(name, sizeof(name), "/gen_%03d.md5r", i);
		paths.push_back(generated + name);
	}
	const std::string expected = tmp.Path() + "/want";
	std::filesystem::create_directories(expected);
	std::vector<std::string> args = {"model", expected};
	args.insert(args.end(), paths.begin(), paths.end());
	const CommandResult oracle = RunPythonFile(writerOracles + "md5r_writer.py", args);
	ASSERT_EQ(oracle.status, 0) << oracle.out;

	int compared = 0;
	for (const std::string &path : paths) {
		const std::string base = path.substr(path.rfind('/') + 1);
		SCOPED_TRACE(base);
		const std::string name = "models/gen/" + base;
		moRenderModelMD5R model;
		const std::string error = Load(model, name.c_str(), ReadBytes(path));
		const bool oracleRefused = std::filesystem::exists(expected + "/" + base + ".refused");
		if (!error.empty()) {
			EXPECT_TRUE(oracleRefused) << error;
			continue;
		}
		kaStr reason;
		if (!model.CanWriteModelData(reason)) {
			// Jointed models the oracle cannot judge: their templates are the skinning code's to build.
			if (!oracleRefused) {
				EXPECT_GT(model.NumJoints(), 0) << reason.c_str();
			} else {
				EXPECT_EQ(ReadBytes(expected + "/" + base + ".refused"), std::string(reason.c_str()) + "\n");
			}
			continue;
		}
		ASSERT_FALSE(oracleRefused) << ReadBytes(expected + "/" + base + ".refused");
		EXPECT_EQ(model.BuildExportFileName(), kaStr(name.c_str()));
		Common().Clear();
		moRenderModelMD5R again;
		RoundTrip(model, name.c_str(), again);
		EXPECT_NE(Common().Output().find("writing " + name + "\n"), std::string::npos);
		EXPECT_EQ(ReadBytes(fs.OSPath(name.c_str())), ReadBytes(expected + "/" + base));
		ExpectSameModel(model, again);
		compared++;
	}
	// Most generated models draw something and are written; both demo models are.
	EXPECT_GT(compared, 50);
}

// Models converted from the demo's MD5 meshes and static models are written, under their export
// names, as the oracle would write them back, and read back to the same model.
TEST_F(MD5RWriterTest, ConvertedModelsReadBackToTheSameModel) {
	kaSIMD::Init();
	renderGeoHooks_s none = {};
	RenderGeo_SetHooks(&none);
	const kaMaterial *savedDefault = tr.defaultMaterial;
	tr.defaultMaterial = &decls.Material("_default");
	std::vector<kaMaterial *> built;
	for (const char *name : {"models/demo/figure", "models/demo/figure_cloth", "models/demo/crate"}) {
		kaMaterial &m = decls.Material(name);
		if (m.GetNumStages() == 0) {
			MaterialBuilder(m).AddStage();
			built.push_back(&m);
		}
	}
	ScopedTempDir tmp("md5r converted");
	const struct {
		const char *source;
		const char *exported;
	} cases[] = {
	    {"models/demo/figure.md5mesh", "models/demo/figure.md5r"},
	    {"models/demo/crate.md5mesh", "models/demo/crate.md5r"},
	    {"models/demo/crate.lwo", "models/demo/crate_static.md5r"},
	    {"models/demo/crate.ase", "models/demo/crate_static.md5r"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.source);
		fs.AddFile(c.source, ReadBytes(std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/" + c.source), 77);
		moRenderModelMD5R packed;
		const std::string source = c.source;
		if (source.substr(source.size() - 8) == ".md5mesh") {
			kaRenderModelMD5 md5;
			md5.InitFromFile(c.source);
			ASSERT_TRUE(packed.InitFromMD5Model(md5));
		} else {
			kaRenderModelStatic model;
			model.InitFromFile(c.source);
			ASSERT_TRUE(packed.InitFromStaticModel(model, MD5R_SOURCE_STATIC));
		}
		kaStr reason;
		ASSERT_TRUE(packed.CanWriteModelData(reason)) << reason.c_str();
		ASSERT_STREQ(packed.BuildExportFileName().c_str(), c.exported);
		moRenderModelMD5R again;
		RoundTrip(packed, c.exported, again);
		ExpectSameModel(packed, again);
		const std::string written = tmp.Path() + "/in/" + std::string(c.exported).substr(12);
		std::filesystem::create_directories(tmp.Path() + "/in");
		std::filesystem::create_directories(tmp.Path() + "/want");
		WriteFile(written, ReadBytes(fs.OSPath(c.exported)));
		const CommandResult oracle = RunPythonFile(writerOracles + "md5r_writer.py", {"model", tmp.Path() + "/want", written});
		ASSERT_EQ(oracle.status, 0) << oracle.out;
		if (packed.NumJoints() == 0) {
			// A static model's text is a fixed point of the writer; a jointed one moves in the last
			// digit of its rotations each time they pass through the bind matrices.
			EXPECT_EQ(ReadBytes(tmp.Path() + "/want/" + std::string(c.exported).substr(12)), ReadBytes(written));
		}
	}
	for (kaMaterial *m : built) {
		m->FreeData();
	}
	tr.defaultMaterial = savedDefault;
}

// One mesh of one batch over a trace buffer (positions), a draw buffer (positions, a blend-index
// word and texture coordinates) and a shadow buffer of twice the trace vertices.
const char *const WRITER_BASE = R"(MD5RVersion 1
CommandLine "by hand"
VertexBuffer [ 3 ]
{
	VertexBuffer { VertexFormat { Position 3 } Vertex [ 3 ] { 0 0 0 1 0 0 0 1 0 } }
	VertexBuffer { VertexFormat { Position 3 BlendIndex UByte TexCoord 2 0 } SystemMemory
		Vertex [ 3 ] { 0 0 0 7 0 0 1 0 0 7 1 0 0 1 0 7 0 1 } }
	VertexBuffer { VertexFormat { Position 4 } Vertex [ 6 ] { 0 0 0 1 0 0 0 0 1 0 0 1 1 0 0 0 0 1 0 1 0 1 0 0 } }
}
IndexBuffer [ 2 ]
{
	IndexBuffer { BitDepth 16 Index [ 3 ] { 0 1 2 } }
	IndexBuffer { Index [ 3 ] { 0 1 2 } }
}
SilhouetteEdge [ 1 ] { 0 1 0 1 }
Mesh [ 1 ]
{
	Mesh
	{
		LevelOfDetail 0
		Material "models/writer/m"
		SilTraceBuffers 0 1
		DrawBuffers 1 0
		ShadowVolumeBuffers 2 -1
		PrimBatch [ 1 ] { PrimBatch { SilTraceIndexedTriList 0 3 0 1 DrawIndexedTriList 0 3 0 1 ShadowVerts 0
			SilhouetteEdge 0 1 } }
		Bounds ( 0 0 0 ) ( 1 1 0 )
	}
}
Bounds ( 0 0 0 ) ( 1 1 0 )
)";

TEST_F(MD5RWriterTest, ExportNamesLoseEveryExtensionOfTheFileAndMarkStaticSources) {
	const struct {
		const char *name;
		moMD5RSource_t source;
		const char *want;
	} cases[] = {
	    {"models/a/b.ase", MD5R_SOURCE_STATIC, "models/a/b_static.md5r"},
	    {"models/a/b.md5r", MD5R_SOURCE_FILE, "models/a/b.md5r"},
	    {"models/x/y.md5mesh", MD5R_SOURCE_MD5, "models/x/y.md5r"},
	    {"models/x/y.lwo", MD5R_SOURCE_STATIC, "models/x/y_static.md5r"},
	    // A dot in a folder is not an extension.
	    {"models/v1.2/c.tar.lwo", MD5R_SOURCE_STATIC, "models/v1.2/c_static.md5r"},
	    {"models\\v1.2\\c.ase", MD5R_SOURCE_STATIC, "models\\v1.2\\c_static.md5r"},
	    {"models/plain", MD5R_SOURCE_FILE, "models/plain.md5r"},
	};
	for (const auto &c : cases) {
		moRenderModelMD5R model;
		model.InitEmpty(c.name);
		model.source = c.source;
		EXPECT_STREQ(model.BuildExportFileName().c_str(), c.want) << c.name;
	}
}

// Levels the reader rebuilds from the meshes are left out; any others are written and read back.
TEST_F(MD5RWriterTest, DefaultLevelsAreLeftOutAndOthersWritten) {
	const struct {
		std::vector<float> ranges;
		int meshLevel;
		const char *block; // the levels block expected, empty for none
	} cases[] = {
	    {{100.0f}, 0, ""},
	    {{120.0f}, 0, "LevelOfDetail[ 1 ]\n{\n\t120\n}\n"},
	    {{100.0f, 250.0f, 500.0f}, 2, ""},
	    {{100.0f, 250.0f, 500.0f, 1000.0f}, 3, "LevelOfDetail[ 4 ]\n{\n\t100\n\t250\n\t500\n\t1000\n}\n"},
	    {{100.0f, 250.5f}, 1, "LevelOfDetail[ 2 ]\n{\n\t100\n\t250.5\n}\n"},
	    // Fewer levels than the meshes use: rebuilt, the mesh would be drawn only up to 500.
	    {{100.0f}, 2, "LevelOfDetail[ 1 ]\n{\n\t100\n}\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.block);
		moRenderModelMD5R model;
		ASSERT_EQ(Load(model, "models/writer/levels.md5r", WRITER_BASE), "");
		model.meshes[0].levelOfDetail = c.meshLevel;
		model.levelsOfDetail.Clear();
		for (const float range : c.ranges) {
			moMD5RLevelOfDetail level;
			level.rangeEnd = range;
			level.rangeEndSquared = range * range;
			model.levelsOfDetail.Append(level);
		}
		const std::string text = Text(model);
		const size_t at = text.find("LevelOfDetail[");
		EXPECT_EQ(at == std::string::npos ? "" : text.substr(at, text.find("Mesh[") - at), c.block);
		moRenderModelMD5R again;
		RoundTrip(model, "models/writer/levels.md5r", again);
		ExpectSameModel(model, again);
	}
}

TEST_F(MD5RWriterTest, ShadowRangesThatReadBackAsShadowVertsAreWrittenShort) {
	const struct {
		moMD5RGeometrySpec shadow;
		int extra0, extra1;
		const char *line;
	} cases[] = {
	    {{2, 6, 0, 0}, 0, 0, "\t\t\t\tShadowVerts 2\n"},
	    {{0, 6, 3, 1}, 0, 0, "\t\t\t\tShadowIndexedTriList 0 6 3 1 0 0\n"},
	    {{0, 5, 0, 0}, 0, 0, "\t\t\t\tShadowIndexedTriList 0 5 0 0 0 0\n"},
	    // The short form has no extras: written short, they would be lost.
	    {{0, 6, 0, 0}, 4, -1, "\t\t\t\tShadowIndexedTriList 0 6 0 0 4 -1\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		moRenderModelMD5R model;
		ASSERT_EQ(Load(model, "models/writer/shadow.md5r", WRITER_BASE), "");
		moMD5RPrimBatch &batch = model.meshes[0].primBatches[0];
		batch.shadowGeometry = c.shadow;
		batch.shadowListExtra0 = c.extra0;
		batch.shadowListExtra1 = c.extra1;
		EXPECT_NE(Text(model).find(c.line), std::string::npos) << Text(model);
		moRenderModelMD5R again;
		RoundTrip(model, "models/writer/shadow.md5r", again);
		ExpectSameModel(model, again);
	}
}

TEST_F(MD5RWriterTest, PackedWordsAreSignedAndClearedBoundsAreLeftOut) {
	moRenderModelMD5R model;
	ASSERT_EQ(Load(model, "models/writer/words.md5r", WRITER_BASE), "");
	// Bytes 1, 0, 0, 255, lowest first.
	model.vertexBuffers[1].blendIndices[0] = 0xFF000001u;
	model.meshes[0].bounds.Clear();
	model.meshes[0].primBatches[0].numTransforms = 0;
	const std::string text = Text(model);
	EXPECT_NE(text.find("\t\t\t0 0 0 -16777215 0 0 \n"), std::string::npos) << text;
	EXPECT_EQ(text.find("\t\tBounds"), std::string::npos) << text;
	EXPECT_NE(text.find("\t\t\t\tTransform [ 0 ]\n\t\t\t\t{\n\t\t\t\t}\n"), std::string::npos) << text;
	moRenderModelMD5R again;
	RoundTrip(model, "models/writer/words.md5r", again);
	EXPECT_EQ(again.vertexBuffers[1].blendIndices[0], 0xFF000001u);
	EXPECT_TRUE(again.meshes[0].bounds.IsCleared());
	ExpectSameModel(model, again);
}

// A name longer than the formatter's line is written whole, not cut or raised as an error.
TEST_F(MD5RWriterTest, LongNamesAreWrittenWhole) {
	moRenderModelMD5R model;
	ASSERT_EQ(Load(model, "models/writer/long.md5r", WRITER_BASE), "");
	model.meshes[0].materialName = ("models/" + std::string(6000, 'm')).c_str();
	moRenderModelMD5R again;
	RoundTrip(model, "models/writer/long.md5r", again);
	ExpectSameModel(model, again);
}

// The reasons in their order: the first refusal found is the one given.
TEST_F(MD5RWriterTest, ModelsThatCannotBeWrittenBackAreRefusedWithTheirReason) {
	const struct {
		const char *reason;
		std::function<void(moRenderModelMD5R &)> spoil;
	} cases[] = {
	    {"proc-world MD5R data must be exported through kaRenderWorldLocal::WriteMD5R",
	     [](moRenderModelMD5R &m) {
		     m.source = MD5R_SOURCE_PROC_WORLD;
		     m.metadataOnly = true;
	     }},
	    {"the model defaulted during load",
	     [](moRenderModelMD5R &m) {
		     m.MakeDefaultModel();
		     m.metadataOnly = true;
	     }},
	    {"the packed buffers were only parsed as metadata",
	     [](moRenderModelMD5R &m) {
		     m.metadataOnly = true;
		     m.partiallyDecoded = true;
	     }},
	    {"some packed geometry sections could not be decoded into canonical CPU data",
	     [](moRenderModelMD5R &m) { m.partiallyDecoded = true; }},
	    {"vertex buffer 1 position data was not fully decoded",
	     [](moRenderModelMD5R &m) {
		     m.vertexBuffers[1].positions.SetNum(2);
		     m.vertexBuffers[1].texCoords[0].SetNum(2);
	     }},
	    {"vertex buffer 1 blend-index data was not fully decoded",
	     [](moRenderModelMD5R &m) { m.vertexBuffers[1].blendIndices.SetNum(2); }},
	    {"vertex buffer 1 texcoord set 0 was not fully decoded",
	     [](moRenderModelMD5R &m) { m.vertexBuffers[1].texCoords[0].Clear(); }},
	    {"index buffer 1 was not fully decoded", [](moRenderModelMD5R &m) { m.indexBuffers[1].indices.SetNum(1); }},
	    {"mesh 0 references an invalid vertex or index buffer",
	     [](moRenderModelMD5R &m) { m.meshes[0].shadowIndexBuffer = 2; }},
	    {"mesh 0 primitive batch 0 has an incomplete transform palette",
	     [](moRenderModelMD5R &m) {
		     m.meshes[0].primBatches[0].transforms.Append(3);
		     m.meshes[0].primBatches[0].numTransforms = 2;
	     }},
	    {"vertex buffer 2 holds a value that is not finite",
	     [](moRenderModelMD5R &m) { m.vertexBuffers[2].positions[5].w = INFINITY; }},
	    {"vertex buffer 0 holds a value that is not finite",
	     [](moRenderModelMD5R &m) { m.vertexBuffers[0].positions[1].y = NAN; }},
	    {"mesh 0 has a material name that cannot be written",
	     [](moRenderModelMD5R &m) { m.meshes[0].materialName = "models/\"quoted\""; }},
	    {"mesh 0 has bounds that are not finite", [](moRenderModelMD5R &m) { m.meshes[0].bounds[1].z = INFINITY; }},
	    {"the model bounds are not finite", [](moRenderModelMD5R &m) { m.bounds[0].x = NAN; }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.reason);
		moRenderModelMD5R model;
		ASSERT_EQ(Load(model, "models/writer/refused.md5r", WRITER_BASE), "");
		kaStr reason;
		ASSERT_TRUE(model.CanWriteModelData(reason));
		c.spoil(model);
		EXPECT_FALSE(model.CanWriteModelData(reason));
		EXPECT_STREQ(reason.c_str(), c.reason);
	}
}

TEST_F(MD5RWriterTest, WriteAllCountsWhatItWroteAndWhatItSkipped) {
	ASSERT_EQ(moRenderModelMD5R::modelList, nullptr);
	Common().Clear();
	moRenderModelMD5R::WriteAll(false);
	EXPECT_EQ(Common().Output(), "moRenderModelMD5R::WriteAll: no MD5R models are currently loaded\n");
	EXPECT_TRUE(Common().warnings.empty());

	{
		moRenderModelMD5R defaulted;
		defaulted.InitEmpty("models/writer/none.md5r");
		defaulted.MakeDefaultModel();
		Common().Clear();
		moRenderModelMD5R::WriteAll(false);
		EXPECT_EQ(Common().Output(), "moRenderModelMD5R::WriteAll: wrote 0 MD5R model(s)\n"
		                             "moRenderModelMD5R::WriteAll: skipped 0 purged, 1 defaulted, 0 unsupported "
		                             "model(s)\n");
	}

	moRenderModelMD5R written, purged, world, defaulted;
	ASSERT_EQ(Load(written, "models/writer/all.md5r", WRITER_BASE), "");
	ASSERT_EQ(Load(purged, "models/writer/purged.md5r", WRITER_BASE), "");
	purged.PurgeModel();
	ASSERT_EQ(Load(world, "models/writer/world.md5r", WRITER_BASE), "");
	world.source = MD5R_SOURCE_PROC_WORLD;
	defaulted.InitEmpty("models/writer/none.md5r");
	defaulted.MakeDefaultModel();
	std::filesystem::remove(fs.OSPath("models/writer/all.md5r"));
	Common().Clear();
	moRenderModelMD5R::WriteAll(true);
	EXPECT_NE(Common().Output().find("writing models/writer/all.md5r\n"), std::string::npos) << Common().Output();
	EXPECT_NE(Common().Output().find("moRenderModelMD5R::WriteAll: wrote 1 MD5R model(s) and refreshed binary "
	                                 "companions\nmoRenderModelMD5R::WriteAll: skipped 1 purged, 1 defaulted, 1 "
	                                 "unsupported model(s)\n"),
	          std::string::npos)
	    << Common().Output();
	EXPECT_TRUE(Common().Warned("moRenderModelMD5R::WriteAll: skipping 'models/writer/world.md5r': proc-world MD5R "
	                            "data must be exported through kaRenderWorldLocal::WriteMD5R"))
	    << Common().WarningLines();
	EXPECT_EQ(Common().warnings.size(), 1u) << Common().WarningLines();
	EXPECT_TRUE(std::filesystem::exists(fs.OSPath("models/writer/all.md5r")));
	EXPECT_FALSE(std::filesystem::exists(fs.OSPath("models/writer/world.md5r")));
	EXPECT_FALSE(std::filesystem::exists(fs.OSPath("models/writer/purged.md5r")));
}

// The pre-tokenised companion follows the text: regenerated with it, or removed so that no stale
// one is read in its place; and it loads as the text does.
TEST_F(MD5RWriterTest, TheCompanionIsRegeneratedOrRemoved) {
	moRenderModelMD5R model;
	ASSERT_EQ(Load(model, "models/writer/companion.md5r", WRITER_BASE), "");
	const std::string compiled = fs.OSPath("models/writer/companion.md5rc");
	ASSERT_TRUE(model.WriteFile("models/writer/companion.md5r", true));
	ASSERT_TRUE(std::filesystem::exists(compiled));
	fs.AddFile("models/writer/binary.md5rc", ReadBytes(compiled), 56);
	fs.AddFile("models/writer/binary.md5r", "not read", 56);
	cvarSystem->SetCVarString("com_binaryRead", "1");
	moRenderModelMD5R binary;
	std::string error;
	try {
		binary.InitFromFile("models/writer/binary.md5r");
	} catch (const kaException &e) {
		error = e.GetError();
	}
	cvarSystem->SetCVarString("com_binaryRead", "0");
	ASSERT_EQ(error, "");
	ExpectSameModel(model, binary);

	ASSERT_TRUE(model.WriteFile("models/writer/companion.md5r", false));
	EXPECT_FALSE(std::filesystem::exists(compiled));
	EXPECT_TRUE(std::filesystem::exists(fs.OSPath("models/writer/companion.md5r")));
}

// A loaded model given another name, as the model manager may name a converted one.
class RenamedMD5R : public moRenderModelMD5R {
public:
	void Rename(const char *newName) { name = newName; }
};

// Names that climb out of the save path or are absolute are refused by the file system's writer
// before anything is written, and nothing outside is removed.
TEST_F(MD5RWriterTest, NamesOutsideTheSavePathWriteAndRemoveNothing) {
	const std::string outside = fs.RootDir() + "/x.md5r";
	WriteFile(outside, "kept");
	WriteFile(outside + "c", "kept too");
	for (const char *name : {"../x.md5mesh", "/var/x.md5mesh", "models/../../x.md5mesh"}) {
		SCOPED_TRACE(name);
		RenamedMD5R model;
		ASSERT_EQ(Load(model, "models/writer/out.md5r", WRITER_BASE), "");
		model.Rename(name);
		model.source = MD5R_SOURCE_MD5;
		Common().Clear();
		moRenderModelMD5R::WriteAll(false);
		const std::string exported = model.BuildExportFileName().c_str();
		EXPECT_TRUE(Common().Warned("moRenderModelMD5R::WriteFile: couldn't open '" + exported +
		                            "' for MD5R export from '" + name + "'"))
		    << Common().WarningLines();
		EXPECT_NE(Common().Output().find("wrote 0 MD5R model(s)\n"), std::string::npos);
		EXPECT_EQ(Common().Output().find("writing"), std::string::npos);
	}
	EXPECT_EQ(ReadBytes(outside), "kept");
	EXPECT_EQ(ReadBytes(outside + "c"), "kept too");
	EXPECT_FALSE(std::filesystem::exists("/var/x.md5r"));
	for (const auto &entry : std::filesystem::directory_iterator(fs.RootDir())) {
		EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
	}
}

// A file that cannot be published leaves the earlier export as it was and no staging file.
TEST_F(MD5RWriterTest, AWriteThatCannotBePublishedKeepsTheEarlierFile) {
	moRenderModelMD5R model;
	ASSERT_EQ(Load(model, "models/writer/kept.md5r", WRITER_BASE), "");
	ASSERT_TRUE(model.WriteFile("models/writer/kept.md5r", true));
	const std::string path = fs.OSPath("models/writer/kept.md5r");
	const std::string before = ReadBytes(path);
	const std::string compiledBefore = ReadBytes(path + "c");
	model.hasSky = true;
	for (const bool full : {false, true}) {
		SCOPED_TRACE(full ? "disk full" : "promotion refused");
		fs.failPromotion = !full;
		fs.room = full ? 500 : -1;
		Common().Clear();
		EXPECT_FALSE(model.WriteFile("models/writer/kept.md5r", false));
		EXPECT_TRUE(Common().Warned("moRenderModelMD5R::WriteFile: couldn't write 'models/writer/kept.md5r' for "
		                            "MD5R export from 'models/writer/kept.md5r'"))
		    << Common().WarningLines();
		EXPECT_EQ(ReadBytes(path), before);
		// The companion still matches the text it was made from.
		EXPECT_EQ(ReadBytes(path + "c"), compiledBefore);
		for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
			EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
		}
	}
	fs.room = -1;
	fs.failPromotion = false;
	EXPECT_TRUE(model.WriteFile("models/writer/kept.md5r", false));
	EXPECT_NE(ReadBytes(path).find("\nHasSky\n"), std::string::npos);
}

TEST_F(MD5RWriterTest, AWorldModelBlockHoldsItsMeshesBoundsAndSky) {
	moRenderModelMD5R model;
	ASSERT_EQ(Load(model, "models/writer/sans.md5r", WRITER_BASE), "");
	model.hasSky = true;
	kaFile_Memory file("sans");
	model.WriteSansBuffers(file, "\t\t");
	const std::string text(file.GetDataPtr(), static_cast<size_t>(file.Length()));
	EXPECT_EQ(text.rfind("\t\tMesh[ 1 ]\n\t\t{\n\t\t\tMesh\n\t\t\t{\n\t\t\t\tLevelOfDetail 0\n", 0), 0u) << text;
	EXPECT_NE(text.find("\t\t}\n\t\tBounds 0 0 0  1 1 0\n\t\tHasSky\n"), std::string::npos) << text;
	EXPECT_EQ(text.find("VertexBuffer"), std::string::npos);

	moRenderModelMD5R empty;
	kaFile_Memory none("none");
	empty.WriteSansBuffers(none, "\t\t");
	EXPECT_EQ(none.Length(), 0);
}

// A world's shared lists are written without the model's checks: a buffer whose lists fall short of
// its vertices is written without data (it reads back as metadata only), never read past its lists.
TEST_F(MD5RWriterTest, SharedBuffersWithShortListsAreWrittenAsMetadata) {
	moRenderModelMD5R model;
	ASSERT_EQ(Load(model, "models/writer/shared.md5r", WRITER_BASE), "");
	kaList<moMD5RVertexBufferDesc> shared = model.vertexBuffers;
	shared[1].positions.SetNum(1);
	shared[1].texCoords[0].Clear();
	kaFile_Memory file("shared");
	moRenderModelMD5R::WriteSharedVertexBuffers(file, shared, "");
	const std::string text(file.GetDataPtr(), static_cast<size_t>(file.Length()));
	EXPECT_NE(text.find("\t\tSystemMemory\n\t\tVertex [ 3 ]\n\t\t{\n\t\t}\n\t}\n"), std::string::npos)
	    << text;
	const std::string compiled = "MD5RProcVersion 4\n1\n" + text;
	kaList<moMD5RVertexBufferDesc> again;
	Lexer lexer(compiled.c_str(), static_cast<int>(compiled.size()), "shared", MD5R_LEXER_FLAGS);
	kaToken token;
	for (int i = 0; i < 4; i++) {
		ASSERT_TRUE(lexer.ReadToken(&token));
	}
	ASSERT_EQ(token, "VertexBuffer");
	moRenderModelMD5R::ParseSharedVertexBuffers(lexer, again);
	ASSERT_EQ(again.Num(), 3);
	EXPECT_FALSE(again[0].metadataOnly);
	EXPECT_TRUE(again[1].metadataOnly);
	EXPECT_EQ(again[1].numVertices, 3);
	EXPECT_FALSE(again[2].metadataOnly);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
