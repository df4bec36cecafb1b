#include "renderer/models/RenderModelLiquid.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "engine/common/Common.h"
#include "engine/common/Exception.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "lib/Lib.h"
#include "lib/math/Math.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "lib/text/Parser.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// At most this many steps run for one view; a longer gap is skipped.
const int LIQUID_MAX_STEPS_PER_VIEW = 5;
// A drop delay in whole milliseconds stays well inside 32 bits when added to a time.
const float LIQUID_MAX_DROP_DELAY_MSEC = 1073741824.0f;

// A time from single-precision arithmetic as the 32-bit milliseconds it is stored in; past the
// range it saturates instead of being undefined.
int LiquidTruncMsec(float value) {
	if (!(value < 2147483648.0f)) {
		return INT_MAX;
	}
	if (!(value >= -2147483648.0f)) {
		return INT_MIN;
	}
	return static_cast<int>(value);
}

} // namespace

kaRenderModelLiquid::kaRenderModelLiquid()
    : verts_x(32), verts_y(32), spacing_x(256.0f), spacing_y(256.0f), simTime(0), liquid_type(0), stepMsec(33),
      seed(0), dropRandom(0), shader(nullptr), deformInfo(nullptr), density(0.97f), drop_height(4.0f), drop_radius(4),
      drop_delay(1000.0f), heightBuffers(16), currentHeights(nullptr), previousHeights(nullptr), gridVerts(16),
      nextDropAt(0) {
	SetDefaultParameters();
}

kaRenderModelLiquid::~kaRenderModelLiquid() {
	FreeGrid();
}

void kaRenderModelLiquid::SetDefaultParameters() {
	verts_x = 32;
	verts_y = 32;
	spacing_x = 256.0f;
	spacing_y = 256.0f;
	liquid_type = 0;
	stepMsec = 33;
	seed = 0;
	density = 0.97f;
	drop_height = 4.0f;
	drop_radius = 4;
	drop_delay = 1000.0f;
	shader = declManager != nullptr ? declManager->FindMaterial("", true) : nullptr;
}

void kaRenderModelLiquid::FreeGrid() {
	R_FreeDeformInfo(deformInfo);
	deformInfo = nullptr;
	heightBuffers.Clear();
	gridVerts.Clear();
	currentHeights = nullptr;
	previousHeights = nullptr;
}

bool kaRenderModelLiquid::ParseParameters(kaParser &parser, float &size_x, float &size_y) {
	kaToken token;
	while (parser.ReadToken(&token)) {
		if (token.Icmp("seed") == 0) {
			seed = parser.ParseInt();
		} else if (token.Icmp("size_x") == 0 || token.Icmp("size_y") == 0) {
			const bool alongX = token.Icmp("size_x") == 0;
			const float size = parser.ParseFloat();
			if (!std::isfinite(size)) {
				parser.Warning("Invalid %s.  Using default model.", alongX ? "size_x" : "size_y");
				return false;
			}
			(alongX ? size_x : size_y) = size;
		} else if (token.Icmp("verts_x") == 0 || token.Icmp("verts_y") == 0) {
			const bool alongX = token.Icmp("verts_x") == 0;
			const float verts = parser.ParseFloat();
			// Truncated, a value below 2 is 1 or less; one past the vertex limit cannot be a grid.
			if (!(verts >= 2.0f) || !(verts < static_cast<float>(LIQUID_MAX_VERTS))) {
				parser.Warning("Invalid # of verts.  Using default model.");
				return false;
			}
			(alongX ? verts_x : verts_y) = static_cast<int>(verts);
		} else if (token.Icmp("liquid_type") == 0) {
			const int type = parser.ParseInt();
			if (type < 1 || type > 3) {
				parser.Warning("Invalid liquid_type.  Using default model.");
				return false;
			}
			liquid_type = type - 1;
		} else if (token.Icmp("density") == 0) {
			density = parser.ParseFloat();
			if (!std::isfinite(density)) {
				parser.Warning("Invalid density.  Using default model.");
				return false;
			}
		} else if (token.Icmp("drop_height") == 0) {
			drop_height = parser.ParseFloat();
			if (!std::isfinite(drop_height)) {
				parser.Warning("Invalid drop_height.  Using default model.");
				return false;
			}
		} else if (token.Icmp("drop_radius") == 0) {
			drop_radius = parser.ParseInt();
		} else if (token.Icmp("drop_delay") == 0) {
			const float msec = std::floor(parser.ParseFloat() * 1000.0f + 0.5f);
			// Added to times of 32 bits: a delay that does not fit 2^30 milliseconds is refused.
			if (!(std::fabs(msec) <= LIQUID_MAX_DROP_DELAY_MSEC)) {
				parser.Warning("Invalid drop_delay.  Using default model.");
				return false;
			}
			drop_delay = msec;
		} else if (token.Icmp("shader") == 0) {
			parser.ExpectAnyToken(&token);
			shader = declManager != nullptr ? declManager->FindMaterial(token.c_str(), true) : nullptr;
		} else if (token.Icmp("update_rate") == 0) {
			const float rate = parser.ParseFloat();
			const bool inRange = rate > 0.0f && rate <= 60.0f;
			const float step = inRange ? 1000.0f / rate : 0.0f;
			if (!inRange || !(step < 2147483648.0f)) {
				parser.Warning("Invalid update_rate.  Must be between 0 and 60.  Using default model.");
				return false;
			}
			stepMsec = static_cast<int>(step);
		} else {
			parser.Warning("Unknown parameter '%s'.  Using default model.", token.c_str());
			return false;
		}
	}
	const long long numVerts = static_cast<long long>(verts_x) * verts_y;
	const long long numIndexes = static_cast<long long>(verts_x - 1) * (verts_y - 1) * 6;
	if (numVerts > LIQUID_MAX_VERTS || numIndexes > LIQUID_MAX_INDEXES) {
		parser.Warning("Invalid # of verts.  Using default model.");
		return false;
	}
	return true;
}

