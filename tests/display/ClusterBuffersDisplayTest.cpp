// Clustered lighting's GPU side on Mesa's llvmpipe: the packer's block offsets, strides and sizes
// equal what GL reports for the shader library's declarations at 430 (storage) and 330 (uniform);
// the read-back buffers hold the frame's headers, flat lists and light records where the shaders
// look; the compute binning's headers and lists equal the CPU path's on random scenes; the uniform
// path drops the 257th light and says so; a frame without grids; one parameter write per grid
// switch; probes force the CPU path; and the debug texture's three modes read back texel by texel.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/modern/clustered/ClusterBuffers.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/OracleBatch.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Builds frames of made-up lights, runs the clustered lighting code on a live GL context and
// checks what lands in the buffers and textures against the CPU frame data, an external reference
// script and colours worked out by hand. One long scenario does it in order: shader layouts, then
// the storage-buffer path with random scenes, probes, binding, debug texture and an empty frame,
// then a shutdown and a second Init for the uniform path. Stats and frame data are read through
// references to shared state, so each check describes the latest prepare or upload. The variable
// named here marks the child process that runs the scenario.
const char scenarioVariable[] = "VELMOR_CLUSTER_BUFFERS_SCENARIO";

// The rectangle is in pixels with both corners inclusive; depth is the distance along the view
// axis.
struct sceneLight_s {
	bool point;
	int x1, y1, x2, y2;
	float depth, radius;
};

// One view looking along +x, so a light's camera depth is its x.
class scene_c {
public:
	// The scene owns the frame, the view and the lights, so the returned reference and the pointer
	// from View() last only until the next Build.
	const kaScenePacketFrame &Build(int width, int height, const std::vector<sceneLight_s> &lights) {
		frame.reset(new kaScenePacketFrame);
		view.reset(new viewDef_s);
		view->viewportRect.left = 0;
		view->viewportRect.bottom = 0;
		view->viewportRect.right = int16_t(width - 1);
		view->viewportRect.top = int16_t(height - 1);
		// The list gets its final size before any address in it is taken; growing it later would
		// break the next pointers and the view's pointer to the first light.
		list.assign(std::max<size_t>(1, lights.size()), viewLight_s{});
		for (size_t i = 0; i < lights.size(); i++) {
			viewLight_s &vl = list[i];
			vl.next = i + 1 < lights.size() ? &list[i + 1] : nullptr;
			vl.isPoint = lights[i].point;
			vl.globalOrigin = kaVec3(lights[i].depth, 0.0f, 0.0f);
			vl.radius = kaVec3(lights[i].radius, 0.0f, 0.0f);
			vl.clipRect.left = int16_t(lights[i].x1);
			vl.clipRect.bottom = int16_t(lights[i].y1);
			vl.clipRect.right = int16_t(lights[i].x2);
			vl.clipRect.top = int16_t(lights[i].y2);
		}
		// The placeholder element kept for an empty scene is never linked: the view then has no
		// lights at all.
		view->lights = lights.empty() ? nullptr : list.data();
		view->entities = &view->worldEntity;
		frame->AddScene(view.get(), false);
		frame->FinishScene();
		return *frame;
	}
	const viewDef_s *View() const { return view.get(); }

private:
	std::unique_ptr<kaScenePacketFrame> frame;
	std::unique_ptr<viewDef_s> view;
	std::vector<viewLight_s> list;
};

// Every value comes from the caller's generator in a fixed order, so adding, removing or moving
// one draw here changes all scenes that follow it.
std::vector<sceneLight_s> RandomLights(std::mt19937 &random, int count, int width, int height) {
	std::vector<sceneLight_s> out;
	for (int i = 0; i < count; i++) {
		sceneLight_s l;
		l.point = random() % 3 != 0;
		l.x1 = int(random() % uint32_t(width));
		// A rectangle spans at most about a third of the view and is cut at the last pixel. With a
		// width of 320 the draw adds 0 to 106, so a light starting at 300 ends at 319 at the
		// latest.
		l.x2 = std::min(width - 1, l.x1 + int(random() % uint32_t(width / 3 + 1)));
		l.y1 = int(random() % uint32_t(height));
		l.y2 = std::min(height - 1, l.y1 + int(random() % uint32_t(height / 3 + 1)));
		// Depths run from 8 to 3007 and radii from 4 to 403, so lights fall both near the viewer
		// and far away, with small and large depth spans.
		l.depth = 8.0f + float(random() % 3000);
		l.radius = 4.0f + float(random() % 400);
		out.push_back(l);
	}
	return out;
}

