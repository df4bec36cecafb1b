// The GUI model's render-demo record over an in-memory demo file: its bytes, delta coding and
// layouts, the readers' limits and rejections, both layouts against the independent stream
// script, and how a frame's 2D drawing is gathered (retained layers, exclusions, the demo target).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/save/DemoFile.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/FrameData.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/NamedMaterialDecls.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A demo file over a string, with the real hash-string table on top.
class MemoryDemo : public kaDemoFile {
public:
	MemoryDemo() = default;
	explicit MemoryDemo(std::string data) : bytes(std::move(data)) {}
	// Returns fewer bytes than asked for when the data runs out, and 0 once the demo is closed.
	// The truncation cases depend on this short count, because it is how a reader learns that a
	// field was cut off.
	int Read(void *buffer, int length) override {
		if (!open || length < 0) {
			return 0;
		}
		const size_t n = std::min(size_t(length), bytes.size() - pos);
		std::memcpy(buffer, bytes.data() + pos, n);
		pos += n;
		return int(n);
	}
	int Write(const void *buffer, int length) override {
		bytes.append(static_cast<const char *>(buffer), size_t(length));
		return length;
	}
	// Clears the flag that IsOpen reports, so after a rejection a test can see that playback was
	// stopped, and later reads return 0.
	void Close() override {
		open = false;
		kaDemoFile::Close();
	}
	bool IsOpen() const override { return open; }

	std::string bytes;
	size_t pos = 0;
	bool open = true;
};

// Little-endian record bytes.
struct Bytes {
	std::string out;
	// Copies the value as the host holds it, so on a little-endian machine Int(3) gives the bytes
	// 03 00 00 00. Each appender returns the object, which lets a whole record be written as one
	// chained expression.
	Bytes &Int(int32_t v) {
		out.append(reinterpret_cast<const char *>(&v), 4);
		return *this;
	}
	Bytes &Float(float v) {
		out.append(reinterpret_cast<const char *>(&v), 4);
		return *this;
	}
	Bytes &Byte(uint8_t v) {
		out.push_back(char(v));
		return *this;
	}
	Bytes &Floats(int n, float v) {
		for (int i = 0; i < n; i++) {
			Float(v);
		}
		return *this;
	}
};

// A model filled field by field, as a reader or a test wants it.
class DemoModel : public kaGuiModel {
public:
	// Clear leaves one surface without vertices rather than none, which is the state ExpectCleared
	// looks for.
	DemoModel() { Clear(); }
	// Unlike Clear, this leaves no surface at all, so the first Add becomes surface 0. The current
	// surface pointer is reset because it would otherwise point at an element that is no longer in
	// the list.
	void Empty() {
		surfaces.SetNum(0);
		verts.SetNum(0);
		indexes.SetNum(0);
		surf = nullptr;
	}
	void Add(const kaMaterial *material, const std::vector<kaDrawVert> &v, const std::vector<int> &i,
	         float alpha = 1.0f) {
		// The first vertex and first index are taken before anything is appended, so they are the
		// offsets where this surface's data will start. The indexes themselves stay relative to
		// the surface: a second quad is again 3, 0, 2 and so on, whatever its first vertex is.
		guiModelSurface_t s{material, {1.0f, 0.5f, 0.25f, alpha}, verts.Num(), int(v.size()), indexes.Num(), int(i.size())};
		for (const kaDrawVert &x : v) {
			verts.Append(x);
		}
		for (int x : i) {
			indexes.Append(x);
		}
		surfaces.Append(s);
		// Set again after every Append, since growing the list may move its elements and leave an
		// older pointer dangling.
		surf = &surfaces[surfaces.Num() - 1];
	}
	// Unused vertices between surfaces, so that a copy laid out afresh has other first vertices.
	void Gap(int count) {
		for (int k = 0; k < count; k++) {
			verts.Append(kaDrawVert{});
		}
	}
};

// The normal and tangents are the default frame, which the record stores in its short vertex form.
// The colours 255, 1 and 100 make scaling and rounding visible, and the auxiliary bytes are 7 so
// that a test can tell they are not carried by the record.
kaDrawVert GuiVert(float x, float y, uint8_t alpha = 255) {
	kaDrawVert v{};
	v.xyz.Set(x, y, 0.0f);
	v.st.Set(x / 64.0f, y / 64.0f);
	v.normal.Set(0.0f, 0.0f, 1.0f);
	v.tangents[0].Set(1.0f, 0.0f, 0.0f);
	v.tangents[1].Set(0.0f, 1.0f, 0.0f);
	v.color[0] = 255;
	v.color[1] = 1;
	v.color[2] = 100;
	v.color[3] = alpha;
	v.auxBytes[0] = v.auxBytes[1] = v.auxBytes[2] = v.auxBytes[3] = 7;
	return v;
}

std::vector<kaDrawVert> Verts(int count) {
	std::vector<kaDrawVert> v;
	v.reserve(size_t(count));
	for (int i = 0; i < count; i++) {
		// Spreads the vertices over rows of 640 so that each has its own position: vertex 69999
		// lies at x 239, y 109. A reader that mixed up or dropped vertices would change the
		// checksum.
		v.push_back(GuiVert(float(i % 640), float(i / 640)));
	}
	return v;
}

const std::vector<int> QUAD = {3, 0, 2, 2, 0, 1};

// 32-bit FNV-1a: the byte is mixed in before the multiplication, and the product wraps in unsigned
// arithmetic. The stream script's checksums are compared with these as text, so the order of the
// two steps matters.
uint32_t Fnv(const std::string &data) {
	uint32_t h = 2166136261u;
	for (unsigned char c : data) {
		h = (h ^ c) * 16777619u;
	}
	return h;
}