void kaRenderModelLiquid::BuildGrid(float size_x, float size_y) {
	spacing_x = size_x / static_cast<float>(verts_x - 1);
	spacing_y = size_y / static_cast<float>(verts_y - 1);

	const int numVerts = verts_x * verts_y;
	heightBuffers.SetNum(2 * numVerts);
	currentHeights = heightBuffers.Ptr();
	previousHeights = heightBuffers.Ptr() + numVerts;
	gridVerts.SetNum(numVerts);
	for (int y = 0; y < verts_y; y++) {
		for (int x = 0; x < verts_x; x++) {
			const int i = y * verts_x + x;
			currentHeights[i] = 0.0f;
			previousHeights[i] = 0.0f;
			kaDrawVert &v = gridVerts[i];
			v.Clear();
			v.xyz.Set(static_cast<float>(x) * spacing_x, static_cast<float>(y) * spacing_y, 0.0f);
			v.st.Set(static_cast<float>(x) / static_cast<float>(verts_x - 1),
			         static_cast<float>(-y) / static_cast<float>(verts_y - 1));
		}
	}

	std::vector<int> indexes;
	indexes.reserve(static_cast<size_t>(verts_x - 1) * static_cast<size_t>(verts_y - 1) * 6);
	for (int y = 0; y < verts_y - 1; y++) {
		for (int x = 1; x < verts_x; x++) {
			const int a = y * verts_x + x;
			const int quad[6] = {a, a - 1, a - 1 + verts_x, a - 1 + verts_x, a + verts_x, a};
			indexes.insert(indexes.end(), quad, quad + 6);
		}
	}
	deformInfo = R_BuildDeformInfo(numVerts, gridVerts.Ptr(), static_cast<int>(indexes.size()), indexes.data(), true);
}