template <typename T> std::vector<T> ReadBuffer(GLuint buffer, size_t count) {
	std::vector<T> out(count);
	// Reading by buffer name leaves the binding points alone, which matters because a later step
	// checks that they are still empty.
	glGetNamedBufferSubData(buffer, 0, GLsizeiptr(count * sizeof(T)), out.data());
	return out;
}

GLint Resource(GLuint program, GLenum interface, const char *name, GLenum property) {
	const GLuint index = glGetProgramResourceIndex(program, interface, name);
	// A missing name is reported here by itself, and the -1 returned also fails the caller's
	// comparison, as no offset or size is negative.
	if (index == GL_INVALID_INDEX) {
		ADD_FAILURE() << "no resource " << name;
		return -1;
	}
	GLint value = -1;
	glGetProgramResourceiv(program, interface, index, 1, &property, 1, nullptr, &value);
	return value;
}

// Each entry serves twice: as text it names the shader member to ask GL about, as a token it goes
// into offsetof. A field must therefore be spelled alike in C++ and in the shader, and one left
// off these lists has its offset unchecked.
#define LIGHT_FIELDS(X)                                                                                               \
	X(positionRadius) X(worldOriginRadius) X(colorType) X(scissorDepth) X(flags) X(depthRange) X(falloff) X(projectS) \
	    X(projectT) X(projectQ) X(falloffRect) X(projectionRect)
// The entries ending in [0] name the first element of an array; its offset is that of the array
// itself.
#define SHADOW_FIELDS(X)                                                                                              \
	X(identity) X(policy) X(layoutInfo) X(counts) X(freshness) X(shadowMatrix[0]) X(cascadeSplitDepths)              \
	    X(cascadeBiasScale) X(texelDepthBias) X(worldTexelSize) X(bias) X(projection) X(projectedAtlasRect[0])       \
	        X(filterParams)
#define PARAM_FIELDS(X)                                                                                               \
	X(grid) X(depth) X(viewport) X(counts) X(viewToWorldX) X(viewToWorldY) X(viewToWorldZ) X(projection)             \
	    X(projectionDepth)

// The reference's offsets of the declared structs ("Struct.member"), and their sizes ("Struct").
std::map<std::string, int> ReferenceLayout(const char *packing) {
	std::map<std::string, int> out;
	const char *structs[] = {"ModernClusterLightRecord", "ModernClusterShadowDescriptor", "ModernClusterGridParams",
	                         "ModernSpecularProbeRecord"};
	std::vector<std::string> cases;
	for (const char *name : structs) {
		cases.push_back(std::string(name) + " " + packing);
	}
	// The script answers with one line per case in the order asked, which is what lets line i be
	// credited to struct i below.
	const std::vector<std::string> lines = OracleLines("modern/cluster_reference.py", "layout", cases);
	EXPECT_EQ(lines.size(), cases.size());
	for (size_t i = 0; i < lines.size(); i++) {
		std::istringstream words(lines[i]);
		std::string word;
		while (words >> word) {
			// Words have the form key=number. The word for size is stored under the bare struct
			// name, while a word for grid goes under ModernClusterGridParams.grid.
			const size_t eq = word.find('=');
			const std::string key = word.substr(0, eq);
			out[key == "size" ? structs[i] : std::string(structs[i]) + "." + key] = std::stoi(word.substr(eq + 1));
		}
	}
	return out;
}