std::string Hex(const void *data, size_t n) {
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (size_t i = 0; i < n; i++) {
		// Read as unsigned so that the shift gives 0 to 15 for bytes of 128 and more too; 0xff
		// becomes "ff".
		const uint8_t b = static_cast<const uint8_t *>(data)[i];
		out += digits[b >> 4];
		out += digits[b & 15];
	}
	return out;
}

// The stream script's description of a model's surfaces (render_demo_stream.py gui_lines).
std::vector<std::string> SurfaceLines(const kaGuiModel &m) {
	std::vector<std::string> lines;
	for (int i = 0; i < m.NumSurfaces(); i++) {
		const guiModelSurface_t &s = m.Surface(i);
		std::string data;
		for (int v = 0; v < s.numVerts; v++) {
			// Goes through firstVert, so the line describes what a surface draws and not where its
			// data lies. Two models with different gaps between surfaces give the same text.
			const kaDrawVert &x = m.Vertices()[s.firstVert + v];
			// The fourteen floats are hashed by their bits, followed by the four colour bytes. The
			// auxiliary bytes stay out because the record does not carry them.
			const float f[14] = {x.xyz.x,         x.xyz.y,         x.xyz.z,         x.st.x,          x.st.y,
			                     x.normal.x,      x.normal.y,      x.normal.z,      x.tangents[0].x, x.tangents[0].y,
			                     x.tangents[0].z, x.tangents[1].x, x.tangents[1].y, x.tangents[1].z};
			data.append(reinterpret_cast<const char *>(f), sizeof(f));
			data.append(reinterpret_cast<const char *>(x.color), 4);
		}
		data.append(reinterpret_cast<const char *>(m.Indexes().Ptr() + s.firstIndex), 4 * size_t(s.numIndexes));
		// Tells three cases apart: no material, a material with a declaration behind it, and one
		// without, for which GetName is not called.
		const char *name = s.material == nullptr ? "<none>" : s.material->base != nullptr ? s.material->GetName() : "";
		char line[512];
		std::snprintf(line, sizeof(line), "gui-model-surface %d material=%s color=%s verts=%d indexes=%d checksum=%08x",
		              i, name, Hex(s.color, 16).c_str(), s.numVerts, s.numIndexes, Fnv(data));
		lines.push_back(line);
	}
	return lines;
}

std::vector<std::string> Lines(const std::string &text) {
	std::vector<std::string> lines;
	std::istringstream in(text);
	// A newline at the end of the text yields no empty last line, so the result can be compared
	// with a list built line by line.
	for (std::string line; std::getline(in, line);) {
		lines.push_back(line);
	}
	return lines;
}

std::string FromHex(const std::string &hex) {
	std::string out;
	// Takes two digits at a time, so "0aff" gives the bytes 10 and 255. A single digit left at the
	// end is ignored.
	for (size_t i = 0; i + 1 < hex.size(); i += 2) {
		out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
	}
	return out;
}

// Points the renderer, declaration and session globals at test objects and puts them back
// afterwards. Tests may therefore set the recording, the bound texture and the layer list freely,
// but whatever they leave in the layer list must be heap memory, because TearDown deletes it.
class GuiModelDemoTest : public LibTest {
public:
	using LibTest::Common;

protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		savedConfig = glConfig;
		glConfig.isInitialized = true;
		savedDefault = tr.defaultMaterial;
		tr.defaultMaterial = &decls.Material("_default");
		savedDecls = declManager;
		// Readers look materials up by name through this manager, so a name that was written comes
		// back as the same material pointer that M returns. ExpectSameSurfaces compares those
		// pointers.
		declManager = &decls;
		savedVersion = sessLocal.playbackStreamVersion;
		sessLocal.playbackStreamVersion = RENDER_DEMO_STREAM_VERSION;
		savedRecording = sessLocal.recordingDemo;
		sessLocal.recordingDemo = nullptr;
		// Sets the renderer's own layers aside and leaves the tests an empty list, which the demo
		// target test relies on when it expects 0 entries.
		savedLayers.Swap(tr.demoLayerGuiModels);
		savedCapture = tr.demoCaptureGuiModel;
		savedGui = tr.guiModel;
		tr.currentRenderTexture = nullptr;
		tr.currentRenderCrop = 0;
		tr.guiRecursionLevel = 0;
	}
	void TearDown() override {
		for (int i = 0; i < tr.demoLayerGuiModels.Num(); i++) {
			// The list owns its models, both those a test allocated and those R_DemoGuiTarget
			// created. Unused slots are null, which delete accepts. This must come before the swap
			// below, or the renderer's own layers would be deleted instead.
			delete tr.demoLayerGuiModels[i];
		}
		tr.demoLayerGuiModels.Clear();
		tr.demoLayerGuiModels.Swap(savedLayers);
		tr.demoCaptureGuiModel = savedCapture;
		tr.guiModel = savedGui;
		tr.currentRenderTexture = nullptr;
		tr.currentRenderCrop = 0;
		tr.guiRecursionLevel = 0;
		sessLocal.recordingDemo = savedRecording;
		sessLocal.playbackStreamVersion = savedVersion;
		declManager = savedDecls;
		tr.defaultMaterial = savedDefault;
		glConfig = savedConfig;
		renderSystem = savedRenderSystem;
	}

