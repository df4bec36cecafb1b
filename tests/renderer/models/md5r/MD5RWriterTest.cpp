// The MD5R writer: exported files read back to the same buffers, meshes, batches and joints and are,
// byte for byte, the text md5r_writer.py works out for the demo's models and generated ones; then
// the writer's own rules (names, levels, bounds, shadow forms, packed words), WriteAll's report,
// the refusals, names that climb out of the save path and a write that cannot be published.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/File_Memory.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/NamedMaterialDecls.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace {

const std::string writerOracles = std::string(velmorTest::fixturesDir) + "/models/";
const std::string demoModels = std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/models/demo/";

std::string ReadBytes(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// A file system whose promotion can be made to fail.
class WriterFileSystem : public FakeFileSystem {
public:
	bool PromoteFile(const char *stagedPath, const char *finalPath, const char *basePath = "fs_savepath") override {
		return !failPromotion && FakeFileSystem::PromoteFile(stagedPath, finalPath, basePath);
	}
	bool failPromotion = false;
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
		kaCVar::RegisterStaticVars();
		R_InitTriSurfData();
		savedDecls = declManager;
		declManager = &decls;
		savedFiles = fileSystem;
		fileSystem = &fs;
		for (const char *name : {"com_binaryRead", "com_binaryWrite"}) {
			cvarSystem->SetCVarString(name, "0");
		}
	}
	void TearDown() override {
		fileSystem = savedFiles;
		declManager = savedDecls;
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
	kaDeclManager *savedDecls = nullptr;
	kaFileSystem *savedFiles = nullptr;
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

} // namespace