void kaRenderModelLiquid::InitFromFile(const char *fileName) {
	// The caller's buffer may be this model's own name, which InitEmpty replaces.
	const kaStr file = fileName != nullptr ? fileName : "";
	InitEmpty(file.c_str());
	reloadable = true;
	FreeGrid();
	// A reload starts from the defaults again, so an unchanged file gives the same grid.
	SetDefaultParameters();

	kaParser parser(LEXER_PATH_NAMES | LEXER_NO_STRING_ESCAPES);
	if (!parser.LoadFile(file.c_str())) {
		MakeDefaultModel();
		return;
	}
	// A file without a single setting is empty or cut before its first: no liquid was meant.
	kaToken first;
	if (!parser.ReadToken(&first)) {
		common->Warning("Couldn't load model: '%s': the file holds no settings", file.c_str());
		MakeDefaultModel();
		return;
	}
	parser.UnreadToken(&first);

	float size_x = static_cast<float>(verts_x) * spacing_x;
	float size_y = static_cast<float>(verts_y) * spacing_y;
	bool built = false;
	try {
		// A malformed value is this file's failure, reported here, not the end of the level load.
		kaRecoverableLibErrors recover;
		if (ParseParameters(parser, size_x, size_y)) {
			BuildGrid(size_x, size_y);
			built = deformInfo != nullptr;
		}
	} catch (const kaException &error) {
		common->Warning("%s.  Using default model.", error.GetError());
	}
	if (!built) {
		FreeGrid();
		MakeDefaultModel();
		return;
	}

	bounds.Clear();
	bounds.AddPoint(kaVec3(0.0f, 0.0f, -10.0f * drop_height));
	bounds.AddPoint(kaVec3(static_cast<float>(verts_x - 1) * spacing_x, static_cast<float>(verts_y - 1) * spacing_y,
	                       10.0f * drop_height));

	long stamp = 0;
	if (fileSystem != nullptr) {
		fileSystem->ReadFile(file.c_str(), nullptr, &stamp);
	}
	timestamp = stamp;
	Reset();
}

void kaRenderModelLiquid::Reset() {
	const long long numVerts = static_cast<long long>(verts_x) * verts_y;
	if (heightBuffers.Num() < 2 * numVerts || gridVerts.Num() < numVerts) {
		return;
	}
	nextDropAt = 0;
	simTime = 0;
	dropRandom = seed;
	currentHeights = heightBuffers.Ptr();
	previousHeights = heightBuffers.Ptr() + numVerts;
	for (int i = 0; i < 2 * numVerts; i++) {
		heightBuffers[i] = 0.0f;
	}
	for (int i = 0; i < numVerts; i++) {
		gridVerts[i].xyz.z = 0.0f;
	}
}

kaBounds kaRenderModelLiquid::Bounds(const renderEntity_s *) const {
	return bounds;
}

int kaRenderModelLiquid::DrawBelow(int n) {
	if (n == 0) {
		return 0;
	}
	dropRandom = static_cast<int>(static_cast<uint32_t>(dropRandom) * 69069u + 1u);
	// The remainder takes the dividend's sign, which is never negative here.
	return (dropRandom & 0x7FFF) % n;
}

void kaRenderModelLiquid::WaterDrop(int x, int y, float *buffer) {
	// A radius from the file is used only within the grid, so the squares below stay in range.
	const long long r = std::clamp<long long>(drop_radius, 0, std::max(verts_x, verts_y));
	if (x < 0) {
		x = static_cast<int>(r + 1 + DrawBelow(static_cast<int>(verts_x - 2 * r - 1)));
	}
	if (y < 0) {
		y = static_cast<int>(r + 1 + DrawBelow(static_cast<int>(verts_y - 2 * r - 1)));
	}
	// The offsets stop short of the borders, which stay flat, and the far bound is exclusive.
	const long long left = x - r < 1 ? 1 - static_cast<long long>(x) : -r;
	const long long right = x + r > verts_x - 1 ? r - (x + r - verts_x + 1) : r;
	const long long top = y - r < 1 ? 1 - static_cast<long long>(y) : -r;
	const long long bottom = y + r > verts_y - 1 ? r - (y + r - verts_y + 1) : r;
	const long long r2 = r * r;
	const float fr2 = static_cast<float>(r2);
	for (long long dy = top; dy < bottom; dy++) {
		for (long long dx = left; dx < right; dx++) {
			const long long d2 = dx * dx + dy * dy;
			if (d2 < r2) {
				const float d = std::sqrt(static_cast<float>(d2) / fr2);
				buffer[(y + dy) * verts_x + x + dx] += std::cos(d * kaMath::PI * 0.5f) * drop_height;
			}
		}
	}
}