public:
	const kaMaterial *M(const char *name) { return &decls.Material(name); }

	// A console-like frame: text quads, a picture whose vertices carry a frame of their own, and
	// an untextured fill without a material.
	void Frame(DemoModel &m, float textAlpha) {
		m.Empty();
		m.Add(M("textures/bigchars"), Verts(8), {3, 0, 2, 2, 0, 1, 7, 4, 6, 6, 4, 5}, textAlpha);
		std::vector<kaDrawVert> picture = Verts(4);
		// One flipped normal is enough to force the long vertex form for this vertex, while its
		// three neighbours keep the short one.
		picture[2].normal.Set(0.0f, 0.0f, -1.0f);
		m.Add(M("guis/assets/hud"), picture, QUAD);
		m.Add(nullptr, Verts(4), QUAD);
	}

	// Reads every record in bytes into model, as one stream.
	bool ReadAll(kaGuiModel &model, MemoryDemo &demo) {
		// The same model receives every record, because a repeated surface is taken from what the
		// model held after the record before. Reading each record into a fresh model would make
		// the repeats fail.
		while (demo.pos < demo.bytes.size()) {
			if (!model.ReadFromDemo(&demo)) {
				return false;
			}
		}
		return true;
	}

protected:
	ScopedConsoleSystems console;
	NamedMaterialDecls decls;
	kaRenderSystem *savedRenderSystem = nullptr;
	glDeviceConfig_s savedConfig;
	const kaMaterial *savedDefault = nullptr;
	kaDeclManager *savedDecls = nullptr;
	int savedVersion = 0;
	kaDemoFile *savedRecording = nullptr;
	kaList<kaGuiModel *> savedLayers;
	kaGuiModel *savedCapture = nullptr;
	kaGuiModel *savedGui = nullptr;
};

// Two models hold the same surfaces in the same order, wherever their vertices lie.
void ExpectSameSurfaces(const kaGuiModel &a, const kaGuiModel &b) {
	EXPECT_EQ(SurfaceLines(a), SurfaceLines(b));
	ASSERT_EQ(a.NumSurfaces(), b.NumSurfaces());
	for (int i = 0; i < a.NumSurfaces(); i++) {
		EXPECT_EQ(a.Surface(i).material, b.Surface(i).material);
	}
}

// A model as every rejection leaves it: cleared.
void ExpectCleared(const kaGuiModel &m) {
	ASSERT_EQ(m.NumSurfaces(), 1);
	EXPECT_EQ(m.Surface(0).numVerts, 0);
	EXPECT_EQ(m.Vertices().Num(), 0);
	EXPECT_EQ(m.Indexes().Num(), 0);
}

// One vertex without a material and no indexes: count, kind, flag, colour, vertex count, the
// vertex, index count.
const int ONE_VERTEX_OVERHEAD = 4 + 1 + 1 + 16 + 4 + 4;

} // namespace