// Each member offset is compared twice against the C++ struct, once with GL's answer and once with
// the script's. When only one of the two fails, that shows which side disagrees.
void ExpectLayouts(GLuint program, bool storage) {
	std::map<std::string, int> ref = ReferenceLayout(storage ? "std430" : "std140");
	EXPECT_EQ(ref["ModernClusterLightRecord"], MODERN_CLUSTER_LIGHT_RECORD_BYTES);
	EXPECT_EQ(ref["ModernClusterShadowDescriptor"], MODERN_CLUSTER_SHADOW_DESCRIPTOR_BYTES);
	EXPECT_EQ(ref["ModernClusterGridParams"], MODERN_CLUSTER_PARAMS_BYTES);
	// The probe block holds 32 records, so the script's size for one record is multiplied up.
	EXPECT_EQ(ref["ModernSpecularProbeRecord"] * 32, R_ModernClusteredLighting_ProbeUboBlockBytes());
	// The script lists arrays without an index, so shadowMatrix[0] is looked up as shadowMatrix. A
	// name with no bracket passes through whole, since find then returns npos.
	const auto strip = [](std::string f) { return f.substr(0, f.find('[')); };
	// GL lists members of storage blocks as buffer variables and members of uniform blocks as
	// uniforms, and the two versions use different block names as well. The grid parameters are a
	// uniform block in both, so their checks spell out GL_UNIFORM.
	const GLenum member = storage ? GL_BUFFER_VARIABLE : GL_UNIFORM;
	const std::string lights = storage ? "ModernLightRecords.records[0]." : "ModernClusterLightRecords.records[0].";
	const std::string shadows =
	    storage ? "ModernClusterShadowDescriptorsSSBO.records[0]." : "ModernClusterShadowDescriptors.records[0].";
#define CHECK_LIGHT(f)                                                                                                \
	EXPECT_EQ(Resource(program, member, (lights + #f).c_str(), GL_OFFSET), GLint(offsetof(modernClusterGpuLightRecord_s, f))) << #f; \
	EXPECT_EQ(ref["ModernClusterLightRecord." + strip(#f)], GLint(offsetof(modernClusterGpuLightRecord_s, f))) << #f;
	// For positionRadius in the storage case this asks GL about
	// ModernLightRecords.records[0].positionRadius and the script about
	// ModernClusterLightRecord.positionRadius.
	LIGHT_FIELDS(CHECK_LIGHT)
#define CHECK_SHADOW(f)                                                                                               \
	EXPECT_EQ(Resource(program, member, (shadows + #f).c_str(), GL_OFFSET),                                         \
	          GLint(offsetof(modernClusterGpuShadowDescriptor_s, f)))                                               \
	    << #f;                                                                                                      \
	EXPECT_EQ(ref["ModernClusterShadowDescriptor." + strip(#f)], GLint(offsetof(modernClusterGpuShadowDescriptor_s, f))) << #f;
	SHADOW_FIELDS(CHECK_SHADOW)
#define CHECK_PARAM(f)                                                                                                \
	EXPECT_EQ(Resource(program, GL_UNIFORM, "ModernClusterGridParams." #f, GL_OFFSET),                              \
	          GLint(offsetof(modernClusterGridParams_s, f)))                                                         \
	    << #f;                                                                                                      \
	EXPECT_EQ(ref["ModernClusterGridParams." + strip(#f)], GLint(offsetof(modernClusterGridParams_s, f))) << #f;
	PARAM_FIELDS(CHECK_PARAM)
	EXPECT_EQ(Resource(program, GL_UNIFORM_BLOCK, "ModernClusterGridParams", GL_BUFFER_DATA_SIZE),
	          MODERN_CLUSTER_PARAMS_BYTES);
	EXPECT_EQ(Resource(program, GL_UNIFORM_BLOCK, "ModernSpecularProbeRecords", GL_BUFFER_DATA_SIZE),
	          R_ModernClusteredLighting_ProbeUboBlockBytes());
	// The storage case checks the distance between records. The uniform case checks whole blocks,
	// whose array lengths are fixed: 256 lights and 1024 index records.
	if (storage) {
		EXPECT_EQ(Resource(program, member, (lights + "positionRadius").c_str(), GL_TOP_LEVEL_ARRAY_STRIDE),
		          MODERN_CLUSTER_LIGHT_RECORD_BYTES);
		EXPECT_EQ(Resource(program, member, (shadows + "identity").c_str(), GL_TOP_LEVEL_ARRAY_STRIDE),
		          MODERN_CLUSTER_SHADOW_DESCRIPTOR_BYTES);
		// Index records are not structs with named members, so the array itself is the resource
		// and GL_ARRAY_STRIDE applies in place of the top-level stride.
		EXPECT_EQ(Resource(program, member, "ModernClusterIndexRecordsSSBO.records[0]", GL_ARRAY_STRIDE),
		          MODERN_CLUSTER_INDEX_RECORD_BYTES);
	} else {
		EXPECT_EQ(Resource(program, GL_UNIFORM_BLOCK, "ModernClusterLightRecords", GL_BUFFER_DATA_SIZE),
		          256 * MODERN_CLUSTER_LIGHT_RECORD_BYTES);
		EXPECT_EQ(Resource(program, GL_UNIFORM_BLOCK, "ModernClusterIndexRecords", GL_BUFFER_DATA_SIZE),
		          1024 * MODERN_CLUSTER_INDEX_RECORD_BYTES);
		EXPECT_EQ(Resource(program, GL_UNIFORM_BLOCK, "ModernClusterShadowDescriptors", GL_BUFFER_DATA_SIZE),
		          R_ModernClusteredLighting_ShadowDescriptorUboBlockBytes());
		EXPECT_EQ(Resource(program, GL_UNIFORM, "ModernClusterIndexRecords.records[0]", GL_ARRAY_STRIDE),
		          MODERN_CLUSTER_INDEX_RECORD_BYTES);
	}
}

// The uploaded index records against the frame: headers at the header base, the flat list from the
// flat base, four to a record, 0xFFFFFFFF where nothing was written.
void ExpectCpuIndexRecords(const std::vector<uint32_t> &r, int uploadedLights) {
	const modernClusterFrameData_s &f = R_ModernClusteredLighting_FrameData();
	const modernClusterGridRecord_s &g = f.grids[0];
	for (int c = 0; c < g.clusterCount; c++) {
		const modernClusterCell_s &cell = f.clusters[g.firstCluster + c];
		// A record is four 32-bit words, so header c starts at word (headerBase + c) * 4.
		const uint32_t *h = &r[size_t(g.headerBase + c) * 4];
		// A cell with no place in the flat list has a negative first, which the upload turns into
		// 0.
		ASSERT_EQ(h[0], cell.first >= 0 ? uint32_t(cell.first) : 0u) << c;
		ASSERT_EQ(h[1], uint32_t(cell.allowed)) << c;
		// The CPU path leaves the third word unwritten; the compute path puts its overflow flag
		// there.
		ASSERT_EQ(h[2], 0xFFFFFFFFu) << c;
	}
	for (int i = 0; i < f.flatLightIndices.Num(); i++) {
		const int light = f.flatLightIndices[i];
		// A light that did not fit in the upload must not be referenced. With 256 uploaded, index
		// 255 stays as it is and index 256 becomes 0xFFFFFFFF.
		const uint32_t want = light < uploadedLights ? uint32_t(light) : 0xFFFFFFFFu;
		// Entry 6 of the flat list, for example, is word 2 of record flatBase + 1.
		ASSERT_EQ(r[size_t(g.flatBase + i / 4) * 4 + size_t(i % 4)], want) << i;
	}
}

void Scenario() {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error), 96, 64)) << error;
	const renderBackendCaps_s &caps = glConfig.backendCaps;
	// Both features are required, not optional: without them the compute lists could not be
	// compared with the CPU ones.
	ASSERT_TRUE(caps.computeShader && caps.shaderStorageBuffer);
	renderFeatureSet_s features{};
	features.modern = features.shaderLibrary = features.gl41 = features.gpuDriven = features.lowOverhead = true;

	// The block layouts against the shader library's declarations.
	R_ModernGLShaderLibrary_Init(caps, features);
	for (const int version : {430, 330}) {
		SCOPED_TRACE(version);
		// This one program is asked about all the light, shadow, index, parameter and probe
		// blocks. The version is asserted as well, because the offsets expected depend on it.
		const modernGLShaderProgramInfo_s *fog = R_ModernGLShaderLibrary_FindProgram(MGSP_FOG_BLEND, version);
		ASSERT_NE(fog, nullptr);
		ASSERT_EQ(fog->glslVersion, version);
		ExpectLayouts(fog->program, version >= 430);
	}
	R_ModernGLShaderLibrary_Shutdown();

	std::vector<std::unique_ptr<ScopedCVar>> cvars;
	for (auto &[cvar, value] : std::vector<std::pair<kaCVar *, const char *>>{{&r_rendererMetrics, "0"},
	                                                                        {&r_rendererClusterDebug, "0"},
	                                                                        {&r_useScissor, "1"},
	                                                                        {&r_znear, "3"},
	                                                                        {&r_rendererAdaptiveClusterGrid, "0"},
	                                                                        {&r_rendererBenchmarkPreset, "baseline"}}) {
		// The guards sit on the heap in a vector so that the settings outlive this loop and hold
		// until cvars.clear() near the end.
		cvars.emplace_back(new ScopedCVar(*cvar, value));
	}
	R_ModernClusteredLighting_Init(caps, features);
	// A reference, taken once: later checks read the values left by the latest call, even after
	// the Shutdown and second Init further down.
	const rendererClusteredLightingStats_s &s = *R_ModernClusteredLighting_Stats();
	ASSERT_STREQ(s.status, "initialized");
	ASSERT_TRUE(s.ssboPath);
	// A copy, unlike the stats. Counters such as paramWrites have to be fetched again to be
	// current, and the uniform path fetches its own names after its Init.
	const modernClusterGpuNames_s names = R_ModernClusteredLighting_GpuNames();
	ASSERT_NE(names.computeProgram, 0u);
	GLint size = 0;
	glGetNamedBufferParameteriv(names.indicesSSBO, GL_BUFFER_SIZE, &size);
	// At 16 bytes a record this is room for 32768 index records.
	EXPECT_EQ(size, 524288);
	glGetNamedBufferParameteriv(names.lightsUBO, GL_BUFFER_SIZE, &size);
	// 49152 bytes are 256 lights of 192 bytes each.
	EXPECT_EQ(size, 49152);

	// Random scenes: CPU upload in place, then the compute path's headers and lists equal it.
	scene_c scene;
	// The fixed seed makes a failing round come back on the next run with the same scene.
	std::mt19937 random(141);
	for (int round = 0; round < 12; round++) {
		SCOPED_TRACE(round);
		const int width = 64 + int(random() % 1200), height = 48 + int(random() % 700);
		const std::vector<sceneLight_s> lights = RandomLights(random, 1 + int(random() % 40), width, height);
		const kaScenePacketFrame &frame = scene.Build(width, height, lights);
		// The CPU result comes first because it is checked directly against the frame data; the
		// same frame is then prepared again with compute allowed.
		R_ModernClusteredLighting_AllowCompute(false);
		R_ModernClusteredLighting_PrepareFrame(frame, true);
		ASSERT_TRUE(s.buffersUploaded) << s.status;
		const modernClusterFrameData_s &f = R_ModernClusteredLighting_FrameData();
		ASSERT_EQ(f.gridCount, 1);
		const std::vector<uint32_t> cpu = ReadBuffer<uint32_t>(names.indicesSSBO, size_t(f.totalRecordCount) * 4);
		ExpectCpuIndexRecords(cpu, s.uploadedLights);
		const std::vector<modernClusterGpuLightRecord_s> packed =
		    ReadBuffer<modernClusterGpuLightRecord_s>(names.lightsSSBO, size_t(f.lightCount));
		// The script is asked in the first three rounds only; the field checks after this block
		// run in all twelve.
		if (round < 3) {
			// The read-back bytes against the reference's packing of the frame's records.
			ScopedTempDir dir("cluster-lights");
			const std::string base = dir.Path() + "/lights";
			// The unnamed stream closes at the end of this statement, so the bytes are in the file
			// before the script starts.
			std::ofstream(base + ".bin", std::ios::binary)
			    .write(reinterpret_cast<const char *>(packed.data()), std::streamsize(packed.size() * sizeof(packed[0])));
			std::ofstream text(base + ".txt");
			for (int i = 0; i < f.lightCount; i++) {
				const modernClusterLightRecord_s &r = f.lights[i];
				const modernClusterLightDescriptor_s &d = r.descriptor;
				// The script takes the numbers by position, so this order must stay in step with
				// it: 23 single values, then six groups of four, 47 to a line.
				std::vector<float> v = {r.viewOrigin[0], r.viewOrigin[1], r.viewOrigin[2], r.radius, r.worldOrigin[0],
				                        r.worldOrigin[1], r.worldOrigin[2], r.color[0], r.color[1], r.color[2],
				                        float(r.type), float(r.scissor.left), float(r.scissor.bottom),
				                        float(r.scissor.right), float(r.scissor.top), float(r.flags),
				                        float(r.lightIndex), float(r.shadowIndex), float(r.shadowPolicy), r.minDepth,
				                        r.maxDepth, d.depthRange[2], d.depthRange[3]};
				for (const float *plane : {r.falloffPlane, r.projectionS, r.projectionT, r.projectionQ,
				                           d.falloffAtlasRect, d.projectionAtlasRect}) {
					v.insert(v.end(), plane, plane + 4);
				}
				for (const float x : v) {
					char hex[48];
					// Hexadecimal floats carry every bit, so the script can compare packed values
					// exactly with no loss from decimal printing.
					std::snprintf(hex, sizeof(hex), "%a ", double(x));
					text << hex;
				}
				text << "\n";
			}
			// This stream has a name and would otherwise stay open, with its last lines possibly
			// still in memory while the script reads.
			text.close();
			const std::vector<std::string> answer = OracleLines("modern/cluster_reference.py", "lights", {base});
			ASSERT_EQ(answer.size(), 1u);
			// Searching backwards from position 0 can match only at the start, so this tests that
			// the answer begins with the right light count.
			EXPECT_EQ(answer[0].rfind("lights=" + std::to_string(f.lightCount) + " ", 0), 0u) << answer[0];
			EXPECT_NE(answer[0].find(" mismatches=0 "), std::string::npos) << answer[0];
		}
		for (int i = 0; i < f.lightCount; i++) {
			const modernClusterLightRecord_s &r = f.lights[i];
			EXPECT_EQ(packed[i].positionRadius[2], r.viewOrigin[2]);
			EXPECT_EQ(packed[i].positionRadius[3], r.radius);
			EXPECT_EQ(packed[i].scissorDepth[0], float(r.scissor.left));
			EXPECT_EQ(packed[i].scissorDepth[3], float(r.scissor.top));
			EXPECT_EQ(packed[i].colorType[3], float(r.type));
			EXPECT_EQ(packed[i].depthRange[0], r.minDepth);
			EXPECT_EQ(packed[i].flags[0], float(r.flags));
		}
		modernClusterGridParams_s params;
		glGetNamedBufferSubData(names.paramsUBO, 0, sizeof(params), &params);
		const modernClusterGridRecord_s &g = f.grids[0];
		// The parameters are floats, even the counts. The last two viewport values tell the shader
		// where the flat list and the headers begin in the index buffer.
		EXPECT_EQ(params.grid[0], float(g.tilesX));
		EXPECT_EQ(params.grid[2], float(g.slices));
		EXPECT_EQ(params.viewport[0], float(g.width));
		EXPECT_EQ(params.viewport[2], float(g.flatBase));
		EXPECT_EQ(params.viewport[3], float(g.headerBase));
		EXPECT_EQ(params.counts[0], float(f.lightCount));

		R_ModernClusteredLighting_AllowCompute(true);
		R_ModernClusteredLighting_PrepareFrame(frame, true);
		ASSERT_TRUE(s.computeDispatched) << s.status;
		// The status shows that the lists below really come from the compute path and are not the
		// CPU upload read a second time.
		ASSERT_STREQ(s.status, "uploaded-compute-csr");
		const std::vector<uint32_t> gpu = ReadBuffer<uint32_t>(names.indicesSSBO, size_t(f.totalRecordCount) * 4);
		for (int c = 0; c < g.clusterCount; c++) {
			const modernClusterCell_s &cell = f.clusters[g.firstCluster + c];
			const uint32_t *h = &gpu[size_t(g.headerBase + c) * 4];
			ASSERT_EQ(h[1], uint32_t(cell.allowed)) << c;
			ASSERT_EQ(h[2], cell.overflow ? 1u : 0u) << c;
			// With no lights there is no list to compare, and cell.first may be negative, so the
			// start index is not checked.
			if (cell.allowed == 0) {
				continue;
			}
			ASSERT_EQ(h[0], uint32_t(cell.first)) << c;
			std::vector<uint32_t> want, got;
			for (int k = 0; k < cell.allowed; k++) {
				const int at = cell.first + k;
				want.push_back(uint32_t(f.flatLightIndices[at]));
				// Four entries share a record: entry 10 is word 2 of record flatBase + 2.
				got.push_back(gpu[size_t(g.flatBase + at / 4) * 4 + size_t(at % 4)]);
			}
			// The fill's atomics place a cluster's lights in any order.
			std::sort(got.begin(), got.end());
			std::sort(want.begin(), want.end());
			ASSERT_EQ(got, want) << "cluster " << c;
		}
	}

	// Probes in the frame keep the CPU path even though the compute path is there.
	{
		const kaScenePacketFrame &frame = scene.Build(320, 200, RandomLights(random, 6, 320, 200));
		rendererClusteredLightingStats_s &live = R_ModernClusteredLighting_MutableStats();
		// Build and upload are called separately here so that a probe count can be slipped in
		// between them.
		R_ModernClusteredLighting_BuildFrame(frame, true, live, nullptr);
		R_ModernClusteredLighting_FrameData().probeCount = 1;
		R_ModernClusteredLighting_UploadBuffers(live);
		EXPECT_FALSE(s.computeSelected);
		EXPECT_TRUE(s.probeCpuCsrForced);
		EXPECT_STREQ(s.status, "uploaded-csr");
		// The frame data is shared with the blocks below, so the made-up probe is taken out again.
		R_ModernClusteredLighting_FrameData().probeCount = 0;
	}

	// Binding the view twice writes its parameters at most once; a view of no grid fails when
	// there is one grid only for another view... with one grid, it falls back to that grid.
	{
		const kaScenePacketFrame &frame = scene.Build(320, 200, RandomLights(random, 6, 320, 200));
		R_ModernClusteredLighting_PrepareFrame(frame, true);
		const int writes = R_ModernClusteredLighting_GpuNames().paramWrites;
		const int switches = s.gridSwitches;
		// Until a pass binds its grid the binding points stay empty, so a lit command is refused.
		GLint before = -1;
		glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, 7, &before);
		EXPECT_EQ(before, 0);
		glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 3, &before);
		EXPECT_EQ(before, 0);
		EXPECT_TRUE(R_ModernClusteredLighting_BindGridForView(scene.View()));
		EXPECT_TRUE(R_ModernClusteredLighting_BindGridForView(scene.View()));
		// At most one, not exactly one: preparing the frame may already have written the
		// parameters of its single grid. The second bind must add nothing.
		EXPECT_LE(R_ModernClusteredLighting_GpuNames().paramWrites - writes, 1);
		EXPECT_LE(s.gridSwitches - switches, 1);
		GLint bound = 0;
		glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, 7, &bound);
		EXPECT_EQ(GLuint(bound), names.indicesSSBO);
		glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 3, &bound);
		EXPECT_EQ(GLuint(bound), names.paramsUBO);
	}

	// The debug texture of each mode, read back from GL.
	{
		std::vector<sceneLight_s> lights;
		for (int i = 0; i < 3; i++) {
			// Three lights over the same corner at the same depth give clusters holding exactly
			// three, the case with a hand-worked colour below.
			lights.push_back({true, 0, 0, 40, 30, 200.0f, 8.0f});
		}
		// Far lights over the whole view, more references than the flat list holds: overflow.
		for (int i = 0; i < 400; i++) {
			lights.push_back({true, 0, 0, 319, 199, 2500.0f + float(i), 8.0f});
		}
		const kaScenePacketFrame &frame = scene.Build(320, 200, lights);
		// The second value limits the flat list to 2000 entries, so the 400 far lights overflow
		// it; 0 leaves the light capacity as it is.
		R_ModernClusteredLighting_SetTestCapacities(0, 2000);
		for (const char *mode : {"1", "2", "3"}) {
			SCOPED_TRACE(mode);
			ScopedCVar debug(r_rendererClusterDebug, mode);
			R_ModernClusteredLighting_PrepareFrame(frame, true);
			ASSERT_TRUE(s.debugTextureReady);
			const modernClusterFrameData_s &f = R_ModernClusteredLighting_FrameData();
			const modernClusterGridRecord_s &g = f.grids[0];
			const modernClusterGpuNames_s n = R_ModernClusteredLighting_GpuNames();
			// The depth slices lie side by side. With 16 tiles across, tile 3 of slice 2 is in
			// column 35.
			ASSERT_EQ(n.debugWidth, g.tilesX * g.slices);
			ASSERT_EQ(n.debugHeight, g.tilesY);
			std::vector<uint8_t> texels(size_t(n.debugWidth) * size_t(n.debugHeight) * 4);
			glPixelStorei(GL_PACK_ALIGNMENT, 1);
			glGetTextureImage(n.debugTexture, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(texels.size()), texels.data());
			// Puts back GL's default alignment, which the read above changed.
			glPixelStorei(GL_PACK_ALIGNMENT, 4);
			int threes = 0, overflowed = 0;
			for (int z = 0; z < g.slices; z++) {
				for (int y = 0; y < g.tilesY; y++) {
					for (int x = 0; x < g.tilesX; x++) {
						// Clusters are numbered along x first, then y, then slice.
						const modernClusterCell_s &cell = f.clusters[g.firstCluster + (z * g.tilesY + y) * g.tilesX + x];
						const uint8_t *t = &texels[(size_t(y) * size_t(n.debugWidth) + size_t(z * g.tilesX + x)) * 4];
						std::vector<int> want;
						// Each light adds 64 until the channel is full: three lights give 192,
						// four give 256, held at 255.
						const int c = cell.count, fv = std::min(64 * c, 255);
						if (mode[0] == '1') {
							want = c == 0 ? std::vector<int>{0, 0, 0} : std::vector<int>{16, fv, 80};
						} else if (mode[0] == '2') {
							// Two lights give (128, 128, 64): half of 128 plus 64 for having more
							// than one, then 192 - 128. The blue stops at 0 instead of going
							// negative.
							want = c == 0 ? std::vector<int>{0, 0, 32}
							              : std::vector<int>{fv, fv / 2 + (c > 1 ? 64 : 0), fv <= 192 ? 192 - fv : 0};
							if (c == 3) {
								threes++;
								// The literal colour pins the formula above by hand: 192, then 96
								// + 64, then 192 - 192.
								EXPECT_EQ(want, (std::vector<int>{192, 160, 0}));
							}
						} else {
							want = cell.overflow ? std::vector<int>{255, 32, 32} : std::vector<int>{18, 18, 18};
							overflowed += cell.overflow ? 1 : 0;
						}
						ASSERT_EQ((std::vector<int>{t[0], t[1], t[2], t[3]}),
						          (std::vector<int>{want[0], want[1], want[2], 255}))
						    << x << "," << y << "," << z << " lights " << c;
					}
				}
			}
			if (mode[0] == '2') {
				// Without a cluster of three lights the hand-worked colour would never have been
				// compared.
				EXPECT_GT(threes, 0);
			}
			if (mode[0] == '3') {
				// Mode 3 is the last that needs the small list, so the normal capacities return
				// before the blocks that follow.
				R_ModernClusteredLighting_SetTestCapacities(0, 0);
				EXPECT_GT(overflowed, 0) << s.lights << " lights, max " << s.maxClusterLights << "/" << s.maxLightsPerCluster
				                         << " overflow clusters " << s.overflowClusters << " " << s.status;
			}
		}
	}

	// A frame without grids: zero parameters, one empty index record, and binding fails.
	{
		kaScenePacketFrame empty;
		R_ModernClusteredLighting_PrepareFrame(empty, true);
		ASSERT_TRUE(s.buffersUploaded) << s.status;
		modernClusterGridParams_s params;
		glGetNamedBufferSubData(names.paramsUBO, 0, sizeof(params), &params);
		const modernClusterGridParams_s zero = {};
		EXPECT_EQ(std::memcmp(&params, &zero, sizeof(params)), 0);
		// The single record is four words, each with the mark for nothing written.
		EXPECT_EQ(ReadBuffer<uint32_t>(names.indicesSSBO, 4), std::vector<uint32_t>(4, 0xFFFFFFFFu));
		const int failures = s.bindFailures;
		// A frame with one grid falls back to it, but here there is none to fall back to, so the
		// bind must fail and be counted.
		EXPECT_FALSE(R_ModernClusteredLighting_BindGridForView(nullptr));
		EXPECT_EQ(s.bindFailures, failures + 1);
	}
	R_ModernClusteredLighting_Shutdown();
	EXPECT_STREQ(s.status, "off");

	// The uniform path: 300 lights built (a test capacity), 256 uploaded, the rest left as references
	// to nothing.
	{
		renderFeatureSet_s uniform = features;
		// With gpuDriven off, Init picks the uniform blocks although the context offers storage
		// buffers.
		uniform.gpuDriven = false;
		R_ModernClusteredLighting_Init(caps, uniform);
		ASSERT_TRUE(R_ModernClusteredLighting_Stats()->uboPath);
		// The build may now keep more lights than the 256 that a uniform block holds, which is
		// what makes the upload drop some.
		R_ModernClusteredLighting_SetTestCapacities(300, 0);
		std::vector<sceneLight_s> lights;
		for (int i = 0; i < 300; i++) {
			lights.push_back({true, 10, 10, 20, 20, 100.0f + float(i), 4.0f});
		}
		const kaScenePacketFrame &frame = scene.Build(320, 200, lights);
		R_ModernClusteredLighting_PrepareFrame(frame, true);
		const modernClusterFrameData_s &f = R_ModernClusteredLighting_FrameData();
		ASSERT_EQ(f.lightCount, 300);
		EXPECT_EQ(s.uploadedLights, 256);
		EXPECT_STREQ(s.status, "uploaded-csr-lossy");
		EXPECT_FALSE(R_ModernClusteredLighting_FrameLossless());
		const modernClusterGpuNames_s n = R_ModernClusteredLighting_GpuNames();
		// The uniform index block ends at 1024 records, so no more than that is read back.
		const int records = std::min(f.totalRecordCount, 1024);
		ExpectCpuIndexRecords(ReadBuffer<uint32_t>(n.indicesUBO, size_t(records) * 4), 256);
		bool sawDropped = false;
		for (int i = 0; i < f.flatLightIndices.Num(); i++) {
			// Index 256 is the 257th light. Finding it in the list proves that the check above met
			// a reference to a dropped light.
			sawDropped = sawDropped || f.flatLightIndices[i] == 256;
		}
		EXPECT_TRUE(sawDropped) << "the 257th light is referenced";
		R_ModernClusteredLighting_SetTestCapacities(0, 0);
		R_ModernClusteredLighting_Shutdown();
	}
	// GL keeps an error flag until it is read, so this one check also catches errors raised in
	// earlier steps.
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	// The settings are released first, then the GL context, and the window hold last.
	cvars.clear();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

TEST(DeviceBringUpClusterBuffersChild, Run) {
	// A plain run of all tests skips this one; the scenario runs only in the process that has the
	// variable set.
	if (std::getenv(scenarioVariable) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the cluster buffers test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	Scenario();
}

TEST(DeviceBringUp, ClusterBuffersPackBinAndShowOnTheRealContext) {
	// The last argument selects the child by its full name as text, so renaming that test means
	// changing this string too.
	displaytest::RunChildTest(scenarioVariable, "1", "DeviceBringUpClusterBuffersChild.Run");
}

} // namespace VELMOR_FILE_SCOPE