void kaRenderModelLiquid::Update() {
	// Saturating keeps a caller stepping past the 32-bit range defined; views never get there.
	simTime = static_cast<int>(std::min<long long>(static_cast<long long>(simTime) + stepMsec, INT_MAX));
	std::swap(currentHeights, previousHeights);

	if (simTime > nextDropAt) {
		WaterDrop(-1, -1, previousHeights);
		nextDropAt = LiquidTruncMsec(static_cast<float>(simTime) + drop_delay);
	} else if (static_cast<float>(nextDropAt) - drop_delay > static_cast<float>(simTime)) {
		nextDropAt = LiquidTruncMsec(static_cast<float>(simTime) + drop_delay);
	}

	// Only C is written, so every point reads the untouched newest state P.
	const float *p = previousHeights;
	float *c = currentHeights;
	const int w = verts_x;
	const float twoNinths = 2.0f / 9.0f;
	const float oneNinth = 1.0f / 9.0f;
	for (int y = 1; y < verts_y - 1; y++) {
		for (int x = 1; x < verts_x - 1; x++) {
			const int i = y * w + x;
			const float *up = p + i - w;
			const float *mid = p + i;
			const float *down = p + i + w;
			if (liquid_type == 1) {
				const float s8 = up[-1] + up[0] + up[1] + mid[-1] + mid[1] + down[-1] + down[0] + down[1];
				c[i] = (s8 * 0.25f - c[i]) * density;
			} else {
				const float s9 =
				    up[-1] + up[0] + up[1] + mid[-1] + mid[0] + mid[1] + down[-1] + down[0] + down[1];
				if (liquid_type == 0) {
					c[i] = (s9 * twoNinths - c[i]) * density;
				} else {
					c[i] = s9 * oneNinth * density;
				}
			}
		}
	}
}

modelSurface_s kaRenderModelLiquid::GenerateSurface(float lerp) {
	const int numSource = deformInfo->numSourceVerts;
	const float keep = 1.0f - lerp;
	for (int i = 0; i < numSource; i++) {
		gridVerts[i].xyz.z = currentHeights[i] * lerp + previousHeights[i] * keep;
	}

	tr.frameCounters[FC_DEFORMED_SURFACES]++;
	tr.frameCounters[FC_DEFORMED_VERTS] += deformInfo->numOutputVerts;
	tr.frameCounters[FC_DEFORMED_INDEXES] += deformInfo->numIndexes;

	srfTriangles_s *tri = R_AllocStaticTriSurf();
	// The topology belongs to the deform info; the surface borrows it.
	R_BorrowDeformInfoTopology(tri, deformInfo);
	R_AllocStaticTriSurfVerts(tri, tri->numVerts);
	modelSurface_s surface;
	surface.id = 0;
	surface.shader = shader;
	surface.geometry = tri;
	if (tri->verts == nullptr) {
		R_FreeStaticTriSurf(tri);
		surface.geometry = nullptr;
		return surface;
	}
	SIMDProcessor->Memcpy(tri->verts, gridVerts.Ptr(), numSource * static_cast<int>(sizeof(kaDrawVert)));
	const int firstMirror = tri->numVerts - tri->numMirroredVerts;
	for (int k = 0; k < tri->numMirroredVerts; k++) {
		tri->verts[firstMirror + k] = tri->verts[tri->mirroredVerts[k]];
	}

	R_BoundTriSurf(tri);
	if (!r_useDeferredTangents.GetBool()) {
		R_DeriveTangents(tri, true);
	}
	return surface;
}

kaRenderModel *kaRenderModelLiquid::InstantiateDynamicModel(const renderEntity_s *, const viewDef_s *view,
                                                            kaRenderModel *cachedModel) {
	delete cachedModel;
	if (deformInfo == nullptr) {
		return nullptr;
	}

	// In 64 bits: a view time far from the simulation's must not overflow the difference.
	const long long t = view != nullptr ? view->request.time : 0;
	// A clock that went back (a new map, a loaded game) restarts the water: from an older state the
	// interpolation would reach far outside the two heights it blends.
	if (t < simTime) {
		Reset();
	}
	long long steps = (t - simTime) / stepMsec;
	if (steps > LIQUID_MAX_STEPS_PER_VIEW) {
		simTime = static_cast<int>(simTime + static_cast<long long>(stepMsec) * (steps - LIQUID_MAX_STEPS_PER_VIEW));
		steps = LIQUID_MAX_STEPS_PER_VIEW;
	}
	for (long long i = 0; i < steps; i++) {
		Update();
	}

	const float lerp = std::clamp(static_cast<float>(t - simTime) / static_cast<float>(stepMsec), 0.0f, 1.0f);
	const modelSurface_s surface = GenerateSurface(lerp);
	if (surface.geometry == nullptr) {
		return nullptr;
	}
	// Named after this model, so listings and reports of the view say whose water it is.
	std::unique_ptr<kaRenderModelStatic> model(new kaRenderModelStatic);
	model->InitEmpty(Name());
	model->AddSurface(surface);
	model->bounds = surface.geometry->bounds;
	return model.release();
}