TEST_F(GuiModelDemoTest, RecordCases) {
	// The lambdas capture nothing and receive the fixture as an argument. A failed ASSERT inside
	// one returns from that lambda only, so the remaining cases still run.
	struct recordCase_t {
		const char *name;
		std::function<void(GuiModelDemoTest &)> run;
	};
	const recordCase_t cases[] = {
	    {"a repeated frame is one zero byte a surface and reads back rebased",
	     [](GuiModelDemoTest &t) {
		     DemoModel frame;
		     t.Frame(frame, 1.0f);
		     // The reader holds the same drawing with unused vertices between its surfaces.
		     DemoModel previous;
		     previous.Empty();
		     for (int i = 0; i < frame.NumSurfaces(); i++) {
			     const guiModelSurface_t &s = frame.Surface(i);
			     // With three unused vertices before each surface, the old first vertices are 3,
			     // 14 and 21, while the frame's are 0, 8 and 12. A writer that compared offsets
			     // instead of contents would find no repeats here.
			     previous.Gap(3);
			     previous.Add(s.material,
			                  std::vector<kaDrawVert>(frame.Vertices().Ptr() + s.firstVert,
			                                          frame.Vertices().Ptr() + s.firstVert + s.numVerts),
			                  std::vector<int>(frame.Indexes().Ptr() + s.firstIndex,
			                                   frame.Indexes().Ptr() + s.firstIndex + s.numIndexes),
			                  s.color[3]);
		     }
		     MemoryDemo demo;
		     frame.WriteToDemo(&demo, &previous);
		     // Four bytes of surface count and one zero for each of the three surfaces: seven
		     // bytes for the whole frame.
		     EXPECT_EQ(demo.bytes, Bytes().Int(3).Byte(0).Byte(0).Byte(0).out);
		     DemoModel reader;
		     // The previous frame is whatever the reading model holds, so it has to be in place
		     // before the record is read.
		     reader.Swap(previous);
		     ASSERT_TRUE(reader.ReadFromDemo(&demo));
		     ExpectSameSurfaces(reader, frame);
		     // The repeated surfaces are packed without the gaps: 8 text vertices come before the
		     // picture and 4 more before the fill, and 12 + 6 indexes lie before the last surface.
		     EXPECT_EQ(reader.Surface(1).firstVert, 8);
		     EXPECT_EQ(reader.Surface(2).firstVert, 12);
		     EXPECT_EQ(reader.Surface(2).firstIndex, 18);
		     // The current surface must point into the list the reader has just rebuilt, not into
		     // the previous frame's.
		     EXPECT_EQ(reader.CurrentSurface(), &reader.Surface(2));
		     EXPECT_EQ(t.Common().WarningLines(), "");
	     }},
	    {"a changed surface alone is written again",
	     [](GuiModelDemoTest &t) {
		     DemoModel first, second;
		     t.Frame(first, 1.0f);
		     t.Frame(second, 0.5f);
		     MemoryDemo demo;
		     first.WriteToDemo(&demo, nullptr);
		     // Marks where the second record starts, so that its size can be compared with that of
		     // a frame written without a previous one.
		     const size_t full = demo.bytes.size();
		     second.WriteToDemo(&demo, &first);
		     DemoModel reader;
		     ASSERT_TRUE(t.ReadAll(reader, demo));
		     ExpectSameSurfaces(reader, second);
		     // The record of the second frame: count, the text surface anew, two zero bytes.
		     EXPECT_EQ(demo.bytes.substr(demo.bytes.size() - 2), std::string(2, '\0'));
		     EXPECT_LT(demo.bytes.size() - full, full / 2);
	     }},
	    {"a repeat past the previous frame's surfaces is refused",
	     [](GuiModelDemoTest &t) {
		     DemoModel reader;
		     t.Frame(reader, 1.0f);
		     // The reader holds three surfaces, so the first three zero bytes are valid and the
		     // fourth asks for surface 3, which does not exist.
		     MemoryDemo demo(Bytes().Int(4).Byte(0).Byte(0).Byte(0).Byte(0).out);
		     EXPECT_FALSE(reader.ReadFromDemo(&demo));
		     EXPECT_EQ(t.Common().WarningLines(), "Malformed render demo GUI model: repeats a surface the previous frame "
		                                          "did not have; playback stopped safely\n");
		     ExpectCleared(reader);
		     EXPECT_FALSE(demo.IsOpen());
	     }},
	    {"index width follows the vertex count",
	     [](GuiModelDemoTest &t) {
		     // 65535 vertices still fit two-byte indexes, the highest being 65534; 70000 vertices
		     // need four bytes for 69999. The triangle uses the first, a middle and the last
		     // vertex, so a narrowed index would show.
		     for (const int count : {65535, 70000}) {
			     DemoModel m;
			     m.Empty();
			     std::vector<int> tri = {0, count / 2, count - 1};
			     m.Add(nullptr, Verts(count), tri);
			     MemoryDemo demo;
			     m.WriteToDemo(&demo, nullptr);
			     const size_t width = count <= 65535 ? 2 : 4;
			     EXPECT_EQ(demo.bytes.size(), ONE_VERTEX_OVERHEAD + 25 * size_t(count) + 3 * width) << count;
			     DemoModel reader;
			     ASSERT_TRUE(reader.ReadFromDemo(&demo)) << t.Common().WarningLines();
			     ExpectSameSurfaces(reader, m);
		     }
	     }},
	    {"a vertex with the default frame takes 25 bytes, any other 61",
	     [](GuiModelDemoTest &) {
		     // The first entry changes nothing; each of the others disturbs one vector of the
		     // default frame. A writer that checked only the normal would store the tangent cases
		     // in 25 bytes and fail here.
		     const std::vector<std::function<void(kaDrawVert &)>> changes = {
		         [](kaDrawVert &) {}, [](kaDrawVert &v) { v.normal.x = 0.5f; },
		         [](kaDrawVert &v) { v.tangents[0].z = -1.0f; }, [](kaDrawVert &v) { v.tangents[1].y = 2.0f; }};
		     for (size_t c = 0; c < changes.size(); c++) {
			     DemoModel m;
			     m.Empty();
			     std::vector<kaDrawVert> v = {GuiVert(3.0f, 4.0f)};
			     changes[c](v[0]);
			     m.Add(nullptr, v, {});
			     MemoryDemo demo;
			     m.WriteToDemo(&demo, nullptr);
			     EXPECT_EQ(demo.bytes.size(), size_t(ONE_VERTEX_OVERHEAD + (c == 0 ? 25 : 61))) << c;
			     DemoModel reader;
			     ASSERT_TRUE(reader.ReadFromDemo(&demo));
			     const kaDrawVert &back = reader.Vertices()[0];
			     kaDrawVert expected = v[0];
			     // The vertex was written with 7 in these bytes, but the record leaves them out
			     // and the reader fills in 255.
			     std::memset(expected.auxBytes, 255, 4);
			     // Compares the whole structure, so a field the reader left unset would be noticed
			     // as well.
			     EXPECT_EQ(std::memcmp(&back, &expected, sizeof(kaDrawVert)), 0) << c;
		     }
	     }},
	    {"a vertex count past the limit is refused before any vertex is read",
	     [](GuiModelDemoTest &t) {
		     Bytes claim;
		     claim.Int(1).Byte(1).Byte(0).Floats(4, 1.0f).Int(1048577).Byte(0);
		     MemoryDemo demo(claim.out);
		     DemoModel reader;
		     EXPECT_FALSE(reader.ReadFromDemo(&demo));
		     EXPECT_EQ(t.Common().WarningLines(),
		               "Malformed render demo GUI model: vertex count 1048577 is out of range; playback stopped safely\n");
		     // The last byte is the layout byte of the first vertex. That it is still unread shows
		     // the count was refused before any vertex was touched.
		     EXPECT_EQ(demo.pos, demo.bytes.size() - 1);
		     ExpectCleared(reader);
		     EXPECT_FALSE(demo.IsOpen());
	     }},
	    {"the vertex limit counts the surfaces before",
	     [](GuiModelDemoTest &t) {
		     // The first surface already has 1000 vertices. A claim of 1047576 brings the total to
		     // exactly 1048576 and passes, so the read fails later for lack of data; one more is
		     // refused by the count check.
		     for (const int claimed : {1048576 - 1000, 1048576 - 999}) {
			     DemoModel m;
			     m.Empty();
			     m.Add(nullptr, Verts(1000), {});
			     MemoryDemo demo;
			     m.WriteToDemo(&demo, nullptr);
			     // A second surface claiming the rest, cut short.
			     std::memcpy(&demo.bytes[0], Bytes().Int(2).out.data(), 4);
			     // The claim is followed by one layout byte and no vertex, which gives an accepted
			     // count something to run out of.
			     demo.bytes += Bytes().Byte(1).Byte(0).Floats(4, 1.0f).Int(claimed).Byte(0).out;
			     DemoModel reader;
			     t.Common().Clear();
			     EXPECT_FALSE(reader.ReadFromDemo(&demo));
			     const std::string reason = claimed == 1048576 - 1000 ? "truncated vertex payload"
			                                                          : "vertex count 1047577 is out of range";
			     EXPECT_EQ(t.Common().WarningLines(),
			               "Malformed render demo GUI model: " + reason + "; playback stopped safely\n");
		     }
	     }},
	    {"a NaN texture coordinate is refused",
	     [](GuiModelDemoTest &t) {
		     DemoModel m;
		     m.Empty();
		     std::vector<kaDrawVert> v = {GuiVert(1.0f, 2.0f)};
		     v[0].st.y = std::numeric_limits<float>::quiet_NaN();
		     m.Add(nullptr, v, {});
		     MemoryDemo demo;
		     // The writer stores the value as it is. Rejecting it is the reader's task, and the
		     // same holds for the out-of-range index in the next case.
		     m.WriteToDemo(&demo, nullptr);
		     DemoModel reader;
		     EXPECT_FALSE(reader.ReadFromDemo(&demo));
		     EXPECT_EQ(t.Common().WarningLines(),
		               "Malformed render demo GUI model: non-finite vertex payload; playback stopped safely\n");
		     ExpectCleared(reader);
		     EXPECT_FALSE(demo.IsOpen());
	     }},
	    {"an index at the vertex count is refused",
	     [](GuiModelDemoTest &t) {
		     DemoModel m;
		     m.Empty();
		     m.Add(nullptr, Verts(3), {0, 1, 3});
		     MemoryDemo demo;
		     m.WriteToDemo(&demo, nullptr);
		     DemoModel reader;
		     EXPECT_FALSE(reader.ReadFromDemo(&demo));
		     EXPECT_EQ(t.Common().WarningLines(),
		               "Malformed render demo GUI model: surface vertex index 3 is out of range; playback stopped safely\n");
	     }},
	    {"a legacy surface past the vertex total is refused",
	     [](GuiModelDemoTest &t) {
		     // Selects the legacy layout, in which all vertices and all indexes come first and the
		     // surfaces then refer to ranges in them.
		     sessLocal.playbackStreamVersion = 10;
		     Bytes legacy;
		     legacy.Int(2);
		     for (int v = 0; v < 2; v++) {
			     legacy.Floats(14, 0.5f).Byte(1).Byte(2).Byte(3).Byte(4);
		     }
		     // There are no indexes and one surface without a material. Its vertex range is 1 and
		     // 2, which together reach 3, while the record holds only 2 vertices.
		     legacy.Int(0).Int(1).Byte(0).Floats(4, 1.0f).Int(1).Int(2).Int(0).Int(0);
		     MemoryDemo demo(legacy.out);
		     DemoModel reader;
		     EXPECT_FALSE(reader.ReadFromDemo(&demo));
		     EXPECT_EQ(t.Common().WarningLines(),
		               "Malformed render demo GUI model: surface range is out of bounds; playback stopped safely\n");
		     ExpectCleared(reader);
		     EXPECT_FALSE(demo.IsOpen());
	     }},
	    {"a malformed name reference closes the demo with the demo file's own warning",
	     [](GuiModelDemoTest &t) {
		     // The material flag is 1, so a name reference follows. Nothing has been put into this
		     // demo's string table yet, so index 7 cannot be resolved.
		     MemoryDemo demo(Bytes().Int(1).Byte(1).Byte(1).Int(7).out);
		     DemoModel reader;
		     // Filled beforehand, so that the cleared state checked below shows the old frame was
		     // dropped too and not merely that nothing was added.
		     t.Frame(reader, 1.0f);
		     EXPECT_FALSE(reader.ReadFromDemo(&demo));
		     EXPECT_EQ(t.Common().WarningLines(),
		               "Malformed render demo: hash index 7 is out of range; playback stopped safely\n");
		     ExpectCleared(reader);
		     EXPECT_FALSE(demo.IsOpen());
	     }},
	    {"a count that lies and invalid record bytes are refused",
	     [](GuiModelDemoTest &t) {
		     // The entries follow the order of the fields, each valid up to the field it tests. A
		     // surface with no vertices has no layout byte, so its index count follows directly.
		     // In the last entry three two-byte indexes need 6 bytes and only 1 is there.
		     const std::pair<std::string, const char *> bad[] = {
		         {"", "truncated surface count"},
		         {Bytes().Int(-1).out, "surface count -1 is out of range"},
		         {Bytes().Int(65537).out, "surface count 65537 is out of range"},
		         {Bytes().Int(1).Byte(2).out, "invalid surface record"},
		         {Bytes().Int(1).Byte(1).out, "truncated material flag"},
		         {Bytes().Int(1).Byte(1).Byte(0).Floats(3, 1.0f).out, "truncated surface payload"},
		         {Bytes().Int(1).Byte(1).Byte(0).Floats(3, 1.0f).Float(INFINITY).Int(0).out, "non-finite surface color"},
		         {Bytes().Int(1).Byte(1).Byte(0).Floats(4, 1.0f).Int(-1).out, "vertex count -1 is out of range"},
		         {Bytes().Int(1).Byte(1).Byte(0).Floats(4, 1.0f).Int(1).Byte(2).out, "invalid vertex layout"},
		         {Bytes().Int(1).Byte(1).Byte(0).Floats(4, 1.0f).Int(1).Byte(1).Floats(5, 0.0f).out,
		          "truncated vertex payload"},
		         {Bytes().Int(1).Byte(1).Byte(0).Floats(4, 1.0f).Int(0).out, "truncated index count"},
		         {Bytes().Int(1).Byte(1).Byte(0).Floats(4, 1.0f).Int(0).Int(2097153).out,
		          "index count 2097153 is out of range"},
		         {Bytes().Int(1).Byte(1).Byte(0).Floats(4, 1.0f).Int(0).Int(3).Byte(0).out, "truncated index payload"},
		     };
		     for (const auto &[bytes, reason] : bad) {
			     t.Common().Clear();
			     MemoryDemo demo(bytes);
			     DemoModel reader;
			     EXPECT_FALSE(reader.ReadFromDemo(&demo)) << reason;
			     EXPECT_EQ(t.Common().WarningLines(),
			               std::string("Malformed render demo GUI model: ") + reason + "; playback stopped safely\n");
			     ExpectCleared(reader);
			     EXPECT_FALSE(demo.IsOpen());
		     }
		     t.Common().Clear();
		     DemoModel reader;
		     // A missing demo is reported like an empty one instead of being dereferenced.
		     EXPECT_FALSE(reader.ReadFromDemo(nullptr));
		     EXPECT_TRUE(t.Common().Warned("truncated surface count"));
	     }},
	};
	for (const recordCase_t &c : cases) {
		SCOPED_TRACE(c.name);
		Common().Clear();
		// Set again before each case because the legacy case changes it; without this the cases
		// after it would read their bytes in the old layout.
		sessLocal.playbackStreamVersion = RENDER_DEMO_STREAM_VERSION;
		c.run(*this);
	}
}

// The stream script reads our records as we meant them, and we read its records, in both layouts,
// as it reads them; the legacy layout is chosen by the version of the demo being played.
TEST_F(GuiModelDemoTest, TheStreamScriptAndOurReaderAgreeOnBothLayouts) {
	const std::string script = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/demo/render_demo_stream.py";
	ScopedTempDir dir("guimodeldemo");

	// Ours to the script: three frames, the second repeating all but the text, the last all new.
	DemoModel frames[3];
	// The three frames cover a full record, a record with repeats and, with 70000 vertices,
	// four-byte indexes.
	Frame(frames[0], 1.0f);
	Frame(frames[1], 0.5f);
	frames[2].Empty();
	frames[2].Add(M("fonts/sheet"), Verts(70000), {69999, 0, 1});
	MemoryDemo ours;
	std::vector<std::string> expected;
	for (int f = 0; f < 3; f++) {
		// The frames go into one stream, each against the one before it. The first has no
		// predecessor and is written in full.
		frames[f].WriteToDemo(&ours, f > 0 ? &frames[f - 1] : nullptr);
		expected.push_back("record " + std::to_string(f) + " surfaces=" + std::to_string(frames[f].NumSurfaces()));
		for (const std::string &line : SurfaceLines(frames[f])) {
			expected.push_back(line);
		}
	}
	const std::string oursPath = dir.Write("ours.bin", ours.bytes);
	const CommandResult read = RunPythonFile(script, {"--gui-read", "14", oursPath});
	ASSERT_EQ(read.status, 0) << read.out;
	EXPECT_EQ(Lines(read.out), expected);

	// The script's to ours, for the current layout and the legacy ones with bool and int flags.
	for (const int version : {14, 10, 5}) {
		SCOPED_TRACE(version);
		const CommandResult written = RunPythonFile(script, {"--gui-write", std::to_string(version), "7", "6"});
		ASSERT_EQ(written.status, 0) << written.out;
		std::string bytes;
		for (const std::string &hex : Lines(written.out)) {
			bytes += FromHex(hex);
		}
		// The script reads back its own bytes, and its description is what our reader has to
		// reproduce line for line.
		const CommandResult theirs =
		    RunPythonFile(script, {"--gui-read", std::to_string(version), dir.Write("theirs.bin", bytes)});
		ASSERT_EQ(theirs.status, 0) << theirs.out;
		sessLocal.playbackStreamVersion = version;
		MemoryDemo demo(bytes);
		DemoModel reader;
		std::vector<std::string> got;
		for (int n = 0; demo.pos < demo.bytes.size(); n++) {
			ASSERT_TRUE(reader.ReadFromDemo(&demo)) << Common().WarningLines();
			got.push_back("record " + std::to_string(n) + " surfaces=" + std::to_string(reader.NumSurfaces()));
			for (const std::string &line : SurfaceLines(reader)) {
				got.push_back(line);
			}
		}
		EXPECT_EQ(got, Lines(theirs.out));
		// Read in the other layout, the same bytes do not play.
		sessLocal.playbackStreamVersion = version > 10 ? 10 : 14;
		// A fresh demo and a fresh model, so neither the position nor the surfaces of the
		// successful pass can influence the failure.
		MemoryDemo other(bytes);
		DemoModel wrong;
		EXPECT_FALSE(ReadAll(wrong, other));
	}
	EXPECT_TRUE(Common().Warned("Malformed render demo GUI model"));
}

TEST_F(GuiModelDemoTest, AppendingForTheDemoFlattensLayersAndLeavesRuntimeSurfacesOut) {
	struct slot_t {
		const char *name;
		int slot;
	};
	// Slots run from 1 to 4095 and 0 means that the name is no layer. The prefix is matched
	// without regard to case, parsing stops at the first character that is not a digit, so "7.9"
	// gives 7, and a number too large gives 0 instead of wrapping.
	for (const slot_t &c : std::vector<slot_t>{{"_retainedLayer/0", 0},
	                                           {"_retainedLayer/4096", 0},
	                                           {"_retainedLayer/a", 0},
	                                           {"_retainedLayer/", 0},
	                                           {"_retainedLayer/-3", 0},
	                                           {"_retainedLayer/12", 12},
	                                           {"_RETAINEDlayer/4095", 4095},
	                                           {"_retainedLayer/7.9", 7},
	                                           {"_retainedLayer/99999999999999999999", 0},
	                                           {"textures/12", 0},
	                                           {nullptr, 0}}) {
		EXPECT_EQ(R_DemoRetainedLayerSlot(c.name, "_retainedLayer/"), c.slot) << (c.name ? c.name : "null");
	}
	// A material of its own that borrows the declaration for its name. The sort value can then be
	// set without altering the material held by decls.
	kaMaterial post;
	post.base = M("postprocess/heat")->base;
	post.sort = 100.0f;
	struct excluded_t {
		const kaMaterial *material;
		bool excluded;
	};
	// A layer name whose slot is not valid is left out, since there is no layer to flatten in its
	// place. The prefix "_retained" alone does not decide: linear mask 0 and the font atlas under
	// "_retained/" stay in, and so does a surface without a material.
	for (const excluded_t &c : std::vector<excluded_t>{{M("_retainedLayer/0"), true},
	                                                   {M("_retainedLayer/4096"), true},
	                                                   {M("_retainedLayer/a"), true},
	                                                   {M("_retainedLinearMask/0"), false},
	                                                   {M("_retainedLinearMask/3"), true},
	                                                   {M("_RetainedAtlas/fonts"), true},
	                                                   {M("_retainedModelView"), true},
	                                                   {M("_retainedPauseScene"), true},
	                                                   {M("_retained/_ttfatlas_1"), false},
	                                                   {M("textures/gui/panel"), false},
	                                                   {&post, true},
	                                                   {nullptr, false}}) {
		EXPECT_EQ(R_GuiDemoSurfaceIsExcluded(c.material), c.excluded)
		    << (c.material != nullptr ? c.material->GetName() : "null");
	}

	// Layer 12 holds one surface; layers 20 and 21 are drawn into each other.
	tr.demoLayerGuiModels.AssureSize(22, nullptr);
	// Allocated with new because the layer list owns it and TearDown deletes it.
	DemoModel *layer = new DemoModel;
	tr.demoLayerGuiModels[12] = layer;
	layer->Empty();
	layer->Add(M("textures/layer"), {GuiVert(0, 0), GuiVert(1, 0), GuiVert(1, 1)}, {0, 1, 2});
	DemoModel *loopA = new DemoModel;
	DemoModel *loopB = new DemoModel;
	tr.demoLayerGuiModels[20] = loopA;
	tr.demoLayerGuiModels[21] = loopB;
	loopA->Empty();
	// Layer 20 draws 21 and layer 21 draws 20 again. Flattening has to notice a layer that is
	// already being expanded, or it would recurse without end; the ordinary surface after it must
	// still come through once.
	loopA->Add(M("_retainedLayer/21"), {GuiVert(0, 0), GuiVert(1, 0), GuiVert(1, 1)}, {0, 1, 2});
	loopA->Add(M("textures/a"), {GuiVert(0, 0), GuiVert(1, 0), GuiVert(1, 1)}, {0, 1, 2});
	loopB->Empty();
	loopB->Add(M("_retainedLayer/20"), {GuiVert(0, 0), GuiVert(1, 0), GuiVert(1, 1)}, {0, 1, 2});

	DemoModel source;
	source.Empty();
	std::vector<kaDrawVert> tri = {GuiVert(0, 0), GuiVert(1, 0), GuiVert(1, 1)};
	source.Add(M("textures/plain"), tri, {0, 1, 2});
	source.Add(M("_retainedLinearMask/0"), tri, {0, 1, 2});
	source.Add(M("_retainedLinearMask/3"), tri, {0, 1, 2});
	source.Add(&post, tri, {0, 1, 2});
	source.Add(M("_retainedLayer/12"), tri, {0, 1, 2}, 0.5f);                       // at 0.5 x 0.5
	// The first vertex has alpha 0, so the layer's first vertex comes out black, yet the surface
	// is still appended.
	source.Add(M("_retainedLayer/12"), {GuiVert(0, 0, 0), GuiVert(1, 0), GuiVert(1, 1)}, {0, 1, 2}); // alpha 0
	source.Add(M("_retainedLayer/13"), tri, {0, 1, 2});                             // no such layer
	source.Add(M("_retainedLayer/20"), tri, {0, 1, 2});
	source.Add(M("textures/empty"), {}, {});

	// Makes the excluded surfaces appear in the console output, which is searched at the end.
	ScopedCVar show(r_showDemo, "1");
	DemoModel target;
	target.AppendForDemoScaled(source, 0.5f);
	struct appended_t {
		const char *material;
		uint8_t red, green; // of the first vertex; the source's are 255 and 1
	};
	// With scale 0.5, 255 gives 127.5, stored as 128, and 1 gives 0.5, stored as 1. Layer 12 is
	// drawn with surface alpha 0.5 as well, so 255 x 0.25 = 63.75 becomes 64 and 1 becomes 0.
	// Linear mask 0 keeps its colours unscaled. Layer 13, the loop back into layer 20 and the
	// empty surface add nothing.
	const std::vector<appended_t> expected = {{"textures/plain", 128, 1},   {"_retainedLinearMask/0", 255, 1},
	                                          {"textures/layer", 64, 0},    {"textures/layer", 0, 0},
	                                          {"textures/a", 128, 1}};
	// The cleared model's empty first surface takes the first one appended.
	ASSERT_EQ(target.NumSurfaces(), int(expected.size())) << Common().Output();
	for (size_t i = 0; i < expected.size(); i++) {
		const guiModelSurface_t &s = target.Surface(int(i));
		EXPECT_STREQ(s.material->GetName(), expected[i].material) << i;
		EXPECT_EQ(target.Vertices()[s.firstVert].color[0], expected[i].red) << i;
		EXPECT_EQ(target.Vertices()[s.firstVert].color[1], expected[i].green) << i;
		// Each appended surface has 3 vertices and they lie packed in order, while the indexes
		// stay relative to their surface and are copied unchanged.
		EXPECT_EQ(s.firstVert, 3 * int(i));
		EXPECT_EQ(std::vector<int>(target.Indexes().Ptr() + s.firstIndex, target.Indexes().Ptr() + s.firstIndex + 3),
		          (std::vector<int>{0, 1, 2}));
	}
	EXPECT_EQ(target.Surface(0).color[1], 0.5f); // surface colours are left as they were
	EXPECT_NE(Common().Output().find("  gui surface left out of the demo: postprocess/heat verts=3\n"), std::string::npos);
	EXPECT_NE(Common().Output().find("  gui surface left out of the demo: _retainedLinearMask/3 verts=3\n"),
	          std::string::npos);

	// A model is not appended to itself.
	const int before = target.NumSurfaces();
	// Appending reads the source while the target grows, so passing the same model has to do
	// nothing.
	target.AppendForDemoScaled(target, 1.0f);
	EXPECT_EQ(target.NumSurfaces(), before);
}

TEST_F(GuiModelDemoTest, TheDemoTargetFollowsTheRecordingAndTheBoundTexture) {
	DemoModel capture;
	tr.demoCaptureGuiModel = &capture;
	MemoryDemo recording;
	// A capture model alone is not enough: without a recording there is no target.
	EXPECT_EQ(R_DemoGuiTarget(), nullptr);
	sessLocal.recordingDemo = &recording;
	EXPECT_EQ(R_DemoGuiTarget(), &capture);
	tr.currentRenderCrop = 1;
	EXPECT_EQ(R_DemoGuiTarget(), nullptr);
	tr.currentRenderCrop = 0;
	tr.guiRecursionLevel = 1;
	EXPECT_EQ(R_DemoGuiTarget(), nullptr);
	tr.guiRecursionLevel = 0;

	// The slot comes from the number at the end of the image name, here 7. Slot 0, a name without
	// the prefix and a texture without an image give no target.
	kaImage layerImage("_retainedLayerImage7");
	kaImage zeroImage("_retainedLayerImage0");
	kaImage otherImage("_scratch");
	kaRenderTexture layerTexture(&layerImage, nullptr);
	kaRenderTexture zeroTexture(&zeroImage, nullptr);
	kaRenderTexture otherTexture(&otherImage, nullptr);
	kaRenderTexture bare(nullptr, nullptr);
	for (kaRenderTexture *none : {&zeroTexture, &otherTexture, &bare}) {
		tr.currentRenderTexture = none;
		EXPECT_EQ(R_DemoGuiTarget(), nullptr);
	}
	// The refused textures must not have enlarged the list either.
	EXPECT_EQ(tr.demoLayerGuiModels.Num(), 0);
	tr.currentRenderTexture = &layerTexture;
	kaGuiModel *layer = R_DemoGuiTarget();
	ASSERT_NE(layer, nullptr);
	// The list grows just far enough to hold slot 7, and the slots before it stay null until their
	// own layers are drawn.
	EXPECT_EQ(tr.demoLayerGuiModels.Num(), 8);
	EXPECT_EQ(tr.demoLayerGuiModels[7], layer);
	EXPECT_EQ(tr.demoLayerGuiModels[3], nullptr);
	EXPECT_EQ(layer->NumSurfaces(), 1);
	// A second call finds the model already in the slot. Creating another would lose what had been
	// drawn into the layer so far.
	EXPECT_EQ(R_DemoGuiTarget(), layer);

	// The full-screen emit of the current model appends it to the target while recording.
	R_InitFrameData();
	DemoModel current;
	Frame(current, 1.0f);
	tr.guiModel = &current;
	tr.currentRenderTexture = nullptr;
	current.EmitFullScreen();
	// The capture started with only its empty surface, which the first appended one replaces, so
	// both models end up with three. None of the frame's materials is excluded.
	ExpectSameSurfaces(capture, current);
	sessLocal.recordingDemo = nullptr;
	current.EmitFullScreen();
	// With the recording stopped, the second emit adds nothing and the capture still has three
	// surfaces.
	EXPECT_EQ(capture.NumSurfaces(), current.NumSurfaces());
	R_ShutdownFrameData();
}

} // namespace VELMOR_FILE_SCOPE
